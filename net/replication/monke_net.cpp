/*
 * Ties the local player to a room: join, leave and packet signals drive puppets, rafts and
 * helpers, while the player's own pose and belongings go out to the others. enter_tree builds
 * drops, lift and hold and fills their hooks before it connects the signals. physics_process then
 * sets the order of each step: joining, idleness, helpers, and last the sending of what changed.
 * Poses go unreliably and thinned by distance; looks go reliably, on a change and again to each
 * newcomer. Puppets and rafts come from pools and are reset on the way back, so the next peer
 * starts from defaults.
 */
#include "net/replication/monke_net.h"
#include "sword/gear_models.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/audio/audio_player.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/scene3d/label_3d.h"
#include "game/avatar/armour_look.h"
#include "game/avatar/cosmetics.h"
#include "game/avatar/synth_sfx.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "game/rules/item_table.h"
#include "game/rules/player_health.h"
#include "net/backend.h"
#include "net/net.h"
#include "net/replication/leave_beams.h"
#include "net/replication/monke_hold.h"
#include "net/replication/monke_lift.h"
#include "net/replication/remote_monke.h"
#include "net/replication/shared_drops.h"
#include "net/replication/bug_beetle.h"
#include "net/voice.h"
#include "player/monke_player.h"
#include "ui/item_models.h"

namespace vt {

namespace {

constexpr double SEND_STEP = 1.0 / MonkeNet::SEND_RATE;
constexpr double RAFT_STEP = 1.0 / MonkeNet::RAFT_RATE;
constexpr const char* WARN_TEXT = "STILL THERE?\nMOVE OR YOU'LL BE DISCONNECTED (%d)";
const Vec3 RAFT_PARK{0.0f, -500.0f, 0.0f};

void put_quat(AvatarState& s, int at, const Quat& q) {
  s[at] = q.x;
  s[at + 1] = q.y;
  s[at + 2] = q.z;
  s[at + 3] = q.w;
}

}  // namespace

// Twelve numbers: the basis vectors x, y and z, then the origin. json_xf reads the same order, so
// the two have to change together.
Json xf_json(const Transform3D& x) {
  return Json::array({x.basis.x().x, x.basis.x().y, x.basis.x().z, x.basis.y().x, x.basis.y().y, x.basis.y().z,
                      x.basis.z().x, x.basis.z().y, x.basis.z().z, x.origin.x, x.origin.y, x.origin.z});
}

// One bad entry rejects the whole transform, so a caller does not get a half-filled one. The range
// is tested on the double, before narrowing to float could turn a huge number into infinity.
std::optional<Transform3D> json_xf(const Json& v) {
  if (!v.is_array() || v.size() != 12) return std::nullopt;
  float f[12];
  for (int i = 0; i < 12; ++i) {
    if (!v[i].is_number()) return std::nullopt;
    double d = v[i].get<double>();
    if (!std::isfinite(d) || std::fabs(d) > MonkeNet::SANE_LIMIT) return std::nullopt;
    f[i] = float(d);
  }
  Basis b;
  b.m[0] = Vec3(f[0], f[1], f[2]);
  b.m[1] = Vec3(f[3], f[4], f[5]);
  b.m[2] = Vec3(f[6], f[7], f[8]);
  return Transform3D(b, Vec3(f[9], f[10], f[11]));
}

MonkeNet::MonkeNet() : Node3D("MonkeNet") {
  set_physics_process(true);
}

MonkeNet::~MonkeNet() = default;

// A net set on the hub wins over the global one. The result can be null, which callers have to
// check.
Net* MonkeNet::_net() const { return net ? net : Net::main; }

bool MonkeNet::_in_room() const {
  Net* n = _net();
  return n && n->in_world();
}

// Helpers are made only when missing, but their hooks are filled on each entry. Player, net and
// the zone test are copied into them here, so set those first; a later change does not reach the
// copies by itself.
void MonkeNet::enter_tree() {
  SceneTree* t = tree();
  // Without a display the idle check goes off and stays off.
  afk_enabled = afk_enabled && t && t->has_display();
  // The shared drops: the others see what this player drops, and claims are checked for reach.
  if (!drops) {
    auto d = std::make_unique<SharedDrops>();
    d->set_name("SharedDrops");
    drops = add_child(std::move(d));
  }
  drops->player = player;
  // The other players' bodies are walls to this player's walk, where their latest states put them.
  if (player) {
    // The callback lives in the player, which may outlast the hub, so it holds a checked reference
    // instead of this. Once the hub is gone it reports no bodies.
    ObjectRef<MonkeNet> self(this);
    player->other_bodies = [self] {
      std::vector<OtherBodies::Body> out;
      if (MonkeNet* me = self.get())
        for (const auto& [peer, r] : me->remotes)
          if (r)
            if (auto b = r->walk_body()) out.push_back(*b);
      return out;
    };
  }
  // A peer without a puppet reaches nothing, so its claims fail this test.
  drops->reach = [this](int peer, const Vec3& p) {
    auto it = remotes.find(peer);
    return it != remotes.end() && it->second && it->second->could_reach(p, SharedDrops::CLAIM_TRUST);
  };
  drops->send = [this](int peer, const Json& m) { _send_one(peer, m, true); };
  drops->net = net;
  drops->hand_has_fruit = [this](int hand) { return fruit_in_hand && !fruit_in_hand(hand).empty(); };
  SharedDrops::me = drops;
  // Holding hands and lifting get the same hooks.
  PeerHooks hooks;
  hooks.send = [this](int peer, const Json& m, bool reliable) { _send_one(peer, m, reliable); };
  hooks.hand_busy = [this](int hand) {
    if (sword.holder && sword.holder() == hand) return true;
    HeldSlots h = held_now();
    // The slots are those of held_now: for hand 1, slot 2 is its potion and slot 4 its fruit. The
    // range test comes first so that a bad index does not read outside them.
    return hand >= 0 && hand <= 1 && (!h[1 + hand].empty() || !h[3 + hand].empty());
  };
  hooks.player = player;
  hooks.in_safe_zone = in_safe_zone;
  hooks.holds_hands_with = [this](int peer) { return _holds_hands_with(peer); };
  if (!lift) lift = std::make_unique<MonkeLift>();
  // Copied before feedback is set below, so lifting stays without the plop, the pulse and the
  // hand-holding sign.
  lift->hooks = hooks;
  if (!_plop) {
    _plop = create_child<AudioPlayer>("HoldPlop");
    _plop->set_stream(SynthSfx::plop());
    _plop->set_volume_db(-8.0f);
  }
  hooks.feedback = [this](bool on) {
    _plop->set_pitch_scale(on ? 1.3f : 0.9f);
    _plop->play();
    if (player && player->vr)
      for (int h = 0; h < 2; ++h) player->pulse(h, on ? 0.25f : 0.15f, 0.06f);
    if (player) player->show_sign(on ? "HOLDING HANDS" : "LET GO");  // seen at the desk too
  };
  if (!hold) hold = std::make_unique<MonkeHold>();
  hold->hooks = hooks;
  if (Net* n = _net()) {
    n->peer_joined.connect(this, [this](int peer, Json info) { _on_joined(peer, info); });
    n->peer_left.connect(this, [this](int peer) { _on_left(peer); });
    n->packet.connect(this, [this](int sender, Json m) { _on_packet(sender, m); });
    n->left_world.connect(this, [this] { _on_left_world(); });
    n->joined.connect(this, [this](const std::string&) {
      // Brings the next profile to within a second of each join. Without this, a rejoin with
      // unchanged gear would wait out the rest of the period.
      _prof_left = 1.0;
      _prof_gap = 0.0;
    });
    n->joined.connect(this, [this](const std::string&) {
      Net* nn = _net();
      // Runs on each join, hence the test for a microphone that is already started. Spectators do
      // not open one.
      if (voice && nn && !nn->spectator && !voice->mic_started()) voice->start_mic();
    });
  }
  if (!beams) beams = add_child(std::make_unique<LeaveBeams>());
  if (!voice) {
    auto v = std::make_unique<Voice>();
    v->net = ObjectRef<Net>(_net());
    v->voice_of = [this](int peer) -> AudioPlayer3D* {
      auto it = remotes.find(peer);
      return it != remotes.end() && it->second ? it->second->voice : nullptr;
    };
    voice = add_child(std::move(v));
  }
  // The automatic join.
  Net* n = _net();
  Backend* be = Backend::main;
  // A local mode, a given server host or a backend already online lets the first physics step do
  // the join. Otherwise the join waits for the backend to report itself online.
  if (n && (!n->local_mode().empty() || !n->opt.server_host.empty() || (be && be->online()))) {
    _auto_pending = true;
  } else if (be) {
    // This can fire again after a lost connection; _auto_join leaves a player who is already in a
    // world where it is.
    be->status_changed.connect(this, [this](bool online) {
      if (online) _auto_join();
    });
  }
}

void MonkeNet::exit_tree() {
  // Cleared only if it still points at this hub's drops, so the global of a hub that took over is
  // left alone.
  if (SharedDrops::me == drops) SharedDrops::me = nullptr;
}

void MonkeNet::_auto_join() {
  if (spectator_replay && spectator_replay()) return;
  Net* n = _net();
  if (!n) return;
  if (Backend* be = Backend::main; be && be->online() && !bug_hunter) {
    ObjectRef<MonkeNet> self(this);
    Pending<int> count = be->bug_hunter_count();
    // The answer comes later, when the hub may be gone or the hunter already set, so both are
    // tested again. The tier is raised to at least 1.
    count.then([self](int c) {
      MonkeNet* me = self.get();
      if (me && c > 0 && !me->bug_hunter) me->set_bug_hunter(true, std::max(1, BugBeetle::tier_of(c)));
    });
  }
  // Does not wait for the count above: the room is joined at once and the hunter look may follow.
  if (!n->in_world()) n->join_public();
}

// Peers whose puppet still has its head at the origin are left out, since that is no real position
// yet.
std::vector<Vec3> MonkeNet::heads_here_before() const {
  std::vector<Vec3> out;
  Net* n = _net();
  if (!n) return out;
  for (const auto& [peer, r] : remotes)
    if (r && r->head != Vec3(0.0f) && n->here_before.count(peer)) out.push_back(r->head);
  return out;
}

// " bob " becomes "BOB'S RAFT", and a blank name gives plain "RAFT".
std::string MonkeNet::raft_owner_text(const std::string& name) {
  std::string s = text_upper(text_trim(name));
  return s.empty() ? "RAFT" : s + "'S RAFT";
}

// Pools.

RemoteMonke* MonkeNet::_make_puppet() {
  auto r = std::make_unique<RemoteMonke>();
  RemoteMonke* p = add_child(std::move(r));
  p->hide();
  p->set_process(false);
  return p;
}

void MonkeNet::build_pool() {
  Train* train = Train::main;
  // Queues the job when there is a train and runs it on the spot otherwise, so what follows must
  // not count on it being done. The jobs capture ids and kinds by value because they can run after
  // the loops have ended.
  auto job = [&](std::function<void()> fn, const char* name) {
    if (train)
      train->add(this, std::move(fn), std::nullopt, 0.0, name);
    else
      fn();
  };
  for (const std::string& id : GearModels::ids()) job([id] { GearModels::mesh(id); }, "gear mesh");
  for (const ItemRow& row : ItemTable::ITEMS())
    if (ArmourLook::has(row.id)) job([id = std::string(row.id)] { ArmourLook::mesh(id); }, "armour mesh");
  job([this] {
    if (!find_child("RemoteArrows", false)) add_child(std::make_unique<Node3D>("RemoteArrows"));
  }, "remote arrows");
  if (drops) drops->build();
  for (const auto& [kind, size] : RemoteMonke::FRUIT_SIZE) job([k = kind] { ItemModels::mesh(k); }, "fruit mesh");
  for (int i = 0; i < POOL; ++i) {
    job([this] { _free.push_back(_make_puppet()); }, "remote monke");
    if (raft && make_raft)
      job([this] {
        // A raft enters the pool already put back and with a neutral sign, the state in which
        // _raft_for expects it.
        if (auto r = make_raft()) {
          if (r->put_back) r->put_back();
          if (r->set_sign) r->set_sign("RAFT");
          _free_rafts.push_back(*r);
        }
      }, "remote raft");
  }
}

// An empty pool is no failure: a fuller room, or a join before the queued jobs have run, gets a
// new puppet, which joins the pool when its peer leaves.
RemoteMonke* MonkeNet::_take_puppet() {
  while (!_free.empty()) {
    RemoteMonke* r = _free.back();
    _free.pop_back();
    if (r) return r;
  }
  return _make_puppet();
}

void MonkeNet::_put_back(RemoteMonke* r) {
  if (!r) return;
  // Worked out before anything is reset, so the resets can't hide that the puppet was in use.
  bool used = r->peer != 0 || r->bug_hunter || r->ghost || r->vanished || r->dead_ghost;
  r->set_display_name(RemoteMonke::DEFAULT_NAME);
  r->set_fx(1.0f, false);
  r->set_fur({9, 9, 9});
  r->set_cosmetics({});
  if (used) r->reset_extras();
  r->peer = 0;
  // The origin is the mark of a puppet not placed yet: it gets no beam on leaving and can't be
  // grabbed or lifted. Waiting poses go too, so the next peer does not inherit them.
  r->head = Vec3(0.0f);
  r->_target.clear();
  if (r->voice) r->voice->stop();
  r->hide();
  r->place_body();
  r->set_process(false);
  _free.push_back(r);
}

// Gives the peer its existing raft, else a pooled one, else a new one, and null when none can be
// made. The sign is written only when the raft is first assigned, so a later call with another
// name does not change it.
NetRaft* MonkeNet::_raft_for(int peer, const std::string& name) {
  auto it = _rafts.find(peer);
  if (it == _rafts.end()) {
    std::optional<NetRaft> r;
    if (!_free_rafts.empty()) {
      r = _free_rafts.back();
      _free_rafts.pop_back();
    } else if (make_raft) {
      r = make_raft();
    }
    if (!r) return nullptr;
    it = _rafts.emplace(peer, *r).first;
    if (it->second.set_sign) it->second.set_sign(raft_owner_text(name));
  }
  return &it->second;
}

// Players joining and leaving.

void MonkeNet::_on_joined(int peer, const Json& info) {
  // Peer 0 addresses everybody in the send calls, so it gets no puppet. A repeated join is
  // ignored, as it would take a second puppet and lose track of the first.
  if (peer == 0 || remotes.count(peer)) return;
  RemoteMonke* r = _take_puppet();
  r->set_process(true);
  r->show();
  r->peer = peer;
  std::string name = jstr(info, "name", "MONKE");
  if (name.empty()) name = "MONKE";
  r->set_display_name(name);
  remotes[peer] = r;
  // Makes the next pose count as changed even if this player stands still, and the window then
  // keeps its refreshes close together for a while.
  _has_last = false;
  _join_window = JOIN_WINDOW;
  if (raft) _raft_for(peer, name);
  std::string mine = Settings::get() ? Settings::get()->player_name : std::string();
  if (Net* n = _net(); n && !n->player_name.empty()) mine = n->player_name;
  _send_one(peer, Json{{"t", "look"}, {"name", mine}}, true);
  if (drops) drops->peer_joined(peer);
  // From here on only what differs from a fresh puppet is sent, so a plain player sends just the
  // name. These tests rely on the defaults that _put_back restores, such as scale 1 and fur 9, 9,
  // 9; change both together.
  if (vanished) _send_one(peer, Json{{"t", "van"}, {"on", true}}, true);
  if (giant_join_packet) {
    Json g = giant_join_packet();
    if (!g.is_null() && !(g.is_object() && g.empty())) _send_one(peer, g, true);
  }
  if (ghost_death) _send_one(peer, Json{{"t", "gst"}, {"on", true}}, true);
  if (my_scale != 1.0f || my_ghost) _send_one(peer, Json{{"t", "fx"}, {"s", my_scale}, {"g", my_ghost}}, true);
  if (Cosmetics::allowed() && !my_cosmetics.empty())
    _send_one(peer, Json{{"t", "cos"}, {"ids", my_cosmetics}}, true);
  if (my_fur != std::array<int, 3>{9, 9, 9}) _send_one(peer, Json{{"t", "col"}, {"c", my_fur}}, true);
  if (bug_hunter) _send_one(peer, Json{{"t", "bug"}, {"on", true}, {"n", bug_tier}}, true);
  if (my_stilts) _send_one(peer, Json{{"t", "stl"}, {"on", true}}, true);
  // Uses the last state compared in physics_process, not a fresh reading, so a newcomer hears what
  // the others have; a newer change then goes out to everybody.
  if (_last_held && !held_empty(*_last_held))
    _send_one(peer, held_packet(std::vector<std::string>(_last_held->begin(), _last_held->end())), true);
  if (_last_worn && !_last_worn->armour.empty()) _send_one(peer, Json{{"t", "arm"}, {"w", _last_worn->armour}}, true);
}

void MonkeNet::_on_left(int peer) {
  auto it = remotes.find(peer);
  if (it != remotes.end()) {
    RemoteMonke* r = it->second;
    // Has to come before _put_back, which moves the head to the origin. The beam lands half a body
    // scale below the head: 1.0 lower for a player at scale 2.
    if (r && r->head != Vec3(0.0f) && beams) beams->fire(r->head - Vec3(0.0f, 0.5f * r->body_scale, 0.0f));
    _put_back(r);
    remotes.erase(it);
  }
  if (auto rt = _rafts.find(peer); rt != _rafts.end()) {
    if (rt->second.put_back) rt->second.put_back();
    _free_rafts.push_back(rt->second);
    _rafts.erase(rt);
  }
  _cooldown.erase(peer);
  _last_of.erase(peer);
  _arrow_burst.erase(peer);
  _arrow_last.erase(peer);
  // The peer is already out of remotes here, so both helpers find no puppet and only clear their
  // own links.
  if (lift) lift->peer_left(peer, remotes);
  if (hold) hold->peer_left(peer, remotes);
  if (auto pt = _plats.find(peer); pt != _plats.end()) {
    for (Node3D* p : pt->second)
      if (p) p->queue_free();
    _plats.erase(pt);
  }
  if (drops) drops->peer_left(peer);
}

void MonkeNet::_on_left_world() {
  // No beams here, unlike in _on_left, because it is the local player who leaves.
  for (auto& [peer, r] : remotes) _put_back(r);
  remotes.clear();
  // Nobody is left to answer for the bottles handed over: they come back.
  while (!_potions_out.empty()) _potion_returns(0);
  for (auto& [peer, rf] : _rafts) {
    if (rf.put_back) rf.put_back();
    _free_rafts.push_back(rf);
  }
  _rafts.clear();
  _cooldown.clear();
  _last_of.clear();
  _arrow_burst.clear();
  _arrow_last.clear();
  if (lift) lift->clear();
  if (hold) hold->clear();
  for (auto& [peer, pair] : _plats)
    for (Node3D* p : pair)
      if (p) p->queue_free();
  _plats.clear();
  if (drops) drops->clear();
  // The first pose in the next room is then sent as changed, even if it equals the last one.
  _has_last = false;
}

// What the local player shows.

std::optional<std::pair<int, Node3D*>> MonkeNet::riding_frame() const {
  // The local raft is asked first, then those of the peers. Each hook is tested before use, and a
  // raft counts only while it is visible and this player is aboard.
  Net* n = _net();
  if (raft && raft->node && raft->visible && raft->visible() && raft->aboard && raft->aboard())
    return std::make_pair(n ? n->my_peer : 0, raft->node);
  for (const auto& [peer, r] : _rafts)
    if (r.node && r.visible && r.visible() && r.aboard && r.aboard()) return std::make_pair(peer, r.node);
  return std::nullopt;
}

// Turns an owner id, as riding_frame pairs with a raft, back into that raft's node. An unknown
// owner or a hidden raft gives null.
Node3D* MonkeNet::frame_node(int owner) const {
  Net* n = _net();
  if (owner != 0 && n && owner == n->my_peer) {
    if (raft && raft->node && raft->visible && raft->visible()) return raft->node;
    return nullptr;
  }
  auto it = _rafts.find(owner);
  if (it != _rafts.end() && it->second.node && it->second.visible && it->second.visible()) return it->second.node;
  return nullptr;
}

// Slot 0 is the held tool, 1 and 2 the potions, 3 and 4 the fruit of the two hands. Sword and axe
// are left out because state() has its own fields for them. Only the first potion kind of a hand
// is shown, and a fruit without a listed size is skipped.
MonkeNet::HeldSlots MonkeNet::held_now() const {
  HeldSlots h;
  if (sword.exists && sword.exists() && sword.held_id) {
    std::string id = sword.held_id();
    if (id != "sword" && id != "axe") h[0] = id;
  }
  for (int hand = 0; hand < 2; ++hand) {
    if (potions_in_hand) {
      std::vector<std::string> kinds = potions_in_hand(hand);
      if (!kinds.empty()) h[1 + hand] = kinds.front();
    }
    if (fruit_in_hand) {
      std::string f = fruit_in_hand(hand);
      if (RemoteMonke::FRUIT_SIZE.count(f)) h[3 + hand] = f;
    }
  }
  return h;
}

bool MonkeNet::held_empty(const HeldSlots& h) {
  return std::all_of(h.begin(), h.end(), [](const std::string& s) { return s.empty(); });
}

// Takes lists of different lengths: missing slots become empty strings, and with fewer than five
// entries the fruit field is left out.
Json MonkeNet::held_packet(const std::vector<std::string>& h) {
  Json m{{"t", "held"}, {"i", h.size() > 0 ? h[0] : std::string()}};
  m["p"] = Json::array({h.size() > 1 ? h[1] : std::string(), h.size() > 2 ? h[2] : std::string()});
  if (h.size() >= 5) m["f"] = Json::array({h[3], h[4]});
  return m;
}

WornState MonkeNet::worn_now() const {
  if (!worn_source) return WornState{{}, my_stilts};
  WornState w = worn_source();
  // An empty slot and a missing one have to compare equal, or physics_process would send an outfit
  // that looks the same.
  std::erase_if(w.armour, [](const auto& e) { return e.second.empty(); });
  return w;
}

Json MonkeNet::prof_packet() const {
  return Json{{"k", "prof"}, {"p", web_profile ? web_profile() : Json::object()}};
}

// Fills the pose by fixed position: 0 to 6 the head's place and rotation, 7 to 20 seven numbers
// per hand, 21 to 26 three curls per hand, 27 the hand with the sword and 28 its state. For hand 1
// that means 14 onward and 24 onward. Without a player the state is all zeros.
AvatarState MonkeNet::state() const {
  AvatarState s{};
  if (!player) return s;
  Transform3D head = player->head_transform();
  s[0] = head.origin.x;
  s[1] = head.origin.y;
  s[2] = head.origin.z;
  put_quat(s, 3, head.basis.get_quaternion());
  for (int h = 0; h < 2; ++h) {
    Transform3D x = player->hand_transform(h);
    int o = 7 + 7 * h;
    s[o] = x.origin.x;
    s[o + 1] = x.origin.y;
    s[o + 2] = x.origin.z;
    put_quat(s, o + 3, x.basis.get_quaternion());
    for (int c = 0; c < 3; ++c) s[21 + 3 * h + c] = player->curl[h][c];
  }
  bool has_sword = sword.exists && sword.exists();
  s[27] = has_sword && sword.holder ? float(sword.holder()) : -1.0f;
  float word = 2.0f;  // no sword
  // An owned sword puts its hip value here, or 0 without that hook; one that is not owned keeps 2.
  // An axe adds ten, so an owned axe with hip value 1 reads 11.
  if (has_sword && sword.owned && sword.owned()) word = sword.hip ? float(sword.hip()) : 0.0f;
  if (has_sword && sword.tool && sword.tool() == "axe") word += 10.0f;
  s[28] = word;
  return s;
}

// The fixed-rate step.

double MonkeNet::_relay_seconds(double dt) {
  // Counts the longer of game time and real time, so a stall does not delay the keep-alive: a step
  // of 0.02 after 3 real seconds counts as 3. The first call has nothing to compare with and
  // counts dt. It moves stored clocks, so call it once a step.
  const double real = real_seconds ? real_seconds() : _clock;
  const double passed = _last_real ? std::max(dt, real - *_last_real) : dt;
  _last_real = real;
  _relay_clock += passed;
  return passed;
}

void MonkeNet::physics_process(double dt) {
  _clock += dt;
  Net* n = _net();
  if (_auto_pending) {
    _auto_pending = false;
    _auto_join();
  }
  // The automatic join above still runs for a spectator, but nothing below does.
  if (n && n->spectator) return;
  const bool in_world = n && n->in_world();
  if (in_world && !_was_in_world && (!at_play || at_play())) entered_at_play.emit();
  _was_in_world = in_world;
  // Has to run before the room test, because movement outside a room can be what brings an idle
  // player back in. It can also remove the player from the room, which is why the world is tested
  // again right after it.
  _afk_tick(dt);
  if (!n || !n->in_world()) return;
  if (voice) {
    Settings* st = Settings::get();
    std::string mode = st ? st->mic_mode : std::string();
    // Any other mode leaves the microphone open, and so do missing settings.
    voice->muted = mode == "OFF" || (mode == "PUSH TO TALK" && !(player && player->talk_held()));
  }
  std::string name = Settings::get() ? Settings::get()->player_name : std::string();
  if (!n->player_name.empty()) name = n->player_name;
  if (!_name_known || name != _last_name) {
    // The first name is only remembered, as _on_joined gives it to each peer; later changes go to
    // everybody.
    bool first = !_name_known;
    _name_known = true;
    _last_name = name;
    if (!first) _send_all(Json{{"t", "look"}, {"name", name}}, true);
  }
  _hits_tick(dt);
  _potions_tick(dt);
  if (lift) {
    // Copied on every step, so lifting and holding follow a centre that moves or is set late.
    lift->safe_centre = safe_centre;
    lift->tick(dt, remotes);
  }
  if (hold) {
    hold->safe_centre = safe_centre;
    hold->tick(dt, remotes);
  }
  _prof_tick(dt);
  HeldSlots held = held_now();
  if (!_last_held || *_last_held != held) {
    // Empty hands on the first look are not worth a packet, since they are what a fresh puppet
    // shows.
    bool first = !_last_held;
    _last_held = held;
    if (!(first && held_empty(held)))
      _send_all(held_packet(std::vector<std::string>(held.begin(), held.end())), true);
  }
  WornState worn = worn_now();
  if (!_last_worn || *_last_worn != worn) {
    // On the first pass this is an empty outfit, so a player wearing no armour sends no "arm".
    const WornState before = _last_worn.value_or(WornState{});
    _last_worn = worn;
    if (worn.armour != before.armour) _send_all(Json{{"t", "arm"}, {"w", worn.armour}}, true);
    send_stilts(worn.stilts);
  }
  // A watcher counts as a receiver although it has no puppet here.
  bool receivers = !remotes.empty() || n->watched > 0;
  _state_left -= dt;
  if (_state_left <= 0.0 && receivers) {
    _state_left = SEND_STEP;
    _send_state();
  }
  _here_left -= _relay_seconds(dt);
  // The keep-alive: a dedicated server counts only changed states as activity, so a player who is
  // busy without moving (reading, typing at the desk) says "here" too, not only a player alone.
  const bool quiet = remotes.empty() || _relay_clock - _changed_at >= ALONE_HERE;
  // Stops once the idle warning is due, so the keep-alive does not hold the place of a player who
  // is away.
  if (quiet && _here_left <= 0.0 && afk_idle < AFK_WARN) {
    _here_left = ALONE_HERE;
    _send_all(Json{{"t", "here"}}, false);
  }
  _raft_left -= dt;
  if (raft && raft->visible && raft->visible() && _raft_left <= 0.0 && receivers && raft->net_state) {
    _raft_left = RAFT_STEP;
    Json m{{"t", "raft"}, {"d", raft->net_state()}};
    if (raft->hull_pack) m["hd"] = raft->hull_pack();
    _send_all(m, false);
  }
}

void MonkeNet::_send_state() {
  Net* n = _net();
  if (!n) return;
  ++_ticks;
  // Poses are compared in encoded form, so a movement that the encoding does not show counts as
  // standing still.
  Json enc = StateCodec::encode(state());
  bool changed = !_has_last || enc != _last_encoded;
  if (changed) _changed_at = _relay_clock;
  _still += SEND_STEP;
  // The first states after a join can overtake the relay's news of the join and be dropped on the
  // other side; a still player would then stay unseen until its refresh. Soon after a join the
  // refresh comes sooner.
  const double refresh_after = _join_window > 0.0 ? JOIN_RESEND : STILL_REFRESH;
  _join_window -= SEND_STEP;
  if (!changed && _still < refresh_after) return;
  bool refresh = !changed;
  _last_encoded = enc;
  _has_last = true;
  _still = 0.0;
  Json msg;
  // A changed pose goes out as bare binary where the codec gives one. A refresh needs the wrapper,
  // because the "r" mark has no place in the bare form.
  if (refresh || !enc.is_binary()) {
    msg = Json{{"t", "s"}, {"d", enc}};
    if (refresh) msg["r"] = 1;
  } else {
    msg = enc;
  }
  Json frame;
  if (auto rf = riding_frame()) {
    // Goes out just ahead of the pose it belongs to and to the same peers.
    frame = Json{{"t", "rf"}, {"o", rf->first}, {"x", xf_json(rf->second->global_transform())}};
    _was_riding = true;
  } else if (_was_riding) {
    // Stepping off sends one frame with a null owner; _was_riding keeps it from being repeated
    // with each pose.
    frame = Json{{"t", "rf"}, {"o", nullptr}};
    _was_riding = false;
  }
  ++stats.sent_states;
  if (refresh) ++stats.sent_refreshes;
  Vec3 head = player ? player->head_transform().origin : Vec3(0.0f);
  std::vector<int> due;
  for (const auto& [peer, r] : remotes) {
    // With a result of 3, a peer gets ticks 3, 6, 9 and so on; the result must not be 0, as it
    // divides. A refresh skips the thinning, since a peer left out would wait for the next one.
    if (refresh || _ticks % uint64_t(StateCodec::lod_every(glm::length(r->head - head))) == 0) due.push_back(peer);
  }
  // Everybody is due, so one broadcast does. This also holds for 0 of 0, which is how a lone
  // player with a watcher still sends.
  if (due.size() == remotes.size()) {
    if (!frame.is_null()) _out(0, frame, false);
    _out(0, msg, false);
    return;
  }
  for (int peer : due) {
    if (!frame.is_null()) _out(peer, frame, false);
    _out(peer, msg, false);
  }
}

void MonkeNet::_prof_tick(double dt) {
  _prof_left -= dt;
  _prof_gap -= dt;
  std::string sig;
  if (sword.held_id) sig += sword.held_id();
  sig += "|";
  if (sword.hip_id) sig += sword.hip_id();
  sig += "|" + json_text(Json(worn_now().armour));
  // A change of gear sends early, but not within PROF_MIN of the last profile. It is not lost in
  // that gap, because _prof_sig still differs once the gap is over.
  if ((_prof_left <= 0.0 || sig != _prof_sig) && _prof_gap <= 0.0) {
    _prof_sig = sig;
    _prof_left = PROF_EVERY;
    _prof_gap = PROF_MIN;
    if (Net* n = _net()) n->send_server(prof_packet());
  }
}

void MonkeNet::_afk_tick(double dt) {
  if (!afk_enabled || !player) return;
  Net* n = _net();
  const bool in_room = n && n->in_world();
  // A game still loading, or a player still falling in, is not idle.
  if (at_play && !at_play()) {
    afk_idle = 0.0;
    if (_warn) _warn->hide();
    return;
  }
  // The first minute in a room counts for nobody: idle time only grows once the warning could show
  // at the end of that minute, and a new room starts it again.
  const std::string room = in_room ? n->room : std::string();
  if (room != _afk_room) {
    _afk_room = room;
    _room_time = 0.0;
    afk_idle = 0.0;
    _read_time = 0.0;
  }
  if (in_room) _room_time += dt;
  const Transform3D head = player->head_transform();
  // Compared with the points of the last activity, not of the last step, so a slow drift adds up
  // and counts once it passes AFK_MOVE.
  std::array<Vec3, 3> pts{head.origin, player->hand_transform(0).origin, player->hand_transform(1).origin};
  bool moved = !_afk_points;
  if (_afk_points)
    for (int i = 0; i < 3; ++i)
      if (glm::length(pts[i] - (*_afk_points)[i]) > AFK_MOVE) moved = true;
  // Turning the view without moving the head is activity too (flat mode turns about the head).
  Vec3 look = -head.basis.z();
  look = glm::length(look) > 1e-4f ? glm::normalize(look) : Vec3(0, 0, -1);
  // A dot product below the cosine means the view has turned by more than AFK_TURN since the last
  // direction stored.
  if (!_afk_look || glm::dot(look, *_afk_look) < std::cos(AFK_TURN)) {
    _afk_look = look;
    moved = true;
  }
  // Keys, buttons and the mouse at the desk or in the menu.
  const uint64_t inputs = input_count ? input_count() : 0;
  if (inputs != _afk_inputs) {
    _afk_inputs = inputs;
    moved = true;
  }
  if (moved) {
    _read_time = 0.0;
  } else if (reading && reading()) {
    // Reading counts as activity for at most READ_KEEP seconds after the last real movement or
    // input. Steps kept alive this way do not reset _read_time, so an open page can't hold off the
    // warning for good.
    _read_time += dt;
    moved = _read_time <= READ_KEEP;
  }
  if (moved) {
    _afk_points = pts;
    afk_idle = 0.0;
    if (n && !n->afk_area.empty() && !n->in_world()) {
      std::string area = n->afk_area;
      // The name is copied and cleared before entering, so the return is asked for once and not
      // again on the next movement.
      n->afk_area.clear();
      n->enter_area(area);
    }
  } else if (!in_room || _room_time - dt >= AFK_GRACE - AFK_WARN - 1e-9) {
    // Outside a room this grows on each step without activity. Inside, with a grace of 60 and a
    // warning at 40 for instance, it starts at 20, so the warning shows at 60 at the earliest. The
    // 1e-9 absorbs rounding in the summed time.
    afk_idle += dt;
  }
  // The seconds left are rounded up and held at 1 or more, so the countdown does not show 0.
  if (in_room && afk_idle >= AFK_WARN)
    _show_warning(std::max(1.0, std::ceil(AFK_KICK - afk_idle)));
  else if (_warn)
    _warn->hide();
  if (in_room && afk_idle >= AFK_KICK) {
    // Reset before the kick, so the next step does not kick a second time.
    afk_idle = 0.0;
    if (_warn) _warn->hide();
    n->afk_kick();
  }
}

void MonkeNet::_show_warning(double left) {
  if (!_warn) {
    auto l = std::make_unique<Label3D>("AfkWarning");
    // Drawn through whatever stands in front of it, so a player close to a wall still sees the
    // warning.
    l->no_depth_test = true;
    l->render_priority = 10;
    l->modulate_color = Color(1.0f, 0.7f, 0.15f, 1.0f);
    l->pixel_size = 0.0015f;
    l->font_size = 32;
    // Placed in world space, so the hub's own transform does not shift it.
    l->set_top_level(true);
    _warn = add_child(std::move(l));
  }
  _warn->text = strf(WARN_TEXT, int(left));
  if (player) {
    Transform3D head = player->head_transform();
    Vec3 fwd = -head.basis.z();
    fwd = glm::length(fwd) > 1e-4f ? glm::normalize(fwd) : Vec3(0, 0, -1);
    Vec3 at = head.origin + fwd * 0.8f - Vec3(0.0f, 0.15f, 0.0f);
    _warn->set_global_position(at);
    // Aims at a point as far behind the label as the head is in front, which turns the readable
    // side to the player. The length test skips a label that sits on the head and so gives no
    // direction.
    if (glm::length(head.origin - at) > 1e-3f) _warn->look_at(at + (at - head.origin));
  }
  _warn->show();
  if (on_warn_text) on_warn_text(_warn->text);
}

}  // namespace vt
