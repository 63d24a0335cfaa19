#pragma once
// Decal: projects textures down its -y axis onto the surfaces inside its box, on the layers of its
// cull mask. Fields are read into the renderer before each drawn frame.
#include <memory>

#include "engine/core/node3d.h"
#include "engine/render/render_data.h"
#include "engine/render/texture.h"

namespace vt {

class Decal : public Node3D {
 public:
  explicit Decal(std::string name = "Decal") : Node3D(std::move(name)) {}
  ~Decal() override;
  std::string class_name() const override { return "Decal"; }

  Vec3 size{2, 2, 2};
  std::shared_ptr<Texture> texture_albedo, texture_emission, texture_normal;
  float emission_energy = 1.0f;
  Color modulate{1, 1, 1, 1};
  float albedo_mix = 1.0f;
  float upper_fade = 0.3f, lower_fade = 0.3f;
  float normal_fade = 0.0f;  // 0 paints every facing; towards 1 only surfaces facing up the decal
  bool distance_fade_enabled = false;
  float distance_fade_begin = 40.0f, distance_fade_length = 10.0f;
  uint32_t cull_mask = ALL_LAYERS;

  void enter_tree() override;
  void exit_tree() override;
  void sync();

 private:
  RID _decal = 0;
  int _pre_draw = 0;
};

}  // namespace vt
