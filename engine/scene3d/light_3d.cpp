/*
 * Mirrors a light node's public fields into a renderer light that lives from enter_tree to
 * exit_tree. sync() runs once on entry and then from a pre-draw hook, so plain field writes need
 * no setters.
 */
#include "engine/scene3d/light_3d.h"

#include "engine/render/rendering_server.h"

namespace vt {

Light3D::~Light3D() {
  if (_light && RenderingServer::alive()) RenderingServer::get().free(_light);
}

void Light3D::enter_tree() {
  RenderingServer& rs = RenderingServer::get();
  if (!_light) _light = rs.light_create(_type);
  sync();
  _pre_draw = rs.add_pre_draw(this, [this] { sync(); });
}

void Light3D::exit_tree() {
  RenderingServer& rs = RenderingServer::get();
  rs.remove_pre_draw(_pre_draw);
  _pre_draw = 0;
  rs.free(_light);
  _light = 0;
}

void Light3D::sync() {
  LightRecord* r = RenderingServer::get().light_get(_light);
  if (!r) return;
  r->transform = global_transform();
  r->visible = is_visible_in_tree();
  r->color = color;
  r->energy = energy;
  r->specular = specular;
  r->shadow = shadow_enabled;
  r->cull_mask = cull_mask & ALL_LAYERS;
  r->distance_fade = distance_fade_enabled;
  r->fade_begin = distance_fade_begin;
  r->fade_length = distance_fade_length;
  // Comes last, so a subclass can add to or replace the common values.
  _fill(*r);
}

}  // namespace vt
