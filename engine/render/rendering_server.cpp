/*
 * Keeps the renderer's records by id and, once a frame, turns them into draw lists for a backend.
 * Callers create and change records through ids; render_frame then runs the pre-draw callbacks,
 * walks the render targets and has build_view cull and sort what each one shows, or just count it
 * for a null backend. Instances memoise the pointers their ids stand for, checked against _epoch,
 * so code that frees a record or swaps a material must call _stale. Culling summaries work alike,
 * with a dirty mark and _bounds_epoch. Without an init, render_frame falls back to the null
 * backend.
 */
#include "engine/render/rendering_server.h"

#include <algorithm>
#include <atomic>
#include <array>

#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/core/viewport.h"
#include "engine/render/gl_render_backend.h"
#include "engine/render/material.h"
#include "engine/render/null_render_backend.h"
#include "engine/render/shader.h"
#include "engine/render/standard_material_3d.h"
#include "engine/window/display_server.h"

namespace vt {

namespace {
// Read from any thread (workers ask before touching meshes); set once at construction.
std::atomic<bool> g_alive{false};


using Planes = std::array<glm::vec4, 6>;

// Each plane is a sum or difference of rows of the clip matrix, which the transpose makes readable
// as columns: row 3 plus row 0 states x >= -w, row 3 minus row 0 states x <= w, and likewise for y
// and z. Normals point inwards, so a point is inside a plane where dot(normal, point) + w >= 0.
// The planes lie in the space the matrix maps from: world space for projection * view.
Planes frustum_planes(const glm::mat4& clip) {
  Planes p;
  glm::mat4 t = glm::transpose(clip);
  p[0] = t[3] + t[0];
  p[1] = t[3] - t[0];
  p[2] = t[3] + t[1];
  p[3] = t[3] - t[1];
  p[4] = t[3] + t[2];
  p[5] = t[3] - t[2];
  for (auto& q : p) q /= glm::length(glm::vec3(q));
  return p;
}

// Tests, for each plane, the box corner farthest along the plane's normal; if even that corner is
// outside, the whole box is. For a normal towards +x, a box starting at x = 0 with size 2 is
// tested at x = 2. The test errs towards keeping: a box near a frustum edge can pass all six
// planes and still be out of view.
bool aabb_in_frustum(const Planes& planes, const AABB& b) {
  for (const auto& pl : planes) {
    Vec3 pv(pl.x >= 0 ? b.position.x + b.size.x : b.position.x, pl.y >= 0 ? b.position.y + b.size.y : b.position.y,
            pl.z >= 0 ? b.position.z + b.size.z : b.position.z);
    if (glm::dot(Vec3(pl), pv) + pl.w < 0) return false;
  }
  return true;
}

// The drawn instances' bounds in the multimesh's own space, kept until the instances, the count
// drawn or the mesh's bounds change.
const AABB& multimesh_bounds(const MultiMeshRecord& r, const AABB& unit) {
  // The drawn count and the mesh's box are compared besides the version, because changing the
  // visible count or a mesh's custom bounds does not raise the multimesh's version.
  if (r.bounds_version != r.version || r.bounds_drawn != r.drawn() || r.bounds_of_mesh.position != unit.position ||
      r.bounds_of_mesh.size != unit.size) {
    AABB all;
    bool first = true;
    for (int k = 0; k < r.drawn(); ++k) {
      AABB b = unit.transformed(r.transforms[size_t(k)]);
      // The first box is taken as it is, so the default box has no say in the union. With nothing
      // drawn the result stays that default box.
      all = first ? b : all.merge(b);
      first = false;
    }
    r.bounds_cache = all;
    r.bounds_version = r.version;
    r.bounds_drawn = r.drawn();
    r.bounds_of_mesh = unit;
  }
  return r.bounds_cache;
}

// Smoothstep from 0 at e0 to 1 at e1: halfway gives 0.5, a quarter of the way gives 0.25 * 0.25 *
// 2.5 = 0.15625. An empty or reversed span becomes a hard step at e1, which also keeps the
// division below from dividing by zero.
float smooth01(float e0, float e1, float x) {
  if (e1 <= e0) return x >= e1 ? 1.0f : 0.0f;
  float t = clampf((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}
}  // namespace

RenderingServer& RenderingServer::get() {
  static RenderingServer rs;
  // Set once, when the server is made: workers call get too, and a write on every call races.
  [[maybe_unused]] static const bool made = (g_alive = true);
  return rs;
}

bool RenderingServer::alive() { return g_alive; }

// The default material is released while alive() still answers true, so its destructor can still
// reach the server. The flag drops last; Mesh and MultiMesh objects that outlive the server test
// it before they free their ids.
RenderingServer::~RenderingServer() {
  shutdown();
  _default_material.reset();
  g_alive = false;
}

// Starts a backend in place of a running one. Records, the root target and the default material
// survive a restart, since shutdown drops the backend, the window and the tree hook but no
// records. Because that hook is gone afterwards, attach has to be called again, as boot does.
bool RenderingServer::init(BackendKind kind, Vec2i size, Window* window) {
  if (_backend) shutdown();
  if (size.x <= 0 || size.y <= 0) {
    log_warn(strf("Render: bad picture size %dx%d; using 640x480", size.x, size.y));
    size = {640, 480};
  }
  _offscreen_size = size;
  _window.reset();
  _kind = BackendKind::NULL_BACKEND;
  if (kind == BackendKind::WINDOW || kind == BackendKind::OFFSCREEN) {
    auto gl = std::make_unique<GLRenderBackend>();
    // w is null for off-screen drawing and also when a window was asked for but none exists. GL is
    // then started without a window and the kind becomes OFFSCREEN.
    Window* w = kind == BackendKind::WINDOW ? (window ? window : DisplayServer::get().main_window()) : nullptr;
    if (kind == BackendKind::WINDOW && !w) {
      log_warn("Render: no window to draw into; using off-screen rendering");
    }
    if (gl->init(w)) {
      _backend = std::move(gl);
      _kind = w ? BackendKind::WINDOW : BackendKind::OFFSCREEN;
      _window.reset(w);
    } else {
      log_warn("Render: OpenGL did not start; using the null renderer");
    }
  }
  // Covers both a request for the null renderer and a GL start that failed, so _backend is set
  // from here on.
  if (!_backend) _backend = std::make_unique<NullRenderBackend>();
  _backend->set_pass_timing(_pass_timing);
  // root_size reads _window, so the root target can be sized only once the window is settled
  // above.
  if (!_root_target) {
    _root_target = render_target_create(root_size());
    _targets[_root_target].is_root = true;
  }
  render_target_set_size(_root_target, root_size());
  if (!_default_material) _default_material = StandardMaterial3D::create();
  return !is_null();
}

void RenderingServer::shutdown() {
  detach();
  if (_backend) {
    _backend.reset();
  }
  _kind = BackendKind::NONE;
  _window.reset();
}

std::string RenderingServer::renderer_name() const { return _backend ? _backend->name() : "none"; }

void RenderingServer::set_pass_timing(bool on) {
  _pass_timing = on;
  if (_backend) _backend->set_pass_timing(on);
}

// The order matters: the display comes first because the window decides the backend, and attach
// comes after init because init may shut down an earlier backend, which detaches the tree.
bool RenderingServer::boot(SceneTree& tree, const std::string& title, Vec2i size, bool allow_display) {
  DisplayServer& ds = DisplayServer::get();
  bool display = ds.init(allow_display);
  ds.attach(tree);
  Window* w = display ? ds.create_main_window(title, size) : nullptr;
  bool drawing = w ? init(BackendKind::WINDOW, size, w) : init(BackendKind::NULL_BACKEND, size);
  if (!w) tree.set_has_display(false);
  // Without a vertical sync that blocks (a software renderer, a virtual display) the window would
  // be drawn as fast as the machine can; the frame loop paces itself to the display instead.
  tree.display_hz = w ? w->refresh_rate() : 0;
  attach(tree);
  print(strf("[render] %s", renderer_name().c_str()));
  return drawing;
}

void RenderingServer::attach(SceneTree& tree) {
  // Dropping the earlier hook first keeps a single one registered; with two, each frame would be
  // rendered twice.
  detach();
  _tree = &tree;
  _hook = tree.add_phase_hook(FramePhase::Render, [this](double) { render_frame(_tree); });
}

void RenderingServer::detach() {
  if (_tree && _hook) _tree->remove_phase_hook(_hook);
  _tree = nullptr;
  _hook = 0;
}

Vec2i RenderingServer::root_size() const {
  if (Window* w = _window.get()) return w->size();
  return _offscreen_size;
}

// ---------------------------------------------------------------- meshes

RID RenderingServer::mesh_create(const MeshData& data) { return mesh_create(std::make_shared<MeshData>(data)); }

// Shares the caller's arrays and erases unusable surfaces from them in place, so both sides agree
// on surface numbers: with surfaces A, B, C and no vertices in B, C becomes surface 1 for both. A
// null pointer becomes an empty mesh.
RID RenderingServer::mesh_create(std::shared_ptr<MeshData> data) {
  if (!data) data = std::make_shared<MeshData>();
  RID r = _new_rid();
  MeshRecord& m = _meshes[r];
  m.arrays = std::move(data);
  std::erase_if(m.data().surfaces, [&](const MeshArrays& s) {
    std::string why;
    if (s.is_valid(&why) && !s.positions.empty()) return false;
    log_warn(strf("Render: mesh \"%s\": dropping surface \"%s\": %s", m.data().name.c_str(), s.name.c_str(),
                  s.positions.empty() ? "no vertices" : why.c_str()));
    return true;
  });
  // Sized after the erasure, as slot i has to belong to the surviving surface i.
  m.surface_materials.assign(m.data().surfaces.size(), 0);
  m.aabb = m.data().aabb();
  return r;
}

const MeshRecord* RenderingServer::mesh_get(RID m) const {
  auto it = _meshes.find(m);
  return it == _meshes.end() ? nullptr : &it->second;
}

void RenderingServer::mesh_surface_set_material(RID m, int surface, RID material) {
  auto it = _meshes.find(m);
  if (it == _meshes.end() || surface < 0 || surface >= int(it->second.surface_materials.size())) return;
  it->second.surface_materials[size_t(surface)] = material;
  // Instances memoise a material pointer per surface, and none of the ids that _resolve compares
  // has changed here, so the memos have to be made stale explicitly.
  _stale();
}

void RenderingServer::mesh_set_custom_aabb(RID m, const AABB& b) {
  auto it = _meshes.find(m);
  if (it == _meshes.end()) return;
  it->second.data().custom_aabb = b;
  // Taken anew from the data instead of copied from b, because an empty b means going back to the
  // computed bounds.
  it->second.aabb = it->second.data().aabb();
  ++_bounds_epoch;  // the boxes of its instances moved
}

// ---------------------------------------------------------------- multimeshes

RID RenderingServer::multimesh_create() {
  RID r = _new_rid();
  _multimeshes[r];
  return r;
}

// The record is edited in place, so a caller who changes its instances must raise version itself,
// as MultiMesh does; otherwise the cached bounds stay as they were.
MultiMeshRecord* RenderingServer::multimesh_get(RID mm) {
  auto it = _multimeshes.find(mm);
  return it == _multimeshes.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- textures

RID RenderingServer::texture_create(const Image& img, bool mipmaps) {
  RID r = _new_rid();
  TextureRecord& t = _textures[r];
  t.image = img;
  t.mipmaps = mipmaps;
  return r;
}

void RenderingServer::texture_update(RID t, const Image& img) {
  auto it = _textures.find(t);
  // A render target's texture is refused: its picture is drawn by the backend and does not live in
  // the image field.
  if (it == _textures.end() || it->second.render_target) return;
  if (img.empty()) {
    log_warn("Render: ignoring an empty image for a texture update");
    return;
  }
  it->second.image = img;
  ++it->second.version;
}

const TextureRecord* RenderingServer::texture_get(RID t) const {
  auto it = _textures.find(t);
  return it == _textures.end() ? nullptr : &it->second;
}

Vec2i RenderingServer::texture_size(RID t) const {
  const TextureRecord* r = texture_get(t);
  if (!r) return {0, 0};
  // The image of a target's texture is left empty, so the size has to come from the target.
  if (r->render_target) {
    auto it = _targets.find(r->render_target);
    return it == _targets.end() ? Vec2i(0, 0) : it->second.size;
  }
  return {r->image.width(), r->image.height()};
}

Image RenderingServer::texture_get_image(RID t) {
  const TextureRecord* r = texture_get(t);
  if (!r) return Image();
  if (!r->render_target) return r->image;
  Image out;
  // A target's picture has to be read back from the backend; without a backend the returned image
  // stays empty.
  if (_backend) _backend->read_texture(*this, t, out);
  return out;
}

// ---------------------------------------------------------------- materials and shaders

RID RenderingServer::material_register(Material* m) {
  RID r = _new_rid();
  _materials[r] = m;
  return r;
}

void RenderingServer::material_unregister(RID r) {
  _materials.erase(r);
  // Instance memos hold plain Material pointers, so they must be looked up again before the next
  // use.
  _stale();
  if (_backend) _backend->free_rid(r);
}

const Material* RenderingServer::material_get(RID r) const {
  auto it = _materials.find(r);
  return it == _materials.end() ? nullptr : it->second;
}

RID RenderingServer::shader_register(Shader* s) {
  RID r = _new_rid();
  _shaders[r] = s;
  return r;
}

void RenderingServer::shader_unregister(RID r) {
  _shaders.erase(r);
  if (_backend) _backend->free_rid(r);
}

void RenderingServer::global_shader_param_set(const std::string& name, ShaderValue v) {
  // An empty value removes the parameter, and reading an unset name returns an empty value, so
  // writing back what was read restores the earlier state in either case.
  if (std::holds_alternative<std::monostate>(v)) _globals.erase(name);
  else _globals[name] = std::move(v);
}

ShaderValue RenderingServer::global_shader_param_get(const std::string& name) const {
  auto it = _globals.find(name);
  return it == _globals.end() ? ShaderValue() : it->second;
}

// ---------------------------------------------------------------- instances

RID RenderingServer::instance_create() {
  RID r = _new_rid();
  InstanceRecord& in = _instances[r];
  // The record and its summary refer to each other: the record stores its index in _cull, the
  // summary stores the record's address. Code that moves a summary has to update the index.
  in.resolved.cull_slot.at = uint32_t(_cull.size());
  _cull.push_back({r, &in});
  return r;
}

// _summarise clears the dirty mark, so a pointer kept across a counted view no longer flags later
// edits; fetch the record again for each round of changes. The const readers below search
// _instances directly, which leaves the summary valid.
InstanceRecord* RenderingServer::instance_get(RID i) {
  auto it = _instances.find(i);
  if (it == _instances.end()) return nullptr;
  // Whoever holds the record may change it: its culling summary is taken again before the next view.
  _cull[it->second.resolved.cull_slot.at].dirty = true;
  return &it->second;
}

void RenderingServer::instance_set_base(RID i, RID base) {
  if (auto* in = instance_get(i)) {
    in->base = base;
    // Decided once, here, so a multimesh must already exist when it is set as the base.
    in->base_is_multimesh = _multimeshes.count(base) != 0;
  }
}

void RenderingServer::instance_set_transform(RID i, const Transform3D& t) {
  if (auto* in = instance_get(i)) in->transform = t;
}

void RenderingServer::instance_set_visible(RID i, bool v) {
  if (auto* in = instance_get(i)) in->visible = v;
}

void RenderingServer::instance_set_shader_param(RID i, const std::string& name, ShaderValue v) {
  auto* in = instance_get(i);
  if (!in) return;
  if (std::holds_alternative<std::monostate>(v)) in->shader_params.erase(name);
  else in->shader_params[name] = std::move(v);
}

ShaderValue RenderingServer::instance_get_shader_param(RID i, const std::string& name) const {
  auto it = _instances.find(i);
  if (it == _instances.end()) return {};
  auto p = it->second.shader_params.find(name);
  return p == it->second.shader_params.end() ? ShaderValue() : p->second;
}

AABB RenderingServer::instance_world_aabb(RID i) const {
  auto it = _instances.find(i);
  if (it == _instances.end()) return AABB();
  // _world_box reads the memo that _resolve fills, so the calls have to stay in this order.
  _resolve(it->second);
  return _world_box(it->second);
}

// Brings the memo of record pointers up to date and returns whether a mesh stands behind the
// instance. The pointers are good until the next free or unregister, so callers run this before
// reading them.
bool RenderingServer::_resolve(const InstanceRecord& in) const {
  InstanceRecord::Resolved& c = in.resolved;
  // The epoch has to be compared first: the last test follows the multimesh pointer, which may
  // dangle after a record was freed, and a changed epoch ends the chain before that. The
  // multimesh's mesh is compared too, since MultiMesh::set_mesh swaps it without touching the
  // instance.
  if (c.epoch == _epoch && c.base == in.base && c.material_override == in.material_override &&
      c.overlay == in.overlay && c.visibility_parent == in.visibility_parent &&
      c.surface_overrides == in.surface_overrides && (!c.multimesh || c.multimesh->mesh == c.mesh_rid))
    return c.mesh != nullptr;
  c.epoch = _epoch;
  c.base = in.base;
  c.material_override = in.material_override;
  c.overlay = in.overlay;
  c.visibility_parent = in.visibility_parent;
  c.surface_overrides = in.surface_overrides;
  c.multimesh = nullptr;
  c.mesh = nullptr;
  c.mesh_rid = in.base;
  if (in.base_is_multimesh) {
    auto mm = _multimeshes.find(in.base);
    c.multimesh = mm == _multimeshes.end() ? nullptr : &mm->second;
    c.mesh_rid = c.multimesh ? c.multimesh->mesh : 0;
  }
  if (c.mesh_rid)
    if (auto m = _meshes.find(c.mesh_rid); m != _meshes.end()) c.mesh = &m->second;
  // One entry per surface, so the list is indexed by surface number; without a mesh it stays
  // empty.
  c.materials.clear();
  if (c.mesh)
    for (int s = 0; s < int(c.mesh->data().surfaces.size()); ++s) c.materials.push_back(_resolve_material(in, *c.mesh, s));
  c.overlay_material = in.overlay ? material_get(in.overlay) : nullptr;
  c.parent = nullptr;
  if (in.visibility_parent)
    if (auto p = _instances.find(in.visibility_parent); p != _instances.end()) c.parent = &p->second;
  c.box_valid = false;
  return c.mesh != nullptr;
}

// Expects a resolved record. A custom box with volume wins even without a mesh. For a multimesh
// base, c.multimesh is set whenever c.mesh is, because the mesh's id was read through it.
AABB RenderingServer::_local_box(const InstanceRecord& in) const {
  const InstanceRecord::Resolved& c = in.resolved;
  if (in.custom_aabb.has_volume()) return in.custom_aabb;
  if (!c.mesh) return AABB();
  return in.base_is_multimesh ? multimesh_bounds(*c.multimesh, c.mesh->aabb) : c.mesh->aabb;
}

// Expects a resolved record and returns a reference into its memo, whose contents change when the
// box is next computed.
const AABB& RenderingServer::_world_box(const InstanceRecord& in) const {
  InstanceRecord::Resolved& c = in.resolved;
  if (!in.custom_aabb.has_volume() && !c.mesh) {
    // Nothing to bound: the empty box, as for an instance without a base.
    c.box = AABB();
    c.box_valid = false;
    return c.box;
  }
  AABB local = _local_box(in);
  // The margin is added in the instance's own space and so scales with it: a margin of 0.5 under a
  // scale of 2 becomes 1 in the world.
  if (in.extra_cull_margin > 0) local = local.grow(in.extra_cull_margin);
  // The inputs themselves are compared, because records are edited directly through instance_get
  // and no setter could be relied on to clear box_valid.
  if (c.box_valid && c.box_transform == in.transform && c.box_local.position == local.position &&
      c.box_local.size == local.size)
    return c.box;
  c.box = local.transformed(in.transform);
  c.box_transform = in.transform;
  c.box_local = local;
  c.box_valid = true;
  return c.box;
}

// ---------------------------------------------------------------- skeletons, lights, decals

RID RenderingServer::skeleton_create() {
  RID r = _new_rid();
  _skeletons[r];
  return r;
}

void RenderingServer::skeleton_set_bones(RID s, const std::vector<glm::mat4>& bones) {
  auto it = _skeletons.find(s);
  if (it == _skeletons.end()) return;
  it->second.bones = bones;
  ++it->second.version;
}

const SkeletonRecord* RenderingServer::skeleton_get(RID s) const {
  auto it = _skeletons.find(s);
  return it == _skeletons.end() ? nullptr : &it->second;
}

RID RenderingServer::light_create(LightType type) {
  RID r = _new_rid();
  _lights[r].type = type;
  return r;
}

LightRecord* RenderingServer::light_get(RID l) {
  auto it = _lights.find(l);
  return it == _lights.end() ? nullptr : &it->second;
}

RID RenderingServer::decal_create() {
  RID r = _new_rid();
  _decals[r];
  return r;
}

DecalRecord* RenderingServer::decal_get(RID d) {
  auto it = _decals.find(d);
  return it == _decals.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- render targets

RID RenderingServer::render_target_create(Vec2i size) {
  RID r = _new_rid();
  RenderTargetRecord& t = _targets[r];
  // At least one pixel each way, so neither the picture nor its aspect ratio degenerates.
  t.size = {std::max(size.x, 1), std::max(size.y, 1)};
  // A target takes two ids: its own and that of the texture standing for its picture. The texture
  // record points back at the target, which is how the texture functions tell it from a stored
  // image.
  t.texture = _new_rid();
  _textures[t.texture].render_target = r;
  _target_order.push_back(r);
  return r;
}

RenderTargetRecord* RenderingServer::render_target_get(RID t) {
  auto it = _targets.find(t);
  return it == _targets.end() ? nullptr : &it->second;
}

void RenderingServer::render_target_set_size(RID t, Vec2i size) {
  if (auto* r = render_target_get(t)) r->size = {std::clamp(size.x, 1, 16384), std::clamp(size.y, 1, 16384)};
}

void RenderingServer::render_target_request_update(RID t) {
  // Matters to targets in ONCE mode: render_frame clears the flag as it draws, so each request
  // yields one more picture.
  if (auto* r = render_target_get(t)) r->pending_once = true;
}

RID RenderingServer::render_target_texture(RID t) const {
  auto it = _targets.find(t);
  return it == _targets.end() ? 0 : it->second.texture;
}

const RenderStats& RenderingServer::target_stats(RID t) const {
  static const RenderStats none;
  // Id 0 stands for the root target; an unknown id gets the shared default statistics.
  auto it = _targets.find(t ? t : _root_target);
  return it == _targets.end() ? none : it->second.stats;
}

// ---------------------------------------------------------------- freeing

bool RenderingServer::owns(RID r) const {
  return _meshes.count(r) || _multimeshes.count(r) || _textures.count(r) || _materials.count(r) ||
         _shaders.count(r) || _instances.count(r) || _skeletons.count(r) || _lights.count(r) ||
         _decals.count(r) || _targets.count(r);
}

// Ids come from one source for all kinds, so trying each map in turn removes the one record that r
// names. Freeing a target takes its texture with it. Materials and shaders are not removed here
// but through their unregister functions.
void RenderingServer::free(RID r) {
  if (!r) return;
  if (_backend) _backend->free_rid(r);
  if (auto it = _targets.find(r); it != _targets.end()) {
    if (it->second.is_root) return;  // the root lives as long as the server
    RID tex = it->second.texture;
    if (_backend) _backend->free_rid(tex);
    _textures.erase(tex);
    _targets.erase(it);
    std::erase(_target_order, r);
    return;
  }
  if (auto it = _textures.find(r); it != _textures.end() && it->second.render_target) return;  // owned by its target
  if (auto it = _instances.find(r); it != _instances.end()) {
    // The last summary takes the freed one's slot.
    const uint32_t slot = it->second.resolved.cull_slot.at;
    // Keeps _cull free of gaps without shifting it. With slots 0, 1 and 2 in use and slot 0 freed,
    // summary 2 moves to slot 0 and its record learns the new index; freeing the last slot just
    // copies it onto itself. This must precede the erase, as the index is written through the
    // record.
    _cull[slot] = _cull.back();
    _cull[slot].rec->resolved.cull_slot.at = slot;
    _cull.pop_back();
    _instances.erase(it);
  }
  _meshes.erase(r);
  _multimeshes.erase(r);
  _textures.erase(r);
  _skeletons.erase(r);
  _lights.erase(r);
  _decals.erase(r);
  // Memos may still point at the erased record, so they must be stale before _resolve runs again.
  _stale();
}

// ---------------------------------------------------------------- drawing

const Material* RenderingServer::_resolve_material(const InstanceRecord& in, const MeshRecord& m, int s) const {
  // The first id that names a registered material wins: the instance's override, its override for
  // this surface, the mesh's own material, then the default. An id whose material was unregistered
  // counts as unset and falls through to the next choice.
  const Material* mat = nullptr;
  if (in.material_override) mat = material_get(in.material_override);
  if (!mat && size_t(s) < in.surface_overrides.size() && in.surface_overrides[size_t(s)])
    mat = material_get(in.surface_overrides[size_t(s)]);
  if (!mat && size_t(s) < m.surface_materials.size()) mat = material_get(m.surface_materials[size_t(s)]);
  if (!mat) mat = _default_material.get();
  return mat;
}

// An override camera wins over the viewport's. Without a camera inside the tree the result is
// false, out keeps its contents and build_view leaves the view empty.
bool RenderingServer::_camera_for(RenderTargetRecord& rt, Vec2i size, CameraData& out) const {
  if (rt.has_camera_override) {
    out = rt.camera_override;
    return true;
  }
  Viewport* vp = rt.viewport.get();
  Camera3D* cam = vp ? vp->camera() : nullptr;
  if (!cam || !cam->is_inside_tree()) return false;
  float aspect = size.y > 0 ? float(size.x) / float(size.y) : 1.0f;
  out.transform = cam->global_transform();
  out.projection = cam->projection(aspect);
  out.near = cam->near;
  out.far = cam->far;
  out.cull_mask = cam->cull_mask;
  return true;
}

// Fills the view's lists, or its counters when count_only is set. Lights and decals are gathered
// before instances, because each draw item stores indices into v.locals and v.decals, and because
// the shadow light decides which instances are casters. The fade lists run parallel to those two,
// so entries must be pushed in pairs.
void RenderingServer::build_view(FrameView& v) {
  v.opaque.clear();
  v.transparent.clear();
  v.over_opaque.clear();
  v.over_transparent.clear();
  v.over_occluders.clear();
  v.top_opaque.clear();
  v.top_transparent.clear();
  v.directional.clear();
  v.locals.clear();
  v.local_fade.clear();
  v.decals.clear();
  v.decal_fade.clear();
  v.casters.clear();
  v.counted = {};
  v.shadow_light = nullptr;
  if (!v.has_camera) return;
  const CameraData& cam = v.camera;
  v.view = cam.transform.affine_inverse().to_mat4();
  Planes planes = frustum_planes(cam.projection * v.view);
  Vec3 eye = cam.transform.origin;
  // The camera looks along its negative z axis, so depth along fwd grows away from the eye.
  Vec3 fwd = -glm::normalize(cam.transform.basis.z());
  bool root = v.rt && v.rt->is_root;

  for (auto& [rid, l] : _lights) {
    if (!l.visible) continue;
    if (l.type == LightType::DIRECTIONAL) {
      // Takes the first four visible directional lights in map order. The shadow light is the
      // first shadowed one among those four.
      if (v.directional.size() < 4) {
        v.directional.push_back(&l);
        if (l.shadow && !v.shadow_light) v.shadow_light = &l;
      }
      continue;
    }
    float fade = 1.0f;
    if (l.distance_fade) {
      float d = glm::distance(eye, l.transform.origin);
      // With fade_begin 40 and fade_length 10, a light 45 away gets a factor of 0.5, and one at 50
      // or beyond gets 0 and is dropped.
      fade = 1.0f - smooth01(l.fade_begin, l.fade_begin + l.fade_length, d);
      if (fade <= 0.0f) continue;
    }
    // The cube around the light's reach: a range of 5 gives a box 10 wide. Spots use it too,
    // although their cone fills just part of it.
    AABB lb(l.transform.origin - Vec3(l.range), Vec3(2 * l.range));
    if (!aabb_in_frustum(planes, lb)) continue;
    v.locals.push_back(&l);
    v.local_fade.push_back(fade);
  }
  for (auto& [rid, d] : _decals) {
    if (!d.visible) continue;
    float fade = 1.0f;
    if (d.distance_fade) {
      float dist = glm::distance(eye, d.transform.origin);
      fade = 1.0f - smooth01(d.fade_begin, d.fade_begin + d.fade_length, dist);
      if (fade <= 0.0f) continue;
    }
    v.decals.push_back(&d);
    v.decal_fade.push_back(fade);
  }
  // decal_boxes[k] belongs to v.decals[k]. Built once per view, so each instance needs just an
  // overlap test.
  std::vector<AABB> decal_boxes;
  for (auto* d : v.decals) decal_boxes.push_back(AABB(-d->size * 0.5f, d->size).transformed(d->transform));

  // Visibility range: which instances are in range, and which are nearer than their begin distance
  // (a proxy in that state hands over to the details tied to it). Each record's state is reckoned
  // when this view first reads it, so the records are walked once a view.
  ++_views_built;
  // A detail tied to a proxy shows only while the camera is nearer to the proxy than its begin
  // distance; a proxy without a begin distance never hands over. A freed proxy ties nothing.
  auto shown_by_range = [&](const InstanceRecord& in) {
    const InstanceRecord::Resolved& r = _range_state(in, eye, root);
    // Example without margins: a proxy beginning at 50 is itself hidden at distance 40, but its
    // near_range is set, so its details show; at 60 the proxy shows and its details are held back.
    if (r.has_range && !r.in_range) return false;
    if (!in.visibility_parent || !r.parent) return true;
    const InstanceRecord::Resolved& p = _range_state(*r.parent, eye, root);
    return p.has_range && p.near_range;
  };

  auto visit = [&](RID rid, const InstanceRecord& in) {
    if (!in.visible || !in.base) return;
    _resolve(in);
    const InstanceRecord::Resolved& res = in.resolved;
    bool in_range = shown_by_range(in);
    // Casters are collected before the camera's layer and frustum tests, because something off
    // screen, on a layer the camera skips or marked SHADOWS_ONLY can still throw a shadow into the
    // picture. _add_casters relies on the _resolve call above.
    if (v.shadow_light && in.cast_shadow != ShadowCasting::OFF && (in.layers & v.shadow_light->cull_mask) &&
        in_range && in.transparency < 1.0f)
      _add_casters(v, rid, in, eye);
    if (!(in.layers & cam.cull_mask)) return;
    if (in.cast_shadow == ShadowCasting::SHADOWS_ONLY) return;
    if (!in_range) return;
    float alpha = 1.0f - in.transparency;
    if (res.has_range) alpha *= res.range_alpha;
    if (alpha <= 0.0f) return;  // faded out whole
    const MultiMeshRecord* mm = res.multimesh;
    if (in.base_is_multimesh && (!mm || mm->drawn() <= 0)) return;
    const MeshRecord* mesh = res.mesh;
    RID mesh_rid = res.mesh_rid;
    if (!mesh) return;
    const AABB& wb = _world_box(in);
    if (!aabb_in_frustum(planes, wb)) return;
    if (v.count_only) {
      // The same draws as below, counted: one a surface and pass, and the overlay's over each surface.
      const int copies = mm ? mm->drawn() : 1;
      const int before = v.counted.draws;
      auto count_chain = [&](const Material* first, int s) {
        const int triangles = int(mesh->data().surfaces[size_t(s)].draw_count() / 3) * copies;
        // Eight passes is the limit, which also ends a chain that loops back on itself. The
        // drawing path below has the same limit, so counted and drawn views agree.
        int guard = 0;
        for (const Material* m = first; m && guard < 8; m = m->next_pass.get(), ++guard) {
          ++v.counted.draws;
          v.counted.primitives += triangles;
        }
      };
      for (int s = 0; s < int(mesh->data().surfaces.size()); ++s)
        if (const Material* mat = res.materials[size_t(s)]) count_chain(mat, s);
      if (const Material* ov = res.overlay_material)
        for (int s = 0; s < int(mesh->data().surfaces.size()); ++s) count_chain(ov, s);
      if (v.counted.draws > before) ++v.counted.objects;
      return;
    }

    DrawItem base;
    base.instance = rid;
    base.inst = &in;
    base.mesh_rid = mesh_rid;
    base.mesh = mesh;
    base.multimesh_rid = mm ? in.base : 0;
    base.multimesh = mm;
    base.model = in.transform.to_mat4();
    base.alpha = alpha;
    // Measured along the view direction from the centre of the world box, so all surfaces of an
    // instance share one depth.
    base.depth = glm::dot(wb.center() - eye, fwd);
    // Lights and decals that reach this object: the nearest MAX_LIGHTS, kept in order as they are met.
    constexpr int MAX_LIGHTS = int(sizeof(base.lights) / sizeof(base.lights[0]));
    std::pair<float, int> near_lights[MAX_LIGHTS];
    int near_count = 0;
    for (size_t k = 0; k < v.locals.size(); ++k) {
      const LightRecord* l = v.locals[k];
      if (!(l->cull_mask & in.layers)) continue;
      // The point of the box nearest to the light. For a box from 0 to 2 in x and a light at x =
      // 5, level with it, that point is x = 2 and the distance 3, within a range of 5. A light
      // inside the box has distance 0.
      Vec3 c = glm::clamp(l->transform.origin, wb.position, wb.end());
      float dd = glm::distance(c, l->transform.origin);
      if (dd > l->range) continue;
      std::pair<float, int> e{dd, int(k)};
      // near_lights is sorted by distance, then by index. Once full, a light has to beat the last
      // entry, whose place it takes. The loop below then shifts farther entries up: inserting 3
      // into 1, 4, 6 moves 6 and 4 and gives 1, 3, 4, 6.
      if (near_count == MAX_LIGHTS && !(e < near_lights[MAX_LIGHTS - 1])) continue;
      int at = near_count < MAX_LIGHTS ? near_count++ : MAX_LIGHTS - 1;
      while (at > 0 && e < near_lights[at - 1]) {
        near_lights[at] = near_lights[at - 1];
        --at;
      }
      near_lights[at] = e;
    }
    for (int k = 0; k < near_count; ++k) base.lights[base.light_count++] = near_lights[k].second;
    // Takes the first four overlapping decals in list order, without ranking them by distance.
    for (size_t k = 0; k < v.decals.size() && base.decal_count < 4; ++k)
      if ((v.decals[k]->cull_mask & in.layers) && decal_boxes[k].intersects(wb)) base.decals[base.decal_count++] = int(k);

    auto list_for = [&](bool transparent) -> std::vector<DrawItem>& {
      if (in.over_hands) return transparent ? v.top_transparent : v.top_opaque;
      if (in.over_world) return transparent ? v.over_transparent : v.over_opaque;
      return transparent ? v.transparent : v.opaque;
    };
    auto push = [&](const Material* mat, int s, int pass) {
      DrawItem it = base;
      it.surface = s;
      it.pass = pass;
      it.material = mat;
      it.priority = mat->render_priority + in.sort_priority;
      // An opaque material has to blend while its instance is partly transparent: a transparency
      // of 0.3 gives alpha 0.7 and sends the item to the transparent list.
      it.transparent = mat->is_transparent() || it.alpha < 0.999f;
      list_for(it.transparent).push_back(it);
      // An extra copy: the item still draws in its normal list, and this one supplies its depth to
      // the interface pass.
      if (in.occludes_over_world && !in.over_world && !in.over_hands && !it.transparent) v.over_occluders.push_back(it);
    };
    for (int s = 0; s < int(mesh->data().surfaces.size()); ++s) {
      const Material* mat = res.materials[size_t(s)];
      if (!mat) continue;
      int guard = 0;
      for (const Material* m = mat; m && guard < 8; m = m->next_pass.get(), ++guard) push(m, s, guard);
    }
    if (const Material* ov = res.overlay_material) {
      for (int s = 0; s < int(mesh->data().surfaces.size()); ++s) {
        int guard = 0;
        for (const Material* m = ov; m && guard < 8; m = m->next_pass.get(), ++guard) {
          // The line after this one edits the item just pushed, so its transparency test must stay
          // the same as the one in push, or back() would refer to another list. The added 1 << 20
          // is 1048576, far above ordinary priorities.
          push(m, s, guard);
          // Overlays go over the whole mesh after its own passes.
          list_for(m->is_transparent() || base.alpha < 0.999f).back().priority += 1 << 20;
        }
      }
    }
  };
  if (v.count_only) {
    // Counted views walk the records' summaries, which lie together, and read a record only where
    // it may draw or cast: shown, and in the view or within the shadow's reach, or always where
    // its range is reckoned (which keeps each range's state for the frames after) or its bounds
    // follow a multimesh. What a summary passes over would add nothing to the view.
    const bool shadows = v.shadow_light != nullptr;
    const uint32_t shadow_mask = shadows ? v.shadow_light->cull_mask : 0;
    const float shadow_reach = shadows ? v.shadow_light->shadow_max_distance : 0.0f;
    for (size_t k = 0; k < _cull.size(); ++k) {
      CullSummary& e = _cull[k];
      // The bounds epoch catches a mesh whose custom box changed: that moves its instances' boxes
      // without setting a dirty mark on them.
      if (e.dirty || e.bounds_epoch != _bounds_epoch) _summarise(e);
      if (!e.always) {
        if (!e.drawable) continue;
        // Uses the same reach as _add_casters. visit repeats the tests in full, so a summary may
        // let too much through but must not pass over anything that would count.
        bool may_cast = shadows && e.casts && (e.layers & shadow_mask) &&
                        glm::distance(eye, e.box.center()) <= shadow_reach + e.box.size.x + e.box.size.y + e.box.size.z;
        if (!may_cast && !aabb_in_frustum(planes, e.box)) continue;
      }
      visit(e.rid, *e.rec);
    }
  } else {
    for (auto& [rid, in] : _instances) visit(rid, in);
  }
  // Opaque: by priority, then a chain's passes in order (a next pass lands on what its base drew),
  // then by material to keep state changes down, then front to back so hidden pixels are skipped.
  // Transparent: by priority, then back to front.
  // A software rasteriser pays for every shaded pixel and little for a change of state: there the
  // nearest things go first whatever their material (an instance's own surfaces keep their order),
  // so the depth test spares what they hide.
  const bool by_depth = _backend && _backend->software();
  auto opaque_order = [by_depth](const DrawItem& a, const DrawItem& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.pass != b.pass) return a.pass < b.pass;
    if (by_depth && a.depth != b.depth) return a.depth < b.depth;
    // Compares addresses, which is enough to put equal materials side by side; the order between
    // different materials has no meaning.
    if (a.material != b.material) return a.material < b.material;
    return a.depth < b.depth;
  };
  // Stable, so items that compare equal keep the order in which they were pushed.
  std::stable_sort(v.opaque.begin(), v.opaque.end(), opaque_order);
  std::stable_sort(v.over_opaque.begin(), v.over_opaque.end(), opaque_order);
  std::stable_sort(v.top_opaque.begin(), v.top_opaque.end(), opaque_order);
  auto sort_depth = [](const DrawItem& d) {
    float off = 0.0f;
    if (d.material && d.material->kind() == Material::Kind::STANDARD)
      off = static_cast<const StandardMaterial3D*>(d.material)->transparent_sort_offset;
    // A positive offset brings an item nearer in the order: at depth 10 with offset 2 it sorts as
    // 8 and draws after, and so over, one at depth 9.
    return d.depth - off;
  };
  // Passes are not compared. Those of one surface share a depth, so with equal priority and offset
  // the stable sort keeps them in chain order.
  auto transparent_order = [&](const DrawItem& a, const DrawItem& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return sort_depth(a) > sort_depth(b);
  };
  std::stable_sort(v.transparent.begin(), v.transparent.end(), transparent_order);
  std::stable_sort(v.over_transparent.begin(), v.over_transparent.end(), transparent_order);
  std::stable_sort(v.top_transparent.begin(), v.top_transparent.end(), transparent_order);
}

// Condenses a record to what the counted walk needs and clears its dirty mark. Multimeshes and
// instances with a visibility range are marked always: their bounds or range state can change
// without the record being fetched for editing.
void RenderingServer::_summarise(CullSummary& e) {
  const InstanceRecord& in = *e.rec;
  e.dirty = false;
  e.bounds_epoch = _bounds_epoch;
  e.always = in.base_is_multimesh || in.vis_begin > 0 || in.vis_end > 0;
  // A record with no mesh behind it draws nothing; its base cannot gain one later (ids are not reused).
  e.drawable = in.visible && in.base && _resolve(in);
  e.casts = in.cast_shadow != ShadowCasting::OFF;
  e.layers = in.layers;
  e.box = e.drawable ? _world_box(in) : AABB();
}

// Works out an instance's range state once per view; later calls in that view return the memo, so
// a proxy shared by many details is measured once. Only when has_range is set do the other range
// fields hold values for this view.
const InstanceRecord::Resolved& RenderingServer::_range_state(const InstanceRecord& in, const Vec3& eye, bool root) {
  InstanceRecord::Resolved& ri = in.resolved;
  if (ri.range_view == _views_built) return ri;
  ri.range_view = _views_built;
  ri.has_range = false;
  // Neither a begin nor an end distance means no range at all, which shown_by_range takes as in
  // range.
  if (in.vis_begin <= 0 && in.vis_end <= 0) return ri;
  _resolve(in);
  float d = glm::distance(eye, _world_box(in).center());
  ri.has_range = true;
  ri.in_range = true;
  ri.near_range = false;
  ri.range_alpha = 1.0f;
  // SELF fades across the margins: with an end of 50 and a margin of 10, alpha is 0.5 at distance
  // 55 and reaches 0 at 60, where the instance leaves the range. At the near side it fades in
  // between begin - margin and begin.
  if (in.vis_fade == VisibilityFade::SELF) {
    bool past_end = in.vis_end > 0 && d > in.vis_end + in.vis_end_margin;
    bool before_begin = d < in.vis_begin - in.vis_begin_margin;
    ri.near_range = in.vis_begin > 0 && before_begin;
    ri.in_range = !past_end && !before_begin;
    if (ri.in_range) {
      if (in.vis_end > 0 && in.vis_end_margin > 0)
        ri.range_alpha *= 1.0f - smooth01(in.vis_end, in.vis_end + in.vis_end_margin, d);
      if (in.vis_begin > 0 && in.vis_begin_margin > 0)
        ri.range_alpha *= smooth01(in.vis_begin - in.vis_begin_margin, in.vis_begin, d);
      ri.in_range = ri.range_alpha > 0.0f;
    }
  } else {
    // Margins widen the range for what is already shown, so it does not flicker at the edge.
    InstanceRecord& rec = const_cast<InstanceRecord&>(in);
    // Just the root view remembers its last answer. Other targets have eyes of their own and would
    // upset that memory, so they use the widened range each time.
    bool was = root ? rec.vis_in_range : true;
    float lo = was ? in.vis_begin - in.vis_begin_margin : in.vis_begin;
    // With an end of 50 and a margin of 5, a shown instance stays until 55, while a hidden one
    // returns at 50 or nearer. An end of 0 means no far limit, which the test below checks before
    // it uses hi.
    float hi = was ? in.vis_end + in.vis_end_margin : in.vis_end;
    ri.near_range = in.vis_begin > 0 && d < lo;
    ri.in_range = d >= lo && (in.vis_end <= 0 || d <= hi);
    if (root) rec.vis_in_range = ri.in_range;
  }
  return ri;
}

// Adds one caster per surface whose material is opaque; next passes and overlays add none. Needs a
// shadow light in the view and a resolved record.
void RenderingServer::_add_casters(FrameView& v, RID rid, const InstanceRecord& in, const Vec3& eye) {
  const InstanceRecord::Resolved& res = in.resolved;  // resolved by the caller
  const MultiMeshRecord* mm = res.multimesh;
  if (in.base_is_multimesh && (!mm || mm->drawn() <= 0)) return;
  if (!res.mesh) return;
  const AABB& wb = _world_box(in);
  // Only what can throw a shadow into the covered distance.
  float reach = v.shadow_light->shadow_max_distance + wb.size.x + wb.size.y + wb.size.z;
  // The box's three sides are added to the distance as a generous allowance for its extent: a 2 x
  // 2 x 2 box and a shadow distance of 100 give a reach of 106 from the eye to the centre.
  if (glm::distance(eye, wb.center()) > reach) return;
  for (int s = 0; s < int(res.mesh->data().surfaces.size()); ++s) {
    const Material* mat = res.materials[size_t(s)];
    if (!mat || mat->is_transparent()) continue;
    if (v.count_only) {
      ++v.counted.casters;
      continue;
    }
    DrawItem d;
    d.instance = rid;
    d.inst = &in;
    d.mesh_rid = res.mesh_rid;
    d.mesh = res.mesh;
    d.surface = s;
    d.multimesh_rid = mm ? in.base : 0;
    d.multimesh = mm;
    d.material = mat;
    d.model = in.transform.to_mat4();
    d.box = wb;
    v.casters.push_back(d);
  }
}

// Builds, counts and draws one target's view, then adds its statistics to the frame's totals. The
// counts are stored before draw_view, and the backend's own figures are merged in afterwards by
// view_stats.
void RenderingServer::_draw_target(RID t, RenderTargetRecord& rt) {
  uint64_t t0 = Time::ticks_usec();
  FrameView v;
  v.target = t;
  v.rt = &rt;
  v.size = rt.size;
  v.has_camera = _camera_for(rt, rt.size, v.camera);
  const Environment* env = rt.environment ? rt.environment.get() : _environment.get();
  v.env = env;
  // ONCE clears just the first picture; frames_drawn is raised at the end, so it is still 0 here.
  v.clear = rt.clear == ClearMode::ALWAYS || (rt.clear == ClearMode::ONCE && rt.frames_drawn == 0);
  v.finish_later = rt.finish_after_next;
  // Nothing draws a view of the null renderer: its lists would only be counted.
  v.count_only = _count_undrawn && (!_backend || _backend->is_null());
  build_view(v);
  RenderStats st;
  auto count = [&](const std::vector<DrawItem>& items) {
    std::vector<RID> seen;
    for (auto& d : items) {
      ++st.draw_calls;
      const MeshArrays& a = d.mesh->data().surfaces[size_t(d.surface)];
      int n = d.multimesh ? d.multimesh->drawn() : 1;
      st.primitives += int(a.draw_count() / 3) * n;
      seen.push_back(d.instance);
    }
    return seen;
  };
  std::vector<RID> a = count(v.opaque);
  // over_occluders and casters are left out: the former holds copies of items already counted, the
  // latter has its own figure.
  for (const auto* list : {&v.transparent, &v.over_opaque, &v.over_transparent, &v.top_opaque, &v.top_transparent}) {
    std::vector<RID> b = count(*list);
    a.insert(a.end(), b.begin(), b.end());
  }
  std::sort(a.begin(), a.end());
  // One id was noted per draw, so after sorting, the number of distinct ids is the number of
  // instances. An instance with opaque and transparent surfaces counts once.
  st.objects = int(std::unique(a.begin(), a.end()) - a.begin());
  if (v.count_only) {
    st.draw_calls = v.counted.draws;
    st.objects = v.counted.objects;
    st.primitives = v.counted.primitives;
  }
  rt.stats = st;
  _frame_stats.draw_calls += st.draw_calls;
  _frame_stats.objects += st.objects;
  _frame_stats.primitives += st.primitives;
  if (_backend) _backend->draw_view(*this, v);
  // Taken after draw_view, so it covers culling, sorting and submission together.
  rt.stats.cpu_ms = double(Time::ticks_usec() - t0) / 1000.0;
  rt.stats.gpu_ms = _backend ? _backend->gpu_time_ms(t) : 0.0;
  rt.stats.shadow_casters = v.count_only ? v.counted.casters : int(v.casters.size());
  if (_backend) _backend->view_stats(t, rt.stats);
  _frame_stats.cpu_ms += rt.stats.cpu_ms;
  _frame_stats.gpu_ms += rt.stats.gpu_ms;
  _frame_stats.shadow_casters += rt.stats.shadow_casters;
  _frame_stats.shadow_draws += rt.stats.shadow_draws;
  _frame_stats.glow_levels += rt.stats.glow_levels;
  for (int k = 0; k < RENDER_PASSES; ++k) _frame_stats.pass_ms[k] += rt.stats.pass_ms[k];
  _frame_stats.pass_gpu = _frame_stats.pass_gpu || rt.stats.pass_gpu;
  ++rt.frames_drawn;
}

int RenderingServer::add_pre_draw(const Object* owner, std::function<void()> fn) {
  int id = _next_pre_draw++;
  static std::shared_ptr<char> forever = std::make_shared<char>();  // callbacks without an owner
  // The weak token expires with the owner, and render_frame then skips and sweeps the callback.
  // Without an owner the token comes from a static object, so the callback stays until it is
  // removed.
  _pre_draw.push_back({id, owner ? owner->alive_token() : std::weak_ptr<void>(forever), std::move(fn)});
  return id;
}

void RenderingServer::remove_pre_draw(int id) {
  // Ids grow with each registration, so the list stays sorted by id.
  auto it = std::lower_bound(_pre_draw.begin(), _pre_draw.end(), id, [](const PreDraw& p, int v) { return p.id < v; });
  // Marked instead of erased, because a callback may call this while render_frame is walking the
  // list. The next walk skips the entry and sweeps it out.
  if (it != _pre_draw.end() && it->id == id) it->removed = true;
}

void RenderingServer::render_frame(SceneTree* tree) {
  if (!_backend) init(BackendKind::NULL_BACKEND);
  // Index loop: a callback may register another. The list is swept only when one went.
  bool gone = false;
  for (size_t i = 0; i < _pre_draw.size(); ++i) {
    PreDraw& p = _pre_draw[i];
    if (p.removed || p.owner.expired()) {
      gone = true;
      continue;
    }
    p.fn();
  }
  if (gone) std::erase_if(_pre_draw, [](const PreDraw& p) { return p.removed || p.owner.expired(); });
  // Reset here because each _draw_target call adds to these totals.
  _frame_stats = RenderStats();
  _backend->begin_frame(*this);
  RenderTargetRecord& root = _targets[_root_target];
  // Taken anew each frame, so the root picture and the tree's root follow a resized window.
  root.size = root_size();
  if (tree) {
    root.viewport.reset(tree->root());
    tree->root()->width = root.size.x;
    tree->root()->height = root.size.y;
  }
  // Off-screen targets first, so the root can show their pictures this frame.
  std::vector<RID> order = _target_order;
  RID shown = root.texture;
  bool root_served = false;
  // Targets drawn alongside go first, so the rest are drawn while they are.
  for (bool alongside : {true, false}) {
    for (RID t : order) {
      if (t == _root_target) continue;
      auto it = _targets.find(t);
      if (it == _targets.end() || it->second.draw_alongside != alongside) continue;
      RenderTargetRecord& rt = it->second;
      // A target whose viewport has left the tree is skipped, while one without a viewport goes
      // on, since it may have an override camera.
      if (Viewport* vp = rt.viewport.get()) {
        if (!vp->is_inside_tree()) continue;
      }
      bool due = rt.update == UpdateMode::ALWAYS || rt.update == UpdateMode::WHEN_VISIBLE ||
                 (rt.update == UpdateMode::ONCE && rt.pending_once);
      if (!due) continue;
      // Cleared before drawing, so a request made while the target is drawn counts for the next
      // frame.
      rt.pending_once = false;
      _draw_target(t, rt);
      // The window takes this target's picture, which saves drawing the root. If the target was
      // not due or not in the tree, root_served stays false and the root draws itself.
      if (t == root.show_target && rt.texture) {
        root_served = true;
        shown = rt.texture;
      }
    }
  }
  if (!root_served) _draw_target(_root_target, root);
  // Pictures put off by finish_later must be made before present shows them.
  _backend->finish_views(*this);
  std::vector<Window*> windows;
  for (auto& w : DisplayServer::get().windows()) windows.push_back(w.get());
  const uint64_t p0 = Time::ticks_usec();
  _backend->present(*this, windows, shown);
  if (_pass_timing) {
    const double present_ms = double(Time::ticks_usec() - p0) / 1000.0;
    root.stats.pass_ms[int(RenderPass::PRESENT)] = present_ms;
    // Assigned and not added, since there is one present per frame whatever the number of targets.
    _frame_stats.pass_ms[int(RenderPass::PRESENT)] = present_ms;
  }
  ++_frames;
}

Image RenderingServer::capture(RID target) {
  // Target 0 means the root. A target without a readable picture, as with the null renderer, gives
  // a warning and an empty image, which save_capture_png turns into false.
  RID tex = render_target_texture(target ? target : _root_target);
  Image out;
  if (!tex || !_backend || !_backend->read_texture(*this, tex, out)) {
    log_warn("Render: no picture to capture (null renderer or no such target)");
    return Image();
  }
  return out;
}

bool RenderingServer::save_capture_png(const std::string& path, RID target) {
  Image img = capture(target);
  if (img.empty()) return false;
  return img.save_png(path);
}

void RenderingServer::warm_up(const Material* m, uint32_t format, bool multimesh) {
  if (_backend && m) _backend->warm_up(*this, m, format, multimesh);
}

}  // namespace vt
