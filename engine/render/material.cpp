/*
 * Ties a material's id to its lifetime and holds the copying that every kind of material shares.
 */
#include "engine/render/material.h"

#include "engine/render/rendering_server.h"

namespace vt {

// The derived part does not exist yet, so registering must not call the pure virtual methods.
Material::Material(Kind k) : _kind(k) { _rid = RenderingServer::get().material_register(this); }

Material::~Material() {
  if (RenderingServer::alive()) RenderingServer::get().material_unregister(_rid);
}

// The next pass is shared with the source, not cloned; the copy keeps its own id.
void Material::_copy_base(const Material& o) {
  name = o.name;
  path = o.path;
  render_priority = o.render_priority;
  next_pass = o.next_pass;
  stencil_mode = o.stencil_mode;
  stencil_reference = o.stencil_reference;
  transparency = o.transparency;
  cull_mode = o.cull_mode;
  no_depth_test = o.no_depth_test;
  depth_write_disabled = o.depth_write_disabled;
  fog_disabled = o.fog_disabled;
}

std::shared_ptr<Material> Material::stencil_mark_copy(int reference) const {
  std::shared_ptr<Material> m = duplicate();
  m->stencil_mode = StencilMode::MARK;
  m->stencil_reference = reference;
  return m;
}

}  // namespace vt
