#pragma once
// StumpWardrobe ("StumpWardrobe"): a wooden wardrobe inside the stump from which a bug hunter puts
// cosmetics on and takes them off, each shown on a shelf with a press button under it; two arrows
// turn the pages. For everyone else its doors stay shut under a "locked" sign. What the player
// wears shows on its own avatar and goes to the room.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "ui/cards/ui_laser.h"
#include "world/stump/stump_site.h"

namespace vt {

class Inventory;
class Label3D;
class MonkeAvatar;
class MonkeNet;
class PressButton;

class StumpWardrobe : public Node3D, public StumpFixture, public LaserTarget {
 public:
  static constexpr const char* SCENE = "res://assets/models/wardrobe.glb";
  static constexpr float SCALE = 0.2f;
  static constexpr float OPEN_DEG = 115.0f;
  static constexpr float NEAR = 3.0f;
  static constexpr float ANGLE = 255.0f;
  static constexpr float OUT = 0.72f;
  static constexpr float ITEM_SIZE = 0.16f;
  static constexpr const char* TXT_OPEN = "Pick yer finery, Bug Hunter";
  static constexpr const char* TXT_LOCKED = "Locked: Bug Hunters only, matey";
  static constexpr Color ITEM_BTN{0.3f, 0.3f, 0.35f, 1.0f};
  static constexpr Color TAKE_OFF{0.8f, 0.25f, 0.2f, 1.0f};
  static constexpr Color HIDDEN{0.45f, 0.42f, 0.4f, 1.0f};
  static constexpr Color WEAR{0.2f, 0.7f, 0.25f, 1.0f};

  StumpWardrobe() : Node3D("StumpWardrobe") {}
  std::string class_name() const override { return "StumpWardrobe"; }

  StumpSite* site = nullptr;
  MonkeAvatar* avatar = nullptr;
  MonkeNet* net = nullptr;
  Inventory* inventory = nullptr;
  int page = 0;
  bool allowed = false;

  static StumpWardrobe* install(StumpSite* site, MonkeAvatar* avatar, MonkeNet* net, Inventory* bag);

  void place() override;
  void set_open(bool open);
  int pages() const;
  void build_model();
  void build_ui();
  void build_shelf();
  void apply_state();
  void refresh();
  void press_item(int i);
  void turn_page(int step);
  void wear();

  Node3D* model() const { return _model; }
  Label3D* sign() const { return _sign; }
  Node3D* ui_root() const { return _ui; }
  const std::vector<PressButton*>& item_buttons() const { return _items; }
  PressButton* arrow(int side) const { return side < 0 ? _left : _right; }
  Node3D* door(int i) const { return i == 0 ? _door0 : _door1; }
  Node3D* holder(const std::string& id) const;

  void physics_process(double dt) override;
  void enter_tree() override;
  void exit_tree() override;
  // The pointer (and, at the desk, the mouse) presses the shown buttons within reach.
  std::optional<Vec3> laser_pick(const Vec3& origin, const Vec3& dir) override;
  void laser_press(const Vec3& hit) override;

 private:
  PressButton* _picked = nullptr;
  Node3D* _model = nullptr;
  Node3D* _door0 = nullptr;
  Node3D* _door1 = nullptr;
  Label3D* _sign = nullptr;
  Node3D* _ui = nullptr;
  Node3D* _shelf = nullptr;
  std::vector<Vec3> _spots;
  std::vector<PressButton*> _items;
  PressButton* _left = nullptr;
  PressButton* _right = nullptr;
  bool _near = true;
};

}  // namespace vt
