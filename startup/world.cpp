#include "startup/steps.h"

#include "engine/core/camera3d.h"
#include "engine/physics/physics_server.h"
#include "enemies/slime_spawner.h"
#include "game/rules/player_health.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "ui/menu/monke_ui.h"
#include "ui/menu/three_menu.h"
#include "ui/rewards/install.h"
#include "ui/terminal/computer.h"
#include "world/hub/hub_map.h"
#include "world/lights/hub_lights.h"
#include "world/lights/lanterns.h"
#include "world/nature/grass_field.h"
#include "world/nature/hub_nature.h"
#include "world/nature/waterfall_splash.h"
#include "world/sky/day_night.h"
#include "world/trees/hub_trees.h"

namespace vt {

namespace {
MapView* view_of(MainScene& m) {
  auto* hub = dynamic_cast<HubMap*>(m.map);
  return hub ? dynamic_cast<MapView*>(hub->parent()) : nullptr;
}
}  // namespace

void install_hub_world_steps() {
  // The desk the hub's planting puts up beside the spawn; the desk builds itself once in the tree.
  if (!HubTrees::computer_scene)
    HubTrees::computer_scene = []() -> std::unique_ptr<Node3D> {
      Node3D holder("DeskHolder");
      Computer* desk = install_computer(&holder, Transform3D());
      if (!desk) return nullptr;
      std::unique_ptr<Node> taken = holder.remove_child(desk);
      return std::unique_ptr<Node3D>(static_cast<Node3D*>(taken.release()));
    };
  // The drops and mist at the foot of the hub's waterfall, which the planting starts.
  if (!HubTrees::splash)
    HubTrees::splash = [](HubMap& map, MeshInstance3D& fall) { map.create_child<WaterfallSplash>()->build(fall); };
  MainInstall::fill_default("grass", [](MainScene& m) -> Node* {
    MapView* view = view_of(m);
    if (!view) return nullptr;
    // The grass stays clear where the start-up placed the old man and his target, where the
    // slimes roam (it would hide them) and where the stump will stand.
    HubStations at;
    at.grounds = SlimeSpawner::grass_clearings();
    at.grounds.push_back(stump_footprint(m));
    if (auto it = m.places.find("old man"); it != m.places.end()) at.old_man = it->second.at;
    if (auto it = m.places.find("archery target"); it != m.places.end()) at.archery_target = it->second.at;
    HubNature n = install_hub_nature(view, &m, m.player, m._head_camera(), at);
    return n.grass;
  });
  MainInstall::fill_default("reward presenter", [](MainScene& m) -> Node* {
    ObjectRef<MonkePlayer> pr(m.player);
    RewardsInstall with;
    with.rig.head = [pr] {
      MonkePlayer* p = pr.get();
      return p ? p->head_transform() : Transform3D(Basis(), Vec3(0, 1.6f, 0));
    };
    with.rig.body = [pr] {
      MonkePlayer* p = pr.get();
      return p ? p->global_position() : Vec3(0.0f);
    };
    with.rig.grips = [pr]() -> std::optional<std::array<bool, 2>> {
      MonkePlayer* p = pr.get();
      if (!p) return std::nullopt;
      return std::array<bool, 2>{bool(p->grip[0]), bool(p->grip[1])};
    };
    with.rig.hand = [pr](int h) -> std::optional<Transform3D> {
      MonkePlayer* p = pr.get();
      if (!p || h < 0 || h > 1) return std::nullopt;
      return p->hand_transform(h);
    };
    with.rig.vr = [pr] {
      MonkePlayer* p = pr.get();
      return p && p->vr;
    };
    with.rig.pulse = [pr](int h, double amp, double secs) {
      if (MonkePlayer* p = pr.get()) p->pulse(h, float(amp), float(secs));
    };
    with.ui = m.interface_root();
    // The health card hangs under the carried menu's right card.
    if (with.ui && with.ui->menu) with.menu_card = with.ui->menu->card(2);
    with.health = m.health;
    // The pops live with the scene, so a rebuilt scene leaves none behind.
    with.pop_root = &m;
    RewardsInstalled done = install_rewards(&m, std::move(with));
    // The player's health comes with a later stage: the card follows it from then on.
    if (HealthHud* hud = done.health; hud && !m.health) {
      ObjectRef<HealthHud> hr(hud);
      ObjectRef<MainScene> mr(&m);
      m.stage_done.connect(hud, [hr, mr](const std::string&) {
        HealthHud* h = hr.get();
        MainScene* ms = mr.get();
        if (!h || !ms || !ms->health || h->health) return;
        h->health = ms->health;
        ms->health->changed.connect(h, [hr](int) {
          if (HealthHud* x = hr.get()) x->refresh();
        });
        h->refresh();
      });
    }
    return done.fx;
  });
  MainInstall::fill_default("door torches", [](MainScene& m) -> Node* {
    MapView* view = view_of(m);
    if (!view) return nullptr;
    HubLights l = install_hub_lights(view, dynamic_cast<DayNight*>(m.day_night));
    return l.lanterns;
  });
}

}  // namespace vt
