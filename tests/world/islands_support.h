#pragma once
// What the kingdom islands' layout tests share: the log lines a test collects, the kits warmed as
// the game warms them before the workers read them, and a fixture island whose ground is a height
// function on a fine grid (an edited island, so its ground is the grid's mesh).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "world/islands/layout.h"
#include "world/islands/terrain_edit.h"
#include "world/kit/custom_kit.h"
#include "world/kit/custom_paths.h"
#include "world/kit/hex_kit.h"
#include "world/kit/tree_pack.h"

namespace vt::island_test {

struct Lines {
  std::vector<std::string> lines;
  Lines() {
    set_log_sink([this](LogLevel, const std::string& m) { lines.push_back(m); });
  }
  ~Lines() { set_log_sink(nullptr); }
  size_t count(const std::string& part) const {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  bool any(const std::string& part) const { return count(part) > 0; }
};

// The kits as the start-up warms them, and the specs' docks fitted to the ground.
inline void warm() {
  HexKit::warm();
  CustomKit::material();
  CustomPaths::warm();
  TreePack::warm();
  IslandLayout::fit_docks_in_specs();
}
inline void forget() {
  Kingdoms::fit_dock = nullptr;
  Kingdoms::forget_docks();
}

// An island of the given spec whose ground is h on a grid from (x0, z0) to (x1, z1).
struct GridIsland {
  IslandSpec spec;
  IslandGround ground;
  IslandEdit edit;
  std::unique_ptr<IslandLayout> lay;
  GridIsland(IslandSpec s, const std::function<double(double, double)>& h, double x0, double z0, double x1, double z1,
             double cell = 0.5)
      : spec(std::move(s)) {
    ground = IslandGround::from(spec);
    IslandHeightfield hf;
    hf.cell = cell;
    hf.x0 = x0;
    hf.z0 = z0;
    hf.nx = int((x1 - x0) / cell) + 1;
    hf.nz = int((z1 - z0) / cell) + 1;
    hf.hs.resize(size_t(hf.nx) * size_t(hf.nz));
    for (int j = 0; j < hf.nz; ++j)
      for (int i = 0; i < hf.nx; ++i) hf.hs[size_t(j) * size_t(hf.nx) + size_t(i)] = float(h(hf.x_of(i), hf.z_of(j)));
    edit.edited = true;
    lay = std::make_unique<IslandLayout>(spec, ground, std::move(hf), &edit);
  }
};

}  // namespace vt::island_test
