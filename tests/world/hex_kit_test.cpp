// The hex kit from the generated kit file: every piece with its kinds, collision, arrays and parts;
// the surface rule; the material cache; bad kit files; and readers on worker threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "engine/assets/gltf_loader.h"
#include "engine/assets/gltf_writer.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/render/shader_material.h"
#include "world/kit/hex_kit.h"
#include "tests/support/error_lines.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

using Logs = test::ErrorLines;

// The kit is static and one test points it at broken files, so the real path is set before and
// after each test. Loading waits for the first question asked, not for use_kit().
class HexKitTest : public ::testing::Test {
 protected:
  void SetUp() override { HexKit::use_kit(HexKit::PATH); }
  void TearDown() override { HexKit::use_kit(HexKit::PATH); }
};

// Searching backwards from position 0 can match only at the very start, so the rest of the string
// is never scanned.
bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

TEST_F(HexKitTest, EveryPieceIsWhole) {
  const std::set<std::string> kinds(HexKit::KINDS.begin(), HexKit::KINDS.end());
  // Collects the names so that the count at the end catches a piece listed twice; the loop alone
  // would pass over it.
  std::set<std::string> names;
  for (const char* piece : HexKit::PIECES) {
    SCOPED_TRACE(piece);
    names.insert(piece);
    ASSERT_TRUE(HexKit::has(piece));
    auto mesh = HexKit::mesh(piece);
    ASSERT_TRUE(mesh);
    const auto& k = HexKit::kinds(piece);
    // Kinds, mesh surfaces and arrays share one index, so entry s means the same surface in all
    // three. This is an assert because the loop below relies on it.
    ASSERT_EQ(int(k.size()), mesh->surface_count());
    EXPECT_EQ(std::set<std::string>(k.begin(), k.end()).size(), k.size()) << "one surface per kind";
    const auto& kf = HexKit::kind_faces(piece);
    for (size_t s = 0; s < k.size(); ++s) {
      EXPECT_TRUE(kinds.count(k[s])) << k[s];
      const MeshArrays& a = HexKit::arrays(piece, int(s));
      ASSERT_FALSE(a.positions.empty());
      EXPECT_EQ(a.normals.size(), a.positions.size());
      EXPECT_EQ(a.colors.size(), a.positions.size());
      EXPECT_FALSE(a.indices.empty());
      // Checks both directions at once: a roof without texture coordinates fails, and so does any
      // other kind that has them.
      EXPECT_EQ(a.uvs.empty(), k[s] != "roof") << "texture coordinates on roofs only";
      // Compares pointers: the mesh must carry the cached material itself, not an equal copy.
      EXPECT_EQ(mesh->surface_material(int(s)), HexKit::material(k[s])) << "dressed in the kind's material";
      ASSERT_TRUE(kf.count(k[s]));
      // The faces hold one point for each index, three to a triangle, so the two sizes match
      // without any division.
      EXPECT_EQ(kf.at(k[s]).size(), a.indices.size()) << "every render triangle under its kind";
    }
    const auto& faces = HexKit::faces(piece);
    // Twelve points are four triangles, the least that counts as a collision shape here.
    EXPECT_GE(faces.size(), 12u) << "collision";
    EXPECT_EQ(faces.size() % 3, 0u);
    // Collision stays within the drawing; pieces stand on the ground, terrain sinks into it a little.
    AABB box = HexKit::aabb(piece);
    const std::string n = piece;
    // The mine is matched by its full name, because it sinks into the ground as terrain does
    // although the other buildings must not.
    bool terrain = starts(n, "rock") || starts(n, "hill") || starts(n, "mountain") || n == "building_mine_blue";
    EXPECT_LE(box.position.y, 0.01f);
    EXPECT_GE(box.position.y, terrain ? -0.2f : -0.01f);
    EXPECT_GT(box.size.y, 0.03f);
    EXPECT_LT(std::max(box.size.x, box.size.z), 1.05f) << "fits a tile";
    for (const Vec3& p : faces) EXPECT_TRUE(box.grow(0.01f).has_point(p));
  }
  EXPECT_EQ(names.size(), 70u);
}

TEST_F(HexKitTest, SpinnersAndBreakables) {
  struct Case {
    const char* piece;
    const char* spinner;  // a name part of its spinner, or null
    int breakables;
  };
  // The last row names a piece that does not exist: the answer must be two empty lists.
  const Case cases[] = {
      {"building_windmill_blue", "_fan", 0}, {"building_watermill_blue", "mill_wheel", 0},
      {"building_lumbermill_blue", "mill_wheel", 0}, {"building_market_blue", nullptr, 2},
      {"building_destroyed", nullptr, 2}, {"building_grain", nullptr, 2},
      {"building_castle_blue", nullptr, 0}, {"barrel", nullptr, 0}, {"no_such_piece", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    const auto& spin = HexKit::spinners(c.piece);
    // Asserted before spin[0] is touched; the rows with a null name part expect an empty list.
    ASSERT_EQ(spin.size(), c.spinner ? 1u : 0u);
    if (c.spinner) {
      ASSERT_TRUE(spin[0].mesh);
      EXPECT_NE(spin[0].mesh->name().find(c.spinner), std::string::npos);
      EXPECT_EQ(int(spin[0].kinds.size()), spin[0].mesh->surface_count());
      // The part is placed up off the ground, within the piece, and centred on its own axis.
      Vec3 at = spin[0].transform.origin;
      EXPECT_GT(at.y, 0.1f);
      EXPECT_TRUE(HexKit::aabb(c.piece).grow(0.2f).has_point(at));
      AABB own = spin[0].mesh->aabb();
      // Only x and y are held near zero. The centre's z is left free, so the part may lie off
      // centre along that axis.
      EXPECT_NEAR(own.center().x, 0.0f, 0.02f);
      EXPECT_NEAR(own.center().y, 0.0f, 0.02f);
    }
    const auto& br = HexKit::breakables(c.piece);
    ASSERT_EQ(int(br.size()), c.breakables);
    for (const auto& b : br) {
      ASSERT_TRUE(b.mesh);
      EXPECT_EQ(int(b.kinds.size()), b.mesh->surface_count());
      // In the piece's coordinates: within its footprint.
      AABB own = b.mesh->aabb(), piece = HexKit::aabb(c.piece).grow(0.05f);
      // Both boxes are aligned to the axes, so having two opposite corners inside means the whole
      // part is inside.
      EXPECT_TRUE(piece.has_point(own.position) && piece.has_point(own.position + own.size));
    }
  }
}

TEST_F(HexKitTest, SurfaceRule) {
  // Each row is piece, kind, expected surface. The same kind depends on the piece: "plain" is
  // leaves on a tree, grass on a hill and rock on a mountain.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"tree_single_A", "wood", "wood"},    {"tree_single_A", "plain", "leaves"}, {"hill_single_C", "plain", "grass"},
      {"hill_single_C", "stone", "rock"},   {"mountain_A_grass", "plain", "rock"}, {"rock_single_B", "stone", "rock"},
      {"wall_straight", "plaster", "stone"}, {"barrel", "roof", "roof"},          {"building_castle_blue", "stone", "stone"},
  };
  for (const auto& [piece, kind, want] : cases) EXPECT_EQ(HexKit::surface(piece, kind), want) << piece << " " << kind;
}

// A material that is not a shader material gives an empty value, and std::get on a type the value
// does not hold throws, so a wrong material fails the test instead of passing unseen.
ShaderValue param(const std::shared_ptr<Material>& m, const char* name) {
  auto sm = std::dynamic_pointer_cast<ShaderMaterial>(m);
  return sm ? sm->get_param(name) : ShaderValue();
}

TEST_F(HexKitTest, MaterialCache) {
  const Color white(1, 1, 1, 1);
  auto stone = HexKit::material("stone");
  ASSERT_TRUE(stone);
  // Spelling out the default arguments must lead to the same cache entry as leaving them out.
  EXPECT_EQ(HexKit::material("stone", white, 0.0f, 0.0f), stone);
  auto frosty = HexKit::material("stone", white, 0.004f);
  // 0.004 and 0.001 both round to 0.00, so the second request gets the first one's material. A
  // request with no frost at all still has a material of its own.
  EXPECT_EQ(HexKit::material("stone", white, 0.001f), frosty) << "keys agree to two decimals";
  EXPECT_NE(frosty, stone);
  EXPECT_EQ(std::get<float>(param(frosty, "frost")), 0.004f) << "the first request's frost";
  EXPECT_NE(HexKit::material("wood", Color(1, 0, 0, 1)), HexKit::material("wood", Color(1, 0, 0, 0.5f)));
  // The key is the kind, the colour as RGBA in hex, then frost and scale to two decimals. An alpha
  // of 0.5 is 127.5 of 255 and rounds up to 128, hex 80.
  EXPECT_EQ(HexKit::material_key("wood", Color(1, 0, 0, 0.5f), 0.25f, 6.6f), "wood ff000080 0.25 6.60");
  auto glass = HexKit::material("glass");
  // Glass ignores colour, frost and scale, so every request shares one material.
  EXPECT_EQ(HexKit::material("glass", Color(0.2f, 0.3f, 0.4f, 1), 0.5f, 3.0f), glass);

  // Projection and gain: world projection by default, object space when placed at a scale, roofs by
  // their texture coordinates; the texture's average is lifted to 0.95 with a gain of at most 3.
  EXPECT_EQ(std::get<int>(param(stone, "triplanar")), 2);
  EXPECT_FLOAT_EQ(std::get<float>(param(stone, "tri_scale")), 0.3f);
  auto local = HexKit::material("plaster", white, 0.0f, 6.6f);
  EXPECT_EQ(std::get<int>(param(local, "triplanar")), 1);
  // Placing at a scale multiplies the kind's own projection scale: 0.25 * 6.6 = 1.65.
  EXPECT_NEAR(std::get<float>(param(local, "tri_scale")), 0.25f * 6.6f, 1e-5f);
  auto roof = HexKit::material("roof");
  EXPECT_EQ(std::get<int>(param(roof, "triplanar")), 0);
  EXPECT_EQ(std::get<Vec2>(param(roof, "uv_scale")), Vec2(0.4f, 0.4f));
  // Pairs the first table entry with "stone", so this check depends on the order of TEX.
  Color avg = kit_texture_average(HexKit::TEX[0].texture);
  Color albedo = std::get<Color>(param(stone, "albedo"));
  // An average of 0.5 gives a gain of 1.9, while 0.2 would give 4.75 and is cut to 3. The next
  // check reaches 0.95 only where the cap does not bite, that is for averages from about 0.32
  // upwards.
  EXPECT_NEAR(albedo.r, std::min(0.95f / avg.r, 3.0f), 1e-4f);
  EXPECT_NEAR(albedo.r * avg.r, 0.95f, 0.01f) << "a light texture is lifted to 0.95";
  EXPECT_FLOAT_EQ(std::get<float>(param(stone, "sway")), HexKit::SWAY);
  auto plain = HexKit::material("plain", Color(0.2f, 0.4f, 0.6f, 1));
  // With no texture to lift, the requested colour goes through without any gain.
  EXPECT_EQ(std::get<Color>(param(plain, "albedo")), Color(0.2f, 0.4f, 0.6f, 1));
  EXPECT_FALSE(std::get<bool>(param(plain, "use_tex")));
  EXPECT_EQ(std::get<Color>(param(HexKit::material("moss"), "albedo")), white) << "an unknown kind is untextured";
}

// Asking for arrays the kit does not have is answered empty with an error line.
TEST_F(HexKitTest, ArraysOutOfRange) {
  // The three ways to miss: an unknown piece, an index past the last surface and a negative one.
  const std::pair<const char*, int> cases[] = {{"no_such_piece", 0}, {"barrel", 99}, {"barrel", -1}};
  for (const auto& [piece, s] : cases) {
    // A new log for each case, so the count of one belongs to that case alone.
    Logs logs;
    EXPECT_TRUE(HexKit::arrays(piece, s).positions.empty());
    EXPECT_EQ(logs.with(piece), 1) << piece << " " << s;
  }
}

// Missing, truncated and broken kit files: one error naming the file, never a second load, and the
// whole pieces stay usable.
TEST_F(HexKitTest, BadKitFiles) {
  // The process id keeps test runs going on at the same time out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("vt_hexkit_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ifstream in(Paths::res("world/kit/hex_kit.glb"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Makes sure the real kit was read; otherwise the cut file would be half of nothing and prove
  // little.
  ASSERT_GT(bytes.size(), 10000u);
  // The temporary stream closes at the end of this statement, so the file is fully written before
  // the kit opens it.
  std::ofstream((dir / "cut.glb").string(), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  for (const char* f : {"none.glb", "cut.glb"}) {
    SCOPED_TRACE(f);
    std::string path = (dir / f).string();
    // Listening starts before use_kit(), and six questions follow. One line in total shows that a
    // failed load is remembered and not tried again for each question.
    Logs logs;
    HexKit::use_kit(path);
    EXPECT_FALSE(HexKit::has("barrel"));
    EXPECT_FALSE(HexKit::mesh("barrel"));
    EXPECT_TRUE(HexKit::kinds("barrel").empty());
    EXPECT_TRUE(HexKit::kind_faces("barrel").empty());
    AABB box = HexKit::aabb("barrel");
    EXPECT_EQ(box.position, Vec3(0));
    EXPECT_EQ(box.size, Vec3(0));
    EXPECT_EQ(logs.with(path), 1) << "one error, no second attempt";
    EXPECT_EQ(logs.with("HexKit: run tools/bake_hex_kit"), 1);
  }
  // Pieces without their kinds, with a kind too few, or with collision that is not whole triangles.
  SceneDesc sc;
  ASSERT_TRUE(GltfLoader::load(Paths::res("world/kit/hex_kit.glb"), sc));
  // Returns a reference into sc, so the edits below change the scene that is then written out.
  auto node = [&](const char* name) -> SceneNodeDesc& { return sc.nodes[size_t(sc.find_node(name))]; };
  node("barrel").extras.erase("kinds");
  node("sack").extras["kinds"] = Json::array();
  // Two numbers do not make even one point, and a triangle needs nine.
  node("tent").extras["faces"] = Json::array({1.0, 2.0});
  std::string broken = (dir / "broken.glb").string();
  ASSERT_TRUE(GltfWriter::write(sc, broken));
  {
    Logs logs;
    HexKit::use_kit(broken);
    for (const char* gone : {"barrel", "sack", "tent"}) EXPECT_FALSE(HexKit::has(gone)) << gone;
    EXPECT_TRUE(HexKit::has("crate_open"));
    EXPECT_TRUE(HexKit::mesh("building_windmill_blue"));
    EXPECT_EQ(HexKit::spinners("building_windmill_blue").size(), 1u);
    EXPECT_EQ(logs.with(broken), 1);
    // The rejected pieces are gathered into one line, in this order, instead of one error each.
    EXPECT_EQ(logs.with("barrel, sack, tent"), 1);
  }
  fs::remove_all(dir);
}

// After the warm-up on the main thread, worker threads read the kit at once without a race.
TEST_F(HexKitTest, WorkersReadAfterTheWarmUp) {
  {
    // Without the warm-up, a worker's first question loads the kit: complete, but an error line.
    Logs logs;
    bool has = false;
    // Joined at once, so the plain bool is read only after the worker has finished with it.
    std::thread([&has] { has = HexKit::has("barrel"); }).join();
    EXPECT_TRUE(has);
    EXPECT_EQ(logs.with("worker thread"), 1);
    // Names the kit file again, so that the warm-up below has a load to do on this thread.
    HexKit::use_kit(HexKit::PATH);
  }
  HexKit::warm();
  std::atomic<long> points{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&points, t] {
      for (int i = 0; i < 70; ++i) {
        // The threads start 17 pieces apart, at 0, 17, 34 and 51, and wrap round at 70. Each one
        // visits every piece, but at any moment they tend to be reading different ones.
        const char* piece = HexKit::PIECES[size_t((i + t * 17) % 70)];
        long n = 0;
        if (!HexKit::has(piece)) continue;
        for (const auto& [kind, tris] : HexKit::kind_faces(piece)) n += long(tris.size());
        n += long(HexKit::breakables(piece).size()) + long(HexKit::arrays(piece, 0).positions.size());
        n += HexKit::aabb(piece).size.y > 0.0f;
        n += HexKit::surface(piece, "plain").size();
        // The sum is built in a local and added once for each piece; only this addition touches
        // state the workers write in common.
        points += n;
      }
    });
  // All workers must end before the total is read and before points, which they hold by reference,
  // goes away.
  for (auto& w : workers) w.join();
  // 28000 in all, an average of 100 for each visit, so workers that mostly got empty answers would
  // fall short.
  EXPECT_GT(points.load(), 70 * 4 * 100);
}

}  // namespace
}  // namespace vt
