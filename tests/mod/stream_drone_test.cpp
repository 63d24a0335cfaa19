// The stream drone's rules: window sizes, the spring, which received poses are shown, where the
// camera goes (behind walls never, over the ground always, by body scale), its model's build, the
// layers that keep the player's own body out of the picture, and free flight by its window's keys.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>

#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/geometry_instance_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/sub_viewport.h"
#include "engine/window/display_server.h"
#include "engine/window/window.h"
#include "mod/stream_drone.h"
#include "player/monke_avatar.h"

using namespace vt;

TEST(StreamDrone, WindowSizesFitTheScreen) {
  struct Case {
    Vec2i screen;
    bool wide;
    Vec2i want;
  } cases[] = {
      {{1920, 1080}, false, {516, 918}},  {{1920, 1080}, true, {1152, 648}}, {{300, 200}, false, {180, 320}},
      {{300, 200}, true, {320, 180}},     {{2560, 1440}, false, {689, 1224}}, {{800, 1280}, false, {612, 1088}},
      {{500, 1400}, false, {450, 800}},  // too narrow for 9:16 at 85 % of the height: the width decides
  };
  for (const Case& c : cases)
    EXPECT_EQ(StreamDrone::fit_size(c.screen, c.wide), c.want) << c.screen.x << "x" << c.screen.y << " wide " << c.wide;
}

TEST(StreamDrone, TheSpringIsCriticallyDampedAndReachesItsTarget) {
  // One step by hand: time 0.5, dt 0.1 from x 0, v 0 toward 1.
  const float w = 4.0f, k = 0.4f, e = 1.0f / (1.0f + k + 0.48f * k * k + 0.235f * k * k * k);
  const float t = (0.0f + w * -1.0f) * 0.1f;
  auto [x, v] = StreamDrone::smooth_damp(Vec3(0.0f), Vec3(0.0f), Vec3(1.0f, 0.0f, 0.0f), 0.5f, 0.1f);
  EXPECT_FLOAT_EQ(x.x, 1.0f + (-1.0f + t) * e);
  EXPECT_FLOAT_EQ(v.x, (0.0f - w * t) * e);
  Vec3 p(0.0f), vel(0.0f);
  for (int i = 0; i < 300; ++i) std::tie(p, vel) = StreamDrone::smooth_damp(p, vel, Vec3(5, -2, 3), 0.45f, 1.0f / 60);
  EXPECT_LT(glm::length(p - Vec3(5, -2, 3)), 1e-3f);
  // A zero time neither divides by zero nor goes astray.
  auto [z, zv] = StreamDrone::smooth_damp(Vec3(1.0f), Vec3(0.0f), Vec3(0.0f), 0.0f, 0.016f);
  EXPECT_TRUE(is_finite(z) && is_finite(zv));
}

TEST(StreamDrone, OnlySaneNearbyPosesAreShown) {
  const float nan = std::nanf("");
  auto at = [](const Vec3& o, const Basis& b = Basis()) { return Transform3D(b, o); };
  const Vec3 head(10.0f, 2.0f, -4.0f);
  struct Case {
    const char* what;
    Transform3D pose;
    std::optional<Vec3> near;
    bool ok;
  } cases[] = {
      {"at the head", at(head), head, true},
      {"39 m away", at(head + Vec3(39, 0, 0)), head, true},
      {"41 m away", at(head + Vec3(0, 0, 41)), head, false},
      {"far, the sender's head still at the origin", at(Vec3(5000, 10, 0)), Vec3(0.0f), true},
      {"far, no head", at(Vec3(-90000, 0, 0)), std::nullopt, true},
      {"absurdly far out", at(Vec3(100001, 0, 0)), Vec3(0.0f), false},
      {"a flat basis (det 0.005)", at(head, Basis(glm::mat3(1, 0, 0, 0, 1, 0, 0, 0, 0.005f))), head, false},
      {"a scaled basis (det 0.02)", at(head, Basis(glm::mat3(1, 0, 0, 0, 1, 0, 0, 0, 0.02f))), head, true},
      {"a mirrored basis", at(head, Basis(glm::mat3(-1, 0, 0, 0, 1, 0, 0, 0, 1))), head, true},
      {"a NaN origin", at(Vec3(nan, 0, 0)), head, false},
      {"an infinite axis", at(head, Basis(glm::mat3(INFINITY, 0, 0, 0, 1, 0, 0, 0, 1))), head, false},
      {"a broken head is no distance", at(head + Vec3(0, 0, 80)), Vec3(nan), true},
  };
  for (const Case& c : cases) EXPECT_EQ(StreamDrone::pose_ok(c.pose, c.near), c.ok) << c.what;
}

namespace {
struct DroneWorld : ::testing::Test {
  SceneTree tree;
  PhysicsServer physics{&tree};
  Node3D* head = nullptr;
  StreamDrone* drone = nullptr;
  void SetUp() override {
    tree.set_physics_ticks_per_second(60);
    head = tree.root()->create_child<Node3D>("Head");
    head->set_position(Vec3(0.0f, 1.5f, 0.0f));  // looking along -Z
    auto d = std::make_unique<StreamDrone>();
    d->target = ObjectRef<Node3D>(head);
    drone = tree.root()->add_child(std::move(d));
  }
  StaticBody3D* box(const Vec3& centre, const Vec3& size) {
    auto b = std::make_unique<StaticBody3D>("box");
    b->set_position(centre);
    b->create_child<CollisionShape3D>("shape", Shape3D::box(size));
    StaticBody3D* made = tree.root()->add_child(std::move(b));
    tree.step(1.0 / 60);
    return made;
  }
};
}  // namespace

TEST_F(DroneWorld, TheCameraSitsBehindAndAboveTheHeadAndNeverBehindAWall) {
  const Transform3D h = head->global_transform();
  EXPECT_LT(glm::length(drone->desired(h, 0.0f) - Vec3(0.0f, 2.7f, 1.9f)), 1e-4f) << "open ground";
  // Half a turn of orbit: in front.
  EXPECT_LT(glm::length(drone->desired(h, 3.14159265f) - Vec3(0.0f, 2.7f, -1.9f)), 1e-3f);
  // A wall 0.6 m behind: the camera keeps 0.3 m from it along the way back.
  StaticBody3D* wall = box(Vec3(0.0f, 1.5f, 0.6f + 0.25f), Vec3(6.0f, 6.0f, 0.5f));
  const Vec3 back = glm::normalize(Vec3(0.0f, 1.2f, 1.9f));
  const float hit = 0.6f / back.z;
  EXPECT_LT(glm::length(drone->desired(h, 0.0f) - (h.origin + back * (hit - 0.3f))), 1e-3f);
  // A wall 0.1 m behind the head: the camera stays on the head's side of its face, never in it,
  // and as near the head as that allows.
  wall->set_position(Vec3(0.0f, 1.5f, 0.1f + 0.25f));
  tree.step(1.0 / 60);
  const Vec3 near = drone->desired(h, 0.0f);
  EXPECT_LE(near.z, 0.1f - 0.02f) << "in front of the wall's face, not inside it";
  EXPECT_GT(glm::length(near - h.origin), 0.0f);
  EXPECT_LT(glm::length(near - h.origin), 0.2f);
}

TEST_F(DroneWorld, TheCameraKeepsClearOfTheGroundBelowIt) {
  // A hill under the wanted spot: its top 2 m up; the camera goes 1.4 m over it.
  box(Vec3(0.0f, 1.0f, 1.9f), Vec3(2.0f, 2.0f, 2.0f));
  const Vec3 want = drone->desired(head->global_transform(), 0.0f);
  EXPECT_NEAR(want.y, 2.0f + StreamDrone::GROUND_CLEAR, 1e-3f);
}

TEST_F(DroneWorld, CoverOverheadNeverLiftsTheCameraOntoItself) {
  // A canopy 6 m over the wanted spot: the camera stays under it, over the ground.
  box(Vec3(0.0f, -0.5f, 0.0f), Vec3(20.0f, 1.0f, 20.0f));
  box(Vec3(0.0f, 8.0f, 1.9f), Vec3(4.0f, 0.5f, 4.0f));
  EXPECT_LT(glm::length(drone->desired(head->global_transform(), 0.0f) - Vec3(0.0f, 2.7f, 1.9f)), 1e-4f);
}

TEST_F(DroneWorld, BodyScaleMovesTheCameraOutButNoFurtherThanFive) {
  auto a = MonkeAvatar::create();
  ASSERT_TRUE(a) << "the generated avatar";
  MonkeAvatar* av = tree.root()->add_child(std::move(a));
  drone->avatar = ObjectRef<MonkeAvatar>(av);
  const Transform3D h = head->global_transform();
  av->body_scale = 5.0f;
  const Vec3 five = drone->desired(h, 0.0f);
  EXPECT_LT(glm::length(five - (h.origin + Vec3(0.0f, 1.2f * 5, 1.9f * 5))), 1e-3f);
  av->body_scale = 10.0f;
  EXPECT_LT(glm::length(drone->desired(h, 0.0f) - five), 1e-5f);
  av->body_scale = 0.1f;
  EXPECT_LT(glm::length(drone->desired(h, 0.0f) - (h.origin + Vec3(0.0f, 0.3f, 0.475f))), 1e-4f);
}

TEST_F(DroneWorld, SwitchedOnItFollowsAndLooksDownSafelyWithoutAWindowOrAPeer) {
  drone->build();
  ASSERT_TRUE(drone->built());
  ASSERT_NE(drone->camera(), nullptr);
  EXPECT_EQ(drone->camera()->cull_mask, 0x6FFFFu) << "layers 1 to 16, 18 and 19";
  EXPECT_EQ(drone->view()->size(), StreamDrone::VIEW_SIZE);
  drone->set_on(true);
  EXPECT_TRUE(drone->on());
  EXPECT_EQ(drone->window(), nullptr) << "no display: no window";
  for (int i = 0; i < 60; ++i) tree.step(1.0 / 60);
  EXPECT_GE(drone->renders, 50);
  EXPECT_LE(drone->renders, 61);
  EXPECT_EQ(drone->sent, 0) << "nobody to send to";
  // Straight above the head, looking down: the camera's up turns to +Z and stays finite.
  drone->set_orbit(false);
  head->set_global_transform(Transform3D(Basis(glm::angleAxis(-1.5707963f, Vec3(1, 0, 0))), Vec3(0, 1.5f, 0)));
  for (int i = 0; i < 200; ++i) tree.step(1.0 / 60);
  EXPECT_TRUE(drone->camera()->global_transform().is_finite());
  // Orbit turns the camera round the head; off, it comes back behind.
  drone->set_orbit(true);
  for (int i = 0; i < 60; ++i) tree.step(1.0 / 60);
  EXPECT_NEAR(drone->orbit_yaw, 0.18f, 0.01f);
  drone->set_orbit(false);
  EXPECT_EQ(drone->orbit_yaw, 0.0f);
  drone->set_on(false);
  EXPECT_FALSE(drone->on());
}

TEST(StreamDroneModel, BoxesWithShadedFacesBladesThatKnowTheirHubsAndARedLight) {
  auto mesh = StreamDrone::model_mesh();
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh, StreamDrone::model_mesh()) << "built once, shared";
  const MeshArrays& a = mesh->surface_arrays(0);
  // 23 boxes of 36 vertices and the pennant's two triangles.
  ASSERT_EQ(a.positions.size(), 23u * 36u + 6u);
  ASSERT_EQ(a.colors.size(), a.positions.size());
  ASSERT_EQ(a.uv2s.size(), a.positions.size());
  int blades = 0, light = 0, pennant = 0, clockwise = 0;
  for (size_t i = 0; i < a.positions.size(); ++i) {
    const Vec2 uv = a.uvs[i];
    if (uv.x == 1.0f) {
      ++blades;
      clockwise += uv.y == 1.0f;
      EXPECT_NEAR(std::fabs(a.uv2s[i].x), 0.15f, 1e-6f);
      // A corner spins one way when its x and z signs agree.
      EXPECT_EQ(uv.y == 1.0f, a.uv2s[i].x * a.uv2s[i].y > 0.0f);
    }
    if (uv.x == 0.5f) ++pennant;
    if (a.colors[i].a == 0.0f) ++light;
  }
  EXPECT_EQ(blades, 8 * 36);
  EXPECT_EQ(clockwise, 4 * 36);
  EXPECT_EQ(pennant, 6);
  EXPECT_EQ(light, 36) << "the recording light alone has alpha 0";
  // The body's top face is its wood colour, its bottom 0.55 of it.
  float top = 0.0f, bottom = 1.0f;
  for (size_t i = 0; i < 36; ++i) {
    if (a.normals[i].y > 0.5f) top = a.colors[i].r;
    if (a.normals[i].y < -0.5f) bottom = a.colors[i].r;
  }
  EXPECT_FLOAT_EQ(top, 0.45f);
  EXPECT_FLOAT_EQ(bottom, 0.45f * 0.55f);
  auto model = StreamDrone::make_model();
  EXPECT_EQ(model->name(), "Drone");
  EXPECT_FALSE(model->visible());
}

// Free flight, started by --drone-free and flown with the keys and the mouse of the drone's own
// window (SDL's offscreen video driver stands in for the desktop; its events are the OS's).
TEST(StreamDroneFree, ItsWindowsKeysAndMouseFlyTheCamera) {
  ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
  Args::set({"--drone-free"});
  Input::reset();
  DisplayServer& ds = DisplayServer::get();
  ASSERT_TRUE(ds.init()) << "SDL's offscreen video driver is expected here";
  {
    SceneTree tree;
    PhysicsServer physics{&tree};
    ds.attach(tree);
    ASSERT_TRUE(ds.create_main_window("Vantorra", {320, 200}));
    Node3D* head = tree.root()->create_child<Node3D>("Head");
    head->set_position(Vec3(0.0f, 1.5f, 0.0f));
    auto made = std::make_unique<StreamDrone>();
    made->target = ObjectRef<Node3D>(head);
    StreamDrone* drone = tree.root()->add_child(std::move(made));
    EXPECT_TRUE(drone->free) << "--drone-free";
    drone->build();
    drone->set_on(true);
    Window* w = drone->window();
    ASSERT_TRUE(w) << "a display: the drone's own window";
    const uint32_t id = w->id();
    auto key = [&](SDL_Scancode sc, bool down) {
      SDL_Event ev{};
      ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
      ev.key.windowID = id;
      ev.key.keysym.scancode = sc;
      ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
      SDL_PushEvent(&ev);
    };
    auto focus = [&](bool on) {
      SDL_Event ev{};
      ev.type = SDL_WINDOWEVENT;
      ev.window.windowID = id;
      ev.window.event = on ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
      SDL_PushEvent(&ev);
    };
    auto frames = [&](int n) {
      for (int i = 0; i < n; ++i) tree.step(1.0 / 60);
    };
    auto at = [&] { return drone->camera()->global_position(); };
    auto forward = [&] { return drone->camera()->global_transform().basis.xform(Vec3(0, 0, -1)); };
    frames(30);
    const Vec3 start = at();
    // It starts where following would put it, looking at the head: behind, above, looking down.
    EXPECT_LT(glm::length(start - Vec3(0.0f, 2.7f, 1.9f)), 0.01f);
    const Vec3 look = forward();
    EXPECT_LT(look.y, -0.4f);

    // Keys count only while the drone window has the focus.
    key(SDL_SCANCODE_W, true);
    frames(60);
    EXPECT_LT(glm::length(at() - start), 1e-3f) << "no focus, no flight";
    key(SDL_SCANCODE_W, false);
    focus(true);
    frames(1);
    ASSERT_TRUE(w->has_focus());

    // W for one second flies 4 m along the look, pitch included (looking down, it descends);
    // the game's own key state never hears the drone window's keys.
    key(SDL_SCANCODE_W, true);
    frames(60);
    EXPECT_FALSE(Input::is_key_pressed(Key::W));
    key(SDL_SCANCODE_W, false);
    frames(90);  // the spring settles on the goal
    const Vec3 flown = at() - start;
    EXPECT_NEAR(glm::length(flown), 4.0f, 0.15f);
    EXPECT_GT(glm::dot(glm::normalize(flown), look), 0.99f);
    EXPECT_LT(flown.y, -1.5f);

    // E rises straight up by world up; Shift triples the speed.
    struct Rise {
      std::vector<SDL_Scancode> keys;
      Vec3 by;
    } rises[] = {
        {{SDL_SCANCODE_E}, Vec3(0.0f, 2.0f, 0.0f)},
        {{SDL_SCANCODE_Q}, Vec3(0.0f, -2.0f, 0.0f)},
        {{SDL_SCANCODE_LSHIFT, SDL_SCANCODE_E}, Vec3(0.0f, 6.0f, 0.0f)},
        {{SDL_SCANCODE_D}, glm::normalize(Vec3(look.z, 0.0f, -look.x)) * -2.0f},
    };
    for (const auto& r : rises) {
      const Vec3 from = at();
      for (auto sc : r.keys) key(sc, true);
      frames(30);
      for (auto sc : r.keys) key(sc, false);
      frames(90);
      EXPECT_LT(glm::length(at() - from - r.by), 0.12f) << "moved by " << (at() - from).x << " " << (at() - from).y << " "
                                                         << (at() - from).z;
    }

    // The right button held, the mouse 100 pixels across turns the yaw by 0.4 rad; the wheel
    // speeds the flight up by a fifth.
    const float yaw0 = std::atan2(-forward().x, -forward().z);
    SDL_Event ev{};
    ev.type = SDL_MOUSEBUTTONDOWN;
    ev.button.windowID = id;
    ev.button.button = SDL_BUTTON_RIGHT;
    ev.button.state = SDL_PRESSED;
    SDL_PushEvent(&ev);
    ev = {};
    ev.type = SDL_MOUSEMOTION;
    ev.motion.windowID = id;
    ev.motion.xrel = 100;
    SDL_PushEvent(&ev);
    ev = {};
    ev.type = SDL_MOUSEWHEEL;
    ev.wheel.windowID = id;
    ev.wheel.y = 1;
    SDL_PushEvent(&ev);
    frames(90);
    const float yaw1 = std::atan2(-forward().x, -forward().z);
    EXPECT_NEAR(yaw1 - yaw0, -0.4f, 0.01f);
    EXPECT_NEAR(drone->free_speed, 4.8f, 1e-4f);

    // F leaves free flight: the drone goes back behind the head.
    key(SDL_SCANCODE_F, true);
    key(SDL_SCANCODE_F, false);
    frames(240);
    EXPECT_FALSE(drone->free);
    EXPECT_LT(glm::length(at() - Vec3(0.0f, 2.7f, 1.9f)), 0.05f);
    drone->set_on(false);
    ds.detach();
  }
  ds.shutdown();
  Args::set({});
  Input::reset();
}
