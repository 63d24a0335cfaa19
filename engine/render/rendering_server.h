#pragma once
// RenderingServer: owns every render resource by id, culls and sorts each view, counts statistics,
// and hands the lists to a backend: OpenGL 3.3 on an SDL window, OpenGL through surfaceless EGL for
// off-screen pictures, or the null backend for headless runs (same API, nothing drawn).
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/object.h"
#include "engine/render/render_backend.h"
#include "engine/render/render_data.h"
#include "engine/window/window.h"

namespace vt {

class Material;
class SceneTree;
class Shader;
class Window;

enum class BackendKind { NONE, NULL_BACKEND, OFFSCREEN, WINDOW };

class RenderingServer {
 public:
  static RenderingServer& get();
  // False once the process is tearing down (resources freed late must not touch it).
  static bool alive();

  // Chooses a backend. WINDOW draws into the display's main window; OFFSCREEN into a root target of
  // `size` through EGL; both fall back to the null backend (with a log line) when GL cannot start.
  bool init(BackendKind kind, Vec2i size = {640, 480}, Window* window = nullptr);
  void shutdown();
  BackendKind backend_kind() const { return _kind; }
  bool is_null() const { return !_backend || _backend->is_null(); }
  RenderBackend* backend() const { return _backend.get(); }
  std::string renderer_name() const;
  std::string device_name() const { return _backend ? _backend->device() : std::string(); }
  // Whether the renderer draws on the CPU (the driver names a software rasteriser): the graphics
  // settings choose cheaper passes there.
  bool software_renderer() const { return _backend && _backend->software(); }

  // The usual start: opens the display (unless headless or unavailable), makes the main window and
  // draws into it; with no display, marks the tree headless and uses the null renderer. Also hooks
  // input polling and drawing into the tree. Returns whether real drawing happens.
  bool boot(SceneTree& tree, const std::string& title, Vec2i size = {1280, 720}, bool allow_display = true);

  // Draws after every frame of the tree (FramePhase::Render).
  void attach(SceneTree& tree);
  void detach();
  // Draws every target that is due, then the root viewport of `tree`, then presents.
  void render_frame(SceneTree* tree);

  // ---- meshes
  RID mesh_create(const MeshData& data);
  // Keeps these arrays themselves, shared with the caller (no copy); bad surfaces are dropped from them.
  RID mesh_create(std::shared_ptr<MeshData> data);
  const MeshRecord* mesh_get(RID m) const;
  void mesh_surface_set_material(RID m, int surface, RID material);
  void mesh_set_custom_aabb(RID m, const AABB& b);

  // ---- multimeshes
  RID multimesh_create();
  MultiMeshRecord* multimesh_get(RID mm);  // mutate, then bump its version

  // ---- textures
  RID texture_create(const Image& img, bool mipmaps = true);
  void texture_update(RID t, const Image& img);
  const TextureRecord* texture_get(RID t) const;
  Vec2i texture_size(RID t) const;
  // The stored image, or a read-back of a target's picture (empty when there is none).
  Image texture_get_image(RID t);

  // ---- materials and shaders (the objects register themselves)
  RID material_register(Material* m);
  void material_unregister(RID r);
  const Material* material_get(RID r) const;
  RID shader_register(Shader* s);
  void shader_unregister(RID r);
  // Global shader parameters: any shader that declares a uniform of this name receives it.
  void global_shader_param_set(const std::string& name, ShaderValue v);
  ShaderValue global_shader_param_get(const std::string& name) const;
  const std::unordered_map<std::string, ShaderValue>& global_shader_params() const { return _globals; }

  // ---- instances
  RID instance_create();
  InstanceRecord* instance_get(RID i);
  void instance_set_base(RID i, RID base);  // a mesh or a multimesh
  void instance_set_transform(RID i, const Transform3D& t);
  void instance_set_visible(RID i, bool v);
  void instance_set_shader_param(RID i, const std::string& name, ShaderValue v);
  ShaderValue instance_get_shader_param(RID i, const std::string& name) const;
  // The world box the instance is culled with (custom bounds if set).
  AABB instance_world_aabb(RID i) const;

  // ---- skeletons
  RID skeleton_create();
  void skeleton_set_bones(RID s, const std::vector<glm::mat4>& bones);
  const SkeletonRecord* skeleton_get(RID s) const;

  // ---- lights and decals
  RID light_create(LightType type);
  LightRecord* light_get(RID l);
  RID decal_create();
  DecalRecord* decal_get(RID d);

  // ---- environment of the world (targets may carry their own)
  void set_environment(std::shared_ptr<Environment> env) { _environment = std::move(env); }
  const std::shared_ptr<Environment>& environment() const { return _environment; }

  // ---- render targets
  RID render_target_create(Vec2i size);
  RenderTargetRecord* render_target_get(RID t);
  void render_target_set_size(RID t, Vec2i size);
  void render_target_request_update(RID t);
  RID render_target_texture(RID t) const;
  RID root_target() const { return _root_target; }
  // The root picture size (the window's, or the off-screen size).
  Vec2i root_size() const;
  // Whether presenting to the windows waits for the display's vertical sync (on by default; a
  // run that must go as fast as it can switches it off). Applied at the next present.
  bool vsync() const { return _vsync; }
  void set_vsync(bool on) { _vsync = on; }
  // Times each pass of every view into its stats (RenderStats::pass_ms); off by default, as the
  // timing costs a little.
  bool pass_timing() const { return _pass_timing; }
  void set_pass_timing(bool on);
  // Whether a view nothing draws (the null renderer's) is only counted for its statistics rather
  // than listed and sorted as for drawing (on by default; off for comparison).
  bool count_undrawn_views() const { return _count_undrawn; }
  void set_count_undrawn_views(bool on) { _count_undrawn = on; }

  // ---- freeing any id
  void free(RID r);
  bool owns(RID r) const;

  // ---- statistics and capture
  const RenderStats& frame_stats() const { return _frame_stats; }  // all targets, last frame
  const RenderStats& target_stats(RID t) const;
  uint64_t frames_drawn() const { return _frames; }
  // The last picture of a target (root by default); empty on the null backend (logged).
  Image capture(RID target = 0);
  bool save_capture_png(const std::string& path, RID target = 0);

  // Called at the start of every drawn frame (nodes push pose and field changes); dies with owner.
  int add_pre_draw(const Object* owner, std::function<void()> fn);
  void remove_pre_draw(int id);

  // Builds GL state for a material on a surface format ahead of use (no-op without GL).
  void warm_up(const Material* m, uint32_t format, bool multimesh = false);

  // Per-view preparation, exposed for the backends and tests.
  void build_view(FrameView& view);

 private:
  RenderingServer() = default;
  ~RenderingServer();
  RID _new_rid() { return ++_next_rid; }
  // Counts the records freed and the mesh materials changed: a record's memo made before is stale.
  void _stale() { ++_epoch; }
  void _draw_target(RID t, RenderTargetRecord& rt);
  void _add_casters(FrameView& v, RID rid, const InstanceRecord& in, const Vec3& eye);
  // Brings the record's memo up to date (see InstanceRecord::Resolved); false when it draws no mesh.
  bool _resolve(const InstanceRecord& in) const;
  // The world box of a resolved record, from its memo.
  const AABB& _world_box(const InstanceRecord& in) const;
  AABB _local_box(const InstanceRecord& in) const;
  // What culling needs of a record without reading it, kept together: refreshed when the record
  // was handed out to be changed (instance_get) or a mesh's bounds changed.
  struct CullSummary {
    RID rid = 0;
    InstanceRecord* rec = nullptr;
    bool dirty = true;
    bool always = false;    // read every view: its range state or a multimesh's bounds
    bool drawable = false;  // shown, with a mesh
    bool casts = false;
    uint32_t layers = 0;
    uint64_t bounds_epoch = 0;
    AABB box;
  };
  void _summarise(CullSummary& e);
  // The record's range state for the view being built (reckoned once a view, on first read).
  const InstanceRecord::Resolved& _range_state(const InstanceRecord& in, const Vec3& eye, bool root);
  bool _camera_for(RenderTargetRecord& rt, Vec2i size, CameraData& out) const;
  const Material* _resolve_material(const InstanceRecord& in, const MeshRecord& m, int surface) const;

  std::unique_ptr<RenderBackend> _backend;
  BackendKind _kind = BackendKind::NONE;
  ObjectRef<Window> _window;
  Vec2i _offscreen_size{640, 480};
  bool _vsync = true;
  bool _pass_timing = false;
  bool _count_undrawn = true;
  SceneTree* _tree = nullptr;
  int _hook = 0;
  RID _next_rid = 0;
  uint64_t _epoch = 1;
  uint64_t _bounds_epoch = 1;  // counts the changes of a mesh's bounds
  std::vector<CullSummary> _cull;  // one a record, in no order; a record knows its slot
  uint64_t _views_built = 0;  // names each view's range state
  RID _root_target = 0;
  std::unordered_map<RID, MeshRecord> _meshes;
  std::unordered_map<RID, MultiMeshRecord> _multimeshes;
  std::unordered_map<RID, TextureRecord> _textures;
  std::unordered_map<RID, Material*> _materials;
  std::unordered_map<RID, Shader*> _shaders;
  std::unordered_map<RID, InstanceRecord> _instances;
  std::unordered_map<RID, SkeletonRecord> _skeletons;
  std::unordered_map<RID, LightRecord> _lights;
  std::unordered_map<RID, DecalRecord> _decals;
  std::unordered_map<RID, RenderTargetRecord> _targets;
  std::vector<RID> _target_order;
  std::unordered_map<std::string, ShaderValue> _globals;
  std::shared_ptr<Environment> _environment;
  std::shared_ptr<Material> _default_material;  // surfaces without one
  RenderStats _frame_stats;
  uint64_t _frames = 0;
  struct PreDraw {
    int id;
    std::weak_ptr<void> owner;
    std::function<void()> fn;
    bool removed = false;  // dropped after the frame's calls, so a callback may remove itself
  };
  // A deque: a callback may register another while the calls run without moving the others.
  std::deque<PreDraw> _pre_draw;
  int _next_pre_draw = 1;
};

}  // namespace vt
