#pragma once
// Cauldron: the iron pot on a kingdom island where the two effect potions are brewed. A recipe fruit
// dropped or thrown into its mouth sets the brew (the craft merge shows it flying in and popping as
// the potion); an empty bottle dipped into the brew is filled, four fillings to a brew, and the last
// turns the pot back to water. Beside it the potion monke hands an empty bottle into a hand that
// grips at his chest and says a hint when the player comes near, and his price card (PotionShop)
// sells the four potions for gold. Nothing of it is saved: a rebuilt pot is water.
//
// The pot scans in the fixed physics step (one fruit and one bottle at most a step, the first that
// counts), its bubbles and liquid move in the frame step; main thread only.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "world/town/card_station.h"

namespace vt {

class Inventory;
class CraftMerge;
class Material;
class MeshInstance3D;
class MonkeAvatar;
class MonkePlayer;
class MonkeSword;
class OmniLight3D;
class Panel3D;
class Potion;
class QuestNpc;
class StandardMaterial3D;
class UiButton;

// The potion monke's price card: the four potions for gold, shown while the player's head is near.
class PotionShop : public CardStation {
 public:
  static constexpr float SHOW = 3.0f;
  static constexpr Vec2 CARD_SIZE{0.5f, 0.42f};
  static constexpr Color FULL{0.95f, 0.85f, 0.55f, 1.0f}, BTN{0.86f, 0.78f, 0.6f, 1.0f};
  static constexpr float TIP_NEAR = 0.5f;
  struct Stock {
    const char* id;
    int64_t price;
  };
  static constexpr std::array<Stock, 4> STOCK{
      {{"potion_small", 30}, {"potion_giant", 30}, {"potion_speed", 15}, {"potion_lowgrav", 20}}};

  PotionShop();
  std::string class_name() const override { return "PotionShop"; }

  ObjectRef<MonkePlayer> player;
  // The bag it sells into (the island builder sets it after the build); none: nothing is sold.
  ObjectRef<Inventory> inventory;

  // Stands the card at `at` (raised to the card's panel height) facing along the flat part of
  // `face`, hidden, and registers it with the laser.
  void setup(const Vec3& at, const Vec3& face);
  // The stock price in gold, or -1 for an id not sold.
  static int64_t price(const std::string& id);
  // "<item name without ' Potion'>: <price> gold".
  static std::string label(const std::string& id);
  // Refused for an id not sold, without a bag, when the gold does not cover the price or the bag has
  // no room for the potion (nothing is taken then); otherwise the gold goes and the potion comes in
  // one change.
  bool buy(const std::string& id);
  Signal<std::string> bought;

  void process(double dt) override;

  // The price buttons in stock order (while the card is shown).
  std::vector<UiButton*> buttons() const { return shown_buttons(); }

 protected:
  bool in_vr() const override;
  void draw() override;

 private:
  void _hook_bag();

  Inventory* _hooked = nullptr;
};

class Cauldron : public Node3D {
 public:
  static constexpr int CHARGES = 4;
  static constexpr float RIM_Y = 0.62f;
  static constexpr float SURFACE_Y = 0.54f;
  static constexpr float MOUTH_R = 0.4f;
  static constexpr float DIP_R = 0.3f;
  static constexpr float REACH = 0.5f;
  static constexpr double GAP = 0.7;
  static constexpr double HINT_EVERY = 90.0;  // seconds of the pot's clock between two hints
  static constexpr float LEFT_NEAR = 3.0f;    // a bottle of his lying nearer than this: no other
  static constexpr float SINK = 0.03f;        // the liquid falls by this for every filling taken
  static constexpr Color WATER{0.12f, 0.2f, 0.22f, 1.0f};
  static constexpr int BUBBLES = 6;
  static constexpr const char* MODEL = "res://world/town/cauldron.glb";
  static constexpr const char* IRON = "res://world/town/cauldron_iron.png";
  static constexpr const char* NPC_NAME = "PotionMonke";
  static const std::map<std::string, std::string>& RECIPES();
  static const std::vector<std::string>& HINT();

  using HeightAt = std::function<float(const Vec3&)>;

  Cauldron();
  ~Cauldron() override;
  std::string class_name() const override { return "Cauldron"; }

  ObjectRef<MonkePlayer> player;
  ObjectRef<MonkeAvatar> avatar;
  ObjectRef<MonkeSword> sword;
  std::string recipe;  // the brew's potion id; empty: water
  int charges = 0;
  QuestNpc* npc = nullptr;
  PotionShop* shop = nullptr;
  CraftMerge* merge = nullptr;

  // A cauldron "Cauldron" under parent at the world point, with its keeper and his card (add_npc).
  static Cauldron* build(Node* parent, const Vec3& at, MonkePlayer* player, MonkeAvatar* avatar, MonkeSword* sword,
                         HeightAt height_at = {}, Vec2 side = Vec2(-0.3f, 1.1f));
  // Once: the keeper at (side.x, 0, side.y) of the pot's frame, on height_at's ground, facing the
  // pot, and the card 0.7 m to his side.
  void add_npc(HeightAt height_at, Vec2 side);
  // A recipe fruit sets a fresh brew of four fillings (from: where its flight starts); false for any
  // other kind.
  bool add_ingredient(const std::string& kind, std::optional<Vec3> from = std::nullopt);
  // Fills an active empty bottle from the brew; the last filling turns the pot back to water.
  bool dip(Potion* bottle);
  // Hands an empty bottle into a hand (none while his last one lies untouched near him, or without
  // the potion spawner).
  Potion* give_bottle(int hand);
  // The world point of the liquid's centre at full height.
  Vec3 surface() const;
  // The liquid's height in the pot's frame as it stands now.
  float liquid_y() const { return _liquid_y; }
  const Color& liquid_colour() const { return _colour; }
  double clock() const { return _clock; }

  Signal<std::string> brewed;
  Signal<std::string> filled;
  Signal<> bottle_given;

  void physics_process(double dt) override;
  void process(double dt) override;
  // One physics step of the scans (the physics step calls it; tests may too).
  void step(double dt);

  MeshInstance3D* liquid() const { return _liquid; }
  const std::array<MeshInstance3D*, BUBBLES>& bubbles() const { return _bubbles; }
  OmniLight3D* light() const { return _light; }

 private:
  void _build_model();
  void _set_brew(const std::string& id);
  void _hint();
  void _animate(double dt);
  Vec3 _local(const Vec3& world) const;

  MeshInstance3D* _liquid = nullptr;
  std::array<MeshInstance3D*, BUBBLES> _bubbles{};
  OmniLight3D* _light = nullptr;
  std::shared_ptr<StandardMaterial3D> _liquid_mat;
  Color _colour = WATER;
  ObjectRef<Potion> _last_bottle;
  double _cooldown = 0.0;
  std::array<bool, 2> _was_grip{false, false};
  double _last_hint = -1e18;
  double _clock = 0.0;
  bool _bubbling_off = false;  // the brew ended: the bubbles shrink away once more
  float _liquid_y = SURFACE_Y;
};

}  // namespace vt
