#pragma once
// The local player's hit points: damage after defence, knock-back, regeneration, death with a fade
// and respawn, and the ghost death that a crew activity may turn a death into. One node, in group
// "player_health".
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "engine/audio/audio_player.h"
#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/math/rng.h"
#include "engine/math/vec.h"

namespace vt {

class PlayerHealth : public Node {
 public:
  static constexpr int MAX = 10;
  static constexpr double REGEN = 15.0;
  static constexpr double FADE_OUT = 0.7;
  static constexpr double BLACK = 0.35;
  static constexpr double FADE_IN = 0.8;
  static constexpr double GHOST_TIME = 30.0;
  static constexpr std::array<double, 4> GHOST_CUES = {10.0, 3.0, 2.0, 1.0};
  static constexpr float HIT_DB = -4.0f;
  static constexpr float BEAT_DB = -14.0f;
  static constexpr float BEAT_PITCH = 0.3f;

  static inline bool ghosted = false;
  static inline bool god = false;
  static inline std::optional<Vec3> home_spawn;

  static constexpr const char* HIT_SAMPLE = "assets/sfx/wood_hit.wav";
  // The sound that stands in when HIT_SAMPLE is missing; the owner of the generated sound bank
  // installs it. Unset: the hits are silent.
  static inline std::function<std::shared_ptr<AudioStream>()> stand_in_hit;
  // The wood-hit sound every thud of the game plays (hits taken, hits on foes, smashes): the shipped
  // sample, else the stand-in; looked up once, and said once when the sample is missing. Null: silent.
  static std::shared_ptr<AudioStream> wood_hit();

  PlayerHealth();
  std::string class_name() const override { return "PlayerHealth"; }

  int hp = MAX;
  ObjectRef<Node3D> player;  // the rig; knock-back and teleports need it to be a HealthPlayer
  ObjectRef<Node> vignette;  // a HealthVignette
  bool dead = false;
  bool ghost = false;
  double ghost_t = 0.0;
  std::optional<Vec3> respawn_override;

  Signal<int> changed;
  Signal<int> hurt;
  Signal<> died;
  Signal<> respawned;
  Signal<> ghost_started;
  Signal<> ghost_ended;

  static int max_hp();
  double fraction() const;
  bool damage(int amount, std::optional<Vec3> from = std::nullopt);
  void heal(int amount);
  void tick(double dt);
  Node* ghost_zone() const;
  void revive_now();
  double fade() const;

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override { tick(dt); }

  // The two flat players of the wood-hit sample: hits at HIT_DB, ghost beats at BEAT_DB and BEAT_PITCH.
  AudioPlayer* hit_sound() const { return _hit; }
  AudioPlayer* beat_sound() const { return _beat; }

 private:
  void respawn();
  Vec3 home_point() const;
  void update_vignette();
  double _death_t = 0.0;
  bool _respawned = false;
  double _regen_t = 0.0;
  Rng _rng;
  AudioPlayer* _hit = nullptr;
  AudioPlayer* _beat = nullptr;
};

}  // namespace vt
