#include "startup/steps.h"

#include <memory>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/input/input.h"
#include "game/rules/tutorial_quests.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/archery_target.h"
#include "sword/monke_bow.h"
#include "ui/rewards/reward_fx.h"
#include "ui/cards/quest_board.h"
#include "ui/menu/monke_ui.h"
#include "world/kit/hex_kit.h"
#include "world/town/old_man.h"
#include "world/town/town_props.h"

namespace vt {

namespace {

constexpr const char* BOW_STAGE = "ui, bow, target, chest";
constexpr const char* STATIONS_STAGE = "town chest, market, smith, raft";
constexpr float BOARD_SIDE = 2.6f;  // metres from the old man

// The floor he sits on: the first floor from a little above, so a paved plaza (a built body over
// the terrain) carries his rug rather than the ground beneath it.
HeightAt ground_of(MainScene& m) {
  ObjectRef<MainScene> ms(&m);
  return [ms](const Vec3& p) {
    MainScene* s = ms.get();
    if (!s) return p.y;
    if (auto h = s->hall_floor(p)) return *h;
    return s->ground_at(p).value_or(p.y);
  };
}

// Once the bag, the bow and the target stand: his gifts go through the interface, his trial hears
// the target.
void wire_old_man(MainScene& m, OldMan* man) {
  man->bow = dynamic_cast<MonkeBow*>(m.bow);
  man->ui = m.interface_root();
  ObjectRef<OldMan> ref(man);
  for (Node* n : m.find_children([](Node* c) { return dynamic_cast<ArcheryTarget*>(c) != nullptr; }, false))
    static_cast<ArcheryTarget*>(n)->hit.connect(man, [ref](Vec3 at, bool bull) {
      if (OldMan* o = ref.get()) o->on_target(at, bull);
    });
  // A headless run has no interface by design; anywhere else its absence is a fault worth a line.
  if (!man->ui && !Args::headless_flag()) log_warn("OldMan: no interface root; he gives nothing and marks nothing given");
}

void dress_stations(MainScene& m) {
  const HeightAt floor = [ms = ObjectRef<MainScene>(&m)](const Vec3& p) {
    MainScene* s = ms.get();
    if (!s) return p.y;
    if (auto h = s->hall_floor(p)) return *h;
    return p.y;
  };
  for (const auto& [place, kind] : {std::pair<const char*, const char*>{"market", "market"}, {"smith", "smith"}}) {
    auto it = m.places.find(place);
    if (it == m.places.end()) continue;
    TownProps::build(&m, it->second.at, it->second.facing, floor, m.spawn, kind);
  }
}

// The quest board stands on the old man's other side from the ship shop, facing the spawn, so the
// quests are read where the first quest is given.
void place_board(MainScene& m, const HubPlaces::Spot& man) {
  const HubPlaces::Spot shop = HubPlaces::ship_shop_spot(man.at, m.spawn);
  Vec3 at = man.at - (shop.at - man.at) * (BOARD_SIDE / HubPlaces::SHIP_SHOP_SIDE);
  at.y = ground_of(m)(at);
  const Vec3 face = HubPlaces::toward(at, m.spawn, man.facing);
  auto board = std::make_unique<QuestBoard>();
  board->wood = [](const Color& tint) { return HexKit::material("wood", tint); };
  ObjectRef<MonkeAvatar> av(m.avatar);
  board->fingertips = [av]() {
    std::array<std::optional<Vec3>, 2> tips;
    if (MonkeAvatar* a = av.get())
      for (int h = 0; h < 2; ++h) tips[size_t(h)] = a->index_tip(h);
    return tips;
  };
  const Vec3 right = glm::cross(Vec3(0, 1, 0), face);
  board->set_transform(Transform3D(Basis(right, Vec3(0, 1, 0), face), at));
  QuestBoard* b = m.add_child(std::move(board));
  b->pin();
}

}  // namespace

std::function<bool()> talk_key_of(MonkePlayer* p) {
  ObjectRef<MonkePlayer> pr(p);
  return [pr] {
    MonkePlayer* rig = pr.get();
    if (!rig) return false;
    return rig->vr ? rig->talk_held() : Input::is_key_pressed(Key::E);
  };
}

void install_town_steps() {
  MainInstall::fill_default("old man", [](MainScene& m) -> Node* {
    ObjectRef<MainScene> ms(&m);
    m.stage_done.connect(&m, [ms](const std::string& stage) {
      if (MainScene* s = ms.get(); s && stage == STATIONS_STAGE) dress_stations(*s);
    });
    auto it = m.places.find("old man");
    if (it == m.places.end()) return nullptr;
    auto made = std::make_unique<OldMan>();
    made->player = m.player;
    made->avatar_of_player = m.avatar;
    made->skip_held = talk_key_of(m.player);
    OldMan* man = m.add_child(std::move(made));
    man->setup(it->second.at, it->second.facing, ground_of(m));
    place_board(m, it->second);
    ObjectRef<OldMan> ref(man);
    m.stage_done.connect(man, [ms, ref](const std::string& stage) {
      MainScene* s = ms.get();
      OldMan* o = ref.get();
      if (s && o && stage == BOW_STAGE) wire_old_man(*s, o);
    });
    return man;
  });
  // The starter line's step tracker: while it stands, the deeds its steps wait for (a fruit eaten,
  // a slime hit, a shot, a chest, a fish) pay into the bag and move the step; without it a deed
  // pays nothing and the old man repeats the first step for ever.
  MainInstall::fill_default("tutorial quests", [](MainScene& m) -> Node* {
    auto made = std::make_unique<TutorialQuests>();
    made->player = ObjectRef<Node3D>(m.player);
    MonkeUi* u = m.interface_root();
    made->inventory = u ? u->inventory : SaveGame::bag();
    made->reward_fx = dynamic_cast<RewardFx*>(m.reward_fx);
    return m.add_child(std::move(made));
  });
}

}  // namespace vt
