// The content generator: the same source gives the same bytes, and what it makes has the structure
// the game relies on, read through the game's own loading code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/assets/image.h"
#include "engine/core/paths.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "engine/scene3d/skeleton_3d.h"
#include "engine/scene3d/skin.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::map<std::string, std::string> read_tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    // Keys are relative to the root, so trees in different places compare equal. The map sorts
    // them, which makes the order of the directory walk irrelevant.
    out[fs::relative(e.path(), root).string()] = std::string(std::istreambuf_iterator<char>(f), {});
  }
  return out;
}

TEST(Content, TwoRunsGiveTheSameBytes) {
  // The process id keeps test runs going on at the same time out of each other's files.
  fs::path base = fs::temp_directory_path() / ("vt_content_" + std::to_string(::getpid()));
  fs::path a = base / "a", b = base / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  ASSERT_EQ(std::system((std::string("\"") + VT_CONTENT_EXE + "\" " + a.string()).c_str()), 0);
  ASSERT_EQ(std::system((std::string("\"") + VT_CONTENT_EXE + "\" " + b.string()).c_str()), 0);
  auto ta = read_tree(a), tb = read_tree(b);
  // Without a least count two empty trees would pass as equal.
  EXPECT_GE(ta.size(), 14u);
  EXPECT_EQ(ta, tb);
  // The build's own copy is the same too.
  for (const auto& [path, bytes] : ta) {
    // A file missing from the build reads as an empty string, so it shows up as a difference
    // against any bytes.
    std::ifstream f(fs::path(VT_BUILD_DIR) / "generated" / path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), bytes) << path;
  }
  // An expected file that nothing makes fails the run.
  EXPECT_NE(std::system((std::string("\"") + VT_CONTENT_EXE + "\" " + a.string() + " no/such.glb 2>/dev/null").c_str()), 0);
  fs::remove_all(base);
}

// Gives null both when no such node exists and when it is of another type; the callers assert on
// it.
Skeleton3D* skeleton_of(Node* root) { return dynamic_cast<Skeleton3D*>(root->find_child("Skeleton3D", true)); }

TEST(Content, AvatarSceneHasTheRigTheAvatarReads) {
  for (const char* path : {"res://player/monke_avatar.glb", "res://assets/models/monke.glb"}) {
    SCOPED_TRACE(path);
    auto root = ModelScene::load(path);
    ASSERT_TRUE(root);
    auto* model = dynamic_cast<Node3D*>(root->find_child("Model", false));
    ASSERT_TRUE(model);
    // The bones below are measured before this scale: a head at 1.5 stands about 0.26 above the
    // model's origin. Taking the absolute value leaves the sign of the scale open.
    EXPECT_NEAR(std::fabs(model->transform().basis.get_scale().x), 0.1753f, 1e-6f);
    Skeleton3D* sk = skeleton_of(model);
    ASSERT_TRUE(sk);
    EXPECT_EQ(sk->parent(), model);
    // With no offset here, the bone rests can be read as positions in the model's own space.
    EXPECT_TRUE(approx_equal(sk->transform().origin, Vec3(0)));
    const std::vector<std::string> bones = {"Head", "Body"};
    // Must stop the test on failure, since the indices of these two bones are used for the rests
    // below.
    for (const std::string& b : bones) ASSERT_GE(sk->find_bone(b), 0) << b;
    for (const char* s : {".L", ".R"})
      for (const char* b : {"UpperArm", "LowerArm", "Hand", "Finger1", "Finger1Tip", "Finger2", "Finger2Tip", "Thumb"})
        EXPECT_GE(sk->find_bone(std::string(b) + s), 0) << b << s;
    Transform3D head = sk->bone_global_rest(sk->find_bone("Head")), body = sk->bone_global_rest(sk->find_bone("Body"));
    EXPECT_TRUE(approx_equal(head.origin, Vec3(0, 1.5f, 0), 1e-5f));
    EXPECT_TRUE(approx_equal(body.origin, Vec3(0, -1.0f, 0), 1e-5f));
    EXPECT_TRUE(approx_equal(head.basis.x(), Vec3(1, 0, 0)) && approx_equal(head.basis.y(), Vec3(0, 1, 0)));
    EXPECT_TRUE(approx_equal(body.basis.x(), Vec3(1, 0, 0)) && approx_equal(body.basis.y(), Vec3(0, 1, 0)));
    // Arms sideways: the left hand at negative x, the right at positive x, level with the shoulders.
    Vec3 hl = sk->bone_global_rest(sk->find_bone("Hand.L")).origin, hr = sk->bone_global_rest(sk->find_bone("Hand.R")).origin;
    Vec3 ur = sk->bone_global_rest(sk->find_bone("UpperArm.R")).origin;
    // At the model's scale 2.0 is about 0.35, so each hand rests at least that far out.
    EXPECT_LT(hl.x, -2.0f);
    EXPECT_GT(hr.x, 2.0f);
    EXPECT_NEAR(hr.y, ur.y, 1e-4f);
    EXPECT_NEAR(hl.x, -hr.x, 1e-5f);

    // The skinned body: direct children of the skeleton, binds named after their bones.
    int bodies = 0;
    size_t tris = 0;
    for (const auto& c : sk->children()) {
      auto* mi = dynamic_cast<MeshInstance3D*>(c.get());
      // Children that are no mesh, or a mesh without a skin, do not count as a body.
      if (!mi || !mi->skin()) continue;
      ++bodies;
      for (const Skin::Bind& b : mi->skin()->binds) EXPECT_GE(sk->find_bone(b.bone), 0) << b.bone;
      // As many binds as bones, and each bind names a known bone.
      EXPECT_EQ(mi->skin()->bind_count(), sk->bone_count());
      for (int s = 0; s < mi->mesh()->surface_count(); ++s) {
        const MeshArrays& a = mi->mesh()->data().surfaces[size_t(s)];
        tris += a.draw_count() / 3;
        EXPECT_FALSE(a.colors.empty()) << "vertex-coloured";
        // Weights lie in one flat list, bones_per_vertex for each vertex: 1000 vertices with four
        // bones need 4000 weights.
        EXPECT_EQ(a.weights.size(), a.positions.size() * size_t(a.bones_per_vertex));
      }
    }
    EXPECT_EQ(bodies, 1);
    EXPECT_GT(tris, 1500u) << "a body, not a stick figure";
    EXPECT_LE(tris, 6000u);
  }
}

TEST(Content, SwordHoldSceneCarriesTheGripAndTheSettings) {
  auto scene = ModelScene::load("res://player/sword_hold.glb");
  ASSERT_TRUE(scene);
  auto* root = scene->find_child("SwordHold", false);
  ASSERT_TRUE(root);
  // The -1 is the fallback for a missing setting, so an absent one cannot pass for the expected
  // angle.
  EXPECT_DOUBLE_EQ(root->get_meta_number("finger_base_deg", -1), 60.0);
  EXPECT_DOUBLE_EQ(root->get_meta_number("finger_tip_deg", -1), 60.0);
  EXPECT_DOUBLE_EQ(root->get_meta_number("thumb_deg", -1), 40.0);
  // A missing Monke node turns into null here and is caught by the assertion below.
  auto* rig = root->find_child("Monke", false) ? root->find_child("Monke", false)->find_child("MonkeRig", false) : nullptr;
  ASSERT_TRUE(rig);
  Skeleton3D* sk = skeleton_of(rig);
  ASSERT_TRUE(sk);
  Node* hand_r = sk->find_child("HandR", true);
  ASSERT_TRUE(hand_r);
  auto* grip = dynamic_cast<Node3D*>(hand_r->find_child("SwordGrip", false));
  ASSERT_TRUE(grip);
  // In the fist: a little past the wrist along the hand bone, orthonormal.
  Transform3D g = grip->transform();
  EXPECT_GT(glm::length(g.origin), 0.2f);
  EXPECT_LT(glm::length(g.origin), 0.6f);
  // A mirrored basis would give -1 and one scaled by 2 would give 8.
  EXPECT_NEAR(g.basis.determinant(), 1.0f, 1e-4f);
}

TEST(Content, CosmeticsModelsAndTexturesLoad) {
  // An empty list asks only for some mesh in the model; the names listed must each be a mesh node.
  const std::map<std::string, std::vector<std::string>> models = {
      {"crown", {}}, {"pilgrim_hat", {}}, {"cone", {}}, {"headphones", {"Body", "Earmuffs"}},
      {"glasses", {"Frame", "GlassBit"}}, {"pie", {}}, {"turkey_leg", {}}};
  for (const auto& [id, nodes] : models) {
    SCOPED_TRACE(id);
    auto root = ModelScene::load("res://assets/models/cosmetics/" + id + ".glb");
    ASSERT_TRUE(root);
    // The predicate lets through mesh instances only, which the static_cast below relies on.
    auto meshes = root->find_children([](Node* n) { return dynamic_cast<MeshInstance3D*>(n) != nullptr; }, true);
    ASSERT_FALSE(meshes.empty());
    size_t tris = 0;
    for (Node* n : meshes)
      for (const MeshArrays& a : static_cast<MeshInstance3D*>(n)->mesh()->data().surfaces) tris += a.draw_count() / 3;
    EXPECT_LE(tris, 1500u);
    for (const std::string& name : nodes) EXPECT_TRUE(dynamic_cast<MeshInstance3D*>(root->find_child(name, true))) << name;
  }
  for (const char* t : {"headphones_band", "headphones_muff", "glasses_frame", "glasses_lens"}) {
    Image img;
    EXPECT_TRUE(img.load(Paths::globalize(std::string("res://assets/textures/cosmetics/") + t + ".png"))) << t;
    EXPECT_EQ(img.width(), 32);
  }
}

// The stump's bark covers its walls and floor many times over: a tile whose furrows repeat at one
// spacing reads there as rings beating against the pixels. Across the furrows no one spacing holds
// more than a fifth of the tile's light and dark.
TEST(Content, TheStumpsBarkFurrowsRepeatAtNoOneSpacing) {
  Image img;
  ASSERT_TRUE(img.load(Paths::globalize("res://assets/textures/bark_128.png")));
  const int n = img.width();
  // The tile must be square, because n serves as the row count as well as the row length.
  ASSERT_EQ(img.height(), n);
  // Slot k holds the strength of a pattern that repeats k times across the tile. Slot 0, the even
  // brightness, stays unused, and n / 2 is the finest pattern, two pixels long.
  std::vector<double> power(size_t(n / 2 + 1), 0.0);
  // Each row is transformed by itself, along x.
  for (int line = 0; line < n; ++line) {
    std::vector<double> v(static_cast<size_t>(n), 0.0);
    double mean = 0.0;
    for (int i = 0; i < n; ++i) {
      const Color c = img.get_pixel(i, line);
      v[size_t(i)] = (c.r + c.g + c.b) / 3.0;
      mean += v[size_t(i)] / n;
    }
    // A plain discrete Fourier transform. On a tile 128 wide, k = 8 stands for a spacing of 16
    // pixels.
    for (int k = 1; k <= n / 2; ++k) {
      double re = 0.0, im = 0.0;
      for (int i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * k * i / n;
        re += (v[size_t(i)] - mean) * std::cos(a);
        im -= (v[size_t(i)] - mean) * std::sin(a);
      }
      // Squaring drops the phase, so a spacing that sits shifted from row to row still adds up and
      // does not cancel out.
      power[size_t(k)] += re * re + im * im;
    }
  }
  double total = 0.0, most = 0.0;
  int at = 0;
  for (int k = 1; k <= n / 2; ++k) {
    total += power[size_t(k)];
    if (power[size_t(k)] > most) most = power[size_t(k)], at = k;
  }
  // Also keeps the division below from being 0 / 0 and makes sure that at is no longer 0.
  ASSERT_GT(total, 0.0) << "the tile has light and dark";
  // The spacing in the message is a whole-number division: 128 pixels with at = 5 prints 25.
  EXPECT_LT(most / total, 0.2) << "a spacing of " << n / at << " pixels holds " << most / total << " of it";
}

}  // namespace
}  // namespace vt
