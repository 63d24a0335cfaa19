#pragma once
// The invitation toast: a small parchment card that pops up before the player's face when a
// friend invites them into a room, with "Accept" and "Decline". Pressed by fingertip, by the
// controller pointer or by a mouse click in flat mode. It stands below the connection layer and
// the rig, so the interface root fills its slots: the inviter's entry, the answers, the head and
// the fingertips.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/transform3d.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_laser.h"

namespace vt {

class InviteToast : public Node3D, public LaserTarget {
 public:
  static constexpr Vec2 SIZE{0.4f, 0.17f};
  static constexpr float SHOW_FOR = 25.0f;
  static constexpr Color ACCEPT{0.66f, 0.82f, 0.52f, 1.0f};
  static constexpr Color DECLINE{0.9f, 0.58f, 0.48f, 1.0f};
  static constexpr float FINGER_REACH = 0.4f;
  static constexpr float MOUSE_RANGE = 4.0f;
  static constexpr float AHEAD = 0.55f, BELOW = 0.12f;
  static constexpr int NAME_CHARS = 16;  // the most of a name or room label the card shows
  static constexpr int ROOM_CHARS = 22;

  explicit InviteToast(std::string name = "InviteToast");
  std::string class_name() const override { return "InviteToast"; }

  // Slots the interface root fills.
  // The room of the inviter's pending invitation; none once the invitation is gone.
  std::function<std::optional<std::string>(const std::string& uid)> invite_room;
  std::function<void(const std::string& uid)> accept_invite;
  std::function<void(const std::string& uid)> decline_invite;
  // The head's world transform; none without a player.
  std::function<std::optional<Transform3D>()> head;
  // The index fingertips of the avatars nearby, in world space.
  std::function<std::vector<Vec3>()> fingertips;

  std::string from_uid;

  void show_invite(const std::string& uid, const std::string& name);
  bool showing() const;
  void hide_toast();
  void accept();
  void decline();
  std::optional<Vec3> laser_pick(const Vec3& origin, const Vec3& dir) override;
  void laser_press(const Vec3& hit) override;

  Panel3D* card() const { return _card; }
  UiButton* accept_button() const { return _accept; }
  UiButton* decline_button() const { return _decline; }
  Label3D* title() const { return _title; }
  Label3D* subtitle() const { return _subtitle; }
  float time_left() const { return _left; }

  void enter_tree() override;
  void ready() override;
  void exit_tree() override;
  void process(double dt) override;

 private:
  // Makes the card, its buttons and the mouse listener once; true the first time.
  bool _build();
  Panel3D* _card = nullptr;
  Label3D* _title = nullptr;
  Label3D* _subtitle = nullptr;
  UiButton* _accept = nullptr;
  UiButton* _decline = nullptr;
  UiButton* _hovered = nullptr;
  float _left = 0.0f;
  int _mouse = 0;
};

}  // namespace vt
