#pragma once
// MonkeHold: players take each other's hands. A grip pressed near another player's shown hand links
// the two hands ("hold"); the other side accepts or refuses ("unhold"). Neither side moves the other:
// each pins the other player's puppet hand into its own and pulls only its own body when the gap
// grows beyond the slack. The starter ends a link by letting go; a gap beyond the break length, a
// knock, the stump's safe zone, the other side's "unhold" and a departure end it too.
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "engine/core/json.h"
#include "engine/math/vec.h"

namespace vt {

class MonkePlayer;
class RemoteMonke;

using Remotes = std::map<int, RemoteMonke*>;

// What the hub hands holding and lifting: the local player rig and the ways out.
struct PeerHooks {
  MonkePlayer* player = nullptr;
  std::function<void(int peer, const Json& message, bool reliable)> send;
  std::function<bool(int hand)> hand_busy;  // the sword or a potion or fruit is in that hand
  std::function<void(bool on)> feedback;    // a link started (true) or ended (false); holding only
  // The stump site's safe-zone test (centre, point); unset: nothing is safe.
  std::function<bool(const Vec3& centre, const Vec3& point)> in_safe_zone;
  // Whether this player holds that peer's hand (lifting may need it; unset: nobody's).
  std::function<bool(int peer)> holds_hands_with;
};

// The rules both share: scale, safe zone, knock, rate-limited log lines.
class PeerTouch {
 public:
  PeerHooks hooks;
  Vec3 safe_centre{std::numeric_limits<float>::infinity()};

  float local_scale() const;
  bool safe(const Vec3& p) const;
  bool knocked() const;
  Vec3 hand_at(int i) const;
  bool grip(int i) const;

 protected:
  void _send(int peer, const Json& m) const;
  // At most one line per sender per second.
  void _warn(int peer, const std::string& text);
  std::map<int, double> _warned;
};

class MonkeHold : public PeerTouch {
 public:
  static constexpr float GRAB = 0.12f;
  static constexpr float SLACK = 0.25f;
  static constexpr float BREAK = 1.2f;
  static constexpr float PULL = 12.0f;
  static constexpr float MAX_SPEED = 6.0f;

  struct Link {
    int peer = 0;
    int hand = 0;       // that peer's hand
    bool mine = false;  // started here
  };
  std::array<std::optional<Link>, 2> links;
  std::array<bool, 2> was_pressed{false, false};

  void tick(double dt, const Remotes& remotes);
  bool on_packet(int sender, const Json& m, RemoteMonke* from, const Remotes& remotes);
  void peer_left(int peer, const Remotes& remotes);
  void clear();
  std::optional<std::pair<int, int>> grab_target(const Vec3& at, const Remotes& remotes) const;

 private:
  void _end(int i, const Remotes& remotes, bool tell);
};

}  // namespace vt
