#pragma once
// Light3D: the common fields of the three light kinds. The fields are read into the renderer
// before each drawn frame, so code may set them directly.
#include "engine/core/node3d.h"
#include "engine/render/render_data.h"

namespace vt {

class Light3D : public Node3D {
 public:
  ~Light3D() override;
  std::string class_name() const override { return "Light3D"; }

  Color color{1, 1, 1, 1};
  float energy = 1.0f;
  float specular = 0.5f;
  bool shadow_enabled = false;
  uint32_t cull_mask = ALL_LAYERS;  // the layers it lights
  bool distance_fade_enabled = false;
  float distance_fade_begin = 40.0f;
  float distance_fade_length = 10.0f;

  void enter_tree() override;
  void exit_tree() override;
  // Copies the fields into the renderer now.
  void sync();

 protected:
  Light3D(std::string name, LightType type) : Node3D(std::move(name)), _type(type) {}
  virtual void _fill(LightRecord& r) const {}

 private:
  LightType _type;
  RID _light = 0;
  int _pre_draw = 0;
};

}  // namespace vt
