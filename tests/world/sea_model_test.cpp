// The sea model: its queries as one table of cases (swell, masks, whirlpool, trench, calm patch,
// wake), the generated sea map read from the hub's real shore, the clock running through its wrap
// without a jump, and damaged or missing files falling back with one line naming them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/assets/image.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/render/rendering_server.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/sea/sea.h"

namespace vt {
namespace {

float smooth(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The swell as written down: three sines of known wavelengths and periods.
float swell(float x, float z, double t) {
  return 0.3f * std::sin(0.11f * x + 0.7f * float(t)) * std::sin(0.09f * z - 0.5f * float(t)) +
         0.3f * std::sin(0.04f * (x + z) + 0.35f * float(t));
}

struct Lines {
  std::vector<std::string> lines;
  Lines() {
    set_log_sink([this](LogLevel, const std::string& m) { lines.push_back(m); });
  }
  ~Lines() { set_log_sink(nullptr); }
  int naming(const std::string& s) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(s) != std::string::npos;
    return n;
  }
};

class SeaModel : public ::testing::Test {
 protected:
  void SetUp() override { Sea::reset(); }
  void TearDown() override { Sea::reset(); }

  // A 4 x 2 map over (-40, -20) .. (40, 20): columns of 20 m, rows of 20 m.
  // Pixel (col, row) = (red depth, green shore, blue mask).
  void small_map() {
    Image img(4, 2, Image::Format::RGBA8);
    const float px[2][4][3] = {{{0.0f, 0.0f, 1.0f}, {0.01f, 1.0f, 1.0f}, {0.5f, 0.15f, 1.0f}, {0.5f, 1.0f, 0.0f}},
                               {{0.5f, 0.5f, 1.0f}, {0.5f, 1.0f, 1.0f}, {26.0f / 255.0f, 1.0f, 0.4f}, {1.0f, 0.25f, 1.0f}}};
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 4; ++c) img.set_pixel(c, r, Color(px[r][c][0], px[r][c][1], px[r][c][2], 1.0f));
    Sea::Data d;
    d.x = -40, d.z = -20, d.size_x = 80, d.size_z = 40, d.max_depth = 30, d.max_shore = 60, d.ok = true;
    Sea::set_map(&img, d);
  }
};

TEST_F(SeaModel, QueriesAgainstTheirRules) {
  const double t = 7.3;
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::function<float()> got;
    float want;
    float tol;
  };
  const float k_in = 1.0f - 31.9f / 32.0f;
  const Vec3 c = Sea::VORTEX_CENTRE;
  const std::vector<Case> cases = {
      {"no map: wave is the bare swell", [] {}, [&] { return Sea::wave(12.0f, -33.0f, t); }, swell(12.0f, -33.0f, t), 1e-5f},
      {"no map: no mask", [] {}, [] { return Sea::wave_mask(0, 0) ? 1.0f : 0.0f; }, 0.0f, 0.0f},
      {"swell never above 0.6 m", [] {},
       [] {
         float m = 0;
         for (int i = 0; i < 4000; ++i) m = std::max(m, std::fabs(Sea::wave_swell(float(i % 97) * 3.1f, float(i / 97) * 2.3f, i * 0.37)));
         return m;
       },
       0.6f, 0.6f},
      {"land pixel: no waves", [&] { small_map(); }, [&] { return Sea::wave(-30.0f, -10.0f, t); }, 0.0f, 0.0f},
      {"0.3 m of water: no waves", [&] { small_map(); }, [&] { return Sea::wave(-10.0f, -10.0f, t); }, 0.0f, 0.0f},
      {"blue 0: no waves", [&] { small_map(); }, [&] { return Sea::wave(30.0f, -10.0f, t); }, 0.0f, 0.0f},
      // The map's eight bits put 0.15 at 8.94 m.
      {"9 m from shore, deep: half the swell", [&] { small_map(); }, [&] { return Sea::wave(10.0f, -10.0f, t); },
       0.5f * swell(10.0f, -10.0f, t), 3e-3f},
      {"30 m from shore: shore factor 0.78", [&] { small_map(); }, [&] { return (*Sea::wave_mask(-30.0f, 10.0f))[0]; },
       1.0f - 0.8f * smooth(14.0f, 60.0f, 30.0f), 5e-3f},
      {"60 m from shore and on: 0.2", [&] { small_map(); }, [&] { return (*Sea::wave_mask(-10.0f, 10.0f))[0]; }, 0.2f, 1e-3f},
      {"3 m deep: depth factor", [&] { small_map(); }, [&] { return (*Sea::wave_mask(10.0f, 10.0f))[1]; },
       smooth(0.6f, 4.0f, 26.0f / 255.0f * 30.0f), 2e-3f},
      {"blue read as the mask", [&] { small_map(); }, [&] { return (*Sea::wave_mask(10.0f, 10.0f))[2]; }, 0.4f, 3e-3f},
      {"wave = swell x the three", [&] { small_map(); },
       [&] {
         auto m = *Sea::wave_mask(10.0f, 10.0f);
         return Sea::wave(10.0f, 10.0f, t) - Sea::wave_swell(10.0f, 10.0f, t) * m[0] * m[1] * m[2];
       },
       0.0f, 1e-6f},
      {"outside the area: the edge pixel", [&] { small_map(); },
       [&] { return Sea::wave(500.0f, 900.0f, t) - swell(500.0f, 900.0f, t) * (*Sea::wave_mask(30.0f, 10.0f))[0]; }, 0.0f,
       1e-4f},
      {"rim: strength 0", [] {}, [&] { return Sea::vortex_k(c + Vec3(32.0f, 5.0f, 0.0f)); }, 0.0f, 0.0f},
      {"rim: dip 0", [] {}, [&] { return Sea::vortex_dip(c + Vec3(0.0f, 0.0f, -32.0f)); }, 0.0f, 0.0f},
      {"rim: no current", [] {}, [&] { return glm::length(Sea::vortex_flow(c + Vec3(32.0f, 0.0f, 0.0f))); }, 0.0f, 0.0f},
      {"just inside: pull 0.5 m/s", [] {},
       [&] { return -glm::dot(Sea::vortex_flow(c + Vec3(31.9f, 0, 0)), Vec3(1, 0, 0)); }, 0.5f + 3.5f * k_in * k_in, 1e-4f},
      {"just inside: swirl a quarter turn on", [] {},
       [&] { return glm::dot(Sea::vortex_flow(c + Vec3(31.9f, 0, 0)), Vec3(0, 0, 1)); }, 2.5f * k_in, 1e-4f},
      {"centre: dip -7 m", [] {}, [&] { return Sea::vortex_dip(c); }, -7.0f, 1e-5f},
      {"centre: no current", [] {}, [&] { return glm::length(Sea::vortex_flow(c)); }, 0.0f, 0.0f},
      {"core edge: 5.76 m from the centre", [] {}, [&] { return Sea::vortex_k(c + Vec3(5.76f, 0, 0)); }, 0.82f, 1e-4f},
      {"trench 0.01 m: dip inside the floor", [] { Sea::set_trench(Vec3(500, 0, 500), 21.5f, 0.01f, 17.0f); },
       [] { return Sea::vortex_dip(Vec3(510, 3, 500)); }, -0.01f, 1e-6f},
      {"trench: no dip past the floor", [] { Sea::set_trench(Vec3(500, 0, 500), 21.5f, 3.0f, 17.0f); },
       [] { return Sea::trench_dip(Vec3(518, 0, 500)); }, 0.0f, 0.0f},
      {"trench: no swell in the hole", [] { Sea::set_trench(Vec3(500, 0, 500), 21.5f, 0.01f, 17.0f); },
       [&] { return Sea::wave_swell(520.0f, 500.0f, t); }, 0.0f, 0.0f},
      {"trench: full swell 8 m past the hole", [] { Sea::set_trench(Vec3(500, 0, 500), 21.5f, 0.01f, 17.0f); },
       [&] { return Sea::wave_swell(530.0f, 500.0f, t); }, swell(530.0f, 500.0f, t), 1e-5f},
      {"negative depth closes it", [] { Sea::set_trench(Vec3(500, 0, 500), 21.5f, -4.0f, 17.0f); },
       [] { return Sea::trench()[3] + Sea::trench_dip(Vec3(500, 0, 500)); }, 0.0f, 0.0f},
  };
  for (const Case& k : cases) {
    Sea::reset();
    k.setup();
    const float got = k.got();
    if (std::string(k.what) == "swell never above 0.6 m")
      EXPECT_LE(got, 0.6f) << k.what;
    else
      EXPECT_NEAR(got, k.want, k.tol) << k.what;
  }
}

TEST_F(SeaModel, ClockRunsThroughItsWrapWithoutAJump) {
  // Every swell component turns a whole number of times in the wrap, so the swell just before the
  // wrap runs on into the swell just after it.
  const double before = Sea::WAVE_PERIOD - 1e-3, after = 1e-3;
  for (float x : {0.0f, 13.0f, -71.5f, 240.0f})
    for (float z : {0.0f, 9.0f, 133.0f}) {
      const float a = Sea::wave_swell(x, z, before), b = Sea::wave_swell(x, z, after);
      EXPECT_NEAR(a, b, 2e-3f) << x << ", " << z;
    }
  EXPECT_LT(Sea::WAVE_PERIOD, 3600.0);
  // The clock is the world's game time, wrapped.
  SceneTree tree;
  for (int i = 0; i < 120; ++i) tree.step(1.0 / 60.0);
  EXPECT_NEAR(Sea::sea_time(), 2.0, 1e-6);
}

TEST_F(SeaModel, CalmPatchAndWake) {
  // The calm patch goes out only when it changes.
  Sea::set_raft(Vec3(3, 0, 4), 1.25f, 2.0f);
  EXPECT_EQ(Sea::calm_sent(), Vec4(3, 2.0f, 4, 1.25f));
  ShaderValue v = RenderingServer::get().global_shader_param_get("raft_calm");
  ASSERT_TRUE(std::holds_alternative<Vec4>(v));
  EXPECT_EQ(std::get<Vec4>(v), Vec4(3, 2.0f, 4, 1.25f));

  // With a material: a slow raft adds no trail points, only ages them; a moving one lays one every
  // 0.25 s; once slow for 6 s and the faded trail sent, nothing more goes out until it moves again.
  SceneTree tree;
  auto* sea = tree.root()->add_child(std::make_unique<Sea>());
  const std::string dir = "/tmp/vt_sea_wake_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  {
    Lines quiet;
    sea->build(nullptr, dir + "/none.json", dir + "/none.png");
  }
  const float dt = 1.0f / 60.0f;
  for (int i = 0; i < 60; ++i) Sea::raft_update(Vec3(float(i) * 0.1f, 0, 0), 6.0f, dt);
  ASSERT_EQ(int(Sea::wake().size()), Sea::WAKE_N);
  int laid = 0;
  for (const Vec4& w : Sea::wake()) laid += w.z < 900.0f;
  EXPECT_GE(laid, 3);
  EXPECT_LE(laid, 5);
  const float newest = Sea::wake()[0].z;
  for (int i = 0; i < 30; ++i) Sea::raft_update(Vec3(6, 0, 0), 0.2f, dt);
  EXPECT_NEAR(Sea::wake()[0].z, newest + 30 * dt, 1e-4f);
  int still = 0;
  for (const Vec4& w : Sea::wake()) still += w.z < 900.0f;
  EXPECT_EQ(still, laid);
  for (int i = 0; i < 8 * 60; ++i) Sea::raft_update(Vec3(6, 0, 0), 0.0f, dt);
  const int sends = Sea::wake_sends();
  for (int i = 0; i < 60; ++i) Sea::raft_update(Vec3(6, 0, 0), 0.0f, dt);
  EXPECT_EQ(Sea::wake_sends(), sends);
  Sea::raft_update(Vec3(6, 0, 0), 1.0f, dt);
  EXPECT_EQ(Sea::wake_sends(), sends + 1);
  std::filesystem::remove_all(dir);
}

TEST_F(SeaModel, TrenchTellsTheShaderOnlyAboveTwoCentimetres) {
  SceneTree tree;
  auto* sea = tree.root()->add_child(std::make_unique<Sea>());
  {
    Lines quiet;
    sea->build(nullptr, "/nonexistent/sea.json", "/nonexistent/sea_map.png");
  }
  auto* surface = dynamic_cast<MeshInstance3D*>(sea->find_child("SeaSurface", false));
  ASSERT_TRUE(surface);
  auto mat = std::dynamic_pointer_cast<ShaderMaterial>(surface->surface_override_material(0));
  ASSERT_TRUE(mat);
  Sea::set_trench(Vec3(10, 0, 20), 21.5f, 0.01f, 17.0f);
  EXPECT_EQ(std::get<Vec4>(mat->get_param("trench")), Vec4(0.0f));
  EXPECT_NEAR(Sea::vortex_dip(Vec3(10, 0, 20)), -0.01f, 1e-6f);
  Sea::set_trench(Vec3(10, 0, 20), 21.5f, 4.0f, 17.0f);
  EXPECT_EQ(std::get<Vec4>(mat->get_param("trench")), Vec4(10, 20, 21.5f, 4.0f));
  Sea::set_trench(Vec3(10, 0, 20), 21.5f, 0.0f, 17.0f);
  EXPECT_EQ(std::get<Vec4>(mat->get_param("trench")), Vec4(0.0f));
}

TEST_F(SeaModel, DamagedOrMissingFilesFallBackWithOneLine) {
  const std::string dir = "/tmp/vt_sea_files_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name) << text;
    return dir + "/" + name;
  };
  const std::string good = write("good.json", R"({"x": -40, "z": -20, "size_x": 80, "size_z": 40, "level": 0, "max_depth": 30, "max_shore": 60})");
  Image img(2, 2, Image::Format::RGBA8);
  img.fill(Color(0.5f, 1.0f, 1.0f, 1.0f));
  ASSERT_TRUE(img.save_png(dir + "/map.png"));
  struct Case {
    const char* what;
    std::string data, map;
    const char* named;  // the file the one line names, or none
    bool masked;
  };
  const std::vector<Case> cases = {
      {"sound pair", good, dir + "/map.png", nullptr, true},
      {"missing data", dir + "/absent.json", dir + "/map.png", "absent.json", false},
      {"data not JSON", write("broken.json", "{\"x\": -40, "), dir + "/map.png", "broken.json", false},
      {"data of the wrong shape", write("shape.json", R"({"x": "west", "z": 0, "size_x": 80})"), dir + "/map.png", "shape.json", false},
      {"data with an empty area", write("flat.json", R"({"x": 0, "z": 0, "size_x": 0, "size_z": 40, "level": 0, "max_depth": 30, "max_shore": 60})"),
       dir + "/map.png", "flat.json", false},
      {"missing map", good, dir + "/absent.png", "absent.png", false},
      {"map not an image", good, write("junk.png", "not a picture"), "junk.png", false},
  };
  for (const Case& k : cases) {
    Sea::reset();
    Lines lines;
    Sea::Data d = Sea::load(k.data, k.map);
    EXPECT_EQ(Sea::has_map(), k.masked) << k.what;
    if (k.named) {
      EXPECT_EQ(lines.naming(k.named), 1) << k.what;
      // The model runs on unmasked: the swell itself.
      EXPECT_FLOAT_EQ(Sea::wave(1.0f, 2.0f, 3.0), Sea::wave_swell(1.0f, 2.0f, 3.0)) << k.what;
    } else {
      EXPECT_TRUE(d.ok) << k.what;
      EXPECT_TRUE(lines.lines.empty()) << k.what;
    }
  }
  // A still level other than 0 is named and the sea kept at 0.
  Sea::reset();
  Lines lines;
  Sea::Data d = Sea::load(write("high.json", R"({"x": -40, "z": -20, "size_x": 80, "size_z": 40, "level": 2, "max_depth": 30, "max_shore": 60})"),
                          dir + "/map.png");
  EXPECT_EQ(d.level, 0.0f);
  EXPECT_EQ(lines.naming("high.json"), 1);
  std::filesystem::remove_all(dir);
}

TEST_F(SeaModel, GeneratedMapDrawnFromTheHubsShore) {
  Lines lines;
  Sea::Data d = Sea::load();
  ASSERT_TRUE(d.ok) << (lines.lines.empty() ? "" : lines.lines[0]);
  ASSERT_TRUE(Sea::has_map());
  EXPECT_EQ(d.level, 0.0f);
  // The spawn meadow is dry land: no waves there. The open sea past the shore has full depth and
  // waves; the whirlpool and every ramp cluster lie inside the map area.
  auto m = Sea::wave_mask(48.0f, 56.0f);
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[1], 0.0f);
  auto open = Sea::wave_mask(0.0f, 300.0f);
  EXPECT_EQ((*open)[1], 1.0f);
  EXPECT_GT((*open)[0], 0.15f);
  EXPECT_GT((*open)[2], 0.7f);
  for (Vec2 p : {Vec2(150, 120), Vec2(-336, -297.6f), Vec2(-336, 264), Vec2(264, -376), Vec2(393.6f, 211.2f), Vec2(112, 624)}) {
    EXPECT_GT(p.x, d.x);
    EXPECT_GT(p.y, d.z);
    EXPECT_LT(p.x, d.x + d.size_x);
    EXPECT_LT(p.y, d.z + d.size_z);
  }
  // Walking out from the spawn across the beach: no waves on the sand, the shore's share rising from
  // 4 m to 14 m off the water's edge, and the open-water share (0.2) far out.
  const Vec2 spawn(48, 56), out = glm::normalize(spawn - Vec2(-5, 0));
  float first_wet = -1.0f, full = -1.0f;
  for (float s = 0.0f; s < 400.0f; s += 1.0f) {
    const Vec2 p = spawn + out * s;
    auto here = *Sea::wave_mask(p.x, p.y);
    if (first_wet < 0.0f && here[0] > 0.0f) first_wet = s;
    if (full < 0.0f && here[0] > 0.99f) full = s;
  }
  ASSERT_GT(first_wet, 0.0f);
  EXPECT_GE(full, first_wet + 7.0f);
  EXPECT_LE(full, first_wet + 13.0f);
  const Vec2 far = spawn + out * 400.0f;
  EXPECT_NEAR((*Sea::wave_mask(far.x, far.y))[0], 0.2f, 1e-3f);
}

}  // namespace
}  // namespace vt
