// The loading screen's bar, text and removal, and the hurt vignette driven by the real health
// record, on the real scene tree with the null renderer.
#include "ui/loading/loading_screen.h"

#include <gtest/gtest.h>

#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/player_health.h"
#include "player/join_drop.h"
#include "ui/loading/hurt_vignette.h"

namespace vt {
namespace {

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RenderingServer::get().init(BackendKind::NULL_BACKEND);
    RenderingServer::get().attach(tree);
    camera = tree.root()->create_child<Camera3D>("FlatCamera");
    camera->make_current();
  }
  void TearDown() override { RenderingServer::get().detach(); }
  void frames(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 1.0 / 60.0) tree.step(1.0 / 60.0);
  }
  float param(HurtVignette* v, const char* name) { return std::get<float>(v->material()->get_param(name)); }
  SceneTree tree;
  Camera3D* camera = nullptr;
};

TEST_F(OverlayTest, BarNeverMovesBack) {
  LoadingScreen* screen = LoadingScreen::make(camera);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->name(), "LoadingScreen");
  EXPECT_EQ(screen->parent(), camera);
  EXPECT_EQ(screen->stage()->text, "Waking up the monke...");
  EXPECT_EQ(screen->title()->text, "VANTORRA");
  struct Step {
    const char* text;
    double fraction, shown;
  };
  const Step steps[] = {{"Raising the island...", 0.05, 0.05}, {"Planting palms...", 0.4, 0.4},
                        {"Back?", 0.2, 0.4},                  {"Too far", 1.7, 1.0},
                        {"Not a number", std::nan(""), 1.0},  {"Below", -3.0, 1.0}};
  // An empty bar still shows a hairline, grown from the left end of the trough.
  EXPECT_FLOAT_EQ(screen->fill()->scale().x, 0.002f);
  EXPECT_NEAR(screen->fill()->position().x, -LoadingScreen::BAR_W / 2.0f, 1e-6f);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    screen->step(s.text, s.fraction);
    EXPECT_EQ(screen->stage()->text, s.text);  // the text changes even when the bar does not
    EXPECT_DOUBLE_EQ(screen->shown(), s.shown);
    EXPECT_NEAR(screen->fill()->scale().x, std::max(s.shown, 0.002), 1e-6);
    EXPECT_NEAR(screen->fill()->position().x, -LoadingScreen::BAR_W / 2.0 * (1.0 - s.shown), 1e-6);
  }
}

TEST_F(OverlayTest, StaysUpUntilPlayableAndLandedThenFadesStraightIntoTheWorld) {
  LoadingScreen* screen = LoadingScreen::make(camera);
  ObjectRef<LoadingScreen> ref(screen);
  frames(0.1);
  ASSERT_TRUE(ref.valid());  // no main scene set: never goes
  bool ready = false;
  auto* drop = tree.root()->create_child<JoinDrop>();
  drop->set_physics_process(false);  // held in its waiting state
  drop->set_process(false);
  screen->main = [&] { return ready; };
  screen->join_drop = drop;
  frames(0.1);
  ASSERT_TRUE(ref.valid());
  ready = true;
  frames(0.1);
  ASSERT_TRUE(ref.valid()) << "the entry drop still waits";
  drop->state = JoinDrop::State::DROP;
  frames(0.1);
  ASSERT_TRUE(ref.valid()) << "behind the card the player still falls in the black";
  EXPECT_EQ(screen->title()->transparency(), 0.0f);
  // Landed: the drop would fade its black now; the card takes over and the black goes at once,
  // so the card fades into the world and never into black.
  drop->state = JoinDrop::State::FADE;
  frames(1.0 / 60.0);
  ASSERT_TRUE(ref.valid());
  EXPECT_FALSE(drop->black());
  EXPECT_EQ(drop->state, JoinDrop::State::DONE);
  EXPECT_GT(screen->title()->transparency(), 0.0f);
  EXPECT_LT(screen->title()->transparency(), 1.0f);
  EXPECT_EQ(screen->fill()->transparency(), screen->title()->transparency()) << "the whole card fades as one";
  frames(LoadingScreen::FADE_TIME + 0.1);
  EXPECT_FALSE(ref.valid());
  EXPECT_FALSE(camera->find_child("LoadingScreen"));
}

TEST_F(OverlayTest, WithoutAnEntryDropItGoesOnceThePlayableWorldIsDrawn) {
  LoadingScreen* screen = LoadingScreen::make(camera);
  ObjectRef<LoadingScreen> ref(screen);
  screen->main = [] { return true; };
  frames(LoadingScreen::FADE_TIME + 0.1);
  EXPECT_FALSE(ref.valid());
}

TEST(HurtVignetteStrength, ByHealthFraction) {
  const std::pair<double, float> rows[] = {{1.0, 0.0f}, {1.5, 0.0f}, {0.5, 0.574f}, {0.1, 0.919f}, {0.0, 1.0f}};
  for (auto [fraction, strength] : rows) EXPECT_NEAR(HurtVignette::strength_for(fraction), strength, 1e-3f) << fraction;
}

TEST_F(OverlayTest, VignetteFollowsTheHealthRecord) {
  auto* vignette = camera->add_child(std::make_unique<HurtVignette>());
  ASSERT_TRUE(vignette->material());
  auto* health = tree.root()->create_child<PlayerHealth>();
  health->vignette = vignette;
  frames(0.05);
  EXPECT_FALSE(vignette->overlay()->visible()) << "hidden at full health";

  ASSERT_TRUE(health->damage(1));
  EXPECT_TRUE(vignette->overlay()->visible());
  EXPECT_FLOAT_EQ(param(vignette, "flash"), 1.0f);
  EXPECT_TRUE(vignette->is_processing());
  frames(0.2);
  EXPECT_GT(param(vignette, "flash"), 0.0f);
  EXPECT_LT(param(vignette, "flash"), 1.0f);
  frames(0.25);
  EXPECT_EQ(param(vignette, "flash"), 0.0f);  // the pulse is over and the update stops
  EXPECT_FALSE(vignette->is_processing());
  EXPECT_NEAR(param(vignette, "strength"), HurtVignette::strength_for(health->fraction()), 1e-6f);
  EXPECT_GT(param(vignette, "strength"), 0.0f);
  EXPECT_TRUE(vignette->overlay()->visible());

  health->heal(PlayerHealth::MAX);
  EXPECT_EQ(param(vignette, "strength"), 0.0f);
  EXPECT_FALSE(vignette->overlay()->visible());

  // Dying: the black fade rises whatever the hit points say.
  health->damage(PlayerHealth::MAX * 4);
  frames(0.35);
  EXPECT_GT(param(vignette, "black"), 0.3f);
  EXPECT_TRUE(vignette->overlay()->visible());

  // The ghost edge, set once.
  vignette->set_ghost(true);
  EXPECT_EQ(param(vignette, "ghost"), 1.0f);
  vignette->material()->set_param("ghost", 0.5f);
  vignette->set_ghost(true);  // the same state again changes nothing
  EXPECT_EQ(param(vignette, "ghost"), 0.5f);
}

}  // namespace
}  // namespace vt
