#pragma once
// ServerScene: a scene that is nothing but the relay server, for processes started to serve rooms
// without the game world. Its one child is the GameServer on the port from the arguments.
#include "engine/core/node.h"

namespace vt {

class GameServer;

class ServerScene : public Node {
 public:
  ServerScene();
  std::string class_name() const override { return "ServerScene"; }
  GameServer* server() const { return _server; }

 private:
  GameServer* _server = nullptr;
};

}  // namespace vt
