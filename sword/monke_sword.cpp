/*
 * Moves one weapon between the hands and the hips, measures its swing and turns that into effects
 * and sound. For the local player tick settles the holder from the grips; for a remote copy
 * tick_remote takes the holder and a hip code from outside. Both end in _place, which sets the
 * world pose first, since _sense then derives speed and edge from how that pose changed, and the
 * effects and the synth use those results. While nobody holds the weapon, _rel keeps its pose
 * relative to the avatar and _place eases it towards the hip.
 */
#include "sword/monke_sword.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_generator.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/math/rng.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/gear_stats.h"
#include "game/rules/item_table.h"
#include "player/hand_stilts.h"
#include "player/monke_avatar.h"
#include "sword/gear_models.h"
#include "sword/gem_swords.h"
#include "sword/monke_bow.h"
#include "sword/weapon_fx.h"
#include "world/look/look.h"

namespace vt {

namespace {

Rng& phase_rng() {
  static Rng r(0x5eed5u);
  return r;
}

// The hip frame in the avatar's own (unscaled) frame.
Transform3D hip_local(int side, float scale) {
  // The cross products keep the axes at right angles if either direction is retuned. Only the
  // offset takes the scale, so the basis stays a pure rotation.
  const float x = side == 1 ? 1.0f : -1.0f;
  const Vec3 y = glm::normalize(Vec3(0.15f * x, -0.85f, 0.5f));
  Vec3 z = glm::normalize(Vec3(0.0f, 0.5f, 0.85f));
  const Vec3 xa = glm::normalize(glm::cross(y, z));
  z = glm::cross(xa, y);
  return Transform3D(Basis(xa, y, z), Vec3(0.27f * x, -0.03f, -0.1f) * scale);
}

// Scale is stripped from both bases because a quaternion holds only rotation, so the caller has to
// put the body scale back. k = 0 gives `from` and k = 1 gives `to`.
Transform3D blend(const Transform3D& from, const Transform3D& to, float k) {
  const Quat a = from.basis.orthonormalized().get_quaternion();
  const Quat b = to.basis.orthonormalized().get_quaternion();
  return Transform3D(Basis(quat_slerp(a, b, k)), from.origin + (to.origin - from.origin) * k);
}

}  // namespace

const std::string& MonkeSword::TEX_BLADE() { return GearModels::TEX.at("metal"); }
const std::string& MonkeSword::TEX_GRIP() { return GearModels::TEX.at("wood"); }

MonkeSword::MonkeSword(bool remote_copy) : Node3D("MonkeSword"), remote(remote_copy) {
  hip = 0;
  set_top_level(true);
  fx = create_child<WeaponFx>();
  fx->tip_local = TIP;
  _gen = std::make_shared<AudioGenerator>(SwingSynth::MIX_RATE, SOUND_BUFFER);
  synth.mix_rate = _gen->mix_rate();
  _player = create_child<AudioPlayer3D>("SwingSound");
  _player->set_stream(_gen);
  _player->set_unit_size(SOUND_UNIT);
  _player->set_volume_db(SOUND_DB);
  _player->set_position(TIP * SOUND_AT);
  _player->autoplay = true;
  // A remote copy builds just the two plain models and one extra node, whose mesh _show_model
  // swaps for any other gear.
  if (remote) {
    for (const char* id : {"sword", "axe"}) _model(id);
    auto net = std::make_unique<MeshInstance3D>(NET_ITEM);
    net->set_mesh(GearModels::mesh("sword"));
    net->set_scale(Vec3(MODEL_SCALE));
    net->set_cast_shadow(ShadowCasting::OFF);
    net->hide();
    net->set_instance_shader_parameter("phase", phase_rng().randf_range(0.0f, 4.0f));
    _net_model = add_child(std::move(net));
  } else {
    for (const char* id : PREBUILT) _model(id);
    for (const char* id : GemSwords::IDS) _model(id);
  }
  // Runs last because it needs fx and the models. The flag keeps a remote copy from overwriting
  // GearStats::held.
  set_tool("sword", !remote);
}

MonkeSword::~MonkeSword() = default;

void MonkeSword::enter_tree() {
  add_to_group(GROUP);
}

MeshInstance3D* MonkeSword::_model(const std::string& id) {
  if (auto it = _models.find(id); it != _models.end()) return it->second;
  auto n = GearModels::node(id);
  n->set_scale(Vec3(MODEL_SCALE));
  n->hide();
  MeshInstance3D* m = add_child(std::move(n));
  Look::flatten(m);
  if (GemSwords::has(id)) m->set_instance_shader_parameter("phase", phase_rng().randf_range(0.0f, 4.0f));
  _models[id] = m;
  return m;
}

MeshInstance3D* MonkeSword::model_of(const std::string& id) const {
  auto it = _models.find(id);
  return it == _models.end() ? nullptr : it->second;
}

MeshInstance3D* MonkeSword::shown_model() const {
  for (const auto& [id, m] : _models)
    if (m->visible()) return m;
  return _net_model && _net_model->visible() ? _net_model : nullptr;
}

void MonkeSword::set_tool(const std::string& id, bool local) {
  const std::string want = (id == "sword" || id == "axe" || GearModels::has(id)) ? id : "sword";
  held_id = want;
  tool = ItemTable::base_of(want) == "axe" ? "axe" : "sword";
  // Forces a resend to the newly shown model: with flare at 0 the difference from -1 is 1, well
  // over the 0.01 threshold in _place, even though flare itself has not changed.
  _flare_sent = -1.0f;
  if (local) GearStats::held = want;
  synth.wobble = tool == "axe";
  fx->set_item(want);
  _show_model();
}

void MonkeSword::_show_model() {
  if (remote) {
    const bool plain = held_id == "sword" || held_id == "axe";
    for (const auto& [id, m] : _models) m->set_visible(plain && id == held_id);
    if (_net_model) {
      if (!plain) _net_model->set_mesh(GearModels::mesh(held_id));
      _net_model->set_visible(!plain);
    }
    return;
  }
  // May add to _models, so it has to come before the loop over that map.
  MeshInstance3D* want = _model(held_id);
  for (const auto& [id, m] : _models) m->set_visible(m == want);
}

void MonkeSword::set_owned(bool on) {
  owned = on;
  offered = false;
  set_visible(on);
}

void MonkeSword::offer() {
  offered = true;
  owned = false;
  show();
}

void MonkeSword::receive(int hand) {
  hand = hand == 0 ? 0 : 1;
  owned = true;
  stashed = false;
  offered = false;
  show();
  holder = hand;
  // The press that took it neither swaps nor takes it again.
  _grip_was[size_t(hand)] = true;
  press_age[size_t(hand)] = INF;
}

Transform3D MonkeSword::_avatar_frame(const MonkeAvatar* avatar) const {
  return avatar ? avatar->global_transform().orthonormalized() : Transform3D();
}

// Records where the weapon was in the avatar's frame, so _place eases it to the hip from there
// instead of jumping. Clearing press_age stops a grip that is still closed from taking it straight
// back.
void MonkeSword::stow(MonkeAvatar* avatar) {
  if (!held()) return;
  holder = -1;
  press_age = {INF, INF};
  if (avatar) {
    _rel = _avatar_frame(avatar).affine_inverse() * global_transform().orthonormalized();
    _have_rel = true;
  }
}

// Snaps instead of easing: _rel becomes the hip pose itself, which leaves the next _place nothing
// to blend. Unlike stow, it also works when the weapon is not held.
void MonkeSword::stow_now(MonkeAvatar* avatar) {
  holder = -1;
  stashed = false;
  _rel = hip_local(hip, body_scale_of(avatar));
  _have_rel = true;
  if (avatar) {
    Transform3D w = _avatar_frame(avatar) * _rel;
    w.basis = w.basis.orthonormalized() * Basis::from_scale(Vec3(body_scale_of(avatar)));
    set_global_transform(w);
  }
}

// Points along the axe head in model units, shrunk by MODEL_SCALE: j = 0 gives local (0, 0.32,
// -0.12) and each further j adds 0.04 along the blade. The global transform then adds the body
// scale.
Vec3 MonkeSword::axe_edge(int j) const {
  return global_transform().xform(Vec3(0.0f, 1.6f + 0.2f * float(j), -0.6f) * MODEL_SCALE);
}

void MonkeSword::set_glow(const Color&, float) {
  // No material of the weapon takes the hit glow yet: the models keep their own look.
}

// Falls back to 1 for no avatar and for a zero, negative, infinite or NaN scale, so the reach
// tests and poses built on it stay usable.
float MonkeSword::body_scale_of(const MonkeAvatar* avatar) {
  return avatar && avatar->body_scale > 0.0f && std::isfinite(avatar->body_scale) ? avatar->body_scale : 1.0f;
}

Transform3D MonkeSword::hip_transform(const MonkeAvatar* avatar, int side) {
  const Transform3D frame = avatar ? avatar->global_transform().orthonormalized() : Transform3D();
  return frame * hip_local(side, body_scale_of(avatar));
}

bool MonkeSword::hand_busy(int i) const {
  if (HandStilts::worn) return true;
  if (bow && bow->holder == i) return true;
  return busy && busy(i);
}

// Lets a grip between the two weapons go to the bow, but only while the bow is owned, slung and in
// no hand. An exact tie goes to the sword.
bool MonkeSword::bow_nearer(const Vec3& p) const {
  if (!bow || !bow->owned || !bow->slung || bow->holder >= 0) return false;
  return glm::length(p - bow->back_transform().origin) < glm::length(p - global_position());
}

Vec3 MonkeSword::tip() const { return global_transform().xform(TIP); }

// Packs hip and family into one number that tick_remote unpacks: a sword at hip 1 is 1, an axe
// there is 11, and an unowned axe is 12.
int MonkeSword::hip_code() const { return (owned ? hip : NO_SWORD) + (tool == "axe" ? AXE_FLAG : 0); }

void MonkeSword::tick(MonkeAvatar* avatar, const std::array<bool, 2>& grip, double dt) {
  if (!owned) return;
  _avatar = ObjectRef<MonkeAvatar>(avatar);
  const float bs = body_scale_of(avatar);
  for (int i = 0; i < 2; ++i) {
    const size_t h = size_t(i);
    const bool g = grip[h];
    const bool fresh = g && !_grip_was[h];
    if (fresh) press_age[h] = 0.0;
    else if (g) press_age[h] += dt;
    else press_age[h] = INF;
    const Vec3 p = avatar ? avatar->grip_transform(i).origin : global_position();
    const float d = glm::length(p - global_position());
    // The press may be up to GRAB_GRACE old, so a hand that closes just before it reaches the
    // weapon still takes it. A grip held for longer does not pick it up in passing.
    if (g && press_age[h] <= GRAB_GRACE && !held() && !stashed && !hand_busy(i) && d <= GRAB_RADIUS * bs && !bow_nearer(p)) {
      holder = i;
      // INF plus dt stays INF, so this press cannot take the weapon again if something else
      // removes it from the hand; the grip has to open first.
      press_age[h] = INF;
    } else if (fresh && holder == 1 - i && d <= SWAP_RADIUS * bs) {
      holder = i;
    } else if (holder == i && !g) {
      _let_go(avatar);
    }
    _grip_was[h] = g;
  }
  _place(avatar, dt);
}

// Picks the hip closer to where the weapon was let go, with a tie going to hip 0, and keeps the
// current pose as the start of the easing.
void MonkeSword::_let_go(MonkeAvatar* avatar) {
  holder = -1;
  const Vec3 at = global_position();
  const float d0 = glm::length(hip_transform(avatar, 0).origin - at);
  const float d1 = glm::length(hip_transform(avatar, 1).origin - at);
  hip = d1 < d0 ? 1 : 0;
  _rel = _avatar_frame(avatar).affine_inverse() * global_transform().orthonormalized();
  _have_rel = true;
}

void MonkeSword::tick_remote(MonkeAvatar* avatar, int new_holder, int code, double dt) {
  _avatar = ObjectRef<MonkeAvatar>(avatar);
  const int next = new_holder == 0 || new_holder == 1 ? new_holder : -1;
  // Must run before holder is overwritten, because held() reads it and the pose in the hand is the
  // start of the easing.
  if (held() && next < 0) {
    _rel = _avatar_frame(avatar).affine_inverse() * global_transform().orthonormalized();
    _have_rel = true;
  }
  holder = next;
  const bool axe = code >= AXE_FLAG;
  if (axe) code -= AXE_FLAG;
  std::string want = axe ? "axe" : "sword";
  // The announced item counts only if its family agrees with the axe flag; otherwise the plain
  // sword or axe is shown.
  if (!net_item.empty() && (ItemTable::base_of(net_item) == "axe") == axe) want = net_item;
  if (want != held_id) set_tool(want, false);
  owned = code != NO_SWORD;
  set_visible(owned);
  hip = code == 1 ? 1 : 0;
  _place(avatar, dt);
}

void MonkeSword::_place(MonkeAvatar* avatar, double dt) {
  if (stashed && !held()) {
    hide();
    return;
  }
  set_visible(owned || offered);
  const float bs = body_scale_of(avatar);
  if (avatar && !(offered && !owned)) {
    Transform3D w;
    if (held()) {
      w = avatar->grip_transform(holder);
    } else {
      const Transform3D target = hip_local(hip, bs);
      if (!_have_rel) {
        _rel = target;
        _have_rel = true;
      }
      // The exponential makes the easing independent of frame rate: at 60 frames a second about
      // 21% of the remaining way is covered per step, and two half steps equal a whole one.
      const float k = 1.0f - std::exp(-STOW_SPEED * float(std::max(dt, 0.0)));
      _rel = blend(_rel, target, k);
      w = _avatar_frame(avatar) * _rel;
    }
    // Any scale in the source pose is dropped and the body scale applied once, so it cannot build
    // up or count twice.
    w.basis = w.basis.orthonormalized() * Basis::from_scale(Vec3(bs));
    if (w.is_finite()) set_global_transform(w);
  }
  _sense(avatar, dt);
  fx->tick(speed, held() && visible(), dt);
  if (fx->glows && std::fabs(fx->flare - _flare_sent) > 0.01f) {
    _flare_sent = fx->flare;
    if (MeshInstance3D* m = shown_model()) m->set_instance_shader_parameter("flare", fx->flare);
  }
  _fill_sound();
}

// The motion has to lead away from the avatar, with height counted at half. At 3 m/s outward the
// sideways part must stay under 1.8 m/s. A weapon almost at the avatar's origin gives no usable
// direction, so it is no jab.
bool MonkeSword::is_jab(const Vec3& origin, const Vec3& avatar_origin, const Vec3& v) {
  Vec3 out = origin - avatar_origin;
  out.y *= 0.5f;
  if (glm::length(out) < 0.05f) return false;
  const Vec3 u = glm::normalize(out);
  const float along = glm::dot(v, u);
  const float side = glm::length(v - u * along);
  return along > JAB_SPEED && side < JAB_STRAIGHT * along;
}

void MonkeSword::_sense(MonkeAvatar* avatar, double dt) {
  const Transform3D xf = global_transform();
  if (_last_origin && dt > 0.0) _grip_vel = (xf.origin - *_last_origin) / float(dt);
  const Vec3 t = xf.xform(TIP);
  if (held() && _last_tip && dt > 0.0) {
    Vec3 v = (t - *_last_tip) / float(dt);
    _jab_cd -= dt;
    if (held_id == "lunge_sword" && on_jab && _jab_cd <= 0.0 && avatar && is_jab(xf.origin, avatar->global_position(), _grip_vel)) {
      _jab_cd = JAB_COOLDOWN;
      on_jab(_grip_vel);
    }
    // A thrust along the blade cuts nothing: only the motion across it counts.
    const Vec3 axis = safe_normalize(xf.basis.y(), Vec3(0, 1, 0));
    v -= axis * glm::dot(v, axis);
    const float m = glm::length(v);
    // A NaN let into the smoothed speed would never leave it again.
    if (std::isfinite(m)) {
      // From rest, a steady 10 m/s reads as 6, then 8.4, then 9.36 on successive steps.
      speed = lerpf(speed, m, SPEED_SMOOTH);
      if (m > EDGE_MIN) {
        const Vec3 z = safe_normalize(xf.basis.z(), Vec3(0, 0, 1));
        // Either direction along z counts the same. Motion of (3, 0, 4) in the weapon's axes has
        // length 5 and gives 0.8.
        edge = lerpf(edge, std::fabs(glm::dot(v / m, z)), EDGE_SMOOTH);
      }
    }
  } else {
    speed = 0.0f;
  }
  _last_tip = t;
  _last_origin = xf.origin;
  synth.set_target(speed, edge);
}

// Renders exactly the free space in the stream. The buffer is only SOUND_BUFFER seconds long, so a
// change in the swing is heard quickly, but it has to be refilled on each step to avoid gaps.
void MonkeSword::_fill_sound() {
  const int n = _gen->frames_available();
  if (n <= 0) return;
  _gen->push_buffer(synth.render(n));
}

}  // namespace vt
