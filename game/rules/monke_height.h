#pragma once
// Shared heights of monkey-scale stations and of the cards floating above them, in metres above
// the floor a station stands on.
#include <algorithm>

namespace vt {

struct MonkeHeight {
  static constexpr double HIP = 0.17;       // tops of tables, desks, chests and crates
  static constexpr double EYE = 0.5;        // lowest centre of a floating card
  static constexpr double FURNACE = 0.5;
  static constexpr double ANVIL = 0.3;
  static constexpr double PANEL_GAP = 0.04;  // between a station's top and its card

  // Centre of a card h metres tall: never below eye height, never sunk into a hip-high station.
  static double panel_y(double h) { return std::max(EYE, HIP + PANEL_GAP + h / 2.0); }
  // Uniform scale that brings a model whose top lies at `top` down to hip height.
  static double to_hip(double top) { return top > 0.0 ? HIP / top : 1.0; }
};

}  // namespace vt
