/*
 * Gathers what the caves need from the main scene into a MineSite and installs them in two rounds:
 * the hub's as a start step, the fort's when install_fort_mine is called. The site mixes pointers
 * read once, such as player and sword, with callbacks that look the scene up again through an
 * ObjectRef. Once the scene is gone those callbacks give a fallback instead of touching it.
 */
#include "startup/steps.h"

#include <cmath>

#include "engine/core/scene_tree.h"
#include "enemies/cave_spawner.h"
#include "enemies/combat.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "ui/menu/monke_ui.h"
#include "world/hub/hub_map.h"
#include "world/islands/island_build.h"
#include "world/nature/grass_field.h"
#include "world/mine/mine_cave.h"
#include "world/sky/day_night.h"

namespace vt {

MineCave* hub_mine(MainScene& m) { return dynamic_cast<MineCave*>(m.get_node("MineCaveHub")); }

namespace {

// What a cave stands on and works with, from the main scene.
MineSite mine_site(MainScene& m) {
  ObjectRef<MainScene> ms(&m);
  MineSite site;
  site.parent = &m;
  site.spawn = m.spawn;
  // NaN means no ground, whether the scene is gone or ground_at finds nothing. The wet test below
  // checks for a finite height first, so such a point counts as dry.
  site.ground = [ms](const Vec3& p) -> float {
    MainScene* s = ms.get();
    if (!s) return NAN;
    return s->ground_at(p).value_or(NAN);
  };
  site.wet = [ms](const Vec3& p) {
    MainScene* s = ms.get();
    auto* hub = s ? dynamic_cast<HubMap*>(s->map) : nullptr;
    return hub && std::isfinite(p.y) && hub->is_wet(p, 1.0f);
  };
  site.player = m.player;
  site.avatar = m.avatar;
  site.sword = dynamic_cast<MonkeSword*>(m.sword);
  site.day_night = dynamic_cast<DayNight*>(m.day_night);
  // Looked up at each call, so an inventory that appears after the site was made is still found.
  // Until then the save game's bag stands in.
  site.bag = [ms]() -> Inventory* {
    MainScene* s = ms.get();
    if (!s) return nullptr;
    MonkeUi* ui = s->interface_root();
    return ui && ui->inventory ? ui->inventory : SaveGame::bag();
  };
  site.ui = [ms]() -> MonkeUi* {
    MainScene* s = ms.get();
    return s ? s->interface_root() : nullptr;
  };
  // These are positions copied now: a tree that joins the group later is not in this site's list.
  if (SceneTree* t = m.tree())
    for (Node* n : t->nodes_in_group("chop_trees"))
      if (auto* n3 = dynamic_cast<Node3D*>(n)) site.trees.push_back(n3->global_position());
  // One pool of cave slimes serves every cave; without a combat node the caves have no foes.
  if (Combat* c = Combat::of(&m)) site.foes = CaveSpawner::install(*c, m.spawn);
  return site;
}

}  // namespace

void install_fort_mine(MainScene& m) {
  MineSite site = mine_site(m);
  // Needs m.kingdoms filled beforehand; with no island of this id the fort gets no caves.
  for (Node* n : m.kingdoms)
    if (auto* k = dynamic_cast<KingdomIsland*>(n); k && k->id == "fort_coconut") site.fort = k;
  if (!site.fort) return;
  MineCave::install(site, "kingdoms");
}

void install_mine_steps() {
  MainInstall::fill_default("mine caves hub", [](MainScene& m) -> Node* {
    MineSite site = mine_site(m);
    ObjectRef<MainScene> ms(&m);
    std::vector<MineCave*> caves = MineCave::install(site, "hub");
    if (caves.empty()) return nullptr;
    // The grass grew before the cave stood: it gives way at the doorway and the miner.
    if (auto* grass = dynamic_cast<GrassField*>(m.find_child("Grass", false)))
      grass->clear_grounds(caves.front()->grass_clearings());
    // Walks the group at each call instead of keeping the caves vector, so one unfinished mound in
    // the group is enough for true. It is set only when the hub got a cave.
    m.caves_building = [ms] {
      MainScene* s = ms.get();
      if (!s || !s->tree()) return false;
      for (Node* n : s->tree()->nodes_in_group(MineCave::GROUP))
        if (auto* c = dynamic_cast<MineCave*>(n); c && !c->mound_built()) return true;
      return false;
    };
    return caves.front();
  });
}

}  // namespace vt
