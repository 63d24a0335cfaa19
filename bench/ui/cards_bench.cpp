// Redrawing a card of texts, patches and buttons on the null renderer, a frame with such a card
// at rest, and one frame of the controller pointer sweeping over a few registered cards.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_laser.h"

using namespace vt;

namespace {

// A bag-like card: a title, 50 slots of patch, count and button, and a row of tab buttons.
void draw(Panel3D* p, int round) {
  p->clear_items();
  p->card(Vec2(0.56f, 0.06f), Vec2(0, 0.16f), Panel3D::BEIGE);
  p->text("BAG", Vec2(0, 0.16f), 32);
  for (int i = 0; i < 50; ++i) {
    Vec2 at(-0.22f + 0.11f * float(i % 5), 0.1f - 0.03f * float(i / 5));
    p->card(Vec2(0.1f, 0.028f), at, Color(0.8f, 0.74f, 0.6f));
    p->text(std::to_string((i * 7 + round) % 64 + 1), at + Vec2(0.03f, 0), 16);
    p->button("", at, Vec2(0.1f, 0.028f), Color(0.8f, 0.74f, 0.6f), [] {});
  }
  for (int t = 0; t < 7; ++t) p->button("TAB", Vec2(-0.24f + 0.08f * float(t), -0.19f), Vec2(0.07f, 0.03f), Color(0.6f, 0.7f, 0.8f), [] {});
}

class Target : public Panel3D, public LaserTarget {
 public:
  std::optional<Vec3> laser_pick(const Vec3& o, const Vec3& d) override {
    std::optional<Vec3> best;
    for (UiButton* b : buttons())
      if (auto h = UiLaser::button_hit(b, o, d)) best = h;
    return best;
  }
  void laser_press(const Vec3&) override {}
};

}  // namespace

static void BM_RedrawCard(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND);
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto* p = tree.root()->create_child<Panel3D>();
  p->setup_beige(Vec2(0.6f, 0.4f));
  draw(p, 0);
  tree.step(1.0 / 60.0);
  int round = 0;
  for (auto _ : state) {
    draw(p, ++round);
    tree.step(1.0 / 60.0);
  }
  state.counters["nodes"] = double(p->child_count());
}
BENCHMARK(BM_RedrawCard)->Unit(benchmark::kMicrosecond);

// A frame of the tree with a drawn card that nothing touches: settled buttons and pooled texts
// do no per-frame work.
static void BM_IdleCardFrame(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND);
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto* p = tree.root()->create_child<Panel3D>();
  p->setup_beige(Vec2(0.6f, 0.4f));
  draw(p, 0);
  for (int i = 0; i < 120; ++i) tree.step(1.0 / 60.0);
  for (auto _ : state) tree.step(1.0 / 60.0);
}
BENCHMARK(BM_IdleCardFrame)->Unit(benchmark::kMicrosecond);

static void BM_PointerFrame(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND);
  SceneTree tree;
  PhysicsServer physics(&tree);
  for (int i = 0; i < 4; ++i) {
    auto* t = tree.root()->add_child(std::make_unique<Target>());
    t->set_position(Vec3(-1.5f + float(i), 1.5f, -2.0f));
    draw(t, 0);
    UiLaser::add(t);
  }
  auto* laser = tree.root()->create_child<UiLaser>();
  LaserRig rig;
  rig.vr = true;
  rig.controllers.resize(2);
  float t = 0;
  laser->rig = [&] { return std::optional<LaserRig>(rig); };
  tree.step(1.0 / 60.0);
  for (auto _ : state) {
    t += 0.016f;
    for (int h = 0; h < 2; ++h)
      rig.controllers[size_t(h)].pose = Transform3D(
          Basis::from_axis_angle(Vec3(0, 1, 0), 0.4f * std::sin(t + float(h))), Vec3(0, 1.5f, 0));
    tree.step(1.0 / 60.0);
  }
}
BENCHMARK(BM_PointerFrame)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
