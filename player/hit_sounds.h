#pragma once
// HitSounds: a short surface-dependent tap wherever a hand strikes the world (grass, sand, wood,
// stone, metal). One node serves the local hands (one player per hand, with a cooldown), another
// is shared in turn by the taps of all remote players.
//
// Attaching: set `map` to the surface lookup of the hub map (the surface kind of the collider
// within reach of a point, "" when none); connect the rig's hand_hit(hand, at, speed) to on_hit
// of the local node; the network layer calls remote_hit of the remote node for each tap it accepts.
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/audio/audio_player_3d.h"
#include "engine/audio/audio_sample.h"
#include "engine/core/node.h"
#include "engine/math/rng.h"
#include "engine/math/vec.h"

namespace vt {

class HitSounds : public Node {
 public:
  using Stream = std::shared_ptr<AudioSample>;

  static constexpr float BOOST_DB = 6.0f;   // added to every tap
  static constexpr double COOLDOWN = 0.08;  // seconds between two taps of one hand
  static constexpr float UNIT = 8.0f;       // metres of full volume before attenuation
  static constexpr float MAX_DB = 6.0f;     // the loudest a tap may be
  static constexpr float RANGE = 45.0f;     // metres beyond which a tap is not heard
  static constexpr float WOOD_EXTRA_DB = 3.0f;

  // Sound key -> sound file under the game's data folder. STREAMS load with the node; LATER on
  // first use, the sand sample standing in when the file is missing or unreadable.
  static const std::vector<std::pair<std::string, std::string>> STREAMS;
  static const std::vector<std::pair<std::string, std::string>> LATER;
  // The sound key of a surface kind; a kind not listed uses "grass".
  static std::string sound_key(const std::string& surface);
  // Pitch of a sound key ("rock" 0.78, every other key 1).
  static float pitch_of(const std::string& key);
  // The tap's volume in dB for a surface kind and a hand speed in m/s.
  static float volume_for(const std::string& surface, float speed);

  // count: the positional players (2 for the local hands). data_root: the game's data folder the
  // sound files are looked up in.
  explicit HitSounds(int count = 2, std::string data_root = "res://", std::string name = "HitSounds");
  std::string class_name() const override { return "HitSounds"; }

  // The surface kind at a world point, "" when nothing is within reach. Unset: no taps at all.
  std::function<std::string(const Vec3&)> map;

  // A local hand (0 or 1) struck the world at a point with a speed in m/s.
  void on_hit(int hand, const Vec3& at, float speed);
  // Another player's hand struck the world; the sender limits the rate.
  void remote_hit(const Vec3& at, float speed);
  // The sample for a surface kind (null when neither it nor its stand-in could be loaded).
  Stream stream_for(const std::string& surface);

  int count() const { return int(_players.size()); }
  AudioPlayer3D* player(int i) const { return i >= 0 && i < count() ? _players[size_t(i)] : nullptr; }

 private:
  Stream _load(const std::string& rel, bool quiet_when_missing);
  void _play(int index, const std::string& surface, const Vec3& at, float speed);
  std::string _root;
  std::unordered_map<std::string, Stream> _streams;  // loaded keys, including LATER ones once used
  std::vector<AudioPlayer3D*> _players;
  double _next_allowed[2] = {0.0, 0.0};  // per hand, on the process clock
  int _rr = 0;                           // round-robin index of remote taps
  Rng _rng;
};

}  // namespace vt
