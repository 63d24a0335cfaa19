#pragma once
// A game on the generated hub for the walking tests: the real main scene, offline and headless, in
// a user folder of its own, with the real rig standing in flat mode at the spawn on the real
// physics. Keys go in through the engine's input events; time is counted in physics steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/physics/physics_server.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "tests/support/returning_player.h"

namespace vt::testing {

inline constexpr double HUB_STEP = 1.0 / 60.0;  // one physics step a frame

inline void hub_key(Key k, bool down) {
  InputEvent ev;
  ev.type = InputEvent::Type::KEY;
  ev.key = k;
  ev.pressed = down;
  Input::dispatch(ev);
}
inline void hub_button(MouseButton b, bool down, Vec2 at = Vec2(0.0f)) {
  InputEvent ev;
  ev.type = InputEvent::Type::MOUSE_BUTTON;
  ev.button = b;
  ev.pressed = down;
  ev.position = at;
  Input::dispatch(ev);
}
inline void hub_motion(Vec2 rel) {
  InputEvent ev;
  ev.type = InputEvent::Type::MOUSE_MOTION;
  ev.relative = rel;
  Input::dispatch(ev);
}

class HubSession : public ::testing::Test {
 protected:
  std::string dir;
  std::vector<std::string> lines;  // the game's log, kept for failure messages
  SceneTree tree;
  PhysicsServer physics{&tree};
  MainScene* main = nullptr;
  MonkePlayer* p = nullptr;

  // Called once the services stand and before the main scene is made.
  virtual void before_scene() {}
  // Whether the folder is a new player's, whose game starts on the sky island (else the first run
  // is finished and the game starts at the hub).
  virtual bool first_run() const { return false; }
  // A folder the game plays in and leaves behind (a test that starts the game again on it); empty:
  // a fresh temporary one, removed at the end.
  virtual std::string kept_folder() const { return ""; }

  void SetUp() override {
    dir = kept_folder();
    if (dir.empty()) {
      char tmpl[] = "/tmp/vt_hub_XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
    }
    setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    Paths::reset();
    SaveGame::reset();
    if (first_run()) QuestState::reset();  // nothing of an earlier test's player
    else returning_player();
    Args::set({"--offline"});
    set_log_sink([this](LogLevel, const std::string& s) { lines.push_back(s); });
    set_log_echo(false);
    Train::install(tree);
    Settings::install(tree);
    before_scene();
    start_scene();
    if (HasFatalFailure()) return;
    ASSERT_NE(p, nullptr);
    ASSERT_FALSE(p->vr);
    for (int i = 0; i < 1200 && !p->on_floor(); ++i) tree.step(HUB_STEP);
    ASSERT_TRUE(p->on_floor()) << "lands at the spawn";
  }
  void TearDown() override {
    // The scene goes while its user folder is still the test's: leaving, it saves there.
    while (tree.root()->child_count() > 0) tree.root()->remove_child(tree.root()->get_child(0));
    main = nullptr;
    p = nullptr;
    Input::reset();
    set_log_sink(nullptr);
    set_log_echo(true);
    Args::set({});
    unsetenv("VANTORRA_USER_DIR");
    Paths::reset();
    std::error_code ec;
    if (kept_folder().empty()) std::filesystem::remove_all(dir, ec);
  }

  // Makes the main scene and waits until its world stands (a test may start the game again).
  void start_scene() {
    auto made = std::make_unique<MainScene>();
    main = made.get();
    tree.set_current_scene(main);
    tree.root()->add_child(std::move(made));
    for (int i = 0; i < 40000 && !main->world_done; ++i) ASSERT_TRUE(tree.step(1.0 / 30)) << tail();
    ASSERT_TRUE(main->world_done) << tail();
    p = main->player;
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) tree.step(HUB_STEP);
  }
  Vec2 view_middle() const { return Vec2(float(tree.root()->width), float(tree.root()->height)) * 0.5f; }
  // Stands `back` metres from a point across the ground (away along `away`), the view on it.
  void stand_before(const Vec3& at, Vec3 away, float back) {
    away.y = 0.0f;
    away = glm::normalize(away);
    Vec3 to = at + away * back;
    to.y = p->global_position().y;
    p->teleport(to);
    steps(20);
    look_at(at);
  }
  void look_at(const Vec3& at) {
    const Vec3 d = at - p->head_transform().origin;
    p->look_yaw = std::atan2(-d.x, -d.z);
    p->look_pitch = std::atan2(d.y, std::hypot(d.x, d.z));
    steps(2);
  }
  // Draws the weapon from the hip with R, as a desk player does; whether it is in the hand.
  bool draw_weapon(const MonkeSword* sword) {
    Input::set_mouse_captured(true);
    hub_key(Key::R, true);
    hub_key(Key::R, false);
    for (int i = 0; i < 180 && sword->holder != 1; ++i) steps(1);
    return sword->holder == 1;
  }
  // The view's level frame.
  Basis yaw() const { return Basis::from_axis_angle(Vec3(0, 1, 0), p->look_yaw); }
  // One stroke of the held weapon at the desk: the hand goes down and to the left, then sweeps right in a few frames. Calls `at`
  // after every frame of the sweep.
  void stroke(const std::function<void()>& at = {}) {
    hub_button(MouseButton::LEFT, true);
    for (int i = 0; i < 6; ++i) {
      hub_motion(Vec2(-60.0f, 25.0f));
      steps(1);
    }
    for (int i = 0; i < 6; ++i) {
      hub_motion(Vec2(110.0f, 0.0f));
      steps(1);
      if (at) at();
    }
    hub_button(MouseButton::LEFT, false);
    steps(12);
  }
  // The last lines of the game's log.
  std::string tail() const {
    std::string s;
    for (size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i) s += lines[i] + "\n";
    return s;
  }
};

}  // namespace vt::testing
