/*
 * Runs one client's hand links: tick starts, keeps and ends them from the local grips, and
 * on_packet answers what peers send. A press links at once and sends "hold" without waiting; the
 * receiver then either records the mirrored link in silence or sends "unhold", which ends it at
 * the starter. Both paths close a link through _end, which frees the puppet's hand and tells the
 * other side only when the end was decided here. Lifting builds on the PeerTouch helpers at the
 * top, which give a plain default when a hook is unset.
 */
#include "net/replication/monke_hold.h"

#include <cmath>

#include "engine/core/log.h"
#include "engine/core/time.h"
#include "net/protocol.h"
#include "net/replication/remote_monke.h"
#include "player/monke_player.h"

namespace vt {
namespace {

RemoteMonke* puppet_of(const Remotes& remotes, int peer) {
  auto it = remotes.find(peer);
  return it == remotes.end() ? nullptr : it->second;
}

// A hand field: a whole number (1.0 counts, 1.5 and "1" do not).
std::optional<int64_t> whole(const Json& m, const char* key) { return json_whole(jget(m, key)); }

}  // namespace

// ---- Shared rules ----

float PeerTouch::local_scale() const { return hooks.player ? hooks.player->body_scale : 1.0f; }

// A centre that is not finite, as at the start, puts no point inside the zone, and the hook is
// never asked about it.
bool PeerTouch::safe(const Vec3& p) const {
  if (!std::isfinite(safe_centre.x) || !std::isfinite(safe_centre.y) || !std::isfinite(safe_centre.z)) return false;
  return hooks.in_safe_zone && hooks.in_safe_zone(safe_centre, p);
}

bool PeerTouch::knocked() const {
  return hooks.player && std::isfinite(hooks.player->knock_time_left) && hooks.player->knock_time_left > 0.0f;
}

Vec3 PeerTouch::hand_at(int i) const {
  return hooks.player ? hooks.player->hand_transform(i == 1 ? 1 : 0).origin : Vec3(0.0f);
}

bool PeerTouch::grip(int i) const { return hooks.player && hooks.player->grip[i == 1 ? 1 : 0]; }

void PeerTouch::_send(int peer, const Json& m) const {
  if (hooks.send) hooks.send(peer, m, true);
}

// A suppressed line does not move the stored time, so a peer sending bad packets without pause
// still shows up about once a second.
void PeerTouch::_warn(int peer, const std::string& text) {
  double now = Time::ticks_sec();
  auto it = _warned.find(peer);
  if (it != _warned.end() && now - it->second < 1.0) return;
  _warned[peer] = now;
  log_warn(strf("[touch] peer %d: %s", peer, text.c_str()));
}

// ---- Holding ----

void MonkeHold::tick(double dt, const Remotes& remotes) {
  MonkePlayer* p = hooks.player;
  if (!p) return;
  const float s = local_scale();
  const bool knock = knocked();
  const bool is_safe = safe(p->global_position());
  Vec3 move(0.0f);
  for (int i = 0; i < 2; ++i) {
    const bool g = grip(i);
    const Vec3 at = hand_at(i);
    if (links[size_t(i)]) {
      const Link link = *links[size_t(i)];
      RemoteMonke* r = puppet_of(remotes, link.peer);
      if (!r) {
        // The puppet is gone, so there is nobody to tell.
        _end(i, remotes, false);
      } else {
        Vec3 gap = r->hands[size_t(link.hand)] - at;
        float d = glm::length(gap);
        // Only the side that started the link ends it by opening its hand; the accepting side need
        // not grip at all. The distance test is negated so that a NaN gap breaks the link too.
        if ((link.mine && !g) || !(d <= BREAK * s) || knock || is_safe) {
          _end(i, remotes, true);
        } else {
          r->hand_pin[size_t(link.hand)] = at;  // the other hand is shown in this one
          // Only the part beyond the slack pulls. At scale 1, a gap of 0.45 and dt 0.02 give 0.20
          // * (1 - exp(-0.24)), about 0.043 toward the other hand.
          if (d > SLACK * s) move += gap / d * (d - SLACK * s) * (1.0f - std::exp(-PULL * float(dt)));
        }
      }
    } else if (g && !was_pressed[size_t(i)] && !(hooks.hand_busy && hooks.hand_busy(i)) && !knock && !is_safe) {
      if (auto t = grab_target(at, remotes)) {
        links[size_t(i)] = Link{t->first, t->second, true};
        _send(t->first, Json{{protocol::TYPE, "hold"}, {"h", i}, {"o", t->second}});
        if (hooks.feedback) hooks.feedback(true);
      }
    }
    // Stored while linked as well, so a link that ends under a closed grip does not start again
    // until the grip is opened and pressed anew.
    was_pressed[size_t(i)] = g;
  }
  // Both hands' pulls are summed before the cap, so two links move the body no faster than one. At
  // scale 1 and dt 0.02 the cap is 0.12; a sum that is not finite is dropped.
  float len = glm::length(move);
  if (len > 0.0f && std::isfinite(len)) {
    float most = MAX_SPEED * s * float(dt);
    if (len > most) move *= most / len;
    p->carry(Transform3D(Basis(), move));
  }
}

// Finds the nearest hand not yet linked. best_d shrinks with each match, so a later hand has to be
// strictly nearer. A head exactly at the origin marks a puppet that has not been placed.
std::optional<std::pair<int, int>> MonkeHold::grab_target(const Vec3& at, const Remotes& remotes) const {
  std::optional<std::pair<int, int>> best;
  float best_d = GRAB * local_scale();
  for (const auto& [id, r] : remotes) {
    if (!r || !r->visible() || !r->shown() || r->head == Vec3(0.0f)) continue;
    for (int j = 0; j < 2; ++j) {
      bool taken = false;
      for (const auto& l : links) taken = taken || (l && l->peer == id && l->hand == j);
      if (taken) continue;
      float d = glm::length(r->hands[size_t(j)] - at);
      if (d < best_d) {
        best_d = d;
        best = std::make_pair(id, j);
      }
    }
  }
  return best;
}

bool MonkeHold::on_packet(int sender, const Json& m, RemoteMonke* from, const Remotes& remotes) {
  if (!m.is_object()) return false;
  const std::string type = jstr(m, protocol::TYPE);
  if (type == "hold") {
    auto h = whole(m, "h"), o = whole(m, "o");
    // "h" is the sender's hand and "o" the receiver's. An "o" of -1 passes here, but a hold
    // refuses it while an unhold takes it as either hand.
    if (!h || !o || (*h != 0 && *h != 1) || *o < -1 || *o > 1) {
      _warn(sender, "a \"hold\" with bad hands is ignored");
      return true;
    }
    MonkePlayer* p = hooks.player;
    if (!p) return true;
    const int their = int(*h), mine = int(*o);
    // The test for a negative hand has to stay first, as it keeps links from being indexed with
    // -1.
    bool refuse = mine < 0 || !from || links[size_t(mine)] || safe(p->global_position()) || knocked();
    if (!refuse) {
      float d = glm::length(from->hands[size_t(their)] - hand_at(mine));
      // Accepts up to the break length, ten times the grab reach, so hands that moved on since the
      // press still link.
      refuse = !(d <= BREAK * local_scale());
    }
    if (refuse) {
      _send(sender, Json{{protocol::TYPE, "unhold"}, {"h", mine}, {"o", their}});
      return true;
    }
    links[size_t(mine)] = Link{sender, their, false};
    if (hooks.feedback) hooks.feedback(true);
    return true;
  }
  if (type == "unhold") {
    auto h = whole(m, "h"), o = whole(m, "o");
    if (!h || !o || (*h != 0 && *h != 1) || *o < -1 || *o > 1) {
      _warn(sender, "an \"unhold\" with bad hands is ignored");
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      const auto& l = links[size_t(i)];
      // Ended without an answer, because the sender has already closed its side.
      if (l && l->peer == sender && l->hand == int(*h) && (*o == -1 || *o == i)) _end(i, remotes, false);
    }
    return true;
  }
  return false;
}

void MonkeHold::_end(int i, const Remotes& remotes, bool tell) {
  if (!links[size_t(i)]) return;
  // Copied before the reset, since the pin and the packet below still need the peer and hand.
  Link link = *links[size_t(i)];
  links[size_t(i)].reset();
  if (RemoteMonke* r = puppet_of(remotes, link.peer)) r->hand_pin[size_t(link.hand)] = Vec3(RemoteMonke::INF);
  if (tell) _send(link.peer, Json{{protocol::TYPE, "unhold"}, {"h", i}, {"o", link.hand}});
  if (hooks.feedback) hooks.feedback(false);
}

void MonkeHold::peer_left(int peer, const Remotes& remotes) {
  for (int i = 0; i < 2; ++i)
    if (links[size_t(i)] && links[size_t(i)]->peer == peer) _end(i, remotes, false);
  _warned.erase(peer);
}

// Sends no packets, plays no feedback and frees no pins; the hub calls it once the puppets are
// back in the pool.
void MonkeHold::clear() {
  links = {std::nullopt, std::nullopt};
  was_pressed = {false, false};
  _warned.clear();
}

}  // namespace vt
