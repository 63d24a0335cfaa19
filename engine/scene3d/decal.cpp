/*
 * Owns a decal record on the rendering server while the node is in the tree, and copies the node's
 * settings into it on entry and from a pre-draw callback, so plain field changes need no setter.
 */
#include "engine/scene3d/decal.h"

#include "engine/render/rendering_server.h"

namespace vt {

Decal::~Decal() {
  // Leaving the tree has already zeroed the handle; alive() covers a node that outlasts the
  // server.
  if (_decal && RenderingServer::alive()) RenderingServer::get().free(_decal);
}

void Decal::enter_tree() {
  RenderingServer& rs = RenderingServer::get();
  if (!_decal) _decal = rs.decal_create();
  sync();
  _pre_draw = rs.add_pre_draw(this, [this] { sync(); });
}

void Decal::exit_tree() {
  RenderingServer& rs = RenderingServer::get();
  rs.remove_pre_draw(_pre_draw);
  _pre_draw = 0;
  rs.free(_decal);
  // A zero handle makes the next enter_tree create a new record and keeps the destructor from
  // freeing this one twice.
  _decal = 0;
}

void Decal::sync() {
  DecalRecord* r = RenderingServer::get().decal_get(_decal);
  if (!r) return;
  r->transform = global_transform();
  r->visible = is_visible_in_tree();
  r->size = glm::max(size, Vec3(1e-3f));
  r->albedo = texture_albedo ? texture_albedo->rid() : 0;
  r->emission = texture_emission ? texture_emission->rid() : 0;
  r->normal = texture_normal ? texture_normal->rid() : 0;
  r->emission_energy = emission_energy;
  r->modulate = modulate;
  r->albedo_mix = albedo_mix;
  r->upper_fade = upper_fade;
  r->lower_fade = lower_fade;
  r->normal_fade = normal_fade;
  r->distance_fade = distance_fade_enabled;
  r->fade_begin = distance_fade_begin;
  r->fade_length = distance_fade_length;
  r->cull_mask = cull_mask & ALL_LAYERS;
}

}  // namespace vt
