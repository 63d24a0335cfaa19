#pragma once
// GeometryInstance3D: a node drawn through one renderer instance. It keeps its settings while out of
// the tree, registers on enter_tree and frees the instance on exit.
#include <map>
#include <memory>
#include <string>

#include "engine/core/node3d.h"
#include "engine/render/material.h"
#include "engine/render/render_data.h"

namespace vt {

class GeometryInstance3D : public Node3D {
 public:
  explicit GeometryInstance3D(std::string name = "") : Node3D(std::move(name)) { set_notify_transform(true); }
  ~GeometryInstance3D() override;
  std::string class_name() const override { return "GeometryInstance3D"; }

  RID instance() const { return _instance; }

  void set_material_override(std::shared_ptr<Material> m);
  const std::shared_ptr<Material>& material_override() const { return _override; }
  // Drawn over every surface after its own materials.
  void set_material_overlay(std::shared_ptr<Material> m);
  const std::shared_ptr<Material>& material_overlay() const { return _overlay; }

  void set_layer_mask(uint32_t layers);
  uint32_t layer_mask() const { return _layers; }

  // Baked light participation: DISABLED leaves the mesh out of light maps, STATIC bakes it.
  enum class GIMode { DISABLED, STATIC, DYNAMIC };
  void set_gi_mode(GIMode m) { _gi_mode = m; }
  GIMode gi_mode() const { return _gi_mode; }

  void set_cast_shadow(ShadowCasting c);
  ShadowCasting cast_shadow() const { return _cast_shadow; }
  void set_custom_aabb(const AABB& b);
  const AABB& custom_aabb() const { return _custom_aabb; }
  void set_extra_cull_margin(float m);
  float extra_cull_margin() const { return _margin; }
  // Bounds in the node's own space: the custom box if set, else what it draws.
  AABB aabb() const { return _custom_aabb.has_volume() ? _custom_aabb : _base_aabb(); }

  // Shown between begin and end distances from the camera (0 end: no limit); margins widen the
  // range for hysteresis, or fade across them with VisibilityFade::SELF.
  void set_visibility_range(float begin, float end, float begin_margin = 0, float end_margin = 0,
                            VisibilityFade fade = VisibilityFade::DISABLED);
  float visibility_range_begin() const { return _vis[0]; }
  float visibility_range_end() const { return _vis[1]; }
  float visibility_range_begin_margin() const { return _vis[2]; }
  float visibility_range_end_margin() const { return _vis[3]; }
  VisibilityFade visibility_range_fade() const { return _fade; }
  // Ties this detail to a proxy: it shows only while the camera is nearer to the proxy than the
  // proxy's begin distance (with the proxy's begin margin as hysteresis), and never when that is 0.
  void set_visibility_parent(GeometryInstance3D* parent);
  GeometryInstance3D* visibility_parent() const { return _vis_parent.get(); }

  void set_instance_shader_parameter(const std::string& name, ShaderValue v);
  ShaderValue instance_shader_parameter(const std::string& name) const;

  // Added to the material's render priority.
  void set_sort_priority(int p);

  // Left out by the look's outline passes that give every mesh under a node a rim (a glow, the
  // own-forearm ring): they draw as their materials say.
  bool no_outline = false;
  // What the look's distance culling may do with this object: give it a distance and a fade, or a
  // fade to the distance it set itself (AUTO); keep its own distance with a hard cut (NO_FADE);
  // leave it as it is (KEEP, for objects that manage their own distance).
  enum class DistanceCull { AUTO, NO_FADE, KEEP };
  DistanceCull distance_cull = DistanceCull::AUTO;

  // Fades the whole instance, every surface and overlay: 0 as its materials say, 1 invisible.
  void set_transparency(float t);
  float transparency() const { return _transparency; }

  void enter_tree() override;
  void exit_tree() override;

 protected:
  void global_transform_changed() override;
  void visibility_changed_in_tree() override;
  void over_world_changed_in_tree() override;
  // Subclasses set their base and per-surface state here.
  virtual void _sync_base(InstanceRecord& rec) {}
  // The instance's record was just changed by this node (placement, visibility, settings);
  // subclasses that mirror it into records of their own hear of it here.
  virtual void _record_changed() {}
  virtual AABB _base_aabb() const { return AABB(); }
  void _sync();
  void _hook_visibility_parent();

  RID _instance = 0;

 private:
  std::shared_ptr<Material> _override, _overlay;
  uint32_t _layers = 1;
  ShadowCasting _cast_shadow = ShadowCasting::ON;
  GIMode _gi_mode = GIMode::STATIC;
  AABB _custom_aabb;
  float _margin = 0;
  float _vis[4] = {0, 0, 0, 0};
  VisibilityFade _fade = VisibilityFade::DISABLED;
  ObjectRef<GeometryInstance3D> _vis_parent;
  int _vis_hook = 0;
  std::map<std::string, ShaderValue> _params;
  int _sort_priority = 0;
  float _transparency = 0.0f;
};

}  // namespace vt
