// MonkeNet's second half: the world's events and the look going out, the hits between players, the
// potions handed over, and the one receiving dispatch that checks every message before it acts.
#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/avatar/armour_look.h"
#include "game/avatar/cosmetics.h"
#include "game/core/settings.h"
#include "game/rules/gear_stats.h"
#include "game/rules/player_health.h"
#include "game/rules/potions.h"
#include "net/net.h"
#include "net/replication/bug_beetle.h"
#include "net/replication/monke_hold.h"
#include "net/replication/monke_lift.h"
#include "net/replication/monke_net.h"
#include "sword/gear_models.h"
#include "net/replication/remote_monke.h"
#include "net/replication/shared_drops.h"
#include "net/voice.h"
#include "player/hit_sounds.h"
#include "player/monke_player.h"
#include "ui/item_models.h"
#include "world/trees/chop_tree.h"

namespace vt {

// Carries one player's actions to the other peers and applies theirs to the local world. The send
// methods build small JSON objects tagged by "t" and pass them through _out, while my_* fields
// such as my_scale and my_fur keep what was last announced. Incoming data enters at _on_packet,
// which finds the sender's puppet in remotes, takes binary data as a state, and otherwise looks up
// the row in rules() and runs its handler. Handlers check fields and, where a place is named,
// whether the puppet could reach it, then call hooks or the puppet; refusals end in _drop. The hit
// and potion ticks need regular calls, because cooldowns and unanswered gifts age there, and
// timing checks elsewhere compare against _clock.
Json xf_json(const Transform3D& x);
std::optional<Transform3D> json_xf(const Json& v);

namespace {

constexpr double LOG_GAP = 1.0;

// The one comparison turns away three bad cases: a length near zero, an infinite one, and NaN,
// which fails any comparison. Callers therefore never divide by zero and get their fallback
// instead.
Vec3 norm_or(const Vec3& v, const Vec3& fallback) {
  float l = glm::length(v);
  return l > 1e-6f && std::isfinite(l) ? v / l : fallback;
}


// A finite 2D vector [x, z].
std::optional<Vec2> vec2_of(const Json& v) {
  // Needs exactly two numbers; a third element makes the whole value invalid rather than being
  // ignored.
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
  double x = v[0].get<double>(), y = v[1].get<double>();
  // The bound is tested on the doubles, before the cast, because a finite double above about
  // 3.4e38 would not fit in a float.
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e30 || std::fabs(y) > 1e30) return std::nullopt;
  return Vec2(float(x), float(y));
}

// Accepts JSON integers only, so 3 passes while 3.0, "3" and a missing key give nullopt.
std::optional<int64_t> whole(const Json& m, const char* key) {
  const Json& v = jget(m, key);
  if (!v.is_number_integer() && !v.is_number_unsigned()) return std::nullopt;
  return json_whole(v);
}

// The index named by `i` when it is an integer within n.
std::optional<size_t> index_in(const Json& m, size_t n) {
  // Success guarantees 0 <= i < n, so handlers index straight into their vector with the result.
  // An empty list has n = 0 and refuses each index.
  auto i = whole(m, "i");
  if (!i || *i < 0 || size_t(*i) >= n) return std::nullopt;
  return size_t(*i);
}

bool is_flag(const Json& v) { return v.is_boolean(); }

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// The result has exactly two entries whatever arrives: missing or non-string elements become
// empty, extra ones are ignored, and each text is cut at 40.
std::vector<std::string> first_two(const Json& v) {
  std::vector<std::string> out{"", ""};
  if (!v.is_array()) return out;
  for (size_t i = 0; i < 2 && i < v.size(); ++i) out[i] = text_cut(text_of(v[i]), 40);
  return out;
}

}  // namespace

// Knock vectors.

Vec3 MonkeNet::knock_for(const Vec3& v) {
  // The heading is made a unit vector before the lift is added, so the upward tilt is the same for
  // slow and fast swings. After the second normalising, only the speed sets the strength, up to
  // MAX_KNOCK. A zero v gives a strength of 0 and so no knock.
  float speed = glm::length(v);
  Vec3 dir = norm_or(norm_or(v, Vec3(0.0f)) + Vec3(0.0f, LIFT, 0.0f), Vec3(0, 1, 0));
  return dir * std::min(speed * KNOCK_PER_SPEED, MAX_KNOCK);
}

Vec3 MonkeNet::arrow_knock_for(const Vec3& v) {
  // Only the heading of v counts here. The strength is the constant ARROW_KNOCK, so a slow arrow
  // pushes as hard as a fast one.
  return norm_or(norm_or(v, Vec3(0.0f)) + Vec3(0.0f, ARROW_LIFT, 0.0f), Vec3(0, 1, 0)) * ARROW_KNOCK;
}

Vec3 MonkeNet::super_knock_for(const Vec3& v) {
  // Fixed strength like the arrow's. SUPER_KNOCK is also the length to which received_knock
  // shortens incoming knocks, so a knock from here is not cut down on arrival.
  return norm_or(norm_or(v, Vec3(0.0f)) + Vec3(0.0f, SUPER_LIFT, 0.0f), Vec3(0, 1, 0)) * SUPER_KNOCK;
}

// Distance from p to the segment a-b, not to the endless line, because t is clamped to its ends.
// With a = (0,0,0), b = (2,0,0) and p = (3,1,0), t is 6/4 = 1.5, clamped to 1, and the distance is
// taken from b: about 1.41. When a equals b, the floor on the divisor avoids 0/0 and the result is
// the distance to a.
float MonkeNet::seg_dist(const Vec3& a, const Vec3& b, const Vec3& p) {
  Vec3 ab = b - a;
  float t = glm::dot(p - a, ab) / std::max(glm::dot(ab, ab), 0.000001f);
  t = std::clamp(t, 0.0f, 1.0f);
  return glm::length(p - (a + ab * t));
}

// Puppets receive only states that pass this. The exact size matters because a state is a flat
// list of floats read by position.
bool MonkeNet::state_sane(const std::vector<float>& s) {
  if (s.size() != size_t(RemoteMonke::STATE_SIZE)) return false;
  // NaN needs its own test since it compares false with SANE_LIMIT; infinity is caught by the
  // limit.
  for (float f : s)
    if (std::isnan(f) || std::fabs(f) > SANE_LIMIT) return false;
  return true;
}

// The "arw" handler dereferences p and v without testing them again, so this must keep refusing a
// message that lacks either. The lower speed bound also rules out a zero velocity, which has no
// direction.
bool MonkeNet::arrow_ok(const Json& m) {
  auto p = jto_vec3(jget(m, "p"));
  auto v = jto_vec3(jget(m, "v"));
  if (!p || !v) return false;
  float speed = glm::length(*v);
  return speed > 0.5f && speed <= ARROW_MAX_SPEED;
}

// Only the type and finiteness of the scale are checked, as the handler clamps its range. A
// missing "g" is allowed and read as false.
bool MonkeNet::fx_ok(const Json& m) {
  const Json& s = jget(m, "s");
  if (!s.is_number() || !std::isfinite(s.get<double>())) return false;
  const Json& g = jget(m, "g");
  return g.is_null() || g.is_boolean();
}

bool MonkeNet::_ghosted() const { return PlayerHealth::ghosted; }

bool MonkeNet::_safe(const Vec3& p) const {
  // With no zone test set, or a centre that is not finite, no point counts as inside the zone.
  return in_safe_zone && is_finite(safe_centre) && in_safe_zone(safe_centre, p);
}

// Each refusal is counted in stats.dropped, but a peer gets at most one log line per LOG_GAP.
// Drops at clock 5.0, 5.4 and 6.0 count three and log two, the first and the last.
void MonkeNet::_drop(int sender, const char* why) {
  ++stats.dropped;
  // Keeps the map from growing as peers come and go: once it holds more than 64 entries, a sender
  // not yet in it empties it. The cost is that known peers may log again early.
  if (_last_log.size() > 64 && !_last_log.count(sender)) _last_log.clear();
  double& last = _last_log[sender];
  if (_clock - last < LOG_GAP && last != 0.0) return;
  // A stored 0.0 means this peer has not been logged yet, so a line written at clock 0 is stored
  // as a tiny positive time instead.
  last = _clock > 0.0 ? _clock : 1e-9;
  log_info(strf("MonkeNet: dropped a message from peer %d (%s)", sender, why));
}

// Sending.

void MonkeNet::_out(int peer, const Json& m, bool reliable) {
  // The sent signal fires with or without a Net, so its listeners see each outgoing message even
  // when there is no connection.
  if (Net* n = _net()) n->send(peer, m, reliable);
  sent.emit(peer, m, reliable);
}

void MonkeNet::_send_all(const Json& m, bool reliable) { _out(0, m, reliable); }

void MonkeNet::_send_one(int peer, const Json& m, bool reliable) { _out(peer, m, reliable); }

void MonkeNet::_send_each(const Json& m) {
  // Addresses each peer that has a puppet, one by one and reliably, instead of sending to peer 0
  // as _send_all does. Peers not yet in remotes get nothing.
  for (const auto& [peer, r] : remotes) _out(peer, m, true);
}

void MonkeNet::send_tap(int hand, const Vec3& p, float speed) {
  // _last_tap moves only when a tap really goes out, so taps suppressed here do not delay the next
  // one. Receivers enforce only half this spacing (0.5 / TAP_RATE), which leaves room for two taps
  // arriving closer together than they were sent.
  if (_ghosted() || remotes.empty() || _clock - _last_tap < 1.0 / TAP_RATE) return;
  _last_tap = _clock;
  _send_all(Json{{"t", "tap"}, {"p", jvec(p)}, {"s", std::clamp(speed, 0.0f, 20.0f)}}, false);
}

void MonkeNet::send_chest(const Vec3& p, int coins) {
  // The receiver finds the chest by its place through chest_at, not by an index, so p must be the
  // chest's own position.
  _send_all(Json{{"t", "chest"}, {"p", jvec(p)}, {"n", coins}}, true);
}

void MonkeNet::send_arrow(const Vec3& p, const Vec3& v, bool homing) {
  _send_all(Json{{"t", "arw"}, {"p", jvec(p)}, {"v", jvec(v)}, {"h", homing}}, true);
}

void MonkeNet::send_smash(const Vec3& p, float r) {
  // The sign of r survives the clamp, since the receiver limits only its absolute value. A radius
  // of exactly 0 is refused there.
  if (!is_finite(p) || !std::isfinite(r)) return;
  _send_all(Json{{"t", "smash"}, {"p", jvec(p)}, {"r", std::clamp(r, -SMASH_MAX_RADIUS, SMASH_MAX_RADIUS)}}, true);
}

// Counts arrows in fixed windows per sender: the first arrow opens a window, and ARROW_BURST of
// them pass until ARROW_WINDOW is over. Refused arrows raise the count but do not move the start,
// so a steady stream cannot keep a sender locked out.
bool MonkeNet::_arrow_allowed(int sender) {
  auto& [start, count] = _arrow_burst[sender];
  if (count == 0 || _clock - start >= ARROW_WINDOW) {
    start = _clock;
    count = 0;
  }
  return ++count <= ARROW_BURST;
}

// Infinity stands for a peer with no accepted arrow, so a test such as "younger than x" fails
// without a special case. The time is set only after an arrow has passed the checks in its
// handler.
double MonkeNet::arrow_age(int peer) const {
  auto it = _arrow_last.find(peer);
  return it == _arrow_last.end() ? std::numeric_limits<double>::infinity() : _clock - it->second;
}

void MonkeNet::send_vase(int index) { _send_each(Json{{"t", "vase"}, {"i", index}}); }

namespace {
// Sends the horizontal part alone, as [x, z]; the receiver puts it back with y = 0. A swing that
// is too long keeps its direction and is shortened to CHOP_SWING, and one whose length is not
// finite becomes zero, since JSON has no infinity or NaN.
Json swing_of(const Vec3& v) {
  Vec2 d(v.x, v.z);
  float l = glm::length(d);
  if (!std::isfinite(l)) d = Vec2(0.0f);
  else if (l > MonkeNet::CHOP_SWING) d *= MonkeNet::CHOP_SWING / l;
  return Json::array({d.x, d.y});
}
}  // namespace

void MonkeNet::send_chop(const Vec3& swing, int index) {
  // The sign test comes first so that a negative index is never turned into a huge size_t. A tree
  // that cannot tell its last work is announced with the default CHOP_WORK.
  int w = index >= 0 && size_t(index) < trees.size() && trees[index].last_work ? trees[index].last_work() : CHOP_WORK;
  _send_each(Json{{"t", "chop"}, {"i", index}, {"d", swing_of(swing)}, {"w", w}});
}

// Names the tree by key instead of by list position. The receiver's _tree_of looks at "k" before
// "i", so the two forms must not be mixed in one message.
void MonkeNet::send_chop_key(const Vec3& swing, const std::string& key) {
  auto it = keyed.find(key);
  int w = it != keyed.end() && it->second.last_work ? it->second.last_work() : CHOP_WORK;
  _send_each(Json{{"t", "chop"}, {"k", key}, {"d", swing_of(swing)}, {"w", w}});
}

// The nut comes first in the arguments, but on the wire "i" is the tree and "c" the nut. Both are
// plain ints, so the compiler will not notice if they are swapped.
void MonkeNet::send_pluck(int nut, int index) { _send_each(Json{{"t", "pluck"}, {"i", index}, {"c", nut}}); }

void MonkeNet::send_pluck_key(int nut, const std::string& key) {
  _send_each(Json{{"t", "pluck"}, {"k", key}, {"c", nut}});
}

void MonkeNet::send_fruit_cut(const Vec3& normal, int index) {
  // True while a received cut or smash is being applied. A send triggered from inside that call
  // stops here; otherwise the cut would go back out to the peers as a new one.
  if (_fruit_remote) return;
  _send_each(Json{{"t", "fcut"}, {"i", index}, {"n", jvec(normal)}});
}

void MonkeNet::send_fruit_smash(int index) {
  if (_fruit_remote) return;
  _send_each(Json{{"t", "fsmash"}, {"i", index}});
}

void MonkeNet::watch_health(PlayerHealth* h) {
  health = h;
  if (!h) return;
  h->ghost_started.connect(this, [this] { send_ghost(true); });
  // The end of the ghost is announced only if its start was, so a respawn without a ghost phase
  // sends nothing.
  h->respawned.connect(this, [this] {
    if (ghost_death) send_ghost(false);
  });
}

void MonkeNet::send_ghost(bool on) {
  // Remembered so that the respawn handler in watch_health knows whether there is a ghost to end.
  ghost_death = on;
  _send_all(Json{{"t", "gst"}, {"on", on}}, true);
}

void MonkeNet::send_vanish(bool on) {
  vanished = on;
  _send_all(Json{{"t", "van"}, {"on", on}}, true);
}

void MonkeNet::send_stilts(bool on) {
  // Only a change is sent, so callers may report the current state as often as they like.
  if (on == my_stilts) return;
  my_stilts = on;
  _send_all(Json{{"t", "stl"}, {"on", on}}, true);
}

void MonkeNet::send_fx(float scale, bool ghost) {
  // The clamped value is both stored and sent, so my_scale matches what peers show. A scale that
  // is not finite falls back to 1, because clamping NaN would leave it NaN.
  my_scale = std::isfinite(scale) ? std::clamp(scale, MIN_SCALE, MAX_SCALE) : 1.0f;
  my_ghost = ghost;
  _send_all(Json{{"t", "fx"}, {"s", my_scale}, {"g", my_ghost}}, true);
}

void MonkeNet::send_fur(const Json& fur) {
  my_fur = Settings::valid_fur(fur);
  _send_all(Json{{"t", "col"}, {"c", my_fur}}, true);
}

void MonkeNet::send_cosmetics(const std::vector<std::string>& ids) {
  // When cosmetics are not allowed, the local list is emptied and nothing is sent.
  if (!Cosmetics::allowed()) {
    my_cosmetics.clear();
    return;
  }
  my_cosmetics = Cosmetics::valid_worn(Json(ids));
  _send_all(Json{{"t", "cos"}, {"ids", my_cosmetics}}, true);
}

void MonkeNet::send_plat(int hand, const std::optional<Transform3D>& xf) {
  // Leaving out "p" is how a platform is taken away: the receiver hides the one for that hand. The
  // rotation travels as x, y, z, w, and the receiver relies on that order.
  Json m{{"t", "plat"}, {"h", hand}};
  if (xf) {
    Quat q = xf->basis.get_quaternion();
    m["p"] = jvec(xf->origin);
    m["q"] = Json::array({q.x, q.y, q.z, q.w});
  }
  _send_all(m, true);
}

void MonkeNet::send_plat(int hand, const Json& where) {
  // Sorts an untyped place into three cases: a bare position, which the receiver shows unrotated,
  // a full transform, and anything else, which hides the platform.
  if (auto p = jto_vec3(where)) {
    _send_all(Json{{"t", "plat"}, {"h", hand}, {"p", jvec(*p)}}, true);
  } else if (auto x = json_xf(where)) {
    send_plat(hand, std::optional<Transform3D>(*x));
  } else {
    send_plat(hand, std::optional<Transform3D>());
  }
}

void MonkeNet::send_drone(const std::optional<Transform3D>& xf) {
  if (!_in_room()) return;
  // Taking the drone away goes out reliably, and even with no remotes, because a lost message
  // would leave it hanging in view. Poses may be lost, as the next one replaces them.
  if (!xf) {
    _send_all(Json{{"t", "drone"}, {"x", nullptr}}, true);
    return;
  }
  if (remotes.empty()) return;
  _send_all(Json{{"t", "drone"}, {"x", xf_json(*xf)}}, false);
}

void MonkeNet::set_bug_hunter(bool on, int tier) {
  bug_hunter = on;
  bug_tier = BugBeetle::valid_tier(Json(tier));
  Cosmetics::bug_hunter = on;
  _send_all(Json{{"t", "bug"}, {"on", on}, {"n", bug_tier}}, true);
}

// Potions handed over and fed.

bool MonkeNet::try_give(const std::string& kind, bool corked, const Vec3& p, int from_hand) {
  // Hands the bottle to the first hand that fits: a visible puppet, free of bottles on that side,
  // with its grip more than half closed, close to p. If no hand fits, nothing is sent and the
  // result is false.
  for (const auto& [peer, r] : remotes) {
    if (!r || !r->shown() || !r->is_visible_in_tree()) continue;
    for (int h = 0; h < 2; ++h) {
      if (!RemoteMonke::bottles_free(std::vector<std::string>(r->bottles.begin(), r->bottles.end()), h)) continue;
      if (r->grip_of(h) <= 0.5f) continue;
      // Big bodies reach further, but small ones keep the full GIVE_REACH: scale 2 doubles it,
      // scale 0.5 leaves it unchanged.
      if (glm::length(r->hands[h] - p) > GIVE_REACH * std::max(r->body_scale, 1.0f)) continue;
      _send_one(peer, Json{{"t", "pgive"}, {"k", kind}, {"c", corked}, {"h", h}}, true);
      // The gift stays on this list until its taker answers, GIVE_WAIT runs out or the peer
      // leaves, so a refused bottle can go back to the hand it came from. The & 1 keeps the hand
      // at 0 or 1.
      _potions_out.push_back({peer, kind, corked, from_hand & 1, 0.0});
      return true;
    }
  }
  return false;
}

int MonkeNet::mouth_peer(const Vec3& p, float giver_scale) const {
  static const Vec3 MOUTH{0.0f, -0.07f, -0.07f};
  constexpr float MOUTH_REACH = 0.13f;
  for (const auto& [peer, r] : remotes) {
    // A head at exactly zero is treated as a puppet with no usable pose and skipped, here and in
    // the hit tests below.
    if (!r || !r->shown() || !r->is_visible_in_tree() || r->head == Vec3(0.0f)) continue;
    // The offset is given in the head's own frame, so the mouth follows its turning and tilting
    // and grows with the body.
    Vec3 mouth = r->head_xf().xform(MOUTH * r->body_scale);
    // The larger of the two bodies sets the reach: a giver at scale 1 and a drinker at scale 2 get
    // 0.26.
    if (glm::length(mouth - p) < MOUTH_REACH * std::max(r->body_scale, giver_scale)) return peer;
  }
  return 0;
}

void MonkeNet::feed(int peer, const std::string& kind, int from_hand) {
  // 0 is what mouth_peer returns when no mouth is near, so its result can be passed in unchecked.
  if (peer == 0) return;
  _send_one(peer, Json{{"t", "pfeed"}, {"k", kind}}, true);
  _potions_out.push_back({peer, kind, false, from_hand & 1, 0.0});
}

// The oldest bottle sent to that peer comes back: refused, unanswered or its taker gone.
void MonkeNet::_potion_returns(size_t i) {
  if (i >= _potions_out.size()) return;
  // Copied because the erase below destroys the entry. Erasing before the callback also means the
  // list is already settled if potion_back starts another gift.
  const PotionOut out = _potions_out[i];
  _potions_out.erase(_potions_out.begin() + std::ptrdiff_t(i));
  log_info(strf("MonkeNet: a %s given to peer %d came back", out.kind.c_str(), out.peer));
  if (potion_back) potion_back(out.kind, out.hand, out.corked);
}

void MonkeNet::_potions_tick(double dt) {
  for (auto& o : _potions_out) o.age += dt;
  for (size_t i = 0; i < _potions_out.size();) {
    const PotionOut& o = _potions_out[i];
    // After a removal the next entry slides into position i, so i advances only when nothing was
    // removed; otherwise an entry would be skipped.
    if (o.age > GIVE_WAIT || !remotes.count(o.peer)) {
      _potion_returns(i);
    } else {
      ++i;
    }
  }
}

void MonkeNet::_potion_answer(const Packet& p) {
  const std::string k = text_of(jget(p.m, "k"));
  const Json& ok = jget(p.m, "ok");
  if (!ok.is_boolean()) return p.drop("bad potion answer");
  // New gifts are appended, so the first match is the oldest. If the same kind was sent to one
  // peer twice, the first answer settles the first bottle and the second remains open.
  for (size_t i = 0; i < _potions_out.size(); ++i) {
    if (_potions_out[i].peer != p.sender || _potions_out[i].kind != k) continue;
    if (ok.get<bool>()) {
      _potions_out.erase(_potions_out.begin() + std::ptrdiff_t(i));
    } else {
      _potion_returns(i);
    }
    return;
  }
  p.drop("potion answer to no gift");
}

// Hits.

void MonkeNet::_hit(int peer, const Vec3& knock) {
  _send_one(peer, Json{{"t", "hit"}, {"v", jvec(knock)}}, true);
}

void MonkeNet::_hits_tick(double dt) {
  // Cooldowns run down even without a local player, before the early return.
  for (auto& [peer, c] : _cooldown) c -= dt;
  if (!player || dt <= 0.0) return;
  std::map<int, Vec3> now;
  // Keys 0 and 1 are the hands, and 2 to 4 are three points along the blade, present only while
  // the sword has a holder. The keys must stay fixed, since they pair each point with its place in
  // the previous tick.
  now[0] = player->loco.hand_pos[0];
  now[1] = player->loco.hand_pos[1];
  if (sword.holder && sword.holder() >= 0 && sword.transform) {
    Transform3D x = sword.transform();
    Vec3 up = norm_or(x.basis.y(), Vec3(0, 1, 0));
    for (int i = 0; i < 3; ++i) now[2 + i] = x.origin + up * BLADE_POINTS[i];
  }
  for (const auto& [key, p] : now) {
    auto prev = _prev_points.find(key);
    // A point seen for the first time has no speed yet, so a sword just taken up cannot hit in its
    // first tick.
    if (prev == _prev_points.end()) continue;
    // Speed is the distance moved since the last tick: 0.1 in a dt of 0.02 gives 5.
    Vec3 v = (p - prev->second) / float(dt);
    if (is_finite(v) && glm::length(v) >= MIN_HIT_SPEED) _try_hit(p, v);
  }
  // Replacing the whole map forgets points missing this tick. Without that, a sword picked up
  // again elsewhere would seem to have leapt there and would strike at a huge speed.
  _prev_points = std::move(now);
}

void MonkeNet::_try_hit(const Vec3& p, const Vec3& v) {
  if (_ghosted() || _safe(player ? player->global_position() : p)) return;
  bool super = Settings::get() && Settings::get()->super_hits;
  for (const auto& [peer, r] : remotes) {
    if (!r || r->head == Vec3(0.0f)) continue;
    // The cooldown is per target and shared with arrow_hit, so two hands, the blade and an arrow
    // cannot all land on one peer at once. A peer not yet in the map starts at 0 and can be hit.
    if (_cooldown[peer] > 0.0) continue;
    bool near = glm::length(r->head - p) <= HEAD_RADIUS || glm::length(r->body_point() - p) <= BODY_RADIUS;
    if (!near) continue;
    _cooldown[peer] = HIT_COOLDOWN;
    _hit(peer, super ? super_knock_for(v) : knock_for(v));
  }
}

bool MonkeNet::arrow_hit(const Vec3& a, const Vec3& b, const Vec3& v) {
  if (_ghosted() || _safe(player ? player->global_position() : a)) return false;
  bool super = Settings::get() && Settings::get()->super_hits;
  for (const auto& [peer, r] : remotes) {
    if (!r || r->head == Vec3(0.0f)) continue;
    if (_cooldown[peer] > 0.0) continue;
    Vec3 body = r->body_point();
    // Unlike hand and sword hits, arrows and slams also test the target's own place and spare a
    // peer in the safe zone.
    if (_safe(body)) continue;
    // Tests the whole stretch from a to b, so a fast arrow cannot jump over a player between two
    // ticks.
    bool near = seg_dist(a, b, r->head) <= HEAD_RADIUS + ARROW_RADIUS ||
                seg_dist(a, b, body) <= BODY_RADIUS + ARROW_RADIUS;
    if (!near) continue;
    _cooldown[peer] = HIT_COOLDOWN;
    _hit(peer, super ? super_knock_for(v) : arrow_knock_for(v));
    // An arrow is spent on one peer, whereas a swing in _try_hit may strike several.
    return true;
  }
  return false;
}

// Pushes each peer within the radius away from p and returns how many. It neither reads nor sets
// _cooldown, but the receiver's own gap for "hit" still applies.
int MonkeNet::slam_push(const Vec3& p, float radius, float body_scale) {
  if (_ghosted() || _safe(player ? player->global_position() : p)) return 0;
  int pushed = 0;
  for (const auto& [peer, r] : remotes) {
    if (!r || r->head == Vec3(0.0f)) continue;
    Vec3 body = r->body_point();
    if (glm::length(body - p) > radius || _safe(body)) continue;
    Vec3 flat = body - p;
    flat.y = 0.0f;
    // Directly above or below the centre there is no outward direction to normalise, so the push
    // goes along -Z instead.
    Vec3 dir = glm::length(flat) < 0.01f ? Vec3(0, 0, -1) : glm::normalize(flat);
    // Adding 0.5 upward to a level unit vector and normalising gives about 0.89 outward and 0.45
    // up.
    dir = glm::normalize(dir + Vec3(0.0f, 0.5f, 0.0f));
    _hit(peer, dir * std::min(2.0f * body_scale, MAX_KNOCK));
    ++pushed;
  }
  return pushed;
}

void MonkeNet::_receive_hit(RemoteMonke* from, const Json& m) {
  auto v = jto_vec3(jget(m, "v"));
  if (!v || !player || _ghosted()) return;  // a dead ghost's hits stop at the table's row
  if (!from->could_reach(player->global_position(), HIT_TRUST)) return;
  // The hitter's place is judged here, so nobody can strike out of the safe zone.
  if (_safe(from->body_point())) return;
  if (riding_frame()) return;
  player->knock(received_knock(*v, player->velocity, player->loco.any_touching(), player->is_on_floor()));
}

// Limits a knock by what the receiving player is doing, in a fixed order: total length, then the
// lift off a surface being touched, then the upward cap. In free air a knock cannot add climb:
// with an upward knock of 4, a player rising at 1.5 gets 1.5 and a falling one gets 0.
Vec3 MonkeNet::received_knock(const Vec3& knock, const Vec3& velocity, bool touching, bool on_floor) {
  Vec3 k = knock;
  const float l = glm::length(k);
  if (l > SUPER_KNOCK) k *= SUPER_KNOCK / l;
  if (touching) k.y = std::max(k.y, 0.0f) + GROUND_LIFT;
  // Compares the length as it arrived, before shortening, so a knock above HIT_MAX keeps its
  // upward part and skips the caps below.
  if (double(l) > protocol::HIT_MAX) return k;
  if (touching || on_floor) k.y = std::min(k.y, KNOCK_RISE);
  else k.y = std::min(k.y, std::max(velocity.y, 0.0f));
  return k;
}

// Moderator platforms.

bool MonkeNet::plat_ok(int sender, const Json& m) const {
  auto h = whole(m, "h");
  if (!h || (*h != 0 && *h != 1)) return false;
  // No position means "hide", which needs no distance check. A shown platform must lie within
  // PLAT_TRUST of the sender's matching hand, as the puppet holds it.
  if (!m.contains("p")) return true;
  auto p = jto_vec3(jget(m, "p"));
  if (!p) return false;
  auto it = remotes.find(sender);
  if (it == remotes.end() || !it->second) return false;
  return glm::length(*p - it->second->hands[*h]) < PLAT_TRUST;
}

// Returns nullptr for a platform that was never made, but a hidden one is still returned.
Node3D* MonkeNet::platform(int sender, int hand) const {
  auto it = _plats.find(sender);
  if (it == _plats.end() || hand < 0 || hand > 1) return nullptr;
  return it->second[hand];
}

void MonkeNet::_receive_plat(int sender, RemoteMonke* from, const Json& m) {
  if (!plat_ok(sender, m)) return;
  // Safe to dereference because plat_ok has already required "h" to be 0 or 1; the same goes for
  // "p" further down.
  int h = int(*whole(m, "h"));
  // Each sender has two slots, created empty on first use. A node is made once per hand, then
  // moved, shown or hidden, and not rebuilt for each message.
  auto& slots = _plats.try_emplace(sender, std::array<Node3D*, 2>{nullptr, nullptr}).first->second;
  if (!slots[h]) {
    auto mi = std::make_unique<MeshInstance3D>(strf("Platform%d_%d", sender, h));
    if (plat_mesh) mi->set_mesh(plat_mesh());
    // A top-level node ignores its parent's transform, so the platform stays at the world position
    // it is given.
    mi->set_top_level(true);
    mi->hide();
    slots[h] = add_child(std::move(mi));
  }
  Node3D* plat = slots[h];
  if (!m.contains("p")) {
    plat->hide();
    return;
  }
  Vec3 p = *jto_vec3(jget(m, "p"));
  // Stays the default when the rotation is missing or malformed, so a bad "q" costs only the
  // turning, not the platform.
  Basis b;
  const Json& q = jget(m, "q");
  if (q.is_array() && q.size() == 4) {
    float c[4];
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      ok = ok && q[i].is_number() && std::isfinite(q[i].get<double>()) && std::fabs(q[i].get<double>()) < 1e6;
      if (ok) c[i] = float(q[i].get<double>());
    }
    if (ok) {
      // The constructor takes w first while the wire has it last. The list [0, 0.707, 0, 0.707]
      // becomes w = 0.707, y = 0.707, a quarter turn about Y.
      Quat qq(c[3], c[0], c[1], c[2]);
      // A quaternion close to zero has no meaningful direction to normalise, so it is ignored.
      if (glm::length(qq) > 0.5f) b = Basis(glm::normalize(qq));
    }
  }
  plat->set_global_transform(Transform3D(b, p));
  plat->show();
}

// Chests.

int MonkeNet::chest_at(const Vec3& p) const {
  // Finds the nearest chest strictly closer than CHEST_MATCH, or -1. Lowering best_d at each find
  // makes the first pass enough, and on a tie the earlier chest wins.
  if (!chests) return -1;
  std::vector<Vec3> all = chests();
  int best = -1;
  float best_d = CHEST_MATCH;
  for (size_t i = 0; i < all.size(); ++i) {
    float d = glm::length(all[i] - p);
    if (d < best_d) {
      best_d = d;
      best = int(i);
    }
  }
  return best;
}

const NetTree* MonkeNet::_tree_of(const Json& m) const {
  // A string key decides alone: if it is unknown the result is nullptr, and "i" is not tried. The
  // pointer leads into keyed or trees, so it must not be kept once those change.
  const Json& k = jget(m, "k");
  if (k.is_string()) {
    auto it = keyed.find(k.get<std::string>());
    return it == keyed.end() ? nullptr : &it->second;
  }
  auto i = index_in(m, trees.size());
  return i ? &trees[*i] : nullptr;
}

// Receiving.

// The receiving table: one row per room-message type. Before a handler runs, the dispatch checks
// what the row states: that a puppet sent it, that it came through a relay where only moderators
// may send it (`protocol::mod_only`; the relay passes such a message only from a login it
// verified), that the sender is no dead ghost where ghosts cannot act, and that the sender's last
// one of the same kind (`gap_key`) is at least `gap` seconds old. The handler then checks the fields' bounds and, where the message
// names a place, that the sender, as last seen moving plausibly, reaches it (`reach` metres plus
// the object's size).
const std::map<std::string, MonkeNet::Rule>& MonkeNet::rules() {
  using P = const Packet&;
  // Built on the first call and shared from then on; the handlers capture nothing and get the hub
  // as an argument. A type with no row is dropped as unknown, which is why "here" and "vs" have
  // rows with empty handlers.
  static const std::map<std::string, Rule> table = {
      {"s", {.handle = [](MonkeNet&, P p) {
               std::vector<float> s = StateCodec::decode(jget(p.m, "d"));
               if (!state_sane(s)) return p.drop("bad state");
               p.from.apply_state(s);
             }}},
      {"rf", {.handle = [](MonkeNet& self, P p) {
                const Json& o = jget(p.m, "o");
                auto owner = whole(p.m, "o");
                auto x = json_xf(jget(p.m, "x"));
                // The owner is range-checked before it is narrowed to int, or a huge number could
                // wrap round to another owner's id. Anything unusable puts the sender back in no
                // frame, and only a non-null "o" counts as an error.
                if (owner && x && *owner >= INT32_MIN && *owner <= INT32_MAX) {
                  p.from.set_frame(self.frame_node(int(*owner)), *x, int(*owner));
                } else {
                  if (!o.is_null()) p.drop("bad frame");
                  p.from.set_frame(nullptr, Transform3D(), 0);
                }
              }}},
      {"raft", {.handle = [](MonkeNet& self, P p) {
                  if (!self.raft && !self.make_raft) return;
                  // Eight finite reals within bounds, and a packed hull when one comes along; the
                  // copy itself holds back a move faster than a raft sails.
                  const Json& d = jget(p.m, "d");
                  std::vector<float> st;
                  if (d.is_array() && d.size() == 8)
                    for (const Json& v : d) {
                      // Stopping at the first bad element leaves st short, so the size test after
                      // the loop refuses the whole state.
                      if (!v.is_number()) break;
                      const double x = v.get<double>();
                      if (!std::isfinite(x) || std::fabs(x) > SANE_LIMIT) break;
                      st.push_back(float(x));
                    }
                  if (st.size() != 8) return p.drop("raft state is not eight finite reals within bounds");
                  std::optional<int64_t> hd;
                  // "hd" may be absent, but if present it must be a whole number. The assignment
                  // inside the condition keeps the value for use below.
                  if (p.m.contains("hd") && !(hd = whole(p.m, "hd"))) return p.drop("raft hull state is no whole number");
                  NetRaft* r = self._raft_for(p.sender, p.from.display_name);
                  if (!r) return;
                  if (r->apply_net)
                    if (const char* why = r->apply_net(st)) p.drop(why);
                  if (hd && r->apply_hull) r->apply_hull(*hd);
                }}},
      {"look", {.handle = [](MonkeNet& self, P p) {
                  std::string name = text_cut(text_of(jget(p.m, "name")), 12);
                  // Checked after the cut, so that what is judged is the text that would be shown.
                  if (!text_valid_utf8(name)) name.clear();
                  p.from.set_display_name(name.empty() ? "MONKE" : name);
                  if (auto rt = self._rafts.find(p.sender); rt != self._rafts.end() && rt->second.set_sign)
                    rt->second.set_sign(raft_owner_text(name));
                }}},
      {"held", {.handle = [](MonkeNet&, P p) {
                  std::string id = text_cut(text_of(jget(p.m, "i")), 40);
                  if (!GearModels::has(id)) id.clear();
                  std::vector<std::string> pot = first_two(jget(p.m, "p"));
                  // Without an array for "f" the list is empty, while "p" always yields two
                  // entries, so set_held can tell "not sent" from "two empty".
                  std::vector<std::string> f = jget(p.m, "f").is_array() ? first_two(jget(p.m, "f")) : std::vector<std::string>{};
                  p.from.set_held(id, pot, f);
                }}},
      {"arm", {.handle = [](MonkeNet&, P p) { p.from.set_armour(ArmourLook::valid_worn(jget(p.m, "w"))); }}},
      {"here", {.handle = [](MonkeNet&, P) {}}},
      {"van", {.handle = [](MonkeNet&, P p) {
                 if (!is_flag(jget(p.m, "on"))) return p.drop("bad flag");
                 p.from.set_vanished(jget(p.m, "on").get<bool>());
               }}},
      // Anybody may say it died: its ghost is seen through, never hidden (hiding is vanishing,
      // which the relay allows moderators alone).
      {"gst", {.handle = [](MonkeNet&, P p) {
                 if (!is_flag(jget(p.m, "on"))) return p.drop("bad flag");
                 p.from.set_dead_ghost(jget(p.m, "on").get<bool>());
               }}},
      {"fx", {.handle = [](MonkeNet&, P p) {
                if (!fx_ok(p.m)) return p.drop("bad fx");
                float s = float(std::clamp(jget(p.m, "s").get<double>(), double(MIN_SCALE), double(MAX_SCALE)));
                p.from.set_fx(s, jget(p.m, "g") == Json(true));
              }}},
      {"col", {.handle = [](MonkeNet&, P p) {
                 Settings::Fur fur = Settings::valid_fur(jget(p.m, "c"));
                 p.from.set_fur({fur[0], fur[1], fur[2]});
               }}},
      {"cos", {.handle = [](MonkeNet&, P p) { p.from.set_cosmetics(Cosmetics::valid_worn(jget(p.m, "ids"))); }}},
      {"stl", {.handle = [](MonkeNet&, P p) { p.from.set_stilts(jget(p.m, "on") == Json(true)); }}},
      {"bug", {.handle = [](MonkeNet&, P p) {
                 p.from.set_bug_hunter(jget(p.m, "on") == Json(true),
                                       Json(BugBeetle::valid_tier(jget(p.m, "n").is_null() ? Json(1) : jget(p.m, "n"))));
               }}},
      {"tap", {.gap = 0.5 / TAP_RATE, .living = true, .handle = [](MonkeNet& self, P p) {
                 auto at = jto_vec3(jget(p.m, "p"));
                 // could_reach compares the claimed place with the sender's puppet, so a tap
                 // cannot be made to sound far away from whoever sent it.
                 if (!self.tap_sounds || !at || !p.from.could_reach(*at, TAP_TRUST)) return p.drop("bad tap");
                 const Json& s = jget(p.m, "s");
                 double speed = s.is_number() && std::isfinite(s.get<double>()) ? s.get<double>() : 1.0;
                 self.tap_sounds->remote_hit(*at, float(std::clamp(speed, 0.0, 20.0)));
               }}},
      {"chest", {.handle = [](MonkeNet& self, P p) {
                   auto at = jto_vec3(jget(p.m, "p"));
                   auto coins = whole(p.m, "n");
                   if (!at || !coins || !p.from.could_reach(*at, CHEST_TRUST)) return p.drop("bad chest");
                   int c = self.chest_at(*at);
                   // Coins are clamped to 0..1000, so a claim of 5000 opens the chest with 1000. A
                   // place that matches no chest is ignored without counting as a drop.
                   if (c >= 0 && self.open_chest) self.open_chest(c, int(std::clamp<int64_t>(*coins, 0, 1000)), p.from.head);
                 }}},
      {"arw", {.living = true, .handle = [](MonkeNet& self, P p) {
                 if (!self.fire_remote_arrow || !arrow_ok(p.m)) return p.drop("bad arrow");
                 const Json& h = jget(p.m, "h");
                 if (!h.is_null() && !h.is_boolean()) return p.drop("bad arrow");
                 Vec3 at = *jto_vec3(jget(p.m, "p"));
                 if (!p.from.could_reach(at, HIT_TRUST)) return p.drop("arrow out of reach");
                 // Asked last because asking uses up the allowance; arrows already refused for
                 // their fields or reach do not count towards the burst.
                 if (!self._arrow_allowed(p.sender)) return p.drop("too many arrows");
                 self._arrow_last[p.sender] = self._clock;
                 self.fire_remote_arrow(at, *jto_vec3(jget(p.m, "v")), h == Json(true));
               }}},
      {"vase", {.handle = [](MonkeNet& self, P p) {
                  auto i = index_in(p.m, self.vases.size());
                  if (!i) return p.drop("bad vase");
                  const NetVase& v = self.vases[*i];
                  // The vase's size is added because its centre may be out of reach while its edge
                  // is not. A vase without a finite place skips the reach test.
                  if (is_finite(v.at) && !p.from.could_reach(v.at, HIT_TRUST + v.size)) return p.drop("vase out of reach");
                  if (v.shatter) v.shatter();
                }}},
      {"chop", {.gap = CHOP_GAP, .handle = [](MonkeNet& self, P p) {
                  const NetTree* tree = self._tree_of(p.m);
                  auto d = vec2_of(jget(p.m, "d"));
                  if (!tree || !d) return p.drop("bad chop");
                  if (is_finite(tree->at) && !p.from.could_reach(tree->at, HIT_TRUST + tree->size)) return p.drop("chop out of reach");
                  Vec3 swing(d->x, 0.0f, d->y);
                  float l = glm::length(swing);
                  if (l > CHOP_SWING) swing *= CHOP_SWING / l;
                  // No axe does more than the palm's fewest hits allow; a claim past that is a lie.
                  // Within it, the work is what the sender's best axe can do with everything it
                  // could wear and carry (the plain sword and axe travel as the axe).
                  auto w = whole(p.m, "w");
                  if (w && (*w < 0 || *w > ChopTree::WORK / ChopTree::KINDS[0].min_hits))
                    return p.drop("bad chop work");
                  const std::string& held = p.from.sword.net_item;
                  // An empty item name is rated as the plain axe.
                  const int most = ChopTree::work_at_power(GearStats::best_chop_power(held.empty() ? "axe" : held));
                  // A claim of 0 is raised to 1, and a missing one starts from CHOP_WORK.
                  // std::clamp needs its upper bound to be no lower than the 1, so work_at_power
                  // must return at least 1 here.
                  int work = int(std::clamp<int64_t>(w ? *w : CHOP_WORK, 1, most));
                  if (tree->hit) tree->hit(swing, true, work);
                }}},
      {"pluck", {.handle = [](MonkeNet& self, P p) {
                   const NetTree* tree = self._tree_of(p.m);
                   auto c = whole(p.m, "c");
                   // A tree that cannot count its nuts has 0, so each pluck on it is refused.
                   int nuts = tree && tree->nuts ? tree->nuts() : 0;
                   if (!tree || !c || *c < 0 || *c >= nuts) return p.drop("bad pluck");
                   if (is_finite(tree->at) && !p.from.could_reach(tree->at, HIT_TRUST + tree->size)) return p.drop("pluck out of reach");
                   if (tree->pluck) tree->pluck(int(*c), true);
                 }}},
      {"fcut", {.handle = [](MonkeNet& self, P p) {
                  auto i = index_in(p.m, self.fruits.size());
                  auto nv = jto_vec3(jget(p.m, "n"));
                  float nl = nv ? glm::length(*nv) : 0.0f;
                  // Written as a negated range so that NaN is refused too. The lower limit also
                  // makes the division by nl further down sound.
                  if (!i || !nv || !(nl > 0.01f && nl < 100.0f)) return p.drop("bad cut");
                  const NetFruit& f = self.fruits[*i];
                  if (f.at)
                    if (auto at = f.at(); at && !p.from.could_reach(*at, HIT_TRUST + f.size)) return p.drop("cut out of reach");
                  if (f.slice) {
                    // Raised only around the call, so that send_fruit_cut and send_fruit_smash
                    // stay silent while the received cut is applied. It must be lowered again, or
                    // this player's own cuts would no longer be sent.
                    self._fruit_remote = true;
                    f.slice(*nv / nl);
                    self._fruit_remote = false;
                  }
                }}},
      // The voice's signalling: the voice listens to the room for it itself.
      {"vs", {.handle = [](MonkeNet&, P) {}}},
      {"fsmash", {.handle = [](MonkeNet& self, P p) {
                    auto i = index_in(p.m, self.fruits.size());
                    if (!i) return p.drop("bad smash");
                    const NetFruit& f = self.fruits[*i];
                    if (f.at)
                      if (auto at = f.at(); at && !p.from.could_reach(*at, HIT_TRUST + f.size)) return p.drop("smash out of reach");
                    if (f.smash) {
                      self._fruit_remote = true;
                      f.smash();
                      self._fruit_remote = false;
                    }
                  }}},
      // Hits cool down on receipt as the sender's own rule cools them, so a stream of allowed
      // knocks moves a player no further than the hits a real player could land.
      {"hit", {.gap = HIT_COOLDOWN * 0.9, .living = true, .handle = [](MonkeNet& self, P p) {
                 // The gap is nine tenths of the sender's cooldown, so a hit sent exactly on time
                 // still counts when it arrives slightly early.
                 auto v = jto_vec3(jget(p.m, "v"));
                 if (!v) return p.drop("bad hit");
                 if (self.player && !p.from.could_reach(self.player->global_position(), HIT_TRUST))
                   return p.drop("hit out of reach");
                 self._receive_hit(&p.from, p.m);
               }}},
      {"plat", {.handle = [](MonkeNet& self, P p) { self._receive_plat(p.sender, &p.from, p.m); }}},
      {"drone", {.handle = [](MonkeNet& self, P p) {
                   auto x = json_xf(jget(p.m, "x"));
                   // A pose is shown only if the hook accepts it relative to the sender's head. A
                   // null pose, a refused one or a missing hook all clear the drone.
                   if (x && self.drone_pose_ok && self.drone_pose_ok(*x, p.from.head))
                     p.from.apply_drone(*x);
                   else
                     p.from.apply_drone(std::nullopt);
                 }}},
      {"pgive", {.gap = GIVE_GAP, .gap_key = "give", .handle = [](MonkeNet& self, P p) { self._receive_potion(p); }}},
      // Feeding makes this player drink: only from somebody whose hand it holds.
      {"pfeed", {.gap = GIVE_GAP, .gap_key = "give", .handle = [](MonkeNet& self, P p) { self._receive_potion(p); }}},
      // The answer to a bottle this player sent: only an answer to a bottle sent to that peer counts.
      {POTION_BACK, {.handle = [](MonkeNet& self, P p) { self._potion_answer(p); }}},
      {"v", {.handle = [](MonkeNet& self, P p) {
               if (self.voice) self.voice->receive_frame(p.sender, p.m);
             }}},
      {"smash", {.gap = SMASH_GAP, .living = true, .handle = [](MonkeNet& self, P p) {
                   auto at = jto_vec3(jget(p.m, "p"));
                   const Json& r = jget(p.m, "r");
                   // A missing radius becomes 0, which the test below refuses, while negative
                   // values pass within the limit.
                   const double radius = r.is_number() ? r.get<double>() : 0.0;
                   if (!self.smash_fx || !at || !std::isfinite(radius) || !(std::fabs(radius) > 0.0) ||
                       std::fabs(radius) > SMASH_MAX_RADIUS)
                     return p.drop("bad smash");
                   if (!p.from.could_reach(*at, HIT_TRUST)) return p.drop("smash out of reach");
                   self.smash_fx(*at, float(radius));
                 }}},
      // The land foes: the protocol a peer speaks, the host's foe states, hits forwarded to the host.
      {"pv", {.gap = FOE_VERSION_GAP, .handle = [](MonkeNet& self, P p) {
                // Heard while the foe sync is still loading: nobody took it, so it must not hold
                // back the answer that comes right behind it.
                if (!self.foes.version) {
                  // The dispatch has already stamped this message's time before calling the
                  // handler, so the stamp has to be taken back here.
                  self._last_of[p.sender].erase("pv");
                  return;
                }
                // The hooks for foes and giants share one convention: a null result means the
                // message was accepted, and otherwise the text is the reason to log.
                if (const char* why = self.foes.version(p.sender, p.m)) p.drop(why);
              }}},
      {"en", {.handle = [](MonkeNet& self, P p) {
                if (!self.foes.state) return;
                if (const char* why = self.foes.state(p.sender, p.m)) p.drop(why);
              }}},
      {"eh", {.living = true, .handle = [](MonkeNet& self, P p) {
                if (!self.foes.hit) return;
                if (const char* why = self.foes.hit(p.sender, p.from, p.m)) p.drop(why);
              }}},
      {"ek", {.handle = [](MonkeNet& self, P p) {
                if (!self.foes.kill) return;
                if (const char* why = self.foes.kill(p.sender, p.m)) p.drop(why);
              }}},
      {"gm", {.handle = [](MonkeNet& self, P p) {
                if (!self.giant_packet) return;
                if (const char* why = self.giant_packet(p.sender, self._user_of(p.sender), p.m)) p.drop(why);
              }}},
      {"gms", {.handle = [](MonkeNet& self, P p) {
                 if (!self.giant_slam) return;
                 if (const char* why = self.giant_slam(p.sender, self._user_of(p.sender), p.m)) p.drop(why);
               }}},
      // Holding, lifting and the shared drops check their own fields and reach.
      {"hold", {.handle = [](MonkeNet& self, P p) { self._to_touch(p); }}},
      {"unhold", {.handle = [](MonkeNet& self, P p) { self._to_touch(p); }}},
      {"lift", {.gap = 0.2, .handle = [](MonkeNet& self, P p) { self._to_touch(p); }}},
      {"lfree", {.handle = [](MonkeNet& self, P p) { self._to_touch(p); }}},
      {SharedDrops::DROP, {.handle = [](MonkeNet& self, P p) { self._to_drops(p); }}},
      {SharedDrops::GONE, {.handle = [](MonkeNet& self, P p) { self._to_drops(p); }}},
      {SharedDrops::CLAIM, {.handle = [](MonkeNet& self, P p) { self._to_drops(p); }}},
      {SharedDrops::WIN, {.handle = [](MonkeNet& self, P p) { self._to_drops(p); }}},
  };
  return table;
}

void MonkeNet::_to_touch(const Packet& p) {
  // Lifting gets the message first, and holding sees it only if lifting did not take it.
  if (lift && lift->on_packet(p.sender, p.m, &p.from, remotes)) return;
  if (hold) hold->on_packet(p.sender, p.m, &p.from, remotes);
}

void MonkeNet::_to_drops(const Packet& p) {
  if (drops) drops->on_packet(p.sender, p.m);
}

std::string MonkeNet::_user_of(int sender) const {
  Net* n = _net();
  // An empty string means no account is known, either because there is no connection or because
  // the peer is not listed.
  if (!n) return "";
  auto pi = n->peers_info.find(sender);
  return pi == n->peers_info.end() ? "" : jstr(pi->second, "user");
}

bool MonkeNet::_holds_hands_with(int sender) const {
  if (!hold) return false;
  for (const auto& l : hold->links)
    if (l && l->peer == sender) return true;
  return false;
}

void MonkeNet::_receive_potion(const Packet& p) {
  const bool feed = jstr(p.m, "t") == "pfeed";
  std::string k = text_of(jget(p.m, "k"));
  // Every gift and feed is answered, so the sender keeps a bottle that was refused.
  auto answer = [&](bool ok) { _send_one(p.sender, Json{{"t", POTION_BACK}, {"k", text_cut(k, 32)}, {"ok", ok}}, true); };
  // With a reason, the refusal is counted and logged as a drop. With nullptr the sender only gets
  // its bottle back, because a ghost or a player in the safe zone is no fault of the sender.
  auto refuse = [&](const char* why) {
    if (why) p.drop(why);
    answer(false);
  };
  if (!player) return refuse("no player");
  // Neither a ghost nor a player in the safe zone takes a potion from another.
  if (_ghosted() || _safe(player->global_position())) return refuse(nullptr);
  if (!feed) {
    if (!RemoteMonke::potion_kinds().count(k)) return refuse("bad potion");
    const Json& hv = jget(p.m, "h");
    // A message without a hand means hand 1.
    auto h = hv.is_null() ? std::optional<int64_t>(1) : whole(p.m, "h");
    if (!h || (*h != 0 && *h != 1)) return refuse("bad hand");
    // Measured to the very hand that is to receive the bottle, not to the body.
    if (!p.from.could_reach(player->hand_transform(int(*h)).origin, HIT_TRUST)) return refuse("gift out of reach");
    if (!receive_potion) return refuse("no potion spawner");
    // Anything but an explicit false counts as corked, including a missing "c".
    receive_potion(k, int(*h), jget(p.m, "c") != Json(false));
    return answer(true);
  }
  // Feeding checks against potions and brews, whereas a gift must be one of the kinds a puppet
  // knows.
  if (!Potions::is_potion(k) && !Potions::is_brew(k)) return refuse("bad potion");
  if (!_holds_hands_with(p.sender)) return refuse("feed without holding hands");
  if (!p.from.could_reach(player->head_transform().origin, HIT_TRUST)) return refuse("feed out of reach");
  Potions::drink(k);
  answer(true);
}

// Tests run from cheapest to most specific: known sender, shape, type, moderator rights, ghost,
// gap, then the handler. Nothing in the message is acted on before the sender's puppet has been
// found.
void MonkeNet::_on_packet(int sender, const Json& m) {
  auto it = remotes.find(sender);
  if (it == remotes.end() || !it->second) return _drop(sender, "unknown sender");
  RemoteMonke* from = it->second;
  if (m.is_binary()) {
    // A binary message is a movement state and skips the table, so no gap or ghost rule applies to
    // it; the checks equal those of the "s" row.
    std::vector<float> s = StateCodec::decode(m);
    if (!state_sane(s)) return _drop(sender, "bad state");
    from->apply_state(s);
    return;
  }
  if (!m.is_object()) return _drop(sender, "not a message");
  const Json& tv = jget(m, "t");
  if (!tv.is_string()) return _drop(sender, "no type");
  const auto& table = rules();
  auto row = table.find(tv.get_ref<const std::string&>());
  if (row == table.end()) {
    // Named in the line (cut short, printable only): a peer's text never reaches the log as it came.
    std::string name = text_cut(tv.get_ref<const std::string&>(), 24);
    // Where char is signed, bytes from 0x80 up are negative and fall under the first test; where
    // it is unsigned, the second one catches them.
    for (char& c : name)
      if (c < 0x20 || c > 0x7e) c = '?';
    return _drop(sender, strf("unknown type \"%s\"", name.c_str()).c_str());
  }
  const Rule& rule = row->second;
  Net* n = _net();
  // Only a relay checks a moderator's login. On a direct link the sender's account id is its own
  // word, so a moderator's power over other players never passes there, whoever claims it.
  if ((!n || n->link != "dedicated") && mod_only(m)) return _drop(sender, "moderator only, and no relay checked the login");
  if (rule.living && from->dead_ghost) return _drop(sender, "a ghost cannot do that");
  if (rule.gap > 0.0) {
    // Rows with the same gap_key share one timer, so a "pgive" followed at once by a "pfeed" is
    // too soon, just like two gifts.
    const std::string key = rule.gap_key ? rule.gap_key : row->first;
    auto& last = _last_of[sender];
    auto seen = last.find(key);
    // A refused message leaves the stored time alone. With the 0.2 gap of "lift", arrivals at 1.0,
    // 1.1 and 1.25 run the first and the third.
    if (seen != last.end() && _clock - seen->second < rule.gap) return _drop(sender, strf("too soon after the last \"%s\"", key.c_str()).c_str());
    // Stamped before the handler runs, so a message the handler then refuses still uses up the
    // gap.
    last[key] = _clock;
  }
  rule.handle(*this, Packet{sender, *from, m, this});
}

void MonkeNet::Packet::drop(const char* why) const { hub->_drop(sender, why); }

}  // namespace vt
