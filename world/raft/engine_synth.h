#pragma once
// EngineSynth: the outboard motor's sound, made sample by sample, and the motor's running state.
// A firing pop per revolution (misfires and knocks under strain), a two-partial hum, a breath of
// noise, a low labouring tone under load and the rattle of the starter cord, through a one-pole
// smoothing. A stopped, settled engine renders silence without running the sample loop.
// Plain object, main thread only.
#include <vector>

#include "engine/math/rng.h"
#include "engine/math/vec.h"

namespace vt {

class EngineSynth {
 public:
  static constexpr float IDLE_RPM = 900.0f;
  static constexpr float GO_RPM = 2600.0f;
  static constexpr float ZIP_TIME = 0.35f;     // the cord rattle's length (s)
  static constexpr float GLIDE_TIME = 0.35f;   // the speed's time constant (s)
  static constexpr float SILENT_RPM = 30.0f;   // below this nothing fires

  int mix_rate = 22050;
  bool running = false;
  float target_rpm = 0.0f;
  float rpm = 0.0f;
  float volume = 0.6f;
  float strain = 0.0f;

  // Catches with a rev (at least 1.6 x idle), then glides to the target.
  void start();
  // The speed glides down to silence.
  void stop();
  // The cord's rattle, in either state.
  void pull();
  // n stereo frames (left = right) within -1 ... 1, appended to out (which is cleared first).
  void render(int frames, std::vector<Vec2>& out);
  std::vector<Vec2> render(int frames);

  // The speed the raft asks for at that throttle and load: idle to full by |throttle| x (1 - 0.3 x strain).
  static float rpm_for(float throttle, float strain);

  // Whether the last render took the silence shortcut; firings and misfires so far (for tests).
  bool silent() const { return _silent; }
  long firings() const { return _firings; }
  long misfires() const { return _misfires; }
  long knocks() const { return _knocks; }
  float zip_left() const { return _zip_t; }
  float low() const { return _low; }
  void seed(uint64_t s) { _rng.set_seed(s); }

 private:
  float _fire = 0.0f;   // firing phase, 0 ... 1
  double _hum = 0.0;    // hum phase; grows without wrapping, so in double
  float _pop = 0.0f, _knock = 0.0f, _low = 0.0f;
  float _zip_t = 0.0f, _zip = 0.0f;
  bool _silent = true;
  long _firings = 0, _misfires = 0, _knocks = 0;
  Rng _rng{0x0b0a7ull};
};

}  // namespace vt
