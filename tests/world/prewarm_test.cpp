// The shader warm-up: it waits for the world, ghosts one smallest example of each distinct look
// (plain and as overlay), the item models with their outline, registered materials, unmet 3D shader
// files and distinct text styles, draws eight frames (the last four lit), reports and frees itself.
#include "world/look/prewarm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/omni_light_3d.h"
#include "world/look/art_style.h"
#include "game/rules/item_table.h"
#include "world/look/outline.h"
#include "world/look/prewarm_source.h"
#include "game/core/train.h"
#include "tests/engine/render/render_fixture.h"

namespace vt {
namespace {

// The main scene as the warm-up sees it.
class Main : public Node3D, public PrewarmSource {
 public:
  Main() : Node3D("Main") {}
  bool far_loaded() const override { return loaded; }
  Node* prewarm_sword() const override { return sword; }
  MeshInstance3D* prewarm_vase_shards() const override { return shards; }
  Label3D* prewarm_old_man_label() const override { return old_man; }
  std::string prewarm_old_man_text() const override { return "Hello there. Thanks!"; }
  // Only keeps what it was given, so a test can check which nodes the warm-up passes.
  void prewarm_fruit(Node3D* holder, Node* pools) override {
    fruit_holder = holder;
    fruit_pools = pools;
  }
  void prewarm_item_model(const std::string& id) override { built.push_back(id); }
  std::vector<std::pair<std::string, std::shared_ptr<Mesh>>> prewarm_item_cache() const override { return items; }

  // True by default, so only a test that clears it makes the warm-up wait.
  bool loaded = true;
  Node* sword = nullptr;
  MeshInstance3D* shards = nullptr;
  Label3D* old_man = nullptr;
  Node3D* fruit_holder = nullptr;
  Node* fruit_pools = nullptr;
  std::vector<std::string> built;
  std::vector<std::pair<std::string, std::shared_ptr<Mesh>>> items;
};

// Runs a warm-up under a Camera3D in a small Main scene on the null backend. Tests fill the scene,
// call Prewarm::start, step to the drawing phase with until_drawing() and then look at the
// children of the warm-up node, which must happen before it frees itself.
class PrewarmTest : public testing::RenderEnv {
 protected:
  void SetUp() override {
    RenderEnv::SetUp();
    Time::set_fake_usec(1000000);
    // Registered materials and the warmed list are static, so they would carry over from one test
    // to the next; TearDown resets them again.
    Prewarm::reset();
    ArtStyle::reset();
    Outline::reset();
    start(BackendKind::NULL_BACKEND);
    train = Train::install(*tree);
    train->loading = false;
    main = tree->root()->create_child<Main>();
    cam = main->create_child<Camera3D>("Cam");
    // The sink captures this fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    set_log_sink([this](LogLevel, const std::string& m) { lines.push_back(m); });
    set_log_echo(false);
  }
  void TearDown() override {
    set_log_sink(nullptr);
    set_log_echo(true);
    RenderEnv::TearDown();
    Prewarm::reset();
    ArtStyle::reset();
    Outline::reset();
    Time::set_fake_usec(std::nullopt);
    ::unsetenv("VANTORRA_RES_DIR");
    // Follows the unsetenv, so that later lookups no longer use the test's folder. Done here and
    // not in the test, because a failed ASSERT leaves the test early but still runs TearDown.
    Paths::reset();
  }
  // The material goes in as the override, and the node's name is what Prewarm::warmed() later
  // gives as the place where a look was met.
  MeshInstance3D* add(Node* parent, MeshArrays a, std::shared_ptr<Material> m, const std::string& name = "M") {
    auto* mi = parent->create_child<MeshInstance3D>(name);
    mi->set_mesh(Mesh::create(testing::one_surface(std::move(a), name)));
    mi->set_material_override(std::move(m));
    return mi;
  }
  // Runs frames until the warm-up starts drawing (every ghost made) or is gone; bounded.
  Prewarm* until_drawing(Prewarm* p) {
    // The reference turns null when the node frees itself, so the loop never reads a dead pointer.
    // frames_left() stays at FRAMES until drawing begins. The result is null only if the node is
    // gone; running out of the 300 frames still returns p.
    ObjectRef<Prewarm> ref(p);
    for (int f = 0; f < 300 && ref.get() && ref.get()->frames_left() == Prewarm::FRAMES; ++f) tree->step(1.0 / 60.0);
    return ref.get();
  }
  // Looks at direct children only and keeps their order, which the sword test relies on. The cast
  // leaves out ghosts of other kinds, such as particles.
  std::vector<MeshInstance3D*> ghosts(Prewarm* p, const std::function<bool(MeshInstance3D*)>& pred) {
    std::vector<MeshInstance3D*> out;
    for (const auto& c : p->children())
      if (auto* g = dynamic_cast<MeshInstance3D*>(c.get()); g && g->name().rfind("Ghost", 0) == 0 && pred(g)) out.push_back(g);
    return out;
  }
  // Gives the first report logged since SetUp, so after a second warm-up in one test it would
  // still return the first one's line. Empty if none was logged.
  std::string report() const {
    for (const auto& l : lines)
      if (l.rfind("[load] prewarm:", 0) == 0) return l;
    return "";
  }

  Train* train = nullptr;
  Main* main = nullptr;
  Camera3D* cam = nullptr;
  std::vector<std::string> lines;
};

TEST_F(PrewarmTest, OneGhostPerLookWithItsSmallestExample) {
  auto shared = StandardMaterial3D::create();
  auto chained = StandardMaterial3D::create();
  chained->unshaded = true;  // another key than shared
  Outline::chain(chained);
  auto* world = main->create_child<Node3D>("World");
  MeshInstance3D* small = add(world, PrimitiveMeshes::box(Vec3(1)), shared, "Small");
  // The same format with more vertices.
  MeshInstance3D* round = add(world, PrimitiveMeshes::sphere(), shared, "Round");
  // The test needs this: with different formats the sphere would be a look of its own and shared
  // would have two ghosts.
  ASSERT_EQ(round->mesh()->surface_format(0), small->mesh()->surface_format(0));
  MeshInstance3D* over = add(world, PrimitiveMeshes::sphere(), StandardMaterial3D::create(), "Over");
  over->set_material_overlay(shared);
  add(world, PrimitiveMeshes::box(Vec3(1)), chained, "Chained");
  MeshArrays huge = PrimitiveMeshes::sphere(0.5f, 1.0f, 200, 120);
  ASSERT_GT(huge.positions.size(), size_t(Prewarm::MAX_VERTS));
  // No other mesh uses this material, so any ghost with it could only come from the oversized
  // sphere.
  auto rare = StandardMaterial3D::create();
  rare->clearcoat_enabled = true;
  add(world, huge, rare, "Huge");
  auto item_mat = StandardMaterial3D::create();
  // Gives the item material a key of its own; otherwise a plain material in the world could have
  // met the same shader first, under another name.
  item_mat->emission_enabled = true;
  MeshData im = testing::box_mesh();
  auto item_mesh = Mesh::create(im);
  item_mesh->set_surface_material(0, item_mat);
  main->items = {{"apple", item_mesh}};
  auto reg = StandardMaterial3D::create();
  reg->triplanar = true;
  Prewarm::register_material(reg);
  Prewarm::register_material(reg);

  main->loaded = false;
  Prewarm* p = Prewarm::start(main, cam);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->parent(), cam);
  EXPECT_EQ(p->position(), Vec3(0, 0, -Prewarm::AHEAD));
  // While far_loaded() is false the item models are already being built, but no candidates are
  // collected.
  for (int f = 0; f < 5; ++f) tree->step(1.0 / 60.0);
  EXPECT_EQ(p->candidate_count(), 0u) << "waits for the far islands";
  EXPECT_EQ(main->built.size(), ItemTable::ITEMS().size()) << "every item model built on the train";
  main->loaded = true;
  ASSERT_EQ(until_drawing(p), p);

  // Compares material pointers, not keys, so an equal but separate material does not count.
  auto with = [&](const std::shared_ptr<Material>& m, bool overlay) {
    return ghosts(p, [&](MeshInstance3D* g) { return (overlay ? g->material_overlay() : g->material_override()) == m; });
  };
  auto plain = with(shared, false);
  ASSERT_EQ(plain.size(), 1u) << "one ghost for one material and format";
  EXPECT_EQ(plain[0]->mesh(), small->mesh()) << "the smallest example";
  EXPECT_EQ(plain[0]->custom_aabb().size, Vec3(2));
  EXPECT_NEAR(plain[0]->scale().x, 0.1f, 1e-5f) << "longest side 0.1 m";
  EXPECT_EQ(with(shared, true).size(), 1u) << "as an overlay: a second look";
  EXPECT_EQ(with(chained, false).size(), 1u);
  EXPECT_EQ(Prewarm::warmed().at(Prewarm::shader_id(chained.get())), "Chained");
  EXPECT_TRUE(Prewarm::warmed().count(Prewarm::shader_id(Outline::base().get()))) << "the chained outline is met";
  EXPECT_TRUE(with(rare, false).empty()) << "too many vertices";
  EXPECT_EQ(with(item_mat, false).size(), 1u);
  EXPECT_EQ(Prewarm::warmed().at(Prewarm::shader_id(item_mat.get())), "item apple");
  EXPECT_EQ(with(reg, false).size(), 1u) << "registered once";
  EXPECT_EQ(Prewarm::warmed().at(Prewarm::shader_id(reg.get())), "registered");

  // Drawing: eight frames, a light for the last four, then the report and the node is gone.
  ObjectRef<Prewarm> ref(p);
  int lit_frames = 0, frames = 0;
  for (; ref.get() && frames < 20; ++frames) {
    // Looked up before the step, because the last step frees the node and its light with it. The
    // limit of 20 leaves room beyond the eight frames.
    if (ref.get()->find_child("PrewarmLight", false)) ++lit_frames;
    tree->step(1.0 / 60.0);
  }
  EXPECT_FALSE(ref.get());
  EXPECT_EQ(lit_frames, Prewarm::LIT);
  EXPECT_NE(report().find(" looks ghosted, "), std::string::npos) << report();
}

TEST_F(PrewarmTest, ShaderFilesOnlyWhenSpatialAndUnmet) {
  std::filesystem::path res = dir / "res";
  std::filesystem::create_directories(res / "world" / "deep");
  std::filesystem::create_directories(res / "ui");
  const char* spatial = "void surface(inout Surface s) { s.albedo = vec3(1.0); }\n";
  std::ofstream(res / "world" / "deep" / "probe.glsl") << spatial;
  std::ofstream(res / "world" / "met.glsl") << spatial;
  std::ofstream(res / "ui" / "panel.glsl") << "#pragma mode 2d\n" << spatial;
  ::setenv("VANTORRA_RES_DIR", res.c_str(), 1);
  Paths::reset();
  auto met = ShaderMaterial::create(Shader::load("res://world/met.glsl"));
  add(main, PrimitiveMeshes::box(Vec3(1)), met, "UsesMet");

  Prewarm* p = until_drawing(Prewarm::start(main, cam));
  ASSERT_TRUE(p);
  // Counts ghosts by shader file. Overrides that are no ShaderMaterial, or have no shader, are
  // passed over.
  auto by_path = [&](const std::string& path) {
    return ghosts(p, [&](MeshInstance3D* g) {
             auto* m = dynamic_cast<ShaderMaterial*>(g->material_override().get());
             return m && m->shader && m->shader->path() == path;
           }).size();
  };
  EXPECT_EQ(by_path("res://world/deep/probe.glsl"), 1u) << "subfolders are searched";
  // Two here would mean that the folder search added a ghost for a file the world already uses.
  EXPECT_EQ(by_path("res://world/met.glsl"), 1u) << "only the world's own use";
  EXPECT_EQ(by_path("res://ui/panel.glsl"), 0u) << "a 2D shader";
}

TEST_F(PrewarmTest, GhostsAndTextStylesAreCapped) {
  // 1000 distinct looks: materials that differ in their switches.
  auto* world = main->create_child<Node3D>("World");
  for (int i = 0; i < 1000; ++i) {
    auto m = StandardMaterial3D::create();
    bool* bits[] = {&m->triplanar,        &m->triplanar_world,           &m->specular_disabled, &m->normal_map_enabled,
                    &m->clearcoat_enabled, &m->emission_enabled,          &m->vertex_color_use_as_albedo,
                    &m->no_depth_test,    &m->depth_write_disabled,      &m->fog_disabled};
    // Bit b of i sets switch b: i = 5 (binary 101) turns on triplanar and specular_disabled. Ten
    // switches give 1024 patterns, so the numbers 0 to 999 are all different looks.
    for (int b = 0; b < 10; ++b) *bits[b] = (i >> b) & 1;
    add(world, PrimitiveMeshes::box(Vec3(1)), m, "Box" + std::to_string(i));
  }
  // Forty labels of one style and one of another: two text ghosts.
  for (int i = 0; i < 40; ++i) world->create_child<Label3D>("Sign", "text " + std::to_string(i));
  world->create_child<Label3D>("Big", "big")->font_size = 64;
  Prewarm* p = until_drawing(Prewarm::start(main, cam));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->materials_drawn(), Prewarm::MAX_GHOSTS);
  ObjectRef<Prewarm> ref(p);
  // Lets the first warm-up finish and log its report before a second one is started.
  for (int f = 0; f < 20 && ref.get(); ++f) tree->step(1.0 / 60.0);
  EXPECT_NE(report().find("prewarm: 900 looks ghosted"), std::string::npos) << report();

  // The same world with few looks: the text styles are counted once each.
  Prewarm::reset();
  // Takes the thousand boxes out, so the cap no longer decides what the second warm-up can ghost.
  main->remove_child(world);
  auto* signs = main->create_child<Node3D>("Signs");
  for (int i = 0; i < 40; ++i) signs->create_child<Label3D>("Sign", "text " + std::to_string(i));
  signs->create_child<Label3D>("Big", "big")->font_size = 64;
  // A one-shot burst, hidden and cut at a distance: its ghost loops, shows and has no cut.
  auto* sparks = signs->create_child<CPUParticles3D>("Sparks");
  // These four settings would each keep the burst from being drawn steadily; the checks below show
  // that the ghost overrides every one of them.
  sparks->one_shot = true;
  sparks->emitting = false;
  sparks->set_visible(false);
  sparks->set_visibility_range(0, 20, 0, 0);
  auto spark_mat = StandardMaterial3D::create();
  spark_mat->unshaded = true;
  spark_mat->billboard = BillboardMode::ENABLED;
  sparks->set_material_override(spark_mat);
  Prewarm* q = until_drawing(Prewarm::start(main, cam));
  ASSERT_TRUE(q);
  int texts = 0;
  CPUParticles3D* ghost = nullptr;
  for (const auto& c : q->children()) {
    texts += c->name().rfind("GhostText", 0) == 0;
    if (auto* p = dynamic_cast<CPUParticles3D*>(c.get())) ghost = p;
  }
  EXPECT_EQ(texts, 2);
  ASSERT_TRUE(ghost);
  EXPECT_TRUE(ghost->emitting);
  EXPECT_FALSE(ghost->one_shot);
  EXPECT_TRUE(ghost->visible());
  EXPECT_EQ(ghost->visibility_range_end(), 0.0f);
  // The ghost shares the material itself, so what gets warmed is the one the real burst draws
  // with.
  EXPECT_EQ(ghost->material_override(), spark_mat);
  EXPECT_FLOAT_EQ(ghost->scale().x, 0.1f);
  EXPECT_TRUE(Prewarm::warmed().count(Prewarm::shader_id(spark_mat.get()))) << "its draw material is met";
}

TEST_F(PrewarmTest, MainSceneExtrasAreGhostedOnEntry) {
  auto* sword = main->create_child<Node3D>("Sword");
  // Both parts share one material, which by look alone would need a single ghost. The two found
  // below show that the sword is copied part by part.
  auto blade = StandardMaterial3D::create();
  add(sword, PrimitiveMeshes::box(Vec3(0.1f, 1.2f, 0.02f)), blade, "Blade");
  add(sword, PrimitiveMeshes::box(Vec3(0.3f, 0.05f, 0.05f)), blade, "Guard");
  main->sword = sword;
  main->shards = add(main, PrimitiveMeshes::box(Vec3(0.5f)), StandardMaterial3D::create(), "Shards");
  auto* label = main->create_child<Label3D>("OldManLabel", "...");
  // The range and the hidden state must not carry over to the copy, or it would not be drawn
  // during the warm-up.
  label->set_visibility_range(0, 30, 0, 0);
  label->set_visible(false);
  main->old_man = label;
  Prewarm* p = Prewarm::start(main, cam);
  ASSERT_TRUE(p);
  // No frame has been stepped since start(), so these ghosts were made within that call.
  auto row = ghosts(p, [&](MeshInstance3D* g) { return g->material_override() == blade; });
  ASSERT_EQ(row.size(), 2u);
  EXPECT_TRUE(approx_equal(row[0]->position(), Vec3(-0.25f, 0.12f, 0), 1e-5f));
  // The parts stand in a row 0.08 apart: -0.25, then -0.17.
  EXPECT_TRUE(approx_equal(row[1]->position(), Vec3(-0.17f, 0.12f, 0), 1e-5f));
  EXPECT_NEAR(row[0]->scale().x, 0.1f, 1e-5f) << "longest side 1.2 m becomes 0.12 m";
  // The scale is 0.12 divided by the longest side: 0.12 / 0.3 = 0.4 here, and 0.12 / 1.2 = 0.1 for
  // the blade.
  EXPECT_FLOAT_EQ(row[1]->scale().x, 0.4f) << "0.3 m becomes 0.12 m";
  auto vase = ghosts(p, [&](MeshInstance3D* g) { return g->mesh() == main->shards->mesh(); });
  ASSERT_EQ(vase.size(), 1u);
  EXPECT_EQ(std::get<float>(vase[0]->instance_shader_parameter("t")), 0.05f);
  auto* text = p->find_child("OldManText", false);
  // Casting a null pointer gives null, so the check below catches both a missing node and one of
  // another type.
  auto* copy = dynamic_cast<Label3D*>(text);
  ASSERT_TRUE(copy);
  // The text comes from prewarm_old_man_text(), not from the label, which still holds "...".
  EXPECT_EQ(copy->text, "Hello there. Thanks!");
  EXPECT_TRUE(copy->visible());
  EXPECT_EQ(copy->visibility_range_end(), 0.0f);
  EXPECT_TRUE(approx_equal(copy->position(), Vec3(0, -0.15f, 0), 1e-6f));
  ASSERT_TRUE(main->fruit_holder);
  // As a child of the warm-up, the holder goes away together with it.
  EXPECT_EQ(main->fruit_holder->parent(), p);
  EXPECT_EQ(main->fruit_pools, main);
}

}  // namespace
}  // namespace vt
