#pragma once
// The renderer's records, shared by the server (which owns and culls them) and its backends (which
// upload and draw them). Versions tell a backend when to upload again.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/image.h"
#include "engine/assets/mesh_arrays.h"
#include "engine/core/object.h"
#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"
#include "engine/render/environment.h"
#include "engine/render/shader_value.h"

namespace vt {

class Material;
class Shader;
class Viewport;

constexpr uint32_t ALL_LAYERS = 0xFFFFF;  // 20 render layers

struct MeshRecord {
  // The arrays, one copy shared with the Mesh that made them (they stay readable on the CPU).
  std::shared_ptr<MeshData> arrays = std::make_shared<MeshData>();
  const MeshData& data() const { return *arrays; }
  MeshData& data() { return *arrays; }
  std::vector<RID> surface_materials;
  AABB aabb;
  uint64_t version = 1;
};

struct MultiMeshRecord {
  RID mesh = 0;
  int visible = -1;
  std::vector<Transform3D> transforms;
  std::vector<Color> colors;
  std::vector<Vec4> customs;
  uint64_t version = 1;
  int count() const { return int(transforms.size()); }
  int drawn() const { return visible < 0 ? count() : std::min(visible, count()); }
  // The drawn instances' bounds in the multimesh's own space, kept until the instances, the count
  // drawn or the mesh's bounds change (culling asks every frame; a field of grass has thousands).
  mutable AABB bounds_cache;
  mutable uint64_t bounds_version = 0;
  mutable int bounds_drawn = -1;
  mutable AABB bounds_of_mesh;
};

struct TextureRecord {
  Image image;
  bool mipmaps = true;
  RID render_target = 0;  // set: the picture of that target
  uint64_t version = 1;
};

struct SkeletonRecord {
  std::vector<glm::mat4> bones;  // skinning matrices (pose global * inverse bind)
  uint64_t version = 1;
};

enum class VisibilityFade { DISABLED, SELF, DEPENDENCIES };
enum class ShadowCasting { OFF, ON, DOUBLE_SIDED, SHADOWS_ONLY };

struct InstanceRecord {
  RID base = 0;  // a mesh or a multimesh
  bool base_is_multimesh = false;
  Transform3D transform;
  bool visible = true;
  uint32_t layers = 1;
  RID material_override = 0;
  std::vector<RID> surface_overrides;
  RID overlay = 0;
  ShadowCasting cast_shadow = ShadowCasting::ON;
  AABB custom_aabb;  // used when it has volume
  float extra_cull_margin = 0.0f;
  float vis_begin = 0, vis_end = 0, vis_begin_margin = 0, vis_end_margin = 0;
  VisibilityFade vis_fade = VisibilityFade::DISABLED;
  RID visibility_parent = 0;
  RID skeleton = 0;
  bool billboard = false;  // labels: faces the camera
  std::map<std::string, ShaderValue> shader_params;
  int sort_priority = 0;  // added to the material's render priority
  float transparency = 0.0f;  // 0 opaque .. 1 invisible, over every material it draws with
  bool over_world = false;    // drawn after the world, depth-tested only against its own kind
  bool occludes_over_world = false;  // its depth also hides what is drawn over the world
  bool over_hands = false;  // drawn over the world and its occluders, depth-tested against the interface
  // Hysteresis state for range checks without fade.
  bool vis_in_range = true;

  // The server's own memo of what this record's ids stand for, so that culling reads records
  // instead of looking each id up every frame. It is checked against the ids above and the
  // server's count of freed records before use; nobody else reads or writes it.
  struct Resolved {
    uint64_t epoch = 0;
    RID base = 0, mesh_rid = 0, material_override = 0, overlay = 0, visibility_parent = 0;
    std::vector<RID> surface_overrides;
    const MeshRecord* mesh = nullptr;
    const MultiMeshRecord* multimesh = nullptr;
    const InstanceRecord* parent = nullptr;  // the visibility parent's record
    std::vector<const Material*> materials;  // per surface
    const Material* overlay_material = nullptr;
    // The world box, kept while the transform and the local box stay the same.
    Transform3D box_transform;
    AABB box_local, box;
    bool box_valid = false;
    // A view's range state, reckoned when that view first reads it (range_view names the view).
    uint64_t range_view = 0;
    bool in_range = true, near_range = false;
    float range_alpha = 1.0f;
    bool has_range = false;
    // The place of the record's culling summary. A record copied over another keeps its own.
    struct Slot {
      uint32_t at = 0;
      Slot() = default;
      Slot(const Slot&) = default;
      Slot& operator=(const Slot&) { return *this; }
    } cull_slot;
  };
  mutable Resolved resolved;
};

enum class LightType { DIRECTIONAL, OMNI, SPOT };

struct LightRecord {
  LightType type = LightType::DIRECTIONAL;
  Transform3D transform;
  bool visible = true;
  Color color{1, 1, 1, 1};
  float energy = 1.0f;
  float specular = 0.5f;
  float range = 5.0f;
  float attenuation = 1.0f;
  float spot_angle = 45.0f;  // degrees, half angle
  float spot_attenuation = 1.0f;
  bool shadow = false;
  int shadow_splits = 4;
  float shadow_max_distance = 100.0f;
  uint32_t cull_mask = ALL_LAYERS;
  bool distance_fade = false;
  float fade_begin = 40.0f, fade_length = 10.0f;
};

struct DecalRecord {
  Transform3D transform;
  bool visible = true;
  Vec3 size{2, 2, 2};
  RID albedo = 0, emission = 0, normal = 0;
  float emission_energy = 1.0f;
  Color modulate{1, 1, 1, 1};
  float albedo_mix = 1.0f;
  float upper_fade = 0.3f, lower_fade = 0.3f, normal_fade = 0.0f;
  bool distance_fade = false;
  float fade_begin = 40.0f, fade_length = 10.0f;
  uint32_t cull_mask = ALL_LAYERS;
};

enum class UpdateMode { DISABLED, ONCE, WHEN_VISIBLE, ALWAYS };
enum class ClearMode { ALWAYS, NEVER, ONCE };

struct CameraData {
  Transform3D transform;
  glm::mat4 projection{1.0f};
  float near = 0.05f, far = 4000.0f;
  uint32_t cull_mask = ALL_LAYERS;
};

// The passes of a view's frame, in the order the per-pass times are listed.
enum class RenderPass : int { SHADOW, SKY, OPAQUE, TRANSPARENT, OVERLAY, GLOW, COMPOSITE, PRESENT, COUNT };
constexpr int RENDER_PASSES = int(RenderPass::COUNT);
inline const char* render_pass_name(RenderPass p) {
  static const char* const names[RENDER_PASSES] = {"shadow",  "sky",  "opaque",    "transparent",
                                                   "overlay", "glow", "composite", "present"};
  return names[int(p)];
}

struct RenderStats {
  int draw_calls = 0;
  int objects = 0;
  int primitives = 0;
  double cpu_ms = 0.0;  // culling, sorting and submitting this view
  double gpu_ms = 0.0;  // the GPU's time for this view, from the latest finished timer query
  // Each pass's time (GPU timer queries where the driver has them, else the CPU's time with the
  // pass finished, taken only while `RenderingServer::set_pass_timing` is on); the present is the
  // CPU's time of showing the pictures in the windows.
  double pass_ms[RENDER_PASSES] = {};
  bool pass_gpu = false;  // the pass times came from the GPU's clock
  // The share of the view's triangles that its clipper passed on to be rasterised (the rest lay
  // outside the view), by the driver's count while passes are timed; below 0 when unknown.
  float in_view_share = -1.0f;
  int64_t fragments = -1;  // fragments its scene shaded, counted alike
  int shadow_casters = 0;  // what may cast into the shadow map (no pass without one)
  int shadow_draws = 0;    // draws into the shadow map's splits (a caster outside a split is not drawn there)
  int glow_levels = 0;     // glow levels blurred (none while the bright pass finds nothing)
};

struct RenderTargetRecord {
  Vec2i size{256, 256};
  UpdateMode update = UpdateMode::ALWAYS;
  ClearMode clear = ClearMode::ALWAYS;
  bool transparent_bg = false;
  int msaa = 0;
  float render_scale = 1.0f;  // the 3D scene is drawn at this fraction of the size (0.25..2), then stretched
  // What the view's passes may cost (the graphics preset sets them): the shadow map's side in
  // pixels (its splits share it), the most splits a light gets, how many glow levels are blurred
  // (the chosen levels past it are left out) and the glow pictures' size as a fraction of the scene.
  int shadow_size = 2048;
  int shadow_splits_max = 4;
  int glow_levels_max = 7;
  float glow_scale = 0.5f;
  // Cheaper shading for a view someone waits on: the lighting leaves out highlights and shaders
  // may take their own cheaper forms (VT_CHEAP), at a small cost to the look.
  bool cheap_shading = false;
  RID texture = 0;
  // Root only: while set and that target is drawn in the frame, the window shows its picture
  // instead of drawing a view of its own (the headset's eye: one draw serves both).
  RID show_target = 0;
  ObjectRef<Viewport> viewport;  // whose current camera draws
  bool has_camera_override = false;
  CameraData camera_override;
  std::shared_ptr<Environment> environment;  // null: the world's
  bool effects = true;                       // false: fog, glow and adjustments off
  // Its picture (glow and adjustments) may be made after the next target's scene is drawn, as
  // nothing drawn between reads it: a renderer that works in turn draws this scene meanwhile
  // (the headset's left eye, followed by the right).
  bool finish_after_next = false;
  // May be drawn on a context of its own, beside the frame's other targets, by a renderer whose
  // sending is its bottleneck (a software rasteriser): nothing else drawn in the frame reads it
  // (the headset's right eye). Such targets are drawn first.
  bool draw_alongside = false;
  uint64_t frames_drawn = 0;
  bool pending_once = true;
  RenderStats stats;
  bool is_root = false;
};

}  // namespace vt
