/*
 * Runs the player's side of a fight for a group of foes. Each physics step puts distant foes to
 * sleep, lets the subclass respawn, then tests fists, blade and arrows against targets(). Melee
 * contacts go through strike, which turns speed and swing width into damage and knock-back; arrows
 * apply their damage directly. Both report accepted hits to net_hit and show feedback through fx.
 * Point velocities come from the positions of the step before, so the stored positions and the
 * clock must advance together. pay_kill is separate and is called by subclasses when a foe dies.
 */
#include "enemies/foe_spawner.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/core/scene_tree.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "enemies/enemy_table.h"
#include "enemies/hit_fx.h"
#include "game/avatar/synth_sfx.h"
#include "game/progress/player_xp.h"
#include "game/progress/stats.h"
#include "game/rules/gear_stats.h"
#include "game/rules/island_quests.h"
#include "game/rules/player_health.h"
#include "game/rules/skills.h"
#include "game/rules/special_drops.h"
#include "game/rules/tutorial_quests.h"

namespace vt {

namespace {

constexpr Color DROP_ALBEDO{0.3f, 0.65f, 1.0f, 1.0f};
constexpr Color DROP_GLOW{0.1f, 0.3f, 0.7f, 1.0f};

// Packs target and hand into one map key: the address moves up one bit and the low bit holds the
// hand. Address 0x1000 gives 0x2000 for hand 0 and 0x2001 for hand 1.
uint64_t pair_key(const HitTarget* t, int hand) { return (uint64_t(reinterpret_cast<uintptr_t>(t)) << 1) | uint64_t(hand & 1); }

std::shared_ptr<Mesh> droplet_mesh() {
  // One mesh is built on first use and shared by the emitters of all spawners.
  static std::shared_ptr<Mesh> mesh;
  if (mesh) return mesh;
  MeshData d;
  d.name = "droplet";
  d.surfaces.push_back(PrimitiveMeshes::sphere(0.5f, 1.0f, 8, 4));
  mesh = Mesh::create(std::move(d));
  return mesh;
}

}  // namespace

// The seed is a constant, so the random sequence starts the same way for each spawner.
FoeSpawner::FoeSpawner(std::string name) : Node3D(std::move(name)), _rng(0x51ed2701u) {}
FoeSpawner::~FoeSpawner() = default;

void FoeSpawner::enter_tree() {
  add_to_group("enemy_spawners");
  // Also false on a later entry into the tree, so the node's own HitFx is made once.
  if (!fx) {
    auto own = std::make_unique<HitFx>();
    own->rig = rig;
    own->gear = gear;
    fx = add_child(std::move(own));
  }
  _make_effects();
  set_physics_process(true);
}

void FoeSpawner::_make_effects() {
  // _splat is assigned after the material and emitters, so a set pointer means all of them exist.
  // tint_droplets and death_burst rely on this to call in at any time.
  if (_splat) return;
  _drop_mat = StandardMaterial3D::create();
  _drop_mat->albedo_color = DROP_ALBEDO;
  _drop_mat->emission_enabled = true;
  _drop_mat->emission = DROP_GLOW;
  _drop_mat->roughness = 0.15f;
  for (int i = 0; i < DROPS; ++i) {
    auto* p = create_child<CPUParticles3D>("Droplets" + std::to_string(i));
    p->set_top_level(true);
    p->set_amount(DROPLETS);
    p->one_shot = true;
    p->lifetime = 0.9f;
    p->explosiveness = 0.95f;
    p->direction = Vec3(0, 1, 0);
    p->spread = 75.0f;
    p->initial_velocity_min = 1.2f;
    p->initial_velocity_max = 2.6f;
    p->gravity = Vec3(0, -9.0f, 0);
    p->scale_amount_min = 0.018f;
    p->scale_amount_max = 0.04f;
    p->set_mesh(droplet_mesh());
    p->set_material_override(_drop_mat);
    p->set_cast_shadow(ShadowCasting::OFF);
    p->emitting = false;
    _drops[size_t(i)] = p;
  }
  _splat = create_child<AudioPlayer3D>("Splat");
  _splat->set_top_level(true);
  _splat->set_unit_size(3.0f);
  _splat->set_volume_db(-3.0f);
  if (auto s = SynthSfx::splat()) _splat->set_stream(std::move(s));
}

void FoeSpawner::tint_droplets(Color albedo, Color emission) {
  _make_effects();
  // The emitters share this material, so droplets already in the air change colour too.
  _drop_mat->albedo_color = albedo;
  _drop_mat->emission = emission;
}

void FoeSpawner::death_burst(const Vec3& at, int count, float pitch) {
  _make_effects();
  // Emitters are used in turn, so deaths close together each get a burst; once DROPS have been
  // used, the oldest is restarted.
  CPUParticles3D* p = _drops[size_t(_next_drop)];
  _next_drop = (_next_drop + 1) % DROPS;
  // The amount is touched only when it differs, and a count of 0 still gives one droplet.
  if (p->amount() != count) p->set_amount(std::clamp(count, 1, 200));
  p->set_global_position(at);
  p->emitting = true;
  p->restart();
  if (_splat->stream()) {
    _splat->set_global_position(at);
    _splat->set_pitch_scale(pitch);
    _splat->play();
  }
}

Vec3 FoeSpawner::me() const { return rig.present() ? rig.body() : NONE; }

float FoeSpawner::carried(const HitTarget& t) const {
  auto it = _carry.find(&t);
  // A target without an entry has no fraction saved up, which reads as 0.
  return it == _carry.end() ? 0.0f : it->second;
}

float FoeSpawner::hand_span(int k) const {
  const auto& path = _paths[size_t(std::clamp(k, 0, 1))];
  std::vector<Vec3> pts;
  pts.reserve(path.size());
  for (const Sample& s : path) pts.push_back(s.at);
  // A body scaled above 1 has its span divided back to normal size, while a smaller body is
  // measured as it is and gets no bonus.
  return HitRules::span_of(pts) / std::max(1.0f, rig.body_scale());
}

Vec3 FoeSpawner::lunge_push(const Vec3& facing, const Vec3& jab) {
  Vec3 fwd(facing.x, 0.0f, facing.z);
  // Looking straight up or down leaves no horizontal facing, so the jab's direction is used. If
  // that is vertical as well, only the upward part of the push remains.
  if (glm::length(fwd) < 0.01f) fwd = Vec3(jab.x, 0.0f, jab.z);
  return safe_normalize(fwd, Vec3(0.0f)) * LUNGE_SPEED + Vec3(0.0f, LUNGE_UP, 0.0f);
}

Vec3 FoeSpawner::lunge(const FoeRig& rig, const Vec3& jab) {
  const Vec3 facing = rig.head ? -rig.head().basis.z() : Vec3(0.0f);
  const Vec3 push = lunge_push(facing, jab);
  if (rig.push) rig.push(push);
  return push;
}

FoeSpawner* FoeSpawner::owner_of(const HitTarget& t) {
  Node3D* n = const_cast<HitTarget&>(t).foe_node();
  SceneTree* tree = n ? n->tree() : nullptr;
  if (!tree) return nullptr;
  // Searches the targets of every spawner in the group, so it costs more as foes are added; land
  // calls it only for hits that counted.
  for (Node* s : tree->nodes_in_group("enemy_spawners"))
    if (auto* sp = dynamic_cast<FoeSpawner*>(s))
      for (HitTarget* x : sp->targets())
        if (x == &t) return sp;
  return nullptr;
}

bool FoeSpawner::land(HitTarget& t, int amount, const Vec3& knock, bool* landed) {
  // The state must be taken before take_hit, because landed compares against it to tell an
  // accepted hit from a refused one.
  const HitTarget::Before before = t.before_hit();
  const bool killed = t.take_hit(amount, knock);
  const bool did = t.landed(before, killed);
  if (landed) *landed = did;
  if (did)
    if (FoeSpawner* s = owner_of(t); s && s->net_hit) s->net_hit(*s, t, amount, knock);
  return killed;
}

bool FoeSpawner::strike(HitTarget& t, int base, const Vec3& v, int hand, bool stab, float span) {
  const float speed = HitRules::body_speed(glm::length(v), rig.body_scale());
  const bool crit = t.staggered() || (fx && fx->roll_crit(speed));
  int dmg = HitRules::final_damage(base, speed, crit, stab);
  // A negative span means the target has no swing rules and takes the whole-number damage above.
  if (span >= 0.0f) {
    const float f = HitRules::swing_damage(base, speed, span, crit, stab) + carried(t);
    // Only whole points are dealt and the rest waits for the next blow: 2.6 deals 2 and keeps 0.6,
    // and a following swing worth 0.7 then makes 1.3, dealing 1 and keeping 0.3.
    dmg = int(std::floor(f));
    _carry[&t] = f - float(dmg);
    if (dmg <= 0) {
      // A blow worth less than one point skips take_hit, so the target's wait is set here; the
      // fraction is already saved.
      t.hit_cd = SWING_WAIT_ZERO;
      return false;
    }
  }
  // Read before take_hit, so the feedback shows where the target stood when it was struck.
  const Vec3 centre = t.center();
  t.hit_point = is_finite(_contact) ? _contact : centre;
  // The contact belongs to one blow; a later strike that sets none falls back to the target's
  // centre.
  _contact = NONE;
  const Vec3 from = me();
  // Knock-back points away from the player, or along the swing when no player position is known.
  // The next line covers a target standing right on the player.
  Vec3 dir = from == NONE ? safe_normalize(v, Vec3(0.0f)) : HitRules::away(t.foe_position(), from);
  if (glm::length(dir) < 1e-6f) dir = safe_normalize(Vec3(v.x, 0.0f, v.z), Vec3(0.0f));
  const Vec3 kb = dir * HitRules::knock(speed);
  const HitTarget::Before before = t.before_hit();
  const bool killed = t.take_hit(dmg, kb);
  if (net_hit && t.landed(before, killed)) net_hit(*this, t, dmg, kb);
  if (std::string_view(t.kind()) == "slime") TutorialQuests::report("slime");
  ++strikes;
  if (fx) fx->hit(centre, dmg, crit, HitRules::power(speed), hand, killed, std::string_view(t.kind()) == "goblin");
  return killed;
}

void FoeSpawner::physics_process(double dt) {
  // Point velocities are divided by dt, so a zero step must not get through.
  if (!rig.present() || dt <= 0.0) return;
  const Vec3 at = me();
  _sleep_scan(dt, at);
  respawn_step(dt);
  _hit_checks(dt, at);
}

void FoeSpawner::_sleep_scan(double dt, const Vec3& at) {
  _sleep_t -= dt;
  // A scan runs when its timer is up, when the player has moved more than SLEEP_MOVE, or the first
  // time, while _sleep_at is still NONE.
  const bool moved = _sleep_at == NONE || glm::length(at - _sleep_at) > SLEEP_MOVE;
  if (_sleep_t > 0.0 && !moved) return;
  _sleep_t = SLEEP_EVERY;
  _sleep_at = at;
  const float s2 = SLEEP * SLEEP;
  for (HitTarget* t : targets()) {
    if (!t) continue;
    Node3D* n = t->foe_node();
    if (!n) continue;
    bool awake = false;
    // Dead foes are put to sleep whatever their distance; a living one stays awake if this player
    // or a position in `others` is within range.
    if (t->alive()) {
      const Vec3 p = t->foe_position();
      awake = length_sq(p - at) <= s2;
      for (const Vec3& o : t->others)
        if (!awake && length_sq(p - o) <= s2) awake = true;
    }
    // Switches only on a change, so foes that keep their state are left alone.
    if (n->is_physics_processing() != awake) n->set_physics_process(awake);
  }
}

void FoeSpawner::_hit_checks(double dt, const Vec3& at) {
  // Leaves before the clock moves, so path times and swing waits stand still while the player is
  // ghosted.
  if (PlayerHealth::ghosted) return;
  _clock += dt;
  for (int h = 0; h < 2; ++h) {
    auto& path = _paths[size_t(h)];
    const std::optional<Vec3> p = rig.hand ? rig.hand(h) : std::nullopt;
    // Hands are sampled even with no foe near, so the swing already has its full width when one
    // comes into range.
    if (p && is_finite(*p)) path.push_back({*p, _clock});
    while (path.size() > 1 && path.front().t < _clock - HitRules::SWING_WINDOW) path.pop_front();
  }

  const std::vector<HitTarget*> list = targets();
  // A cheap first test: unless a living foe is close, the hand and blade work below is skipped.
  bool near = false;
  for (HitTarget* t : list) {
    if (!t || !t->alive()) continue;
    const float r = NEAR + t->radius();
    if (length_sq(t->foe_position() - at) <= r * r) {
      near = true;
      break;
    }
  }

  // Slots 0 and 1 are the hands, 2 to 4 are points along the blade. A slot left at NONE takes no
  // part in this step or as the start of the next.
  std::array<Vec3, 5> now{NONE, NONE, NONE, NONE, NONE};
  Vec3 axis(0.0f);
  HeldBlade blade;
  if (near) {
    for (int h = 0; h < 2; ++h)
      if (std::optional<Vec3> p = rig.hand ? rig.hand(h) : std::nullopt; p && is_finite(*p)) now[size_t(h)] = *p;
    blade = gear ? gear->held() : HeldBlade{};
    if (blade.holder >= 0 && blade.visible) {
      axis = safe_normalize(blade.xf.basis.y(), Vec3(0.0f));
      if (glm::length(axis) > 0.5f)
        for (int k = 0; k < 3; ++k) now[size_t(2 + k)] = blade.xf.origin + axis * BLADE_POINTS[size_t(k)];
    }
    // One point's blow on a target; false when the target's swing rules hold it back.
    auto blow = [&](HitTarget& t, bool is_blade, int hand, const Vec3& at, const Vec3& v, bool stab) {
      int base = EnemyTable::melee_damage("fist");
      if (is_blade) {
        // The base damage passes through the gear bonus first and the sword skill second; a fist
        // gets neither.
        base = EnemyTable::melee_damage(GearStats::held);
        base = int(GearStats::melee_base(base));
        base = Skills::scaled(base, "sword");
      }
      float span = -1.0f;
      if (t.swing) {
        span = hand_span(hand);
        const uint64_t key = pair_key(&t, hand);
        auto w = _wait.find(key);
        // A refused swing returns before the wait is written, so holding the hand against a foe
        // does not push the next blow further away.
        if (HitRules::swing_mult(span) <= 0.0f || (w != _wait.end() && w->second > _clock)) return false;
        _wait[key] = _clock + HitRules::HAND_CD;
      }
      _contact = at;
      const bool killed = strike(t, base, v, hand, stab, span);
      if (is_blade) Skills::hit("sword", killed);
      return true;
    };
    Vec3 fastest(0.0f);
    bool blade_struck = false;
    for (int k = 0; k < 5; ++k) {
      // A velocity needs two positions in a row, so a point that has just appeared cannot strike
      // on its first step.
      if (now[size_t(k)] == NONE || _prev[size_t(k)] == NONE) continue;
      const bool is_blade = k >= 2;
      const Vec3 v = (now[size_t(k)] - _prev[size_t(k)]) / float(dt);
      const float speed = glm::length(v);
      // Recorded before the speed test and whether or not anything is hit, because the desk stroke
      // below uses it.
      if (is_blade && speed > glm::length(fastest)) fastest = v;
      if (speed < (is_blade ? HitRules::TAP_SPEED : HitRules::FIST_SPEED)) continue;
      const int hand = is_blade ? blade.holder : k;
      const float along = std::fabs(glm::dot(v, axis));
      // Most of the motion must run along the blade, in either direction. At speed 5 with 4 along
      // the axis the share is 0.8 and can be a stab; with 3 it is 0.6 and stays a cut.
      const bool stab = is_blade && along > HitRules::STAB_SPEED && along > 0.7f * speed;
      for (HitTarget* t : list) {
        // The cooldown is read again for each point, so one set by an earlier point in this step
        // already holds.
        if (!t || !t->alive() || t->hit_cd > 0.0) continue;
        const float r = t->radius() + TOUCH;
        if (length_sq(t->center() - now[size_t(k)]) >= r * r) continue;
        if (blow(*t, is_blade, hand, now[size_t(k)], v, stab) && is_blade) blade_struck = true;
      }
    }
    // At the desk the stroke's hand keeps to one sweep before the body, while a foe that hops at
    // the player sits a step away or at its feet: a fast stroke (the swing button held, so the
    // mouse moves the hand, not the view) that touched nothing strikes the foe the view points at
    // within a blade's reach.
    if (!blade_struck && blade.holder >= 0 && rig.vr && !rig.vr() && rig.head && rig.stroking && rig.stroking() &&
        glm::length(fastest) >= HitRules::TAP_SPEED)
      if (HitTarget* t = desk_aim(rig.head())) blow(*t, true, blade.holder, t->center(), fastest, false);
  }
  // Stored even when nothing was near: the slots are then NONE, which prevents a false speed from
  // an old position later.
  _prev = now;
  // Outside the nearness test, since an arrow can reach a foe far from the player.
  _arrow_checks();
}

HitTarget* FoeSpawner::desk_aim(const Transform3D& eye) {
  const Vec3 look = -eye.basis.z();
  if (glm::length(look) < 1e-4f) return nullptr;
  const Vec3 dir = glm::normalize(look);
  const float reach = DESK_REACH * rig.body_scale();
  HitTarget* best = nullptr;
  // Starting at the cone's cosine means a foe outside the cone cannot win; among the rest the one
  // closest to the line of sight does.
  float best_cos = DESK_CONE;
  for (HitTarget* t : targets()) {
    if (!t || !t->alive() || t->hit_cd > 0.0) continue;
    const Vec3 d = t->center() - eye.origin;
    const float len = glm::length(d);
    // With the eye at the target's centre there is no direction to compare, so that target is
    // taken at once.
    if (len < 1e-3f) return t;
    // Reach is measured to the body's surface: a centre 2.0 away with radius 0.5 counts as 1.5.
    if (len - t->radius() > reach) continue;
    const float c = glm::dot(d / len, dir);
    if (c > best_cos) {
      best_cos = c;
      best = t;
    }
  }
  return best;
}

void FoeSpawner::_arrow_checks() {
  const int n = gear ? gear->arrows() : 0;
  // A changed slot count clears the stored tips, so no arrow is joined to another slot's old
  // position.
  if (int(_arrow_prev.size()) != n) _arrow_prev.assign(size_t(std::max(0, n)), NONE);
  if (n <= 0) return;
  std::vector<HitTarget*> list;
  bool listed = false;
  for (int i = 0; i < n; ++i) {
    const ArrowSlot a = gear->arrow(i);
    if (!a.flying) {
      _arrow_prev[size_t(i)] = NONE;
      continue;
    }
    // The path since the last step is tested as a segment, so a fast arrow cannot jump over a foe
    // between steps. A new flight starts at the nock.
    const Vec3 from = _arrow_prev[size_t(i)] == NONE ? a.nock : _arrow_prev[size_t(i)];
    const Vec3 to = a.tip;
    _arrow_prev[size_t(i)] = to;
    if (!is_finite(from) || !is_finite(to)) continue;
    // Targets are fetched once, and only if some arrow is flying.
    if (!listed) {
      list = targets();
      listed = true;
    }
    for (HitTarget* t : list) {
      if (!t || !t->alive()) continue;
      const Vec3 c = t->center();
      // A quick distance test from the tip that spares most foes the segment calculation.
      if (length_sq(t->foe_position() - to) > ARROW_NEAR * ARROW_NEAR) continue;
      const float reach = t->radius() + ARROW_TOUCH;
      const Vec3 p = HitRules::closest_on_segment(from, to, c);
      if (length_sq(p - c) > reach * reach) continue;
      const bool weak = t->weak_spot(p);
      int dmg = Skills::scaled(int(GearStats::arrow_base(EnemyTable::arrow_damage(GearStats::bow))), "archer");
      if (weak) dmg = int(round_half_away(double(dmg) * WEAK_MULT));
      t->hit_point = p;
      const Vec3 kb = safe_normalize(a.vel, Vec3(0.0f)) * ARROW_KNOCK;
      const HitTarget::Before before = t->before_hit();
      const bool killed = t->take_hit(dmg, kb);
      // A target in its cooldown refuses the arrow: nothing shows, counts or pins, and it flies on.
      if (!t->landed(before, killed)) break;
      if (net_hit) net_hit(*this, *t, dmg, kb);
      Skills::hit("archer", killed);
      ++strikes;
      if (fx) fx->hit(p, dmg, weak, 1.0f, -1, killed, std::string_view(t->kind()) == "goblin");
      if (killed) {
        // A killing arrow goes back through drop_arrow, since there is no living body to pin it
        // to.
        if (gear->drop_arrow) gear->drop_arrow(i);
      } else if (gear->pin_arrow) {
        gear->pin_arrow(i, t->foe_node(), p);
      }
      // Clears the path, so the slot's next test starts from the nock again; the break limits an
      // arrow to one target.
      _arrow_prev[size_t(i)] = NONE;
      break;
    }
  }
}

int FoeSpawner::pay_kill(const HitTarget& foe, const std::string& kind, int xp, int level, bool special_drop) {
  // Leaves before any effect: no experience, signal, statistic, quest note or drop.
  if (quiet_kill) return 0;
  // The combo multiplier applies before rounding: 7 xp at 1.5 is 10.5 and pays 11. Listeners of
  // `killed` receive this paid amount, not the table's.
  const int paid = int(round_half_away(double(xp) * double(fx ? fx->xp_mult() : 1.0f)));
  const Vec3 at = foe.center();
  PlayerXp::add(paid);
  killed.emit(at, paid, level);
  Stats::add("strength");
  IslandQuests::note("slay", kind);
  if (special_drop) SpecialDrops::drop("enemies", kind, _rng, at);
  return paid;
}

}  // namespace vt
