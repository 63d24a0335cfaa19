/*
 * Puts the tutorial island into the main scene through two start-up steps and hides the rest of
 * the world around it. The first step makes the node and settles whether the player starts with
 * the sword; the second looks that node up by name, builds the island and moves the player there,
 * so it yields nothing unless the first has run. Callbacks that keep the scene or the island hold
 * an object reference and test it before use.
 */
#include "startup/steps.h"

#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "enemies/combat.h"
#include "player/flat_walk.h"
#include "game/rules/player_health.h"
#include "main_scene.h"
#include "mod/spectator.h"
#include "player/join_drop.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "world/hub/hub_map.h"
#include "world/nature/ambient.h"
#include "world/tutorial/tutorial_island.h"

namespace vt {

namespace {

constexpr const char* BUILD_STAGE = "tutorial build";
constexpr const char* SLIME_STAGE = "quests + stump + tutorial slime";
constexpr float START_REACH = 1.0f;

TutorialIsland* island_of(MainScene& m) { return dynamic_cast<TutorialIsland*>(m.get_node("TutorialIsland")); }

// Looks at direct children only and gives null while no Combat has been added.
Combat* combat_of(MainScene& m) {
  for (const auto& c : m.children())
    if (auto* k = dynamic_cast<Combat*>(c.get())) return k;
  return nullptr;
}

// The view is searched first, and the map only when the view is absent or has no such node. A
// match that is not a Node3D gives null.
Node3D* computer_of(MainScene& m) {
  Node* found = m.view ? m.view->find_child("Computer", true) : nullptr;
  if (!found && m.map) found = m.map->find_child("Computer", true);
  return dynamic_cast<Node3D*>(found);
}

// From the build's stage on, each stage hides what the loading added to the main scene while the
// run is on; after the world is playable nothing more is hidden.
void follow_stages(MainScene& m, TutorialIsland* t) {
  ObjectRef<MainScene> ms(&m);
  ObjectRef<TutorialIsland> tr(t);
  m.stage_done.connect(t, [ms, tr](const std::string& stage) {
    MainScene* main = ms.get();
    TutorialIsland* isl = tr.get();
    if (!main || !isl) return;
    // The slime is added before the hiding below. Without a Combat the slime is left out, but the
    // hiding still runs.
    if (stage == SLIME_STAGE)
      if (Combat* c = combat_of(*main)) isl->add_slime(c->spawner, main->health);
    if (stage == MainScene::PLAYABLE && Spectator::on) return;
    isl->hide_world(main);
  });
}

}  // namespace

void install_tutorial_steps() {
  WorldHide::again = [](MainScene& m) {
    if (TutorialIsland* t = island_of(m)) t->hide_world(&m);
  };
  MainInstall::fill_default("tutorial node", [](MainScene& m) -> Node* {
    auto* sword = dynamic_cast<MonkeSword*>(m.sword);
    if (sword) {
      // With a tutorial wanted the sword starts unowned; otherwise it is owned and stowed on the
      // avatar at once.
      sword->set_owned(!TutorialIsland::wanted());
      if (sword->owned && m.avatar) sword->stow_now(m.avatar);
    }
    auto made = std::make_unique<TutorialIsland>();
    made->player = m.player;
    made->avatar = m.avatar;
    made->sword = sword;
    made->replay = [] { return Spectator::on && !Spectator::replay_path.empty(); };
    ObjectRef<MainScene> ms(&m);
    made->skip = [ms](Node* n) { return ms.valid() && n == ms->loading; };
    TutorialIsland* t = m.add_child(std::move(made));
    ObjectRef<TutorialIsland> tr(t);
    // This hook is static and can outlive the island, hence the validity test before the state is
    // read.
    LightOrb::tutorial_shown = [tr] { return tr.valid() && tr->state != "off"; };
    return t;
  });
  MainInstall::fill_default("tutorial island", [](MainScene& m) -> Node* {
    TutorialIsland* t = island_of(m);
    if (!t) return nullptr;
    if (auto it = m.places.find("stump"); it != m.places.end()) t->stump_place = it->second.at;
    const Vec3 start = t->build(dynamic_cast<HubMap*>(m.map), PhysicsServer::get(), computer_of(m));
    // Only the "stone" state moves the player. Every respawn point set here gets the same start,
    // so a respawn does not lead back to the hub.
    if (t->state == "stone" && m.player) {
      m.player->teleport_inside(start, START_REACH);
      m.player->face_toward(t->to_world(t->stone) - start);
      m.player->respawn_at = start;
      PlayerHealth::home_spawn = start;
      if (m.join_drop) m.join_drop->spawn = start;
    }
    if (auto* walk = dynamic_cast<FlatWalk*>(m.get_node("FlatWalk"))) {
      // At the desk a grip key's reach closes on the hilt when the view passes over it.
      ObjectRef<TutorialIsland> tr(t);
      // Copied by value before the seam is replaced: calling the seam from inside the new function
      // would call itself without end.
      auto before = walk->arms.seams.reach_stop;  // what the steps before it stop the reach on
      walk->arms.seams.reach_stop = [tr, before](int h) -> std::optional<Vec3> {
        TutorialIsland* isl = tr.get();
        if (!isl || isl->state != "stone") return before ? before(h) : std::nullopt;
        return isl->hilt();
      };
    }
    follow_stages(m, t);
    // The stage signal covers only later stages, so what is already in the scene is hidden here.
    t->hide_world(&m);
    return t;
  });
}

}  // namespace vt
