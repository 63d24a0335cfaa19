/*
 * Creates the server node, sets its port before handing ownership to the tree, and keeps a
 * borrowed pointer.
 */
#include "net/server_scene.h"

#include "net/game_server.h"

namespace vt {

ServerScene::ServerScene() : Node("ServerScene") {
  auto s = std::make_unique<GameServer>();
  s->port = GameServer::port_arg();
  _server = add_child(std::move(s));
}

}  // namespace vt
