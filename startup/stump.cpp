/*
 * Picks the stump's spot in the hub, keeps palms off it, and builds the site there, wired to the
 * player, bag, sword and network. The spot is shared through the scene's "stump" place:
 * place_stump writes it, while the footprint and the build step read it. The palm filter gets only
 * the map and a point, so it works the spot out from the map's spawn.
 */
#include "startup/steps.h"

#include <cmath>

#include "engine/physics/physics_server.h"
#include "main_scene.h"
#include "net/replication/monke_net.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "ui/menu/monke_ui.h"
#include "world/stump/stump_mirror.h"
#include "world/stump/stump_site.h"
#include "world/stump/stump_wardrobe.h"
#include "world/trees/hub_trees.h"

namespace vt {

void place_stump(MainScene& m) {
  if (!m.map) return;
  HubPlaces::Spot s;
  s.at = StumpSite::fixed_spot(m.spawn, [&m](const Vec3& p) { return m.ground_at(p); });
  s.facing = HubPlaces::toward(s.at, m.spawn, Vec3(0.0f, 0.0f, -1.0f));
  m.places["stump"] = s;
}

std::pair<Vec3, float> stump_footprint(const MainScene& m) {
  auto it = m.places.find("stump");
  // Until the place is written, the fixed offset from the spawn stands in, at the spawn's height;
  // SPOT is flat, so its y goes into world z.
  const Vec3 at = it != m.places.end() ? it->second.at : m.spawn + Vec3(StumpSite::SPOT.x, 0.0f, StumpSite::SPOT.y);
  return {at, StumpSite::outer_radius()};
}

void install_stump_steps() {
  // No palm grows where the stump stands (on every peer alike).
  if (!HubTrees::keep_clear)
    HubTrees::keep_clear = [](const HubMap& map, const Vec3& p) {
      const Vec3 at = map.spawn + Vec3(StumpSite::SPOT.x, 0.0f, StumpSite::SPOT.y);
      // Measured across the ground only, so a height difference never lets a palm in.
      return std::hypot(p.x - at.x, p.z - at.z) < float(Stump::clear_radius());
    };
  MainInstall::fill_default("stump", [](MainScene& m) -> Node* {
    if (!m.map) return nullptr;
    // A spot already stored is kept; the map check above ensures place_stump writes one otherwise.
    if (!m.places.count("stump")) place_stump(m);
    const Vec3 at = m.places["stump"].at;
    MonkeUi* ui = m.interface_root();
    StumpSite* site = StumpSite::add_to(&m, at, m.player, m.avatar, ui ? ui->inventory : nullptr);
    // Its door (local +z) looks at the spawn.
    site->set_rotation_euler(Vec3(0.0f, std::atan2(m.spawn.x - at.x, m.spawn.z - at.z), 0.0f));
    site->seat(PhysicsServer::get());
    site->add_public_furnace(HubPlaces::FURNACE_IN_STUMP);
    site->sword = dynamic_cast<Node3D*>(m.sword);
    site->public_auto = true;
    site->rebuild();
    if (auto* desk = dynamic_cast<Node3D*>(m.map->find_child("Computer", true))) site->adopt_computer(desk);
    auto* net = dynamic_cast<MonkeNet*>(m.net);
    if (net) {
      net->safe_centre = site->global_position();
      // The slot passes the centre first, StumpSite the point first, hence the swap.
      if (!net->in_safe_zone) net->in_safe_zone = [](const Vec3& centre, const Vec3& p) { return StumpSite::in_safe_zone(p, centre); };
    }
    StumpMirror::install(site, m.player, m.avatar, net);
    StumpWardrobe::install(site, m.avatar, net, ui ? ui->inventory : nullptr);
    return site;
  });
}

}  // namespace vt
