// The hub's grass in the real main scene, offline, as a returning player finds it: none grows in
// the stump's footprint, where it would stand up through the hollow's floor.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/program/hub_session.h"
#include "world/nature/grass_field.h"
#include "world/stump/stump_site.h"

using namespace vt;
using namespace vt::testing;

namespace {

struct StumpGrass : HubSession {};

TEST_F(StumpGrass, NoGrassGrowsInTheStumpsFootprint) {
  auto* grass = dynamic_cast<GrassField*>(main->get_node("Grass"));
  ASSERT_NE(grass, nullptr);
  auto* site = dynamic_cast<StumpSite*>(main->stump_site);
  ASSERT_NE(site, nullptr);
  const Vec3 c = site->global_position();
  const float r = StumpSite::outer_radius();
  // The scatter's own grid, walked over the footprint and a ring outside it.
  int inside = 0, grassy_inside = 0, outside = 0, grassy_outside = 0;
  for (float dz = -r - 3.0f; dz <= r + 3.0f; dz += 0.25f)
    for (float dx = -r - 3.0f; dx <= r + 3.0f; dx += 0.25f) {
      const float d = std::hypot(dx, dz);
      const bool grassy = grass->density_at(c.x + dx, c.z + dz) > 0.0f;
      if (d <= r) {
        ++inside;
        grassy_inside += grassy;
      } else if (d > r + 1.5f) {
        ++outside;
        grassy_outside += grassy;
      }
    }
  ASSERT_GT(inside, 0);
  EXPECT_EQ(grassy_inside, 0) << "of " << inside << " points in the footprint; floor at "
                              << site->global_position().y + StumpSite::floor_height() << ", ground there "
                              << grass->height_at(c.x, c.z);
  EXPECT_GT(grassy_outside, outside / 4) << "the meadow round the stump keeps its grass";
}

}  // namespace
