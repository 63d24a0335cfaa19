/*
 * Wires the choppable palms to the rig, the sword, the bag and the network. Shared callbacks in
 * ChopTree::seams let a palm ask about tools and hands, while each palm's signals send local chops
 * and plucks out and pay the rewards. Calls from the network come back through the NetTree made
 * for that palm. Palms without a net_key are known by their index, the others by their key, and
 * both the sender and the NetTree table must use the same one.
 */
#include "startup/steps.h"

#include <memory>

#include "enemies/hit_fx.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "game/progress/stats.h"
#include "game/rules/inventory.h"
#include "main_scene.h"
#include "net/replication/monke_net.h"
#include "player/flat_walk.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "ui/item_models.h"
#include "ui/menu/monke_ui.h"
#include "world/trees/chop_tree.h"
#include "world/trees/hub_trees.h"

namespace vt {

namespace {

}  // namespace

// The result tells whether a palm took the blow: false for any other node and for a palm already
// broken.
bool palm_struck(Node* struck, const Vec3& dir) {
  auto* palm = dynamic_cast<ChopTree*>(struck);
  if (!palm || palm->broken) return false;
  palm->hit(safe_normalize(dir, Vec3(0, 0, -1)));
  return true;
}

// The axe family strikes with three edge points, anything else with its blade tip.
std::optional<ChopTool> palm_tool_of(MonkeSword* s) {
  if (!s) return std::nullopt;
  ChopTool t;
  // A sword that is stashed or not owned still yields a tool, with holder -1. Only a missing sword
  // yields nullopt.
  t.holder = s->owned && !s->stashed ? s->holder : -1;
  t.shown = s->is_visible_in_tree();
  t.axe = s->tool == "axe";
  t.xf = s->global_transform();
  if (t.axe)
    for (int j = 0; j < 3; ++j) t.points.push_back(s->axe_edge(j));
  else
    t.points.push_back(t.xf.xform(MonkeSword::TIP));
  return t;
}

namespace {

// The sword, player and avatar are those the scene holds at this moment. Replacing one later needs
// another call, since the references do not follow the scene's fields.
void fill_seams(MainScene& m) {
  ChopSeams& s = ChopTree::seams;
  ObjectRef<MonkeSword> sword(dynamic_cast<MonkeSword*>(m.sword));
  ObjectRef<MonkePlayer> player(m.player);
  ObjectRef<MonkeAvatar> avatar(m.avatar);
  s.tool = [sword] { return palm_tool_of(sword.get()); };
  s.player = [player]() -> std::optional<Vec3> {
    MonkePlayer* p = player.get();
    if (!p || !p->is_inside_tree()) return std::nullopt;
    return p->global_position();
  };
  s.grip = [player](int hand) {
    MonkePlayer* p = player.get();
    return p && hand >= 0 && hand < 2 && p->grip[size_t(hand)];
  };
  // The avatar's grip comes first, and the rig's own hand point serves when there is no avatar in
  // the tree. Hands are 0 and 1; other numbers give nullopt.
  s.hand = [player, avatar](int hand) -> std::optional<Vec3> {
    if (hand < 0 || hand > 1) return std::nullopt;
    if (MonkeAvatar* a = avatar.get(); a && a->is_inside_tree()) return a->grip_transform(hand).origin;
    MonkePlayer* p = player.get();
    if (!p || !p->is_inside_tree()) return std::nullopt;
    return p->hand_transform(hand).origin;
  };
  s.head = [player]() -> std::optional<Transform3D> {
    MonkePlayer* p = player.get();
    if (!p || !p->is_inside_tree()) return std::nullopt;
    return p->head_transform();
  };
  // The hook is read at call time, so it may be set after this step; while unset, no hand is busy.
  s.hand_busy = [](int hand) { return PalmFruit::hand_busy && PalmFruit::hand_busy(hand); };
  ObjectRef<MainScene> scene(&m);
  s.stroking = [scene] {
    auto* w = scene.valid() ? dynamic_cast<FlatWalk*>(scene.get()->get_node("FlatWalk")) : nullptr;
    return w && w->arms.stroking();
  };
  s.buzz = [](int hand, float amp, float secs) {
    if (HitFx::main) HitFx::main->buzz(hand, amp, secs);
  };
  s.item_mesh = [](const std::string& id) { return ItemModels::mesh(id); };
  s.item_pose = [](const std::string& id) { return ItemModels::pose(id); };
}

void connect_handlers(MainScene& m, ChopTree& palm) {
  ObjectRef<MainScene> ms(&m);
  ObjectRef<ChopTree> me(&palm);
  palm.felled_by_me.connect(&palm, [ms, me](int wood, int coconuts) {
    if (MainScene* scene = ms.get(); scene && me.valid()) palm_felled(*scene, *me.get(), wood, coconuts);
  });
  palm.plucked.connect(&palm, [ms, me](int c) {
    if (MainScene* scene = ms.get(); scene && me.valid()) palm_plucked(*scene, *me.get(), c);
  });
}

// The size grows with the palm: reach 1.5 on a palm of _size 2 gives 3. The callbacks may outlive
// the palm, and then report no nuts and the standard CHOP_WORK.
NetTree net_tree(ChopTree& palm, float reach) {
  NetTree t;
  t.at = palm.global_position();
  t.size = reach * palm._size;
  ObjectRef<ChopTree> me(&palm);
  t.hit = [me](const Vec3& swing, bool remote, int work) {
    if (ChopTree* p = me.get()) p->hit(swing, remote, work);
  };
  t.pluck = [me](int nut, bool remote) {
    if (ChopTree* p = me.get()) p->pluck(nut, remote);
  };
  t.nuts = [me] { return me.valid() ? int(me->nuts.size()) : 0; };
  t.last_work = [me] { return me.valid() ? me->last_work : MonkeNet::CHOP_WORK; };
  return t;
}

constexpr float PALM_REACH = 1.5f;  // trunk and low fronds, at palm size 1

// A keyed palm (sandbars, the cove, the kingdom islands): wired once, when it comes.
void hook_island(MainScene& m, ChopTree& palm) {
  auto* net = dynamic_cast<MonkeNet*>(m.net);
  // The flag keeps a second call from doubling the signals, which would send each chop twice. It
  // is set only once a net exists, so an earlier call leaves the palm open to a later one.
  if (!net || palm.net_wired) return;
  palm.net_wired = true;
  ObjectRef<MonkeNet> n(net);
  const std::string key = palm.net_key;
  palm.chopped.connect(&palm, [n, key](Vec3 swing) {
    if (MonkeNet* h = n.get()) h->send_chop_key(swing, key);
  });
  palm.plucked.connect(&palm, [n, key](int c) {
    if (MonkeNet* h = n.get()) h->send_pluck_key(c, key);
  });
  net->keyed[key] = net_tree(palm, PALM_REACH);
  connect_handlers(m, palm);
}

Node* install_palms(MainScene& m) {
  fill_seams(m);
  auto* net = dynamic_cast<MonkeNet*>(m.net);
  SceneTree* t = m.tree();
  if (!t) return nullptr;
  // Hub palms by planting order: the hub's list was made from the same group in the same order.
  int index = 0;
  for (Node* node : t->nodes_in_group("chop_trees")) {
    auto* palm = dynamic_cast<ChopTree*>(node);
    if (!palm || !palm->net_key.empty()) continue;
    // Only unkeyed ChopTrees use up a number: unkeyed, keyed, unkeyed gives 0 and 1. The number
    // must match the palm's place in net->trees, or a chop is sent for another palm.
    const int i = index++;
    if (net) {
      ObjectRef<MonkeNet> n(net);
      palm->chopped.connect(palm, [n, i](Vec3 swing) {
        if (MonkeNet* h = n.get()) h->send_chop(swing, i);
      });
      palm->plucked.connect(palm, [n, i](int c) {
        if (MonkeNet* h = n.get()) h->send_pluck(c, i);
      });
      // Replaces the entry that held only a place and size with one that can also be hit and
      // plucked. Nothing is appended when the list is shorter.
      if (size_t(i) < net->trees.size()) net->trees[size_t(i)] = net_tree(*palm, PALM_REACH);
    }
    connect_handlers(m, *palm);
  }
  ObjectRef<MainScene> ms(&m);
  // Serves keyed palms that come later, while the loop below takes those already in the group. A
  // palm met by both is wired once, thanks to net_wired.
  ChopTree::seams.hook_island = [ms](ChopTree& palm) {
    if (MainScene* scene = ms.get()) hook_island(*scene, palm);
  };
  for (Node* node : t->nodes_in_group("chop_trees"))
    if (auto* palm = dynamic_cast<ChopTree*>(node); palm && !palm->net_key.empty()) hook_island(m, *palm);
  return nullptr;
}

}  // namespace

void palm_felled(MainScene& m, ChopTree& palm, int wood, int coconuts) {
  if (wood > 0)
    if (MonkeUi* ui = m.interface_root(); ui && ui->inventory) {
      // What the bag does not take goes to the interface: of 5 wood with 3 put in, give gets 2.
      const int64_t put = ui->inventory->add("wood", wood, true);
      if (put < wood) ui->give("wood", wood - put);
    }
  if (coconuts > 0 && PalmFruit::drop_round_foot) PalmFruit::drop_round_foot(palm.global_position(), coconuts);
  // Counted once per felled palm, however much wood or how many coconuts it gave.
  Stats::add("woodcutting");
}

void palm_plucked(MainScene&, ChopTree& palm, int coconut) {
  // The plucked signal carries no hand, so the shared pluck_hand must still name the right one
  // when the signal fires.
  if (PalmFruit::coconut_in_hand) PalmFruit::coconut_in_hand(palm._nut_world(coconut), ChopTree::pluck_hand);
  Stats::add("gathering");
}

void install_palm_steps() {
  // A maker set earlier is kept. It has to produce ChopTrees, because install_palms skips palms of
  // another type.
  if (!HubTrees::choppable)
    HubTrees::choppable = [](const Transform3D& xf, float size, int64_t seed) -> std::unique_ptr<PalmTree> {
      return std::make_unique<ChopTree>(xf, size, seed);
    };
  MainInstall::fill_default("palms", install_palms);
}

}  // namespace vt
