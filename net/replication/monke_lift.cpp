/*
 * Runs both ends of a carry. As lifter, tick claims a small enough player near a freshly closed
 * hand and keeps its puppet pinned there until _release or _drop. As the carried side, on_packet
 * tests the claim with can_be_lifted, and _carried then moves the local body after the lifter's
 * puppet hand. Peer id 0 stands for nobody on both sides. Being carried blocks new grabs and
 * accepting a lift releases whatever was held, so carriers do not form chains.
 */
#include "net/replication/monke_lift.h"

#include <algorithm>
#include <cmath>

#include "game/core/settings.h"
#include "net/protocol.h"
#include "net/replication/remote_monke.h"
#include "player/monke_player.h"

namespace vt {
namespace {

RemoteMonke* puppet_of(const Remotes& remotes, int peer) {
  auto it = remotes.find(peer);
  return it == remotes.end() ? nullptr : it->second;
}


// Caps the length and keeps the direction: (12, 0, 0) with a limit of 9 becomes (9, 0, 0). A
// vector that is not finite becomes zero, which matters for speeds that arrive from a peer.
Vec3 shortened(const Vec3& v, float most) {
  if (!is_finite(v)) return Vec3(0.0f);
  float l = glm::length(v);
  return l > most ? v * (most / l) : v;
}

}  // namespace

// The 0.001 absorbs rounding: a lifter at 1.0 may carry a player at 0.5004 but not one at 0.51.
bool MonkeLift::size_ok(float bigger, float smaller) { return bigger >= RATIO * smaller - 0.001f; }

void MonkeLift::tick(double dt, const Remotes& remotes) {
  MonkePlayer* p = hooks.player;
  if (!p) return;
  // A player carrying this one holds it against its own body: that body does not push it away.
  for (const auto& [peer, r] : remotes)
    if (r) r->carrying = peer == lifted_by && lifted_by != 0;
  const float s = local_scale();
  for (int i = 0; i < 2; ++i) {
    const Vec3 at = hand_at(i);
    // The first sample after a reset has no earlier position to measure from. Averaging with the
    // previous value keeps one jumpy step from deciding a throw: from rest, a steady speed of 4
    // reads 2, then 3, then 3.5.
    if (is_finite(last_at[size_t(i)]) && dt > 0.0)
      hand_vel[size_t(i)] = (hand_vel[size_t(i)] + (at - last_at[size_t(i)]) / float(dt)) * 0.5f;
    last_at[size_t(i)] = at;
    const bool g = grip(i);
    if (holding[size_t(i)] != 0) {
      RemoteMonke* r = puppet_of(remotes, holding[size_t(i)]);
      if (!r) {
        _drop(i, remotes);
      } else {
        // Opening the hand throws with its measured speed. Running out of time, losing the size
        // ratio or reaching into the safe zone sets the player down with no speed instead.
        held_t[size_t(i)] += dt;
        if (!g)
          _release(i, hand_vel[size_t(i)], remotes);
        else if (held_t[size_t(i)] > MAX_TIME || !size_ok(s, r->body_scale) || safe(at))
          _release(i, Vec3(0.0f), remotes);
        else
          r->pin = at - Vec3(0.0f, HANG * r->body_scale, 0.0f);
      }
    } else if (g && !was_pressed[size_t(i)] && lifted_by == 0 && !(hooks.hand_busy && hooks.hand_busy(i))) {
      if (int id = grab_target(at, remotes)) {
        holding[size_t(i)] = id;
        held_t[size_t(i)] = 0.0;
        _send(id, Json{{protocol::TYPE, "lift"}, {"h", i}, {"on", true}});
        // Shown under the hand at once, before the other side answers.
        if (RemoteMonke* r = puppet_of(remotes, id)) r->pin = at - Vec3(0.0f, HANG * r->body_scale, 0.0f);
      }
    }
    was_pressed[size_t(i)] = g;
  }
  _carried(dt, remotes);
}

// Returns the first match in order of peer id, not the nearest, and 0 for none. Reach grows with
// the lifter and the body radius with the target: a lifter at 2 takes a player at 1 from 0.32 +
// 0.2 = 0.52 around the head.
int MonkeLift::grab_target(const Vec3& at, const Remotes& remotes) const {
  MonkePlayer* p = hooks.player;
  if (!p || safe(p->global_position()) || safe(at)) return 0;
  const float s = local_scale();
  for (const auto& [id, r] : remotes) {
    if (!r || id == 0 || !r->visible() || !r->shown() || r->head == Vec3(0.0f)) continue;
    if (!size_ok(s, r->body_scale) || holding[0] == id || holding[1] == id) continue;
    bool near_head = glm::length(at - r->head) <= REACH * s + HEAD_R * r->body_scale;
    bool near_body = glm::length(at - r->body_point()) <= REACH * s + BODY_R * r->body_scale;
    if ((near_head || near_body) && !safe(r->body_point())) return id;
  }
  return 0;
}

// The carried side's own test of a claim, made from what this client sees. TRUST widens the reach
// because the two clients see slightly different positions: for a lifter at 2 and a player at 1
// the head limit is 0.32 + 0.2 + 2.0 = 2.52.
bool MonkeLift::can_be_lifted(const RemoteMonke* lifter, int hand) const {
  MonkePlayer* p = hooks.player;
  if (!p || !lifter || !lifter->visible() || !lifter->shown()) return false;
  const float mine = local_scale(), theirs = lifter->body_scale;
  if (!size_ok(theirs, mine) || lifter->scale_age() < SCALE_SEEN) return false;
  // A player may keep to being lifted only by the players whose hands it holds.
  const Settings* st = Settings::get();
  // Without settings anyone may lift. With the option off, an unset hook counts as not holding
  // hands and refuses.
  const bool anyone = !st || st->lift_by_anyone;
  if (!anyone && !(hooks.holds_hands_with && hooks.holds_hands_with(lifter->peer))) return false;
  // The allowance does not shrink below that of scale 1, even for a small lifter.
  const float big = std::max(theirs, 1.0f);
  const Vec3 h = lifter->hands[size_t(hand == 1 ? 1 : 0)];
  const Vec3 pos = p->global_position(), head = p->head_transform().origin;
  bool near_head = glm::length(h - head) <= REACH * theirs + HEAD_R * mine + TRUST * big;
  bool near_body = glm::length(h - pos) <= REACH * theirs + BODY_R * mine + TRUST * big;
  if (!near_head && !near_body) return false;
  if (!lifter->could_reach(pos, REACH_TRUST * big)) return false;
  return !safe(pos) && !safe(lifter->body_point()) && !safe(h);
}

bool MonkeLift::on_packet(int sender, const Json& m, RemoteMonke* from, const Remotes& remotes) {
  if (!m.is_object()) return false;
  const std::string type = jstr(m, protocol::TYPE);
  // Drops instead of releasing: the sender is already free, so no "lift" off goes back to it.
  if (type == "lfree") {
    for (int i = 0; i < 2; ++i)
      if (holding[size_t(i)] == sender) _drop(i, remotes);
    return true;
  }
  if (type != "lift") return false;
  auto h = json_whole(jget(m, "h"));
  if (!h || (*h != 0 && *h != 1)) {
    _warn(sender, "a \"lift\" with a bad hand is ignored");
    return true;
  }
  if (!hooks.player) return true;
  const Json& on = jget(m, "on");
  if (on.is_boolean() && on.get<bool>()) {
    if (lifted_by == 0 && can_be_lifted(from, int(*h))) {
      lifted_by = sender;
      lifted_hand = int(*h);
      lifted_t = 0.0;
      both_t = 0.0;
      // Keeps the body where it is at the moment of the grab; _carried eases this offset toward
      // the hanging position, so there is no jump.
      lift_offset = hooks.player->global_position() - from->hands[size_t(lifted_hand)];
      for (int i = 0; i < 2; ++i)
        if (holding[size_t(i)] != 0) _release(i, Vec3(0.0f), remotes);
    } else if (lifted_by != sender) {
      // A repeated claim from the current lifter reaches neither branch, so the carry goes on and
      // no refusal is sent.
      _send(sender, Json{{protocol::TYPE, "lfree"}});
    }
    return true;
  }
  // An "off" counts only from the hand that is carrying. One from another peer or hand is taken as
  // handled and changes nothing.
  if (on.is_boolean() && sender == lifted_by && int(*h) == lifted_hand) {
    auto v = jto_vec3(jget(m, "v"));
    _let_go(v ? *v : Vec3(0.0f));
    return true;
  }
  if (!on.is_boolean()) _warn(sender, "a \"lift\" without a flag is ignored");
  return true;
}

void MonkeLift::_release(int i, const Vec3& v, const Remotes& remotes) {
  int peer = holding[size_t(i)];
  if (peer == 0) return;
  _send(peer, Json{{protocol::TYPE, "lift"}, {"h", i}, {"on", false}, {"v", jvec(shortened(v, THROW_MAX))}});
  _drop(i, remotes);
}

// The pin is freed only when the other hand does not hold the same peer. Nothing is sent, which
// suits a carry that the other side ended.
void MonkeLift::_drop(int i, const Remotes& remotes) {
  int peer = holding[size_t(i)];
  if (peer == 0) return;
  RemoteMonke* r = puppet_of(remotes, peer);
  if (r && holding[size_t(1 - i)] != peer) r->pin = Vec3(RemoteMonke::INF);
  holding[size_t(i)] = 0;
  held_t[size_t(i)] = 0.0;
}

// Caps the speed again although _release has done so, because v can come straight from a packet. A
// zero speed is an end without a throw.
void MonkeLift::_let_go(const Vec3& v) {
  lifted_by = 0;
  lifted_t = 0.0;
  both_t = 0.0;
  if (hooks.player) hooks.player->knock(shortened(v, THROW_MAX));
}

void MonkeLift::_carried(double dt, const Remotes& remotes) {
  if (lifted_by == 0) return;
  MonkePlayer* p = hooks.player;
  RemoteMonke* r = puppet_of(remotes, lifted_by);
  if (!r) {
    lifted_by = 0;  // its puppet is gone: no knock
    return;
  }
  lifted_t += dt;
  // Opening either grip starts the count again, so both must stay closed without a break: at dt
  // 0.02 the 18th step passes 0.35.
  both_t = (grip(0) && grip(1)) ? both_t + dt : 0.0;
  const float mine = local_scale();
  const Vec3 target = r->hands[size_t(lifted_hand)] + lift_offset;
  const Vec3 d = target - p->global_position();
  // The negated distance test also ends the carry when the distance is NaN.
  if (lifted_t > MAX_TIME || both_t >= FREE_HOLD || !size_ok(r->body_scale, mine) || safe(target) ||
      !(glm::length(d) <= APART)) {
    // Has to go out before _let_go, which clears the peer it is addressed to.
    _send(lifted_by, Json{{protocol::TYPE, "lfree"}});
    _let_go(Vec3(0.0f));
    return;
  }
  // Closes a fixed share of what is left, about 15 percent a step at dt 0.02. The target above was
  // still taken from the offset before this step.
  lift_offset = glm::mix(lift_offset, Vec3(0.0f, -HANG * mine, 0.0f), 1.0f - std::exp(-SETTLE * float(dt)));
  // Keeps fall speed from building up while the body hangs.
  p->velocity = Vec3(0.0f);
  // Through the physics and at most at a carrying speed: no hand can pull a body through a wall.
  Vec3 step = shortened(d, CARRY_SPEED * float(std::max(dt, 0.0)));
  // On a hit only the travel up to the contact is kept, and carry then makes the move. At dt 0.02
  // the step before that is at most 0.16.
  KinematicCollision hit;
  if (p->move_and_collide(step, &hit, true)) step = hit.travel;
  if (is_finite(step)) p->carry(Transform3D(Basis(), step));
}

// A departing lifter lets this player go with a zero-speed knock, unlike the missing puppet in
// _carried, which just ends the carry.
void MonkeLift::peer_left(int peer, const Remotes& remotes) {
  for (int i = 0; i < 2; ++i)
    if (holding[size_t(i)] == peer) _drop(i, remotes);
  if (lifted_by != 0 && lifted_by == peer) _let_go(Vec3(0.0f));
  _warned.erase(peer);
}

// Tells nobody and knocks nobody. last_at goes back to infinity so the first step afterwards does
// not read the jump from an old position as hand speed.
void MonkeLift::clear() {
  holding = {0, 0};
  held_t = {0.0, 0.0};
  was_pressed = {false, false};
  last_at = {Vec3(std::numeric_limits<float>::infinity()), Vec3(std::numeric_limits<float>::infinity())};
  hand_vel = {Vec3(0.0f), Vec3(0.0f)};
  lifted_by = 0;
  lifted_hand = 0;
  lifted_t = 0.0;
  lift_offset = Vec3(0.0f);
  both_t = 0.0;
  _warned.clear();
}

}  // namespace vt
