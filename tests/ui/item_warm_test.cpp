// The item models' warm-up on the real work train, started the way the main scene starts it (the
// shader warm-up first, then the warm-up itself): the model files load in the background and every
// build finds its file loaded, so no build reads a file on the main thread.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vt
