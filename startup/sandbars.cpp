#include "startup/steps.h"

#include <memory>

#include "main_scene.h"
#include "player/monke_player.h"
#include "world/hub/hub_map.h"
#include "world/islands/near/cove_terrain.h"
#include "world/islands/near/sandbars.h"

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
  auto* cove = m.add_child(std::make_unique<TimmyIsland>());
  auto* hub = dynamic_cast<HubMap*>(m.map);
  cove->build_ground(hub);
  const SurfaceRow* wood = HubMap::surface_row("wood");
  cove->build_bridge(m.player, hub && wood ? hub->_ground(*wood) : nullptr);
  return cove;
}

}  // namespace

void install_sandbar_steps() {
  MainInstall::fill_default("island streamer", install_streamer);
  MainInstall::fill_default("cove", install_cove);
}

}  // namespace vt
