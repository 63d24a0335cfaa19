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
#include "game/rules/player_health.h"
#include "game/rules/potions.h"
#include "net/game_server.h"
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

namespace vt {

Json xf_json(const Transform3D& x);
std::optional<Transform3D> json_xf(const Json& v);

namespace {

constexpr double LOG_GAP = 1.0;
const std::vector<double> POTION_SCALES{0.125, 0.25, 0.5, 2.0, 4.0, 8.0, 2.5};

Vec3 norm_or(const Vec3& v, const Vec3& fallback) {
  float l = glm::length(v);
  return l > 1e-6f && std::isfinite(l) ? v / l : fallback;
}


// A finite 2D vector [x, z].
std::optional<Vec2> vec2_of(const Json& v) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
  double x = v[0].get<double>(), y = v[1].get<double>();
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e30 || std::fabs(y) > 1e30) return std::nullopt;
  return Vec2(float(x), float(y));
}

std::optional<int64_t> whole(const Json& m, const char* key) {
  const Json& v = jget(m, key);
  if (!v.is_number_integer() && !v.is_number_unsigned()) return std::nullopt;
  return json_whole(v);
}

// The index named by `i` when it is an integer within n.
std::optional<size_t> index_in(const Json& m, size_t n) {
  auto i = whole(m, "i");
  if (!i || *i < 0 || size_t(*i) >= n) return std::nullopt;
  return size_t(*i);
}

bool is_flag(const Json& v) { return v.is_boolean(); }

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

std::vector<std::string> first_two(const Json& v) {
  std::vector<std::string> out{"", ""};
  if (!v.is_array()) return out;
  for (size_t i = 0; i < 2 && i < v.size(); ++i) out[i] = text_cut(text_of(v[i]), 40);
  return out;
}

}  // namespace

// Knock vectors.

Vec3 MonkeNet::knock_for(const Vec3& v) {
  float speed = glm::length(v);
  Vec3 dir = norm_or(norm_or(v, Vec3(0.0f)) + Vec3(0.0f, LIFT, 0.0f), Vec3(0, 1, 0));
  return dir * std::min(speed * KNOCK_PER_SPEED, MAX_KNOCK);
}

Vec3 MonkeNet::arrow_knock_for(const Vec3& v) {
  return norm_or(norm_or(v, Vec3(0.0f)) + Vec3(0.0f, ARROW_LIFT, 0.0f), Vec3(0, 1, 0)) * ARROW_KNOCK;
}

Vec3 MonkeNet::super_knock_for(const Vec3& v) {
  return norm_or(norm_or(v, Vec3(0.0f)) + Vec3(0.0f, SUPER_LIFT, 0.0f), Vec3(0, 1, 0)) * SUPER_KNOCK;
}

float MonkeNet::seg_dist(const Vec3& a, const Vec3& b, const Vec3& p) {
  Vec3 ab = b - a;
  float t = glm::dot(p - a, ab) / std::max(glm::dot(ab, ab), 0.000001f);
  t = std::clamp(t, 0.0f, 1.0f);
  return glm::length(p - (a + ab * t));
}

bool MonkeNet::state_sane(const std::vector<float>& s) {
  if (s.size() != size_t(RemoteMonke::STATE_SIZE)) return false;
  for (float f : s)
    if (std::isnan(f) || std::fabs(f) > SANE_LIMIT) return false;
  return true;
}

bool MonkeNet::arrow_ok(const Json& m) {
  auto p = jto_vec3(jget(m, "p"));
  auto v = jto_vec3(jget(m, "v"));
  if (!p || !v) return false;
  float speed = glm::length(*v);
  return speed > 0.5f && speed <= ARROW_MAX_SPEED;
}

bool MonkeNet::fx_ok(const Json& m) {
  const Json& s = jget(m, "s");
  if (!s.is_number() || !std::isfinite(s.get<double>())) return false;
  const Json& g = jget(m, "g");
  return g.is_null() || g.is_boolean();
}

bool MonkeNet::mod_only(const Json& m) {
  std::string t = jstr(m, "t");
  if (t == "van") return jget(m, "on") == Json(true);
  if (t == "gm" || t == "gms") return true;
  if (t == "fx") {
    if (jget(m, "g") == Json(true)) return true;
    const Json& s = jget(m, "s");
    if (!s.is_number()) return true;
    double v = s.get<double>();
    if (std::fabs(v - 1.0) <= 0.001) return false;
    for (double ps : POTION_SCALES)
      if (std::fabs(v - ps) <= 0.001) return false;
    return true;
  }
  if (t == "plat") return m.contains("p");
  if (t == "drone") return m.contains("x") && !jget(m, "x").is_null();
  if (t == "hit") {
    auto v = jto_vec3(jget(m, "v"));
    return v && glm::length(*v) > MOD_HIT;
  }
  return false;
}

bool MonkeNet::_is_mod(int sender) const {
  Net* n = _net();
  if (!n) return false;
  auto it = n->peers_info.find(sender);
  if (it == n->peers_info.end()) return false;
  std::string user = jstr(it->second, "user");
  return GameServer::listed(user, n->mod_uids());
}

bool MonkeNet::_ghosted() const { return PlayerHealth::ghosted; }

bool MonkeNet::_safe(const Vec3& p) const {
  return in_safe_zone && is_finite(safe_centre) && in_safe_zone(safe_centre, p);
}

void MonkeNet::_drop(int sender, const char* why) {
  ++stats.dropped;
  if (_last_log.size() > 64 && !_last_log.count(sender)) _last_log.clear();
  double& last = _last_log[sender];
  if (_clock - last < LOG_GAP && last != 0.0) return;
  last = _clock > 0.0 ? _clock : 1e-9;
  log_info(strf("MonkeNet: dropped a message from peer %d (%s)", sender, why));
}

// Sending.

void MonkeNet::_out(int peer, const Json& m, bool reliable) {
  if (Net* n = _net()) n->send(peer, m, reliable);
  sent.emit(peer, m, reliable);
}

void MonkeNet::_send_all(const Json& m, bool reliable) { _out(0, m, reliable); }

void MonkeNet::_send_one(int peer, const Json& m, bool reliable) { _out(peer, m, reliable); }

void MonkeNet::_send_each(const Json& m) {
  for (const auto& [peer, r] : remotes) _out(peer, m, true);
}

void MonkeNet::send_tap(int hand, const Vec3& p, float speed) {
  if (_ghosted() || remotes.empty() || _clock - _last_tap < 1.0 / TAP_RATE) return;
  _last_tap = _clock;
  _send_all(Json{{"t", "tap"}, {"p", jvec(p)}, {"s", std::clamp(speed, 0.0f, 20.0f)}}, false);
}

void MonkeNet::send_chest(const Vec3& p, int coins) {
  _send_all(Json{{"t", "chest"}, {"p", jvec(p)}, {"n", coins}}, true);
}

void MonkeNet::send_arrow(const Vec3& p, const Vec3& v, bool homing) {
  _send_all(Json{{"t", "arw"}, {"p", jvec(p)}, {"v", jvec(v)}, {"h", homing}}, true);
}

void MonkeNet::send_vase(int index) { _send_each(Json{{"t", "vase"}, {"i", index}}); }

namespace {
Json swing_of(const Vec3& v) {
  Vec2 d(v.x, v.z);
  float l = glm::length(d);
  if (!std::isfinite(l)) d = Vec2(0.0f);
  else if (l > MonkeNet::CHOP_SWING) d *= MonkeNet::CHOP_SWING / l;
  return Json::array({d.x, d.y});
}
}  // namespace

void MonkeNet::send_chop(const Vec3& swing, int index) {
  int w = index >= 0 && size_t(index) < trees.size() && trees[index].last_work ? trees[index].last_work() : CHOP_WORK;
  _send_each(Json{{"t", "chop"}, {"i", index}, {"d", swing_of(swing)}, {"w", w}});
}

void MonkeNet::send_chop_key(const Vec3& swing, const std::string& key) {
  auto it = keyed.find(key);
  int w = it != keyed.end() && it->second.last_work ? it->second.last_work() : CHOP_WORK;
  _send_each(Json{{"t", "chop"}, {"k", key}, {"d", swing_of(swing)}, {"w", w}});
}

void MonkeNet::send_pluck(int nut, int index) { _send_each(Json{{"t", "pluck"}, {"i", index}, {"c", nut}}); }

void MonkeNet::send_pluck_key(int nut, const std::string& key) {
  _send_each(Json{{"t", "pluck"}, {"k", key}, {"c", nut}});
}

void MonkeNet::send_fruit_cut(const Vec3& normal, int index) {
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
  h->respawned.connect(this, [this] {
    if (ghost_death) send_ghost(false);
  });
}

void MonkeNet::send_ghost(bool on) {
  ghost_death = on;
  _send_all(Json{{"t", "gst"}, {"on", on}}, true);
}

void MonkeNet::send_vanish(bool on) {
  vanished = on;
  _send_all(Json{{"t", "van"}, {"on", on}}, true);
}

void MonkeNet::send_stilts(bool on) {
  if (on == my_stilts) return;
  my_stilts = on;
  _send_all(Json{{"t", "stl"}, {"on", on}}, true);
}

void MonkeNet::send_fx(float scale, bool ghost) {
  my_scale = std::isfinite(scale) ? std::clamp(scale, MIN_SCALE, MAX_SCALE) : 1.0f;
  my_ghost = ghost;
  _send_all(Json{{"t", "fx"}, {"s", my_scale}, {"g", my_ghost}}, true);
}

void MonkeNet::send_fur(const Json& fur) {
  my_fur = Settings::valid_fur(fur);
  _send_all(Json{{"t", "col"}, {"c", my_fur}}, true);
}

void MonkeNet::send_cosmetics(const std::vector<std::string>& ids) {
  if (!Cosmetics::allowed()) {
    my_cosmetics.clear();
    return;
  }
  my_cosmetics = Cosmetics::valid_worn(Json(ids));
  _send_all(Json{{"t", "cos"}, {"ids", my_cosmetics}}, true);
}

void MonkeNet::send_plat(int hand, const std::optional<Transform3D>& xf) {
  Json m{{"t", "plat"}, {"h", hand}};
  if (xf) {
    Quat q = xf->basis.get_quaternion();
    m["p"] = jvec(xf->origin);
    m["q"] = Json::array({q.x, q.y, q.z, q.w});
  }
  _send_all(m, true);
}

void MonkeNet::send_plat(int hand, const Json& where) {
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

bool MonkeNet::try_give(const std::string& kind, bool corked, const Vec3& p) {
  for (const auto& [peer, r] : remotes) {
    if (!r || !r->shown() || !r->is_visible_in_tree()) continue;
    for (int h = 0; h < 2; ++h) {
      if (!RemoteMonke::bottles_free(std::vector<std::string>(r->bottles.begin(), r->bottles.end()), h)) continue;
      if (r->grip_of(h) <= 0.5f) continue;
      if (glm::length(r->hands[h] - p) > GIVE_REACH * std::max(r->body_scale, 1.0f)) continue;
      _send_one(peer, Json{{"t", "pgive"}, {"k", kind}, {"c", corked}, {"h", h}}, true);
      return true;
    }
  }
  return false;
}

int MonkeNet::mouth_peer(const Vec3& p, float giver_scale) const {
  static const Vec3 MOUTH{0.0f, -0.07f, -0.07f};
  constexpr float MOUTH_REACH = 0.13f;
  for (const auto& [peer, r] : remotes) {
    if (!r || !r->shown() || !r->is_visible_in_tree() || r->head == Vec3(0.0f)) continue;
    Vec3 mouth = r->head_xf().xform(MOUTH * r->body_scale);
    if (glm::length(mouth - p) < MOUTH_REACH * std::max(r->body_scale, giver_scale)) return peer;
  }
  return 0;
}

void MonkeNet::feed(int peer, const std::string& kind) {
  if (peer == 0) return;
  _send_one(peer, Json{{"t", "pfeed"}, {"k", kind}}, true);
}

// Hits.

void MonkeNet::_hit(int peer, const Vec3& knock) {
  _send_one(peer, Json{{"t", "hit"}, {"v", jvec(knock)}}, true);
}

void MonkeNet::_hits_tick(double dt) {
  for (auto& [peer, c] : _cooldown) c -= dt;
  if (!player || dt <= 0.0) return;
  std::map<int, Vec3> now;
  now[0] = player->loco.hand_pos[0];
  now[1] = player->loco.hand_pos[1];
  if (sword.holder && sword.holder() >= 0 && sword.transform) {
    Transform3D x = sword.transform();
    Vec3 up = norm_or(x.basis.y(), Vec3(0, 1, 0));
    for (int i = 0; i < 3; ++i) now[2 + i] = x.origin + up * BLADE_POINTS[i];
  }
  for (const auto& [key, p] : now) {
    auto prev = _prev_points.find(key);
    if (prev == _prev_points.end()) continue;
    Vec3 v = (p - prev->second) / float(dt);
    if (is_finite(v) && glm::length(v) >= MIN_HIT_SPEED) _try_hit(p, v);
  }
  _prev_points = std::move(now);
}

void MonkeNet::_try_hit(const Vec3& p, const Vec3& v) {
  if (_ghosted() || _safe(player ? player->global_position() : p)) return;
  bool super = Settings::get() && Settings::get()->super_hits;
  for (const auto& [peer, r] : remotes) {
    if (!r || r->head == Vec3(0.0f)) continue;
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
    if (_safe(body)) continue;
    bool near = seg_dist(a, b, r->head) <= HEAD_RADIUS + ARROW_RADIUS ||
                seg_dist(a, b, body) <= BODY_RADIUS + ARROW_RADIUS;
    if (!near) continue;
    _cooldown[peer] = HIT_COOLDOWN;
    _hit(peer, super ? super_knock_for(v) : arrow_knock_for(v));
    return true;
  }
  return false;
}

int MonkeNet::slam_push(const Vec3& p, float radius, float body_scale) {
  if (_ghosted() || _safe(player ? player->global_position() : p)) return 0;
  int pushed = 0;
  for (const auto& [peer, r] : remotes) {
    if (!r || r->head == Vec3(0.0f)) continue;
    Vec3 body = r->body_point();
    if (glm::length(body - p) > radius || _safe(body)) continue;
    Vec3 flat = body - p;
    flat.y = 0.0f;
    Vec3 dir = glm::length(flat) < 0.01f ? Vec3(0, 0, -1) : glm::normalize(flat);
    dir = glm::normalize(dir + Vec3(0.0f, 0.5f, 0.0f));
    _hit(peer, dir * std::min(2.0f * body_scale, MAX_KNOCK));
    ++pushed;
  }
  return pushed;
}

void MonkeNet::_receive_hit(RemoteMonke* from, const Json& m) {
  auto v = jto_vec3(jget(m, "v"));
  if (!v || !player || _ghosted() || from->dead_ghost) return;
  if (!from->could_reach(player->global_position(), HIT_TRUST)) return;
  if (_safe(from->body_point())) return;
  if (riding_frame()) return;
  Vec3 k = *v;
  float l = glm::length(k);
  if (l > SUPER_KNOCK) k *= SUPER_KNOCK / l;
  if (player->loco.any_touching()) k.y = std::max(k.y, 0.0f) + GROUND_LIFT;
  player->knock(k);
}

// Moderator platforms.

bool MonkeNet::plat_ok(int sender, const Json& m) const {
  auto h = whole(m, "h");
  if (!h || (*h != 0 && *h != 1)) return false;
  if (!m.contains("p")) return true;
  auto p = jto_vec3(jget(m, "p"));
  if (!p) return false;
  auto it = remotes.find(sender);
  if (it == remotes.end() || !it->second) return false;
  return glm::length(*p - it->second->hands[*h]) < PLAT_TRUST;
}

Node3D* MonkeNet::platform(int sender, int hand) const {
  auto it = _plats.find(sender);
  if (it == _plats.end() || hand < 0 || hand > 1) return nullptr;
  return it->second[hand];
}

void MonkeNet::_receive_plat(int sender, RemoteMonke* from, const Json& m) {
  if (!plat_ok(sender, m)) return;
  int h = int(*whole(m, "h"));
  auto& slots = _plats.try_emplace(sender, std::array<Node3D*, 2>{nullptr, nullptr}).first->second;
  if (!slots[h]) {
    auto mi = std::make_unique<MeshInstance3D>(strf("Platform%d_%d", sender, h));
    if (plat_mesh) mi->set_mesh(plat_mesh());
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
      Quat qq(c[3], c[0], c[1], c[2]);
      if (glm::length(qq) > 0.5f) b = Basis(glm::normalize(qq));
    }
  }
  plat->set_global_transform(Transform3D(b, p));
  plat->show();
}

// Chests.

int MonkeNet::chest_at(const Vec3& p) const {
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
  const Json& k = jget(m, "k");
  if (k.is_string()) {
    auto it = keyed.find(k.get<std::string>());
    return it == keyed.end() ? nullptr : &it->second;
  }
  auto i = index_in(m, trees.size());
  return i ? &trees[*i] : nullptr;
}

// Receiving.

void MonkeNet::_on_packet(int sender, const Json& m) {
  auto it = remotes.find(sender);
  if (it == remotes.end() || !it->second) return _drop(sender, "unknown sender");
  RemoteMonke* from = it->second;
  if (m.is_binary()) {
    std::vector<float> s = StateCodec::decode(m);
    if (!state_sane(s)) return _drop(sender, "bad state");
    from->apply_state(s);
    return;
  }
  if (!m.is_object()) return _drop(sender, "not a message");
  Net* n = _net();
  if (n && n->link != "dedicated" && mod_only(m) && !_is_mod(sender)) return _drop(sender, "moderator only");
  if (drops && drops->on_packet(sender, m)) return;
  if (lift && lift->on_packet(sender, m, from, remotes)) return;
  if (hold && hold->on_packet(sender, m, from, remotes)) return;
  const Json& tv = jget(m, "t");
  if (!tv.is_string()) return _drop(sender, "no type");
  const std::string t = tv.get<std::string>();

  if (t == "s") {
    std::vector<float> s = StateCodec::decode(jget(m, "d"));
    if (!state_sane(s)) return _drop(sender, "bad state");
    from->apply_state(s);
  } else if (t == "rf") {
    const Json& o = jget(m, "o");
    auto owner = whole(m, "o");
    auto x = json_xf(jget(m, "x"));
    if (owner && x && *owner >= INT32_MIN && *owner <= INT32_MAX) {
      from->set_frame(frame_node(int(*owner)), *x, int(*owner));
    } else {
      if (!o.is_null()) _drop(sender, "bad frame");
      from->set_frame(nullptr, Transform3D(), 0);
    }
  } else if (t == "raft") {
    if (!raft && !make_raft) return;
    if (NetRaft* r = _raft_for(sender, from->display_name); r && r->apply_net) r->apply_net(jget(m, "d"));
  } else if (t == "look") {
    std::string name = text_cut(text_of(jget(m, "name")), 12);
    if (!text_valid_utf8(name)) name.clear();
    from->set_display_name(name.empty() ? "MONKE" : name);
    if (auto rt = _rafts.find(sender); rt != _rafts.end() && rt->second.set_sign)
      rt->second.set_sign(raft_owner_text(name));
  } else if (t == "held") {
    std::string id = text_cut(text_of(jget(m, "i")), 40);
    if (!GearModels::has(id)) id.clear();
    std::vector<std::string> p = first_two(jget(m, "p"));
    std::vector<std::string> f = jget(m, "f").is_array() ? first_two(jget(m, "f")) : std::vector<std::string>{};
    from->set_held(id, p, f);
  } else if (t == "arm") {
    from->set_armour(ArmourLook::valid_worn(jget(m, "w")));
  } else if (t == "here") {
  } else if (t == "van") {
    if (!is_flag(jget(m, "on"))) return _drop(sender, "bad flag");
    from->set_vanished(jget(m, "on").get<bool>());
  } else if (t == "gst") {
    if (!is_flag(jget(m, "on"))) return _drop(sender, "bad flag");
    from->set_dead_ghost(jget(m, "on").get<bool>());
  } else if (t == "fx") {
    if (!fx_ok(m)) return _drop(sender, "bad fx");
    float s = float(std::clamp(jget(m, "s").get<double>(), double(MIN_SCALE), double(MAX_SCALE)));
    from->set_fx(s, jget(m, "g") == Json(true));
  } else if (t == "col") {
    Settings::Fur fur = Settings::valid_fur(jget(m, "c"));
    from->set_fur({fur[0], fur[1], fur[2]});
  } else if (t == "cos") {
    from->set_cosmetics(Cosmetics::valid_worn(jget(m, "ids")));
  } else if (t == "stl") {
    from->set_stilts(jget(m, "on") == Json(true));
  } else if (t == "bug") {
    from->set_bug_hunter(jget(m, "on") == Json(true), Json(BugBeetle::valid_tier(jget(m, "n").is_null() ? Json(1) : jget(m, "n"))));
  } else if (t == "tap") {
    auto p = jto_vec3(jget(m, "p"));
    if (!tap_sounds || from->dead_ghost || !p || !from->could_reach(*p, TAP_TRUST)) return _drop(sender, "bad tap");
    const Json& s = jget(m, "s");
    double speed = s.is_number() && std::isfinite(s.get<double>()) ? s.get<double>() : 1.0;
    tap_sounds->remote_hit(*p, float(std::clamp(speed, 0.0, 20.0)));
  } else if (t == "chest") {
    auto p = jto_vec3(jget(m, "p"));
    auto coins = whole(m, "n");
    if (!p || !coins || !from->could_reach(*p, CHEST_TRUST)) return _drop(sender, "bad chest");
    int c = chest_at(*p);
    if (c >= 0 && open_chest) open_chest(c, int(std::clamp<int64_t>(*coins, 0, 1000)), from->head);
  } else if (t == "arw") {
    if (!fire_remote_arrow || !arrow_ok(m)) return _drop(sender, "bad arrow");
    Vec3 p = *jto_vec3(jget(m, "p"));
    if (!from->could_reach(p, HIT_TRUST)) return _drop(sender, "arrow out of reach");
    fire_remote_arrow(p, *jto_vec3(jget(m, "v")), jget(m, "h") == Json(true));
  } else if (t == "vase") {
    auto i = index_in(m, vases.size());
    if (!i) return _drop(sender, "bad vase");
    const NetVase& v = vases[*i];
    if (is_finite(v.at) && !from->could_reach(v.at, HIT_TRUST + v.size)) return _drop(sender, "vase out of reach");
    if (v.shatter) v.shatter();
  } else if (t == "chop") {
    const NetTree* tree = _tree_of(m);
    auto d = vec2_of(jget(m, "d"));
    if (!tree || !d) return _drop(sender, "bad chop");
    double& last = _last_chop.try_emplace(sender, -1e9).first->second;
    if (_clock - last < CHOP_GAP) return _drop(sender, "chop too soon");
    if (is_finite(tree->at) && !from->could_reach(tree->at, HIT_TRUST + tree->size)) return _drop(sender, "chop out of reach");
    last = _clock;
    Vec3 swing(d->x, 0.0f, d->y);
    float l = glm::length(swing);
    if (l > CHOP_SWING) swing *= CHOP_SWING / l;
    auto w = whole(m, "w");
    int work = int(std::clamp<int64_t>(w ? *w : CHOP_WORK, 1, 20));
    if (tree->hit) tree->hit(swing, true, work);
  } else if (t == "pluck") {
    const NetTree* tree = _tree_of(m);
    auto c = whole(m, "c");
    int nuts = tree && tree->nuts ? tree->nuts() : 0;
    if (!tree || !c || *c < 0 || *c >= nuts) return _drop(sender, "bad pluck");
    if (is_finite(tree->at) && !from->could_reach(tree->at, HIT_TRUST + tree->size)) return _drop(sender, "pluck out of reach");
    if (tree->pluck) tree->pluck(int(*c), true);
  } else if (t == "fcut") {
    auto i = index_in(m, fruits.size());
    auto nv = jto_vec3(jget(m, "n"));
    float nl = nv ? glm::length(*nv) : 0.0f;
    if (!i || !nv || !(nl > 0.01f && nl < 100.0f)) return _drop(sender, "bad cut");
    const NetFruit& f = fruits[*i];
    if (f.at)
      if (auto at = f.at(); at && !from->could_reach(*at, HIT_TRUST + f.size)) return _drop(sender, "cut out of reach");
    if (f.slice) {
      _fruit_remote = true;
      f.slice(*nv / nl);
      _fruit_remote = false;
    }
  } else if (t == "fsmash") {
    auto i = index_in(m, fruits.size());
    if (!i) return _drop(sender, "bad smash");
    const NetFruit& f = fruits[*i];
    if (f.at)
      if (auto at = f.at(); at && !from->could_reach(*at, HIT_TRUST + f.size)) return _drop(sender, "smash out of reach");
    if (f.smash) {
      _fruit_remote = true;
      f.smash();
      _fruit_remote = false;
    }
  } else if (t == "hit") {
    _receive_hit(from, m);
  } else if (t == "plat") {
    _receive_plat(sender, from, m);
  } else if (t == "drone") {
    auto x = json_xf(jget(m, "x"));
    if (x && drone_pose_ok && drone_pose_ok(*x, from->head))
      from->apply_drone(*x);
    else
      from->apply_drone(std::nullopt);
  } else if (t == "pgive" || t == "pfeed") {
    std::string k = text_of(jget(m, "k"));
    if (!player) return _drop(sender, "no player");
    // Neither a ghost nor a player in the safe zone takes a potion from another.
    if (_ghosted() || _safe(player->global_position())) return;
    double& last = _last_give.try_emplace(sender, -1e9).first->second;
    if (_clock - last < GIVE_GAP) return _drop(sender, "gift too soon");
    if (t == "pgive") {
      if (!RemoteMonke::potion_kinds().count(k)) return _drop(sender, "bad potion");
      const Json& hv = jget(m, "h");
      auto h = hv.is_null() ? std::optional<int64_t>(1) : whole(m, "h");
      if (!h || (*h != 0 && *h != 1)) return _drop(sender, "bad hand");
      if (!from->could_reach(player->hand_transform(int(*h)).origin, HIT_TRUST)) return _drop(sender, "gift out of reach");
      last = _clock;
      if (receive_potion) receive_potion(k, int(*h), jget(m, "c") != Json(false));
    } else {
      if (!Potions::is_potion(k) && !Potions::is_brew(k)) return _drop(sender, "bad potion");
      if (!from->could_reach(player->head_transform().origin, HIT_TRUST)) return _drop(sender, "feed out of reach");
      last = _clock;
      Potions::drink(k);
    }
  } else if (t == "v") {
    if (voice) voice->receive_frame(sender, m);
  } else if (t == "smash") {
    auto p = jto_vec3(jget(m, "p"));
    const Json& r = jget(m, "r");
    if (!smash_fx || !p || !r.is_number() || !std::isfinite(r.get<double>()) || !from->could_reach(*p, HIT_TRUST))
      return _drop(sender, "bad smash");
    smash_fx(*p, float(std::clamp(r.get<double>(), -10.0, 10.0)));
  } else if (t == "gm" || t == "gms") {
    std::string user;
    if (n)
      if (auto pi = n->peers_info.find(sender); pi != n->peers_info.end()) user = jstr(pi->second, "user");
    if (t == "gm" && giant_packet) giant_packet(sender, user, m);
    if (t == "gms" && giant_slam) giant_slam(sender, user, m);
  }
}

}  // namespace vt
