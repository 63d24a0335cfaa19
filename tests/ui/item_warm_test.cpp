// The item models' warm-up on the real work train, started the way the main scene starts it (the
// shader warm-up first, then the warm-up itself): the model files load in the background and every
// build finds its file loaded, so no build reads a file on the main thread.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/render/mesh.h"
#include "engine/render/rendering_server.h"
#include "engine/render/standard_material_3d.h"
#include "game/core/perf_log.h"
#include "game/core/train.h"
#include "game/rules/item_table.h"
#include "sword/gear_install.h"
#include "sword/gear_models.h"
#include "ui/item_models.h"
#include "world/look/prewarm.h"
#include "world/look/prewarm_source.h"

namespace vt {
namespace {

class Main : public Node3D, public PrewarmSource {
 public:
  Main() : Node3D("Main") {}
  void prewarm_item_files() override { ItemModels::warm(); }
  void prewarm_item_model(const std::string& id) override { ItemModels::mesh(id); }
};

TEST(ItemWarm, FileJobsComeFirstSoNoBuildReadsAFileOnTheMainThread) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
  SceneTree tree;
  RenderingServer::get().attach(tree);
  Train* train = Train::install(tree);
  train->loading = true;
  auto* main = tree.root()->create_child<Main>();
  auto* cam = main->create_child<Camera3D>("Cam");

  ASSERT_EQ(ItemModels::warm_files().size(), 4u);
  // The fur colour given before the hand icons exist is the one they are built in.
  ItemModels::set_fur(Color(0.7f, 0.4f, 0.2f, 1.0f));
  PerfLog::on = true;
  PerfLog::take_row();
  // The shader warm-up starts the item files, then queues its own builds behind them; the main
  // scene's own call comes later and finds the files on their way.
  Prewarm::start(main, cam);
  ItemModels::warm();
  std::vector<std::string> ran;
  for (int f = 0; f < 5000 && train->busy("build"); ++f) {
    tree.step(1.0 / 60.0);
    for (const std::string& entry : PerfLog::take_row()) ran.push_back(entry.substr(0, entry.rfind(':')));
  }
  PerfLog::on = false;
  EXPECT_FALSE(train->busy("build"));
  std::vector<std::string> file_jobs;
  size_t first_build = ran.size();
  for (size_t i = 0; i < ran.size(); ++i) {
    if (ran[i].rfind("item file ", 0) == 0) {
      file_jobs.push_back(ran[i]);
      EXPECT_LT(i, first_build) << ran[i] << " ran after a build";
    } else if (ran[i].find("item model") != std::string::npos && first_build == ran.size()) {
      first_build = i;
    }
  }
  EXPECT_EQ(file_jobs, (std::vector<std::string>{"item file raft.glb", "item file fruit.glb", "item file banana.glb",
                                                  "item file monke.glb", "item file ore_item.glsl",
                                                  "item file stone_128.png", "item file bark.png"}));
  EXPECT_EQ(ItemModels::main_thread_loads(), 0);
  for (const std::string& path : ItemModels::warm_files()) EXPECT_TRUE(ItemModels::is_held(path)) << path;
  for (const ItemRow& row : ItemTable::ITEMS()) EXPECT_TRUE(ItemModels::is_cached(row.id)) << row.id;
  for (const std::string& icon : ItemModels::skill_icons()) EXPECT_TRUE(ItemModels::is_cached(icon)) << icon;
  int fur = 0;
  for (const char* id : {"monke_hand", "climb_rock"}) {
    auto m = ItemModels::mesh(id);
    for (int i = 0; i < m->surface_count(); ++i)
      if (auto mat = m->surface_material(i); mat && mat->marks.count("fur")) {
        ++fur;
        EXPECT_NEAR(static_cast<StandardMaterial3D*>(mat.get())->albedo_color.g, 0.4f, 1e-5f) << id;
      }
  }
  EXPECT_GE(fur, 2);
  // Everything is loaded and built: another warm-up has nothing to queue.
  ItemModels::warm();
  EXPECT_FALSE(train->busy("build"));
  RenderingServer::get().detach();
}

// The warm-up builds each model in steps of its own (a gear model's mesh, the build, its outline
// smoothing); what the steps make is exactly what one call makes.
TEST(ItemWarm, ModelsBuiltInStepsEqualModelsBuiltAtOnce) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
  SceneTree tree;
  RenderingServer::get().attach(tree);
  Train* train = Train::install(tree);
  train->loading = false;
  install_gear_models();
  ItemModels::reset();
  GearModels::reset();
  std::vector<std::string> ids;
  for (const ItemRow& row : ItemTable::ITEMS()) ids.push_back(row.id);
  PerfLog::on = true;
  PerfLog::take_row();
  ItemModels::warm();
  std::set<std::string> ran;
  for (int f = 0; f < 20000 && train->busy("build"); ++f) {
    tree.step(1.0 / 60.0);
    for (const std::string& entry : PerfLog::take_row()) ran.insert(entry.substr(0, entry.rfind(':')));
  }
  PerfLog::on = false;
  ASSERT_FALSE(train->busy("build"));
  for (const char* job : {"item gear cbone_sword", "item model cbone_sword", "item outline cbone_sword",
                          "item model compacted_bone_block", "item outline compacted_bone_block"})
    EXPECT_TRUE(ran.count(job)) << job;
  std::map<std::string, std::shared_ptr<Mesh>> stepped;
  for (const std::string& id : ids) stepped[id] = ItemModels::mesh(id);
  ItemModels::reset();
  GearModels::reset();
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    std::shared_ptr<Mesh> whole = ItemModels::mesh(id), split = stepped[id];
    ASSERT_TRUE(whole && split);
    EXPECT_TRUE(whole->data() == split->data());
    ASSERT_EQ(whole->surface_count(), split->surface_count());
    for (int i = 0; i < whole->surface_count(); ++i) {
      std::shared_ptr<Material> a = whole->surface_material(i), b = split->surface_material(i);
      EXPECT_EQ(a == nullptr, b == nullptr);
      if (a && b) { EXPECT_EQ(a->name, b->name); }
    }
  }
  uninstall_gear_models();
  RenderingServer::get().detach();
}

}  // namespace
}  // namespace vt
