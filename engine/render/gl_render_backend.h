#pragma once
// GLRenderBackend: forward rendering on OpenGL 3.3 core. Each render target draws into a
// floating-point colour buffer with depth and stencil, then a composite pass (glow, adjustments)
// writes the target's texture. Windows receive their picture last.
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/object.h"
#include "engine/render/render_backend.h"
#include "engine/window/window.h"

namespace vt {

class GLContext;
class Shader;
class ShaderMaterial;

class GLRenderBackend : public RenderBackend {
 public:
  GLRenderBackend();
  ~GLRenderBackend() override;
  // window null: off-screen through EGL.
  bool init(Window* window);
  // A second renderer on a display of its own, for drawing alongside another on the thread that
  // calls this.
  bool init_apart();

  const char* name() const override { return "opengl"; }
  std::string device() const override { return _device; }
  // Whether a driver's renderer name is a software rasteriser's.
  static bool software_name(const std::string& renderer);
  void begin_frame(RenderingServer& rs) override;
  void draw_view(RenderingServer& rs, const FrameView& view) override;
  void finish_views(RenderingServer& rs) override;
  void present(RenderingServer& rs, const std::vector<Window*>& windows, RID root_texture) override;
  bool read_texture(RenderingServer& rs, RID texture, Image& out) override;
  void free_rid(RID rid) override;
  double gpu_time_ms(RID target) override;
  void view_stats(RID target, RenderStats& out) override;
  void set_pass_timing(bool on) override { _pass_timing = on; }
  bool software() const override { return _software; }
  void warm_up(RenderingServer& rs, const Material* m, uint32_t format, bool multimesh) override;

  // The GL texture of a texture id (a target's picture included), for engine parts that copy
  // pictures on, such as the headset's eye images; 0 when there is none.
  unsigned gl_texture(RenderingServer& rs, RID texture);

  struct Program;
  struct SurfaceGPU;
  struct MeshGPU;
  struct MultiMeshGPU;
  struct TextureGPU;
  struct TargetGPU;
  struct SkeletonGPU;

 private:
  bool _init_gl();
  // Shows the pictures in the windows (a picture the helper draws is waited for when asked for).
  void _present(RenderingServer& rs, const std::vector<Window*>& windows, RID root_texture);
  // Targets that ask to be drawn alongside are drawn by a second renderer on a thread, context and
  // display of its own while this one draws the rest (`RenderTargetRecord::draw_alongside`), where
  // sending is the bottleneck (a software rasteriser).
  struct Helper;
  std::unique_ptr<Helper> _helper;
  bool _helper_failed = false;
  bool _beside = false;  // this is another renderer's helper: it draws everything itself
  Helper* _start_helper();
  // This context's copy of the picture the helper drew last of a target, or 0; waits for it.
  unsigned _helper_picture(RID target);
  // A target's finished picture, read from its framebuffer.
  bool _read_target(RID target, Image& out);
  Program* _program(RenderingServer& rs, const Material* m, uint32_t variant);
  Program* _build_program(const std::string& key, const std::string& vs, const std::string& fs);
  MeshGPU* _mesh(RenderingServer& rs, RID rid, const MeshRecord& rec);
  unsigned _vao_for(RenderingServer& rs, const DrawItem& d, SurfaceGPU& s);
  // Samples or scale below 0 keep what drawing chose last.
  TargetGPU* _target(RID rid, Vec2i size, int samples, float scale = -1.0f, float glow_scale = -1.0f);
  unsigned _bones(RenderingServer& rs, RID skeleton);
  void _draw_item(RenderingServer& rs, const FrameView& v, const DrawItem& d);
  // Uploads a shader material's parameters: per instance, then the material's, then global, then
  // defaults; cheap: the view is shaded the cheap way (textures from their nearest mipmap level).
  void _shader_params(RenderingServer& rs, Program* p, const ShaderMaterial& m,
                      const std::map<std::string, ShaderValue>* instance, bool cheap);
  Program* _sky_program(const Material* m);  // null: draw the gradient instead
  // behind: after the opaque world, only where the depth buffer is still clear.
  void _draw_sky(RenderingServer& rs, const FrameView& v, bool effects, bool behind);
  void _fullscreen(Program* p);
  void _shadow_pass(RenderingServer& rs, const FrameView& v);
  // A view's picture from its drawn scene: glow and adjustments into the target's texture.
  void _finish(TargetGPU* t, const Environment* env, const RenderTargetRecord* rt, Vec2i size);
  // Notes that a pass of the view being drawn ended here (pass timing only).
  void _mark(TargetGPU* t, RenderPass ended);

  std::unique_ptr<GLContext> _ctx;
  ObjectRef<Window> _window;
  std::unordered_map<uint32_t, int> _swap_interval;  // per window id: the interval last set
  std::unordered_map<std::string, std::unique_ptr<Program>> _programs;
  // The scene programs by shader and variant, found without building their keys.
  struct ProgramIdHash {
    size_t operator()(const std::pair<RID, uint32_t>& k) const { return std::hash<uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second); }
  };
  std::unordered_map<std::pair<RID, uint32_t>, Program*, ProgramIdHash> _program_ids;
  // Counts the views drawn (a shadow split is one): a program's view uniforms are set once a view.
  uint64_t _view_serial = 0;
  std::unordered_map<RID, std::unique_ptr<MeshGPU>> _meshes;
  std::unordered_map<RID, std::unique_ptr<MultiMeshGPU>> _multimeshes;
  std::unordered_map<RID, std::unique_ptr<TextureGPU>> _textures;
  std::unordered_map<RID, std::unique_ptr<TargetGPU>> _targets;
  std::unordered_map<RID, std::unique_ptr<SkeletonGPU>> _skeletons;
  std::map<std::string, bool> _failed_programs;
  unsigned _white = 0, _empty_vao = 0, _bones_identity = 0;
  unsigned _shadow_tex = 0, _shadow_fbo = 0;
  int _shadow_size = 0;  // the map's side as allocated
  int _shadow_draws = 0;  // casters drawn by the latest shadow pass
  bool _pass_timing = false;
  bool _software = false;
  std::string _device;  // the driver's renderer name
  bool _timestamps = false;  // the driver's clock can be read by queries
  bool _clip_stats = false;  // the driver counts the triangles its clipper takes in and passes on
  bool _in_shadow_pass = false;
  bool _shadow_ready = false;
  // The fog, shadow and shading bits of the last view drawn, for programs built ahead of their
  // first draw.
  uint32_t _view_variant = 0;
  glm::mat4 _shadow_mats[4];
  float _shadow_far[4] = {0, 0, 0, 0};
  // One sampler per filter, clamped then repeating, then the same for cheap shading, which takes
  // a mipmapped texture from its nearest level rather than blending two (`_sampler`).
  static constexpr int FILTERS = 6;
  unsigned _samplers[4 * FILTERS] = {0};
  unsigned _sampler(int filter, bool repeat, bool cheap = false) const {
    return _samplers[filter + (repeat ? FILTERS : 0) + (cheap ? 2 * FILTERS : 0)];
  }
  // Views whose scene is drawn and whose picture is still to be made (finish_later).
  struct Later {
    RID target = 0;
    const Environment* env = nullptr;
    Vec2i size{0, 0};
  };
  std::vector<Later> _later;
  // A software rasteriser starts on what it was sent only when flushed: sent in slices of this
  // many draws, a scene is rasterised while the rest of it is still being sent.
  static constexpr int FLUSH_DRAWS = 32;
  Program* _sky = nullptr;
  Program* _bright = nullptr;
  Program* _blur = nullptr;
  Program* _composite = nullptr;
  Program* _blit = nullptr;
  Program* _gain = nullptr;  // a picture times a factor (summing glow levels)
};

}  // namespace vt
