/*
 * Registers fallback installers for the sword, the bow and the archery target, each building its
 * node under the main scene. The bow step also does the wiring: it ties the bow's ownership to the
 * bag, then gives the network and the flat-screen arms closures that read sword and bow live. It
 * therefore needs the scene's sword, player, network and interface fields set beforehand, and the
 * target step reads the bow field in turn. The closures hold object references and test them, so a
 * freed node yields a neutral answer.
 */
#include "main_weapons.h"

#include <memory>

#include "engine/core/log.h"
#include "flat_walk.h"
#include "game/rules/inventory.h"
#include "game/rules/item_table.h"
#include "main_scene.h"
#include "net/replication/monke_net.h"
#include "net/replication/remote_monke.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/archery_target.h"
#include "sword/arrow_pool.h"
#include "sword/monke_bow.h"
#include "sword/monke_sword.h"
#include "sword/whip_crack.h"
#include "ui/menu/monke_ui.h"

namespace vt {

namespace {

constexpr const char* REMOTE_WEAPON = "HeldWeapon";

// Whether the bag holds any bow: without the old man, who gives the first one, a bow in the bag
// is what makes the player own one.
bool bag_has_bow(const Inventory& bag) {
  // Ids are reduced to their base first, so a variant whose base is "bow" counts as well as the
  // plain one.
  for (const ItemRow& r : ItemTable::ITEMS())
    if (ItemTable::base_of(r.id) == "bow" && bag.count(r.id) > 0) return true;
  return false;
}

// Each puppet's copy of its player's weapon, made on first use under its avatar.
void tick_remote_weapon(RemoteSword& rs, MonkeAvatar& avatar, int holder, int word, double dt) {
  // The name is the lookup key: the copy is made once per avatar and found again on later ticks.
  // Being the avatar's child, it is freed along with it.
  auto* copy = avatar.get_node_as<MonkeSword>(REMOTE_WEAPON);
  if (!copy) {
    auto made = std::make_unique<MonkeSword>(true);
    made->set_name(REMOTE_WEAPON);
    copy = avatar.add_child(std::move(made));
  }
  // The item goes in before the tick so the copy is posed as the current weapon; visibility is
  // read back after it, once the tick has settled it.
  copy->net_item = rs.net_item;
  copy->tick_remote(&avatar, holder, word, dt);
  rs.visible = copy->visible();
}

void wire_net(MainScene& m, MonkeSword* sword, MonkeBow* bow) {
  auto* net = dynamic_cast<MonkeNet*>(m.net);
  if (!net) return;
  ObjectRef<MonkeSword> s(sword);
  net->sword.exists = [s] { return s.valid(); };
  net->sword.owned = [s] { return s.valid() && s->owned; };
  net->sword.holder = [s] { return s.valid() ? s->holder : -1; };
  net->sword.hip = [s] { return s.valid() ? s->hip : 0; };
  net->sword.tool = [s] { return s.valid() ? s->tool : std::string("sword"); };
  // This and hip_id split one field by whether the sword is held, so at most one of them is
  // non-empty. An owned sword on the hip gives an empty held_id and its id as hip_id; one neither
  // held nor owned gives two empty strings.
  net->sword.held_id = [s] { return s.valid() && s->held() ? s->held_id : std::string(); };
  net->sword.hip_id = [s] { return s.valid() && !s->held() && s->owned ? s->held_id : std::string(); };
  net->sword.transform = [s] { return s.valid() ? s->global_transform() : Transform3D(); };
  ObjectRef<MonkeNet> n(net);
  if (bow) {
    bow->on_shot = [n](const Vec3& p, const Vec3& v, bool homing) {
      if (MonkeNet* h = n.get()) h->send_arrow(p, v, homing);
    };
    bow->pool->player_hit = [n](const Vec3& a, const Vec3& b, const Vec3& v) {
      MonkeNet* h = n.get();
      return h && h->arrow_hit(a, b, v);
    };
  }
  // Other players' arrows fly in a pool of their own, which no foe and no target reads: only the
  // shooter's own game scores them.
  auto* others = m.add_child(std::make_unique<ArrowPool>());
  others->set_name("RemoteArrows");
  if (m.player) others->exclude.push_back(m.player->body_id());
  ObjectRef<ArrowPool> op(others);
  net->fire_remote_arrow = [op](const Vec3& p, const Vec3& v, bool homing) {
    ArrowPool* pool = op.get();
    if (!pool) return;
    const int i = pool->take();
    pool->place(i, p, v);
    pool->fire(i, v);
    // Written for every shot, false included, so the slot never keeps a flag from earlier use.
    pool->homing[size_t(i)] = homing;
  };
}

void wire_flat(MainScene& m, MonkeSword* sword, MonkeBow* bow) {
  // Looked up once by name, so the walker must already be in the scene when the bow step runs;
  // otherwise none of these seams is filled.
  auto* walk = dynamic_cast<FlatWalk*>(m.get_node("FlatWalk"));
  if (!walk) return;
  ObjectRef<MonkeSword> s(sword);
  ObjectRef<MonkeBow> b(bow);
  FlatArms::Seams& seams = walk->arms.seams;
  // A stashed sword reports -1, the same as one nobody holds, so the arms don't reach for it.
  seams.blade_holder = [s] { return s.valid() && s->owned && !s->stashed ? s->holder : -1; };
  seams.blade_grip = [s]() -> std::optional<Vec3> {
    if (!s.valid() || !s->owned || s->stashed || !s->visible()) return std::nullopt;
    return s->global_position();
  };
  seams.bow_holder = [b] { return b.valid() && b->owned ? b->holder : -1; };
  seams.string_centre = [b]() -> std::optional<Vec3> {
    if (!b.valid() || b->holder < 0) return std::nullopt;
    return b->string_centre();
  };
  seams.bow_back = [b] { return b.valid() ? safe_normalize(b->global_transform().basis.z(), Vec3(0, 0, 1)) : Vec3(0, 0, 1); };
  seams.arrow_in_hand = [b] { return b.valid() && b->arrow >= 0; };
  seams.nocked = [b] { return b.valid() && b->nocked; };
}

}  // namespace

void install_weapon_steps() {
  MainInstall::fill_default("sword", [](MainScene& m) -> Node* {
    auto* sword = m.add_child(std::make_unique<MonkeSword>());
    sword->set_owned(true);
    if (m.avatar) sword->stow_now(m.avatar);
    WhipCrack::add_to(&m, sword);
    // A static hook shared by every RemoteSword, not something set per puppet.
    RemoteSword::tick_remote = tick_remote_weapon;
    return sword;
  });
  MainInstall::fill_default("bow", [](MainScene& m) -> Node* {
    auto* sword = dynamic_cast<MonkeSword*>(m.sword);
    auto* bow = m.add_child(std::make_unique<MonkeBow>());
    bow->player = m.player;
    bow->avatar = m.avatar;
    bow->sword = sword;
    if (sword) sword->bow = bow;
    if (m.player) bow->pool->exclude.push_back(m.player->body_id());
    bow->slung = false;
    if (MonkeUi* ui = m.interface_root()) {
      ui->sword = sword;
      ui->bow = bow;
      if (sword) ui->inventory->sync_sword(sword->owned);
      ObjectRef<MonkeBow> b(bow);
      Inventory* bag = ui->inventory;
      // Acts only when ownership flips. Going from two bows to one changes nothing; from one to
      // none clears ownership, takes the bow out of the hand and unslings it; from none to one
      // only marks it owned.
      auto follow = [b, bag] {
        MonkeBow* w = b.get();
        if (!w) return;
        const bool has = bag_has_bow(*bag);
        if (has == w->owned) return;
        w->owned = has;
        if (!has) {
          w->equip(-1);
          w->slung = false;
        }
      };
      // Run once by hand because the signal reports only later changes, and the bag may already
      // hold a bow.
      follow();
      bag->changed.connect(bow, follow);
    }
    wire_net(m, sword, bow);
    wire_flat(m, sword, bow);
    return bow;
  });
  MainInstall::fill_default("archery target", [](MainScene& m) -> Node* {
    auto it = m.places.find("archery target");
    // Without a computed place no target is built and the step returns none.
    if (it == m.places.end()) return nullptr;
    auto* target = m.add_child(std::make_unique<ArcheryTarget>());
    target->setup(it->second.at, it->second.facing);
    target->bow = dynamic_cast<MonkeBow*>(m.bow);
    target->hit.connect(target, [](Vec3, bool bull) {
      log_info(bull ? "ArcheryTarget: a bullseye" : "ArcheryTarget: a hit");
    });
    return target;
  });
}

}  // namespace vt
