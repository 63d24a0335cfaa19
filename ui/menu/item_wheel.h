#pragma once
// ItemWheel: the ring of four wedges (weapon, boat, tool, ranged), each naming the item the bag
// picks for its category over a slowly turning model. The visuals hang under a pivot in world space
// that follows the wheel node smoothly, pops in and out, and rests while closed.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/render/material.h"
#include "game/rules/inventory.h"
#include "ui/menu/menu_kit.h"

namespace vt {

class ItemWheel : public Node3D {
 public:
  static constexpr float R_IN = 0.035f, R_OUT = 0.11f, GAP = 0.06f;
  static constexpr Color EMPTY{0.1f, 0.1f, 0.18f, 1}, FULL{0.13f, 0.33f, 0.62f, 1}, PICK{0.95f, 0.8f, 0.2f, 1};
  static constexpr float FOLLOW = 18.0f, POP_IN = 0.12f, POP_OUT = 0.08f;
  static constexpr float SEL_SCALE = 1.1f, SEL_POP = 1.22f, MODEL = 0.034f;
  static constexpr int MODEL_PRIORITY = 13;

  ItemWheel();
  ~ItemWheel() override;
  std::string class_name() const override { return "ItemWheel"; }

  void enter_tree() override;
  void exit_tree() override;
  void ready() override;
  void process(double dt) override;

  void show_slots(const std::vector<WheelSlot>& slots);
  bool set_selected(int i);
  // The materials with which the wheel draws an item, one per surface; made once per id.
  static const std::vector<std::shared_ptr<Material>>& wheel_materials(const std::string& id);

  Node3D* pivot() const { return _pivot; }
  int selected() const { return _sel; }
  float pop() const { return _pop; }
  std::string centre_text() const;
  std::string name_text(int i) const;
  bool idle() const { return _idle; }

 private:
  struct Wedge;
  void _build();
  void _rebuild(int n);
  void _paint();
  Node3D* _pivot = nullptr;
  class Label3D* _centre = nullptr;
  std::vector<std::unique_ptr<Wedge>> _wedges;
  std::vector<WheelSlot> _slots;
  int _sel = -1;
  float _pop = 0;
  bool _snap = true;
  bool _idle = true;
  double _clock = 0;
};

}  // namespace vt
