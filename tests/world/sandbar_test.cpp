// The sandbars round the hub: the placement from the fixed seed (the same every time, rules kept, a
// bar that finds no place leaving a gap in the names), unusable sea files read as one line and no
// bars, the mound's heights and meshes, the palm spots and keys, the near and hidden states by
// distance, and the streamer building its bars in a real scene tree with real physics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/static_body_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/perf_log.h"
#include "game/rules/kingdom_specs.h"
#include "player/spawn_guard.h"
#include "world/islands/near/sandbars.h"
#include "world/sea/sea.h"
#include "world/trees/chop_tree.h"

using namespace vt;

namespace {

// Height is left out: the placement rules are distances on the water's plane.
float hd(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// A sea 4 km across centred on the hub, 2 m a pixel, deep everywhere unless `shallow` says so.
SeaDepth open_sea(const std::function<bool(float x, float z)>& shallow = nullptr) {
  // 2001 samples span 4000 m because both borders carry one: column 0 lies at x = -2000, column
  // 2000 at x = +2000, and the step is 4000 / 2000 = 2 m. Rows run along z in the same way. Red 1
  // is deep water and red 0 is shallow.
  SeaDepth s;
  s.x = -2000.0f, s.z = -2000.0f, s.size_x = 4000.0f, s.size_z = 4000.0f, s.max_depth = 30.0f;
  s.w = s.h = 2001;
  s.red.assign(size_t(s.w) * size_t(s.h), 1.0f);
  if (shallow)
    for (int r = 0; r < s.h; ++r)
      for (int c = 0; c < s.w; ++c)
        if (shallow(s.x + float(c) * 2.0f, s.z + float(r) * 2.0f)) s.red[size_t(r) * size_t(s.w) + size_t(c)] = 0.0f;
  return s;
}

// Collects log lines for as long as it lives. The sink holds a pointer to this object, so an
// instance must stay where it was made, and the destructor takes the sink off before the lines are
// destroyed.
struct Logged {
  std::vector<std::string> lines;
  Logged() {
    set_log_sink([this](LogLevel, const std::string& s) { lines.push_back(s); });
    set_log_echo(false);
  }
  ~Logged() { set_log_sink(nullptr); }
};

}  // namespace

TEST(SandbarPlacement, TheSeedPlacesTheSameBarsByTheRules) {
  const SeaDepth sea = open_sea();
  const std::vector<KeepOut> lands{{Vec3(600, 0, -300), 120.0f}};
  const auto a = IslandStreamer::place(sea, lands), b = IslandStreamer::place(sea, lands);
  // An ASSERT, since the loop below indexes DISTANCES and the second placement by k.
  ASSERT_EQ(a.size(), 8u) << "an open sea has room for every bar";
  for (size_t k = 0; k < a.size(); ++k) {
    SCOPED_TRACE(a[k].name);
    EXPECT_EQ(a[k].name, "sandbar_" + std::to_string(k));
    EXPECT_EQ(a[k].name, b[k].name);
    EXPECT_EQ(a[k].pos, b[k].pos) << "the same placement on every run";
    EXPECT_EQ(a[k].seed, b[k].seed);
    EXPECT_GE(a[k].radius, IslandStreamer::RADIUS_LO);
    EXPECT_LE(a[k].radius, IslandStreamer::RADIUS_HI);
    EXPECT_GE(a[k].top, IslandStreamer::TOP_LO);
    EXPECT_LE(a[k].top, IslandStreamer::TOP_HI);
    EXPECT_EQ(a[k].pos.y, 0.0f);
    // The skirt is the part of the mound that runs on under water, so clearances count from its
    // foot and not from the waterline. With SKIRT 1.7 a bar of radius 10 reaches 17 m, and must
    // then lie at least 120 + 17 + 80 = 217 m from the land above.
    const float reach = a[k].radius * IslandStreamer::SKIRT;
    const float from_hub = std::hypot(a[k].pos.x, a[k].pos.z);
    EXPECT_GE(from_hub, IslandStreamer::DISTANCES[k] - 0.01f) << "never nearer than its wanted distance";
    EXPECT_GE(hd(a[k].pos, lands[0].pos), lands[0].radius + reach + 80.0f);
    EXPECT_GE(hd(a[k].pos, Sea::VORTEX_CENTRE), Sea::VORTEX_RADIUS + reach + 40.0f);
    // Each pair is checked once, against the bars placed earlier. Radii 10 and 20 give reaches of
    // 17 and 34, so their centres stand at least 17 + 34 + 30 = 81 m apart.
    for (size_t j = 0; j < k; ++j)
      EXPECT_GE(hd(a[k].pos, a[j].pos), reach + a[j].radius * IslandStreamer::SKIRT + 30.0f) << a[j].name;
  }
}

TEST(SandbarPlacement, ABarWithNoPlaceLeavesAGapAndTheOthersKeepTheirs) {
  const auto all = IslandStreamer::place(open_sea(), {});
  ASSERT_EQ(all.size(), 8u);
  // Shallow water over the whole ring bar 1 searches (240 m out to 430 m plus its reach), deep
  // water everywhere else.
  const float lo = 240.0f - 60.0f, hi = 430.0f + 60.0f;
  // The shallow band runs from 180 m to 490 m. The 60 m added on both sides keeps a bar at the rim
  // of its search ring from resting its skirt on deep water beyond it.
  const auto gap = IslandStreamer::place(open_sea([&](float x, float z) {
                                           const float r = std::hypot(x, z);
                                           return r > lo && r < hi;
                                         }),
                                         {});
  std::vector<std::string> names;
  for (const auto& s : gap) names.push_back(s.name);
  // The bars that search that ring find no place; the far ones keep their numbers.
  EXPECT_TRUE(std::find(names.begin(), names.end(), "sandbar_1") == names.end()) << "bar 1 is left out";
  // Must hold before names.back(), which is undefined on an empty vector.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "sandbar_7") << "the far bars still find their places";
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Every bar draws its numbers whether it is placed or not, so the others keep their shapes.
  for (const auto& s : gap) {
    // The last character is the bar's number, so "sandbar_5" gives index 5. This works while
    // numbers have one digit, and because the open sea left no gap in `all`, where index and
    // number agree. Positions are not compared, only what the seed draws.
    const auto& same = all[size_t(s.name.back() - '0')];
    EXPECT_EQ(s.seed, same.seed) << s.name;
    EXPECT_EQ(s.radius, same.radius) << s.name;
  }
}

TEST(SandbarPlacement, UnusableSeaFilesAreOneLineAndNoBars) {
  const std::string dir = std::filesystem::temp_directory_path() / ("vt_sandbar_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Returns the path so that a call can stand in the table of cases. The stream is a temporary,
  // closed at the end of its statement, so the text is on file before anyone reads it.
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
    return dir + "/" + name;
  };
  const std::string good_map = Paths::globalize(IslandStreamer::SEA_MAP);
  const std::string good_data = Paths::globalize(IslandStreamer::SEA_DATA);
  // The control for the table below: each case spoils one file and pairs it with a good one, so a
  // refusal can only come from the spoiled one.
  ASSERT_TRUE(IslandStreamer::read_sea(good_data, good_map)) << "the generated sea files are sound";
  const struct {
    const char* what;
    std::string data, map;
  } cases[] = {
      {"no data file", dir + "/none.json", good_map},
      {"data not JSON", write("broken.json", "{\"x\": -2000, \"z\""), good_map},
      {"a key missing", write("short.json", R"({"x": 0, "z": 0, "size_x": 10, "size_z": 10})"), good_map},
      {"a key not a number", write("text.json", R"({"x": 0, "z": 0, "size_x": "ten", "size_z": 10, "max_depth": 30})"), good_map},
      {"an empty area", write("flat.json", R"({"x": 0, "z": 0, "size_x": 0, "size_z": 10, "max_depth": 30})"), good_map},
      {"no map", good_data, dir + "/none.png"},
      {"a map that is no image", good_data, write("bad.png", "not a png at all")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so the count below starts from zero.
    Logged log;
    EXPECT_FALSE(IslandStreamer::read_sea(c.data, c.map));
    EXPECT_TRUE(IslandStreamer::sandbar_spots(c.data, c.map).empty());
    int named = 0;
    // Only lines with these words count; a parser's own message beside them would not upset the
    // test.
    for (const auto& l : log.lines) named += l.find("no sandbars") != std::string::npos;
    EXPECT_EQ(named, 2) << "one line for each of the two readings";
  }
  std::filesystem::remove_all(dir);
}

TEST(SandbarPlacement, KingdomSpecsGiveKeepOutLandsAndABadOneIsLeftOut) {
  Logged log;
  // Six entries: a, b and c are kept, c with radius 0 because it gives none. The last three have a
  // position that is text, no position, and no object at all; they account for the three log lines
  // expected below.
  const Json specs = Json::parse(R"([
    {"id": "a", "pos": [500, 0, 100], "radius": 90},
    {"id": "b", "pos": [-700, 0, 0], "radius": 50, "wilds": {"x": 30, "z": 40, "r": 20, "sx": 2}},
    {"id": "c", "pos": [0, 0, 900]},
    {"id": "d", "pos": "nowhere", "radius": 50},
    {"id": "e"},
    7
  ])");
  const auto lands = IslandStreamer::keep_outs(specs);
  ASSERT_EQ(lands.size(), 3u);
  EXPECT_FLOAT_EQ(lands[0].radius, 90.0f);
  // The wilds' far edge lies 50 + 20 x 2 = 90 m from the centre. It replaces the kingdom's own
  // radius of 50 and is not added to it, which would give 140.
  EXPECT_FLOAT_EQ(lands[1].radius, 50.0f + 40.0f) << "|(30, 40)| + 20 x max(2, 1)";
  EXPECT_FLOAT_EQ(lands[2].radius, 0.0f);
  EXPECT_EQ(log.lines.size(), 3u);
  // Specs that are not a list give no lands. This comes after the line count, so whatever it logs
  // is not counted.
  EXPECT_TRUE(IslandStreamer::keep_outs(Json::object()).empty());
}

TEST(SandbarShape, HeightsOnTheEdgeTheCrestAndTheSeaFloor) {
  SandbarSpot bar;
  bar.radius = 16.0f, bar.top = 1.2f, bar.seed = 123456789u;
  // Angles in radians spread round the full turn, because the edge is a function of the angle and
  // not one radius.
  for (float a : {0.0f, 0.7f, 2.0f, 3.1f, 4.4f, 5.9f}) {
    SCOPED_TRACE(a);
    const float e = IslandStreamer::edge(bar, a);
    // q is the share of the way from the crest to the edge in direction a: 0 is the crest, 1 the
    // waterline, more than 1 under water.
    auto at = [&](float q) { return IslandStreamer::sand_y(bar, std::cos(a) * e * q, std::sin(a) * e * q); };
    // Where the slope meets the floor: top x (1 - q²) = -3 gives q² = 1 + 3 / top. For top 1.2
    // that is 3.5, so q is about 1.87, and farther out the height must stay at -3.
    const float floor_q = std::sqrt(1.0f + 3.0f / bar.top);
    const struct {
      float q, want;
    } cases[] = {{0.0f, bar.top}, {1.0f, 0.0f}, {floor_q, -3.0f}, {floor_q + 0.5f, -3.0f}, {3.0f, -3.0f}};
    for (const auto& c : cases) EXPECT_NEAR(at(c.q), c.want, 1e-4f) << "q " << c.q;
    EXPECT_GT(at(0.5f), 0.0f);
    EXPECT_LT(at(1.2f), 0.0f);
  }
}

TEST(SandbarShape, TheMoundReachesOutUnderWaterAndCountsItsTriangles) {
  SandbarSpot bar;
  bar.radius = 20.0f, bar.top = 1.5f, bar.seed = 987654u;
  const struct {
    int rings, segs;
    size_t tris;
  } cases[] = {{IslandStreamer::FULL_RINGS, IslandStreamer::FULL_SEGS, 1080}, {IslandStreamer::LOD_RINGS, IslandStreamer::LOD_SEGS, 84}};
  for (const auto& c : cases) {
    const MeshArrays m = IslandStreamer::mound_arrays(bar, c.rings, c.segs);
    // Triangles share no corners: 1080 of them take 3240 positions. The walk in steps of three
    // below relies on this.
    EXPECT_EQ(m.positions.size(), c.tris * 3);
    ASSERT_EQ(m.normals.size(), m.positions.size());
    float reach = 0.0f;
    for (size_t i = 0; i < m.positions.size(); ++i) {
      const Vec3& p = m.positions[i];
      const float a = std::atan2(p.z, p.x);
      // Divided by the edge in the point's own direction, since the outline is uneven; the largest
      // share belongs to the outermost ring.
      reach = std::max(reach, std::hypot(p.x, p.z) / IslandStreamer::edge(bar, a));
      EXPECT_GE(p.y, IslandStreamer::SEA_FLOOR - 1e-4f);
    }
    EXPECT_NEAR(reach, IslandStreamer::SKIRT, 1e-3f) << "out to 1.7 x the edge";
    // Every face looks up: the sand is walked on from above.
    for (size_t t = 0; t + 2 < m.positions.size(); t += 3) {
      // The cross product points up when the corners run counter-clockwise seen from above. A
      // triangle without area gives 0 and fails too.
      const Vec3 n = glm::cross(m.positions[t + 1] - m.positions[t], m.positions[t + 2] - m.positions[t]);
      ASSERT_GT(n.y, 0.0f) << "triangle " << t / 3;
    }
    EXPECT_EQ(IslandStreamer::faces_of(m).size(), m.positions.size());
  }
}

TEST(SandbarShape, PalmSpotsAreSpacedOnTheSandAndKeyedByBarAndIndex) {
  // The last seed is above 2147483647, the largest signed 32-bit number, so the draw must also
  // hold for seeds with the top bit set.
  for (uint32_t seed : {1u, 77u, 20261108u, 4000000000u}) {
    SCOPED_TRACE(seed);
    SandbarSpot bar;
    bar.name = "sandbar_3", bar.radius = 14.0f, bar.top = 1.0f, bar.seed = seed;
    const auto spots = IslandStreamer::palm_spots(bar);
    const auto again = IslandStreamer::palm_spots(bar);
    ASSERT_EQ(spots.size(), again.size());
    EXPECT_GE(spots.size(), 1u);
    EXPECT_LE(spots.size(), 4u);
    for (size_t i = 0; i < spots.size(); ++i) {
      const IslandPalm& s = spots[i];
      EXPECT_EQ(s.at, again[i].at);
      // The foot is sunk 0.1 m into the sand.
      EXPECT_NEAR(s.at.y, IslandStreamer::sand_y(bar, s.at.x, s.at.z) - 0.1f, 1e-5f);
      // Half the way to the edge at most, where the sand is above water.
      EXPECT_LE(std::hypot(s.at.x, s.at.z), IslandStreamer::edge(bar, std::atan2(s.at.z, s.at.x)) * 0.5f + 1e-3f);
      EXPECT_GE(s.variant, 0);
      EXPECT_LE(s.variant, 4);
      EXPECT_GE(s.scale, 0.7f);
      EXPECT_LE(s.scale, 1.2f);
      for (size_t j = 0; j < i; ++j) EXPECT_GE(hd(s.at, spots[j].at), 4.0f);
    }
  }
  // The key carries the index, so the order of palm_spots must stay the same from run to run, or a
  // key would name another palm.
  EXPECT_EQ(IslandStreamer::palm_key("sandbar_3", 1), "s:sandbar_3:1");
}

TEST(SandbarStates, NearAndHiddenByDistanceBeyondTheReach) {
  SandbarEntry bar;
  bar.name = "sandbar_0", bar.pos = Vec3(300, 0, 0), bar.radius = 10.0f;
  const float reach = bar.radius * IslandStreamer::SKIRT;
  // The player walks along +x toward and away from the bar; d is measured beyond the reach.
  const struct {
    // One bar goes through all the rows, so their order matters. It turns near below 200 m and
    // stays so up to 280 m; past that it is hidden, not far, and 200 m does not bring it back but
    // 150 m does. The gap between the limits keeps it from flickering at the border.
    float d;
    const char* want;
  } walk[] = {
      {500.0f, "far"}, {200.0f, "far"},    {199.9f, "near"}, {250.0f, "near"}, {280.0f, "near"},
      {280.1f, "hidden"}, {200.0f, "hidden"}, {150.0f, "near"}, {-30.0f, "near"},  {1000.0f, "hidden"},
  };
  PerfLog::on = true;
  PerfLog::take_row();
  for (const auto& w : walk) {
    // The reach is 17 m here, so d 199.9 puts the player 216.9 m from the centre. With d -30 he
    // stands 13 m past the centre on the other side, still within the reach.
    IslandStreamer::update_state(bar, bar.pos - Vec3(w.d + reach, 0, 0));
    EXPECT_EQ(bar.state, w.want) << "d " << w.d;
  }
  PerfLog::on = false;
  // The walk ended hidden at 1000 m, and the area still names the bar.
  EXPECT_EQ(PerfLog::area, "sandbar_0");
}

TEST(SandbarStreamer, BuildsEachBarWithBodyMeshAndKeyedPalmsAndHandsOverItsProxy) {
  // Declared first and so destroyed last: it also catches what the tree and the physics log as
  // they go down.
  Logged log;
  SceneTree tree;
  PhysicsServer physics{&tree};
  auto s = std::make_unique<IslandStreamer>();
  s->setup(nullptr, nullptr);
  // The tree takes ownership below, so a plain pointer is kept for the checks; it holds as long as
  // the tree keeps the node.
  IslandStreamer* st = s.get();
  // A second placement apart from the one in setup; comparing the two by index works because the
  // same files and seed give the same bars.
  const auto spots = IslandStreamer::sandbar_spots();
  // With no spots the loop below would pass without checking anything.
  ASSERT_FALSE(spots.empty()) << "the generated sea has sandbars";
  ASSERT_EQ(st->sandbars().size(), spots.size());
  for (auto* b : st->sandbars()) EXPECT_EQ(b->state, "far");
  tree.root()->add_child(std::move(s));
  tree.step(1.0 / 60);
  ASSERT_TRUE(st->built());
  for (size_t i = 0; i < spots.size(); ++i) {
    SandbarEntry& b = *st->sandbars()[i];
    SCOPED_TRACE(b.name);
    EXPECT_EQ(b.name, spots[i].name);
    EXPECT_EQ(b.pos, spots[i].pos);
    ASSERT_NE(b.lod, nullptr);
    EXPECT_EQ(b.lod->visibility_range_begin(), IslandStreamer::HANDOFF) << "far only, once complete";
    EXPECT_EQ(b.lod->visibility_range_end(), IslandStreamer::LOD_VIEW);
    ASSERT_NE(b.body, nullptr);
    EXPECT_TRUE(b.body->is_in_group(SpawnGuard::GROUND)) << "the rig stands on it as ground";
    EXPECT_EQ(b.body->get_meta_string("surface"), "sand");
    EXPECT_FALSE(b.data) << "the worker's data is dropped once used";
    ASSERT_EQ(b.palm_nodes.size(), b.palms.size());
    for (size_t n = 0; n < b.palm_nodes.size(); ++n) {
      // The network key has colons and the node name underscores: "s:sandbar_0:1" and
      // "s_sandbar_0_1".
      EXPECT_EQ(b.palm_nodes[n]->net_key, "s:" + b.name + ":" + std::to_string(n));
      EXPECT_EQ(b.palm_nodes[n]->name(), "s_" + b.name + "_" + std::to_string(n));
    }
    // The sand is solid where the shape says: a ray down at the crest stops at the top.
    tree.step(1.0 / 60);
    RayQuery q;
    q.from = b.pos + Vec3(0.3f, 20.0f, 0.2f);
    q.to = b.pos + Vec3(0.3f, -20.0f, 0.2f);
    RayResult hit;
    ASSERT_TRUE(PhysicsServer::get()->ray(q, hit));
    // sand_y takes offsets from the bar's centre while the hit is in world space; the heights
    // compare directly because bars are placed at y = 0.
    EXPECT_NEAR(hit.point.y, IslandStreamer::sand_y(b, 0.3f, 0.2f), 0.05f);
  }
}
