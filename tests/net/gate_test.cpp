// The online gate against the real vantorra-backend on 127.0.0.1 (current, outdated, stopped), and
// against small local servers for the answers the real one never gives (slow, garbage, errors).
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <memory>
#include <sstream>
#include <thread>

#include "backend_process.h"
#include "engine/core/paths.h"
#include "engine/input/input.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "net/backend.h"
#include "net/game_server.h"
#include "net/gate.h"
#include "net/net.h"
#include "loopback_net.h"
#include "net_test_env.h"

using namespace vt;
using vt::test::BackendProcess;

namespace {

// A local HTTP server that answers the version query as told.
struct StandIn {
  httplib::Server srv;
  std::thread th;
  int port = 0;
  StandIn(int status, std::string body, double delay_s = 0.0) {
    srv.Get("/rest/v1/app_config", [=](const httplib::Request&, httplib::Response& res) {
      if (delay_s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay_s));
      res.status = status;
      res.set_content(body, "application/json");
    });
    port = srv.bind_to_any_port("127.0.0.1");
    th = std::thread([this] { srv.listen_after_bind(); });
  }
  ~StandIn() {
    srv.stop();
    th.join();
  }
};

// A local HTTP server for the version query whose answers the test steers one by one: the n-th
// request (from 1) is held until the test lets it go, or answered with a server error; every other
// gets the current build. A held answer goes at the latest when the server stops.
struct Steered {
  httplib::Server srv;
  std::thread th;
  int port = 0;
  std::mutex m;
  std::condition_variable cv;
  int requests = 0;
  int hold = 0, fail = 0;
  bool released = false, stopping = false;
  Steered() {
    srv.Get("/rest/v1/app_config", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lk(m);
      const int n = ++requests;
      if (n == hold) cv.wait_for(lk, std::chrono::seconds(120), [this] { return released || stopping; });
      res.status = n == fail ? 503 : 200;
      res.set_content(n == fail ? "busy" : "[{\"value\":1}]", "application/json");
    });
    port = srv.bind_to_any_port("127.0.0.1");
    th = std::thread([this] { srv.listen_after_bind(); });
  }
  int count() {
    std::lock_guard<std::mutex> lk(m);
    return requests;
  }
  void release() {
    std::lock_guard<std::mutex> lk(m);
    released = true;
    cv.notify_all();
  }
  ~Steered() {
    {
      std::lock_guard<std::mutex> lk(m);
      stopping = true;
      cv.notify_all();
    }
    srv.stop();
    th.join();
  }
};

// Steps the tree with a fixed frame time (the gate's clock is the sum of frame times), bounded in
// frames and in real seconds, until pred holds.
bool pump(SceneTree& tree, const std::function<bool()>& pred, double dt = 0.05, double max_real = 20.0) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20000; ++i) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(max_real)) break;
    tree.step(dt);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

std::string read_all(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Gate : public vt::test::NetEnv {
 protected:
  std::string cfg(int port) {
    std::string p = (dir / "supabase.cfg").string();
    std::ofstream(p) << "[supabase]\nurl=\"http://127.0.0.1:" << port << "\"\nanon_key=\"" << vt::test::TEST_KEY
                     << "\"\n";
    return p;
  }
  Backend* backend(SceneTree& tree, int port) {
    Args::set({"--offline"});  // the backend client reads its address but signs nobody in
    auto b = std::make_unique<Backend>();
    b->config_path = cfg(port);
    Backend* made = tree.root()->add_child(std::move(b));
    Args::set({});
    return made;
  }
  Lockout* gate(Node* parent) {
    auto g = std::make_unique<Lockout>();
    g->check_timeout = 0.4;
    g->retry_pause = 0.2;
    return parent->add_child(std::move(g));
  }
  std::string log_text() const { return read_all(Paths::user(Lockout::LOG_PATH)); }
};

TEST_F(Gate, EachAnswerLeavesTheGateInItsState) {
  struct Case {
    const char* what;
    int status;           // stand-in answer; 0: the real backend
    const char* body;
    double delay;
    const char* min_version;  // real backend: its published minimum; "stopped": nothing listens
    Lockout::State state;
    const char* reason;   // OFFLINE only
    const char* logged;
  };
  const Case cases[] = {
      {"current", 0, "", 0, "1", Lockout::State::OK, "", "reachable, HTTP 200, min_version 1"},
      {"outdated", 0, "", 0, "2", Lockout::State::OUTDATED, "", "reachable, HTTP 200, min_version 2"},
      {"stopped", 0, "", 0, "stopped", Lockout::State::OFFLINE, "can't connect", "OFFLINE - can't connect"},
      {"slow", 200, "[{\"value\":1}]", 1.5, "", Lockout::State::OFFLINE, "timeout", "OFFLINE - timeout"},
      {"garbage", 200, "<html>not json", 0, "", Lockout::State::OK, "", "reachable, HTTP 200, min_version 0"},
      {"no value", 200, "[{\"other\":5}]", 0, "", Lockout::State::OK, "", "min_version 0"},
      {"text value", 200, "[{\"value\":\"2\"}]", 0, "", Lockout::State::OUTDATED, "", "min_version 2"},
      {"no table", 404, "{}", 0, "", Lockout::State::OK, "", "reachable, HTTP 404, min_version 0"},
      {"server error", 503, "busy", 0, "", Lockout::State::OFFLINE, "server 503", "OFFLINE - server 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<BackendProcess> be;
    std::unique_ptr<StandIn> stand;
    int port = 0;
    if (c.status == 0) {
      std::string mv = c.min_version;
      be = std::make_unique<BackendProcess>(std::vector<std::string>{"--min-version=" + (mv == "stopped" ? "1" : mv)});
      ASSERT_TRUE(be->start());
      port = be->port();
      if (mv == "stopped") be->stop();
    } else {
      stand = std::make_unique<StandIn>(c.status, c.body, c.delay);
      port = stand->port;
    }
    SceneTree tree;
    backend(tree, port);
    Lockout* g = gate(tree.root());
    int passes = 0;
    g->passed.connect([&] { ++passes; });
    ASSERT_TRUE(pump(tree, [&] { return g->state != Lockout::State::CONNECTING && !g->busy(); })) << all_lines();
    EXPECT_EQ(g->state, c.state) << all_lines();
    EXPECT_EQ(g->open, c.state == Lockout::State::OK);
    EXPECT_EQ(passes, c.state == Lockout::State::OK ? 1 : 0);
    EXPECT_EQ(g->box_shown(), c.state != Lockout::State::OK);
    EXPECT_EQ(g->button()->visible(), c.state == Lockout::State::OFFLINE);
    EXPECT_EQ(g->reason, c.reason);
    std::string log = log_text();
    EXPECT_NE(log.find("gate: build 1, debug "), std::string::npos) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find(vt::test::TEST_KEY), std::string::npos) << "the key itself is never logged";
    if (c.state == Lockout::State::OFFLINE) {
      EXPECT_EQ(g->probes, 2) << "a check tries twice before it shows OFFLINE";
      EXPECT_EQ(g->face_labels()[0]->text, "NO CONNECTION \u2014 RETRYING");
      EXPECT_EQ(g->reason_label()->text, std::string("reason: ") + c.reason);
    }
    if (c.state == Lockout::State::OUTDATED) {
      for (Label3D* l : g->face_labels()) EXPECT_EQ(l->text, "OUTDATED VERSION \u2014 PLEASE UPDATE");
      // Final: nothing retries, however long it waits.
      int probes = g->probes;
      for (int i = 0; i < 120; ++i) tree.step(0.05);
      EXPECT_EQ(g->probes, probes);
      EXPECT_EQ(g->state, Lockout::State::OUTDATED);
    }
  }
}

TEST_F(Gate, OfflineRetriesByItselfByFingertipAndByKey) {
  BackendProcess be;
  ASSERT_TRUE(be.start());
  const int port = be.port();
  be.stop();
  SceneTree tree;
  backend(tree, port);
  Lockout* g = gate(tree.root());
  Vec3 finger(0.0f, 0.0f, 1.0f);  // away from the button
  g->hands = [&] { return std::array<Vec3, 2>{finger, Vec3(0.0f, 0.0f, 1.0f)}; };
  ASSERT_TRUE(pump(tree, [&] { return g->state == Lockout::State::OFFLINE && !g->busy(); }));
  ASSERT_EQ(g->probes, 2);

  // A fingertip entering the button retries once, however long it rests there.
  finger = g->button()->global_position();
  ASSERT_TRUE(g->inside_button(finger));
  ASSERT_TRUE(pump(tree, [&] { return g->probes == 4 && !g->busy(); }));
  for (int i = 0; i < 10; ++i) tree.step(0.05);
  EXPECT_EQ(g->probes, 4);
  finger = Vec3(0.0f, 0.0f, 1.0f);
  tree.step(0.05);
  finger = g->button()->global_position();
  ASSERT_TRUE(pump(tree, [&] { return g->probes == 6 && !g->busy(); }));
  finger = Vec3(0.0f, 0.0f, 1.0f);

  // The R key retries while OFFLINE shows.
  InputEvent r;
  r.key = Key::R;
  r.pressed = true;
  Input::dispatch(r);
  ASSERT_TRUE(pump(tree, [&] { return g->probes == 8 && !g->busy(); }));

  // And by itself every AUTO_RETRY seconds; the backend is back, so the gate opens.
  ASSERT_TRUE(be.start());
  Backend::main->url = "http://127.0.0.1:" + std::to_string(be.port());
  const double at = g->clock();
  ASSERT_TRUE(pump(tree, [&] { return g->open; }, 0.1));
  EXPECT_LE(g->clock() - at, Lockout::AUTO_RETRY + 1.0);
  EXPECT_EQ(g->state, Lockout::State::OK);
  EXPECT_FALSE(g->box_shown());
  // Nine probes and two outcomes: the console and the log file heard the first probe's address, its
  // failure and the change back, not every repeat.
  std::vector<std::string> said;
  for (const auto& l : lines)
    if (l.find("[lockout] probe ") != std::string::npos) said.push_back(l);
  ASSERT_EQ(said.size(), 3u) << all_lines();
  EXPECT_NE(said[0].find("probe 1: url"), std::string::npos) << said[0];
  EXPECT_NE(said[1].find("probe 1: OFFLINE"), std::string::npos) << said[1];
  EXPECT_NE(said[2].find(": reachable"), std::string::npos) << said[2];
  const std::string log = log_text();
  EXPECT_NE(log.find("probe 1: OFFLINE"), std::string::npos) << log;
  EXPECT_EQ(log.find("probe 8: OFFLINE"), std::string::npos) << "a repeated outcome is not written again\n" << log;
  EXPECT_EQ(log.find("probe 2: url"), std::string::npos) << log;
  EXPECT_NE(log.find(": reachable"), std::string::npos) << log;
}

// Play closes when the connection is lost, and passing again rebuilds the game's scene after the
// owner has saved.
TEST_F(Gate, DropLocksAndTheSecondPassReloadsAfterSaving) {
  BackendProcess be;
  ASSERT_TRUE(be.start());
  SceneTree tree;
  backend(tree, be.port());
  int built = 0, saved_before = 0;
  std::vector<std::string> order;
  tree.set_scene_factory([&]() -> std::unique_ptr<Node> {
    ++built;
    auto scene = std::make_unique<Node3D>("Scene");
    auto g = std::make_unique<Lockout>();
    g->check_timeout = 0.4;
    g->retry_pause = 0.2;
    g->before_reload = [&] {
      ++saved_before;
      order.push_back("saved");
    };
    scene->add_child(std::move(g));
    return scene;
  });
  tree.scene_changed.connect([&](Node*) { order.push_back("reloaded"); });
  auto first = tree.root()->add_child(std::make_unique<Node3D>("Scene"));
  tree.set_current_scene(first);
  Lockout* g = gate(first);
  g->before_reload = [&] {
    ++saved_before;
    order.push_back("saved");
  };
  int passes = 0;
  g->passed.connect([&] { ++passes; });
  ASSERT_TRUE(pump(tree, [&] { return g->open; }));

  be.stop();
  const double open_at = g->clock();
  ASSERT_TRUE(pump(tree, [&] { return g->state == Lockout::State::OFFLINE; }, 0.25, 30.0)) << log_text();
  EXPECT_GE(g->clock() - open_at, Lockout::DROP_AFTER - 0.01);
  EXPECT_LT(g->clock() - open_at, Lockout::DROP_AFTER + Lockout::PING_EVERY + 1.0);
  EXPECT_FALSE(g->open);
  EXPECT_TRUE(g->box_shown());
  EXPECT_NE(log_text().find("gate: locked OFFLINE"), std::string::npos);

  ASSERT_TRUE(be.start());
  Backend::main->url = "http://127.0.0.1:" + std::to_string(be.port());
  ObjectRef<Node> old(first);
  ASSERT_TRUE(pump(tree, [&] { return built == 1; }, 0.1));
  tree.step(0.05);
  EXPECT_FALSE(old.valid()) << "the old scene went";
  EXPECT_EQ(passes, 1) << "passed is emitted once per gate";
  EXPECT_EQ(saved_before, 1);
  EXPECT_EQ(order, (std::vector<std::string>{"saved", "reloaded"}));
  auto* fresh = dynamic_cast<Lockout*>(tree.current_scene()->get_node("Lockout"));
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(pump(tree, [&] { return fresh->open; }));
}


// Under load one answer of the backend comes late or not at all: play stays open while the gate
// asks again, in a room and out of one; the late answer, once it comes, proves the connection.
TEST_F(Gate, OneLateOrLostAnswerKeepsPlayOpen) {
  struct Case {
    const char* what;
    bool held;  // else the answer is a server error
    bool room;
  };
  for (const Case& c : {Case{"late", true, false}, Case{"lost", false, false}, Case{"late in a room", true, true}}) {
    SCOPED_TRACE(c.what);
    Steered backend_http;
    SceneTree tree;
    backend(tree, backend_http.port);
    Net* net = nullptr;
    if (c.room) {
      GameServer* server = tree.root()->add_child(vt::test::loopback_relay());
      ASSERT_TRUE(server->listening());
      net = tree.root()->add_child(vt::test::loopback_net("alice", server->local_port(), dir));
    }
    Lockout* g = gate(tree.root());
    g->check_timeout = 60.0;  // the late answer is late by the game's clock, never by the client's time-out
    int passes = 0;
    g->passed.connect([&] { ++passes; });
    ASSERT_TRUE(pump(tree, [&] { return g->open; }));
    if (c.room) {
      Pending<bool> joined = net->join_public("forest");
      ASSERT_TRUE(pump(tree, [&] { return joined.ready(); }));
      ASSERT_TRUE(joined.value());
    }
    // A player in the room plays: the relay hears from it now and then, as it would.
    double said = g->clock();
    auto playing = [&] {
      if (net && g->clock() - said > 2.0) {
        said = g->clock();
        net->send(0, Json{{"t", "hello there"}}, true);
      }
    };
    // The next request is the one that goes astray: out of a room the first liveness probe, in a
    // room the real probe made once every HTTP_EVERY.
    const int next = backend_http.count() + 1;
    (c.held ? backend_http.hold : backend_http.fail) = next;
    ASSERT_TRUE(pump(tree, [&] { return playing(), backend_http.count() >= next; }, 0.05, 60.0));
    const double asked_at = g->clock();
    // Held well past the drop time, by the game's clock.
    bool stayed = true;
    ASSERT_TRUE(pump(tree, [&] {
      playing();
      stayed = stayed && g->state == Lockout::State::OK && g->open;
      return !stayed || g->clock() - asked_at > Lockout::DROP_AFTER + 3.0;
    }, 0.05, 60.0));
    EXPECT_TRUE(stayed) << log_text();
    backend_http.release();
    ASSERT_TRUE(pump(tree, [&] { return playing(), !g->busy(); }, 0.05, 60.0));
    const double freed_at = g->clock();
    ASSERT_TRUE(pump(tree, [&] {
      playing();
      return g->clock() - freed_at > Lockout::DROP_AFTER + Lockout::PING_EVERY;
    }, 0.05, 60.0));
    EXPECT_EQ(g->state, Lockout::State::OK) << log_text();
    EXPECT_TRUE(g->open);
    EXPECT_EQ(passes, 1);
    if (net) {
      EXPECT_TRUE(net->in_world()) << "the player was never dropped from the room";
    }
  }
}

// With a relay: a room proves the connection without asking the backend, a lock leaves the room,
// and a relay that refuses this client's version locks the gate for good.
TEST_F(Gate, ARoomIsProofALockLeavesItAndARefusedVersionIsFinal) {
  struct Case {
    const char* what;
    const char* min_proto;  // the relay's least protocol
  };
  for (const Case& c : {Case{"room", ""}, Case{"refused", "9"}}) {
    SCOPED_TRACE(c.what);
    if (*c.min_proto) setenv("VT_MIN_PROTO", c.min_proto, 1);
    else unsetenv("VT_MIN_PROTO");
    BackendProcess be;
    ASSERT_TRUE(be.start());
    SceneTree tree;
    backend(tree, be.port());
    GameServer* server = tree.root()->add_child(vt::test::loopback_relay());
    ASSERT_TRUE(server->listening());
    Net* net = tree.root()->add_child(vt::test::loopback_net("alice", server->local_port(), dir));
    Lockout* g = gate(tree.root());
    ASSERT_TRUE(pump(tree, [&] { return g->open; }));
    Pending<bool> joined = net->join_public("forest");
    ASSERT_TRUE(pump(tree, [&] { return joined.ready(); }));
    if (std::string(c.what) == "refused") {
      EXPECT_FALSE(joined.value());
      EXPECT_EQ(g->state, Lockout::State::OUTDATED);
      EXPECT_FALSE(g->open);
      EXPECT_EQ(g->face_labels()[0]->text, "OUTDATED VERSION \u2014 PLEASE UPDATE");
      continue;
    }
    ASSERT_TRUE(joined.value());
    ASSERT_TRUE(net->in_world());
    // The backend goes away; the room keeps proving the connection and no probe is made.
    be.stop();
    const int probes = g->probes;
    const double at = g->clock();
    ASSERT_TRUE(pump(tree, [&] { return g->clock() - at > Lockout::DROP_AFTER + Lockout::PING_EVERY; }, 0.25, 30.0));
    EXPECT_EQ(g->state, Lockout::State::OK) << all_lines();
    EXPECT_EQ(g->probes, probes);
    g->lock(Lockout::State::OFFLINE);
    EXPECT_FALSE(net->in_world()) << "a lock leaves the room first";
    EXPECT_TRUE(g->box_shown());
  }
  unsetenv("VT_MIN_PROTO");
}

TEST_F(Gate, SoloPlayOpensAtOnceAndSaysSoOnce) {
  SceneTree tree;
  auto g = std::make_unique<Lockout>();
  g->solo = true;
  Lockout* gp = tree.root()->add_child(std::move(g));
  EXPECT_TRUE(gp->open);
  int passes = 0;
  gp->passed.connect([&] { ++passes; });
  for (int i = 0; i < 20; ++i) tree.step(1.0);
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(gp->probes, 0);
  EXPECT_TRUE(gp->open);
  std::string log = log_text();
  const std::string line = "gate: offline, open for solo play";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);
}

}  // namespace
