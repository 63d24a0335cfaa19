#pragma once
// The audio server: owns the OpenAL device and context, the buses, every voice and the capture
// device. Players are thin nodes that call it. Without a sound device it runs silent with the same
// API: voices still start, advance with time and finish, generators still drain.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/audio/audio_generator.h"
#include "engine/audio/audio_sample.h"
#include "engine/audio/capture_source.h"
#include "engine/math/transform3d.h"

namespace vt {

class SceneTree;

struct ReverbParams {
  float room_size = 0.8f;         // 0..1, the decay length
  float damping = 0.5f;           // 0..1, high-frequency loss
  float predelay_msec = 150.0f;   // before the first reflections
  float predelay_feedback = 0.4f; // 0..1, strength of the late tail
  float wet = 0.5f;               // level of the reverberated signal
  float dry = 1.0f;               // level of the direct signal
  float hipass = 0.0f;            // 0..1, how much bass is kept out of the reverb
};

class AudioServer {
 public:
  enum class Output { DEVICE, LOOPBACK, NONE };
  using VoiceId = int;

  // The current server; creates a device server on first use when none exists.
  static AudioServer* get();
  static AudioServer* get_if_exists();
  static float db_to_linear(float db);

  // LOOPBACK renders to memory through render() at loopback_rate (no device needed).
  explicit AudioServer(Output output = Output::DEVICE, int loopback_rate = 44100);
  ~AudioServer();
  AudioServer(const AudioServer&) = delete;
  AudioServer& operator=(const AudioServer&) = delete;

  bool is_silent() const { return _context == nullptr; }
  int mix_rate() const { return _mix_rate; }
  bool has_reverb() const { return _efx; }

  // Once a frame: feeds generators, applies levels, advances silent playback.
  void update(double dt);
  // Calls update from the tree's frame loop until detach().
  void attach(SceneTree& tree);
  void detach();
  // Loopback only: mixes `frames` stereo 16-bit frames into out (feeding generators first).
  bool render(int16_t* out, int frames);

  void set_listener_transform(const Transform3D& xf);
  const Transform3D& listener_transform() const { return _listener; }
  // While attached to a tree, the listener is where the tree's current camera is, each frame
  // before the voices are updated (on by default; off leaves it to set_listener_transform).
  void set_listener_follows_camera(bool on) { _follow_camera = on; }
  bool listener_follows_camera() const { return _follow_camera; }

  // Buses. Index 0 is "Master"; every other bus sends to a named bus (Master by default).
  int bus_index(const std::string& name) const;  // -1 when absent
  int add_bus(const std::string& name);           // an existing name returns its index
  void set_bus_send(int bus, const std::string& send);
  std::string bus_send(int bus) const;
  void set_bus_volume_db(int bus, float db);
  float bus_volume_db(int bus) const;
  void set_bus_mute(int bus, bool mute);
  bool bus_mute(int bus) const;
  void set_bus_reverb(int bus, const ReverbParams& p);
  void remove_bus_reverb(int bus);
  bool bus_has_reverb(int bus) const;
  // Linear gain a voice on this bus gets from the bus chain (0 when any bus on it is muted).
  float bus_chain_gain(const std::string& bus) const;

  // Voices.
  VoiceId voice_create();
  void voice_free(VoiceId id);
  void voice_set_stream(VoiceId id, std::shared_ptr<AudioStream> stream);
  std::shared_ptr<AudioStream> voice_stream(VoiceId id) const;
  void voice_play(VoiceId id, double from_seconds = 0.0);
  void voice_stop(VoiceId id);
  bool voice_playing(VoiceId id) const;
  double voice_position(VoiceId id) const;
  void voice_set_volume_db(VoiceId id, float db);
  void voice_set_pitch(VoiceId id, float pitch);
  void voice_set_bus(VoiceId id, const std::string& bus);
  // Positional voices attenuate as unit_size / distance beyond unit_size, go silent beyond
  // max_distance (0: no limit) and never exceed max_db.
  void voice_set_positional(VoiceId id, bool positional);
  void voice_set_position(VoiceId id, const Vec3& p);
  void voice_set_attenuation(VoiceId id, float unit_size, float max_distance, float max_db);
  // The linear gain last applied to the voice.
  float voice_gain(VoiceId id) const;

  // Microphone capture: stereo frames at mix_rate(). No microphone is a normal state (false).
  void set_capture_source(std::unique_ptr<CaptureSource> source);
  bool capture_start();
  void capture_stop();
  bool capture_active() const { return _capturing; }
  int capture_frames_available();
  std::vector<Vec2> capture_read(int max_frames);

 private:
  struct Bus {
    std::string name;
    std::string send;
    float volume_db = 0.0f;
    bool mute = false;
    bool has_reverb = false;
    ReverbParams reverb;
    unsigned effect = 0, slot = 0, send_filter = 0;
  };
  struct Voice {
    std::shared_ptr<AudioStream> stream;
    float volume_db = 0.0f, pitch = 1.0f;
    std::string bus = "Master";
    bool positional = false;
    Vec3 position{0};
    float unit_size = 1.0f, max_distance = 0.0f, max_db = 3.0f;
    bool playing = false;
    double position_sec = 0.0;
    float gain = 0.0f;
    unsigned source = 0, direct_filter = 0;
    unsigned sample_buffer = 0;
    std::vector<unsigned> queued;
    int64_t frames_queued = 0;
  };

  void _open(int loopback_rate);
  // A time in a looping sample brought into its loop once it is past the loop's end.
  static double _wrap_into_loop(const AudioSample& s, double at);
  void _apply(Voice& v);
  void _feed(Voice& v);
  void _unqueue_all(Voice& v);
  unsigned _buffer_for(const std::shared_ptr<AudioSample>& s);
  void _purge_buffers();
  void _apply_reverb(Bus& b);
  const Bus* _reverb_bus_for(const std::string& bus) const;
  void _make_current() const;
  Voice* _voice(VoiceId id);
  const Voice* _voice(VoiceId id) const;

  Output _output;
  int _mix_rate = 44100;
  void* _device = nullptr;   // ALCdevice
  void* _context = nullptr;  // ALCcontext
  bool _efx = false, _loop_points = false;
  Transform3D _listener;
  std::vector<Bus> _buses;
  std::unordered_map<VoiceId, Voice> _voices;
  VoiceId _next_voice = 1;
  struct CachedBuffer {
    std::weak_ptr<AudioSample> sample;
    unsigned buffer = 0;
  };
  std::unordered_map<const AudioSample*, CachedBuffer> _buffers;
  std::unique_ptr<CaptureSource> _capture;
  bool _capturing = false;
  SceneTree* _tree = nullptr;
  int _hook = 0;
  bool _follow_camera = true;
  AudioServer* _previous = nullptr;
};

}  // namespace vt
