#pragma once
// A real transport client for relay tests: connects to 127.0.0.1, sends values and collects what
// comes back, while the test steps the server's tree. Every wait is bounded in steps and time.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/core/json.h"
#include "engine/core/scene_tree.h"
#include "engine/net/enet_host.h"
#include "net/protocol.h"

namespace vt::test {

struct RelayClient {
  EnetHost host;
  int server = 0;
  bool connected = false;
  bool closed = false;
  std::vector<Json> got;        // decoded messages, in arrival order
  std::vector<bool> got_reliable;

  // from: the loopback address it speaks from (127.0.0.2 and up stand for other machines).
  bool open(int port, const std::string& from = "") {
    if (!host.create_client(from)) return false;
    server = host.connect("127.0.0.1", port);
    return server != 0;
  }
  void poll() {
    std::vector<NetEvent> ev;
    host.poll(ev);
    for (auto& e : ev) {
      if (e.type == NetEvent::CONNECT) connected = true;
      if (e.type == NetEvent::DISCONNECT) closed = true;
      if (e.type == NetEvent::RECEIVE) {
        auto v = bytes_decode(e.data);
        got.push_back(v ? *v : Json("<undecodable>"));
        got_reliable.push_back(e.reliable());
      }
    }
  }
  bool send(const Json& v, bool reliable = true) {
    bool ok = host.send(server, bytes_encode(v), reliable);
    host.flush();
    return ok;
  }
  bool send_raw(const Bytes& b, bool reliable = true) {
    bool ok = host.send(server, b, reliable);
    host.flush();
    return ok;
  }
  // Messages of kind k (the KIND key), or raw pairs when k is empty.
  std::vector<Json> of(const std::string& k) const {
    std::vector<Json> out;
    for (auto& m : got) {
      if (k.empty() ? m.is_array() : (m.is_object() && jstr(m, protocol::KIND) == k)) out.push_back(m);
    }
    return out;
  }
  bool has(const std::string& k) const { return !of(k).empty(); }
};

// Steps the tree (dt of frame time per step) and polls the clients until pred holds or the bound runs out.
inline bool pump(SceneTree& tree, std::vector<RelayClient*> cs, const std::function<bool()>& pred,
                 double dt = 0.01, int max_steps = 400, double max_seconds = 4.0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(max_seconds);
  for (int i = 0; i < max_steps && std::chrono::steady_clock::now() < end; ++i) {
    tree.step(dt);
    for (auto* c : cs) c->poll();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return pred();
}

}  // namespace vt::test
