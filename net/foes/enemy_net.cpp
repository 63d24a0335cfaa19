#include "net/foes/enemy_net.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"
#include "enemies/enemy_table.h"
#include "enemies/foe_spawner.h"
#include "enemies/hit_rules.h"
#include "enemies/land_foe.h"
#include "enemies/slime_spawner.h"
#include "game/progress/player_xp.h"
#include "game/progress/stats.h"
#include "game/rules/item_table.h"
#include "game/rules/potions.h"
#include "net/net.h"
#include "net/replication/monke_net.h"
#include "net/replication/remote_monke.h"
#include "player/monke_player.h"

namespace vt {

namespace {

// An answered "pv" goes this long after our last one to that peer: past the room's gap between two
// of one sender, with room for the way there.
constexpr double ANSWER_AFTER = MonkeNet::FOE_VERSION_GAP + 0.25;

std::optional<int64_t> whole_of(const Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > uint64_t(INT64_MAX)) return std::nullopt;
    return int64_t(u);
  }
  return std::nullopt;
}

// A spawner key on the wire: an integer, or in a dictionary's key the decimal text of one.
std::optional<uint32_t> key_text(const std::string& k) {
  if (k.empty() || k.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : k) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return uint32_t(v);
}

float angle_toward(float from, float to, float k) {
  float d = std::fmod(to - from + PI, TAU);
  if (d < 0.0f) d += TAU;
  return from + (d - PI) * k;
}

void put_floats(std::vector<uint8_t>& out, const float* f, int n) {
  const size_t at = out.size();
  out.resize(at + size_t(n) * 4);
  for (int i = 0; i < n; ++i) {
    uint32_t u;
    std::memcpy(&u, &f[i], 4);
    for (int b = 0; b < 4; ++b) out[at + size_t(i) * 4 + size_t(b)] = uint8_t(u >> (8 * b));
  }
}

float get_float(const std::vector<uint8_t>& in, size_t i) {
  uint32_t u = 0;
  for (int b = 0; b < 4; ++b) u |= uint32_t(in[i * 4 + size_t(b)]) << (8 * b);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

}  // namespace

Net* EnemyNet::_net() const { return net ? net : Net::main; }

bool EnemyNet::_in_room() const {
  Net* n = _net();
  return n && n->in_world();
}

uint32_t EnemyNet::key_of(const std::string& cls, int ordinal) { return hash_text(cls + "#" + std::to_string(ordinal)); }

int EnemyNet::max_damage() {
  static const int top = [] {
    double base = EnemyTable::top_weapon_damage();
    double pct = 0.0;
    for (const auto& [id, b] : ItemTable::BONUS()) {
      if (b.has("damage")) base = std::max(base, std::round(b.get("damage") / 2.0));
      if (b.has("damage_pct")) pct += std::max(0.0, b.get("damage_pct"));
    }
    const double skill = 1.0 + 0.01 * (vt::Stats::MAX_LEVEL + PlayerXp::MAX_LEVEL);
    const double one = std::ceil(base * (1.0 + pct)) * skill * Potions::MAX_DAMAGE_MULT;
    const double hit = std::max(double(HitRules::MAX_HIT_MULT), double(FoeSpawner::WEAK_MULT));
    return int(std::ceil(std::ceil(one) * hit));
  }();
  return top;
}

int EnemyNet::host() const { return room_host.host(_clock); }

bool EnemyNet::is_host() const { return room_host.is_host(_clock); }

std::vector<HitTarget*> EnemyNet::foes_of(FoeSpawner& s) { return s.shared_foes(); }

const std::vector<FoeSpawner*>& EnemyNet::spawners() {
  SceneTree* t = tree();
  const std::vector<Node*> group = t ? t->nodes_in_group("enemy_spawners") : std::vector<Node*>{};
  if (group.size() == _group_size) return _spawners;
  _group_size = group.size();
  _spawners.clear();
  _keys.clear();
  std::map<std::string, int> per_class;
  for (Node* n : group) {
    auto* s = dynamic_cast<FoeSpawner*>(n);
    if (!s || !s->synced() || (scope && !scope->is_ancestor_of(s))) continue;
    const std::string cls = s->class_name();
    _spawners.push_back(s);
    _keys.push_back(key_of(cls, per_class[cls]++));
  }
  return _spawners;
}

int64_t EnemyNet::_now_ms() const {
  const double s = real_seconds ? real_seconds() : _clock;
  return std::isfinite(s) ? int64_t(std::floor(s * 1000.0)) : 0;
}

bool EnemyNet::_within(std::pair<int64_t, int>& window, int cap) const {
  const int64_t now = _now_ms();
  // A fresh window, or one more than a second old, starts again now; a clock that went back too.
  if (window.second == 0 || now - window.first > HIT_WINDOW_MS || now < window.first) window = {now, 0};
  return ++window.second <= cap;
}

int EnemyNet::_index_of(FoeSpawner* s) const {
  for (size_t i = 0; i < _spawners.size(); ++i)
    if (_spawners[i] == s) return int(i);
  return -1;
}

void EnemyNet::enter_tree() {
  set_physics_process(true);
  Net* n = _net();
  room_host.net = n;
  if (!n) return;
  ObjectRef<EnemyNet> self(this);
  n->peer_joined.connect(this, [self](int peer, Json) {
    EnemyNet* e = self.get();
    if (!e) return;
    e->_tell(peer);
  });
  n->peer_left.connect(this, [self](int peer) {
    EnemyNet* e = self.get();
    if (!e) return;
    e->capable.erase(peer);
    e->_told.erase(peer);
    e->_owed.erase(peer);
    e->_windows.erase(peer);
    e->_excess_logged.erase(peer);  // what a gone sender left behind stays bounded
    e->_spoke.erase(peer);
    e->room_host.left(peer);
  });
  n->left_world.connect(this, [self] {
    EnemyNet* e = self.get();
    if (!e) return;
    e->capable.clear();
    e->_spoke.clear();
    e->room_host.left_room();
    e->_told.clear();
    e->_owed.clear();
    e->_apply_mirror(false);
  });
  // Joined while still loading: the peers already here hear of us now.
  if (n->in_world()) {
    n->send(0, Json{{"t", "pv"}, {"v", PROTO}}, true);
    if (mnet)
      for (const auto& [peer, r] : mnet->remotes) _told[peer] = _clock;
  }
  if (mnet) {
    mnet->foes.version = [self](int sender, const Json& m) -> const char* {
      EnemyNet* e = self.get();
      if (!e) return nullptr;
      auto v = whole_of(jget(m, "v"));
      if (!v) return "bad foe protocol";
      // Every player the relay lets in speaks the room's protocol: a lower word contradicts it.
      if (*v < PROTO) return "foe protocol older than the room's";
      // A peer that comes to know us only now may have missed our own word (we were still loading
      // when it joined): it is answered once.
      // Its word and ours usually cross (each side greets the other as it joins), and an answer
      // within the receiver's gap would only be dropped there: such an answer waits the gap out.
      if (*v >= PROTO && e->capable.insert(sender).second) {
        auto told = e->_told.find(sender);
        if (told == e->_told.end() || e->_clock - told->second >= ANSWER_AFTER) e->_tell(sender);
        else e->_owed[sender] = told->second + ANSWER_AFTER;
      }
      return nullptr;
    };
    mnet->foes.state = [self](int sender, const Json& m) -> const char* {
      EnemyNet* e = self.get();
      if (!e) return nullptr;
      // Only the host by the room's rule is heard, or one before it that was only silent a while
      // (this peer may have taken over meanwhile): it hosts again.
      if (sender != e->host()) {
        if (!e->room_host.silent_before_host(sender, e->_clock))
          return e->is_host() ? "foe state to the host" : "foe state from a peer that is not the host";
        e->room_host.heard(sender, e->_clock);
      }
      if (!e->_within(e->_state_window, STATES_PER_SEC)) return "too many foe states";
      e->room_host.heard(sender, e->_clock);
      e->impossible = false;
      ++e->_host_states;
      e->_heard_state(sender, jget(m, "s"));
      const char* why = e->apply_state(jget(m, "s"), jget(m, "f"));
      if (e->impossible) {
        e->impossible = false;
        e->room_host.refuse(sender, why);
        e->_seen.clear();
      }
      return why;
    };
    mnet->foes.hit = [self](int sender, const RemoteMonke& from, const Json& m) -> const char* {
      EnemyNet* e = self.get();
      return e ? e->apply_hit(sender, from, m) : nullptr;
    };
    mnet->foes.kill = [self](int sender, const Json& m) -> const char* {
      EnemyNet* e = self.get();
      return e ? e->apply_kill(sender, m) : nullptr;
    };
  }
}

void EnemyNet::exit_tree() {
  if (mnet) mnet->foes = MonkeNet::NetFoes{};
}

void EnemyNet::_apply_mirror(bool on) {
  ObjectRef<EnemyNet> self(this);
  if (!on) _forwarded.clear();
  for (FoeSpawner* s : spawners()) {
    s->set_net_mirror(on);
    if (on)
      s->net_hit = [self](FoeSpawner& sp, HitTarget& t, int d, const Vec3& k) {
        if (EnemyNet* e = self.get()) e->_forward(sp, t, d, k);
      };
    else
      s->net_hit = nullptr;
  }
  if (!on) _targets.clear();
  // A new host's word is judged from where this peer's copies stand.
  _seen.clear();
  _mirroring = on;
}

void EnemyNet::_share_heads(bool on) {
  std::vector<Vec3> heads;
  if (on && mnet)
    for (const auto& [peer, r] : mnet->remotes)
      if (r && capable.count(peer) && is_finite(r->head) && r->head != Vec3(0.0f)) heads.push_back(r->head);
  for (FoeSpawner* s : spawners())
    if (auto* field = dynamic_cast<SlimeSpawner*>(s))
      for (HitTarget* t : foes_of(*field)) t->others = heads;
  _shared = on;
}

void EnemyNet::_tell(int peer) {
  _told[peer] = _clock;
  _owed.erase(peer);
  if (Net* n = _net()) n->send(peer, Json{{"t", "pv"}, {"v", PROTO}}, true);
}

void EnemyNet::physics_process(double dt) {
  if (dt <= 0.0) return;
  _clock += dt;
  for (auto it = _owed.begin(); it != _owed.end();) {
    const int peer = it->first;
    const bool due = _clock >= it->second;
    ++it;
    if (due) _tell(peer);  // erases its own entry
  }
  const bool room = mnet && _in_room() && !mnet->remotes.empty();
  const bool want = room && host() != 0 && !is_host();
  const size_t before = _group_size;
  spawners();
  if (want != _mirroring || before != _group_size) _apply_mirror(want);
  if (!room) {
    if (_shared) _share_heads(false);
    return;
  }
  if (is_host()) {
    _share_heads(true);
    _countdown -= dt;
    if (_countdown <= 0.0) {
      _countdown = 1.0 / RATE;
      _send_state();
    }
  } else {
    _pull(dt);
  }
}

Json EnemyNet::pack_near(const Vec3& at, Json* forms) {
  struct Entry {
    float d2;
    bool alive;
    size_t spawner;
    int index;
    HitTarget* t;
  };
  std::vector<Entry> near;
  const auto& list = spawners();
  for (size_t si = 0; si < list.size(); ++si) {
    const std::vector<HitTarget*> foes = foes_of(*list[si]);
    for (size_t i = 0; i < foes.size(); ++i) {
      HitTarget* t = foes[i];
      if (!t) continue;
      const float d2 = length_sq(t->foe_position() - at);
      if (!(d2 <= SYNC_R * SYNC_R)) continue;
      near.push_back({d2, t->alive(), si, int(i), t});
    }
  }
  // The nearest living foes win the places; the dead fill what is left, nearest first.
  std::stable_sort(near.begin(), near.end(), [](const Entry& a, const Entry& b) {
    if (a.alive != b.alive) return a.alive;
    return a.d2 < b.d2;
  });
  if (near.size() > size_t(MAX_PER)) near.resize(size_t(MAX_PER));
  std::map<size_t, std::vector<uint8_t>> bytes;
  std::map<size_t, Json> made;
  for (const Entry& e : near) {
    if (forms && e.alive)
      if (const int f = list[e.spawner]->foe_form(*e.t); f >= 0) {
        Json& pairs = made[e.spawner];
        if (!pairs.is_array()) pairs = Json::array();
        pairs.push_back(e.index);
        pairs.push_back(f);
      }
    auto* lf = dynamic_cast<LandFoe*>(e.t);
    const Vec3 p = e.t->foe_position();
    const std::optional<int> hp = e.t->hit_points();
    const float rec[RECORD] = {float(e.index), p.x, p.y, p.z, lf ? lf->yaw() : 0.0f, hp ? float(*hp) : 0.0f,
                               e.alive ? 1.0f : 0.0f};
    put_floats(bytes[e.spawner], rec, RECORD);
  }
  Json s = Json::object();
  for (auto& [si, b] : bytes) s[std::to_string(_keys[si])] = Json::binary(std::move(b));
  if (forms) {
    *forms = Json::object();
    for (auto& [si, pairs] : made) (*forms)[std::to_string(_keys[si])] = std::move(pairs);
  }
  return s;
}

void EnemyNet::_send_state() {
  Net* n = _net();
  if (!n || !mnet) return;
  for (const auto& [peer, r] : mnet->remotes) {
    if (!r || !capable.count(peer)) continue;
    Json forms;
    Json s = pack_near(r->head, &forms);
    // Nothing near it: a word now and then all the same, so that it knows its host is there.
    auto spoke = _spoke.find(peer);
    if (s.empty() && spoke != _spoke.end() && _clock - spoke->second < RoomHost::SPEAK_EVERY) continue;
    _spoke[peer] = _clock;
    size_t bytes = 0;
    for (auto& [k, v] : s.items()) bytes += k.size() + v.get_binary().size();
    Json m{{"t", "en"}, {"s", std::move(s)}};
    if (!forms.empty()) m["f"] = std::move(forms);
    n->send(peer, m, false);
    ++stats.states_sent;
    stats.bytes_sent += bytes;
  }
}

void EnemyNet::_heard_state(int sender, const Json& s) {
  // A new host brings its foes back by its own clock, from when it took over.
  if (sender != _word_of) {
    _word_of = sender;
    for (auto& [t, seen] : _seen) seen.downed = false;
  }
  // A host sends one peer a state a tenth of a second apart at the least, and an empty one (with
  // nothing near that peer) only a whole second after its last: lost ones only make this less.
  _host_secs += s.is_object() && s.empty() ? RoomHost::SPEAK_EVERY : 1.0 / RATE;
}

const char* EnemyNet::apply_state(const Json& s, const Json& forms) {
  if (!s.is_object()) return "bad foe state";
  const auto& list = spawners();
  // What stood beyond the host's reach of this player may have been left out of its word.
  if (mnet && mnet->player) {
    const Vec3 head = mnet->player->head_transform().origin;
    for (auto& [t, seen] : _seen)
      if (!(glm::length(seen.at - head) <= SYNC_R - OUT_MARGIN)) seen.out = true;
  }
  // The whole state is judged before any of it is applied: one impossible record and none counts.
  const std::map<const HitTarget*, Seen> seen_before = _seen;
  std::set<const HitTarget*> named;
  size_t records = 0;
  for (const bool apply : {false, true}) {
    const char* refused = nullptr;
    // The forms first: a foe the records revive then shows at its real size, with its real bar.
    if (apply && !forms.is_null()) refused = _apply_forms(forms);
    for (auto& [k, v] : s.items()) {
      auto key = key_text(k);
      int si = -1;
      if (key)
        for (size_t i = 0; i < _keys.size(); ++i)
          if (_keys[i] == *key) si = int(i);
      if (si < 0 || !v.is_binary() || v.get_binary().size() % (RECORD * 4) != 0 ||
          v.get_binary().size() > size_t(MAX_PER * RECORD * 4)) {
        refused = "bad foe state";
        continue;
      }
      const std::vector<uint8_t>& b = v.get_binary();
      const std::vector<HitTarget*> foes = foes_of(*list[size_t(si)]);
      if (!apply) records += b.size() / (RECORD * 4);
      for (size_t r = 0; r < b.size() / (RECORD * 4); ++r) {
        float f[RECORD];
        for (int j = 0; j < RECORD; ++j) f[j] = get_float(b, r * RECORD + size_t(j));
        const Vec3 p(f[1], f[2], f[3]);
        const bool whole_index = std::isfinite(f[0]) && f[0] == std::floor(f[0]);
        if (!whole_index || f[0] < 0.0f || f[0] >= float(foes.size()) || !is_finite(p) || std::fabs(p.x) > BOUND ||
            std::fabs(p.y) > BOUND || std::fabs(p.z) > BOUND || !std::isfinite(f[4]) || !std::isfinite(f[5]) ||
            (f[6] != 0.0f && f[6] != 1.0f)) {
          refused = "bad foe record";
          continue;
        }
        HitTarget* t = foes[size_t(f[0])];
        auto* lf = dynamic_cast<LandFoe*>(t);
        if (!t || !lf) continue;
        const bool alive = f[6] == 1.0f;
        if (!apply) {
          named.insert(t);
          if (const char* why = _possible(*list[size_t(si)], *lf, alive, p)) {
            _seen = seen_before;
            impossible = true;
            return why;
          }
          continue;
        }
        if (alive && !t->alive()) {
          lf->revive(p);
        } else if (!alive) {
          if (t->alive()) {
            FoeSpawner::quiet_kill = true;
            t->hit_cd = 0.0;
            t->take_hit(1000000, Vec3(0.0f));
            FoeSpawner::quiet_kill = false;
          }
          _targets.erase(t);
          continue;
        }
        if (t->hit_points()) lf->set_hit_points(std::clamp(int(std::clamp(f[5], -1e9f, 1e9f)), 1, HP_CAP));
        if (glm::length(t->foe_position() - p) > SNAP) lf->place(p);
        _targets[t] = Target{p, f[4], 0.0};
        ++stats.states_applied;
      }
    }
    if (apply) return refused;
    // An honest host's word names every foe near this player while it has room for them.
    if (const char* why = _kept_down(named, records < size_t(MAX_PER))) {
      _seen = seen_before;
      impossible = true;
      return why;
    }
  }
  return nullptr;
}

bool EnemyNet::_others_could_strike(const Vec3& at) const {
  if (!mnet) return false;
  for (const auto& [peer, r] : mnet->remotes) {
    if (!r) continue;
    if (mnet->arrow_age(peer) <= ARROW_FLIGHT) return true;
    // Trusted for reach or not: a host takes its own player's blows, and its own word on the others'.
    if (r->head != Vec3(0.0f) && glm::length(r->head - at) <= STRIKE_REACH) return true;
    for (const Vec3& h : r->hands)
      if (r->head != Vec3(0.0f) && glm::length(h - at) <= STRIKE_REACH) return true;
  }
  return false;
}

const char* EnemyNet::_kept_down(const std::set<const HitTarget*>& named, bool room) {
  if (!mnet || !mnet->player) return nullptr;
  const Vec3 head = mnet->player->head_transform().origin;
  const int h = _word_of ? _word_of : host();
  auto hr = mnet->remotes.find(h);
  const RemoteMonke* hoster = hr == mnet->remotes.end() ? nullptr : hr->second;
  for (FoeSpawner* sp : spawners())
    for (HitTarget* t : foes_of(*sp)) {
      auto it = t ? _seen.find(t) : _seen.end();
      if (it == _seen.end() || it->second.alive) continue;
      Seen& s = it->second;
      const std::optional<FoeSpawner::Comeback> back = sp->comeback(*t);
      if (!back) continue;
      auto restart = [&] {
        s.downed = true;
        s.down = _host_secs;
        s.wakes = 0;
        s.late = 0;
      };
      // Beyond the host's sure word of this player's ground: it may have come back and gone down
      // unseen, or come back and walked off.
      const bool watched = glm::length(back->at - head) <= SYNC_R - OUT_MARGIN;
      if (!watched) s.spot_out = true;
      if (!s.downed || !watched) {
        restart();
        continue;
      }
      // Somebody by its spot could have felled it the moment its time brought it back: its time
      // down starts again. (Whether kills woke it is judged at each of them.)
      if (std::isfinite(back->seconds) && _others_could_strike(back->at)) {
        s.down = _host_secs;
        s.late = 0;
        continue;
      }
      const bool due = _host_secs - s.down >= back->seconds + DUE_SLACK || (back->kills > 0 && s.wakes >= back->kills);
      if (!due || (!named.count(t) && !room)) continue;
      // It waits for the host's own player to step away from its spot.
      if (back->away > 0.0f && hoster && hoster->head != Vec3(0.0f) &&
          glm::length(hoster->head - back->at) <= back->away + AWAY_SLACK * std::max(1.0f, hoster->body_scale)) {
        s.late = 0;
        continue;
      }
      if (++s.late >= LATE_STATES) return "a foe kept down past its time";
    }
  return nullptr;
}

bool EnemyNet::_could_strike(const HitTarget& t) const {
  if (_forwarded.count(&t)) return true;  // this player's own blow
  if (!mnet) return false;
  const Vec3 at = t.foe_position();
  // This player near it: its own blow, whose kill the host may have confirmed before this state came.
  if (mnet->player && glm::length(mnet->player->head_transform().origin - at) <= STRIKE_REACH) return true;
  for (const auto& [peer, r] : mnet->remotes)
    if (r && (r->could_reach(at, STRIKE_REACH) || mnet->arrow_age(peer) <= ARROW_FLIGHT)) return true;
  return false;
}

EnemyNet::Moment EnemyNet::_moment() const {
  return Moment{real_seconds ? real_seconds() : _clock, _clock, _host_states};
}

double EnemyNet::_since(const Moment& m) const {
  const Moment now = _moment();
  return std::max({0.0, now.real - m.real, now.game - m.game, double(now.states - std::min(now.states, m.states)) / RATE});
}

const char* EnemyNet::_possible(FoeSpawner& sp, LandFoe& f, bool alive, const Vec3& p) {
  auto [it, fresh] = _seen.try_emplace(&f);
  Seen& s = it->second;
  const float speed = f.top_speed() + KNOCK_CAP;
  const float full = speed * MOVE_BANK + MOVE_SLACK;
  if (fresh) {
    s = Seen{};
    s.at = f.foe_position();
    s.when = _moment();
    s.alive = f.alive();
    s.bank = full;
  }
  const bool out = s.out;
  s.out = false;
  if (alive) {
    if (!sp.holds_ground(p)) return "a foe off its spawner's ground";
    if (!s.alive) {
      if (s.died && _since(s.dead_at) + LAG < sp.least_down(f) * DOWN_SHARE) return "a foe back before its time";
      // Back where its spawner brings it back, and no further from there than it can have gone since
      // (unless it may have come back out of this player's sight).
      if (!out && s.downed && !s.spot_out)
        if (const std::optional<FoeSpawner::Comeback> back = sp.comeback(f); back && glm::length(p - back->at) > full)
          return "a foe back away from its spot";
      s.bank = full;
    } else if (out) {
      s.bank = full;
    } else {
      s.bank = std::min(full, s.bank + speed * float(_since(s.when)));
      const float moved = glm::length(p - s.at);
      if (moved > s.bank) return "a foe faster than its kind";
      s.bank -= moved;
    }
    s.at = p;
  } else if (s.alive) {
    if (!out && !_could_strike(f)) return "a foe dead with nobody to strike it";
    // It died after the host's last word of it alive, at the earliest, and by this word at the latest.
    s.died = true;
    s.dead_at = s.when;
    s.spot_out = false;
    s.downed = true;
    s.down = _host_secs;
    s.wakes = 0;
    s.late = 0;
    for (HitTarget* g : foes_of(sp)) {
      auto w = g && g != &f ? _seen.find(g) : _seen.end();
      if (w == _seen.end() || w->second.alive || !w->second.downed || !sp.wakes(f, *g)) continue;
      // This death may have woken it (the host's count is its own) and a blow from somebody by its
      // spot felled it at once, which starts the count again.
      const std::optional<FoeSpawner::Comeback> back = sp.comeback(*g);
      if (back && _others_could_strike(back->at)) w->second.wakes = 0;
      else ++w->second.wakes;
    }
  }
  s.alive = alive;
  s.when = _moment();
  return nullptr;
}

const char* EnemyNet::_apply_forms(const Json& forms) {
  if (!forms.is_object()) return "bad foe form";
  const auto& list = spawners();
  const char* refused = nullptr;
  for (auto& [k, v] : forms.items()) {
    auto key = key_text(k);
    int si = -1;
    if (key)
      for (size_t i = 0; i < _keys.size(); ++i)
        if (_keys[i] == *key) si = int(i);
    if (si < 0 || !v.is_array() || v.size() % 2 != 0 || v.size() > size_t(2 * MAX_PER)) {
      refused = "bad foe form";
      continue;
    }
    const std::vector<HitTarget*> foes = foes_of(*list[size_t(si)]);
    for (size_t j = 0; j + 1 < v.size(); j += 2) {
      auto index = whole_of(v[j]);
      auto form = whole_of(v[j + 1]);
      if (!index || !form || *index < 0 || *index >= int64_t(foes.size()) || !foes[size_t(*index)] || *form < 0 ||
          *form > int64_t(INT32_MAX) || !list[size_t(si)]->set_foe_form(*foes[size_t(*index)], int(*form)))
        refused = "bad foe form";
    }
  }
  return refused;
}

void EnemyNet::_pull(double dt) {
  const float k = 1.0f - std::exp(-PULL * float(dt));
  // Only foes that still stand in a synced spawner's list are pulled.
  std::set<HitTarget*> present;
  for (FoeSpawner* s : spawners())
    for (HitTarget* t : foes_of(*s)) present.insert(t);
  for (auto it = _targets.begin(); it != _targets.end();) {
    HitTarget* t = it->first;
    Target& g = it->second;
    g.age += dt;
    if (g.age > STALE || !present.count(t) || !t->alive()) {
      it = _targets.erase(it);
      continue;
    }
    auto* lf = dynamic_cast<LandFoe*>(t);
    Node3D* n = t->foe_node();
    if (!lf || !n) {
      ++it;
      continue;
    }
    Vec3 p = t->foe_position();
    p.x += (g.at.x - p.x) * k;
    p.z += (g.at.z - p.z) * k;
    const bool own_height = n->is_physics_processing() && !lf->net_mirrored();
    if (!own_height) p.y += (g.at.y - p.y) * k;
    n->set_global_position(p);
    lf->set_yaw(angle_toward(lf->yaw(), g.yaw, k));
    ++it;
  }
}

void EnemyNet::_forward(FoeSpawner& s, HitTarget& t, int damage, const Vec3& knock) {
  Net* n = _net();
  const int h = host();
  if (!n || h == 0 || h == n->my_peer) return;
  const int si = _index_of(&s);
  if (si < 0) return;
  const std::vector<HitTarget*> foes = foes_of(s);
  auto it = std::find(foes.begin(), foes.end(), &t);
  if (it == foes.end()) return;
  const Vec3 k = is_finite(knock) ? knock : Vec3(0.0f);
  n->send(h, Json{{"t", "eh"}, {"s", _keys[size_t(si)]}, {"i", int(it - foes.begin())}, {"d", damage}, {"k", {k.x, k.y, k.z}}},
          true);
  _forwarded.insert(&t);
  ++stats.hits_sent;
}

void EnemyNet::_log_excess(int from, int damage) {
  if (_excess_logged.count(from)) return;
  _excess_logged[from] = _clock;
  log_warn(strf("EnemyNet: peer %d forwarded a hit of %d, more than any hit can deal; taken as %d", from, damage,
                max_damage()));
}

const char* EnemyNet::apply_hit(int from, const RemoteMonke& who, const Json& m) {
  if (!mnet || !is_host() || !mnet->remotes.count(from)) return "foe hit to a peer that is not the host";
  if (!_within(_windows[from], HITS_PER_SEC)) return "too many foe hits";
  auto key = whole_of(jget(m, "s"));
  auto index = whole_of(jget(m, "i"));
  auto damage = whole_of(jget(m, "d"));
  if (!key || !index || !damage || *key < 0 || *key > int64_t(UINT32_MAX)) return "bad foe hit";
  int si = -1;
  const auto& list = spawners();
  for (size_t i = 0; i < _keys.size(); ++i)
    if (_keys[i] == uint32_t(*key)) si = int(i);
  if (si < 0) return "foe hit on an unknown spawner";
  if (*damage < 1) return "bad foe hit";
  const std::vector<HitTarget*> foes = foes_of(*list[size_t(si)]);
  if (*index < 0 || *index >= int64_t(foes.size())) return "foe hit on an unknown foe";
  HitTarget* t = foes[size_t(*index)];
  if (!t || !t->alive()) return nullptr;  // it died meanwhile: an honest race, said by nobody
  if (!who.could_reach(t->foe_position(), HIT_TRUST)) return "foe hit out of reach";
  int d = int(std::min<int64_t>(*damage, int64_t(INT32_MAX)));
  if (d > max_damage()) {
    _log_excess(from, d);
    d = max_damage();
  }
  Vec3 k(0.0f);
  if (auto kv = jto_vec3(jget(m, "k"))) {
    k = *kv;
    const float l = glm::length(k);
    if (l > KNOCK_CAP) k *= KNOCK_CAP / l;
  }
  FoeSpawner::quiet_kill = true;
  t->hit_cd = 0.0;
  const bool killed = t->take_hit(d, k);
  FoeSpawner::quiet_kill = false;
  ++stats.hits_applied;
  // The kill is the hitter's to be paid for: it alone hears that its hit killed.
  if (killed)
    if (Net* n = _net()) n->send(from, Json{{"t", "ek"}, {"s", _keys[size_t(si)]}, {"i", *index}}, true);
  return nullptr;
}

const char* EnemyNet::apply_kill(int from, const Json& m) {
  if (is_host() || from != host()) return "foe kill from a peer that is not the host";
  auto key = whole_of(jget(m, "s"));
  auto index = whole_of(jget(m, "i"));
  if (!key || !index) return "bad foe kill";
  const auto& list = spawners();
  for (size_t i = 0; i < _keys.size() && i < list.size(); ++i) {
    if (int64_t(_keys[i]) != *key) continue;
    const std::vector<HitTarget*> foes = foes_of(*list[i]);
    if (*index < 0 || *index >= int64_t(foes.size()) || !foes[size_t(*index)]) return "foe kill of an unknown foe";
    // Each of this player's hits is confirmed at most once; a kill nobody here forwarded pays nothing.
    HitTarget* t = foes[size_t(*index)];
    if (!_forwarded.erase(t)) return "foe kill of a foe this player did not hit";
    list[i]->confirmed_kill(*t);
    ++stats.kills_confirmed;
    return nullptr;
  }
  return "foe kill on an unknown spawner";
}

}  // namespace vt
