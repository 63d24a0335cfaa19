#pragma once
// What the carried menu's pages share for drawing items: an item well (a bag slot, the tray, a gear
// slot, the info card's picture, a haul row's model), its spin, and the small text helpers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/core/node3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt::menu_well {

// The model's size inside a well.
constexpr float ICON = 0.034f;
// The item's name under its model: its font size, and metres per font pixel so that a desk
// player reads it from where the menu opens (7.5 pixels at 0.8 m in the desk's view).
constexpr int NAME_SIZE = 15;
constexpr float NAME_PX = 0.001f;
// The gear wells' placeholders, likewise.
constexpr float PLACEHOLDER_PX = 0.00095f;
// The name shown under an item in a well as wide as `room` (metres): the whole name where it fits
// on one line, else cut to what fits.
std::string caption(Label3D* label, const std::string& name, float room);

template <class... A>
std::string fmt(const char* f, A... a) {
  char buf[512];
  std::snprintf(buf, sizeof buf, f, a...);
  return buf;
}

bool on_list(const auto& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const char* s) { return id == s; });
}

// The item's name, or its id when it has none.
std::string name_or_id(const std::string& id);

// One item well: a coloured plate with the item's model turning on a chip above it, and optionally
// its name along the foot and its count.
struct Well {
  Node3D* root = nullptr;
  MeshInstance3D* plate = nullptr;
  Node3D* chip = nullptr;
  MeshInstance3D* model = nullptr;
  Label3D* name = nullptr;
  Label3D* count = nullptr;
  Label3D* placeholder = nullptr;
  std::string shown;
  std::string caption;  // the shown item's name as it fits under the model
  float size = 0;
  float hover = 0;
  int spin = 0;
};

Well make_well(Node* parent, float size, Vec2 at, int spin, bool labels);
// Shows item id (n of them) in the well, or nothing when id is empty or visible is false.
void show_item(Well& w, const std::string& id, int64_t n, bool visible);
// One frame of a shown well's turn, its hover easing towards target_hover.
void spin(Well& w, float target_hover, double dt, double clock);

}  // namespace vt::menu_well
