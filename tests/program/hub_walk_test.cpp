// Walking the generated hub: the real main scene, offline and headless, with the real rig in flat
// mode driven as a player at a desk drives it (W held, the view turned toward where they are
// going, round a palm that stands in the way), on the real physics. The desk's screen is seen from
// the spawn and its keyboard reached on foot. From the spawn the walker follows the paths to every place the
// README names and into every house with a door; each place must be reached within its time,
// counted in game time (physics frames), never in wall time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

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
#include "net/backend.h"
#include "player/monke_player.h"
#include "ui/terminal/computer.h"
#include "world/hub/hub_map.h"
#include "world/stump/stump_site.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/lights/hub_torches.h"
#include "world/trees/palm_gen.h"
#include "tests/program/hub_session.h"

using namespace vt;

namespace {

constexpr double STEP = vt::testing::HUB_STEP;
constexpr float WALK = 3.2f;         // the flat walk's speed, metres a second
constexpr float NEAR = 0.9f;         // a waypoint counts as passed this close

void key(Key k, bool down) { vt::testing::hub_key(k, down); }

float flat_distance(const Vec3& a, const Vec2& b) { return std::hypot(a.x - b.x, a.z - b.y); }

// The centre line of one of the generated hub's paths, from the cobbled middle of its mesh: the
// middle of each quad, in the order the path was laid.
std::vector<Vec2> path_line(Node* view, const std::string& name) {
  std::vector<Vec2> line;
  auto* mi = dynamic_cast<MeshInstance3D*>(view->find_child(name, true));
  if (!mi || !mi->mesh()) return line;
  const Transform3D g = mi->global_transform();
  for (int si = 0; si < mi->mesh()->surface_count(); ++si) {
    if (mi->mesh()->surface_name(si) != "Path") continue;
    const MeshArrays& a = mi->mesh()->surface_arrays(si);
    for (size_t v = 0; v + 6 <= a.positions.size(); v += 6) {
      Vec3 c(0.0f);
      for (size_t k = 0; k < 6; ++k) c += a.positions[v + k];
      c = g.xform(c / 6.0f);
      line.emplace_back(c.x, c.z);
    }
  }
  return line;
}

// The part of a line from (or up to) its point nearest to p.
size_t nearest(const std::vector<Vec2>& line, Vec2 p) {
  size_t best = 0;
  for (size_t i = 1; i < line.size(); ++i)
    if (glm::distance(line[i], p) < glm::distance(line[best], p)) best = i;
  return best;
}
std::vector<Vec2> from(const std::vector<Vec2>& line, Vec2 p) {
  return line.empty() ? line : std::vector<Vec2>(line.begin() + long(nearest(line, p)), line.end());
}
std::vector<Vec2> upto(const std::vector<Vec2>& line, Vec2 p) {
  return line.empty() ? line : std::vector<Vec2>(line.begin(), line.begin() + long(nearest(line, p)) + 1);
}

std::vector<Vec2> join(std::initializer_list<std::vector<Vec2>> parts) {
  std::vector<Vec2> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A player walks round a palm standing on the line rather than into it: for every trunk within
// CLEAR of a leg, a waypoint beside the trunk on the leg's far side from it.
std::vector<Vec2> round_trunks(const std::vector<Vec2>& route, const std::vector<Vec2>& trunks) {
  constexpr float CLEAR = 1.2f, ASIDE = 1.6f;
  std::vector<Vec2> out;
  for (size_t i = 0; i < route.size(); ++i) {
    if (i > 0) {
      const Vec2 a = route[i - 1], d = route[i] - a;
      const float len2 = glm::dot(d, d);
      std::vector<std::pair<float, Vec2>> beside;
      for (const Vec2& q : trunks) {
        if (len2 < 1e-6f) break;
        const float t = glm::dot(q - a, d) / len2;
        if (t <= 0.0f || t >= 1.0f) continue;
        const Vec2 foot = a + d * t;
        if (glm::distance(foot, q) > CLEAR) continue;
        Vec2 away = foot - q;
        if (glm::length(away) < 1e-3f) away = Vec2(-d.y, d.x);
        beside.emplace_back(t, q + glm::normalize(away) * ASIDE);
      }
      std::sort(beside.begin(), beside.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
      for (const auto& b : beside) out.push_back(b.second);
    }
    out.push_back(route[i]);
  }
  return out;
}

float route_length(const Vec3& from, const std::vector<Vec2>& route) {
  float len = 0.0f;
  Vec2 at(from.x, from.z);
  for (const Vec2& w : route) len += glm::distance(at, w), at = w;
  return len;
}

// The hub's game, with a backend that answers nowhere on this machine.
class HubWalk : public vt::testing::HubSession {
 protected:
  void before_scene() override {
    const std::string cfg = dir + "/supabase.cfg";
    std::ofstream(cfg) << "[supabase]\nurl=\"http://127.0.0.1:9\"\nanon_key=\"k\"\n";
    auto b = std::make_unique<Backend>();
    b->config_path = cfg;
    tree.root()->add_child(std::move(b));
  }
};

// Follows a route with W held, turning the view toward the next waypoint every physics step, until
// the last waypoint is within reach or the game-time budget is spent. Says where it stopped.
struct Walker {
  SceneTree& tree;
  MonkePlayer& p;
  std::string stalled;  // where the walk made no headway longest, for the failure message

  void step_aside(Key side, double seconds) {
    key(Key::W, false);
    key(side, true);
    for (int i = 0; i < int(seconds / STEP); ++i) tree.step(STEP);
    key(side, false);
    key(Key::W, true);
  }

  bool walk(const std::vector<Vec2>& route, float reach, double seconds) {
    size_t next = 0;
    int frames = int(seconds / STEP);
    // Headway: the nearest the walker came to its next waypoint, and when.
    float best = 1e9f;
    int best_at = 0, asides = 0, worst = 0;
    key(Key::W, true);
    for (int f = 0; f < frames && next < route.size(); ++f) {
      const Vec3 at = p.global_position();
      const float left = flat_distance(at, route[next]);
      if (left < (next + 1 == route.size() ? reach : NEAR)) {
        ++next;
        best = 1e9f, best_at = f;
        continue;
      }
      if (left < best - 0.3f) best = left, best_at = f;
      if (f - best_at > worst) {
        worst = f - best_at;
        std::ostringstream os;
        os << "no headway for " << worst * STEP << " s at (" << at.x << ", " << at.y << ", " << at.z
           << ") heading for waypoint " << next << " (" << route[next].x << ", " << route[next].y << ")";
        stalled = os.str();
      }
      // Held up by something (a trunk, a post): a player steps aside, one way and then the other,
      // a little further each time, and walks on. The steps count against the walk's time.
      if (f - best_at == int(1.0 / STEP)) {
        const double aside = 0.7 * double(1 + asides / 2);
        step_aside(asides % 2 == 0 ? Key::D : Key::A, aside);
        ++asides;
        frames -= int(aside / STEP);
      }
      const Vec2 d(route[next].x - at.x, route[next].y - at.z);
      p.look_yaw = std::atan2(-d.x, -d.y);  // forward is (-sin yaw, -cos yaw)
      tree.step(STEP);
    }
    key(Key::W, false);
    for (int i = 0; i < 20; ++i) tree.step(STEP);
    return next >= route.size();
  }
};

TEST_F(HubWalk, EveryNamedPlaceIsReachedOnFootFromTheSpawn) {
  ASSERT_NE(dynamic_cast<HubMap*>(main->map), nullptr) << "the generated hub is loaded";
  const Vec3 spawn = p->global_position();

  // Each walk starts at the spawn or where an earlier walk, begun at the spawn, stood when it
  // reached its place, so every place is reached on foot from the spawn without walking the
  // same ground twice.
  struct Place {
    std::string name;
    std::string after;  // the walk it starts from; empty: the spawn
    std::vector<Vec2> route;
    float reach;
  };
  Node* view = main->view;
  const auto meadow_line = path_line(view, "Path_Meadow"), lake_line = path_line(view, "Path_Lake"),
             dock_line = path_line(view, "Path_Dock"), beach_line = path_line(view, "Path_Beach"),
             west_line = path_line(view, "Path_West"), fall_line = path_line(view, "Path_Fall");
  for (const auto* l : {&meadow_line, &lake_line, &dock_line, &beach_line, &west_line, &fall_line})
    ASSERT_GT(l->size(), 4u);
  const Vec2 square(57.5f, 14.0f), fork = west_line.front();
  std::vector<Place> places = {
      // Round the desk before the spawn, onto the meadow path and down it to the square.
      {"village square", "", join({{{50.2f, 55.0f}, {50.2f, 51.0f}}, from(meadow_line, Vec2(48.6f, 48.0f)), {square}}), 2.0f},
      {"west fork", "village square", join({{{54.0f, 14.0f}}, upto(lake_line, fork)}), 1.5f},
      {"lake", "west fork", from(lake_line, fork), 2.0f},
      {"waterfall", "lake", fall_line, 1.5f},
      {"stone ring", "west fork", join({west_line, {{-66.0f, -8.0f}}}), 2.0f},
      {"jetty", "village square", join({{{62.0f, 13.0f}}, dock_line, {{dock_line.back().x + 17.0f, dock_line.back().y}}}), 1.5f},
      {"beach", "", join({{{46.5f, 59.0f}}, beach_line}), 2.0f},
  };
  // The desk in the player's stump: its screen is seen from the stump's doorway, over the chair,
  // and its keyboard reached on foot, the body stopping at the table's front edge.
  auto* desk = dynamic_cast<Computer*>(main->find_child("Computer", true));
  ASSERT_NE(desk, nullptr) << "the desk stands in the stump";
  auto* stump = dynamic_cast<StumpSite*>(main->stump_site);
  ASSERT_NE(stump, nullptr);
  auto* monitor = dynamic_cast<MeshInstance3D*>(desk->find_child("Monitor", true));
  ASSERT_NE(monitor, nullptr);
  {
    const AABB box = monitor->aabb();
    const Transform3D g = monitor->global_transform();
    const Vec3 eye = stump->global_transform().xform(Vec3(0.0f, stump->floor_y() + 0.5f, float(Stump::radius()) - 0.2f));
    for (float u : {-0.35f, 0.0f, 0.35f})
      for (float v : {-0.35f, 0.0f, 0.35f}) {
        const Vec3 local = box.center() + Vec3(0.0f, v * box.size.y, u * box.size.z);
        RayQuery q;
        q.from = eye;
        q.to = g.xform(local);
        q.mask = MonkePlayer::WORLD_MASK;
        RayResult r;
        ASSERT_TRUE(PhysicsServer::get()->ray(q, r));
        const std::string hit = r.hit && r.collider ? r.collider->path() : "";
        EXPECT_TRUE(!r.hit || hit.find("/Monitor") != std::string::npos) << "the screen is hidden by " << hit;
      }
  }
  const Vec3 keys = desk->keyboard_centre();
  places.push_back({"desk keyboard", "", {Vec2(keys.x, keys.z)}, Computer::FLAT_TYPE_RANGE * 0.3f});

  // Into every house that has a door: from the square, round the well in its middle along a
  // circle 6 m out, to the door and two steps inside.
  std::vector<Transform3D> spots = HubTorches::door_spots(main->view);
  ASSERT_FALSE(spots.empty()) << "the village has doors";
  ASSERT_EQ(spots.size() % 2, 0u) << "a torch each side of every door";
  for (size_t i = 0; i + 1 < spots.size(); i += 2) {
    const Vec3 door = (spots[i].origin + spots[i + 1].origin) * 0.5f;
    Vec3 in = spots[i].basis.z();
    in.y = 0.0f;
    in = glm::normalize(in);
    const Vec2 c(58.0f, 10.0f), d(door.x, door.z), inward(in.x, in.z);
    std::vector<Vec2> route;
    const float start = std::atan2(square.y - c.y, square.x - c.x), to = std::atan2(d.y - c.y, d.x - c.x);
    const float turn = std::remainder(to - start, 2.0f * 3.14159265f);
    const int legs = int(std::ceil(std::fabs(turn) / 0.5f));
    for (int k = 0; k <= legs; ++k) {
      const float a = start + turn * float(k) / float(std::max(legs, 1));
      route.push_back(c + Vec2(std::cos(a), std::sin(a)) * 6.0f);
    }
    for (const Vec2& w : {d - inward * 2.5f, d, d + inward * 2.2f}) route.push_back(w);
    places.push_back({"house " + std::to_string(i / 2 + 1), "village square", route, 0.8f});
  }

  std::vector<Vec2> trunks;
  for (const auto& c : main->map->children())
    if (auto* palm = dynamic_cast<PalmTree*>(c.get())) trunks.emplace_back(palm->global_position().x, palm->global_position().z);
  ASSERT_FALSE(trunks.empty()) << "the hub has its palms";
  for (Place& place : places) place.route = round_trunks(place.route, trunks);

  Walker walker{tree, *p, {}};
  std::map<std::string, Vec3> stood;  // where each walk that reached its place ended
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    Vec3 from_at = spawn;
    if (!place.after.empty()) {
      auto it = stood.find(place.after);
      if (it == stood.end()) {
        ADD_FAILURE() << "starts where \"" << place.after << "\" ended, which was not reached";
        continue;
      }
      from_at = it->second;
    }
    p->teleport(from_at);
    for (int i = 0; i < 600 && !p->on_floor(); ++i) tree.step(STEP);
    // Its time: the route at the walking speed, twice over, and ten seconds to spare.
    const double budget = 2.0 * route_length(from_at, place.route) / WALK + 10.0;
    const bool reached = walker.walk(place.route, place.reach, budget);
    const Vec3 at = p->global_position();
    EXPECT_TRUE(reached) << "stopped at (" << at.x << ", " << at.y << ", " << at.z << ") within " << budget
                         << " s of game time; " << walker.stalled;
    if (!reached) continue;
    std::optional<float> ground = main->ground_at(at);
    EXPECT_TRUE(p->on_floor() || (ground && at.y - *ground < 1.0f)) << "stands on the ground there, not in the air";
    stood[place.name] = at;
  }
}

}  // namespace
