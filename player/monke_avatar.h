#pragma once
// MonkeAvatar: the one monkey body of the game (local player, puppets, NPCs, twins), made from the
// avatar scene. Posed from a head transform, two hand transforms, finger curls and held flags: the
// body trails the head's yaw with a dead band, the head bone takes the head's rotation, each arm is
// a two-bone IK that may stretch, and the fingers curl. Answers where a held item sits
// (grip_transform), where the index fingertip is (index_tip) and a reach radius (tip_reach).
//
// Armour and cosmetics are dressed by game/avatar (ArmourLook, Cosmetics); the avatar keeps the last
// maps given so that armour taken off shows again the cosmetics it hid.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "game/avatar/armour_look.h"
#include "game/avatar/cosmetics.h"
#include "player/hand_curl.h"

namespace vt {

class Skeleton3D;
class MeshInstance3D;
class Material;

class MonkeAvatar : public Node3D {
 public:
  static constexpr const char* SCENE = "res://player/monke_avatar.glb";
  static constexpr const char* SWORD_HOLD_SCENE = "res://player/sword_hold.glb";
  static constexpr const char* GROUP = "monke_avatar";
  static constexpr const char* MONKE_SHADER = "res://world/flat_monke.glsl";
  static constexpr const char* SELF_SHADER = "res://world/flat_self.glsl";
  static constexpr Vec3 EYE{0.0f, 2.35f, -0.6f};
  static constexpr Vec3 NECK{0.0f, 1.5f, 0.0f};
  static constexpr float PALM = 0.33f;
  static constexpr float MAX_STRETCH = 2.0f;
  static constexpr float MAX_TWIST = 15.0f;  // degrees

  explicit MonkeAvatar(std::string name = "MonkeAvatar") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "MonkeAvatar"; }

  // An avatar made from the avatar scene and set up; null with a log line when the scene is missing
  // or lacks the rig (a build fault: the generators make it).
  static std::unique_ptr<MonkeAvatar> create();

  void pose(const Transform3D& head, const std::array<Transform3D, 2>& hands,
            const std::array<HandCurl, 2>& curl = {}, const std::array<bool, 2>& held = {false, false});
  // Hand 0 is the left, 1 the right; any other index reads the left.
  Transform3D grip_transform(int i) const;
  Vec3 index_tip(int i) const;
  float tip_reach() const;

  void set_body_scale(float f);
  void set_first_person(bool on) { _first_person = on; }
  bool first_person() const { return _first_person; }
  void mark_self();
  void set_fur(const Color& colour);
  void set_armour(const WornArmour& worn);
  void set_cosmetics(const Json& ids);
  void set_stilts(bool on);

  Vec3 elbow_pole{0.6f, -1.0f, 0.35f};
  float open_base_deg = 80.0f, open_tip_deg = 80.0f, open_thumb_deg = 55.0f;
  float held_base_deg = 60.0f, held_tip_deg = 60.0f, held_thumb_deg = 40.0f;
  Basis held_wrist;
  float body_scale = 1.0f;
  bool is_self = false;
  WornArmour armour;
  WornCosmetics cosmetics;
  bool stilts_on = false;
  Skeleton3D* skeleton = nullptr;
  Node3D* model = nullptr;
  int head_bone() const { return _head; }
  Node3D* stilt(int i) const { return _stilt[i == 1 ? 1 : 0]; }
  // How many times pose() ran fully (the pose key lets repeats through without work).
  uint64_t full_poses() const { return _full_poses; }

 private:
  struct Finger {
    int bone = -1;
    Vec3 axis{0, 1, 0};
    bool thumb = false;
  };
  struct Arm {
    int upper = -1, lower = -1, hand = -1;
    float a = 1.0f, b = 1.0f;
    Basis neutral;
    std::array<Finger, 5> fingers;
    Transform3D grip;
    std::vector<float> finger_key;
  };
  bool _setup();
  void _read_hold();
  void _ik(int side, const Vec3& target, const Basis& aim, bool held);
  void _aim(int bone, const Vec3& from, const Vec3& to, float stretch);
  void _fingers(int side, const HandCurl& curl, bool held);
  void _set_global_pose(int bone, const Transform3D& global);
  Transform3D _bone_global_now(int bone) const;
  std::vector<MeshInstance3D*> _bodies() const;
  void _stamp_worn();
  std::shared_ptr<Material> _own(MeshInstance3D* mi, int surface);

  float _base_scale = 1.0f;
  bool _yaw_set = false;
  float _body_yaw = 0.0f;
  bool _first_person = false;
  int _head = -1;
  std::array<Arm, 2> _arms;
  std::vector<Transform3D> _rest_global;  // per bone, skeleton space
  std::vector<float> _key;
  bool _have_key = false;
  Transform3D _posed_world;
  std::array<Node3D*, 2> _stilt{nullptr, nullptr};
  uint64_t _full_poses = 0;
  bool _refused = false;  // said once that an input was refused
};

// FurDigits: the fur colour as three whole numbers 0..9 (red, green, blue); anything else is white.
struct FurDigits {
  static bool valid(const Json& v);
  // [9, 9, 9] for a value that is not valid.
  static std::array<int, 3> digits(const Json& v);
  static Color colour(const Json& v);
};

}  // namespace vt
