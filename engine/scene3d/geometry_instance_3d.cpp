/*
 * Keeps a node's draw settings in members and mirrors them into one renderer instance, created on
 * enter_tree and freed on exit_tree. Setters store first and then push, mostly through _sync,
 * which rewrites the whole record. Without an instance the push does nothing, and the next
 * enter_tree delivers what was stored. Changes of transform, visibility or transparency write just
 * their own part, and pushes end in _record_changed so subclasses can follow.
 */
#include "engine/scene3d/geometry_instance_3d.h"

#include <algorithm>
#include <cmath>

#include "engine/render/rendering_server.h"

namespace vt {

namespace {
// Counts every renderer instance made or freed for a geometry node: a tie to a visibility parent
// can only have changed when this moved since the tie was last looked at.
uint64_t g_instances_changed = 1;
}  // namespace

GeometryInstance3D::~GeometryInstance3D() {
  // After exit_tree the RID is 0 and nothing is freed twice; the alive check covers a node that
  // outlives the server.
  if (_instance && RenderingServer::alive()) {
    RenderingServer::get().free(_instance);
    ++g_instances_changed;
  }
}

void GeometryInstance3D::enter_tree() {
  if (!_instance) {
    _instance = RenderingServer::get().instance_create();
    ++g_instances_changed;
  }
  // Both calls return early without an instance, so it has to be created first.
  _sync();
  _hook_visibility_parent();
}

void GeometryInstance3D::exit_tree() {
  if (_vis_hook) RenderingServer::get().remove_pre_draw(_vis_hook);
  // Zeroed so that the next enter_tree can install the hook again.
  _vis_hook = 0;
  if (_instance) {
    RenderingServer::get().free(_instance);
    ++g_instances_changed;
  }
  _instance = 0;
}

void GeometryInstance3D::_hook_visibility_parent() {
  // The proxy's renderer instance comes and goes with its place in the tree (it may enter after
  // this node, or move), so the tie is looked up again before a drawn frame once any instance
  // came or went.
  if (_vis_hook || !_instance || !_vis_parent.get()) return;
  // seen starts at 0 and the counter at 1, so the first run always looks the tie up.
  _vis_hook = RenderingServer::get().add_pre_draw(this, [this, seen = uint64_t(0)]() mutable {
    if (seen == g_instances_changed) return;
    seen = g_instances_changed;
    InstanceRecord* r = RenderingServer::get().instance_get(_instance);
    if (!r) return;
    GeometryInstance3D* vp = _vis_parent.get();
    // A proxy outside the tree has instance 0, which drops the tie instead of keeping a freed RID.
    RID tie = vp ? vp->_instance : 0;
    // An unchanged tie must not reach _record_changed, or subclasses such as Label3D would rebuild
    // for nothing.
    if (r->visibility_parent == tie) return;
    r->visibility_parent = tie;
    _record_changed();
  });
}

void GeometryInstance3D::_sync() {
  if (!_instance) return;
  InstanceRecord* r = RenderingServer::get().instance_get(_instance);
  if (!r) return;
  r->transform = global_transform();
  r->visible = is_visible_in_tree();
  r->layers = _layers & ALL_LAYERS;
  r->material_override = _override ? _override->rid() : 0;
  r->overlay = _overlay ? _overlay->rid() : 0;
  r->cast_shadow = _cast_shadow;
  r->custom_aabb = _custom_aabb;
  r->extra_cull_margin = _margin;
  r->vis_begin = _vis[0];
  r->vis_end = _vis[1];
  r->vis_begin_margin = _vis[2];
  r->vis_end_margin = _vis[3];
  r->vis_fade = _fade;
  GeometryInstance3D* vp = _vis_parent.get();
  r->visibility_parent = vp ? vp->_instance : 0;
  r->shader_params = _params;
  r->sort_priority = _sort_priority;
  r->transparency = _transparency;
  r->over_world = is_over_world_in_tree();
  r->occludes_over_world = is_occluding_over_world_in_tree();
  r->over_hands = is_over_hands_in_tree();
  // Runs after the general fields so a subclass can replace them, as Label3D does with
  // material_override.
  _sync_base(*r);
  RenderingServer::get().instance_set_base(_instance, r->base);
  _record_changed();
}

void GeometryInstance3D::global_transform_changed() {
  if (!_instance) return;
  if (InstanceRecord* r = RenderingServer::get().instance_get(_instance)) r->transform = global_transform();
  _record_changed();
}

void GeometryInstance3D::visibility_changed_in_tree() {
  if (!_instance) return;
  RenderingServer::get().instance_set_visible(_instance, is_visible_in_tree());
  _record_changed();
}

void GeometryInstance3D::over_world_changed_in_tree() {
  if (!_instance) return;
  if (InstanceRecord* r = RenderingServer::get().instance_get(_instance)) {
    r->over_world = is_over_world_in_tree();
    r->occludes_over_world = is_occluding_over_world_in_tree();
    r->over_hands = is_over_hands_in_tree();
  }
  _record_changed();
}

void GeometryInstance3D::set_material_override(std::shared_ptr<Material> m) {
  _override = std::move(m);
  _sync();
}

void GeometryInstance3D::set_material_overlay(std::shared_ptr<Material> m) {
  _overlay = std::move(m);
  _sync();
}

void GeometryInstance3D::set_layer_mask(uint32_t layers) {
  _layers = layers & ALL_LAYERS;
  _sync();
}

void GeometryInstance3D::set_cast_shadow(ShadowCasting c) {
  _cast_shadow = c;
  _sync();
}

void GeometryInstance3D::set_custom_aabb(const AABB& b) {
  _custom_aabb = b;
  _sync();
}

void GeometryInstance3D::set_extra_cull_margin(float m) {
  _margin = std::max(0.0f, m);
  _sync();
}

void GeometryInstance3D::set_visibility_range(float begin, float end, float begin_margin, float end_margin,
                                              VisibilityFade fade) {
  // Negative distances become 0, so an end of -5 means no far limit.
  _vis[0] = std::max(0.0f, begin);
  _vis[1] = std::max(0.0f, end);
  _vis[2] = std::max(0.0f, begin_margin);
  _vis[3] = std::max(0.0f, end_margin);
  _fade = fade;
  _sync();
}

void GeometryInstance3D::set_visibility_parent(GeometryInstance3D* parent) {
  // A node cannot be its own proxy; passing itself clears the tie, as null does.
  _vis_parent.reset(parent == this ? nullptr : parent);
  _sync();
  // _sync wrote the tie as it stands now; the hook follows the proxy's later entries and exits.
  _hook_visibility_parent();
}

void GeometryInstance3D::set_instance_shader_parameter(const std::string& name, ShaderValue v) {
  // An empty value removes the stored entry. Otherwise the map takes a copy, because v is moved
  // into the server call below, and _sync restores the whole map on re-entry.
  if (std::holds_alternative<std::monostate>(v)) _params.erase(name);
  else _params[name] = v;
  if (!_instance) return;
  RenderingServer::get().instance_set_shader_param(_instance, name, std::move(v));
  _record_changed();
}

ShaderValue GeometryInstance3D::instance_shader_parameter(const std::string& name) const {
  auto it = _params.find(name);
  return it == _params.end() ? ShaderValue() : it->second;
}

void GeometryInstance3D::set_sort_priority(int p) {
  _sort_priority = p;
  _sync();
}

void GeometryInstance3D::set_transparency(float t) {
  // NaN and infinities become 0, fully drawn; clamp alone would let NaN through. A value of 1.7
  // ends as 1.
  _transparency = std::isfinite(t) ? std::clamp(t, 0.0f, 1.0f) : 0.0f;
  if (!_instance) return;
  if (InstanceRecord* r = RenderingServer::get().instance_get(_instance)) r->transparency = _transparency;
  _record_changed();
}

}  // namespace vt
