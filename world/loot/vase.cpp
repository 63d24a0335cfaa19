/*
 * Gives hands and blade the points that can break things, and runs a vase that wobbles at a slow
 * touch and bursts at a fast one. ready() takes the model from a scene, splits it into the whole
 * mesh and its shards, and adds the burst, the collision cylinder and the sounds. After that
 * step() drives everything: prewarming, the time while broken, the wobble, and the hit test that
 * leads to _nudge() or shatter(). Sounds and the shard mesh are shared by all vases through
 * statics, while each vase keeps its own burst material and timers. Without a model, step(),
 * settle(), shatter() and restore() do nothing.
 */
#include "world/loot/vase.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/audio/audio_player_3d.h"
#include "engine/audio/audio_sample.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/math/rng.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "game/core/ticker.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "world/look/look.h"

namespace vt {

// The hands take slots 0 and 1 and the blade points follow in a fixed order. Callers compare a
// slot with the same slot one step earlier, so this order must not change from step to step.
BreakPoints BreakPoints::of(const MonkePlayer& p, const MonkeSword* sword) {
  BreakPoints b;
  b.at[0] = p.loco.hand_pos[0];
  b.at[1] = p.loco.hand_pos[1];
  b.n = 2;
  if (sword && sword->held()) {
    const Transform3D t = sword->global_transform();
    // Made unit length so that the BLADE distances hold whatever the sword's scale is.
    const Vec3 up = safe_normalize(t.basis.xform(Vec3(0, 1, 0)), Vec3(0, 1, 0));
    for (float d : BLADE) b.at[size_t(b.n++)] = t.origin + up * d;
  }
  return b;
}

namespace {

constexpr uint32_t WORLD_LAYER = 1;

std::shared_ptr<AudioStream> vase_sound(const char* path) {
  static std::map<std::string, std::shared_ptr<AudioStream>> cache;
  if (auto it = cache.find(path); it != cache.end()) return it->second;
  const std::string file = Paths::res(path);
  std::shared_ptr<AudioStream> s = Paths::exists(file) ? AudioSample::load(file) : nullptr;
  if (!s) log_warn(strf("Vase: %s is missing; that sound stays silent", path));
  // A missing sound is stored as null too, so each path is looked up and warned about once.
  cache[path] = s;
  return s;
}

// Every "Shard" mesh's first surface in the model's frame, with each piece's centre and one random
// number per piece in the vertex colour; built once from the first vase and shared.
std::shared_ptr<Mesh> shard_mesh(Node3D& model) {
  static std::shared_ptr<Mesh> made;
  // A model without shards leaves this empty, so the next vase tries again with its own.
  if (made) return made;
  MeshArrays out;
  Rng rng(11);
  const Transform3D inv = model.global_transform().affine_inverse();
  model.walk([&](Node* n) {
    auto* mi = dynamic_cast<MeshInstance3D*>(n);
    if (!mi || !mi->mesh() || mi->name().rfind("Shard", 0) != 0 || mi->mesh()->surface_count() < 1) return;
    const MeshArrays& a = mi->mesh()->surface_arrays(0);
    const Transform3D rel = inv * mi->global_transform();
    // Normals need the inverse transpose to stay at right angles to the surface when a shard is
    // scaled unevenly.
    const Basis nb = rel.basis.inverse().transposed();
    Vec3 centre(0.0f);
    for (const Vec3& p : a.positions) centre += rel.xform(p);
    if (!a.positions.empty()) centre /= float(a.positions.size());
    const float r = rng.randf();
    // Each piece's indices count from zero, so they are moved past the vertices already stored.
    // After a first piece of 24 vertices, index 0 of the second becomes 24.
    const uint32_t base = uint32_t(out.positions.size());
    for (size_t i = 0; i < a.positions.size(); ++i) {
      out.positions.push_back(rel.xform(a.positions[i]));
      out.normals.push_back(i < a.normals.size() ? safe_normalize(nb.xform(a.normals[i]), Vec3(0, 1, 0)) : Vec3(0, 1, 0));
      out.uvs.push_back(i < a.uvs.size() ? a.uvs[i] : Vec2(0.0f));
      // Data rather than a colour: the piece's mean vertex position and its random number. All
      // vertices of a piece carry the same four values, so a shader can treat the piece as one
      // body.
      out.colors.push_back(Color(centre.x, centre.y, centre.z, r));
    }
    if (a.indices.empty()) {
      for (uint32_t i = 0; i < uint32_t(a.positions.size()); ++i) out.indices.push_back(base + i);
    } else {
      for (uint32_t i : a.indices) out.indices.push_back(base + i);
    }
  });
  if (out.positions.empty()) return nullptr;
  MeshData d;
  d.name = "vase_shards";
  d.add_surface(std::move(out));
  // The box is far larger than the vase, from -12 to 12 sideways and from -3 to 9 in height.
  // Shards moved by a shader leave the bounds of the stored vertices and could otherwise be culled
  // in flight.
  d.custom_aabb = AABB(Vec3(-12.0f, -3.0f, -12.0f), Vec3(24.0f, 12.0f, 24.0f));
  made = Mesh::create(std::move(d));
  return made;
}

}  // namespace

Vase::Vase(std::string name) : Node3D(std::move(name)) {}
Vase::~Vase() = default;

Vec3 Vase::middle() const { return global_position() + Vec3(0.0f, _mid * global_transform().basis.get_scale().y, 0.0f); }

// An upright cylinder in world space around middle(), grown by REACH. RADIUS and HEIGHT are true
// sizes, so the node's scale is not applied to them.
bool Vase::inside(const Vec3& p) const {
  const Vec3 m = middle();
  const Vec2 h(p.x - m.x, p.z - m.z);
  return glm::length(h) < RADIUS + REACH && std::abs(p.y - m.y) < HEIGHT * 0.5f + REACH;
}

// Built once, when first in the tree.
void Vase::ready() {
  if (_set_up) return;
  // Set before loading, so a vase that fails to build does not try again.
  _set_up = true;
  const std::string file = Paths::res(SCENE);
  std::unique_ptr<ModelRoot> scene = Paths::exists(file) ? ModelScene::load(std::string("res://") + SCENE) : nullptr;
  Node* src = scene ? scene->find_child("Model", true) : nullptr;
  if (!src) {
    static bool said = false;
    if (!said) log_warn(strf("Vase: the vase scene %s is missing or has no \"Model\"; no vases stand", SCENE));
    said = true;
    return;
  }
  auto* m3 = dynamic_cast<Node3D*>(src);
  // The model's local transform is saved and put back after the change of parent, so it sits in
  // the vase as it sat in the scene. _lean() starts from this same transform.
  const Transform3D keep = m3 ? m3->transform() : Transform3D();
  src->reparent(this);
  _model = dynamic_cast<Node3D*>(src);
  if (_model) _model->set_transform(keep);
  _rest = keep;
  _model->walk([&](Node* n) {
    auto* mi = dynamic_cast<MeshInstance3D*>(n);
    if (!mi) return;
    mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    mi->set_cast_shadow(ShadowCasting::ON);
    // Names beginning with "Shard" are hidden pieces; the first other mesh is taken as the whole
    // vase.
    if (mi->name().rfind("Shard", 0) == 0)
      mi->hide();
    else if (!_whole)
      _whole = mi;
  });
  if (!_whole) {
    log_warn(strf("Vase: %s has no whole vase mesh; this vase stands empty", SCENE));
    _model = nullptr;
    return;
  }
  const AABB b = _whole->aabb();
  const Transform3D rel = global_transform().affine_inverse() * _whole->global_transform();
  // Heights in the vase's own frame, before its scale. Code that uses them in the parent's or the
  // world's frame multiplies by the y scale.
  _bottom = rel.xform(b.position).y;
  _mid = rel.xform(b.center()).y;
  // The position given was a point on the floor, so the vase is moved until its foot is there.
  // With _bottom at -0.2 and a scale of 1.5 it rises by 0.3. Clearing the flag marks the shift as
  // done.
  if (on_floor) {
    on_floor = false;
    set_position(position() - Vec3(0.0f, _bottom * global_transform().basis.get_scale().y, 0.0f));
  }
  Look::flatten(_model);
  // The shard burst: one shared mesh, drawn by its shader, hidden until a break.
  if (std::shared_ptr<Mesh> shards = shard_mesh(*_model)) {
    auto mi = std::make_unique<MeshInstance3D>("ShardBurst");
    mi->set_mesh(shards);
    mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    mi->set_custom_aabb(AABB(Vec3(-12.0f, -3.0f, -12.0f), Vec3(24.0f, 12.0f, 24.0f)));
    if (auto sh = Shader::load(SHARD_SHADER)) {
      auto mat = ShaderMaterial::create(sh);
      // The shards take the texture and tint of the whole vase, so the change from one to the
      // other does not show in colour.
      if (auto std_mat = std::dynamic_pointer_cast<StandardMaterial3D>(_whole->mesh()->surface_material(0))) {
        if (std_mat->albedo_texture) mat->set_texture("tex", std_mat->albedo_texture);
        mat->set_param("tint", std_mat->albedo_color);
      }
      mat->set_param("vase_scale", global_transform().basis.get_scale().x);
      mat->set_param("floor_y", _bottom);
      mi->set_material_override(mat);
    } else {
      log_warn(strf("Vase: %s is missing; shards do not fly", SHARD_SHADER));
    }
    mi->set_instance_shader_parameter("t", 0.0f);
    mi->hide();
    // The shared mesh is stored in the model's frame, so the burst needs the model's transform to
    // lie where the vase stood.
    mi->set_transform(_model->transform());
    _burst = add_child(std::move(mi));
  }
  // A cylinder of the vase's true size whatever its scale.
  auto sb = std::make_unique<StaticBody3D>("Body");
  sb->set_collision_layer(WORLD_LAYER);
  sb->set_meta("surface", std::string("rock"));
  auto cs = std::make_unique<CollisionShape3D>("Shape");
  // Dividing by the scale cancels what the node will apply: at a scale of 2 the shape is made half
  // as large. The x scale serves for the height as well, so the vase must be scaled evenly.
  const float sx = std::max(global_transform().basis.get_scale().x, 1e-3f);
  cs->set_shape(Shape3D::cylinder(RADIUS / sx, HEIGHT / sx));
  cs->set_position(Vec3(0.0f, _mid, 0.0f));
  sb->add_child(std::move(cs));
  _body = add_child(std::move(sb));
  auto snd = [&](const char* name, const char* file, float unit, float db) {
    auto p = std::make_unique<AudioPlayer3D>(name);
    p->set_stream(vase_sound(file));
    p->set_unit_size(unit);
    p->set_volume_db(db);
    p->set_position(Vec3(0.0f, _mid, 0.0f));
    return add_child(std::move(p));
  };
  _shatter_sfx = snd("Shatter", SHATTER_SFX, 4.0f, -6.0f);
  _knock = snd("Knock", KNOCK_SFX, 3.0f, -10.0f);
  _knock->set_pitch_scale(2.2f);
  // A wobble time at its end means the vase is at rest.
  _wob_t = WOBBLE_T;
  set_physics_process(true);
  ObjectRef<Vase> self(this);
  // The callback tells whether the vase has something under way: a break, a wobble or a prewarm.
  // It holds a reference rather than a bare pointer, so it can answer false once the vase is gone.
  Ticker::adopt(this, TICK_NEAR, true, [self] {
    Vase* v = self.get();
    return v && (v->broken || v->wobbling() || v->_prewarm > 0);
  });
}

void Vase::physics_process(double dt) { step(dt); }

// Drops the vase onto what lies below, looking from 1.5 m above its origin to 8.5 m under it. Its
// own body is left out, or the ray could stop on the vase itself. With no hit it stays where it
// is.
void Vase::settle() {
  PhysicsServer* space = PhysicsServer::get();
  if (!space || !_model) return;
  RayQuery q;
  q.from = global_position() + Vec3(0, 1.5f, 0);
  q.to = q.from - Vec3(0, 10.0f, 0);
  q.mask = WORLD_LAYER;
  std::vector<BodyId> skip;
  if (_body && _body->body_id()) skip.push_back(_body->body_id());
  q.exclude = skip;
  RayResult r;
  if (space->ray(q, r) && r.hit)
    set_global_position(r.point - Vec3(0.0f, _bottom * global_transform().basis.get_scale().y, 0.0f));
}

// Shows the burst at a given place for a few steps, so that its mesh and shader have been drawn
// before a real break. It is made top level so that it can stand away from the vase.
void Vase::prewarm(const Vec3& at) {
  if (!_burst) return;
  _burst->set_top_level(true);
  _burst->set_global_position(at);
  _burst->set_instance_shader_parameter("t", 0.05f);
  _burst->show();
  _prewarm = 4;
}

void Vase::step(double dt) {
  if (!_model) return;
  // Comes before the test for a player, so a prewarm ends even when none is set. Of the 4 steps,
  // the last hides the burst and puts it back in the vase's frame.
  if (_prewarm > 0 && --_prewarm == 0 && _burst) {
    _burst->hide();
    _burst->set_top_level(false);
    _burst->set_transform(_model->transform());
  }
  if (!player || dt <= 0.0) return;
  if (broken) {
    _t += dt;
    if (_burst) {
      _burst->set_instance_shader_parameter("t", float(_t));
      if (_t > LAST) _burst->hide();
    }
    if (_t >= COME_BACK) restore();
    return;
  }
  if (_wob_t < WOBBLE_T) {
    _wob_t = std::min(_wob_t + dt, WOBBLE_T);
    _lean();
  }
  if (glm::length(player->global_position() - global_position()) > TEST_WITHIN) {
    _last = {};
    return;
  }
  const BreakPoints pts = BreakPoints::of(*player, sword);
  for (int i = 0; i < pts.n; ++i) {
    const Vec3& p = pts.at[size_t(i)];
    const bool in = inside(p);
    const auto& was = _last[size_t(i)];
    if (was && in && glm::length(p - *was) / float(dt) >= BREAK_SPEED) {
      shatter();
      shattered.emit();
      _last = {};
      return;
    }
    // A slow point knocks once, on the step it enters. One that is first seen already inside has
    // no earlier place and does not knock.
    if (in && !_was_in[size_t(i)] && was) _nudge(p);
    _was_in[size_t(i)] = in;
  }
  for (int i = 0; i < BreakPoints::MOST; ++i) _last[size_t(i)] = i < pts.n ? std::optional<Vec3>(pts.at[size_t(i)]) : std::nullopt;
}

void Vase::_nudge(const Vec3& from) {
  if (broken) return;
  Vec3 d = global_position() - from;
  d.y = 0.0f;
  // Up crossed with the direction away from the touch gives an axis about which the top tips away
  // from the hand. A touch straight above or below has no such direction and gets the x axis.
  _wob_axis = glm::length(d) > 1e-4f ? glm::normalize(glm::cross(Vec3(0, 1, 0), glm::normalize(d))) : Vec3(1, 0, 0);
  _wob_t = 0.0;
  if (_knock) {
    static Rng r(0x6b0c);
    _knock->set_pitch_scale(r.randf_range(1.9f, 2.5f));
    _knock->play();
  }
}

void Vase::_lean() {
  if (!_model) return;
  const float t = float(_wob_t);
  // A swing that dies away, starting at zero so the model does not jump. At 0.06 s it is near its
  // first peak, about 0.74 of WOBBLE, and at the end it is set to exactly zero.
  const float a = _wob_t >= WOBBLE_T ? 0.0f : WOBBLE * std::exp(-5.0f * t) * std::sin(26.0f * t);
  // About the foot, in the vase's own frame.
  const Vec3 axis = global_transform().basis.inverse().xform(_wob_axis);
  const Vec3 foot(0.0f, _bottom, 0.0f);
  // Moves the foot to the origin, turns, and moves it back, so the foot stays put. The turn is
  // applied to _rest and not to the current pose, so leans do not add up.
  const Transform3D turn = Transform3D(Basis(), foot) * Transform3D(Basis::from_axis_angle(safe_normalize(axis, Vec3(1, 0, 0)), a), Vec3(0.0f)) *
                           Transform3D(Basis(), -foot);
  _model->set_transform(turn * _rest);
}

// Does not emit the shattered signal itself; step() does that after a hit, so a direct call breaks
// the vase without it.
void Vase::shatter() {
  if (broken || !_model) return;
  broken = true;
  _t = 0.0;
  _model->hide();
  if (_body) _body->set_physics_disabled(true);
  if (_burst) {
    // Time goes back to zero before the burst is shown, or it would start from where the last one
    // ended.
    _burst->set_instance_shader_parameter("t", 0.0f);
    _burst->show();
  }
  if (_shatter_sfx) {
    static Rng r(0x5a77);
    _shatter_sfx->set_pitch_scale(r.randf_range(0.7f, 1.4f));
    _shatter_sfx->play();
  }
}

void Vase::restore() {
  if (!_model) return;
  broken = false;
  _t = 0.0;
  _wob_t = WOBBLE_T;
  // A break can come in the middle of a wobble, so the model is set upright before it is shown
  // again.
  _lean();
  _was_in = {};
  _model->show();
  if (_burst) _burst->hide();
  if (_body) _body->set_physics_disabled(false);
  // With the old points forgotten, a hand resting where the vase comes back neither breaks nor
  // knocks it.
  _last = {};
}

}  // namespace vt
