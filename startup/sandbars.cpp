/*
 * Adds the island streamer and then Timmy's cove with its people. The steps meet in m.islands: the
 * streamer step stores its node there, and the cove step takes the sandbars from it to choose a
 * bar, or passes an empty list when there is none.
 */
#include "startup/steps.h"

#include <memory>

#include "main_scene.h"
#include "player/monke_player.h"
#include "world/hub/hub_map.h"
#include "world/islands/near/cove_terrain.h"
#include "world/islands/near/sandbars.h"
#include "world/islands/near/timmy.h"
#include "ui/menu/monke_ui.h"
#include "ui/rewards/reward_fx.h"

namespace vt {

namespace {

Node* install_streamer(MainScene& m) {
  auto s = std::make_unique<IslandStreamer>();
  s->setup(dynamic_cast<HubMap*>(m.map), m.player);
  IslandStreamer* made = m.add_child(std::move(s));
  m.islands = made;
  return made;
}

Node* install_cove(MainScene& m) {
  auto* hub = dynamic_cast<HubMap*>(m.map);
  auto cove = std::make_unique<TimmyIsland>();
  cove->player = ObjectRef<MonkePlayer>(m.player);
  ObjectRef<MainScene> ms(&m);
  cove->dress_chest = [ms](Chest& c) {
    if (MainScene* s = ms.get()) dress_chest(*s, c);
  };
  cove->setup(hub);
  // Timmy and his mom stand in world coordinates, so they hang under the main scene.
  auto people = std::make_unique<TimmyQuest>();
  // Taken while the unique_ptr still owns the cove. Moving that pointer into the scene later
  // leaves the object where it is, so the reference stays good.
  ObjectRef<TimmyIsland> on(cove.get());
  people->cove_ground = [on](float x, float z) {
    TimmyIsland* c = on.get();
    // Without the cove, the static ground_y still gives a height.
    return c ? c->ground_at(x, z) : TimmyIsland::ground_y(x, z);
  };
  people->cove_anchor = [on](const std::string& name, const Vec3& def) {
    TimmyIsland* c = on.get();
    return c ? c->anchor(name, def) : def;
  };
  people->player = m.player;
  people->avatar = m.avatar;
  // Null while there is no interface; unlike the caves' bag, this one has no save game fallback.
  people->bag = [ms]() -> Inventory* {
    MainScene* s = ms.get();
    MonkeUi* ui = s ? s->interface_root() : nullptr;
    return ui ? ui->inventory : nullptr;
  };
  people->presenter = [ms]() -> RewardPresenter* {
    MainScene* s = ms.get();
    return s ? dynamic_cast<RewardFx*>(s->reward_fx) : nullptr;
  };
  if (auto* st = dynamic_cast<IslandStreamer*>(m.islands))
    people->choose_bar(st->sandbars());
  else
    people->choose_bar({});
  TimmyQuest* made = m.add_child(std::move(people));
  made->make_people();
  // The people must be made and linked before the cove is added below, because its entry already
  // uses them.
  cove->people = made;
  // The cove finishes as it enters: its grass keeps clear of Timmy, its proxy stands for him too.
  return m.add_child(std::move(cove));
}

}  // namespace

void install_sandbar_steps() {
  MainInstall::fill_default("island streamer", install_streamer);
  MainInstall::fill_default("cove", install_cove);
}

}  // namespace vt
