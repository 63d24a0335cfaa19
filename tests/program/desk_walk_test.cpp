// A session at the desk through the real main scene on the generated hub, keys and mouse through the
// engine's input events and time counted in physics steps: walking into a palm, a bush and a door
// jamb of a village house and on past them, every walking key still answering after a walk head-on
// into a trunk; jumps and a walk off a ledge, whose flights neither glide on once W is let go nor
// speed up while it is held, at ten and sixty frames a second; at the computer, looking up at its monitor with the mouse, walking beside it without
// typing, and typing after a click on its screen without walking; walking into another player, whose
// body stops the walk, and a material dropped into that player, which comes to rest outside both
// bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/static_body_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "net/replication/monke_net.h"
#include "ui/cards/panel_3d.h"
#include "ui/terminal/computer.h"
#include "world/kit/kit_builder.h"
#include "player/flat_walk.h"
#include "net/replication/remote_monke.h"
#include "tests/program/hub_session.h"
#include "ui/menu/monke_ui.h"
#include "world/town/dropped_item.h"

using namespace vt;

namespace {

constexpr double STEP = vt::testing::HUB_STEP;

Vec3 flat(const Vec3& v) { return Vec3(v.x, 0.0f, v.z); }

void mouse_move(Vec2 rel) {
  InputEvent ev;
  ev.type = InputEvent::Type::MOUSE_MOTION;
  ev.relative = rel;
  Input::dispatch(ev);
}

void click() {
  InputEvent ev;
  ev.type = InputEvent::Type::MOUSE_BUTTON;
  ev.button = MouseButton::LEFT;
  ev.pressed = true;
  Input::dispatch(ev);
  ev.pressed = false;
  ev.handled = false;
  Input::dispatch(ev);
}

void key(Key k, bool down) { vt::testing::hub_key(k, down); }

struct DeskSession : vt::testing::HubSession {
  // Stands the player at from (on the floor there), looking toward aim.
  void stand(const Vec3& from, const Vec3& aim) {
    p->teleport_safe(from);
    steps(30);
    p->face_toward(aim - p->global_position());
    steps(2);
  }
  // Holds a key for n steps, then lets go and lets the body settle.
  Vec3 hold(Key k, int n) {
    const Vec3 a = p->global_position();
    key(k, true);
    steps(n);
    key(k, false);
    steps(20);
    return p->global_position() - a;
  }
  // Holds W until the body is `past` beyond `mark` along `dir` (in the ground plane), at most n steps.
  // Calls `each` after every step of the walk.
  bool walk_past(const Vec3& mark, const Vec3& dir, float past, int n, const std::function<void()>& each = {}) {
    key(Key::W, true);
    bool ok = false;
    for (int i = 0; i < n && !ok; ++i) {
      tree.step(STEP);
      if (each) each();
      ok = glm::dot(flat(p->global_position() - mark), dir) > past;
    }
    key(Key::W, false);
    steps(10);
    return ok;
  }

  Vec3 spawn() const { return main->spawn; }

  // Game time at a frame rate of the test's choosing, on the clock the key events are stamped by.
  struct KeyAt {
    double at;  // seconds after the first frame's start
    Key key;
    bool down;
  };
  uint64_t clock = 2000000000;
  // Frames of `frame` seconds for `seconds`; each key change arrives, stamped with its own time, at
  // the first frame start after it. `each` runs after every frame with the time since the first
  // frame's start, and ends the frames early when it says no.
  void frames_for(double frame, double seconds, std::vector<KeyAt> keys = {},
                  const std::function<bool(double)>& each = {}) {
    const uint64_t frame_us = uint64_t(std::llround(frame * 1e6));
    const uint64_t from = clock;
    for (int i = 0; i < 20000 && clock - from + frame_us / 2 < uint64_t(seconds * 1e6); ++i) {
      clock += frame_us;
      Input::begin_frame();
      while (!keys.empty() && from + uint64_t(std::llround(keys.front().at * 1e6)) <= clock) {
        InputEvent ev;
        ev.type = InputEvent::Type::KEY;
        ev.key = keys.front().key;
        ev.pressed = keys.front().down;
        ev.time_usec = from + uint64_t(std::llround(keys.front().at * 1e6));
        Input::dispatch(ev);
        keys.erase(keys.begin());
      }
      tree.step(frame, clock);
      if (each && !each(double(clock - from) * 1e-6)) break;
    }
  }

  // The trunk foot of the palm nearest the spawn.
  Vec3 palm() {
    std::vector<Vec3> at;
    for (Node* n : tree.nodes_in_group("chop_trees"))
      if (auto* t = dynamic_cast<Node3D*>(n)) at.push_back(t->global_position());
    EXPECT_FALSE(at.empty());
    const Vec3 s = spawn();
    return *std::min_element(at.begin(), at.end(),
                             [&](const Vec3& a, const Vec3& b) { return glm::length(a - s) < glm::length(b - s); });
  }
  // The bush nearest the spawn, from the generated bush meshes: its middle and horizontal reach.
  std::pair<Vec3, float> bush() {
    std::vector<Vec3> verts;
    main->walk([&](Node* n) {
      auto* mi = dynamic_cast<MeshInstance3D*>(n);
      if (!mi || mi->name().rfind("Cube_Bushes_", 0) != 0 || !mi->mesh()) return;
      const Transform3D xf = mi->global_transform();
      for (int k = 0; k < mi->mesh()->surface_count(); ++k)
        for (const Vec3& v : mi->mesh()->surface_arrays(k).positions) verts.push_back(xf.xform(v));
    });
    EXPECT_FALSE(verts.empty());
    if (verts.empty()) return {Vec3(0.0f), 0.0f};
    const Vec3 s = spawn();
    const Vec3 near = *std::min_element(verts.begin(), verts.end(), [&](const Vec3& a, const Vec3& b) {
      return glm::length(flat(a - s)) < glm::length(flat(b - s));
    });
    Vec3 sum(0.0f);
    int n = 0;
    for (const Vec3& v : verts)
      if (glm::length(flat(v - near)) < 2.6f) sum += v, ++n;
    const Vec3 mid = sum / float(n);
    float reach = 0.0f;
    for (const Vec3& v : verts)
      if (glm::length(flat(v - mid)) < 2.6f) reach = std::max(reach, glm::length(flat(v - mid)));
    return {mid, reach};
  }
  // The hollow between two balls of that bush: the middle between their centres and the way in,
  // across the line that joins them (the balls are the pieces of the mesh its triangles join).
  std::pair<Vec3, Vec3> bush_hollow(const Vec3& mid) {
    std::vector<Vec3> centres;
    main->walk([&](Node* n) {
      auto* mi = dynamic_cast<MeshInstance3D*>(n);
      if (!mi || mi->name().rfind("Cube_Bushes_", 0) != 0 || !mi->mesh()) return;
      const Transform3D xf = mi->global_transform();
      for (int k = 0; k < mi->mesh()->surface_count(); ++k) {
        const MeshArrays& a = mi->mesh()->surface_arrays(k);
        std::vector<size_t> up(a.positions.size());
        for (size_t i = 0; i < up.size(); ++i) up[i] = i;
        auto top = [&](size_t i) {
          while (up[i] != i) i = up[i] = up[up[i]];
          return i;
        };
        for (size_t i = 0; i + 2 < a.indices.size(); i += 3) {
          up[top(a.indices[i])] = top(a.indices[i + 1]);
          up[top(a.indices[i + 1])] = top(a.indices[i + 2]);
        }
        std::map<size_t, std::pair<Vec3, Vec3>> box;
        for (size_t i = 0; i < a.positions.size(); ++i) {
          const Vec3 v = xf.xform(a.positions[i]);
          auto [it, fresh] = box.try_emplace(top(i), v, v);
          it->second.first = glm::min(it->second.first, v);
          it->second.second = glm::max(it->second.second, v);
        }
        for (const auto& [r, b] : box) {
          const Vec3 c = (b.first + b.second) * 0.5f;
          if (glm::length(flat(c - mid)) < 2.6f) centres.push_back(c);
        }
      }
    });
    EXPECT_GE(centres.size(), 2u) << "a bush grows from two balls or more";
    if (centres.size() < 2) return {mid, Vec3(1, 0, 0)};
    std::pair<Vec3, Vec3> far{centres[0], centres[1]};
    for (const Vec3& a : centres)
      for (const Vec3& b : centres)
        if (glm::length(flat(a - b)) > glm::length(flat(far.first - far.second))) far = {a, b};
    const Vec3 along = glm::normalize(flat(far.second - far.first));
    return {(far.first + far.second) * 0.5f, Vec3(-along.z, 0.0f, along.x)};
  }
  // The door of the first village house: its middle on the threshold and the way out.
  std::pair<Vec3, Vec3> door() {
    Node* view = main->find_child("MapView", true);
    Node* village = view ? view->find_child("Village", false) : nullptr;
    EXPECT_NE(village, nullptr);
    for (size_t i = 0; village && i < village->child_count(); ++i) {
      auto* h = dynamic_cast<Node3D*>(village->get_child(i));
      const std::any* a = h ? h->meta_ptr("house") : nullptr;
      if (!a) continue;
      const Json& d = (*std::any_cast<Json>(a))["doors"][0];
      if (d[2] != "-y") continue;
      // Plan (x, y) is local (x, -y) in kit units; a "-y" door opens toward local +z.
      const float g = KitBuilder::G * KitBuilder::SCALE;
      const Transform3D xf = h->global_transform();
      return {xf.xform(Vec3((float(d[0].get<int>()) + 0.5f) * g, 0.0f, -float(d[1].get<int>()) * g)),
              glm::normalize(flat(xf.basis.xform(Vec3(0, 0, 1))))};
    }
    return {Vec3(0.0f), Vec3(0, 0, 1)};
  }
};

// The walk brushes each obstacle and goes on past it: the body slides along a palm trunk, round a
// bush (or over it), round a bush met head-on in the hollow between its balls, and through a door
// past its jamb into the house.
struct WalkCase {
  std::string what;
  Vec3 from, aim, mark;  // the walk starts at from toward aim and must pass mark
  float past;
};

// The walks of the tests below: past a palm trunk, a bush, a bush's hollow and a door jamb.
std::vector<WalkCase> obstacle_walks(DeskSession& s) {
  using Case = WalkCase;
  auto palm = [&] { return s.palm(); };
  auto bush = [&] { return s.bush(); };
  auto bush_hollow = [&](const Vec3& b) { return s.bush_hollow(b); };
  auto door = [&] { return s.door(); };
  auto spawn = [&] { return s.spawn(); };
  std::vector<Case> cases;
  {
    const Vec3 t = palm();
    const Vec3 d = glm::normalize(flat(spawn() - t)), side(-d.z, 0.0f, d.x);
    cases.push_back({"palm trunk", t + d * 3.0f + Vec3(0, 1.5f, 0), t + side * 0.15f, t, 1.0f});
  }
  {
    auto [b, reach] = bush();
    EXPECT_GT(reach, 0.5f);
    const Vec3 d = glm::normalize(flat(spawn() - b)), side(-d.z, 0.0f, d.x);
    cases.push_back({"bush", b + d * (reach + 3.0f) + Vec3(0, 1.5f, 0), b + side * (reach * 0.8f), b, reach + 1.0f});
    // Head-on into the hollow between its balls, straight at its middle.
    auto [hollow, in] = bush_hollow(b);
    cases.push_back({"bush hollow", hollow + in * (reach + 3.0f) + Vec3(0, 1.5f, 0), hollow, hollow, 1.0f});
  }
  {
    auto [at, out] = door();
    const Vec3 along(-out.z, 0.0f, out.x);
    // Off the door's middle by as much as the body can be and still fit: the capsule meets the jamb.
    const float off = KitBuilder::DOOR_W * KitBuilder::SCALE * 0.5f - 0.1f;
    cases.push_back({"door jamb", at + out * 3.0f + along * off + Vec3(0, 1.5f, 0), at - out * 2.0f + along * off, at, 1.0f});
  }
  return cases;
}

TEST_F(DeskSession, WalkingIntoAPalmABushAndADoorJambSlidesOnPast) {
  for (const WalkCase& c : obstacle_walks(*this)) {
    SCOPED_TRACE(c.what);
    stand(c.from, c.aim);
    const Vec3 dir = glm::normalize(flat(c.aim - p->global_position()));
    const Vec3 start = p->global_position();
    EXPECT_TRUE(walk_past(c.mark, dir, c.past, 8 * 60))
        << "from " << start.x << " " << start.z << " stopped at " << p->global_position().x << " "
        << p->global_position().z << ", " << glm::dot(flat(p->global_position() - c.mark), dir) << " m past";
  }
}

// The hands stay before the body through every walk past a trunk, a bush or a door jamb: in every
// step both are within an arm's reach of the head (a hand that met the obstacle is not left on it
// while the body walks on), and the grip keys still close them there.
TEST_F(DeskSession, WalkingPastTrunksAndBushesTheHandsStayBeforeTheBody) {
  constexpr float REACH = 1.0f;  // a monke's arm at the plain arm length is well short of a metre
  for (const WalkCase& c : obstacle_walks(*this)) {
    SCOPED_TRACE(c.what);
    stand(c.from, c.aim);
    const Vec3 dir = glm::normalize(flat(c.aim - p->global_position()));
    float worst = 0.0f;
    int steps_walked = 0, worst_at = -1;
    walk_past(c.mark, dir, c.past, 8 * 60, [&] {
      ++steps_walked;
      for (int h = 0; h < 2; ++h) {
        const float d = glm::length(p->hand_transform(h).origin - p->head_transform().origin);
        if (d > worst) worst = d, worst_at = steps_walked;
      }
    });
    EXPECT_LT(worst, REACH) << "a hand " << worst << " m from the head at step " << worst_at << " of " << steps_walked;
    // Past it, F still closes the left hand within reach.
    key(Key::F, true);
    steps(40);
    EXPECT_TRUE(p->grip[0]);
    EXPECT_LT(glm::length(p->hand_transform(0).origin - p->head_transform().origin), REACH);
    key(Key::F, false);
    steps(5);
  }
}

// The idle rule hears a desk player reading: a card shown before the view within reach of the
// eyes, the carried menu open or typing; looking away from every card with the menu shut is not.
TEST_F(DeskSession, ACardBeforeTheViewOrTheOpenMenuIsReading) {
  auto* hub = dynamic_cast<MonkeNet*>(main->net);
  ASSERT_NE(hub, nullptr);
  ASSERT_TRUE(hub->reading);
  Node3D* card = nullptr;
  for (Node* n : tree.nodes_in_group(Panel3D::CARDS))
    if (auto* c = dynamic_cast<Node3D*>(n); c && c->is_visible_in_tree() && !card) card = c;
  ASSERT_NE(card, nullptr) << "a card stands in the hub";
  const Vec3 at = card->global_position();
  // Two metres before its face, looking at it.
  Vec3 face = card->global_transform().basis.z();
  face.y = 0.0f;
  face = glm::length(face) > 1e-3f ? glm::normalize(face) : Vec3(0, 0, 1);
  // Held there: two steps of a fall move the eyes by millimetres.
  p->teleport(at + face * 2.0f);
  look_at(at);
  EXPECT_TRUE(hub->reading()) << "a card before the view";
  p->teleport(at + face * 2.0f);
  look_at(at + face * 4.0f);
  EXPECT_FALSE(hub->reading()) << "the card behind";
  key(Key::TAB, true);
  key(Key::TAB, false);
  steps(10);
  EXPECT_TRUE(hub->reading()) << "the menu open";
  key(Key::TAB, true);
  key(Key::TAB, false);
  // The menu's cards fold away.
  for (int i = 0; i < 240 && hub->reading(); ++i) steps(1);
  EXPECT_FALSE(hub->reading()) << "the menu shut";
}

// At ten frames a second as at sixty, the walk goes as far as the key's held time says and the
// view turns as far as the mouse went, in proportion: a tap of W and a longer hold, a short and a
// long mouse sweep, each the same at both rates. The frames run on a clock of the test's own, and
// what happened since the last frame arrives at a frame's start with its time, as from the event
// pump: a press early in a frame and a release late in another, a tap inside one, and a longer hold
// from late in a frame to early in another.
TEST_F(DeskSession, WalkAndTurnFollowHeldTimeAndMouseAtTenAndSixtyFramesASecond) {
  const Vec3 t = palm();
  // Open ground: from beside the spawn, away from the nearest palm.
  const Vec3 away = glm::normalize(flat(spawn() - t));
  struct Rate {
    const char* what;
    double frame;
  };
  struct Hold {
    double down, up;  // after a frame's start
  };
  const Hold holds[] = {{0.01, 0.29}, {0.02, 0.08}, {0.09, 1.21}};
  std::map<std::string, std::vector<float>> seen;
  for (const Rate& r : {Rate{"60 fps", 1.0 / 60.0}, Rate{"10 fps", 1.0 / 10.0}}) {
    SCOPED_TRACE(r.what);
    std::vector<float> out;
    for (const Hold& h : holds) {
      stand(spawn() + Vec3(0, 1.0f, 0), spawn() + away * 10.0f);
      const Vec3 a = p->global_position();
      frames_for(r.frame, h.up + 1.0, {{h.down, Key::W, true}, {h.up, Key::W, false}});
      out.push_back(glm::length(flat(p->global_position() - a)));
    }
    Input::set_mouse_captured(true);
    for (float px : {60.0f, 300.0f}) {
      const float yaw = p->look_yaw;
      // The sweep comes as events of 10 px, all within one frame.
      for (float done = 0.0f; done < px; done += 10.0f) mouse_move(Vec2(10.0f, 0.0f));
      frames_for(r.frame, 0.5);
      out.push_back(std::fabs(std::remainder(p->look_yaw - yaw, 6.2831853f)));
    }
    Input::set_mouse_captured(false);
    seen[r.what] = out;
  }
  const auto& fast = seen["60 fps"];
  const auto& slow = seen["10 fps"];
  ASSERT_EQ(fast.size(), 5u);
  ASSERT_EQ(slow.size(), 5u);
  // The walk: each hold as far at ten frames a second as at sixty; four times the time, four times
  // the way; the tap inside one slow frame still walks, as far for its time as the first hold.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(slow[i], fast[i], 0.1f * fast[i]);
  }
  EXPECT_NEAR(fast[2] / fast[0], 1.12f / 0.28f, 0.4f);
  EXPECT_NEAR(fast[1] / fast[0], 0.06f / 0.28f, 0.07f);
  // The turn: five times the mouse, five times the turn, at both rates.
  EXPECT_NEAR(fast[4] / fast[3], 5.0f, 0.05f);
  EXPECT_NEAR(slow[3], fast[3], 1e-3f);
  EXPECT_NEAR(slow[4], fast[4], 1e-3f);
}

// In the air the walk keeps what it had and adds nothing: a jump while walking flies on at the
// walking speed, no faster, while W stays down; let go of W in the air, after a jump or off a
// ledge, and the flight's way on dies down before the landing instead of gliding on at walking
// speed. Alike at ten frames a second and at sixty.
TEST_F(DeskSession, InTheAirTheWalkNeitherGlidesOnNorSpeedsUp) {
  const Vec3 away = glm::normalize(flat(spawn() - palm()));
  // A block on open ground whose top stands 1.5 m over the player's feet, its edge a metre ahead.
  stand(spawn() + Vec3(0, 1.0f, 0), spawn() + away * 10.0f);
  const float feet = p->global_position().y - MonkePlayer::CAPSULE_DOWN - 0.5f * MonkePlayer::CAPSULE_HEIGHT;
  auto block = std::make_unique<StaticBody3D>("Ledge");
  const Vec3 top = spawn() + away * 5.0f;
  block->set_position(Vec3(top.x, feet + 1.5f - 2.5f, top.z));
  block->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(2.0f, 5.0f, 2.0f)));
  main->add_child(std::move(block));
  steps(2);
  struct Case {
    const char* what;
    bool ledge, let_go;
  };
  const Case cases[] = {{"a jump, W held", false, false}, {"a jump, W let go", false, true}, {"off a ledge, W let go", true, true}};
  struct Rate {
    const char* what;
    double frame;
  };
  std::map<std::string, float> held_way;
  for (const Rate& r : {Rate{"60 fps", 1.0 / 60.0}, Rate{"10 fps", 1.0 / 10.0}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.what) + ", " + c.what);
      if (c.ledge) stand(Vec3(top.x, feet + 2.6f, top.z), top + away * 10.0f);
      else stand(spawn() + Vec3(0, 1.0f, 0), spawn() + away * 10.0f);
      ASSERT_TRUE(p->on_floor());
      // Walking, then up (a jump, or the walk carries the body off the ledge).
      frames_for(r.frame, 0.4, {{0.0, Key::W, true}});
      const Vec3 up = p->global_position();
      if (!c.ledge) frames_for(r.frame, r.frame, {{0.0, Key::SPACE, true}});
      frames_for(r.frame, 2.0, {{0.0, Key::SPACE, false}}, [&](double) { return p->on_floor(); });
      ASSERT_FALSE(p->on_floor()) << "never left the ground";
      const Vec3 off = p->global_position();
      float fastest = 0.0f;
      double flight = 0.0;
      frames_for(r.frame, 4.0, {{0.0, Key::W, !c.let_go}}, [&](double t) {
        fastest = std::max(fastest, glm::length(flat(p->velocity)));
        flight = t;
        return !p->on_floor();
      });
      ASSERT_TRUE(p->on_floor()) << "never landed";
      frames_for(r.frame, 0.2, {{0.0, Key::W, false}});
      const float way = glm::length(flat(p->global_position() - off));
      EXPECT_LE(fastest, FlatWalk::WALK * 1.02f) << "the walk sped the flight up";
      if (c.let_go) {
        EXPECT_LT(way, 0.5f * FlatWalk::WALK * float(flight)) << "glided on at walking speed";
        EXPECT_GT(way, 0.05f) << "stopped dead in the air";
      } else {
        EXPECT_GT(way, 0.7f * FlatWalk::WALK * float(flight)) << "the jump lost its way on";
        held_way[r.what] = glm::length(flat(p->global_position() - up));  // from the take-off
      }
    }
  }
  EXPECT_NEAR(held_way["10 fps"], held_way["60 fps"], 0.15f * held_way["60 fps"]);
}

// Head-on into a trunk the walk stops, and every other key still moves the body at once: back,
// either side and up.
TEST_F(DeskSession, AfterAWalkHeadOnIntoATrunkEveryKeyStillMoves) {
  const Vec3 t = palm();
  const Vec3 d = glm::normalize(flat(spawn() - t));
  stand(t + d * 3.0f + Vec3(0, 1.5f, 0), t + Vec3(0, 1.0f, 0));
  hold(Key::W, 50);
  const float gap = glm::length(flat(p->global_position() - t));
  ASSERT_LT(gap, 1.5f) << "the walk reached the trunk";
  struct Move {
    Key k;
    const char* what;
  };
  for (const Move& m : {Move{Key::S, "back"}, Move{Key::A, "left"}, Move{Key::D, "right"}, Move{Key::SPACE, "jump"}}) {
    SCOPED_TRACE(m.what);
    stand(t + d * 3.0f + Vec3(0, 1.5f, 0), t + Vec3(0, 1.0f, 0));
    hold(Key::W, 50);
    if (m.k == Key::SPACE) {
      key(Key::W, true);
      key(Key::SPACE, true);
      float top = p->global_position().y;
      const float y0 = top;
      for (int i = 0; i < 30; ++i) {
        tree.step(STEP);
        top = std::max(top, p->global_position().y);
      }
      key(Key::SPACE, false);
      key(Key::W, false);
      EXPECT_GT(top - y0, 0.5f) << "a jump against the trunk leaves the ground";
    } else {
      EXPECT_GT(glm::length(flat(hold(m.k, 30))), 1.0f) << "half a second of the key moves the body";
    }
  }
}

// At the computer: the mouse looks up at the monitor (and the view stops short of straight up),
// the pointer dot shows while the mouse is captured, W beside the desk walks and types nothing, a
// click on the screen chooses it, and then W types and walks nowhere until Escape.
TEST_F(DeskSession, AtTheComputerTheViewLooksUpAndTypingGoesWhereThePlayerChose) {
  Computer* desk = nullptr;
  main->walk([&](Node* n) {
    if (!desk) desk = dynamic_cast<Computer*>(n);
  });
  ASSERT_NE(desk, nullptr);
  auto* walk = dynamic_cast<FlatWalk*>(main->get_node("FlatWalk"));
  ASSERT_NE(walk, nullptr);
  const Vec3 kb = desk->keyboard_centre();
  const Vec3 screen = desk->body()->global_position();
  // Stand a little back from the keyboard on the side away from the monitor.
  const Vec3 away = glm::normalize(flat(kb - screen));
  stand(kb + away * 0.9f + Vec3(0, 1.0f, 0), screen);
  ASSERT_LT(glm::length(p->head_transform().origin - kb), Computer::FLAT_TYPE_RANGE) << "at the desk";

  click();  // captures the mouse
  ASSERT_TRUE(Input::is_mouse_captured());
  steps(2);
  ASSERT_NE(walk->dot(), nullptr);
  EXPECT_TRUE(walk->dot()->visible()) << "the pointer dot shows while captured";
  EXPECT_TRUE(walk->dot()->is_over_hands_in_tree()) << "the dot is drawn over the station cards it aims at";
  EXPECT_FALSE(desk->typing()) << "capturing the mouse chooses nothing";

  // Look up at the monitor: the pitch it needs, in mouse pixels (pushed away looks up).
  auto forward = [&] { return -p->head_transform().basis.z(); };
  EXPECT_GT(glm::normalize(screen - p->head_transform().origin).y, 0.1f) << "the monitor is above a monke's eyes";
  EXPECT_LT(glm::dot(forward(), glm::normalize(screen - p->head_transform().origin)), 0.995f) << "and off a level view";
  for (int round = 0; round < 3; ++round) {
    const Vec3 to = glm::normalize(screen - p->head_transform().origin);
    const float want = std::asin(std::clamp(to.y, -1.0f, 1.0f));
    const float have = std::asin(std::clamp(forward().y, -1.0f, 1.0f));
    mouse_move(Vec2(0.0f, -(want - have) / FlatWalk::MOUSE_TURN));
    steps(2);
  }
  EXPECT_GT(glm::dot(forward(), glm::normalize(screen - p->head_transform().origin)), 0.995f) << "the view is on the monitor";
  // Far up: the view stops short of straight up.
  mouse_move(Vec2(0.0f, -5000.0f));
  steps(2);
  EXPECT_GT(forward().y, 0.95f);
  EXPECT_LT(forward().y, 0.999f);
  EXPECT_NEAR(p->look_pitch, MonkePlayer::PITCH_LIMIT, 1e-4f);
  mouse_move(Vec2(0.0f, 10000.0f));
  steps(2);
  EXPECT_LT(forward().y, -0.95f);
  EXPECT_NEAR(p->look_pitch, -MonkePlayer::PITCH_LIMIT, 1e-4f);
  // The hands stay level whatever the view does.
  const Vec3 hand = p->hand_transform(1).origin - p->global_position();
  EXPECT_NEAR(hand.y, p->flat_local[1].y, 0.05f);

  // Back on the screen; W walks past the desk's keys and types nothing.
  stand(kb + away * 0.9f + Vec3(0, 1.0f, 0), screen);
  p->look_pitch = 0.0f;
  const std::string before = desk->tabs.typed;
  const Vec3 a = p->global_position();
  hold(Key::W, 10);
  EXPECT_EQ(desk->tabs.typed, before) << "walking at the desk types nothing";
  EXPECT_GT(glm::length(flat(p->global_position() - a)), 0.2f) << "and walks";

  // Chosen by a click on its screen, the desk takes the keys: W types and the body stays.
  stand(kb + away * 0.9f + Vec3(0, 1.0f, 0), screen);
  for (int round = 0; round < 3; ++round) {
    const Vec3 to = glm::normalize(screen - p->head_transform().origin);
    const float want = std::asin(std::clamp(to.y, -1.0f, 1.0f));
    p->look_pitch = want;
    steps(2);
  }
  click();
  ASSERT_TRUE(desk->typing()) << "a click on the screen chooses the desk";
  const Vec3 b = p->global_position();
  hold(Key::W, 30);
  EXPECT_EQ(desk->tabs.typed, before + "W");
  EXPECT_LT(glm::length(flat(p->global_position() - b)), 0.05f) << "typing walks nowhere";
  key(Key::ESCAPE, true);
  key(Key::ESCAPE, false);
  EXPECT_FALSE(desk->typing());
  EXPECT_FALSE(Input::is_mouse_captured()) << "Escape leaves the desk and lets the pointer go";
  // The next click, with the view still on the screen, only captures the pointer: the keys walk.
  click();
  EXPECT_TRUE(Input::is_mouse_captured());
  EXPECT_FALSE(desk->typing()) << "the click after Escape chooses nothing";
  hold(Key::W, 10);
  EXPECT_EQ(desk->tabs.typed, before + "W");
  EXPECT_GT(glm::length(flat(p->global_position() - b)), 0.2f);
}

}  // namespace

// Another player stands ahead, shown by the puppet the room's states drive: the walk stops at their
// body instead of passing through it, and a material dropped from the bag straight into them from
// there rolls out and comes to rest beside both bodies, where it can be seen and taken.
TEST_F(DeskSession, AnotherPlayersBodyStopsTheWalkAndADropInsideItRollsOut) {
  const Vec3 ahead = glm::normalize(flat(-p->head_transform().basis.z()));
  auto* other = main->add_child(std::make_unique<RemoteMonke>());
  other->peer = 7;
  other->show();
  other->set_process(true);
  auto* room = dynamic_cast<MonkeNet*>(main->net);
  ASSERT_NE(room, nullptr);
  room->remotes[other->peer] = other;
  const Vec3 head = p->global_position() + ahead * 1.6f;
  other->apply_state(std::vector<float>{head.x, head.y, head.z, 0, 0, 0, 1, head.x - 0.3f, head.y - 0.3f, head.z, 0,
                                        0, 0, 1, head.x + 0.3f, head.y - 0.3f, head.z, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, -1, 2});
  steps(5);
  const float apart = 2.0f * MonkePlayer::CAPSULE_RADIUS;
  auto between = [&] { return glm::length(flat(p->global_position() - other->head)); };
  float closest = between();
  key(Key::W, true);
  for (int i = 0; i < 60; ++i) {
    tree.step(STEP);
    closest = std::min(closest, between());
  }
  key(Key::W, false);
  steps(20);
  EXPECT_GE(closest, apart - 0.02f) << "walked into the other's body";
  EXPECT_LT(between(), apart + 0.25f) << "the walk stopped short of the other player";

  // Looking straight at them from touching distance, a tap on wood drops one 0.4 m ahead: inside them.
  MonkeUi* ui = main->interface_root();
  ASSERT_NE(ui, nullptr);
  ui->inventory->add("wood", 3);
  ui->equip("wood");
  DroppedItem* drop = nullptr;
  for (Node* n : main->find_children([](Node* n) { return dynamic_cast<DroppedItem*>(n) != nullptr; }, true))
    drop = dynamic_cast<DroppedItem*>(n);
  ASSERT_NE(drop, nullptr);
  for (int i = 0; i < 4 * 60; ++i) steps(1);
  const Vec3 at = drop->global_position();
  const float reach = MonkePlayer::CAPSULE_RADIUS + DroppedItem::BOX * 0.5f - 0.02f;
  EXPECT_GE(glm::length(flat(at - other->head)), reach) << "rests inside the other's body";
  EXPECT_GE(glm::length(flat(at - p->global_position())), reach) << "rests inside the own body";
  EXPECT_LT(glm::length(flat(at - p->global_position())), 2.0f) << "it lies where the player dropped it";
  room->remotes.erase(other->peer);
  other->queue_free();
  steps(1);
}
