#pragma once
// WindSound: the rushing wind heard while moving fast. Plays the synthesised wind loop louder and
// higher the faster the player moves, with random gusts, so that a long swing or a fall rushes in
// the ears. It reads the rig through two callables (velocity and body scale), set directly or by
// follow(rig), so this node never depends on the rig's own type.
#include <functional>

#include "engine/audio/audio_player.h"
#include "engine/core/node.h"
#include "engine/core/object.h"
#include "engine/math/rng.h"
#include "engine/math/vec.h"

namespace vt {

class WindSound : public Node {
 public:
  static constexpr float QUIET_BELOW = 7.0f;  // m/s: silent at or below
  static constexpr float FULL_AT = 22.0f;     // m/s: full wind
  static constexpr float MAX_DB = -17.0f;     // volume at full level
  static constexpr float PITCH_SLOW = 0.62f;
  static constexpr float PITCH_FAST = 1.35f;
  static constexpr float RISE = 5.0f;  // smoothing rate while the level rises, per second
  static constexpr float FALL = 2.2f;  // while it falls
  static constexpr float SILENT_LEVEL = 0.004f;  // below this the sound stops

  static float level_for(float speed);
  static float pitch_for(float level);

  explicit WindSound(std::string name = "WindSound");
  std::string class_name() const override { return "WindSound"; }

  // The player: its velocity in m/s and its body scale. The wind stays idle while velocity is
  // unset; an unset body scale counts as 1.
  std::function<Vec3()> velocity;
  std::function<float()> body_scale;
  // Reads both from a body with public `velocity` and `body_scale` members (the player rig). A
  // freed body reads as standing still at scale 1, so the wind fades out instead of reading freed memory.
  template <class Body>
  void follow(Body* body) {
    ObjectRef<Body> ref(body);
    velocity = [ref] {
      Body* b = ref.get();
      return b ? Vec3(b->velocity) : Vec3(0.0f);
    };
    body_scale = [ref] {
      Body* b = ref.get();
      return b ? float(b->body_scale) : 1.0f;
    };
  }

  float level = 0.0f;  // 0..1, smoothed
  AudioPlayer* sound() const { return _player; }
  bool baked() const;

  void enter_tree() override;
  void process(double dt) override;

 private:
  void _queue_bake();
  void _bake_job();
  AudioPlayer* _player = nullptr;
  Rng _rng;
  float _gust = 1.0f, _gust_target = 1.0f;
  double _gust_timer = 0.0;
  bool _bake_queued = false;
};

}  // namespace vt
