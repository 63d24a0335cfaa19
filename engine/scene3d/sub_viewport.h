#pragma once
// SubViewport: an off-screen picture drawn from its own current camera (a Camera3D below it), at its
// own size, usable as a texture by materials and windows.
#include <memory>

#include "engine/core/viewport.h"
#include "engine/render/environment.h"
#include "engine/render/render_data.h"
#include "engine/render/texture.h"

namespace vt {

class SubViewport : public Viewport {
 public:
  explicit SubViewport(std::string name = "SubViewport", Vec2i size = {256, 256});
  ~SubViewport() override;
  std::string class_name() const override { return "SubViewport"; }

  void set_size(Vec2i s);
  Vec2i size() const { return {width, height}; }
  UpdateMode update_mode = UpdateMode::ALWAYS;
  ClearMode clear_mode = ClearMode::ALWAYS;
  bool transparent_bg = false;
  int msaa = 0;
  // Null: the world's environment. effects_enabled false turns fog, glow and adjustments off.
  std::shared_ptr<Environment> environment;
  bool effects_enabled = true;

  // Draws once more with UpdateMode::ONCE.
  void request_update();
  RID render_target() const { return _target; }
  // The picture; stays valid while this node lives.
  std::shared_ptr<Texture> texture();
  // The last picture read back to the CPU.
  Image image() const;
  // How many pictures it has drawn; while 0 its texture holds no picture of its own yet.
  uint64_t frames_drawn() const;

  void enter_tree() override;
  void exit_tree() override;
  void sync();

 private:
  void _ensure_target();
  RID _target = 0;
  std::shared_ptr<Texture> _texture;
  int _pre_draw = 0;
};

}  // namespace vt
