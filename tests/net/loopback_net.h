#pragma once
// A connection service for a test player: it joins rooms on the test's relay at 127.0.0.1 under its
// local name, and nothing leaves this machine (no public address or region look-ups).
#include <filesystem>
#include <memory>
#include <string>

#include "net/game_server.h"
#include "net/net.h"

namespace vt::test {

inline std::unique_ptr<Net> loopback_net(const std::string& who, int relay_port, const std::filesystem::path& dir) {
  auto n = std::make_unique<Net>();
  n->set_name("Net_" + who);
  n->opt.local = who;
  n->opt.server_host = "127.0.0.1";
  n->opt.server_port = relay_port;
  n->player_name = "P_" + who;
  n->local_root = (dir / "sig").string();
  n->ice.clear();
  n->region_probes.clear();
  n->loopback_only = true;
  return n;
}

// A relay on a free loopback port whose backend is a closed port: no login check ever succeeds.
inline std::unique_ptr<GameServer> loopback_relay() {
  auto s = std::make_unique<GameServer>();
  s->port = 0;
  s->url = "http://127.0.0.1:1";
  s->key = "anon";
  s->per_address = GameServer::AddressLimits::for_players(GameServer::MAX_CLIENTS);  // every client is 127.0.0.1
  return s;
}

}  // namespace vt::test
