#pragma once
// Two players in one room for the replication hub's tests: one tree with the real relay on
// 127.0.0.1, two connection services, two rigs in flat mode (their physics stopped, so a test
// places heads and hands itself) and a MonkeNet each. The hubs' own steps are stopped too: a test
// steps a hub by hand, one send tick at a time, while the tree runs the network.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../net_test_env.h"
#include "../loopback_net.h"
#include "engine/physics/physics_server.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "net/game_server.h"
#include "net/net.h"
#include "net/replication/monke_net.h"
#include "net/replication/remote_monke.h"
#include "net/voice.h"
#include "player/monke_player.h"

namespace vt::test {

struct Side {
  Net* net = nullptr;
  MonkePlayer* player = nullptr;
  MonkeNet* hub = nullptr;
  // Messages this side received, by sender.
  std::vector<std::pair<int, Json>> got;
  // Messages this side's hub sent: peer, message, reliable.
  std::vector<std::tuple<int, Json, bool>> sent;
  int peer() const { return net->my_peer; }
  RemoteMonke* puppet_of(int p) const {
    auto it = hub->remotes.find(p);
    return it == hub->remotes.end() ? nullptr : it->second;
  }
  size_t count_sent(const std::string& t) const {
    size_t n = 0;
    for (auto& [p, m, r] : sent)
      if (m.is_object() && jstr(m, "t") == t) ++n;
    return n;
  }
  std::vector<Json> got_of(const std::string& t) const {
    std::vector<Json> out;
    for (auto& [p, m] : got)
      if (m.is_object() && jstr(m, "t") == t) out.push_back(m);
    return out;
  }
  // Puts the rig's head (its origin in flat mode) and both hands.
  void place(const Vec3& head) const {
    player->teleport(head);
    player->loco.hand_pos = {head + Vec3(-0.25f, -0.3f, -0.3f), head + Vec3(0.25f, -0.3f, -0.3f)};
  }
};

class Hubs : public NetEnv {
 protected:
  std::unique_ptr<SceneTree> tree = std::make_unique<SceneTree>();
  std::unique_ptr<PhysicsServer> physics;
  GameServer* server = nullptr;
  Side a, b;

  void SetUp() override {
    NetEnv::SetUp();
    physics = std::make_unique<PhysicsServer>(tree.get());
    Settings::install(*tree);
    server = tree->root()->add_child(loopback_relay());
    ASSERT_TRUE(server->listening());
    a = side("alice");
    b = side("bob");
  }
  void TearDown() override {
    tree.reset();
    physics.reset();
    NetEnv::TearDown();
  }

  Side side(const std::string& who) {
    Side s;
    s.net = tree->root()->add_child(loopback_net(who, server->local_port(), dir));
    auto p = std::make_unique<MonkePlayer>("Player_" + who);
    s.player = tree->root()->add_child(std::move(p));
    s.player->set_physics_process(false);
    s.player->set_process(false);
    auto h = std::make_unique<MonkeNet>();
    h->set_name("MonkeNet_" + who);
    h->net = s.net;
    h->player = s.player;
    s.hub = tree->root()->add_child(std::move(h));
    s.hub->set_physics_process(false);
    // Voice channels stay on this machine.
    s.hub->voice->loopback_only = true;
    // The keep-alive counts game time alone unless a test hands it a clock.
    s.hub->real_seconds = nullptr;
    return s;
  }
  // Wires the capture lists (after the sides are copied into place).
  void capture() {
    for (Side* s : {&a, &b}) {
      s->net->packet.connect([s](int p, Json d) { s->got.emplace_back(p, d); });
      s->hub->sent.connect([s](int p, Json m, bool r) { s->sent.emplace_back(p, m, r); });
    }
  }
  bool join(Side& s, const std::string& code = "hubs") {
    Pending<bool> p = s.net->join_code(code);
    EXPECT_TRUE(run_until(*tree, [&] { return p.ready(); }));
    return p.ready() && p.value();
  }
  // Both in one room, each with the other's puppet.
  void join_both() {
    capture();
    ASSERT_TRUE(join(a));
    ASSERT_TRUE(join(b));
    ASSERT_TRUE(run_until(*tree, [&] { return a.puppet_of(b.peer()) && b.puppet_of(a.peer()); }));
  }
  // One hand-driven step of a hub, then one frame of the tree.
  void tick(Side& s, double dt = 1.0 / MonkeNet::SEND_RATE) {
    s.hub->physics_process(dt);
    tree->step(1.0 / 240);
  }
  // Waits until the puppet of `of` on side `on` shows a head near where `of` stands, and has
  // moved plausibly long enough to be trusted for reach.
  bool seen(Side& on, Side& of, float within = 0.05f) {
    Vec3 want = of.player->head_transform().origin;
    return run_until(*tree, [&] {
      of.hub->physics_process(1.0 / MonkeNet::SEND_RATE);
      RemoteMonke* r = on.puppet_of(of.peer());
      return r && r->head != Vec3(0.0f) && glm::length(r->head - want) < within && r->reach_trusted();
    });
  }

  // One game frame for everybody: both hubs step as the game steps them, then the tree.
  static constexpr double FRAME = 1.0 / 60.0;
  virtual void frame() {
    a.hub->physics_process(FRAME);
    b.hub->physics_process(FRAME);
    tree->step(FRAME);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  void play(double game_seconds) {
    for (int i = 0; i < int(game_seconds / FRAME + 0.5); ++i) frame();
  }
  bool play_until(const std::function<bool()>& pred, double game_seconds = 20.0) {
    for (int i = 0; i < int(game_seconds / FRAME); ++i) {
      if (pred()) return true;
      frame();
    }
    return pred();
  }
};

}  // namespace vt::test
