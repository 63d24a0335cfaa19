// The matte art style: grading and haze on environments, matte materials except on anchor models,
// a full restore on the switch, the sliced start-up walk with its catch-up, and the ground tints.
#include "world/look/art_style.h"

#include <gtest/gtest.h>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/args.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/render/rendering_server.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "engine/scene3d/world_environment.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "tests/game/user_dir_fixture.h"

namespace vt {
namespace {

std::shared_ptr<StandardMaterial3D> shiny() {
  auto m = StandardMaterial3D::create();
  m->metallic = 0.8f;
  m->metallic_specular = 0.7f;
  m->roughness = 0.2f;
  m->normal_map_enabled = true;
  m->clearcoat_enabled = true;
  m->specular_disabled = false;
  return m;
}

bool matte(const StandardMaterial3D& m) {
  return m.metallic == 0.0f && m.metallic_specular == 0.0f && m.roughness == 1.0f && !m.normal_map_enabled &&
         !m.clearcoat_enabled && m.specular_disabled;
}
bool own_finish(const StandardMaterial3D& m) {
  return m.metallic == 0.8f && m.metallic_specular == 0.7f && m.roughness == 0.2f && m.normal_map_enabled &&
         m.clearcoat_enabled && !m.specular_disabled;
}

// Its own user folder: the settings service saves a new player name at once.
class ArtStyleTest : public testing::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    Args::set({});
    ArtStyle::reset();
    RenderingServer::get().init(BackendKind::NULL_BACKEND);
    tree = std::make_unique<SceneTree>();
    main = tree->root()->create_child<Node3D>("Main");
    env = Environment::create();
    env->fog_enabled = false;
    env->fog_density = 0.05f;
    env->fog_light_color = Color(1, 0, 0);
    env->saturation = 0.5f;
    main->create_child<WorldEnvironment>()->set_environment(env);
  }
  void TearDown() override {
    ArtStyle::reset();
    tree.reset();
    Args::set({});
    UserDirTest::TearDown();
  }
  MeshInstance3D* mesh(Node* parent, const std::string& name, std::shared_ptr<Material> m, bool as_surface = false) {
    MeshData md;
    md.add_surface(PrimitiveMeshes::box(Vec3(1)));
    auto* mi = parent->create_child<MeshInstance3D>(name);
    mi->set_mesh(Mesh::create(md));
    if (as_surface) mi->mesh()->set_surface_material(0, m);
    else mi->set_material_override(m);
    return mi;
  }
  std::unique_ptr<SceneTree> tree;
  Node3D* main = nullptr;
  std::shared_ptr<Environment> env;
};

TEST_F(ArtStyleTest, SwitchGradesTreatsAndRestoresEverything) {
  auto rock = shiny(), leaf = shiny(), glow = shiny();
  glow->unshaded = true;
  mesh(main, "Rock", rock);
  mesh(main, "Leaf", leaf, /*as_surface=*/true);
  mesh(main, "Lamp", glow);
  ArtStyle::apply(main, true);
  EXPECT_TRUE(ArtStyle::is_on());
  EXPECT_TRUE(env->adjustments_enabled);
  EXPECT_FLOAT_EQ(env->contrast, 1.03f);
  EXPECT_FLOAT_EQ(env->saturation, 1.1f);
  EXPECT_TRUE(env->fog_enabled);
  EXPECT_EQ(env->fog_light_color, ArtStyle::FOG);
  EXPECT_FLOAT_EQ(env->fog_density, 0.0002f);
  EXPECT_FLOAT_EQ(env->fog_aerial_perspective, 0.08f);
  EXPECT_FLOAT_EQ(env->fog_height, -2.0f);
  EXPECT_TRUE(matte(*rock));
  EXPECT_TRUE(matte(*leaf)) << "a surface's own material is treated too";
  EXPECT_TRUE(own_finish(*glow)) << "unshaded: only noted";

  ArtStyle::apply(main, false);  // F8
  EXPECT_FALSE(env->fog_enabled);
  EXPECT_FLOAT_EQ(env->fog_density, 0.05f);
  EXPECT_EQ(env->fog_light_color, Color(1, 0, 0));
  EXPECT_FLOAT_EQ(env->saturation, 0.5f);
  EXPECT_FALSE(env->adjustments_enabled);
  EXPECT_TRUE(own_finish(*rock));
  EXPECT_TRUE(own_finish(*leaf));

  ArtStyle::apply(main, true);  // F8 again: everything at once
  EXPECT_TRUE(env->fog_enabled);
  EXPECT_TRUE(matte(*rock));
  EXPECT_TRUE(matte(*leaf));
  ArtStyle::apply(main, true);  // treating twice saves nothing over the originals
  ArtStyle::apply(main, false);
  EXPECT_TRUE(own_finish(*rock));
  EXPECT_FLOAT_EQ(env->fog_density, 0.05f);
}

TEST_F(ArtStyleTest, AnchorsKeepTheirFinish) {
  struct Case {
    const char* parent;
    const char* name;
    bool keeps;
  } cases[] = {
      {"TreasureChest", "Lid", true},   // an ancestor's name
      {"Props", "Palm_03", true},       // the node's own name, any case
      {"Props", "Aircraft", true},      // a name that merely contains "raft"
      {"Props", "Boulder", false},
      {"Props", "Lanterns", true},
  };
  std::vector<std::shared_ptr<StandardMaterial3D>> mats;
  for (const Case& c : cases) {
    Node* p = main->find_child(c.parent, false);
    if (!p) p = main->create_child<Node3D>(c.parent);
    mats.push_back(shiny());
    mesh(p, c.name, mats.back());
  }
  // A scene file's path counts as well as names.
  auto from_file = shiny();
  auto* holder = main->create_child<ModelRoot>("Holder");
  holder->scene_file = "res://art/islands/rock_a.glb";
  mesh(holder, "Mesh", from_file);
  ArtStyle::apply(main, true);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(own_finish(*mats[i]), cases[i].keeps) << cases[i].parent << "/" << cases[i].name;
  EXPECT_TRUE(own_finish(*from_file));

  // A material an anchor shares with a plain mesh is treated when the plain mesh is met.
  auto shared = shiny();
  auto* chest = mesh(main, "Chest", shared);
  ArtStyle::restyle_mesh(chest);
  EXPECT_TRUE(own_finish(*shared));
  ArtStyle::restyle_mesh(mesh(main, "Crate", shared));
  EXPECT_TRUE(matte(*shared));
}

TEST_F(ArtStyleTest, SwitchedOffForTheRun) {
  Args::set({"--artstyle-off"});
  EXPECT_FALSE(ArtStyle::enabled());
  EXPECT_FALSE(ArtStyle::wanted());
  EXPECT_EQ(ArtStyle::ground_tint("grass", Vec3(1)), Vec3(1));
  Args::set({});
  struct Case {
    const char* slot;
    Vec3 in, out;
  } cases[] = {
      {"grass", Vec3(1), Vec3(0.86f, 0.97f, 0.72f)},
      {"sand", Vec3(0.5f), Vec3(0.5f, 0.48f, 0.44f)},
      {"dirt", Vec3(0.3f, 0.2f, 0.1f), Vec3(0.3f, 0.2f, 0.1f)},
  };
  for (const Case& c : cases) {
    Vec3 got = ArtStyle::ground_tint(c.slot, c.in);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.out[i], 1e-5f) << c.slot;
  }
  // The settings' switch: wanted follows art_off; no settings service counts as wanted.
  EXPECT_TRUE(ArtStyle::wanted());
  Settings* s = Settings::install(*tree);
  s->art_off = true;
  EXPECT_FALSE(ArtStyle::wanted());
}

TEST_F(ArtStyleTest, SlicedWalkThenCatchUp) {
  Time::set_fake_usec(1000000);
  Train* train = Train::install(*tree);
  train->loading = false;
  // Off: done at once, nothing walked.
  int done = 0;
  ArtStyle::restyle_sliced(main, [&] { ++done; });
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(ArtStyle::apply_pending(main)) << "no walk has finished";

  ArtStyle::apply(tree->root(), true);
  std::vector<std::shared_ptr<StandardMaterial3D>> mats;
  auto* world = main->create_child<Node3D>("World");
  for (int i = 0; i < 900; ++i) {
    mats.push_back(shiny());
    mesh(world, "Rock" + std::to_string(i), mats.back());
  }
  ArtStyle::restyle_sliced(main, [&] { ++done; });
  EXPECT_FALSE(matte(*mats[0])) << "on the train, not at once";
  for (int f = 0; f < 60 && done < 2; ++f) tree->step(1.0 / 60.0);
  ASSERT_EQ(done, 2);
  for (auto& m : mats) ASSERT_TRUE(matte(*m));
  // Added after the walk passed by: caught up only if still in the tree.
  auto later = shiny(), removed = shiny();
  mesh(world, "Later", later);
  std::unique_ptr<Node> out = world->remove_child(mesh(world, "Removed", removed));
  EXPECT_TRUE(ArtStyle::apply_pending(main));
  EXPECT_TRUE(matte(*later));
  EXPECT_TRUE(own_finish(*removed));
  // Collecting stopped: a mesh added now waits for the next full apply.
  auto after = shiny();
  mesh(world, "After", after);
  EXPECT_TRUE(ArtStyle::apply_pending(main));
  EXPECT_TRUE(own_finish(*after));
  Time::set_fake_usec(std::nullopt);
}

}  // namespace
}  // namespace vt
