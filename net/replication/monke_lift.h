#pragma once
// MonkeLift: a player picks up a player at most half its size, carries it in one hand for up to ten
// seconds and throws it with the hand's speed. The lifter pins the carried player's puppet under its
// hand at once; the carried side accepts ("lift" on) and moves its own body to hang there, or refuses
// and frees the lifter ("lfree"). Holding both grips for a moment frees the carried player.
#include <array>
#include <limits>

#include "net/replication/monke_hold.h"

namespace vt {

class MonkeLift : public PeerTouch {
 public:
  static constexpr float RATIO = 2.0f;
  static constexpr float REACH = 0.16f;
  static constexpr float HEAD_R = 0.2f;
  static constexpr float BODY_R = 0.28f;
  static constexpr float TRUST = 1.0f;
  static constexpr double MAX_TIME = 10.0;
  static constexpr double FREE_HOLD = 0.35;
  static constexpr float THROW_MAX = 9.0f;
  static constexpr float HANG = 0.12f;
  static constexpr float SETTLE = 8.0f;
  static constexpr float REACH_TRUST = 3.0f;  // the puppet's could_reach radius, times the lifter's scale
  // A lifter's size counts once this player has seen its avatar at it for SCALE_SEEN seconds.
  static constexpr double SCALE_SEEN = 1.0;
  // The carried body follows the hand through the physics at most this fast, and lets go once the
  // hand is APART metres away (the lifter ran off, or a wall stood between).
  static constexpr float CARRY_SPEED = 8.0f;
  static constexpr float APART = 1.5f;

  // Lifter's side.
  std::array<int, 2> holding{0, 0};
  std::array<double, 2> held_t{0.0, 0.0};
  std::array<bool, 2> was_pressed{false, false};
  std::array<Vec3, 2> last_at{Vec3(std::numeric_limits<float>::infinity()),
                              Vec3(std::numeric_limits<float>::infinity())};
  std::array<Vec3, 2> hand_vel{Vec3(0.0f), Vec3(0.0f)};
  // Lifted side.
  int lifted_by = 0;
  int lifted_hand = 0;
  double lifted_t = 0.0;
  Vec3 lift_offset{0.0f};
  double both_t = 0.0;

  static bool size_ok(float bigger, float smaller);

  void tick(double dt, const Remotes& remotes);
  bool on_packet(int sender, const Json& m, RemoteMonke* from, const Remotes& remotes);
  void peer_left(int peer, const Remotes& remotes);
  void clear();
  int grab_target(const Vec3& at, const Remotes& remotes) const;
  bool can_be_lifted(const RemoteMonke* lifter, int hand) const;

 private:
  void _release(int i, const Vec3& v, const Remotes& remotes);
  void _drop(int i, const Remotes& remotes);
  void _let_go(const Vec3& v);
  void _carried(double dt, const Remotes& remotes);
};

}  // namespace vt
