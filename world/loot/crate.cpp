/*
 * Builds a breakable box with a mesh, a static body and a sound, then watches the player's hands
 * and blade for a fast enough hit. Each physics step compares the points from BreakPoints with
 * those of the step before, and a hit leads to smash(), which hides the crate, rolls its loot and
 * hands it out. While broken, the same step function counts the time until the crate stands again.
 * Node and body stay in place throughout and are merely switched off and on. The owner sets player
 * for any of this to run, and inventory or tray for the loot to go somewhere.
 */
#include "world/loot/crate.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_player_3d.h"
#include "engine/audio/audio_sample.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/text.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/inventory.h"
#include "player/monke_player.h"
#include "ui/rewards/reward_fx.h"
#include "world/kit/hex_kit.h"

namespace vt {

namespace {
constexpr uint32_t WORLD_LAYER = 1;

// The crate's seed from where it stands (centimetres), so its rolls repeat between runs.
uint64_t place_seed(const Vec3& at) {
  // Rounding to whole centimetres keeps tiny differences in position from changing the seed: an x
  // of 1.231 and one of 1.234 both give 123. The set lowest bit below keeps the seed from being
  // zero.
  uint32_t h = hash_ints(int64_t(std::llround(at.x * 100.0f)), int64_t(std::llround(at.z * 100.0f)));
  h = hash_mix(h, uint32_t(int64_t(std::llround(at.y * 100.0f))));
  return uint64_t(h) | 1u;
}
}  // namespace

Crate::Crate(std::string name) : Node3D(std::move(name)) {}
Crate::~Crate() = default;

bool Crate::setup(const std::string& piece, const Transform3D& xf, const std::map<std::string, std::shared_ptr<Material>>& materials) {
  if (!HexKit::has(piece)) {
    log_warn(strf("Crate: the kit has no piece \"%s\"; no crate stands here", text_cut(piece, 40).c_str()));
    return false;
  }
  return setup_mesh(HexKit::mesh(piece), HexKit::kinds(piece), xf, materials);
}

bool Crate::setup_mesh(std::shared_ptr<Mesh> mesh, const std::vector<std::string>& kinds, const Transform3D& xf,
                       const std::map<std::string, std::shared_ptr<Material>>& materials) {
  if (!mesh) {
    log_warn("Crate: no mesh was given; no crate stands here");
    return false;
  }
  // The scale is taken out of the node and put into the mesh and _box instead. The node's frame is
  // then in world units, so REACH in inside() means the same distance on a crate of any size.
  const Vec3 scale = xf.basis.get_scale();
  const Basis ortho = xf.basis * Basis::from_scale(Vec3(1.0f / std::max(scale.x, 1e-4f), 1.0f / std::max(scale.y, 1e-4f),
                                                          1.0f / std::max(scale.z, 1e-4f)));
  set_transform(Transform3D(ortho, xf.origin));
  auto mi = std::make_unique<MeshInstance3D>("Mesh");
  mi->set_mesh(mesh);
  mi->set_scale(scale);
  mi->set_cast_shadow(ShadowCasting::OFF);
  mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  mi->set_visibility_range(0.0f, 80.0f);
  // kinds[k] names the material of surface k. A kind that is not in the map gets no override.
  for (size_t k = 0; k < kinds.size() && int(k) < mesh->surface_count(); ++k)
    if (auto it = materials.find(kinds[k]); it != materials.end()) mi->set_surface_override_material(int(k), it->second);
  _mesh = add_child(std::move(mi));
  const AABB mb = mesh->aabb();
  _box = AABB(mb.position * scale, mb.size * scale);
  auto sb = std::make_unique<StaticBody3D>("Body");
  sb->set_collision_layer(WORLD_LAYER);
  sb->set_meta("surface", std::string("wood"));
  auto cs = std::make_unique<CollisionShape3D>("Shape");
  cs->set_shape(Shape3D::box(glm::max(_box.size, Vec3(0.02f))));
  cs->set_position(_box.center());
  sb->add_child(std::move(cs));
  body = add_child(std::move(sb));
  const std::string file = Paths::res(SFX);
  if (Paths::exists(file)) {
    // Loaded for the first crate that gets here and shared by all later ones.
    static std::shared_ptr<AudioStream> sound = AudioSample::load(file);
    auto p = std::make_unique<AudioPlayer3D>("Break");
    p->set_stream(sound);
    p->set_volume_db(VOLUME);
    p->set_unit_size(4.0f);
    p->set_max_distance(40.0f);
    p->set_position(_box.center());
    _sfx = add_child(std::move(p));
  }
  _rng = Rng(place_seed(xf.origin));
  return true;
}

// Tests in the crate's own frame, so the box turns with the crate. It is REACH larger on each
// side, which lets a hand count before its centre has passed the surface.
bool Crate::inside(const Vec3& p) const {
  const Vec3 l = global_transform().xform_inv(p);
  const Vec3 lo = _box.position - Vec3(REACH), hi = _box.end() + Vec3(REACH);
  return l.x > lo.x && l.y > lo.y && l.z > lo.z && l.x < hi.x && l.y < hi.y && l.z < hi.z;
}

void Crate::enter_tree() { set_physics_process(true); }

void Crate::physics_process(double dt) { step(dt); }

void Crate::step(double dt) {
  if (!player || dt <= 0.0 || !_mesh) return;
  const float away = glm::length(player->global_position() - global_position());
  if (broken) {
    _t += dt;
    // Both must hold. A player who stays near keeps the crate broken however long it has been.
    if (_t > COME_BACK && away > AWAY) {
      broken = false;
      _mesh->show();
      if (body) body->set_collision_layer(WORLD_LAYER);
      _last = {};
    }
    return;
  }
  if (away > TEST_WITHIN) {
    // Old points must go, or a hand coming back would be measured against a place from long ago
    // and seem very fast.
    _last = {};
    return;
  }
  const BreakPoints pts = BreakPoints::of(*player, sword);
  for (int i = 0; i < pts.n; ++i) {
    const Vec3& p = pts.at[size_t(i)];
    const auto& was = _last[size_t(i)];
    // The point has to end the step inside, wherever it began. With a dt of 0.02 s, BREAK_SPEED
    // asks for a move of at least 0.026 m.
    if (was && inside(p) && glm::length(p - *was) / float(dt) >= BREAK_SPEED) {
      smash();
      _last = {};
      return;
    }
  }
  // Points not present now are cleared, so a blade taken up later needs two steps before it has a
  // speed.
  for (int i = 0; i < BreakPoints::MOST; ++i) _last[size_t(i)] = i < pts.n ? std::optional<Vec3>(pts.at[size_t(i)]) : std::nullopt;
}

int Crate::smash() {
  if (broken) return 0;
  broken = true;
  _t = 0.0;
  if (_mesh) _mesh->hide();
  if (body) body->set_collision_layer(0);
  if (_sfx) {
    // The pitch is drawn from the same generator as the loot, so adding or removing a draw here
    // changes the loot that follows.
    _sfx->set_pitch_scale(_rng.randf_range(0.9f, 1.15f));
    _sfx->play();
  }
  const std::string kind = LOOT[size_t(_rng.randi_range(0, int64_t(LOOT.size()) - 1))];
  const int n = int(_rng.randi_range(1, 3));
  // Returns what found no place. Of 3 fruit with room for 1 in the bag, the other 2 go to the
  // tray; if it refuses, 2 come back.
  auto give = [&](const std::string& id, int64_t count) {
    int64_t rest = inventory ? count - inventory->add(id, count) : count;
    if (rest > 0 && tray && tray(id, rest)) rest = 0;
    return rest;
  };
  // What an earlier break could not give comes first.
  if (_kept_n > 0) {
    _kept_n = give(_kept_id, _kept_n);
    if (_kept_n == 0) _kept_id.clear();
  }
  const int64_t rest = give(kind, n);
  if (rest > 0) {
    // There is one kept slot, for one kind. More of that kind adds up, so 2 kept and 3 new make 5,
    // while another kind is dropped with a warning.
    if (_kept_n > 0 && _kept_id != kind) {
      log_warn(strf("Crate: %lld %s found no bag or tray and were not kept", (long long)rest, kind.c_str()));
    } else {
      _kept_id = kind;
      _kept_n += rest;
    }
  }
  if (reward_fx && inventory) reward_fx->fly(kind, n, global_transform().xform(_box.center()));
  // The number rolled, even if some of it was kept or dropped.
  return n;
}

}  // namespace vt
