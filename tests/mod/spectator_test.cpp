// The spectator's own rules: room codes, the window (its size and its place on the desktop),
// choosing whom to follow among real puppets, the heading, the follow camera against a real wall
// in the real physics world, time presets and the slider's tooltip, the automatic director, the
// keys, and a replay's own timeline line when no editor drives it.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/math/basis.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/static_body_3d.h"
#include "engine/window/display_server.h"
#include "engine/window/window.h"
#include "mod/screen_panel.h"
#include "mod/spectator.h"
#include "mod/spectator_replay.h"
#include "mod_test_support.h"
#include "net/replication/remote_monke.h"
#include "world/sky/day_night.h"

using namespace vt;

TEST(SpectatorRules, RoomCodes) {
  struct Case {
    std::vector<std::string> args;
    const char* room;
  } cases[] = {
      {{"--spectator", "--room=abc"}, "P:ABC"},
      {{"--room=f:ds"}, "F:DS"},
      {{"--room="}, "*"},
      {{"--room= * "}, "*"},
      {{"--room=abcdefghijkl"}, "P:ABCDEFGHIJ"},
      {{"--room=c:averyveryverylongname"}, "C:AVERYVERYVERYL"},
      {{"--spectator"}, "*"},
      {{"--room=one", "--room=two"}, "P:ONE"},
  };
  for (const auto& c : cases) EXPECT_EQ(Spectator::room_arg(c.args), c.room) << c.args.back();
}

TEST(SpectatorRules, WindowSize) {
  EXPECT_EQ(Spectator::window_size(Vec2i(1366, 768), false), Vec2i(1366, 768));
  EXPECT_EQ(Spectator::window_offset(Vec2i(1366, 768), Vec2i(1366, 768)), Vec2i(0, 0));
  EXPECT_EQ(Spectator::window_size(Vec2i(2560, 1440), false), Vec2i(1920, 1080));
  EXPECT_EQ(Spectator::window_offset(Vec2i(2560, 1441), Vec2i(1920, 1080)), Vec2i(320, 180));
  EXPECT_EQ(Spectator::window_size(Vec2i(0, 0), false), Vec2i(1920, 1080));
  EXPECT_EQ(Spectator::window_size(Vec2i(1600, 2000), false), Vec2i(1600, 1080));
}

// The real window on SDL's offscreen video driver: titled, sized and placed in the usable area.
TEST(SpectatorRules, TheWindowIsPlacedInTheUsableArea) {
  ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"--resolution=800x600"}}, {{"--resolution=300x200"}}, {{}}};
  for (const auto& c : cases) {
    Args::set(c.args);
    DisplayServer& ds = DisplayServer::get();
    ASSERT_TRUE(ds.init()) << "SDL's offscreen video driver is expected here";
    Window* w = ds.create_main_window("Vantorra");
    ASSERT_TRUE(w);
    w->set_position(Vec2i(3, 5));
    Spectator::setup_window();
    const Rect2i usable = ds.usable_screen_rect();
    ASSERT_GT(usable.size.x, 0);
    const auto given = Args::resolution();
    const Vec2i size = given ? Vec2i(given->first, given->second) : Spectator::window_size(usable.size, false);
    EXPECT_EQ(w->title(), Spectator::TITLE);
    EXPECT_EQ(w->size(), size);
    EXPECT_EQ(w->position(), usable.position + (usable.size - size) / 2) << (c.args.empty() ? "" : c.args[0]);
    ds.shutdown();
  }
  Args::set({});
}

namespace {

struct Watching : ::testing::Test {
  SceneTree tree;
  PhysicsServer physics{&tree};
  std::map<int, RemoteMonke*> pups;
  Spectator* spec = nullptr;
  DayNight* sky = nullptr;
  std::set<Key> keys;
  void SetUp() override {
    sky = tree.root()->add_child(std::make_unique<DayNight>());
    for (int peer : {4, 9, 12}) add(peer, Vec3(float(peer) * 10.0f, 1.0f, 0.0f));
    Spectator::Parts parts;
    parts.day_night = sky;
    parts.net = [this] { return pups; };
    spec = Spectator::attach(tree.root(), parts);
    spec->held = [this](Key k) { return keys.count(k) > 0; };
    spec->link = nullptr;  // no connection service here
  }
  RemoteMonke* add(int peer, Vec3 head, float yaw = 0.0f) {
    auto r = std::make_unique<RemoteMonke>();
    r->peer = peer;
    r->set_display_name(strf("P%d", peer));
    RemoteMonke* p = tree.root()->add_child(std::move(r));
    pose(p, head, yaw);
    pups[peer] = p;
    return p;
  }
  void pose(RemoteMonke* r, Vec3 head, float yaw, float pitch = 0.0f) {
    auto s = test::state_at(head);
    Quat q = Basis::from_euler_yxz(Vec3(pitch, yaw, 0.0f)).get_quaternion();
    s[3] = q.x;
    s[4] = q.y;
    s[5] = q.z;
    s[6] = q.w;
    r->apply_state(s);
    r->_snap(1.0f);
  }
  void frames(int n, double dt = 1.0 / 60.0) {
    for (int i = 0; i < n; ++i) tree.step(dt);
  }
  Vec3 cam_at() const { return spec->cam->global_position(); }
};

}  // namespace

TEST_F(Watching, ChoosingWhomToFollow) {
  frames(2);
  EXPECT_EQ(spec->current()->peer, 4);
  EXPECT_EQ(spec->status_text().substr(0, 34), "SPECTATOR - FOLLOW - 1/3  P4\n\nTIME");
  struct Step {
    Key key;
    int peer;
  } steps[] = {{Key::TAB, 9}, {Key::TAB, 12}, {Key::TAB, 4}, {Key::NUM_5, 9}, {Key::NUM_3, 12}, {Key::NUM_1, 4}};
  for (const auto& s : steps) {
    spec->key(s.key);
    frames(1);
    EXPECT_EQ(spec->current()->peer, s.peer) << int(s.key);
  }
  // When the followed player leaves, the next in peer order is watched and the camera jumps.
  spec->key(Key::NUM_2);
  frames(30);
  EXPECT_LT(glm::length(spec->focus() - pups[9]->head), 0.01f);
  pups[9]->hide();
  frames(1);
  EXPECT_EQ(spec->current()->peer, 12);
  EXPECT_LT(glm::length(spec->focus() - pups[12]->head), 0.01f);  // no slide from the last one
  // Free and cinematic and back; the number keys always leave free flight for following.
  spec->key(Key::F);
  EXPECT_EQ(spec->mode, Spectator::FREE);
  spec->key(Key::C);
  EXPECT_EQ(spec->mode, Spectator::CINEMATIC);
  spec->key(Key::C);
  EXPECT_EQ(spec->mode, Spectator::FOLLOW);
  spec->key(Key::F);
  spec->key(Key::NUM_1);
  EXPECT_EQ(spec->mode, Spectator::FOLLOW);
  // Nobody to watch: the camera looks at home.
  for (auto& [p, r] : pups) r->hide();
  frames(2);
  EXPECT_EQ(spec->current(), nullptr);
  EXPECT_NE(spec->status_text().find("NOBODY TO FOLLOW YET"), std::string::npos);
  EXPECT_LT(glm::length(spec->focus() - spec->home), 0.01f);
}

TEST_F(Watching, HeadingAndTheFollowCamera) {
  RemoteMonke* r = pups[4];
  pose(r, Vec3(40.0f, 1.0f, 0.0f), 0.0f);
  EXPECT_NEAR(Spectator::heading_of(r), 0.0f, 1e-4f);
  pose(r, Vec3(40.0f, 1.0f, 0.0f), PI / 2);
  EXPECT_NEAR(Spectator::heading_of(r), PI / 2, 1e-4f);
  // Looking straight down: no heading, and the follow camera keeps its last one.
  frames(200);
  float before = spec->heading();
  pose(r, Vec3(40.0f, 1.0f, 0.0f), 1.0f, -PI / 2);
  EXPECT_TRUE(std::isnan(Spectator::heading_of(r)));
  frames(60);
  EXPECT_NEAR(spec->heading(), before, 1e-4f);
  // Behind the player at the follow distance, raised by the orbit's pitch.
  pose(r, Vec3(40.0f, 1.0f, 0.0f), 0.0f);
  spec->follow(0);
  frames(600);
  Vec3 look = r->head + Vec3(0.0f, 0.15f, 0.0f);
  EXPECT_NEAR(glm::length(cam_at() - look), spec->dist, 0.02f);
  EXPECT_GT(cam_at().z, look.z + 3.0f);
  EXPECT_NEAR(cam_at().y - look.y, spec->dist * std::sin(0.38f), 0.02f);
}

TEST_F(Watching, AWallPullsTheCameraInAtOnceAndItEasesBackOut) {
  RemoteMonke* r = pups[4];
  pose(r, Vec3(40.0f, 1.0f, 0.0f), 0.0f);
  spec->orbit_pitch = 0.0f;
  frames(120);
  EXPECT_NEAR(spec->cam_dist(), 4.5f, 0.01f);
  // A wall 2 m behind the player: the next frame the camera stands 0.3 m short of it.
  auto wall = std::make_unique<StaticBody3D>("wall");
  wall->set_transform(Transform3D(Basis(), Vec3(40.0f, 1.15f, 2.5f)));
  wall->create_child<CollisionShape3D>("shape", Shape3D::box(Vec3(10.0f, 10.0f, 1.0f)));
  StaticBody3D* w = tree.root()->add_child(std::move(wall));
  frames(2);
  EXPECT_NEAR(spec->cam_dist(), 1.7f, 0.02f);
  EXPECT_LT(cam_at().z, 2.0f);
  // Closer than 0.6 m never.
  w->set_transform(Transform3D(Basis(), Vec3(40.0f, 1.15f, 0.7f)));
  frames(2);
  EXPECT_NEAR(spec->cam_dist(), 0.6f, 0.01f);
  // Gone: it eases out, not at once.
  w->queue_free();
  frames(2);
  EXPECT_LT(spec->cam_dist(), 1.0f);
  frames(600);
  EXPECT_NEAR(spec->cam_dist(), 4.5f, 0.02f);
}

TEST_F(Watching, TimeOfDayPresetsAndTheSlider) {
  spec->set_time(0);
  EXPECT_FLOAT_EQ(sky->forced, 0.26f);
  spec->step_time(-1);
  EXPECT_EQ(spec->time_i, 4);  // wraps to LIVE
  EXPECT_LT(sky->forced, 0.0f);  // the shared clock runs again
  spec->step_time(1);
  EXPECT_EQ(spec->time_i, 0);
  EXPECT_FLOAT_EQ(spec->slider, 0.26f);
  spec->slider_moved(0.75f);
  EXPECT_EQ(spec->time_i, -1);
  EXPECT_FLOAT_EQ(sky->forced, 0.75f);
  EXPECT_EQ(spec->time_name(), "18:00");
  EXPECT_NE(spec->status_text().find("TIME: 18:00"), std::string::npos);
  spec->set_time(2);
  EXPECT_EQ(spec->time_name(), "DUSK");
}

// The time bar's slider names itself when the free pointer rests on it for a while of game time;
// the buttons have no tip, and the tip goes once the pointer leaves.
TEST_F(Watching, TheTimeSliderShowsItsTooltip) {
  Input::set_mouse_captured(false);
  auto point = [](Vec2 at) {
    InputEvent ev;
    ev.type = InputEvent::Type::MOUSE_MOTION;
    ev.position = at;
    Input::dispatch(ev);
  };
  frames(1);  // lays the overlay out on the default 1280 x 720 view
  // The bar is centred 12 pixels above the bottom: buttons from x 346, the slider from x 648.
  const float y = 720.0f - 12.0f - Spectator::BAR_H * 0.5f;
  EXPECT_EQ(spec->tip_at(Vec2(700.0f, y)), Spectator::SLIDER_TIP);
  EXPECT_EQ(spec->tip_at(Vec2(370.0f, y)), "");
  EXPECT_EQ(spec->tip_at(Vec2(10.0f, 10.0f)), "");
  point(Vec2(700.0f, y));
  frames(10);
  EXPECT_EQ(spec->tooltip()->showing(), "") << "not at once";
  int waited = 0;
  while (spec->tooltip()->showing().empty() && waited < 120) frames(1), ++waited;
  EXPECT_EQ(spec->tooltip()->showing(), Spectator::SLIDER_TIP);
  EXPECT_TRUE(spec->tooltip()->is_visible_in_tree());
  const Vec2 at = spec->tooltip()->at(), size = spec->tooltip()->size();
  EXPECT_LE(at.x + size.x, 1280.0f) << "inside the view";
  EXPECT_LE(at.y + size.y, 720.0f);
  point(Vec2(370.0f, y));
  frames(1);
  EXPECT_EQ(spec->tooltip()->showing(), "");
  EXPECT_FALSE(spec->tooltip()->visible());
  // A captured mouse looks round: no tips.
  point(Vec2(700.0f, y));
  Input::set_mouse_captured(true);
  frames(90);
  EXPECT_EQ(spec->tooltip()->showing(), "");
  Input::set_mouse_captured(false);
}

// A replay played without the editor shows its own line near the bottom, under the spectator's
// overlay and only while that is shown; its keys run the playback.
TEST_F(Watching, AReplayWithoutTheEditorShowsItsTimeline) {
  test::TempFolder dir{"standalone"};
  auto made = std::make_unique<SpectatorReplay>();
  made->source = [this] { return pups; };
  made->day_clock = [] { return 0.4; };
  SpectatorReplay* rec = tree.root()->add_child(std::move(made));
  std::tm when{};
  when.tm_year = 125, when.tm_mon = 0, when.tm_mday = 31, when.tm_hour = 18;
  ASSERT_TRUE(rec->open(dir.path, when));
  for (int i = 0; i < 800; ++i) rec->record_tick(0.05);  // forty seconds
  rec->close();
  SpectatorReplay* play = SpectatorReplay::player_for(rec->path, spec);
  ASSERT_TRUE(play);
  spec->replay = play;
  spec->net = [play] { return play->remotes; };
  ASSERT_TRUE(play->line);
  frames(66);  // 1.1 s at 1x
  EXPECT_NEAR(play->t, 1.1, 0.02) << "played once a frame, not twice";
  EXPECT_EQ(play->line_text(), play->timeline_text());
  EXPECT_EQ(play->line_text().substr(0, 17), "REPLAY >  0:01 / ");
  EXPECT_TRUE(play->line->is_visible_in_tree());
  auto press = [](Key k, bool echo = false) {
    InputEvent ev;
    ev.type = InputEvent::Type::KEY;
    ev.key = k;
    ev.pressed = true;
    ev.echo = echo;
    Input::dispatch(ev);
  };
  press(Key::SPACE);
  press(Key::PERIOD);
  press(Key::RIGHT);
  press(Key::RIGHT, true);  // seeking repeats while the key is held
  frames(1);
  EXPECT_NEAR(play->t, 1.1 + 2.0 * SpectatorReplay::SEEK, 0.02);
  EXPECT_EQ(play->line_text().substr(0, 9), "REPLAY ||");
  EXPECT_NE(play->line_text().find("2.0x"), std::string::npos);
  spec->toggle_ui();
  frames(1);
  EXPECT_FALSE(play->line->is_visible_in_tree()) << "hidden with the spectator's overlay";
  spec->toggle_ui();
  frames(1);
  EXPECT_TRUE(play->line->is_visible_in_tree());
  Node driver;
  play->driver = &driver;
  play->refresh_line();
  EXPECT_FALSE(play->line->is_visible_in_tree()) << "an editor hides it";
  play->driver = nullptr;
}

TEST_F(Watching, FreeFlightAndZoom) {
  spec->key(Key::F);
  Vec3 from = cam_at();
  keys = {Key::W};
  frames(60);
  EXPECT_NEAR(glm::length(cam_at() - from), 10.0f, 0.05f);  // free_speed for a second
  keys = {Key::E, Key::LEFT_SHIFT};
  from = cam_at();
  frames(30);
  EXPECT_NEAR(cam_at().y - from.y, 20.0f, 0.05f);
  keys.clear();
  spec->zoom(-1);
  EXPECT_FLOAT_EQ(spec->free_speed, 12.5f);
  spec->key(Key::F);
  spec->zoom(-1);
  EXPECT_FLOAT_EQ(spec->dist, 4.5f * 0.88f);
  for (int i = 0; i < 100; ++i) spec->zoom(1);
  EXPECT_FLOAT_EQ(spec->dist, Spectator::DIST_MAX);
  // The mouse orbits while following, within its limits.
  spec->look(Vec2(0.0f, 10000.0f));
  EXPECT_FLOAT_EQ(spec->orbit_pitch, 1.45f);
}

TEST_F(Watching, TheDirectorAlternatesShotsUntilAKeyStopsIt) {
  spec->auto_director = true;
  frames(1);
  EXPECT_EQ(spec->current()->peer, 4);
  EXPECT_EQ(spec->mode, Spectator::FOLLOW);
  // 25 s a shot, counted in game time.
  frames(int(25.0 * 60) + 2);
  EXPECT_EQ(spec->current()->peer, 9);
  EXPECT_EQ(spec->mode, Spectator::CINEMATIC);
  frames(int(25.0 * 60));
  EXPECT_EQ(spec->current()->peer, 9);
  EXPECT_EQ(spec->mode, Spectator::FOLLOW);
  spec->key(Key::B);  // any key
  EXPECT_FALSE(spec->auto_director);
  frames(int(30.0 * 60));
  EXPECT_EQ(spec->current()->peer, 9);
}
