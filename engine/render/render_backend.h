#pragma once
// RenderBackend: what the server hands a drawing backend. The server culls, sorts and counts; a
// backend uploads records by version and draws the lists it is given. The null backend draws
// nothing, so headless runs count the same objects and draw calls as a real display.
#include <string>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/render/render_data.h"

namespace vt {

class Material;
class RenderingServer;
class Window;

struct DrawItem {
  RID instance = 0;
  const InstanceRecord* inst = nullptr;
  RID mesh_rid = 0;
  const MeshRecord* mesh = nullptr;
  int surface = 0;
  RID multimesh_rid = 0;
  const MultiMeshRecord* multimesh = nullptr;
  const Material* material = nullptr;
  glm::mat4 model{1.0f};
  float alpha = 1.0f;  // 1 - the instance's transparency, times its visibility-range fade
  int priority = 0;
  int pass = 0;        // place in its material's next-pass chain: later passes draw after earlier ones
  float depth = 0.0f;  // view distance, for sorting
  AABB box;            // the instance's world box (shadow casters: what each split draws)
  bool transparent = false;
  int lights[8] = {0};
  int light_count = 0;
  int decals[4] = {0};
  int decal_count = 0;
};

struct FrameView {
  RID target = 0;
  RenderTargetRecord* rt = nullptr;
  Vec2i size{0, 0};
  bool has_camera = false;
  CameraData camera;
  glm::mat4 view{1.0f};
  const Environment* env = nullptr;  // null: plain clear
  bool clear = true;
  // The picture may be made after the next view's scene is drawn (see RenderTargetRecord).
  bool finish_later = false;
  std::vector<DrawItem> opaque, transparent;
  // Drawn after the world over a cleared depth buffer: the world-space interface.
  std::vector<DrawItem> over_opaque, over_transparent;
  // Their depth alone is drawn before that pass: what may stand in front of the interface.
  std::vector<DrawItem> over_occluders;
  // Drawn first in that pass, before the occluders' depth: what reads over the player's own hands.
  std::vector<DrawItem> top_opaque, top_transparent;
  std::vector<const LightRecord*> directional;
  std::vector<const LightRecord*> locals;
  std::vector<float> local_fade;  // energy factor per local light (distance fade)
  std::vector<const DecalRecord*> decals;
  std::vector<float> decal_fade;
  // The first directional light with shadows, and what casts into its map.
  const LightRecord* shadow_light = nullptr;
  std::vector<DrawItem> casters;
  // Set where nothing draws the view (the null renderer): the lists stay empty and only what they
  // would hold is counted, as the statistics read it.
  bool count_only = false;
  struct Counts {
    int draws = 0, objects = 0, primitives = 0, casters = 0;
  } counted;
};

class RenderBackend {
 public:
  virtual ~RenderBackend() = default;
  virtual const char* name() const = 0;
  // The drawing device as its driver names it (empty without one).
  virtual std::string device() const { return ""; }
  virtual bool is_null() const { return false; }
  virtual void begin_frame(RenderingServer& rs) {}
  virtual void draw_view(RenderingServer& rs, const FrameView& view) = 0;
  // Makes the pictures of views drawn with finish_later that the next view has not made yet.
  virtual void finish_views(RenderingServer& rs) {}
  // Shows the root picture in the main window and textures in extra windows; the frame's views
  // are all drawn when it returns.
  virtual void present(RenderingServer& rs, const std::vector<Window*>& windows, RID root_texture) {}
  // The current picture of a texture (render target textures are read back).
  virtual bool read_texture(RenderingServer& rs, RID texture, Image& out) { return false; }
  virtual void free_rid(RID rid) {}
  // The GPU time of a target's latest finished view, in milliseconds (0 when unknown).
  virtual double gpu_time_ms(RID target) { return 0.0; }
  // Fills what the backend knows of a target's latest view: the passes' times when timed (see
  // RenderStats::pass_ms), the glow levels blurred and the shadow casters drawn.
  virtual void view_stats(RID target, RenderStats& out) {}
  // Whether each pass is timed (off: only the whole view's GPU time).
  virtual void set_pass_timing(bool on) {}
  // Whether the renderer draws on the CPU (a software rasteriser names itself so).
  virtual bool software() const { return false; }
  // Builds the GL state for this combination ahead of its first real use.
  virtual void warm_up(RenderingServer& rs, const Material* m, uint32_t format, bool multimesh) {}
};

}  // namespace vt
