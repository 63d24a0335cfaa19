// Armour looks: ids and validation, every piece's geometry (counts, mirror, bounds), the skinned
// gloves, dressing a skeleton, the hide mask, fur-region tagging and the helmeted head's box.
#include "game/avatar/armour_look.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/render/mesh.h"
#include "engine/scene3d/bone_attachment_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/skeleton_3d.h"
#include "engine/scene3d/skin.h"
#include "game/rules/item_table.h"

namespace vt {
namespace {

// Reflects across the plane x = 0, which swaps left and right: (0.3, 0.7, -0.2) becomes (-0.3,
// 0.7, -0.2).
Vec3 mirror(Vec3 v) { return Vec3(-v.x, v.y, v.z); }

// Every corner's mirror image is also a corner. (A loft's quads split along one diagonal, so the
// mirrored quad's triangles differ while the surface is the same; the corners are what must match.
// The squared helmet rings raise float noise near the sides to below a millimetre of model units.)
bool mirror_symmetric(const MeshArrays& s) {
  for (const Vec3& v : s.positions) {
    Vec3 m = mirror(v);
    bool found = false;
    // Each corner is compared with the whole list, so the cost grows with the square of the corner
    // count. The 2484 corners of bone_chest need at most about six million comparisons. A corner
    // on x = 0 is its own mirror image.
    for (const Vec3& w : s.positions)
      if (approx_equal(w, m, 2e-3f)) {
        found = true;
        break;
      }
    if (!found) {
      // Reports the first unmatched corner with its coordinates and stops, so that one lopsided
      // part does not flood the output.
      ADD_FAILURE() << "no mirror for the corner " << v.x << "," << v.y << "," << v.z;
      return false;
    }
  }
  return true;
}

// Builds one set of ids from the item table and one from the looks, then compares them, so an id
// missing on either side fails. Armour items whose set has no look row are left out of the table
// side, and the slot must agree in both places.
TEST(ArmourLook, EveryArmourOfTheItemTableHasALookAndNothingElseDoes) {
  std::set<std::string> table, looks;
  for (const ItemRow& r : ItemTable::ITEMS())
    if (r.category == "armour" && ArmourLook::row(ArmourLook::set_of(r.id))) {
      table.insert(r.id);
      EXPECT_EQ(ArmourLook::slot_of(r.id), r.slot) << r.id;
    }
  for (const std::string& id : ArmourLook::ids()) {
    looks.insert(id);
    EXPECT_TRUE(ItemTable::has(id)) << id;
  }
  // Sixteen sets with four slots would give 64 pieces. The lower total shows that some sets are
  // incomplete: rope has gloves but no helmet.
  EXPECT_EQ(looks.size(), 52u);
  EXPECT_EQ(table, looks);
  EXPECT_FALSE(ArmourLook::has("bone_fragment"));
  EXPECT_FALSE(ArmourLook::has("rope_helmet"));
  EXPECT_EQ(ArmourLook::slot_of("bone_sword"), "");
}

TEST(ArmourLook, SetsKeepTheirTiersColours) {
  ASSERT_EQ(ArmourLook::SETS.size(), 16u);
  for (const char* gem : {"ruby", "emerald", "onyx"}) {
    const auto* t1 = ArmourLook::row(std::string(gem) + "1");
    const auto* t2 = ArmourLook::row(std::string(gem) + "2");
    const auto* t3 = ArmourLook::row(std::string(gem) + "3");
    // The rows are dereferenced below, so a missing tier must end the test here.
    ASSERT_TRUE(t1 && t2 && t3);
    // The sum of the three channels stands in for brightness. The first colour must get brighter
    // with every tier, while the second colour is one fixed value for tier 2 and another for tier
    // 3, whatever the gem.
    EXPECT_LT(t1->a.r + t1->a.g + t1->a.b, t2->a.r + t2->a.g + t2->a.b);
    EXPECT_LT(t2->a.r + t2->a.g + t2->a.b, t3->a.r + t3->a.g + t3->a.b);
    EXPECT_EQ(t2->b, Color(0.3f, 0.2f, 0.05f));
    EXPECT_EQ(t3->b, Color(0.6f, 0.45f, 0.1f));
  }
}

// Entries are judged one by one: a chest piece in the helmet slot is dropped while the gloves
// beside it are kept. Input that is not a JSON object gives an empty result, and a value that is
// not a string is dropped like an unknown id.
TEST(ArmourLook, ValidWornKeepsOnlyRightlySlottedArmour) {
  struct Case {
    Json in;
    WornArmour out;
  };
  std::string long_id = "bone_helmet" + std::string(30, 'x');  // 41 characters
  // Forty characters: 11 of a real id and 29 spaces. With the "z" added below it has 41, so code
  // that cut it to 40 and trimmed the spaces would arrive at rope_gloves. The expected empty
  // result shows that a long id is refused, not shortened.
  std::string cut40 = "rope_gloves" + std::string(29, ' ');
  const Case cases[] = {
      {Json{{"helmet", "bone_chest"}, {"gloves", "rope_gloves"}, {"legs", "bone_belt"}}, {{"gloves", "rope_gloves"}}},
      {Json::array({"bone_helmet"}), {}},
      {Json(5), {}},
      {Json(), {}},
      {Json{{"helmet", long_id}}, {}},
      {Json{{"gloves", cut40 + "z"}}, {}},
      {Json{{"helmet", 7}, {"chest", Json::array()}, {"belt", ""}, {"gloves", "bone_gloves"}},
       {{"gloves", "bone_gloves"}}},
      {Json{{"helmet", "iron_helmet"}, {"chest", "iron_chest"}, {"belt", "iron_belt"}, {"gloves", "iron_gloves"}},
       {{"helmet", "iron_helmet"}, {"chest", "iron_chest"}, {"belt", "iron_belt"}, {"gloves", "iron_gloves"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ArmourLook::valid_worn(c.in), c.out) << json_text(c.in);
  EXPECT_EQ(long_id.size(), 41u);
}

TEST(ArmourLook, HideMaskFollowsWornSlots) {
  // A helmet alone gives 2 and a chest alone gives 4. All four slots give 31, so belt and gloves
  // add 25 between them. A piece in the wrong slot or an unknown id adds nothing, so the mask
  // agrees with what is really shown.
  const std::pair<WornArmour, int> cases[] = {
      {{{"helmet", "bark_helmet"}}, 2},
      {{{"helmet", "bone_helmet"}, {"chest", "iron_chest"}, {"belt", "serpent_belt"}, {"gloves", "ruby1_gloves"}}, 31},
      {{{"helmet", "bone_chest"}, {"gloves", ""}, {"belt", "nothing"}}, 0},
      {{{"chest", "onyx3_chest"}}, 4},
  };
  for (const auto& [worn, mask] : cases) EXPECT_EQ(ArmourLook::hide_mask(worn), mask);
}

TEST(ArmourLook, ArmRestMirrorsTheLeftFrames) {
  Transform3D r = ArmourLook::arm_rest("Hand.R");
  EXPECT_TRUE(approx_equal(r.origin, Vec3(4.49f, 0.966f, 0.0f)));
  for (const auto& row : ArmourLook::ARM_REST) {
    // Replaces the last two characters of the name, so every row of ARM_REST has to be a left bone
    // ending in ".L".
    std::string left = row.bone, right = left.substr(0, left.size() - 2) + ".R";
    Transform3D l = ArmourLook::arm_rest(left), rr = ArmourLook::arm_rest(right);
    EXPECT_TRUE(approx_equal(l.origin, row.origin));
    EXPECT_TRUE(approx_equal(rr.origin, mirror(row.origin)));
    // A point off all three axes, so that every axis of the frame affects the result. Comparing
    // origins alone would miss a wrong rotation.
    Vec3 p(0.3f, 0.7f, -0.2f);
    // Mirroring a point and then applying the right frame must equal applying the left frame and
    // then mirroring. This ties the right rotation to the left one.
    EXPECT_TRUE(approx_equal(rr.xform(mirror(p)), mirror(l.xform(p)), 1e-5f)) << right;
  }
  auto skin = ArmourLook::skin();
  ASSERT_EQ(skin->bind_count(), 14);
  // The same pointer on each call: one skin is shared by all wearers, so a change made to it would
  // reach every pair of gloves.
  EXPECT_EQ(skin, ArmourLook::skin());
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(skin->binds[size_t(i)].bone, ArmourLook::GLOVE_BONES[size_t(i)]);
    // The inverse bind has to cancel the bone's rest frame. If it did not, gloves would be
    // displaced even on a skeleton at rest.
    Transform3D id = skin->binds[size_t(i)].inverse_bind * ArmourLook::arm_rest(skin->binds[size_t(i)].bone);
    EXPECT_TRUE(approx_equal(id.origin, Vec3(0), 1e-4f));
  }
}

// Builds every look in its unskinned form and checks that it is one surface of finite, unit-normal
// triangles without bone data. The box limits then catch a piece built at the wrong scale or in
// the wrong frame.
TEST(ArmourLook, EveryPieceBuildsFiniteAndInItsPlace) {
  for (const std::string& id : ArmourLook::ids()) {
    MeshData d = ArmourLook::_build(id, false);
    ASSERT_EQ(d.surface_count(), 1) << id;
    const MeshArrays& s = d.surfaces[0];
    std::string why;
    EXPECT_TRUE(s.is_valid(&why)) << id << " " << why;
    ASSERT_GT(s.positions.size(), 100u) << id;
    // Corners are not shared between triangles, so the position count is a multiple of three.
    // Other tests rely on this when they step through triangles by threes.
    EXPECT_EQ(s.positions.size() % 3, 0u);
    EXPECT_EQ(s.uvs.size(), s.positions.size());
    EXPECT_TRUE(s.bones.empty());
    for (const Vec3& p : s.positions) ASSERT_TRUE(is_finite(p)) << id;
    for (const Vec3& n : s.normals) ASSERT_NEAR(glm::length(n), 1.0f, 1e-3f) << id;
    AABB box = s.aabb();
    std::string slot = ArmourLook::slot_of(id);
    // In the bone frames: a head is about 1.4 wide, the body about 2, a glove about 0.7 long.
    if (slot == "helmet") {
      EXPECT_GT(box.size.x, 1.4f) << id;
      EXPECT_LT(box.size.x, 3.2f) << id;
      EXPECT_GT(box.end().y, 1.5f) << id;
    } else if (slot == "chest") {
      EXPECT_GT(box.size.x, 2.0f) << id;
      EXPECT_LT(box.size.x, 3.6f) << id;
      // The Body bone rests at y = -1, so a model height of -0.38 is 0.62 in the bone's frame.
      EXPECT_NEAR(box.position.y, 1.0f - 0.38f, 0.05f) << id;
    } else if (slot == "belt") {
      EXPECT_GT(box.size.x, 1.6f) << id;
      EXPECT_LT(box.size.x, 2.4f) << id;
    } else {
      EXPECT_GT(box.size.length(), 0.6f) << id;
      EXPECT_LT(box.size.length(), 3.5f) << id;
    }
  }
}

TEST(ArmourLook, FacesWindCounterClockwiseFromOutside) {
  for (const char* id : {"bone_chest", "rope_helmet", "bark_helmet", "serpent_belt", "cbone_gloves"}) {
    // An id without a look is skipped here, as happens with rope_helmet.
    if (!ArmourLook::has(id)) continue;
    const MeshData d = ArmourLook::_build(id, true);
    const MeshArrays& s = d.surfaces[0];
    for (size_t i = 0; i + 2 < s.positions.size(); i += 3) {
      // The cross product of two edges gives the direction the corner order implies, and it must
      // agree with the stored normal. In the glove pair this also covers the right hand, where
      // mirroring reverses the winding unless two corners are swapped.
      Vec3 w = glm::cross(s.positions[i + 1] - s.positions[i], s.positions[i + 2] - s.positions[i]);
      // A triangle collapsed to a line or point has no direction to compare.
      if (glm::length(w) < 1e-9f) continue;
      ASSERT_GT(glm::dot(w, s.normals[i]), 0.0f) << id << " triangle " << i / 3;
    }
  }
  // The cuirass, drawn first, faces away from the body's axis all round.
  const MeshData chest = ArmourLook::_build("bone_chest", false);
  const MeshArrays& s = chest.surfaces[0];
  // Relies on drawing order: the first 120 triangles must be the cuirass. The centre's y is
  // dropped, so the normal is compared with the horizontal direction away from the axis.
  for (size_t i = 0; i < 120 * 3; i += 3) {
    Vec3 c = (s.positions[i] + s.positions[i + 1] + s.positions[i + 2]) / 3.0f;
    ASSERT_GT(glm::dot(s.normals[i], Vec3(c.x, 0, c.z)), 0.0f) << "triangle " << i / 3;
  }
}

TEST(ArmourLook, PieceTriangleCountsFollowTheirTables) {
  const std::pair<const char*, size_t> cases[] = {
      {"bone_helmet", 366},
      {"bark_helmet", 306},
      {"bone_chest", 828},
      {"bone_gloves", 540},
  };
  // The table holds triangles while the mesh holds corners, hence the factor of three: 366
  // triangles are 1098 positions.
  for (const auto& [id, n] : cases) EXPECT_EQ(ArmourLook::_build(id, false).surfaces[0].positions.size(), n * 3) << id;
  // The unskinned mesh is a single glove and the skinned one is a pair, so 540 triangles times
  // three corners times two hands gives 3240.
  EXPECT_EQ(ArmourLook::_build("bone_gloves", true).surfaces[0].positions.size(), 540u * 6);
}

// The meshes are in their bone's frame. Head and Body both rest at x = 0, so the frame's own
// middle plane is the one to mirror across.
TEST(ArmourLook, SymmetricFamiliesMirrorLeftAndRight) {
  for (const char* id : {"bone_helmet", "cbone_helmet", "serpent_helmet", "iron_helmet", "ruby2_helmet", "bone_chest",
                         "cbone_chest", "serpent_chest", "emerald3_chest"})
    EXPECT_TRUE(mirror_symmetric(ArmourLook::_build(id, false).surfaces[0])) << id;
}

TEST(ArmourLook, RopeHelmetHasNoGuardAndASitsHigher) {
  // Lowest point in the head bone frame: the guard's foot at 1.98.
  EXPECT_NEAR(ArmourLook::_build("bone_helmet", false).surfaces[0].aabb().position.y, 1.98f - 1.5f, 1e-4f);
  // The rope family's lowest parts are its hanging tails at the back, well above a guard's foot.
  EXPECT_GT(ArmourLook::_build("bark_helmet", false).surfaces[0].aabb().position.y, 2.15f - 1.5f);
}

TEST(ArmourLook, CboneShapedPauldronsAreWider) {
  // The pauldron's widest ring reaches furthest out in z at the shoulder; compare the depth there.
  auto depth = [](const char* id) {
    // Only corners more than 1.2 from the middle count, which keeps the torso's depth from
    // deciding the result.
    float z = 0;
    const MeshData d = ArmourLook::_build(id, false);
    for (const Vec3& p : d.surfaces[0].positions)
      if (std::fabs(p.x) > 1.2f) z = std::max(z, std::fabs(p.z));
    return z;
  };
  EXPECT_NEAR(depth("iron_chest"), depth("bone_chest") * 1.12f, 0.08f);
  // The tolerance of 0.08 above would accept two equal depths if they were under about 0.67. This
  // lower bound of 5 percent rules that out.
  EXPECT_GT(depth("iron_chest"), depth("bone_chest") * 1.05f);
}

TEST(ArmourLook, OnlySerpentGirdlesAreCheckered) {
  for (const char* id : {"serpent_belt", "gilded_belt", "bone_belt", "bark_belt", "iron_belt"}) {
    const auto* r = ArmourLook::row(ArmourLook::set_of(id));
    const MeshArrays s = ArmourLook::_build(id, false).surfaces[0];
    std::set<std::tuple<float, float, float>> girdle;
    // Relies on drawing order: the first 36 triangles, 108 corners, are the girdle. A set keeps
    // each distinct colour once, so its size is the number of colours used.
    for (size_t i = 0; i < 36 * 3; ++i) girdle.insert({s.colors[i].r, s.colors[i].g, s.colors[i].b});
    // The expected count comes from the row's shape, not from the set's name, since a set may
    // borrow another set's shape.
    size_t want = std::string(r->shape) == "serpent" ? 2 : 1;
    EXPECT_EQ(girdle.size(), want) << id;
  }
}

// The pair is stored as the whole left glove followed by the whole right one in the same triangle
// order, so corner v on the left belongs to half + v on the right.
TEST(ArmourLook, SkinnedGlovesFollowTheirBonesAndMirror) {
  for (const char* id : {"bone_gloves", "cbone_gloves", "serpent_gloves", "rope_gloves", "onyx1_gloves"}) {
    const MeshArrays s = ArmourLook::_build(id, true).surfaces[0];
    // Each corner has four bone entries. Only the first carries weight, and it carries all of it,
    // so every part moves rigidly with one bone.
    ASSERT_EQ(s.bones.size(), s.positions.size() * 4);
    size_t half = s.positions.size() / 2;
    std::set<int> left_bones;
    for (size_t v = 0; v < half; ++v) {
      int bl = s.bones[v * 4], br = s.bones[(half + v) * 4];
      ASSERT_LT(bl, 7);
      // GLOVE_BONES lists seven left bones and then their seven right counterparts in the same
      // order. Reordering that list without keeping the offset of 7 would attach right parts to
      // the wrong bones.
      ASSERT_EQ(br, bl + 7);
      ASSERT_EQ(s.weights[v * 4], 1.0f);
      left_bones.insert(bl);
    }
    EXPECT_EQ(left_bones.size(), 7u) << id;
    EXPECT_EQ(s.bones[0], 0);  // the cuff is drawn first, on the forearm
    // Right triangle k is left triangle k mirrored, with its last two corners swapped.
    for (size_t v = 0; v < half; v += 3) {
      ASSERT_TRUE(approx_equal(s.positions[half + v], mirror(s.positions[v])));
      ASSERT_TRUE(approx_equal(s.positions[half + v + 1], mirror(s.positions[v + 2])));
      ASSERT_TRUE(approx_equal(s.positions[half + v + 2], mirror(s.positions[v + 1])));
    }
    // Each part sits near its own bone at rest.
    for (size_t v = 0; v < half; ++v) {
      // The limit is loose on purpose of covering long parts; it catches a part left at the
      // model's origin or attached to the wrong arm.
      Vec3 o = ArmourLook::arm_rest(ArmourLook::GLOVE_BONES[s.bones[v * 4]]).origin;
      ASSERT_LT(glm::length(s.positions[v] - o), 2.2f) << id;
    }
  }
}

TEST(ArmourLook, EachGlovePartIsWeightedToItsOwnBone) {
  // The bone glove's left half in drawing order: cuff with its spike, mitt with its extras, then
  // the sleeves of Finger1, Finger2, Finger1Tip, Finger2Tip and Thumb.
  const std::pair<int, size_t> runs[] = {
      {0, 80 + 60 + 6}, {1, 72 + 60 + 32 + 60 + 18}, {2, 16}, {4, 16}, {3, 40}, {5, 40}, {6, 40}};
  const MeshData d = ArmourLook::_build("bone_gloves", true);
  const MeshArrays& s = d.surfaces[0];
  size_t tri = 0;
  for (const auto& [bone, count] : runs)
    for (size_t k = 0; k < count; ++k, ++tri)
      for (size_t c = 0; c < 3; ++c) ASSERT_EQ(s.bones[(tri * 3 + c) * 4], bone) << "triangle " << tri;
  // The runs must use up exactly the left half, so a part added to the glove without a run here
  // fails even if its weights are right.
  EXPECT_EQ(tri * 3 * 2, s.positions.size());
}

TEST(ArmourLook, MeshCachesAndGloveSkinnedPair) {
  EXPECT_EQ(ArmourLook::mesh("bone_fragment"), nullptr);
  EXPECT_EQ(ArmourLook::mesh(""), nullptr);
  // Only gloves have a separate worn mesh. The other pieces hang rigidly from a bone and use the
  // plain mesh.
  EXPECT_EQ(ArmourLook::worn_mesh("bone_helmet"), nullptr);
  auto m = ArmourLook::mesh("bone_gloves");
  ASSERT_NE(m, nullptr);
  // Repeated calls return the same object. Dressing can therefore be repeated without building
  // geometry again, and the tests below compare meshes by pointer.
  EXPECT_EQ(m, ArmourLook::mesh("bone_gloves"));
  auto w = ArmourLook::worn_mesh("bone_gloves");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w, ArmourLook::worn_mesh("bone_gloves"));
  EXPECT_FALSE(w->surface_arrays(0).bones.empty());
  EXPECT_EQ(m->name(), "bone_gloves");
}

// The shape is a box around the bare head merged with the helmet's shell. It is empty for a chest
// piece or a helmet that has no look, and never narrower than the bare head.
TEST(ArmourLook, BeetleShapeCoversTheHelmetedHead) {
  EXPECT_TRUE(ArmourLook::beetle_shape("").empty);
  EXPECT_TRUE(ArmourLook::beetle_shape("bone_chest").empty);
  EXPECT_TRUE(ArmourLook::beetle_shape("rope_helmet").empty);
  auto s = ArmourLook::beetle_shape("bone_helmet");
  ASSERT_FALSE(s.empty);
  EXPECT_GE(s.half.x, ArmourLook::BARE_HEAD_SIZE.x * 0.5f * ArmourLook::MODEL_SCALE);
  EXPECT_GT(s.half.y, ArmourLook::BARE_HEAD_SIZE.y * 0.5f * ArmourLook::MODEL_SCALE);
  // The shell holds the dome, guard and rim (about 0.8 out), not the horns.
  EXPECT_NEAR(s.half.x, 0.8f * ArmourLook::MODEL_SCALE, 0.03f * ArmourLook::MODEL_SCALE);
  EXPECT_TRUE(is_finite(s.centre));
  AABB shell = ArmourLook::shell_box("bone_helmet");
  // Both boxes are in the Head bone's frame. The expected centre below is moved to model space by
  // HEAD_BONE, taken relative to EYE, and only then scaled.
  AABB head = AABB(ArmourLook::BARE_HEAD_POS, ArmourLook::BARE_HEAD_SIZE).merge(shell);
  EXPECT_TRUE(
      approx_equal(s.centre, (head.center() + ArmourLook::HEAD_BONE - ArmourLook::EYE) * ArmourLook::MODEL_SCALE));
  EXPECT_NEAR(shell.end().y, 3.07f - 1.5f, 1e-3f);  // the dome's top; the horns are not in the shell
}

// A skeleton with the bones the armour hangs on, at the avatar's rest pose.
std::unique_ptr<Skeleton3D> rig() {
  auto sk = std::make_unique<Skeleton3D>("Skeleton3D");
  sk->add_bone("Body", -1, Transform3D(Vec3(0, -1.0f, 0)));
  sk->add_bone("Head", -1, Transform3D(Vec3(0, 1.5f, 0)));
  sk->add_bone("UpperArm.L", -1,
               Transform3D(Basis(Vec3(0, 0, -1), Vec3(-1, 0, 0), Vec3(0, 1, 0)), Vec3(-0.9f, 0.93f, 0)));
  for (const char* b : ArmourLook::GLOVE_BONES) sk->add_bone(b, -1, ArmourLook::arm_rest(b));
  return sk;
}

// Rigid pieces hang from one attachment per bone, while gloves are skinned to the skeleton itself.
// The test keeps raw pointers from the first dressing and uses them after the later ones, which
// works only because dress hides and reuses nodes instead of deleting them.
TEST(ArmourLook, DressingShowsHidesAndKeepsNodes) {
  auto sk = rig();
  ArmourLook::dress(nullptr, {{"helmet", "bone_helmet"}});  // nothing to dress: no crash
  WornArmour full = {
      {"helmet", "serpent_helmet"}, {"chest", "serpent_chest"}, {"belt", "serpent_belt"}, {"gloves", "serpent_gloves"}};
  ArmourLook::dress(sk.get(), full);
  auto* head = sk->get_node_as<BoneAttachment3D>("Arm_Head");
  auto* body = sk->get_node_as<BoneAttachment3D>("Arm_Body");
  ASSERT_TRUE(head && body);
  EXPECT_EQ(head->bone_name(), "Head");
  EXPECT_EQ(body->bone_name(), "Body");
  auto* helmet = head->get_node_as<MeshInstance3D>("helmet");
  auto* chest = body->get_node_as<MeshInstance3D>("chest");
  auto* belt = body->get_node_as<MeshInstance3D>("belt");
  auto* gloves = sk->get_node_as<MeshInstance3D>("Worn/gloves");
  ASSERT_TRUE(helmet && chest && belt && gloves);
  for (auto* n : {helmet, chest, belt, gloves}) EXPECT_TRUE(n->visible()) << n->name();
  EXPECT_EQ(helmet->mesh(), ArmourLook::mesh("serpent_helmet"));
  EXPECT_EQ(gloves->mesh(), ArmourLook::worn_mesh("serpent_gloves"));
  EXPECT_EQ(gloves->skin(), ArmourLook::skin());
  EXPECT_EQ(gloves->skeleton(), sk.get());
  // Taken after the first dressing, so the comparison below shows that undressing neither adds nor
  // removes children.
  size_t children = sk->child_count();

  ArmourLook::dress(sk.get(), {});
  EXPECT_EQ(sk->child_count(), children);
  for (auto* n : {helmet, chest, belt, gloves}) {
    EXPECT_FALSE(n->visible()) << n->name();
    // A hidden piece keeps its mesh, so visibility alone says whether something is worn.
    EXPECT_NE(n->mesh(), nullptr);
  }
  // Badly slotted or unknown ids from a peer show nothing.
  ArmourLook::dress(sk.get(), {{"helmet", "bone_chest"}, {"chest", "zzz"}, {"belt", ""}, {"gloves", "bone_helmet"}});
  for (auto* n : {helmet, chest, belt, gloves}) EXPECT_FALSE(n->visible()) << n->name();
  ArmourLook::dress(sk.get(), {{"chest", "bone_chest"}});
  EXPECT_TRUE(chest->visible());
  EXPECT_EQ(chest->mesh()->name(), "bone_chest");
  // After four dressings there is still one helmet node on the head and a chest and belt on the
  // body, so repeated calls do not pile up duplicates.
  EXPECT_EQ(head->child_count(), 1u);
  EXPECT_EQ(body->child_count(), 2u);
}

TEST(ArmourLook, FurRegionsOfBodyVertices) {
  auto sk = rig();
  using W = ArmourLook::BoneWeights;
  struct Case {
    Vec3 p;
    W w;
    Vec2 want;
  };
  // The heaviest bone picks the rule and the position refines it. In the first row Finger1.L at
  // 0.6 beats Hand.L at 0.4, giving 0.025 and not the hand's 0.04. On the Body, y = 0 gives 4 and
  // y = -0.6 gives 8, while y = -0.35 between them gives 12, the sum of both, so the regions
  // overlap there.
  const Case cases[] = {
      {Vec3(-4.9f, 1.0f, 0), {{"Finger1.L", 0.6f}, {"Hand.L", 0.4f}}, Vec2(1, 0.025f)},
      {Vec3(4.6f, 1.0f, 0), {{"Hand.R", 0.7f}, {"LowerArm.R", 0.3f}}, Vec2(1, 0.04f)},
      {Vec3(-2.65f - 1.6f, 0.93f, 0), {{"LowerArm.L", 1.0f}}, Vec2(1, 0.05f)},
      {Vec3(-2.65f - 1.0f, 0.93f, 0), {{"LowerArm.L", 1.0f}}, Vec2(0)},
      {Vec3(-1.0f, 0.93f, 0), {{"UpperArm.L", 1.0f}}, Vec2(4, 0.06f)},
      {Vec3(0, 2.7f, 0), {{"Head", 1.0f}}, Vec2(2, 0.06f)},
      {Vec3(0, 2.5f, 0.5f), {{"Head", 1.0f}}, Vec2(16, 0.06f)},
      {Vec3(0, 2.1f, -0.7f), {{"Head", 1.0f}}, Vec2(0)},
      {Vec3(0.7f, 2.1f, 0.1f), {{"Head", 1.0f}}, Vec2(16, 0.06f)},
      {Vec3(0, 0.0f, -0.8f), {{"Body", 1.0f}}, Vec2(4, 0.06f)},
      {Vec3(0, -0.35f, -0.8f), {{"Body", 1.0f}}, Vec2(12, 0.06f)},
      {Vec3(0, -0.6f, -0.8f), {{"Body", 1.0f}}, Vec2(8, 0.06f)},
      {Vec3(0, -0.9f, -0.8f), {{"Body", 1.0f}}, Vec2(0, 0.06f)},
      {Vec3(0, 0, 0), {{"Tail", 1.0f}}, Vec2(0)},
      {Vec3(0, 0.0f, -0.8f), {{"Body", 0.5f}, {"Head", 0.5f}}, Vec2(4, 0.06f)},  // a tie: the first named wins
      {Vec3(0, 2.7f, 0), {{"Head", 0.5f}, {"Body", 0.5f}}, Vec2(2, 0.06f)},
      {Vec3(0, 0, 0), {}, Vec2(0)},
  };
  for (const Case& c : cases) {
    // Bones are looked up by name in this skeleton. A name it lacks, such as Tail, gives zero in
    // both parts, as does a vertex without weights.
    Vec2 got = ArmourLook::_fur_region(c.p, c.w, *sk);
    EXPECT_NEAR(got.x, c.want.x, 1e-6f) << c.p.x << "," << c.p.y << "," << c.p.z;
    EXPECT_NEAR(got.y, c.want.y, 1e-6f) << c.p.x << "," << c.p.y << "," << c.p.z;
  }
}

TEST(ArmourLook, FurTaggingRewritesABodyMeshOnce) {
  auto sk = rig();
  MeshArrays s;
  // One vertex each for head, body and finger, at positions also used in the region table above or
  // close to them, so the expected tags are the same.
  s.positions = {Vec3(0, 2.7f, 0), Vec3(0, 0, -0.8f), Vec3(-4.9f, 1.0f, 0)};
  s.normals = {Vec3(0, 1, 0), Vec3(0, 1, 0), Vec3(0, 1, 0)};
  // Binds: 0 Head, 1 Body, 2 Finger1.L; one entry points outside the skin and is ignored.
  s.bones = {0, 9, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  s.weights = {0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  MeshData d;
  d.name = "Body";
  MaterialDesc fur;
  fur.name = "fur";
  d.add_surface(s, &fur);
  auto src = Mesh::create(d);
  auto skin = Skin::create();
  // Bone numbers in the mesh index these binds, not the skeleton. Head is bind 0 here but bone 1
  // in rig(), where Body comes first, so the tags are right only if numbers are turned into names
  // through the skin.
  skin->add_bind("Head", Transform3D());
  skin->add_bind("Body", Transform3D());
  skin->add_bind("Finger1.L", Transform3D());

  // All nodes start with the same source mesh and skin, which is what lets the test see whether
  // the tagged copy is shared.
  auto make = [&](Skeleton3D* parent) {
    auto* n = parent->create_child<MeshInstance3D>("Body");
    n->set_mesh(src);
    n->set_skin(skin);
    return n;
  };
  MeshInstance3D* a = make(sk.get());
  ArmourLook::fur_regions(a, sk.get());
  EXPECT_EQ(a->mesh()->surface_material(0), src->surface_material(0));  // the same material, left as it is
  auto tagged = a->mesh();
  // Tagging produces a new mesh and leaves the source alone, since other nodes may still be using
  // it.
  ASSERT_NE(tagged, src);
  EXPECT_EQ(tagged->name(), "Body");
  const auto& uv2 = tagged->surface_arrays(0).uv2s;
  ASSERT_EQ(uv2.size(), 3u);
  EXPECT_EQ(uv2[0], Vec2(2, 0.06f));
  EXPECT_EQ(uv2[1], Vec2(4, 0.06f));
  EXPECT_EQ(uv2[2], Vec2(1, 0.025f));
  // A mesh that is already tagged is recognised and kept, so calling this again on the same node
  // does not make a copy of a copy.
  ArmourLook::fur_regions(a, sk.get());
  EXPECT_EQ(a->mesh(), tagged);
  MeshInstance3D* b = make(sk.get());
  ArmourLook::fur_regions(b, sk.get());
  // The copy is remembered per source mesh, so a second body gets the same object instead of
  // another rewrite.
  EXPECT_EQ(b->mesh(), tagged);
  // No skeleton parent or no skin: untouched.
  Node3D plain("plain");
  MeshInstance3D* c = make(sk.get());
  // The source already has a tagged copy by now, so keeping src here shows that the checks on
  // skeleton and skin also hold back the remembered copy.
  ArmourLook::fur_regions(c, &plain);
  EXPECT_EQ(c->mesh(), src);
  c->set_skin(nullptr);
  ArmourLook::fur_regions(c, sk.get());
  EXPECT_EQ(c->mesh(), src);
}

}  // namespace
}  // namespace vt
