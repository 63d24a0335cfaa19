#pragma once
// ShipShop: the card beside the old man where the player buys the raft's pirate-ship form. The
// purchase is switched off (ENABLED), so in play its card never shows and `buy` always refuses;
// `enabled` starts from it and only tests and pictures turn it on. What is live in every build: the
// raft's supercharger and turbo follow the bag (fitted exactly while it holds one).
//
// The card names what is sold and its price; it opens while the player's head is near, and its one
// button is pressed by a fingertip, the controller pointer or (at the desk) the mouse.
#include <functional>
#include <optional>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/input/input_event.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"
#include "world/town/card_station.h"

namespace vt {

class Inventory;
class MonkeAvatar;
class Panel3D;
class Raft;
class UiButton;

class ShipShop : public CardStation {
 public:
  static constexpr bool ENABLED = false;
  // The card opens while the head is this near its middle, where its smallest text reads in a
  // 1280x720 window at the desk's 80-degree view (the card is drawn CARD_SCALE times its layout).
  static constexpr float SHOW = 1.45f;
  static constexpr float CARD_SCALE = 1.7f;
  static constexpr Vec2 CARD_SIZE{0.5f, 0.3f};
  static constexpr Color BTN{0.86f, 0.78f, 0.6f, 1.0f}, FULL{0.95f, 0.85f, 0.55f, 1.0f};
  static constexpr float TIP_NEAR = 0.5f;  // a fingertip this near the card (in its layout's metres) is tested

  explicit ShipShop(std::string name = "ShipShop");
  std::string class_name() const override { return "ShipShop"; }

  // Whether the purchase is offered here: ENABLED, unless a test or a picture switches it on.
  bool enabled = ENABLED;
  Inventory* inventory = nullptr;
  ObjectRef<Raft> raft;
  // The local player's head (world) and the rig's VR flag, filled by the owner; without a head the
  // card stays shut.
  std::function<std::optional<Transform3D>()> head;
  std::function<bool()> vr;

  // Stands the shop at `at` facing along the flat part of `face` (+z when that is short), builds the
  // hidden card, follows the bag's changes and syncs the raft's upgrades once now; with the purchase
  // on and the ship owned, the raft is the ship. Without a bag it neither follows nor syncs.
  void setup(const Vec3& at, const Vec3& face);
  // Refused (the bag untouched) while the purchase is switched off, or when the bag cannot pay or
  // the ship is owned. Otherwise the cost leaves the bag and the raft becomes the ship in one change.
  bool buy();
  // The supercharger and the turbo as the bag has them.
  void sync_upgrades();
  Signal<> bought;

  void process(double dt) override;

  // What tests and pictures read.
  UiButton* buy_button() const;

 protected:
  bool in_vr() const override { return vr && vr(); }
  void draw() override;
};

}  // namespace vt
