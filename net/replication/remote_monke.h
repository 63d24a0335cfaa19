#pragma once
// RemoteMonke: the puppet that shows one other player of the room. It carries that player's avatar
// posed from the latest avatar state, the held sword, a positional voice player, a name label, the
// potion bottles and fruit in the hands, the bug-hunter beetle, the streaming drone's model and the
// raft the player rides. States arrive at twenty a second at most; every rendered frame smooths the
// pose towards the latest one, holds a rider relative to the local copy of its raft, and applies the
// pins that holding and lifting set. Receivers ask it where the player is (head_xf, body_point,
// grip_of) and whether the player could have done what a message claims (could_reach).
//
// The smoothed pose lives in world space while unframed and in the frame node's local space while
// framed; head and hands are always world space.
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/math/basis.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"
#include "game/avatar/armour_look.h"
#include "player/other_bodies.h"

namespace vt {

class AnimatableBody3D;
class AudioPlayer3D;
class BugBeetle;
class CollisionShape3D;
class Label3D;
class Material;
class Mesh;
class MeshInstance3D;
class MonkeAvatar;

// The puppet's sword, axe or held gear. The held weapon fills tick_remote when it exists; until then
// the puppet keeps what the stream and the messages say, so nothing is lost.
struct RemoteSword {
  bool remote = true;
  bool visible = false;
  std::string net_item;  // the held gear id; empty for the plain sword or axe
  int holder = -1;       // -1 none, else the hand that holds it
  int word = 2;          // hip slot or no sword, plus the axe flag, as the stream carries it
  static inline std::function<void(RemoteSword& sword, MonkeAvatar& avatar, int holder, int word, double dt)>
      tick_remote;
};

class RemoteMonke : public Node3D {
 public:
  static constexpr int STATE_SIZE = 29;
  static constexpr float SMOOTH = 18.0f;
  static constexpr double FRAME_GONE = 0.5;
  static constexpr float DRONE_SMOOTH = 10.0f;
  static constexpr float SEE_FAR = 220.0f;
  static constexpr float SEE_FADE = 10.0f;
  static constexpr float PIN_RATE = 6.0f;  // a pin takes full hold in 1/6 s
  static constexpr float GHOST_ALPHA = 0.65f;
  static constexpr float LABEL_PIXEL = 0.002f;
  static constexpr int LABEL_FONT = 48;
  // How far a player can truly move: states that jump further than MOVE_MAX metres a second (plus
  // MOVE_SLACK for quantising and jitter) since the last one are not trusted for reach until the
  // puppet has moved plausibly for TRUST_AFTER seconds.
  static constexpr float MOVE_MAX = 30.0f;
  static constexpr float MOVE_SLACK = 1.0f;
  static constexpr double TRUST_AFTER = 0.5;
  // The walk meets the body where the latest state's motion has carried it by now: this long after
  // the state came, at most WALK_LEAD_MAX after it, at most this fast (at body scale 1).
  static constexpr float WALK_LEAD = 0.03f;
  static constexpr float WALK_LEAD_MAX = 0.08f;
  static constexpr float WALK_SPEED_MAX = 10.0f;
  static constexpr const char* DEFAULT_NAME = "MONKE";
  // The shared bottle: a tapered cylinder.
  static constexpr float BOTTLE_TOP = 0.022f;
  static constexpr float BOTTLE_BOTTOM = 0.035f;
  static constexpr float BOTTLE_HEIGHT = 0.13f;
  static constexpr int BOTTLE_SIDES = 8;
  static constexpr float BOTTLE_GLOW = 0.4f;
  // How far outside the head's faces a camera still counts as inside, so the near plane never
  // cuts into them (metres at body scale 1).
  static constexpr float HEAD_MARGIN = 0.05f;

  // The fruit kinds a puppet can hold and their size in metres at body scale 1.
  static const std::map<std::string, float> FRUIT_SIZE;
  // The potion kinds a bottle can show: liquid and glow colours.
  struct PotionKind {
    Color liquid;
    Color glow;
  };
  static const std::map<std::string, PotionKind>& potion_kinds();

  static constexpr float INF = std::numeric_limits<float>::infinity();

  RemoteMonke();
  ~RemoteMonke() override;
  std::string class_name() const override { return "RemoteMonke"; }

  // Public state (the hub, holding, lifting and the drops read it; pins are written by holding and
  // lifting).
  int peer = 0;
  std::string display_name = DEFAULT_NAME;
  AudioPlayer3D* voice = nullptr;
  MonkeAvatar* avatar = nullptr;  // null only when the avatar scene is missing (logged)
  RemoteSword sword;
  Vec3 head{0.0f};  // zero: no state has arrived
  std::array<Vec3, 2> hands{Vec3(0.0f), Vec3(0.0f)};
  float body_scale = 1.0f;
  bool ghost = false;
  bool vanished = false;
  bool dead_ghost = false;
  std::array<int, 3> fur{9, 9, 9};
  std::vector<std::string> worn;
  std::array<std::string, 2> bottles{"", ""};
  std::array<std::string, 2> fruit{"", ""};
  std::array<Vec3, 2> hand_pin{Vec3(INF), Vec3(INF)};
  Vec3 pin{INF};
  bool bug_hunter = false;
  std::map<std::string, std::string> armour;
  bool stilts = false;
  ObjectRef<Node3D> frame;
  Transform3D frame_xf;
  int frame_owner = 0;
  MeshInstance3D* drone = nullptr;
  BugBeetle* beetle = nullptr;
  Label3D* label = nullptr;
  std::array<MeshInstance3D*, 2> bottle_nodes{nullptr, nullptr};
  std::array<MeshInstance3D*, 2> fruit_nodes{nullptr, nullptr};
  // The player's body as this game meets it: a capsule the size of the rig's, on the other players'
  // layer (PLAYERS_LAYER of MonkePlayer), which the local dropped items cannot pass. Never in the
  // hands' queries nor in the local body's physics, which see the world's layer alone: a body
  // another peer places must not lift or pin this player. The walk meets it through walk_body.
  AnimatableBody3D* body = nullptr;
  // Set by lifting while this player carries the local one; its body then stands aside.
  bool carrying = false;
  std::vector<float> _target;

  // Slot of a later owner: the streaming drone's model (none: the drone shows nothing).
  static inline std::function<std::shared_ptr<Mesh>()> drone_model;

  // Takes a state (29 reals) as the new target; the first one places the puppet at once. A state of
  // another length is refused with a log line (the hub passes only whole states).
  void apply_state(const std::vector<float>& state);
  void set_frame(Node3D* node, const Transform3D& sender_xf, int owner = 0);
  static std::vector<float> _to_local(const std::vector<float>& state, const Transform3D& xf);
  void _snap(float k);
  // A finite transform becomes the drone's target (a hidden drone is placed there at once and
  // shown); none or a non-finite one hides the drone.
  void apply_drone(const std::optional<Transform3D>& xf);
  void set_display_name(const std::string& name);
  void set_fx(float scale, bool ghost_on);
  void set_fur(const std::array<int, 3>& steps);
  void set_cosmetics(const std::vector<std::string>& ids);
  void set_held(const std::string& item, const std::vector<std::string>& potions = {},
                const std::vector<std::string>& fruits = {});
  static bool bottles_free(const std::vector<std::string>& potions, int hand);
  void set_armour(const std::map<std::string, std::string>& worn_armour);
  void set_bug_hunter(bool on, const Json& tier = Json(1));
  void set_stilts(bool on);
  void set_vanished(bool on);
  void set_dead_ghost(bool on);
  void reset_extras();
  // Puts the body capsule where the shown body stands, at the body scale, or takes it off its layer
  // while the puppet has no state, is hidden or walks as a dead ghost (a ghost is seen through and
  // walked through alike), and while a player carries it or it carries the local player. The per-frame update calls it; so does the hub when it pools the puppet.
  void place_body();
  // The body as the local player's walk meets it (OtherBodies of the rig): the capsule where the
  // latest state puts it, so a walk does not meet a body that lags behind where its player
  // already stands; none while the capsule stands aside (place_body).
  std::optional<OtherBodies::Body> walk_body() const;

  Transform3D head_xf() const;
  float grip_of(int hand) const;
  Vec3 body_point() const;
  // Whether the sender, as last seen moving at a plausible speed, reaches the point: a puppet that
  // has just jumped reaches nothing.
  bool could_reach(const Vec3& point, float radius) const;
  bool reach_trusted() const { return _plausible >= TRUST_AFTER; }
  // Seconds of the puppet's own clock since its body scale last changed.
  double scale_age() const { return _age - _scale_since; }
  // Whether a point lies inside the shown head (with its helmet), HEAD_MARGIN grown. A camera
  // there would see the head from inside: the puppet then hides its head as first person does.
  bool head_holds(const Vec3& point) const;
  static std::unique_ptr<BugBeetle> make_beetle();

  // Whether the puppet is shown. Only vanishing hides it, which the relay allows moderators alone:
  // a dead ghost walks on, seen through, since anybody may say it died.
  bool shown() const { return !vanished; }
  bool framed() const { return _framed; }
  float pin_weight() const { return _pin_k; }
  // The riding frame's rotation and the transform the smoothed pose is shown through.
  Transform3D frame_now() const;

  // The per-frame update, also called by tests and the replay player with their own step.
  void update(double dt);
  void process(double dt) override { update(dt); }

  // The shared bottle mesh and one material per potion kind, made once.
  static std::shared_ptr<Mesh> bottle_mesh();
  static std::shared_ptr<Material> bottle_material(const std::string& kind);

 private:
  void _sync_frame();
  void _frame_on(Node3D* node);
  void _frame_off();
  void _pose_avatar(float dt);
  void _place_held();
  void _keep_far();
  void _apply_visibility();
  void _apply_translucency();
  void _make_body();
  bool _solid() const;
  CollisionShape3D* _body_shape = nullptr;
  float _body_shape_scale = 1.0f;

  double _age = 0.0;          // the puppet's own clock, in frame time
  double _scale_since = 0.0;  // on that clock
  double _plausible = 0.0;    // seconds of plausible motion since the last jump
  double _state_at = -1.0;    // when the last state came; negative: none yet
  Vec3 _state_head{0.0f};
  Vec3 _state_vel{0.0f};  // between the last two states, while they moved plausibly
  Vec3 _h{0.0f};
  Quat _head_q{1.0f, 0.0f, 0.0f, 0.0f};
  std::array<Vec3, 2> _hp{Vec3(0.0f), Vec3(0.0f)};
  std::array<Quat, 2> _hand_q{Quat(1.0f, 0.0f, 0.0f, 0.0f), Quat(1.0f, 0.0f, 0.0f, 0.0f)};
  std::vector<float> _local_target;
  double _frame_t = std::numeric_limits<double>::infinity();
  bool _framed = false;
  ObjectRef<Node3D> _fnode;
  float _pin_k = 0.0f;
  ArmourLook::Shape _beetle_shape;
  std::optional<Transform3D> _drone_to;
  Transform3D _head_pose;
  std::array<Transform3D, 2> _hand_pose;
  Vec3 _pin_last{INF};  // the last pin, so that the body slides back after it is cleared
  bool _refused_said = false;
  bool _cam_inside = false;  // the current camera is inside the shown head
};

}  // namespace vt
