// Input delivery, key state, SDL windows on the offscreen video driver, headless detection and the
// desktop camera controller.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/input/desktop_camera_controller.h"
#include "engine/input/input.h"
#include "engine/window/display_server.h"
#include "engine/window/event_clock.h"

namespace vt {
namespace {

InputEvent key(Key k, bool pressed, bool echo = false) {
  InputEvent e;
  e.type = InputEvent::Type::KEY;
  e.key = k;
  e.pressed = pressed;
  e.echo = echo;
  return e;
}

// Adds up the physics time during which W reads as held.
struct HeldTime : Node {
  double held = 0.0;
  void enter_tree() override { set_physics_process(true); }
  void physics_process(double dt) override {
    if (Input::is_key_pressed(Key::W)) held += dt;
  }
};

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Windows that draw nowhere, asked for by name (a machine without a desktop counts as headless).
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    Input::reset();
    Args::set({});
  }
  void TearDown() override {
    DisplayServer::get().shutdown();
    Input::reset();
    Args::set({});
  }
};

TEST_F(InputTest, InputPassRunsBeforeUnhandledAndHandledStops) {
  Object a, b;
  std::vector<std::string> order;
  Input::add_listener(&a, [&](InputEvent&) { order.push_back("unhandled"); }, Input::Pass::UNHANDLED);
  Input::add_listener(&a, [&](InputEvent& e) {
    order.push_back("late");
    if (e.is_key_pressed(Key::Q)) e.handled = true;
  }, Input::Pass::INPUT, 10);
  Input::add_listener(&b, [&](InputEvent&) { order.push_back("early"); }, Input::Pass::INPUT, -5);
  InputEvent e = key(Key::E, true);
  Input::dispatch(e);
  EXPECT_EQ(order, (std::vector<std::string>{"early", "late", "unhandled"}));
  order.clear();
  e = key(Key::Q, true);
  Input::dispatch(e);
  EXPECT_EQ(order, (std::vector<std::string>{"early", "late"}));
  EXPECT_TRUE(Input::is_key_pressed(Key::Q)) << "state follows the event even when handled";
  order.clear();
  {
    Object gone;
    Input::add_listener(&gone, [&](InputEvent&) { order.push_back("gone"); });
  }
  e = key(Key::E, false);
  Input::dispatch(e);
  EXPECT_EQ(std::count(order.begin(), order.end(), "gone"), 0) << "a freed owner's listener never runs";
}

TEST_F(InputTest, KeyStateAcrossFrames) {
  InputEvent e = key(Key::F8, true);
  Input::dispatch(e);
  EXPECT_TRUE(Input::is_key_pressed(Key::F8));
  EXPECT_TRUE(Input::is_key_just_pressed(Key::F8));
  Input::begin_frame();
  e = key(Key::F8, true, true);  // auto-repeat
  Input::dispatch(e);
  EXPECT_FALSE(e.is_key_pressed(Key::F8)) << "an echo is not a fresh press";
  EXPECT_FALSE(Input::is_key_just_pressed(Key::F8));
  e = key(Key::F8, false);
  Input::dispatch(e);
  EXPECT_TRUE(Input::is_key_just_released(Key::F8));
  EXPECT_FALSE(Input::is_key_pressed(Key::F8));
  InputEvent bogus = key(Key(9999), true);  // out of range: ignored, no crash
  Input::dispatch(bogus);
  EXPECT_FALSE(Input::is_key_pressed(Key(9999)));
}

// The pump reads events once a frame, stamped with when they happened. At ten frames a second, at
// sixty and at an uneven rate, a key counts in the physics steps for as long as it was held, to
// within one step, however its press and release fall among the frames: a tap inside one frame,
// holds from early in a frame to late in another and the other way round, a long one.
TEST_F(InputTest, AHeldKeyCountsAsLongAsItWasHeldAtAnyFrameRate) {
  struct Rate {
    const char* what;
    std::vector<double> frames;  // frame lengths, repeated
  };
  struct Hold {
    const char* what;
    double down, up;  // seconds after the clock's start
  };
  const Rate rates[] = {{"10 fps", {0.1}}, {"60 fps", {1.0 / 60.0}}, {"uneven", {0.11, 0.04, 0.13, 0.07, 0.09}}};
  const Hold holds[] = {{"a tap inside a frame", 1.02, 1.08},
                        {"from early in a frame to late in another", 1.01, 1.29},
                        {"from late in a frame to early in another", 1.09, 1.31},
                        {"1.2 s", 1.05, 2.25}};
  const uint64_t start = 5000000;  // the clock's reading at second 0
  auto usec = [&](double s) { return start + uint64_t(std::llround(s * 1e6)); };
  for (const Rate& r : rates) {
    for (const Hold& h : holds) {
      SCOPED_TRACE(std::string(r.what) + ", " + h.what);
      Input::reset();
      SceneTree tree;
      auto* n = tree.root()->create_child<HeldTime>();
      std::vector<std::pair<double, bool>> due{{h.down, true}, {h.up, false}};
      double now = 0.0;
      for (size_t i = 0; i < 1000 && now < 3.0; ++i) {
        const double dt = r.frames[i % r.frames.size()];
        now += dt;
        // What happened since the last frame arrives at this frame's start, with its time.
        Input::begin_frame();
        while (!due.empty() && due.front().first <= now) {
          InputEvent e = key(Key::W, due.front().second);
          e.time_usec = usec(due.front().first);
          Input::dispatch(e);
          due.erase(due.begin());
        }
        tree.step(dt, usec(now));
      }
      EXPECT_NEAR(n->held, h.up - h.down, 1.0 / 60.0 + 1e-6);
    }
  }
}

// Server stamps are placed on our clock by the least delay seen, across the 32-bit wrap of the
// server's milliseconds and whatever its clock's start.
TEST_F(InputTest, ServerEventTimesLandOnOurClock) {
  struct Case {
    const char* what;
    uint32_t server_start;  // the server's reading when ours reads 10 s
  };
  for (const Case& c : {Case{"same start", 10000u}, Case{"far apart", 3000000000u}, Case{"wrapping", 4294967000u}}) {
    SCOPED_TRACE(c.what);
    EventClock clock;
    auto server = [&](double s) { return uint32_t(c.server_start + uint32_t(std::llround(s * 1000))); };
    const uint64_t ours = 10000000;
    // The first event is read 30 ms after it happened: taken as no delay for now.
    EXPECT_EQ(clock.place(server(0.0), ours + 30000), ours + 30000);
    // One read 2 ms after it happened teaches the true offset.
    EXPECT_EQ(clock.place(server(1.0), ours + 1002000), ours + 1002000);
    // Then a press 0.25 s before the read, and one just read.
    EXPECT_EQ(clock.place(server(2.0), ours + 2252000), ours + 2002000);
    EXPECT_EQ(clock.place(server(2.5), ours + 2502000), ours + 2502000);
    // A stamp from far away (a new server): learnt afresh, never placed seconds back.
    EXPECT_EQ(clock.place(server(2.5) + 2000000u, ours + 2600000), ours + 2600000);
  }
}

TEST_F(InputTest, HeadlessMeansNoDisplay) {
  Args::set({"--headless"});
  SceneTree tree;
  tree.set_has_display(true);
  EXPECT_FALSE(DisplayServer::get().init());
  DisplayServer::get().attach(tree);
  EXPECT_FALSE(tree.has_display());
  EXPECT_EQ(DisplayServer::get().create_main_window("Vantorra"), nullptr);
  tree.step(1.0 / 60.0);  // polling without video is harmless
  DisplayServer::get().detach();
}

// Restores one environment variable when it goes out of scope.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  explicit EnvGuard(std::string n) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
  }
  ~EnvGuard() {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

TEST_F(InputTest, NoDesktopSessionMeansNoDisplay) {
  // No X or Wayland session and no driver asked for: SDL would fall back to its invisible
  // off-screen driver, which must not pass for a display.
  EnvGuard drv("SDL_VIDEODRIVER"), x("DISPLAY"), wl("WAYLAND_DISPLAY");
  ::unsetenv("SDL_VIDEODRIVER");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  SceneTree tree;
  DisplayServer& ds = DisplayServer::get();
  if (ds.init()) {
    // Only a real screen (a console's own display) may answer here.
    std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    EXPECT_NE(driver, "offscreen");
    EXPECT_NE(driver, "dummy");
    GTEST_SKIP() << "this machine has a real screen (" << driver << ")";
  }
  ds.attach(tree);
  EXPECT_FALSE(tree.has_display());
  EXPECT_EQ(ds.create_main_window("Vantorra"), nullptr);
  tree.step(1.0 / 60.0);
  ds.detach();
  // Asking for the off-screen driver by name gives windows that draw nowhere (tests, captures).
  ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  EXPECT_TRUE(ds.init());
}

TEST_F(InputTest, WindowsGetTheirOwnEvents) {
  Args::set({"--resolution=320x200"});
  DisplayServer& ds = DisplayServer::get();
  ASSERT_TRUE(ds.init()) << "SDL's offscreen video driver is expected here";
  SceneTree tree;
  ds.attach(tree);
  EXPECT_TRUE(tree.has_display());
  Window* main = ds.create_main_window("Vantorra");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->size(), Vec2i(320, 200));
  Window* extra = ds.create_window("Spectator", {160, 90});
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->title(), "Spectator");

  int extra_keys = 0, game_keys = 0, closes = 0;
  Vec2i resized{0, 0};
  extra->input.connect([&](InputEvent& e) { extra_keys += e.type == InputEvent::Type::KEY; });
  extra->close_request.connect([&] { ++closes; });
  extra->resized.connect([&](Vec2i s) { resized = s; });
  Object owner;
  Input::add_listener(&owner, [&](InputEvent& e) { game_keys += e.type == InputEvent::Type::KEY; });

  auto push_key = [](Window* w, SDL_Scancode sc, bool down) {
    SDL_Event ev{};
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.windowID = w->id();
    ev.key.keysym.scancode = sc;
    ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&ev);
  };
  auto push_window = [](Window* w, Uint8 what, int d1 = 0, int d2 = 0) {
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.windowID = w->id();
    ev.window.event = what;
    ev.window.data1 = d1;
    ev.window.data2 = d2;
    SDL_PushEvent(&ev);
  };
  push_key(main, SDL_SCANCODE_W, true);
  push_key(extra, SDL_SCANCODE_R, true);
  push_window(extra, SDL_WINDOWEVENT_RESIZED, 200, 100);
  push_window(extra, SDL_WINDOWEVENT_CLOSE);
  tree.step(1.0 / 60.0);
  EXPECT_TRUE(Input::is_key_pressed(Key::W));
  EXPECT_FALSE(Input::is_key_pressed(Key::R)) << "the spectator window keeps its keys";
  EXPECT_EQ(game_keys, 1);
  EXPECT_EQ(extra_keys, 1);
  EXPECT_EQ(resized, Vec2i(200, 100));
  EXPECT_EQ(extra->size(), Vec2i(200, 100));
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(extra->close_requested());

  // The keys the tools bind arrive under their own names; one without a physical position goes by
  // its symbol.
  const std::pair<SDL_Scancode, Key> named[] = {
      {SDL_SCANCODE_COMMA, Key::COMMA},   {SDL_SCANCODE_PERIOD, Key::PERIOD},
      {SDL_SCANCODE_HOME, Key::HOME},     {SDL_SCANCODE_END, Key::END},
      {SDL_SCANCODE_PAGEUP, Key::PAGE_UP}, {SDL_SCANCODE_PAGEDOWN, Key::PAGE_DOWN},
      {SDL_SCANCODE_F8, Key::F8},         {SDL_SCANCODE_KP_5, Key::KP_5},
  };
  for (auto [sc, k] : named) {
    push_key(main, sc, true);
    tree.step(1.0 / 60.0);
    EXPECT_TRUE(Input::is_key_pressed(k)) << SDL_GetScancodeName(sc);
    push_key(main, sc, false);
  }
  // The mouse through the main window: position, relative motion, buttons and wheel steps.
  Input::begin_frame();
  SDL_Event mouse{};
  mouse.type = SDL_MOUSEMOTION;
  mouse.motion.windowID = main->id();
  mouse.motion.x = 40;
  mouse.motion.y = 30;
  mouse.motion.xrel = 5;
  mouse.motion.yrel = -2;
  SDL_PushEvent(&mouse);
  SDL_PushEvent(&mouse);
  mouse = {};
  mouse.type = SDL_MOUSEBUTTONDOWN;
  mouse.button.windowID = main->id();
  mouse.button.button = SDL_BUTTON_RIGHT;
  mouse.button.state = SDL_PRESSED;
  mouse.button.x = 41;
  mouse.button.y = 31;
  SDL_PushEvent(&mouse);
  mouse = {};
  mouse.type = SDL_MOUSEWHEEL;
  mouse.wheel.windowID = main->id();
  mouse.wheel.y = 2;
  mouse.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  SDL_PushEvent(&mouse);
  ds.poll_events();
  EXPECT_EQ(Input::mouse_motion(), Vec2(10, -4)) << "summed over the frame";
  EXPECT_TRUE(Input::is_mouse_button_pressed(MouseButton::RIGHT));
  EXPECT_EQ(Input::mouse_position(), Vec2(41, 31));
  EXPECT_EQ(Input::wheel(), Vec2(0, -2)) << "a flipped wheel is turned back to the usual direction";

  SDL_Event sym{};
  sym.type = SDL_KEYDOWN;
  sym.key.windowID = main->id();
  sym.key.keysym.scancode = SDL_SCANCODE_UNKNOWN;
  sym.key.keysym.sym = SDLK_m;
  SDL_PushEvent(&sym);
  tree.step(1.0 / 60.0);
  EXPECT_TRUE(Input::is_key_pressed(Key::M));

  // The main window's close request reaches every node.
  struct Listener : Node {
    int closes = 0;
    void notification(int what) override { closes += what == NOTIFICATION_WM_CLOSE_REQUEST; }
  };
  auto* l = tree.root()->create_child<Listener>();
  push_window(main, SDL_WINDOWEVENT_CLOSE);
  tree.step(1.0 / 60.0);
  EXPECT_EQ(l->closes, 1);
  ds.destroy_window(extra);
  EXPECT_EQ(ds.windows().size(), 1u);
  ds.detach();
}

TEST_F(InputTest, AWindowGoesWhereItIsPut) {
  Args::set({"--resolution=320x200"});
  DisplayServer& ds = DisplayServer::get();
  ASSERT_TRUE(ds.init()) << "SDL's offscreen video driver is expected here";
  Window* main = ds.create_main_window("Vantorra");
  ASSERT_TRUE(main);
  Window* extra = ds.create_window("Drone", {160, 90});
  ASSERT_TRUE(extra);
  for (Vec2i at : {Vec2i(37, 55), Vec2i(0, 0), Vec2i(200, 12)}) {
    main->set_position(at);
    EXPECT_EQ(main->position(), at);
  }
  extra->set_position(Vec2i(90, 40));
  EXPECT_EQ(extra->position(), Vec2i(90, 40));
  EXPECT_EQ(main->position(), Vec2i(200, 12)) << "each window keeps its own place";
  EXPECT_EQ(main->size(), Vec2i(320, 200)) << "moving never resizes";
}

TEST_F(InputTest, DesktopCameraMovesAndTurns) {
  SceneTree tree;
  auto* cam = tree.root()->create_child<Camera3D>("Cam");
  auto* ctl = cam->create_child<DesktopCameraController>();
  ctl->speed = 2.0f;
  InputEvent e = key(Key::W, true);
  Input::dispatch(e);
  for (int i = 0; i < 30; ++i) tree.step(1.0 / 60.0);
  EXPECT_TRUE(approx_equal(cam->position(), Vec3(0, 0, -1), 0.02f)) << "half a second forward at 2 m/s";
  e = key(Key::W, false);
  Input::dispatch(e);
  // Mouse look only while captured (right click captures).
  InputEvent motion;
  motion.type = InputEvent::Type::MOUSE_MOTION;
  motion.relative = Vec2(-100, 0);
  Input::dispatch(motion);
  tree.step(1.0 / 60.0);
  EXPECT_NEAR(ctl->yaw, 0.0f, 1e-6f);
  InputEvent click;
  click.type = InputEvent::Type::MOUSE_BUTTON;
  click.button = MouseButton::RIGHT;
  click.pressed = true;
  Input::dispatch(click);
  EXPECT_TRUE(Input::is_mouse_captured());
  motion.handled = false;
  Input::dispatch(motion);
  tree.step(1.0 / 60.0);
  EXPECT_NEAR(ctl->yaw, 100 * ctl->sensitivity, 1e-5f) << "moving left turns left";
  InputEvent esc = key(Key::ESCAPE, true);
  Input::dispatch(esc);
  EXPECT_FALSE(Input::is_mouse_captured());
}

}  // namespace
}  // namespace vt
