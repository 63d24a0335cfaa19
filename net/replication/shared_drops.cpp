/*
 * Shares the local player's loose items with the room, shows the items of other peers as ghosts
 * from a fixed pool, and settles grabs by messages. What leaves the bag is noted as released, and
 * own() draws on that note before it registers and announces an item. on_packet hands incoming
 * messages to one handler per type, which update the ghosts, the own records or the open claims.
 * step() advances the clock that times releases, claims and refusal lines, follows the own items,
 * moves the ghosts and turns a closing hand into a claim. The ghosts have to be made by build()
 * before a remote drop can be shown.
 */
#include "net/replication/shared_drops.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/train.h"
#include "game/rules/inventory.h"
#include "game/rules/item_table.h"
#include "net/net.h"
#include "player/monke_player.h"
#include "ui/item_models.h"

namespace vt {

SharedDrops* SharedDrops::me = nullptr;

namespace {

constexpr const char* TYPE = "t";


// The item id of a message: a whole number of at least 1.
std::optional<int64_t> drop_id(const Json& m) {
  auto d = json_whole(jget(m, "d"));
  if (!d || *d < 1) return std::nullopt;
  return d;
}

}  // namespace

SharedDrops::SharedDrops() : Node3D("SharedDrops") {
  // A second instance leaves the first in place, and the destructor clears the pointer only for
  // the instance it names.
  if (!me) me = this;
  set_physics_process(true);
  send = [this](int peer, const Json& m) {
    // Looked up at each send, so the connection may be set or changed after construction; with
    // none, the message is dropped silently.
    Net* n = net ? net : Net::main;
    if (n) n->send(peer, m, true);
  };
  reach = [](int, const Vec3&) { return true; };
}

SharedDrops::~SharedDrops() {
  if (me == this) me = nullptr;
  // The connected callback captures this object, so it must be cut before the object goes.
  if (Inventory* b = _watched.get()) b->changed.disconnect(_bag_conn);
}

int SharedDrops::dropped(SharedDropNode* node, const std::string& item, int64_t count) {
  return me ? me->own(node, item, count) : 0;
}

void SharedDrops::enter_tree() {
  Node3D::enter_tree();
  _watch_bag();
}

void SharedDrops::exit_tree() { Node3D::exit_tree(); }

void SharedDrops::physics_process(double dt) { step(dt); }

// ------------------------------------------------------------------ the bag

Inventory* SharedDrops::_bag() const {
  if (bag) return bag;
  return fruit_bag ? fruit_bag() : nullptr;
}

void SharedDrops::set_bag(Inventory* b) {
  bag = b;
  _watch_bag();
}

// Follows the bag's changes so that what leaves it is known: only that may be shared.
void SharedDrops::_watch_bag() {
  Inventory* b = _bag();
  // This runs in each step and each registration; while the bag is the same, its connection and
  // snapshot are kept.
  if (_watched.is(b)) return;
  if (Inventory* old = _watched.get()) old->changed.disconnect(_bag_conn);
  _watched.reset(b);
  _bag_conn = 0;
  // A new bag starts from its present contents, so a switch counts neither as a loss nor as a
  // gain. What the former bag released stays on record.
  _held.clear();
  if (!b) return;
  _held = b->counts;
  // The purse is kept apart from the counts; entering it under the coin id lets coins pass through
  // the same comparison as items.
  _held[Inventory::COIN] = b->purse;
  _bag_conn = b->changed.connect(this, [this] { _bag_changed(); });
}

// Finds what moved by comparing the bag with the last snapshot. If a count falls from 5 to 2, 3
// are released; if it then rises to 4, 2 of them are back and 1 remains released.
void SharedDrops::_bag_changed() {
  Inventory* b = _watched.get();
  if (!b) return;
  std::map<std::string, int64_t> now = b->counts;
  now[Inventory::COIN] = b->purse;
  auto change = [this](const std::string& id, int64_t was, int64_t is) {
    if (is < was) {
      // Gone from the bag: it may now lie in the world.
      auto& r = _released[id];
      r.first = std::min<int64_t>(r.first + (was - is), Inventory::PURSE_CAP);
      // Each further release restarts the window for the whole amount of that id.
      r.second = _clock;
      return;
    }
    // A gain matters only against an earlier release; an item that was never released leaves no
    // record here.
    auto it = _released.find(id);
    if (is == was || it == _released.end()) return;
    // Back in the bag: that much is no longer out.
    it->second.first -= std::min(it->second.first, is - was);
    if (it->second.first <= 0) _released.erase(it);
  };
  // Goes by the old snapshot first, so that an id which vanished from the counts is seen as a fall
  // to 0. The second loop picks up ids the snapshot lacked.
  for (const auto& [id, was] : _held) {
    auto it = now.find(id);
    change(id, was, it == now.end() ? 0 : it->second);
  }
  for (const auto& [id, is] : now)
    if (!_held.count(id)) change(id, 0, is);
  _held = std::move(now);
}

int64_t SharedDrops::released(const std::string& item) const {
  auto it = _released.find(item);
  return it == _released.end() ? 0 : it->second.first;
}

// ------------------------------------------------------------------ own items

int SharedDrops::own(SharedDropNode* node, const std::string& item, int64_t count) {
  if (!node) {
    log_warn("SharedDrops: a drop without an object is not shared");
    return 0;
  }
  if (!ItemTable::has(item)) return 0;
  // Registering the same object again returns its existing id. The token is checked as well
  // because a new object may get the address of a destroyed one.
  for (const auto& [id, o] : _own)
    if (o.node == node && !o.token.expired()) return id;
  _watch_bag();
  // Only what really left this player's bag is shared, and no more of it than left.
  int64_t want = std::clamp<int64_t>(count, 1, MAX_N);
  auto rel = _released.find(item);
  int64_t have = rel == _released.end() ? 0 : rel->second.first;
  if (have <= 0) {
    log_info(strf("SharedDrops: '%s' did not leave the bag; it stays this player's own", text_cut(item, 40).c_str()));
    return 0;
  }
  // For example, a count of 120 is first cut to 99; with 30 released, 30 are shared.
  int64_t n = std::min(want, have);
  if (n < want)
    log_info(strf("SharedDrops: only %lld of %lld '%s' left the bag; %lld are shared", (long long)n, (long long)want,
                  item.c_str(), (long long)n));
  // The shared amount is used up here, so one release cannot back two drops.
  rel->second.first -= n;
  if (rel->second.first <= 0) _released.erase(rel);

  // Ids start at 1 and rise: 0 means "not shared", and receivers refuse numbers below 1.
  int id = _next++;
  Own& o = _own[id];
  o.node = node;
  // The token tells whether the object still exists; it has to be checked before the raw pointer
  // is used.
  o.token = node->drop_token();
  o.k = item;
  o.n = int(n);
  _announce(id, o, 0);
  return id;
}

void SharedDrops::_announce(int id, Own& o, int peer) {
  Vec3 p = o.node->net_pos();
  if (!is_finite(p)) return;  // nowhere to show it; the next step tries again
  // The remaining life is sent, not the full one: an item aged 45 s goes out with 15 s, so a peer
  // that joins late does not show it longer than the others.
  Json m{{TYPE, DROP}, {"d", id}, {"k", o.k}, {"n", o.n}, {"p", jvec(p)}, {"l", std::max(0.0, LIFE - o.age)}};
  // Only an announcement to everyone moves the point the others know.
  if (peer == 0) {
    o.sent = p;
    o.since = 0.0;
  }
  _send(peer, m);
}

void SharedDrops::_gone(int id, int peer) { _send(peer, Json{{TYPE, GONE}, {"d", id}}); }

void SharedDrops::_send(int peer, const Json& m) {
  if (send) send(peer, m);
}

// ------------------------------------------------------------------ ghosts

void SharedDrops::build(bool queued) {
  if (_built) return;
  _built = true;
  _ghosts.reserve(GHOSTS);
  // Queued jobs add one ghost each, so messages may arrive while the pool is still partly filled;
  // shares are worked out from its current size.
  for (int i = 0; i < GHOSTS; ++i) {
    if (queued && Train::main)
      Train::main->add(this, [this] { _make_ghost(); }, std::nullopt, 0.0, "shared drop ghost", "build");
    else
      _make_ghost();
  }
}

void SharedDrops::_make_ghost() {
  if (int(_ghosts.size()) >= GHOSTS) return;
  Ghost g;
  g.root = create_child<Node3D>(strf("Ghost%d", int(_ghosts.size())));
  g.root->set_top_level(true);
  g.root->hide();
  g.node = g.root->create_child<MeshInstance3D>("M");
  g.node->set_scale(Vec3(GHOST_SCALE));
  g.node->set_cast_shadow(ShadowCasting::OFF);
  _ghosts.push_back(g);
}

// Both parts of the key are needed, because each owner numbers its own items and two owners can
// use the same number.
SharedDrops::Ghost* SharedDrops::_find(int owner, int64_t d) {
  for (Ghost& g : _ghosts)
    if (!g.free() && g.owner == owner && g.d == d) return &g;
  return nullptr;
}

const SharedDrops::Ghost* SharedDrops::ghost(int owner, int64_t d) const {
  for (const Ghost& g : _ghosts)
    if (!g.free() && g.owner == owner && g.d == d) return &g;
  return nullptr;
}

SharedDrops::Ghost* SharedDrops::_free_ghost() {
  for (Ghost& g : _ghosts)
    if (g.free()) return &g;
  return nullptr;
}

std::map<int, int> SharedDrops::_held_by(int owner) const {
  std::map<int, int> held;
  for (const Ghost& g : _ghosts)
    if (!g.free()) ++held[g.owner];
  held[owner];  // the asker counts as an owner too
  return held;
}

int SharedDrops::_share_of(const std::map<int, int>& held) const {
  // With 16 ghosts, 3 owners get 5 each; 10 owners would get 1, which is raised to 2.
  return std::max(MIN_SHARE, int(_ghosts.size()) / std::max(1, int(held.size())));
}

int SharedDrops::fair_share(int owner) const { return _share_of(_held_by(owner)); }

SharedDrops::Ghost* SharedDrops::_ghost_for(int owner) {
  // The asker is counted before the split, so its arrival can push others over their share. If one
  // owner holds all 16 and a second asks, the share becomes 8 and the first owner must give one
  // up.
  std::map<int, int> held = _held_by(owner);
  const int share = _share_of(held);
  if (held[owner] >= share) return nullptr;
  if (Ghost* g = _free_ghost()) return g;
  // All in use: the owner holding the most beyond its share gives up its newest sighting.
  int most = 0, from = 0;
  for (auto& [o, n] : held)
    if (o != owner && n > share && n > most) most = n, from = o;
  // Nobody may be over the share: 16 owners with one ghost each fill the pool, yet the share is 2.
  if (!from) return nullptr;
  Ghost* last = nullptr;
  // Ids rise with each drop, so the highest one is the newest.
  for (Ghost& g : _ghosts)
    if (g.owner == from && (!last || g.d > last->d)) last = &g;
  if (!last) return nullptr;
  _claims.erase({last->owner, last->d});
  _hide(*last);
  return last;
}

// Returns the ghost to the pool. Its nodes are kept for the next drop, and owner 0 is what marks
// it free.
void SharedDrops::_hide(Ghost& g) {
  g.owner = 0;
  g.d = 0;
  g.k.clear();
  g.n = 0;
  // Below zero means no claim is running; from zero up it counts the seconds since the claim was
  // sent.
  g.pending = -1.0;
  g.life = 0.0;
  g.root->hide();
}

// ------------------------------------------------------------------ messages

bool SharedDrops::on_packet(int sender, const Json& m) {
  if (!m.is_object()) return false;
  std::string t = jstr(m, TYPE);
  if (t == DROP)
    _drop_in(sender, m);
  else if (t == GONE)
    _gone_in(sender, m);
  else if (t == CLAIM)
    _claim_in(sender, m);
  else if (t == WIN)
    _win_in(sender, m);
  else
    return false;
  return true;
}

void SharedDrops::_refuse(int sender, const std::string& why) {
  auto it = _said.find(sender);
  if (it != _said.end() && _clock - it->second < LOG_GAP) return;
  if (_said.size() >= 64) {
    // Entries this old no longer hold back a line, so removing them changes nothing for their
    // senders.
    for (auto s = _said.begin(); s != _said.end();) s = _clock - s->second >= LOG_GAP ? _said.erase(s) : std::next(s);
    if (_said.size() >= 64) return;  // a burst of senders: the lines already said stand for them
  }
  _said[sender] = _clock;
  log_warn(strf("SharedDrops: ignored a message from peer %d: %s", sender, why.c_str()));
}

// All fields are checked before a ghost is touched, so a malformed message leaves an existing
// ghost as it was. The sender is taken as the owner, so a peer can announce or move only its own
// items.
void SharedDrops::_drop_in(int sender, const Json& m) {
  auto d = drop_id(m);
  if (!d) return _refuse(sender, "\"drop\" without a whole item number");
  const Json& kj = jget(m, "k");
  if (!kj.is_string() || !ItemTable::has(kj.get<std::string>()))
    return _refuse(sender, "\"drop\" of an item the table does not know");
  auto n = json_whole(jget(m, "n"));
  if (!n) return _refuse(sender, "\"drop\" with a count that is not a whole number");
  auto p = jto_vec3(jget(m, "p"));
  if (!p) return _refuse(sender, "\"drop\" without a finite position");
  const Json& lj = jget(m, "l");
  if (!lj.is_number() || !std::isfinite(lj.get<double>())) return _refuse(sender, "\"drop\" without a finite life");
  double l = lj.get<double>();

  Ghost* g = _find(sender, *d);
  if (!g) {
    // An empty reach refuses, unlike the default set in the constructor, which accepts every
    // point.
    if (!reach || !reach(sender, *p)) return _refuse(sender, "\"drop\" first seen out of its owner's reach");
    g = _ghost_for(sender);
    if (!g) return;  // its share is in use: shown once one of its own frees up
    // Item and count are fixed at this first sighting; later messages for the same key change only
    // position and life.
    g->owner = sender;
    g->d = *d;
    g->k = kj.get<std::string>();
    g->n = int(std::clamp<int64_t>(*n, 1, MAX_N));
    g->pending = -1.0;
    g->node->set_mesh(ItemModels::mesh(g->k));
    // The ghost appears at the item's own position, and step() then eases it up to its floating
    // height.
    g->root->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), float(_clock * SPIN)), *p));
    g->root->show();
  } else if (glm::distance(*p, g->at) > STEP_TRUST) {
    return _refuse(sender, "\"drop\" that jumped too far");
  } else if (glm::distance(*p, g->at) > STILL && (!reach || !reach(sender, *p))) {
    // Every move is checked, not only the first sighting: no drop is carried to another's hand
    // from afar. One that lies still may be renewed from anywhere.
    return _refuse(sender, "\"drop\" moved out of its owner's reach");
  }
  g->at = *p;
  // A life of 500 becomes 60; a negative one becomes 0, and the next step hides the ghost.
  g->life = std::clamp(l, 0.0, LIFE);
}

void SharedDrops::_gone_in(int sender, const Json& m) {
  auto d = drop_id(m);
  if (!d) return _refuse(sender, "\"dgone\" without a whole item number");
  // The key holds the sender, so a peer can withdraw only its own items.
  _claims.erase({sender, *d});
  if (Ghost* g = _find(sender, *d)) _hide(*g);
}

void SharedDrops::_claim_in(int sender, const Json& m) {
  auto d = drop_id(m);
  if (!d) return _refuse(sender, "\"dclaim\" without a whole item number");
  // Ids arrive as 64-bit numbers but are stored as int. A larger one counts as unknown, since the
  // cast could turn it into the id of another item.
  auto it = *d <= int64_t(std::numeric_limits<int>::max()) ? _own.find(int(*d)) : _own.end();
  if (it == _own.end()) {
    // The claimer still shows an item that is no longer shared; this answer clears its ghost.
    _send(sender, Json{{TYPE, GONE}, {"d", *d}});
    return;
  }
  int id = it->first;
  Own& o = it->second;
  // The token comes first, because the node may not be touched once it has expired.
  if (o.token.expired() || !o.node->net_loose()) {
    _own.erase(it);
    _gone(id, 0);
    return;
  }
  Vec3 at = o.node->net_pos();
  if (!is_finite(at) || !reach || !reach(sender, at)) {
    // The item stays registered and can be claimed again.
    _announce(id, o, sender);  // refused: its ghost moves to where the item really is
    return;
  }
  SharedDropNode* node = o.node;
  // The record goes before the object is taken, so a second claim finds nothing, and neither does
  // code that net_take runs. The pointer was copied out because erasing ends o.
  _own.erase(it);
  node->net_take();
  // The win must go out before the "dgone": the latter erases the winner's claim on arrival, and a
  // win after it would be refused.
  _send(sender, Json{{TYPE, WIN}, {"d", id}});
  _gone(id, 0);
}

void SharedDrops::_win_in(int sender, const Json& m) {
  auto d = drop_id(m);
  if (!d) return _refuse(sender, "\"dwin\" without a whole item number");
  auto c = _claims.find({sender, *d});
  if (c == _claims.end()) return _refuse(sender, "\"dwin\" for nothing this player claimed");
  // Copied out and erased before anything is added, so a repeated win finds no claim. What is
  // added comes from this record, not from the message.
  Claim claim = c->second;
  _claims.erase(c);
  // The ghost may be visible again by now: an answer after 10 s is past the 3 s wait but within
  // the 30 s a claim is kept.
  if (Ghost* g = _find(sender, *d)) _hide(*g);
  _receive(claim.k, claim.n);
}

// What was won: into the bag as far as it fits, the rest to the tray; never lost.
void SharedDrops::_receive(const std::string& k, int64_t n) {
  Inventory* b = _bag();
  // If 5 are won and the bag takes 2, the other 3 are offered to the tray, and wait here if it is
  // unset or declines.
  int64_t put = b ? b->add(k, n) : 0;
  int64_t rest = n - put;
  if (rest <= 0) return;
  if (tray && tray(k, rest)) return;
  if (!_waiting.empty() && _waiting.back().first == k)
    _waiting.back().second += rest;
  else
    _waiting.emplace_back(k, rest);
  log_warn(strf("SharedDrops: %lld of a won '%s' wait for room in the bag", (long long)rest, k.c_str()));
}

void SharedDrops::_place_waiting() {
  Inventory* b = _bag();
  while (!_waiting.empty()) {
    // These are references into the queue, so a partial add lowers the stored count. The order is
    // strict: a front entry that does not fit holds back those behind it.
    auto& [k, n] = _waiting.front();
    if (tray && tray(k, n)) {
      _waiting.pop_front();
      continue;
    }
    if (!b || b->room(k) <= 0) return;
    n -= b->add(k, n);
    if (n > 0) return;
    _waiting.pop_front();
  }
}

// ------------------------------------------------------------------ players

void SharedDrops::peer_joined(int peer) {
  // Items that are no longer loose are passed over; the next step withdraws them for everyone.
  for (auto& [id, o] : _own)
    if (!o.token.expired() && o.node->net_loose()) _announce(id, o, peer);
}

void SharedDrops::_forget_claims(int owner) {
  for (auto it = _claims.begin(); it != _claims.end();)
    it = it->first.first == owner ? _claims.erase(it) : std::next(it);
}

void SharedDrops::peer_left(int peer) {
  for (Ghost& g : _ghosts)
    if (!g.free() && g.owner == peer) _hide(g);
  _forget_claims(peer);
  _said.erase(peer);
}

void SharedDrops::clear() {
  // Drops what is known about other peers. Own items, released amounts and won items waiting for
  // room are kept.
  for (Ghost& g : _ghosts)
    if (!g.free()) _hide(g);
  _claims.clear();
  _said.clear();
}

// ------------------------------------------------------------------ the step

void SharedDrops::step(double dt) {
  // A bad step length counts as 0, so the clock stays finite and never runs backwards; the timers
  // here depend on that.
  if (!std::isfinite(dt) || dt < 0.0) dt = 0.0;
  _clock += dt;
  _watch_bag();
  for (auto it = _released.begin(); it != _released.end();)
    it = _clock - it->second.second > RELEASE_WINDOW ? _released.erase(it) : std::next(it);
  for (auto it = _claims.begin(); it != _claims.end();)
    it = _clock - it->second.sent > CLAIM_KEEP ? _claims.erase(it) : std::next(it);
  if (!_waiting.empty()) _place_waiting();

  // Own items, in turn. A node's take may run code of its own, so records are found again by id.
  std::vector<int> ids;
  ids.reserve(_own.size());
  for (const auto& [id, o] : _own) ids.push_back(id);
  for (int id : ids) {
    auto it = _own.find(id);
    if (it == _own.end()) continue;
    Own& o = it->second;
    if (o.token.expired() || !o.node->net_loose()) {
      _own.erase(it);
      _gone(id, 0);
      continue;
    }
    o.age += dt;
    if (o.age >= LIFE) {
      // Same order as for a won item: pointer out, record erased, then the take.
      SharedDropNode* node = o.node;
      _own.erase(it);
      node->net_take();
      _gone(id, 0);
      continue;
    }
    o.since += dt;
    // The time also runs while an item lies still, so its first move after a rest goes out at
    // once, while a moving item is sent at most every 0.2 s.
    if (o.since >= SEND_GAP) {
      Vec3 p = o.node->net_pos();
      // An infinite sent point means that no announcement to everyone has succeeded yet, so any
      // finite position is sent. Otherwise a move of up to 5 cm stays unsent.
      if (is_finite(p) && (!is_finite(o.sent) || glm::distance(p, o.sent) > MOVE_SEND)) _announce(id, o, 0);
    }
  }

  // Ghosts.
  std::array<bool, 2> grip{false, false};
  std::array<Vec3, 2> hand{Vec3(0.0f), Vec3(0.0f)};
  if (player) {
    for (int h = 0; h < 2; ++h) {
      grip[size_t(h)] = player->grip[size_t(h)];
      hand[size_t(h)] = player->hand_transform(h).origin;
    }
  }
  // A share of the remaining way: at 0.02 s per step a fifth of it; from 0.1 s up the ghost lands
  // on its target and cannot overshoot.
  float ease = float(std::min(1.0, 10.0 * dt));
  // Reduced to one turn while still a double, since a float would lose precision as the clock
  // grows.
  Basis spin = Basis::from_axis_angle(Vec3(0, 1, 0), float(std::fmod(_clock * SPIN, double(TAU))));
  for (Ghost& g : _ghosts) {
    if (g.free()) continue;
    g.life -= dt;
    if (g.life <= 0.0) {
      _hide(g);
      continue;
    }
    // While a claim waits, the ghost stays hidden and cannot be grabbed, but its life keeps
    // running.
    if (g.pending >= 0.0) {
      g.pending += dt;
      if (g.pending > PENDING) {
        g.pending = -1.0;  // no answer came: it can be claimed again
        g.root->show();
      }
      continue;
    }
    Vec3 shown = g.root->global_position();
    Vec3 target = g.at + Vec3(0.0f, FLOAT_Y, 0.0f);
    shown += (target - shown) * ease;
    g.root->set_global_transform(Transform3D(spin, shown));
    if (!player) continue;
    for (int h = 0; h < 2; ++h) {
      // Only the moment of closing counts; a hand that is already closed and sweeps through a
      // ghost claims nothing.
      bool closed = grip[size_t(h)] && !_grip_was[size_t(h)];
      if (!closed || (hand_has_fruit && hand_has_fruit(h))) continue;
      if (!is_finite(hand[size_t(h)])) continue;
      // Either point will do, because the ghost floats 0.3 above the item: a hand 0.5 above the
      // item is too far from it, but only 0.2 from the settled ghost.
      if (glm::distance(hand[size_t(h)], g.at) > GRAB && glm::distance(hand[size_t(h)], shown) > GRAB) continue;
      // A claim the bag could not take is not made: the item stays in the world for someone else.
      Inventory* b = _bag();
      // The whole count must fit: with room for 3, a ghost of 5 is not claimed. The other hand
      // would meet the same bag, so it is not tried.
      if (!b || b->room(g.k) < g.n) {
        log_info(strf("SharedDrops: no room in the bag for %d '%s'; not claimed", g.n, g.k.c_str()));
        break;
      }
      g.pending = 0.0;
      g.root->hide();
      if (_claims.size() >= size_t(MAX_CLAIMS)) {
        // The map is sorted by owner and id, not by time, so the oldest claim has to be searched
        // for.
        auto oldest = _claims.begin();
        for (auto c = _claims.begin(); c != _claims.end(); ++c)
          if (c->second.sent < oldest->second.sent) oldest = c;
        _claims.erase(oldest);
      }
      // Recorded before the message is sent, so that the claim is there even if send brings the
      // answer at once.
      _claims[{g.owner, g.d}] = Claim{g.k, g.n, _clock};
      _send(g.owner, Json{{TYPE, CLAIM}, {"d", g.d}});
      break;  // the other hand is not tried for this ghost
    }
  }
  // Updated after the loop, so that all ghosts in one step are tested against the same previous
  // grip.
  _grip_was = grip;
}

}  // namespace vt
