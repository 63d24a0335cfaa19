// Day and night: the timetable of one cycle, the light and the published colours at given times,
// the storm, dim and dungeon modes with their thresholds, the clock and the cloud layer; all on the
// real scene tree with the null renderer, as a headless run has it.
#include "world/sky/day_night.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/core/time.h"
#include "engine/render/environment.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/rendering_server.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/directional_light_3d.h"
#include "tests/engine/render/render_fixture.h"
#include "world/sky/clouds.h"

namespace vt {
namespace {

// Reads back what DayNight hands to the renderer and compares it with worked values. A test pins a
// time with force, or moves the fake clock and steps the tree, then looks at the light, the
// environment, the sky material and the global shader parameters. The small readers return -1 when
// a parameter is absent or holds another type, which no expected value matches, so a missing one
// shows up as a failed comparison. The fixture adds one DayNight to a fresh tree for each test,
// and the storm, dim and dungeon tests layer their modes on a pinned noon.
Vec3 global_vec3(const char* name) {
  ShaderValue v = RenderingServer::get().global_shader_param_get(name);
  return std::holds_alternative<Vec3>(v) ? std::get<Vec3>(v) : Vec3(-1.0f);
}
float global_float(const char* name) {
  ShaderValue v = RenderingServer::get().global_shader_param_get(name);
  return std::holds_alternative<float>(v) ? std::get<float>(v) : -1.0f;
}
// A colour parameter may be stored as a Color or as a Vec4, so both are accepted.
Color sky_colour(DayNight* dn, const char* name) {
  ShaderValue v = dn->sky_material()->get_param(name);
  if (auto* c = std::get_if<Color>(&v)) return *c;
  if (auto* c = std::get_if<Vec4>(&v)) return Color(c->x, c->y, c->z, c->w);
  return Color(-1, -1, -1);
}
// The expected colours are written in sRGB, while the sea and cloud globals are published in
// linear space, so they need this conversion before comparing.
Vec3 linear(Color c) {
  Color l = c.srgb_to_linear();
  return Vec3(l.r, l.g, l.b);
}
void expect_near(const Vec3& a, const Vec3& b, float tol = 2e-3f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}
// Compares red, green and blue only; alpha is ignored.
void expect_near(const Color& a, const Color& b, float tol = 2e-3f) {
  expect_near(Vec3(a.r, a.g, a.b), Vec3(b.r, b.g, b.b), tol);
}

class DayNightTest : public testing::RenderEnv {
 protected:
  void SetUp() override {
    RenderEnv::SetUp();
    start(BackendKind::NULL_BACKEND);
    dn = tree->root()->add_child(std::make_unique<DayNight>());
  }
  void TearDown() override {
    // The fake clock is static state shared by the whole process, so it is cleared here or it
    // would leak into later tests.
    Time::set_fake_unix(std::nullopt);
    RenderEnv::TearDown();
  }
  // The 1e-9 slack absorbs rounding in the running sum. Ten additions of 0.1 give slightly less
  // than 1.0, so without it steps(1.0) would take an eleventh step.
  void steps(double seconds, double dt = 0.1) {
    for (double t = 0; t < seconds - 1e-9; t += dt) tree->step(dt);
  }
  // Borrowed: the tree owns the node.
  DayNight* dn = nullptr;
};

// An energy of -1 marks a row whose light is not checked. Night is not the same as a day factor of
// 0: at 0.23 and 0.77 the factor is 0, yet both count as day, while 0.2299 and 0.7701 are night.
TEST_F(DayNightTest, TimetableOfOneCycle) {
  struct Row {
    float time, day, energy;
    bool night;
  };
  // Day factor and light energy by time of day; the source is on the horizon at 0.25 and 0.75.
  const Row rows[] = {{0.0f, 0.0f, 0.25f, true},      {0.2299f, 0.0f, -1, true},   {0.23f, 0.0f, -1, false},
                      {0.2416f, 0.0f, -1, false},     {0.25f, 0.104f, 0.0f, false}, {0.2627f, 0.5f, -1, false},
                      {0.284f, 1.0f, 0.75f, false},   {0.5f, 1.0f, 0.75f, false},   {0.716f, 1.0f, 0.75f, false},
                      {0.75f, 0.104f, 0.0f, false},   {0.77f, 0.0f, -1, false},     {0.7701f, 0.0f, -1, true},
                      {0.9f, 0.0f, -1, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.time);
    dn->force(r.time);
    EXPECT_FLOAT_EQ(dn->time, r.time);
    EXPECT_NEAR(dn->daylight, r.day, 2e-3f);
    EXPECT_EQ(dn->is_night(), r.night);
    if (r.energy >= 0) {
      EXPECT_NEAR(dn->light()->energy, r.energy, 1e-4f);
    }
    // The sea keeps a floor of 0.22 in full night and reaches 1.0 by day. At 0.25, for example, it
    // is 0.22 + 0.78 * 0.104, about 0.30.
    EXPECT_NEAR(global_float("sea_light"), 0.22f + 0.78f * dn->daylight, 1e-5f);
  }
}

TEST_F(DayNightTest, NoonDuskAndMidnightColoursAndLight) {
  dn->force(0.5f);
  // The fixed 0.35 along z keeps the noon sun off the vertical: the length is sqrt(1 + 0.1225),
  // about 1.0595, so y becomes 0.9439.
  const Vec3 noon_sun = glm::normalize(Vec3(0.0f, 1.0f, 0.35f));
  expect_near(dn->sun_dir(), noon_sun);
  EXPECT_NEAR(dn->sun_dir().y, 0.9439f, 1e-4f);
  expect_near(sky_colour(dn, "top"), Color(0.25f, 0.55f, 0.95f));
  expect_near(sky_colour(dn, "horizon"), Color(0.72f, 0.87f, 0.97f));
  expect_near(dn->environment()->ambient_color, Color(0.72f, 0.74f, 0.8f));
  expect_near(dn->light()->color, Color(1.0f, 0.97f, 0.88f));
  expect_near(global_vec3("sea_horizon"), linear(Color(0.72f, 0.87f, 0.97f)));
  expect_near(global_vec3("cloud_lit"), linear(Color(1.0f, 1.0f, 0.98f)));
  expect_near(global_vec3("cloud_shade"), linear(Color(0.68f, 0.78f, 0.94f)));
  expect_near(global_vec3("sky_sun"), noon_sun);
  // The light shines from the sun toward the origin.
  expect_near(dn->light()->global_transform().basis.xform(Vec3(0, 0, -1)), -noon_sun);
  EXPECT_FLOAT_EQ(std::get<float>(dn->sky_material()->get_param("night")), 0.0f);

  // Dusk: day 0.5 and the dusk weight at its 0.9 peak tint the horizon, ambient and light warm.
  dn->force(0.2627f);
  // The weight is a triangle over the day factor: 0 at full night and full day, 0.9 at day 0.5. It
  // is taken from the actual daylight so the expected colours follow its small offset from 0.5.
  const float day = dn->daylight, dusk = (1.0f - std::fabs(2.0f * day - 1.0f)) * 0.9f;
  EXPECT_NEAR(dusk, 0.9f, 3e-3f);
  // The order matters: blend night to day first, then pull towards orange. Red goes 0.07 to 0.395
  // at half day, then to about 0.94 at weight 0.9.
  Color mid = Color(0.07f, 0.1f, 0.22f).lerp(Color(0.72f, 0.87f, 0.97f), day);
  expect_near(sky_colour(dn, "horizon"), mid.lerp(Color(1.0f, 0.55f, 0.3f), dusk));
  Color amb = Color(0.2f, 0.25f, 0.45f).lerp(Color(0.72f, 0.74f, 0.8f), day);
  // The ambient takes only 60% of the dusk weight, 0.54 at the peak, so it is tinted less than the
  // horizon.
  expect_near(dn->environment()->ambient_color, amb.lerp(Color(0.7f, 0.5f, 0.5f), dusk * 0.6f));
  EXPECT_FALSE(dn->is_night());

  // Midnight: night colours, full night in the sky, the moon opposite the sun lights the world.
  dn->force(0.0f);
  EXPECT_EQ(dn->forced, 0.0f);  // 0 pins midnight
  expect_near(sky_colour(dn, "top"), Color(0.03f, 0.05f, 0.14f));
  expect_near(dn->light()->color, Color(0.55f, 0.65f, 1.0f));
  EXPECT_FLOAT_EQ(std::get<float>(dn->sky_material()->get_param("night")), 1.0f);
  // sky_sun carries the direction of whichever body gives the light. At midnight the sun is below
  // the horizon, so this is its opposite and points up.
  expect_near(global_vec3("sky_sun"), -dn->sun_dir());
  EXPECT_GT(global_vec3("sky_sun").y, 0.9f);
  EXPECT_NEAR(global_float("sea_light"), 0.22f, 1e-5f);
}

TEST_F(DayNightTest, FollowsTheClockAndAppliesEveryHalfSecond) {
  // One cycle lasts 1200 seconds, so an offset of 600 from this base reads as 0.5 and 300 as 0.25.
  const double base = 1200.0 * 1500000.0;  // a whole number of cycles
  Time::set_fake_unix(base + 600.0);
  EXPECT_NEAR(DayNight::clock_time(), 0.5, 1e-9);
  dn->force(-0.5f);  // any negative value returns to the clock
  EXPECT_NEAR(dn->time, 0.5f, 1e-6f);
  Time::set_fake_unix(base + 300.0);
  // Four steps add up to 0.4 s, short of the half second, so the old time stands. The two steps
  // after that pass it and the new clock time is taken.
  steps(0.4);
  EXPECT_NEAR(dn->time, 0.5f, 1e-6f);  // not yet
  steps(0.2);
  EXPECT_NEAR(dn->time, 0.25f, 1e-6f);
  // Pinned, the clock no longer moves it.
  dn->force(0.75f);
  // Half a second past the three-quarter mark gives about 0.7504, so following the clock by
  // mistake would differ from the pinned 0.75.
  Time::set_fake_unix(base + 900.5);
  steps(1.0);
  EXPECT_FLOAT_EQ(dn->time, 0.75f);
  EXPECT_TRUE(dn->is_in_group("day_night"));
  EXPECT_EQ(RenderingServer::get().environment(), dn->environment());
  EXPECT_EQ(dn->environment()->background, Environment::Background::SKY);
  EXPECT_EQ(dn->environment()->sky_radiance_size, 32);
  EXPECT_FALSE(dn->environment()->sky_reflections);
  EXPECT_FALSE(dn->environment()->ambient_from_sky);
}

TEST_F(DayNightTest, StormAndDimThresholds) {
  dn->force(0.5f);
  struct Call {
    bool storm;  // else dim
    float before, value;
    bool applies;
  };
  // A change as small as 0.005 in storm or 0.002 in dim is ignored, unless it leaves or reaches 0,
  // or brings dim to 1. Those exceptions let a slow ramp start and finish exactly at its ends. The
  // value 7.0 checks the clamp to 1.
  const Call calls[] = {{true, 0.0f, 0.005f, true},  {true, 0.01f, 0.015f, false}, {true, 0.004f, 0.0f, true},
                        {true, 0.5f, 0.52f, true},   {true, 0.3f, 7.0f, true},     {false, 0.997f, 1.0f, true},
                        {false, 0.498f, 0.5f, false}, {false, 0.0f, 0.003f, true},  {false, 0.003f, 0.0f, true}};
  for (const Call& c : calls) {
    SCOPED_TRACE(::testing::Message() << (c.storm ? "storm " : "dim ") << c.before << " -> " << c.value);
    if (c.storm) {
      dn->set_storm(c.before);
      // The setter may have ignored the starting value as too small a change, so the field is
      // written directly and force then applies it.
      dn->storm = c.before;  // exactly the starting value, whatever the threshold did
    } else {
      dn->set_dim(c.before);
      dn->dim = c.before;
    }
    dn->force(0.5f);
    float energy = dn->light()->energy;
    // The light's energy serves as a marker: it stays at -1 only if the setter returned without
    // applying anything.
    dn->light()->energy = -1.0f;  // an application writes it back
    if (c.storm) {
      dn->set_storm(c.value);
    } else {
      dn->set_dim(c.value);
    }
    EXPECT_EQ(dn->light()->energy != -1.0f, c.applies);
    float now = c.storm ? dn->storm : dn->dim;
    EXPECT_FLOAT_EQ(now, c.applies ? std::clamp(c.value, 0.0f, 1.0f) : c.before);
    if (!c.applies) dn->light()->energy = energy;
  }
  dn->set_dim(0.0f);
  // Fog is on exactly while there is a storm.
  dn->set_storm(0.0f);
  EXPECT_FALSE(dn->environment()->fog_enabled);
  dn->set_storm(0.005f);
  EXPECT_TRUE(dn->environment()->fog_enabled);
  // Density grows in proportion to the storm, up to 0.0025 at full strength.
  EXPECT_NEAR(dn->environment()->fog_density, 0.0025f * 0.005f, 1e-7f);
  dn->set_storm(1.0f);
  // A full storm leaves 45% of the noon energy: 0.75 * 0.45 = 0.3375.
  EXPECT_NEAR(dn->light()->energy, 0.75f * 0.45f, 1e-5f);
  expect_near(sky_colour(dn, "top"), Color(0.12f, 0.15f, 0.2f));
  expect_near(sky_colour(dn, "horizon"), Color(0.3f, 0.36f, 0.4f));
  expect_near(global_vec3("cloud_lit"), linear(Color(0.42f, 0.46f, 0.5f)));
  // The sea never sees the storm.
  expect_near(global_vec3("sea_horizon"), linear(Color(0.72f, 0.87f, 0.97f)));
  expect_near(global_vec3("sea_ambient"), linear(Color(0.72f, 0.74f, 0.8f)));
  dn->set_storm(0.0f);
  EXPECT_FALSE(dn->environment()->fog_enabled);
}

TEST_F(DayNightTest, DungeonLightingOverridesDimAndComesBack) {
  dn->force(0.5f);
  dn->set_dim(0.5f);
  // Dim blends towards the dungeon light. At 0.5 the ambient energy is halfway between 1.0 and
  // 0.62, which is 0.81, and the light drops from 0.75 to 0.375.
  expect_near(dn->environment()->ambient_color, Color(0.72f, 0.74f, 0.8f).lerp(DayNight::DUNGEON_AMBIENT, 0.5f));
  EXPECT_NEAR(dn->environment()->ambient_energy, 0.81f, 1e-5f);
  EXPECT_NEAR(dn->light()->energy, 0.375f, 1e-5f);
  // Dungeon mode acts as a full dim whatever the stored value is, so the light goes to 0 and the
  // ambient takes the dungeon colour outright.
  dn->set_dungeon(true);
  dn->set_storm(0.6f);
  expect_near(dn->environment()->ambient_color, DayNight::DUNGEON_AMBIENT);
  EXPECT_FLOAT_EQ(dn->environment()->ambient_energy, 0.62f);
  EXPECT_EQ(dn->light()->energy, 0.0f);
  EXPECT_TRUE(dn->environment()->fog_enabled);  // a storm in dungeon mode still brings fog
  expect_near(global_vec3("sea_ambient"), linear(Color(0.72f, 0.74f, 0.8f)));
  // The storm is cleared first because it also lowers the light, and the last checks expect the
  // same figures as before the dungeon.
  dn->set_storm(0.0f);
  dn->set_dungeon(false);  // the stored dim is back
  EXPECT_NEAR(dn->environment()->ambient_energy, 0.81f, 1e-5f);
  EXPECT_NEAR(dn->light()->energy, 0.375f, 1e-5f);
}

TEST_F(DayNightTest, CloudLayerFromItsSeed) {
  auto puff = Clouds::puff_mesh();
  ASSERT_EQ(puff->surface_count(), 1);
  EXPECT_EQ(puff->surface_arrays(0).vertex_count(), 266u);
  EXPECT_EQ(puff->surface_arrays(0).indices.size(), 378u * 3u);
  EXPECT_TRUE(puff->surface_arrays(0).is_valid());

  auto a = Clouds::layout(), b = Clouds::layout();
  std::set<std::pair<int, int>> spots;
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    // Exact equality, without tolerance: two calls must give identical transforms.
    EXPECT_TRUE(a[i].origin == b[i].origin && a[i].basis.m == b[i].basis.m);  // the same every time
    const Vec3 p = a[i].origin;
    // The 260 and the 12 below are the allowance for a puff's offset beyond the base ranges of
    // 3000 and 170 to 300.
    EXPECT_LE(std::fabs(p.x), 3000.0f + 260.0f);
    EXPECT_LE(std::fabs(p.z), 3000.0f + 260.0f);
    EXPECT_GE(p.y, 170.0f - 12.0f);
    EXPECT_LE(p.y, 300.0f + 12.0f);
    // Height over width within the drawn factors: the basis stretches y by w times 0.8..1.1.
    const float w = glm::length(Vec3(a[i].basis.m[1][0], a[i].basis.m[1][1], a[i].basis.m[1][2]));
    EXPECT_GE(w, 60.0f * 0.8f - 0.01f);
    EXPECT_LE(w, 150.0f * 1.1f + 0.01f);
    // Cutting to whole units makes puffs at nearly the same place count as one spot, so a stacked
    // layout would leave the set small.
    spots.insert({int(p.x), int(p.z)});
  }
  EXPECT_GT(spots.size(), 50u);  // spread out, not stacked

  auto* clouds = tree->root()->add_child(std::make_unique<Clouds>());
  tree->step(0.016);
  EXPECT_EQ(clouds->name(), "Clouds");
  ASSERT_TRUE(clouds->multimesh());
  EXPECT_EQ(clouds->multimesh()->instance_count(), Clouds::COUNT);
  EXPECT_EQ(clouds->cast_shadow(), ShadowCasting::OFF);
  EXPECT_EQ(clouds->gi_mode(), GeometryInstance3D::GIMode::DISABLED);
  // The box is set by hand and reaches 50000 to each side, far beyond the 3260 the puffs can
  // reach, so the layer is not culled while the camera is among or near them.
  EXPECT_EQ(clouds->custom_aabb().position, Vec3(-50000.0f, -100.0f, -50000.0f));
  EXPECT_EQ(clouds->custom_aabb().size, Vec3(100000.0f, 1000.0f, 100000.0f));
  auto mat = clouds->multimesh()->mesh()->surface_material(0);
  ASSERT_TRUE(mat);
  EXPECT_EQ(mat->name, "clouds");
}

}  // namespace
}  // namespace vt
