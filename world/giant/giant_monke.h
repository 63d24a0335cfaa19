#pragma once
// GiantMonke: the 13 m monkey that stands in the sea off the hub, one per client. Hidden until a
// creator account summons it; it then rises, sways, looks about and now and then lifts a knuckle,
// and sinks when dismissed. Its body is a row of climbable fur capsules moved to its bones every
// physics step: the local player is carried by what it stands on and pushed out of what it sinks
// into. While a creator lets it, it slams its fists on players who linger near it: the creator's
// client picks the target and tells the room ("gms"); each client judges the impact for its own
// player only.
//
// Only creators command it: the accounts of "data/creator_accounts.json" in the game's data folder
// (empty by default: nobody). A received command counts only when the account the connection layer
// vouches for the sending peer is listed, and only from the first creator peer this client accepted,
// until that peer leaves the room.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/math/noise.h"
#include "engine/math/rng.h"
#include "world/giant/giant_rig.h"

namespace vt {

class AudioPlayer3D;
class CPUParticles3D;
class MeshInstance3D;
class MonkeAvatar;
class MonkePlayer;
class PlayerHealth;
class ShaderMaterial;
class StandardMaterial3D;
class Skeleton3D;
class StaticBody3D;
class Shape3D;

// The visible remote players: peer id and body point, in the room's order.
using RemoteBodyList = std::function<std::vector<std::pair<int, Vec3>>()>;

class GiantMonke : public Node3D {
 public:
  static constexpr Vec3 SPOT{88.0f, -3.0f, 57.0f};
  static constexpr float FACING = 1.5707963f;
  static constexpr float HEIGHT = 13.0f;
  static constexpr float SINK = 0.25f;
  static constexpr float RISE_T = 3.2f;
  static constexpr float SINK_T = 2.4f;
  static constexpr float DROP = HEIGHT * 0.62f;  // how far below its seat it rises from
  static constexpr std::array<Vec3, 2> KNUCKLE{Vec3(6.2f, 0.0f, -3.4f), Vec3(-6.2f, 0.0f, -3.4f)};
  static constexpr float REPLANT_MIN = 7.0f, REPLANT_MAX = 13.0f;
  static constexpr float LIFT_T = 1.6f;
  static constexpr uint32_t WORLD = 1;
  static constexpr const char* CREATORS_FILE = "data/creator_accounts.json";
  static constexpr const char* FOAM_SHADER = "res://world/giant/giant_foam.glsl";
  // The slam.
  static constexpr float SLAM_CD_MIN = 26.0f, SLAM_CD_MAX = 38.0f, SLAM_CD_START = 8.0f;
  static constexpr float LINGER = 4.5f, LINGER_SPEED = 1.4f;
  static constexpr float SLAM_REACH = 11.5f, SLAM_MIN = 3.5f;
  static constexpr int SLAM_DMG = 4;
  static constexpr float SLAM_KNOCK = 7.0f, SLAM_WAVE = 9.0f, SLAM_SHAKE = 30.0f;
  static constexpr float THINK_DT = 0.1f;
  static constexpr float WAVE_T = 0.7f, CRACK_T = 3.0f, BURST_T = 1.8f, SHAKE_T = 0.7f;

  struct Seg {
    const char* bone;
    Vec3 from, to;
    float radius;
  };
  static const std::array<Seg, 9> SEGS;

  GiantMonke() : Node3D("GiantMonke") {}
  ~GiantMonke() override;
  std::string class_name() const override { return "GiantMonke"; }

  static inline GiantMonke* inst = nullptr;

  // Makes this the process's giant: the scaled avatar, its capsules, foam, effects and sounds;
  // hidden and posed at rest. False (one line) when the avatar scene lacks the body.
  bool build();
  // The same on a given body (its `model` and `skeleton` set; a bone it lacks gives no capsule).
  bool build(std::unique_ptr<MonkeAvatar> body);

  // The creator list: ids of at least 8 characters, matched whole. With no id: the local account.
  static bool is_creator(const std::string& uid);
  static bool is_creator() { return is_creator(my_uid ? my_uid() : std::string()); }
  // Reads the list again at the next question (tests point creators_path at their own file).
  static void forget_creators();
  static inline std::string creators_path;

  // The creator's own commands: false without a giant or for a non-creator.
  static bool request(bool on);
  static bool request_slam(bool on);

  Json state_packet() const;
  Json join_packet() const;
  // A received "gm" / "gms" from a peer whose vouched-for account is user: null when applied, else
  // why it was refused (the receiving table says so once a second per sender).
  const char* on_packet(int peer, const std::string& user, const Json& m);
  const char* on_slam_packet(int peer, const std::string& user, const Json& m);
  // The remembered creator peer left the room (or this client left it): it is forgotten.
  void peer_left(int peer);
  void set_shown(bool on, bool instant = false);

  // Which fists strike a target point and where.
  struct Spots {
    std::array<Vec3, 2> at;
    std::array<bool, 2> strikes{false, false};
  };
  Spots slam_spots(const Vec3& target);
  void start_slam(const std::array<Vec3, 2>& at, const std::array<bool, 2>& strikes);

  // Slots its owner fills: the local account id, sending a room message reliably to all, the local
  // player, its health, the remote bodies.
  static inline std::function<std::string()> my_uid;
  std::function<void(const Json& m)> send;
  std::function<MonkePlayer*()> local_player;
  PlayerHealth* health = nullptr;
  RemoteBodyList remotes;

  // State read by others.
  bool shown = false;
  bool peaceful = true;
  float rise = 0.0f;
  bool solid = false;
  int creator_peer = -1;
  float seat = SPOT.y;
  std::array<Vec3, 2> plants{SPOT, SPOT};
  float slam_clock = -1.0f;
  float cooldown = SLAM_CD_START;
  int impacts = 0;  // how many slams struck here (tests)
  float shake = 0.0f;
  float fx_clock = 99.0f;
  Vec3 fx_centre{0.0f};
  struct Dwell {
    float t = 0.0f;
    Vec3 at{0.0f};
    float v = 0.0f;
  };
  std::map<std::string, Dwell> dwell;

  MonkeAvatar* avatar = nullptr;
  Skeleton3D* skeleton = nullptr;
  float model_scale = 1.0f, scale_factor = 1.0f;
  float eased() const;
  float skeleton_scale() const;
  // The capsules as they stand now (world axis ends, radius, this and last step's transforms).
  const std::vector<giant::RideCapsule>& capsules() const { return _ride; }
  const std::vector<StaticBody3D*>& bodies() const { return _bodies; }
  // Where each hand's wrist rests (plant raised by the hand and its correction), world.
  Vec3 wrist_rest(int hand) const;
  // The wrist targets the last pose used, world.
  std::array<Vec3, 2> wrist_target{Vec3(0.0f), Vec3(0.0f)};
  std::array<float, 2> knuckle_fix{0.0f, 0.0f};
  std::array<float, 2> lift{0.0f, 0.0f};
  MeshInstance3D* shock_ring() const { return _ring; }
  MeshInstance3D* crack() const { return _crack; }
  MeshInstance3D* burst() const { return _burst; }
  const std::array<MeshInstance3D*, 3>& foam() const { return _foam; }
  CPUParticles3D* splash() const { return _splash; }

  // One pose with dt (0: shapes only), and the giant's fixed step.
  void pose(float dt);
  void step(float dt);
  std::optional<float> ground(const Vec3& p) const;
  void seat_it();

  void enter_tree() override;
  void exit_tree() override;
  void physics_process(double dt) override;
  void process(double dt) override;

 private:
  struct Cap {
    int bone = -1;
    Vec3 a{0.0f}, b{0.0f};  // the axis ends in the bone's rest frame
    float radius = 0.0f;
    StaticBody3D* body = nullptr;
  };
  void _solid(bool on);
  void _move_capsules(bool shapes_only);
  void _riders();
  void _think(float dt);
  void _impact();
  void _effects(float dt);
  void _place_foam();
  void _set_global_bone(int bone, const Transform3D& skel_space);
  Vec3 _bone_world(int bone) const;
  void _fire(CPUParticles3D* p, const Vec3& at);
  void _play(AudioPlayer3D* p, const Vec3& at);
  CPUParticles3D* _emitter(const char* name, int n, float life, const Vec3& half, float speed, const Color& c);

  std::map<std::string, int> _bone;
  std::vector<Transform3D> _rest;  // bone rest poses, skeleton space
  std::vector<Cap> _caps;
  std::vector<StaticBody3D*> _bodies;
  std::vector<giant::RideCapsule> _ride;
  AABB _box;
  float _max_radius = 0.0f;
  std::array<float, 2> _hand_len{0.6f, 0.6f};
  double _t = 0.0;
  Vec2 _look{0.0f}, _look_v{0.0f}, _look_to{0.0f, 0.05f};
  float _look_left = 2.0f;
  std::array<float, 2> _lift_t{-1.0f, -1.0f};
  float _replant_left = 9.0f;
  float _body_pitch = 0.0f;
  Rng _rng{1123};
  GradientNoise _noise{77, 0.07f};
  // The slam.
  std::array<bool, 2> _strikes{false, false};
  std::array<Vec3, 2> _strike_at{Vec3(0.0f), Vec3(0.0f)}, _slam_start{Vec3(0.0f), Vec3(0.0f)};
  float _think_left = THINK_DT;
  bool _striking = false;  // this step moved a striking fist down
  float _crack_turn = 0.0f;
  // Effects and sounds.
  std::array<MeshInstance3D*, 3> _foam{nullptr, nullptr, nullptr};
  std::shared_ptr<ShaderMaterial> _foam_mat, _burst_mat;
  std::vector<float> _foam_key;
  double _foam_time = -1.0;
  MeshInstance3D* _ring = nullptr;
  MeshInstance3D* _crack = nullptr;
  MeshInstance3D* _burst = nullptr;
  std::shared_ptr<StandardMaterial3D> _ring_mat, _crack_mat;
  CPUParticles3D* _dust = nullptr;
  CPUParticles3D* _knuckle_puff = nullptr;
  std::array<CPUParticles3D*, 2> _slam_puff{nullptr, nullptr};
  CPUParticles3D* _splash = nullptr;
  AudioPlayer3D* _rumble = nullptr;
  AudioPlayer3D* _crunch = nullptr;
  AudioPlayer3D* _boom = nullptr;
  AudioPlayer3D* _thump = nullptr;
  Vec3 _flat_shake{0.0f};  // the offset last given to the flat camera
};

}  // namespace vt
