// The replay editor's arithmetic over a real replay player: the camera path between keys, the
// follow shot, the transport, the keys and their camera-path file beside the replay in a temp
// folder, and the panel's timeline strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "engine/assets/font.h"
#include "engine/core/paths.h"
#include "engine/render/canvas_texture.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/math/basis.h"
#include "mod/replay_editor.h"
#include "mod/replay_editor_panel.h"
#include "mod/screen_panel.h"
#include "mod/spectator_replay.h"
#include "mod_test_support.h"

using namespace vt;

namespace {

// A replay of frames every 0.05 s up to length seconds, one player (peer 2) at the origin.
struct Editing : ::testing::Test {
  test::TempFolder dir{"editor"};
  SpectatorReplay player{"ReplayPlayer"};
  ReplayEditor ed;
  std::string replay_path;
  void make(double length) {
    player.frames.clear();
    player.looks_at.clear();
    auto looks = std::make_shared<SpectatorReplay::Looks>();
    (*looks)[2] = Json::array({"ALICE", 1.0, false, Json::array({9, 9, 9}), Json::array(), Json::object()});
    for (int i = 0; i * 0.05 <= length + 1e-9; ++i) {
      SpectatorReplay::Frame f;
      f.t = i * 0.05;
      f.states[2] = test::state_at(Vec3(0.0f, 1.0f, 0.0f));
      player.frames.push_back(f);
      player.looks_at.push_back(looks);
    }
    replay_path = dir.path + "/a.vtreplay";
    player.path = replay_path;
    ed.bind(&player, replay_path + ReplayEditor::CAM_EXT);
  }
  CameraKey cam_key(double t, Vec3 pos, float fov = 70.0f) {
    CameraKey k;
    k.t = t;
    k.pos = pos;
    k.fov = fov;
    return k;
  }
};

}  // namespace

TEST(ReplayEditorMaths, SmoothRateAndFollowPose) {
  EXPECT_FLOAT_EQ(ReplayEditor::smooth_rate(0.0f), 40.0f);
  EXPECT_NEAR(ReplayEditor::smooth_rate(1.0f), 0.6f, 1e-5f);
  EXPECT_FLOAT_EQ(ReplayEditor::smooth_rate(0.5f), 20.3f);
  EXPECT_NEAR(ReplayEditor::smooth_rate(7.0f), 0.6f, 1e-5f);
  struct Case {
    const char* what;
    float heading, rot, yaw, pitch, dist, height;
    Vec3 at;
  } cases[] = {
      {"behind a player facing -z", 0.0f, 1.0f, 0.0f, 0.0f, 4.0f, 0.0f, Vec3(0.0f, 0.15f, 4.0f)},
      {"rot 1 turns with the heading", PI / 2, 1.0f, 0.0f, 0.0f, 4.0f, 0.0f, Vec3(4.0f, 0.15f, 0.0f)},
      {"rot 0 keeps the world bearing", PI / 2, 0.0f, 0.0f, 0.0f, 4.0f, 0.0f, Vec3(0.0f, 0.15f, 4.0f)},
      {"the orbit angle in degrees", 0.0f, 1.0f, 90.0f, 0.0f, 2.0f, 0.0f, Vec3(2.0f, 0.15f, 0.0f)},
      {"pitch raises, height adds", 0.0f, 1.0f, 0.0f, 90.0f, 3.0f, 0.5f, Vec3(0.0f, 3.65f, 0.0f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FollowParams p;
    p.rot = c.rot;
    p.yaw = c.yaw;
    p.pitch = c.pitch;
    p.dist = c.dist;
    p.height = c.height;
    Transform3D xf = ReplayEditor::follow_pose(Vec3(0.0f), c.heading, p);
    EXPECT_NEAR(glm::length(xf.origin - c.at), 0.0f, 1e-4f) << xf.origin.x << " " << xf.origin.y << " " << xf.origin.z;
    if (c.pitch < 80.0f) {
      Vec3 fwd = -xf.basis.z();
      Vec3 want = glm::normalize(Vec3(0.0f, 0.15f, 0.0f) - c.at);
      EXPECT_GT(glm::dot(fwd, want), 0.999f);  // looks at the look point
    }
  }
}

TEST_F(Editing, CameraPathBetweenKeys) {
  make(10.0);
  ed.keys = {cam_key(1.0, Vec3(0.0f), 60.0f), cam_key(3.0, Vec3(10.0f, 0.0f, 0.0f), 80.0f)};
  struct Case {
    const char* what;
    float ease;
    double t;
    float x, fov;
  } cases[] = {
      {"before the first key it holds the first", 0.5f, 0.2, 0.0f, 60.0f},
      {"two keys run straight at constant speed", 0.0f, 1.5, 2.5f, 65.0f},
      {"the middle", 0.0f, 2.0, 5.0f, 70.0f},
      {"ease 1 slows into the key", 1.0f, 1.5, 1.5625f, 63.125f},
      {"ease 1 meets the middle", 1.0f, 2.0, 5.0f, 70.0f},
      {"after the last key it holds it", 0.5f, 9.0, 10.0f, 80.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ed.path_ease = c.ease;
    auto p = ed.path_pose(c.t);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->xf.origin.x, c.x, 1e-4f);
    EXPECT_NEAR(p->xf.origin.y, 0.0f, 1e-4f);
    EXPECT_NEAR(p->fov, c.fov, 1e-3f);
  }
  // Segments: the last key at or before the time (a tenth of a millisecond early counts).
  EXPECT_EQ(ed.seg_at(0.5), -1);
  EXPECT_EQ(ed.seg_at(0.99995), 0);
  EXPECT_EQ(ed.seg_at(3.0), 1);
  // A third camera key bends the curve through the middle one; a follow key cuts and holds.
  ed.path_ease = 0.0f;
  ed.keys.push_back(cam_key(5.0, Vec3(10.0f, 0.0f, 10.0f)));
  auto bent = ed.path_pose(2.0);
  ASSERT_TRUE(bent);
  EXPECT_LT(bent->xf.origin.z, 0.0f);  // swings out before turning toward the third key
  CameraKey f = cam_key(4.0, Vec3(99.0f));
  f.follow = true;
  ed.keys.insert(ed.keys.begin() + 2, f);
  EXPECT_FALSE(ed.path_pose(4.5));
  auto held = ed.path_pose(3.5);
  ASSERT_TRUE(held);
  EXPECT_NEAR(held->xf.origin.x, 10.0f, 1e-4f);
  // Reverse playback sees the same poses: the pose is the time's alone.
  auto again = ed.path_pose(2.0);
  EXPECT_EQ(again->xf.origin, ed.path_pose(2.0)->xf.origin);
}

TEST_F(Editing, Transport) {
  make(10.0);
  // Stepping: from exactly a frame's time back to the previous frame; from between two frames to
  // the earlier; forward to the next; each pauses.
  struct Step {
    double from;
    int d;
    double to;
  } steps[] = {{1.0, -1, 0.95}, {1.02, -1, 1.0}, {1.02, 1, 1.05}, {0.0, -1, 0.0}, {10.0, 1, 10.0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.from);
    ed.playing = true;
    ed.seek(s.from);
    ed.step_frame(s.d);
    EXPECT_NEAR(ed.now(), s.to, 1e-9);
    EXPECT_FALSE(ed.playing);
  }
  // Speeds: play_dir starts at 1x the asked way, then goes faster; reverse mirrors.
  ed.playing = false;
  ed.play_dir(1);
  EXPECT_DOUBLE_EQ(ed.speed(), 1.0);
  ed.play_dir(1);
  ed.play_dir(1);
  ed.play_dir(1);
  EXPECT_DOUBLE_EQ(ed.speed(), 4.0);
  ed.play_dir(-1);
  EXPECT_DOUBLE_EQ(ed.speed(), -1.0);
  ed.play_dir(-1);
  EXPECT_DOUBLE_EQ(ed.speed(), -2.0);
  ed.reverse();
  EXPECT_DOUBLE_EQ(ed.speed(), 2.0);
  ed.set_speed_i(4);
  ed.set_speed_i(ed.speed_i - 1);
  EXPECT_DOUBLE_EQ(ed.speed(), -0.5);  // from 0.5x one step down
  ed.set_speed_i(99);
  EXPECT_DOUBLE_EQ(ed.speed(), 4.0);
  // Advancing pauses at either end.
  ed.set_speed_i(5);
  ed.seek(9.9);
  ed.playing = true;
  ed.advance(0.2);
  EXPECT_DOUBLE_EQ(ed.now(), 10.0);
  EXPECT_FALSE(ed.playing);
  // Space at the end playing forward starts again from 0; at 0 playing backward, from the end.
  ed.toggle_play();
  EXPECT_DOUBLE_EQ(ed.now(), 0.0);
  EXPECT_TRUE(ed.playing);
  ed.playing = false;
  ed.set_speed_i(2);
  ed.toggle_play();
  EXPECT_DOUBLE_EQ(ed.now(), 10.0);
  ed.advance(0.5);
  EXPECT_NEAR(ed.now(), 9.5, 1e-9);
}

TEST_F(Editing, KeysAndTheirFile) {
  make(10.0);
  ed.seek(2.0);
  ed.add_key();
  ed.seek(2.0005);
  ed.add_key();  // within a millisecond: replaces
  EXPECT_EQ(ed.keys.size(), 1u);
  ed.seek(2.002);
  ed.add_key(true);  // two milliseconds apart: both stay
  EXPECT_EQ(ed.keys.size(), 2u);
  EXPECT_TRUE(ed.keys[1].follow);
  EXPECT_EQ(ed.keys[1].peer, 2);
  EXPECT_EQ(ed.sel, 1);
  // Jumping between keys selects and pauses there.
  ed.seek(5.0);
  ed.jump_key(-1);
  EXPECT_EQ(ed.sel, 1);
  EXPECT_DOUBLE_EQ(ed.now(), ed.keys[1].t);
  // The file is written after every change, tab-indented, and reads back the same.
  auto text = Paths::read_text(ed.cam_file);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, ed.cam_json());
  EXPECT_EQ(text->rfind("{\n\t\"vtcam\": 1,\n\t\"path_on\": false,\n\t\"ease\": 0.5,\n\t\"keys\": [\n\t\t{\n\t\t\t\"t\": 2.0", 0), 0u)
      << *text;
  ed.set_path(true);
  ReplayEditor other;
  other.bind(&player, ed.cam_file);
  ASSERT_EQ(other.keys.size(), 2u);
  EXPECT_TRUE(other.path_on);
  EXPECT_EQ(other.cam_json(), ed.cam_json());
  // Moving a key past its neighbour re-sorts; deleting the last selects the new last; deleting
  // the only key leaves no selection and the path cannot be switched on.
  ed.move_key(0, 7.0);
  EXPECT_DOUBLE_EQ(ed.keys[1].t, 7.0);
  EXPECT_EQ(ed.sel, 1);
  ed.move_key(1, 99.0);
  EXPECT_DOUBLE_EQ(ed.keys[1].t, 10.0);  // clamped to the replay
  ed.delete_key();
  EXPECT_EQ(ed.sel, 0);
  ed.delete_key();
  EXPECT_EQ(ed.sel, -1);
  EXPECT_TRUE(ed.keys.empty());
  ed.set_path(true);
  EXPECT_FALSE(ed.path_on);
  // Update puts a key of the same kind at the selected key's time, from the camera now.
  ed.seek(4.0);
  ed.add_key(true);
  ed.seek(6.0);
  ed.update_key();
  ASSERT_EQ(ed.keys.size(), 1u);
  EXPECT_DOUBLE_EQ(ed.keys[0].t, 4.0);
  EXPECT_TRUE(ed.keys[0].follow);
}

TEST_F(Editing, DamagedCameraPathFilesStartWithNoKeys) {
  make(5.0);
  struct Case {
    const char* what;
    const char* text;
    bool loads;
    size_t keys;
    const char* line;
  } cases[] = {
      {"not JSON", "{\"keys\": [", false, 0, "is not a camera path"},
      {"not an object", "[1, 2]", false, 0, "is not a camera path"},
      {"no keys", "{\"vtcam\": 1}", false, 0, "is not a camera path"},
      {"a later version", "{\"vtcam\": 7, \"keys\": []}", false, 0, "format version 7"},
      {"entries without t, pos or rot are skipped; defaults fill the rest",
       "{\"vtcam\": 1, \"path_on\": true, \"keys\": [{\"t\": 1}, {\"t\": 2, \"pos\": [1,2,3], \"rot\": [0,0,0,1]},"
       " {\"t\": \"x\", \"pos\": [1,2,3], \"rot\": [0,0,0,1]}, {\"t\": 3, \"pos\": [1,2], \"rot\": [0,0,0,1]},"
       " {\"t\": 4, \"pos\": [1,2,3], \"rot\": [0,0,0,2], \"kind\": \"follow\", \"peer\": 2.7, \"params\": {\"dist\": 900}}]}",
       true, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(ed.cam_file) << c.text;
    ed.keys.clear();
    test::WarnLines warns;
    EXPECT_EQ(ed.load_keys(), c.loads);
    EXPECT_EQ(ed.keys.size(), c.keys);
    if (*c.line) {
      ASSERT_EQ(warns.lines.size(), 1u);
      EXPECT_NE(warns.lines[0].find(ed.cam_file), std::string::npos);
      EXPECT_NE(warns.lines[0].find(c.line), std::string::npos) << warns.lines[0];
    }
  }
  ASSERT_EQ(ed.keys.size(), 2u);
  EXPECT_FALSE(ed.keys[0].follow);
  EXPECT_FLOAT_EQ(ed.keys[0].fov, 70.0f);
  EXPECT_TRUE(ed.keys[1].follow);
  EXPECT_EQ(ed.keys[1].peer, 2);
  EXPECT_FLOAT_EQ(ed.keys[1].params.dist, 30.0f);
  EXPECT_FLOAT_EQ(ed.keys[1].params.pitch, 20.0f);
  EXPECT_NEAR(glm::length(ed.keys[1].rot), 1.0f, 1e-6f);
  EXPECT_TRUE(ed.path_on);
  // A file that cannot be written keeps the keys in memory, with one line.
  std::ofstream(dir.path + "/blocker") << "a file where the folder would be";
  ed.cam_file = dir.path + "/blocker/a.cam.json";
  test::WarnLines warns;
  ed.add_key();
  EXPECT_EQ(ed.keys.size(), 3u);
  EXPECT_EQ(warns.with("ReplayEditor: can't write " + ed.cam_file), 1);
}

TEST_F(Editing, StatusLineAndClock) {
  make(125.0);
  EXPECT_EQ(ReplayEditor::clock(0.0), "0:00.0");
  EXPECT_EQ(ReplayEditor::clock(65.25), "1:05.2");
  ed.seek(65.0);
  ed.playing = false;
  EXPECT_EQ(ed.status_text(), "REPLAY  ||  1:05.0 / 2:05.0     1.0x   FREE CAM   keys 0");
  ed.playing = true;
  ed.set_speed_i(1);
  ed.mode = ReplayEditor::FOLLOW;
  EXPECT_EQ(ed.status_text(), "REPLAY  <  1:05.0 / 2:05.0   REV  -2.0x   FOLLOW ALICE   keys 0");
  EXPECT_EQ(ed.name_of(9), "MONKE 9");
}

TEST_F(Editing, TimelineStrip) {
  make(120.0);
  // On a 2-minute replay and a strip of 1,000 pixels the ticks fall every 10 seconds.
  EXPECT_DOUBLE_EQ(ReplayEditorPanel::tick_spacing(1000.0f, 120.0), 10.0);
  EXPECT_DOUBLE_EQ(ReplayEditorPanel::tick_spacing(1000.0f, 5.0), 1.0);
  EXPECT_DOUBLE_EQ(ReplayEditorPanel::tick_spacing(100.0f, 36000.0), 600.0);
  EXPECT_FLOAT_EQ(ReplayEditorPanel::x_of(0.0, 1000.0f, 120.0), 8.0f);
  EXPECT_FLOAT_EQ(ReplayEditorPanel::x_of(120.0, 1000.0f, 120.0), 992.0f);
  EXPECT_DOUBLE_EQ(ReplayEditorPanel::t_of(500.0f, 1000.0f, 120.0), 60.0);
  EXPECT_DOUBLE_EQ(ReplayEditorPanel::t_of(-50.0f, 1000.0f, 120.0), 0.0);
  EXPECT_DOUBLE_EQ(ReplayEditorPanel::t_of(5000.0f, 1000.0f, 120.0), 120.0);
  // A replay of length 0 puts everything at the left end.
  EXPECT_FLOAT_EQ(ReplayEditorPanel::x_of(0.0, 1000.0f, 0.0), 8.0f);
  // Values and slider steps.
  EXPECT_EQ(ReplayEditorPanel::value_text("yaw", -12.6f), "-13°");
  EXPECT_EQ(ReplayEditorPanel::value_text("smooth", 0.5f), "0.50");
  EXPECT_EQ(ReplayEditorPanel::value_text("dist", 4.5f), "4.5 m");
  EXPECT_FLOAT_EQ(ReplayEditorPanel::snapped(ReplayEditorPanel::SLIDERS[0], 4.53f), 4.5f);
  EXPECT_FLOAT_EQ(ReplayEditorPanel::snapped(ReplayEditorPanel::SLIDERS[7], 500.0f), 120.0f);
  // Keys under the pointer: the first within 7 pixels (the strip here is 1,000 pixels wide).
  ReplayEditorPanel panel(&ed);
  ed.keys = {cam_key(60.0, Vec3(0.0f)), cam_key(61.0, Vec3(1.0f))};
  EXPECT_EQ(panel.key_near(500.0f), 0);
  EXPECT_EQ(panel.key_near(507.0f), 0);
  EXPECT_EQ(panel.key_near(515.0f), 1);
  EXPECT_EQ(panel.key_near(530.0f), -1);
  // The panel's controls call the editor; a refresh changes nothing and saves nothing.
  ed.keys.clear();
  FollowParams before = ed.params;
  panel.refresh_all();
  EXPECT_EQ(ed.params, before);
  EXPECT_FALSE(Paths::exists(ed.cam_file));
  panel.press("p:dist", 0.5f);
  EXPECT_FLOAT_EQ(ed.params.dist, 15.4f);
  panel.press("addcam");
  EXPECT_EQ(ed.keys.size(), 1u);
  EXPECT_TRUE(Paths::exists(ed.cam_file));
  panel.press("ease", 0.25f);
  EXPECT_FLOAT_EQ(ed.path_ease, 0.25f);
  int buttons = 0;
  for (const auto& c : panel.layout()) buttons += c.kind == ReplayEditorPanel::Control::BUTTON;
  EXPECT_EQ(buttons, 7 + 4 + 3 + 5);
}

TEST_F(Editing, DraggingAKeyOnTheStripResortsOnReleaseAndWritesOnce) {
  make(100.0);
  ed.keys = {cam_key(20.0, Vec3(0.0f)), cam_key(40.0, Vec3(1.0f))};
  ASSERT_TRUE(ed.save_keys());
  const std::string before = *Paths::read_text(ed.cam_file);
  SceneTree tree;
  auto* panel = tree.root()->add_child(std::make_unique<ReplayEditorPanel>(&ed));
  panel->frame();  // lays the overlay out on the default 1280 x 720 view
  // The strip's inside starts 20 pixels from the left and 632 from the top, 1,240 pixels wide.
  auto x_at = [&](double t) { return 20.0f + ReplayEditorPanel::x_of(t, panel->strip_w(), ed.length()); };
  auto mouse = [&](InputEvent::Type type, float x, float y, bool pressed) {
    InputEvent ev;
    ev.type = type;
    ev.button = MouseButton::LEFT;
    ev.pressed = pressed;
    ev.position = Vec2(x, y);
    return panel->input(ev);
  };
  const float band = 632.0f + 30.0f, below = 632.0f + 45.0f;
  EXPECT_TRUE(mouse(InputEvent::Type::MOUSE_BUTTON, x_at(20.0), band, true));
  EXPECT_EQ(panel->dragging, 0);
  EXPECT_EQ(ed.sel, 0);
  EXPECT_TRUE(mouse(InputEvent::Type::MOUSE_MOTION, x_at(60.0), band, false));
  EXPECT_NEAR(ed.keys[0].t, 60.0, 0.1);  // shown there at once, not re-sorted yet
  EXPECT_EQ(*Paths::read_text(ed.cam_file), before);
  EXPECT_TRUE(mouse(InputEvent::Type::MOUSE_BUTTON, x_at(60.0), band, false));
  EXPECT_EQ(panel->dragging, -1);
  EXPECT_DOUBLE_EQ(ed.keys[0].t, 40.0);
  EXPECT_NEAR(ed.keys[1].t, 60.0, 0.1);
  EXPECT_EQ(ed.sel, 1);
  EXPECT_NE(*Paths::read_text(ed.cam_file), before);
  // Below the marker band a click on a key's place scrubs instead of grabbing the key.
  EXPECT_TRUE(mouse(InputEvent::Type::MOUSE_BUTTON, x_at(40.0), below, true));
  EXPECT_EQ(panel->dragging, -1);
  EXPECT_TRUE(panel->scrubbing);
  EXPECT_NEAR(ed.now(), 40.0, 0.1);
  mouse(InputEvent::Type::MOUSE_BUTTON, x_at(40.0), below, false);
  EXPECT_FALSE(panel->scrubbing);
}

// Every control the panel names a tooltip for shows it under a resting pointer, and the strip has
// its own; the tip waits a moment of game time and never shows while the mouse flies the camera.
TEST_F(Editing, ThePanelsControlsShowTheirTooltips) {
  make(100.0);
  ed.keys = {cam_key(20.0, Vec3(0.0f))};
  SceneTree tree;
  auto* panel = tree.root()->add_child(std::make_unique<ReplayEditorPanel>(&ed));
  Input::set_mouse_captured(false);
  panel->frame();
  const Vec2 side(1280.0f - ReplayEditorPanel::PANEL_W - 12.0f, 12.0f);
  // The panel scrolls: each control is scrolled into the upper part of the panel first.
  auto centre = [&](const std::string& id) {
    for (const auto& c : panel->layout())
      if (c.id == id) {
        panel->scroll = std::max(0.0f, c.y - 100.0f);
        return side + Vec2(c.x + c.w * 0.5f, c.y + std::min(c.h, 40.0f) * 0.5f - panel->scroll);
      }
    ADD_FAILURE() << id;
    return Vec2(0.0f);
  };
  struct Case {
    const char* id;
    const char* tip;
  } cases[] = {
      {"start", "Jump to start (Home)"},
      {"play", "Play / pause (Space)"},
      {"rev", "Play in reverse, faster each click (Down / R)"},
      {"speed", "Playback speed: Up / Down (-4x .. 4x), R reverses"},
      {"p:dist", "Follow distance (m). Scroll wheel while following."},
      {"p:fov", "Field of view (deg), every camera mode."},
      {"addfollow", "Add a follow key: cut to following the chosen player with these sliders (G)"},
      {"movehere", "Move the selected key to the current time (M), or drag it on the timeline"},
      {"path", "Play the camera through the keys (smooth curve between camera keys, cuts at follow keys), forward or reverse"},
      {"ease", "0 = constant speed through keys, 1 = slow in / out at every key"},
      {"key0", "Click a key to select it and jump there"},
      {"keylist", "Click a key to select it and jump there"},
      {"tod2", "Sky: DUSK ([ ] step)"},
      {"tod", "Time of day (midnight .. noon .. midnight); LIVE = as it was recorded"},
  };
  for (const auto& c : cases) EXPECT_EQ(panel->tip_at(centre(c.id)), c.tip) << c.id;
  EXPECT_EQ(panel->tip_at(centre("mode0")).substr(0, 9), "Free fly:");
  EXPECT_NE(panel->tip_at(centre("mode1")).find("\nFollow: locks on the player below"), std::string::npos);
  panel->scroll = 0.0f;
  EXPECT_EQ(panel->tip_at(Vec2(640.0f, 720.0f - 12.0f - 40.0f)), ReplayEditorPanel::STRIP_TIP);
  EXPECT_EQ(panel->tip_at(Vec2(300.0f, 300.0f)), "") << "the world has no tip";

  // Resting on a control: shown after a moment, inside the view; gone when the pointer leaves.
  auto point = [](Vec2 at) {
    InputEvent ev;
    ev.type = InputEvent::Type::MOUSE_MOTION;
    ev.position = at;
    Input::dispatch(ev);
  };
  const Vec2 on = centre("end");
  panel->scroll = 0.0f;
  point(on);
  panel->frame(0.1);
  EXPECT_EQ(panel->tooltip()->showing(), "");
  for (int i = 0; i < 20 && panel->tooltip()->showing().empty(); ++i) panel->frame(0.1);
  EXPECT_EQ(panel->tooltip()->showing(), "Jump to end (End)");
  EXPECT_LE(panel->tooltip()->at().x + panel->tooltip()->size().x, 1280.0f);
  point(Vec2(300.0f, 300.0f));
  panel->frame(0.1);
  EXPECT_EQ(panel->tooltip()->showing(), "");
  Input::set_mouse_captured(true);
  point(on);
  for (int i = 0; i < 20; ++i) panel->frame(0.1);
  EXPECT_EQ(panel->tooltip()->showing(), "");
  Input::set_mouse_captured(false);
}

// Nothing the panel writes runs past its box: the help text keeps every word inside the side
// panel, the status line fits the room a narrow window leaves it, and the play head's clock at the
// end of the strip stays on the strip.
TEST_F(Editing, ThePanelsTextStaysInsideItsBoxes) {
  make(3.3);
  ed.keys = {cam_key(1.0, Vec3(0.0f))};
  ReplayEditorPanel panel(&ed);
  bool seen = false;
  for (const auto& c : panel.layout()) {
    if (c.id != "help") continue;
    seen = true;
    EXPECT_LE(CanvasTexture::text_width(c.text, "", ReplayEditorPanel::HELP_SIZE), c.w) << c.text;
    std::shared_ptr<Font> font = Font::shared("", ReplayEditorPanel::HELP_SIZE);
    ASSERT_TRUE(font);
    const size_t lines = size_t(std::count(c.text.begin(), c.text.end(), '\n')) + 1;
    EXPECT_GE(c.h, float(lines) * font->line_height()) << "every line inside the box's height";
    // The same words in the same order.
    auto words = [](std::string s) {
      std::replace(s.begin(), s.end(), '\n', ' ');
      std::vector<std::string> out;
      std::istringstream in(s);
      for (std::string w; in >> w;) out.push_back(w);
      return out;
    };
    EXPECT_EQ(words(c.text), words(ReplayEditorPanel::HELP));
  }
  EXPECT_TRUE(seen);
  // The status line of a 960-pixel window: the room left of the side panel.
  ed.path_on = true;
  const std::string status = ed.status_text();
  for (float room : {960.0f - ReplayEditorPanel::PANEL_W - 36.0f - 4.0f, 1280.0f - ReplayEditorPanel::PANEL_W - 36.0f - 4.0f}) {
    const int size = ReplayEditorPanel::status_size(status, room);
    EXPECT_LE(CanvasTexture::text_width(status, "", size), room) << room;
    EXPECT_GE(size, ReplayEditorPanel::STATUS_LEAST);
  }
  // The play head's clock at the start and at the end of a 900-pixel strip.
  const float w = 900.0f;
  const std::string end_clock = ReplayEditor::clock(ed.length());
  const float lw = CanvasTexture::text_width(end_clock, "", 12);
  for (double t : {0.0, ed.length() * 0.5, ed.length()}) {
    const float head = ReplayEditorPanel::x_of(t, w, ed.length());
    const float x = ReplayEditorPanel::head_label_x(head, lw, w);
    EXPECT_GE(x, 0.0f) << t;
    EXPECT_LE(x + lw, w) << t;
    EXPECT_TRUE(x >= head + 1.0f || x + lw <= head - 1.0f) << "beside the head, not over it, at " << t;
  }
}
