// The carried menu's costs on the null renderer: redrawing a full bag, opening the menu, and one
// frame of an open menu while a laser sweeps across it (goal: under 0.5 ms a frame).
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "game/rules/item_table.h"
#include "ui/menu/install.h"
#include "ui/menu/three_menu.h"

namespace vt {
namespace {

struct Rig {
  SceneTree tree;
  UiSword sword;
  MonkeUi* ui = nullptr;
  Transform3D pad{Basis(), Vec3(0.2f, 1.3f, -0.1f)};
  float trigger = 0;

  explicit Rig(bool vr) {
    RenderingServer::get().init(BackendKind::NULL_BACKEND);
    UiInstall with;
    with.rig.vr = [vr] { return vr; };
    with.rig.head = [] { return Transform3D(Basis(), Vec3(0, 1.6f, 0)); };
    with.rig.fingertips = [] { return std::array<Vec3, 2>{Vec3(-0.3f, 1.0f, 0), Vec3(0.3f, 1.0f, 0)}; };
    with.rig.controller = [this](int h) -> std::optional<Transform3D> {
      if (h == 1) return pad;
      return std::nullopt;
    };
    with.rig.trigger = [this](int h) { return h == 1 ? trigger : 0.0f; };
    with.sword = &sword;
    ui = install_interface(tree.root(), std::move(with));
    tree.step(1.0 / 72);
    // A full bag of 50 different stacks.
    int n = 0;
    for (const ItemRow& row : ItemTable::ITEMS()) {
      if (n >= Inventory::SLOTS) break;
      if (row.id == Inventory::COIN || !row.slot.empty()) continue;
      ui->inventory->place(n, row.id, 1 + n % 60);
      ++n;
    }
  }
};

void BM_RedrawFullBag(benchmark::State& state) {
  Rig r(false);
  r.ui->open_menu(true);
  for (auto _ : state) r.ui->menu->redraw();
}
BENCHMARK(BM_RedrawFullBag)->Unit(benchmark::kMicrosecond);

void BM_OpenMenu(benchmark::State& state) {
  Rig r(false);
  for (auto _ : state) {
    r.ui->open_menu(true);
    state.PauseTiming();
    r.ui->open_menu(false);
    for (int i = 0; i < 30; ++i) r.tree.step(1.0 / 72);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenMenu)->Unit(benchmark::kMicrosecond);

void BM_OpenMenuFrameLaserMoving(benchmark::State& state) {
  Rig r(true);
  r.ui->open_menu(true);
  for (int i = 0; i < 60; ++i) r.tree.step(1.0 / 72);
  double t = 0;
  for (auto _ : state) {
    t += 1.0 / 72;
    // The laser sweeps across the three cards and the trigger is pulled now and then.
    Vec3 at(0.55f * float(std::sin(t * 1.7)), 1.53f + 0.18f * float(std::sin(t * 2.3)), -0.77f);
    r.pad = Transform3D(Basis::looking_at(at - r.pad.origin), r.pad.origin);
    r.trigger = std::fmod(t, 1.0) < 0.5 ? 1.0f : 0.0f;
    r.tree.step(1.0 / 72);
  }
}
BENCHMARK(BM_OpenMenuFrameLaserMoving)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
