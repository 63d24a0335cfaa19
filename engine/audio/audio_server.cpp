/*
 * Plays voices through OpenAL. Volume, distance and bus gain are computed here, while the library
 * does panning, pitch and reverb. A sample plays from one buffer shared through _buffers, a
 * generator from a short queue that _feed refills. Voice setters store a value and call _apply,
 * and update repeats _apply and _feed for the voices, which is how bus and listener changes reach
 * sounds already playing. Without a context the server runs silent and update moves positions by
 * the clock. Several servers can exist, so _make_current has to come before al calls.
 */
#include "engine/audio/audio_server.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"

namespace vt {

namespace {

// Does not own the server. The constructor sets it and keeps the former value in _previous, which
// the destructor puts back; g_default owns the server that get makes.
AudioServer* g_current = nullptr;
std::unique_ptr<AudioServer> g_default;
// These two flags are per process, so opening several servers does not repeat the message.
std::atomic<bool> g_said_silent{false};
std::atomic<bool> g_said_no_mic{false};

// Frames per streamed buffer and how many stay queued; with the generator's own ring this keeps
// latency near the ring's length.
constexpr int STREAM_CHUNK = 256;
// Three buffers of 256 frames are 768 frames, about 35 ms at 22050 Hz.
constexpr size_t STREAM_QUEUE = 3;

ALCdevice* dev(void* p) { return static_cast<ALCdevice*>(p); }

void alsa_says_nothing(const char*, int, const char*, int, const char*, ...) {}

// On a machine without a sound card the sound libraries print a screen of their own errors before
// the one "running silent" line says what matters; --verbose keeps them.
void quiet_sound_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (Args::verbose()) return;
    ::setenv("ALSOFT_LOGLEVEL", "0", 0);
    // OpenAL loads the ALSA library itself; this handle stays open so that it gets this very copy
    // with the quiet error handler in place.
    void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!alsa) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    auto set = reinterpret_cast<int (*)(Handler)>(::dlsym(alsa, "snd_lib_error_set_handler"));
    if (set) set(&alsa_says_nothing);
  });
}

// Microphone input from OpenAL's default capture device, as interleaved 16-bit stereo. While the
// device is closed, available and read give 0.
class AlCaptureSource : public CaptureSource {
 public:
  ~AlCaptureSource() override { close(); }
  bool open(int rate) override {
    close();
    // The last argument is the capture buffer in frames. rate / 2 holds half a second, so reads
    // have to come more often than that to keep up.
    _dev = alcCaptureOpenDevice(nullptr, ALCuint(rate), AL_FORMAT_STEREO16, ALCsizei(rate / 2));
    if (!_dev) return false;
    alcCaptureStart(_dev);
    return true;
  }
  void close() override {
    if (_dev) {
      alcCaptureStop(_dev);
      alcCaptureCloseDevice(_dev);
      _dev = nullptr;
    }
  }
  int available() override {
    if (!_dev) return 0;
    ALCint n = 0;
    alcGetIntegerv(_dev, ALC_CAPTURE_SAMPLES, 1, &n);
    return std::max(0, int(n));
  }
  int read(int16_t* stereo, int frames) override {
    // OpenAL reports an error and delivers nothing when asked for more frames than are ready, so
    // the request is cut first.
    int n = std::min(frames, available());
    if (n > 0) alcCaptureSamples(_dev, stereo, n);
    return std::max(n, 0);
  }

 private:
  ALCdevice* _dev = nullptr;
};

}  // namespace

// 20 dB gives 10, -6 dB about 0.5, and -80 dB or less is exact silence.
float AudioServer::db_to_linear(float db) { return db <= -80.0f ? 0.0f : std::pow(10.0f, db / 20.0f); }

AudioServer* AudioServer::get() {
  if (!g_current) {
    // The constructor stores the new server in g_current, so the return below already sees it.
    g_default = std::make_unique<AudioServer>(Output::DEVICE);
  }
  return g_current;
}

AudioServer* AudioServer::get_if_exists() { return g_current; }

// Master is pushed first and so has index 0, where the walks along the bus sends end. The server
// becomes current even if _open finds no device.
AudioServer::AudioServer(Output output, int loopback_rate) : _output(output) {
  _buses.push_back(Bus{"Master", "", 0.0f, false, false, {}, 0, 0, 0});
  _previous = g_current;
  g_current = this;
  _open(loopback_rate);
}

// detach comes first so that the tree cannot call a destroyed server. Sources are deleted before
// buffers and effect slots, because OpenAL refuses to delete either while a source still uses it.
AudioServer::~AudioServer() {
  detach();
  capture_stop();
  if (_context) {
    alcMakeContextCurrent(static_cast<ALCcontext*>(_context));
    for (auto& [id, v] : _voices) {
      alSourceStop(v.source);
      _unqueue_all(v);
      alSourcei(v.source, AL_BUFFER, 0);
      alDeleteSources(1, &v.source);
      if (v.direct_filter) alDeleteFilters(1, &v.direct_filter);
    }
    for (auto& [p, b] : _buffers) alDeleteBuffers(1, &b.buffer);
    for (Bus& b : _buses) {
      if (b.slot) alDeleteAuxiliaryEffectSlots(1, &b.slot);
      if (b.effect) alDeleteEffects(1, &b.effect);
      if (b.send_filter) alDeleteFilters(1, &b.send_filter);
    }
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(static_cast<ALCcontext*>(_context));
  }
  if (_device) alcCloseDevice(dev(_device));
  if (g_current == this) g_current = _previous;
}

// On failure _context stays null, and the other methods take that as silent mode. Output::NONE
// ends there too, without a warning.
void AudioServer::_open(int loopback_rate) {
  if (_output == Output::NONE) return;
  ALCdevice* d = nullptr;
  std::vector<ALCint> attrs;
  if (_output == Output::LOOPBACK) {
    d = alcLoopbackOpenDeviceSOFT(nullptr);
    // An unsupported render format is handled like a missing device: d becomes null and the check
    // below reports it.
    if (d && !alcIsRenderFormatSupportedSOFT(d, loopback_rate, ALC_STEREO_SOFT, ALC_SHORT_SOFT)) {
      alcCloseDevice(d);
      d = nullptr;
    }
    attrs = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT, ALC_FREQUENCY, loopback_rate};
  } else {
    quiet_sound_libraries();
    d = alcOpenDevice(nullptr);
  }
  if (!d) {
    if (!g_said_silent.exchange(true)) log_warn("Audio: no output device, running silent");
    return;
  }
  bool efx = alcIsExtensionPresent(d, "ALC_EXT_EFX") == ALC_TRUE;
  if (efx) attrs.insert(attrs.end(), {ALC_MAX_AUXILIARY_SENDS, 2});
  // OpenAL reads the attribute list up to a zero, so this must be appended last.
  attrs.push_back(0);
  ALCcontext* ctx = alcCreateContext(d, attrs.data());
  if (!ctx) {
    alcCloseDevice(d);
    if (!g_said_silent.exchange(true)) log_warn("Audio: no output device, running silent");
    return;
  }
  alcMakeContextCurrent(ctx);
  _device = d;
  _context = ctx;
  _efx = efx;
  // This query needs a current context, unlike the device query for EFX above.
  _loop_points = alIsExtensionPresent("AL_SOFT_loop_points") == AL_TRUE;
  ALCint freq = 0;
  alcGetIntegerv(d, ALC_FREQUENCY, 1, &freq);
  // The device may run at another rate than the one asked for, so the real one is read back;
  // capture_start uses it too.
  _mix_rate = freq > 0 ? freq : (_output == Output::LOOPBACK ? loopback_rate : 44100);
  // We compute distance attenuation ourselves (unit size, max distance, max dB); OpenAL only pans.
  alDistanceModel(AL_NONE);
  set_listener_transform(_listener);
}

// The hook captures this, so it has to be removed before the server goes. Attaching again drops
// the earlier hook first, so update does not run twice a frame.
void AudioServer::attach(SceneTree& tree) {
  detach();
  _tree = &tree;
  _hook = tree.add_phase_hook(FramePhase::ProcessPost, [this](double dt) {
    // The listener moves before update runs, so that distances are measured from this frame's
    // camera.
    if (_follow_camera && _tree)
      if (Camera3D* cam = _tree->current_camera()) set_listener_transform(cam->global_transform());
    update(dt);
  });
}

void AudioServer::detach() {
  // _tree may point to a tree that is gone, so it is used only while it is still the current one.
  if (_tree && _hook && SceneTree::get() == _tree) _tree->remove_phase_hook(_hook);
  _tree = nullptr;
  _hook = 0;
}

void AudioServer::set_listener_transform(const Transform3D& xf) {
  _listener = xf;
  if (!_context) return;
  _make_current();
  // The basis z axis points backwards, so forward is its negative. The orientation below is
  // forward followed by up, in six floats.
  Vec3 p = xf.origin, fwd = -safe_normalize(xf.basis.z(), Vec3(0, 0, 1)), up = safe_normalize(xf.basis.y());
  alListener3f(AL_POSITION, p.x, p.y, p.z);
  ALfloat ori[6] = {fwd.x, fwd.y, fwd.z, up.x, up.y, up.z};
  alListenerfv(AL_ORIENTATION, ori);
}

// ---- buses ----

int AudioServer::bus_index(const std::string& name) const {
  for (size_t i = 0; i < _buses.size(); ++i)
    if (_buses[i].name == name) return int(i);
  return -1;
}

// Adding a name twice returns the index of the existing bus and leaves its settings alone.
int AudioServer::add_bus(const std::string& name) {
  int i = bus_index(name);
  if (i >= 0) return i;
  _buses.push_back(Bus{name, "Master", 0.0f, false, false, {}, 0, 0, 0});
  return int(_buses.size()) - 1;
}

// Bus 0 is refused because Master ends the chain and sends nowhere.
void AudioServer::set_bus_send(int bus, const std::string& send) {
  if (bus > 0 && bus < int(_buses.size())) _buses[size_t(bus)].send = send;
}

std::string AudioServer::bus_send(int bus) const {
  return bus >= 0 && bus < int(_buses.size()) ? _buses[size_t(bus)].send : "";
}

void AudioServer::set_bus_volume_db(int bus, float db) {
  // A NaN or infinite volume becomes -80, which db_to_linear turns into silence, so it cannot
  // spread through the gain products.
  if (bus >= 0 && bus < int(_buses.size())) _buses[size_t(bus)].volume_db = std::isfinite(db) ? db : -80.0f;
}

float AudioServer::bus_volume_db(int bus) const {
  return bus >= 0 && bus < int(_buses.size()) ? _buses[size_t(bus)].volume_db : 0.0f;
}

void AudioServer::set_bus_mute(int bus, bool mute) {
  if (bus >= 0 && bus < int(_buses.size())) _buses[size_t(bus)].mute = mute;
}

bool AudioServer::bus_mute(int bus) const { return bus >= 0 && bus < int(_buses.size()) && _buses[size_t(bus)].mute; }

// Multiplies the gains from this bus up to Master. A bus at -6 dB sending to a Master at -6 dB
// gives about 0.25. One muted bus on the way silences the result, and an unknown send name leads
// to Master.
float AudioServer::bus_chain_gain(const std::string& bus) const {
  float g = 1.0f;
  int i = bus_index(bus);
  if (i < 0) i = 0;  // an unknown bus plays on Master
  // A send loop is cut after as many steps as there are buses.
  for (size_t steps = 0; i >= 0 && steps <= _buses.size(); ++steps) {
    const Bus& b = _buses[size_t(i)];
    if (b.mute) return 0.0f;
    g *= db_to_linear(b.volume_db);
    if (i == 0) break;
    int next = bus_index(b.send);
    i = next < 0 ? 0 : next;
  }
  return g;
}

// Follows the same path as bus_chain_gain and returns the first bus with reverb, so a bus's own
// reverb hides one on Master. The pointer goes into _buses and must not be kept across add_bus,
// which may move the elements.
const AudioServer::Bus* AudioServer::_reverb_bus_for(const std::string& bus) const {
  int i = bus_index(bus);
  if (i < 0) i = 0;
  for (size_t steps = 0; i >= 0 && steps <= _buses.size(); ++steps) {
    const Bus& b = _buses[size_t(i)];
    if (b.has_reverb) return &b;
    if (i == 0) break;
    int next = bus_index(b.send);
    i = next < 0 ? 0 : next;
  }
  return nullptr;
}

void AudioServer::set_bus_reverb(int bus, const ReverbParams& p) {
  if (bus < 0 || bus >= int(_buses.size())) return;
  Bus& b = _buses[size_t(bus)];
  b.has_reverb = true;
  b.reverb = p;
  _apply_reverb(b);
}

// The effect objects stay for later reuse. Clearing the flag takes the bus out of _reverb_bus_for,
// and voices lose the send at their next _apply.
void AudioServer::remove_bus_reverb(int bus) {
  if (bus < 0 || bus >= int(_buses.size())) return;
  _buses[size_t(bus)].has_reverb = false;
}

bool AudioServer::bus_has_reverb(int bus) const {
  return bus >= 0 && bus < int(_buses.size()) && _buses[size_t(bus)].has_reverb;
}

// Makes the effect, slot and filter on first use and reuses them afterwards. Without EFX the
// parameters are just kept on the bus.
void AudioServer::_apply_reverb(Bus& b) {
  if (!_context || !_efx) return;
  _make_current();
  if (!b.effect) alGenEffects(1, &b.effect);
  if (!b.slot) alGenAuxiliaryEffectSlots(1, &b.slot);
  if (!b.send_filter) alGenFilters(1, &b.send_filter);
  const ReverbParams& p = b.reverb;
  alEffecti(b.effect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
  // The decay runs from 0.1 to 10 seconds; a room_size of 0.5 gives 5.05.
  alEffectf(b.effect, AL_REVERB_DECAY_TIME, 0.1f + clampf(p.room_size, 0, 1) * 9.9f);
  // More damping makes high frequencies die sooner: the ratio goes from 2.0 at damping 0 down to
  // 0.1 at 1.
  alEffectf(b.effect, AL_REVERB_DECAY_HFRATIO, 0.1f + (1.0f - clampf(p.damping, 0, 1)) * 1.9f);
  alEffectf(b.effect, AL_REVERB_GAINHF, 1.0f - clampf(p.damping, 0, 1) * 0.99f);
  // Milliseconds become seconds, and the two delays have different upper limits in OpenAL. 150 ms
  // gives 0.15 here but 0.1 on the next line.
  alEffectf(b.effect, AL_REVERB_REFLECTIONS_DELAY, clampf(p.predelay_msec / 1000.0f, 0.0f, 0.3f));
  alEffectf(b.effect, AL_REVERB_LATE_REVERB_DELAY, clampf(p.predelay_msec / 1000.0f, 0.0f, 0.1f));
  alEffectf(b.effect, AL_REVERB_LATE_REVERB_GAIN, clampf(0.5f + p.predelay_feedback * 2.0f, 0.0f, 10.0f));
  alEffectf(b.effect, AL_REVERB_DIFFUSION, 1.0f);
  // The slot takes a copy of the effect's settings, so this has to follow the lines above and be
  // repeated after each change.
  alAuxiliaryEffectSloti(b.slot, AL_EFFECTSLOT_EFFECT, ALint(b.effect));
  alAuxiliaryEffectSlotf(b.slot, AL_EFFECTSLOT_GAIN, clampf(p.wet, 0.0f, 1.0f));
  alFilteri(b.send_filter, AL_FILTER_TYPE, AL_FILTER_HIGHPASS);
  alFilterf(b.send_filter, AL_HIGHPASS_GAIN, 1.0f);
  // Shapes what enters the reverb, not the direct sound. hipass 0 lets the lows through in full
  // and 1 removes them.
  alFilterf(b.send_filter, AL_HIGHPASS_GAINLF, 1.0f - clampf(p.hipass, 0.0f, 1.0f));
}

// ---- voices ----

void AudioServer::_make_current() const {
  // The current context is shared by the whole process, so another server may have put its own in
  // place.
  if (_context && alcGetCurrentContext() != _context) alcMakeContextCurrent(static_cast<ALCcontext*>(_context));
}

// Also makes the context current, so callers can use al functions right after a lookup.
AudioServer::Voice* AudioServer::_voice(VoiceId id) {
  _make_current();
  auto it = _voices.find(id);
  return it == _voices.end() ? nullptr : &it->second;
}

const AudioServer::Voice* AudioServer::_voice(VoiceId id) const {
  _make_current();
  auto it = _voices.find(id);
  return it == _voices.end() ? nullptr : &it->second;
}

AudioServer::VoiceId AudioServer::voice_create() {
  _make_current();
  VoiceId id = _next_voice++;
  Voice& v = _voices[id];
  if (_context) {
    alGenSources(1, &v.source);
    // The default maximum gain is 1, which would swallow any boost above 0 dB; 16 is about +24 dB.
    alSourcef(v.source, AL_MAX_GAIN, 16.0f);
    // Position zero relative to the listener means no panning, which is what a flat voice needs.
    // voice_set_positional switches this off.
    alSourcei(v.source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(v.source, AL_POSITION, 0, 0, 0);
    if (_efx) alGenFilters(1, &v.direct_filter);
  }
  return id;
}

void AudioServer::voice_free(VoiceId id) {
  Voice* v = _voice(id);
  if (!v) return;
  if (_context) {
    alSourceStop(v->source);
    _unqueue_all(*v);
    alSourcei(v->source, AL_BUFFER, 0);
    alDeleteSources(1, &v->source);
    if (v->direct_filter) alDeleteFilters(1, &v->direct_filter);
  }
  _voices.erase(id);
}

void AudioServer::voice_set_stream(VoiceId id, std::shared_ptr<AudioStream> stream) {
  Voice* v = _voice(id);
  // Setting the stream a voice already has changes nothing, so playback goes on without a break.
  if (!v || v->stream == stream) return;
  voice_stop(id);
  if (_context) {
    // Removing the buffer also resets the source's type; OpenAL would otherwise refuse to queue
    // generator buffers on a source that held a sample. It also releases the old buffer so that
    // _purge_buffers can delete it.
    alSourcei(v->source, AL_BUFFER, 0);
    v->sample_buffer = 0;
  }
  v->stream = std::move(stream);
}

std::shared_ptr<AudioStream> AudioServer::voice_stream(VoiceId id) const {
  const Voice* v = _voice(id);
  return v ? v->stream : nullptr;
}

// Uploads a sample once and shares the buffer between voices. The key is an address, which a new
// sample may reuse after the old one died, so a hit counts only if the weak pointer still leads to
// this sample. 0 means there is nothing to play.
unsigned AudioServer::_buffer_for(const std::shared_ptr<AudioSample>& s) {
  auto it = _buffers.find(s.get());
  if (it != _buffers.end()) {
    if (!it->second.sample.expired() && it->second.sample.lock() == s) return it->second.buffer;
    alDeleteBuffers(1, &it->second.buffer);
    _buffers.erase(it);
  }
  if (s->frame_count() == 0 || s->mix_rate <= 0) return 0;
  ALenum fmt = s->format == AudioSample::Format::PCM16 ? (s->stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16)
                                                        : (s->stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8);
  ALuint b = 0;
  alGenBuffers(1, &b);
  // Counts whole frames, so a partial one at the end is left out: 7 bytes of 16-bit stereo upload
  // as 4.
  size_t bytes = s->frame_count() * size_t(s->channels() * s->bytes_per_sample());
  alBufferData(b, fmt, s->data.data(), ALsizei(bytes), ALsizei(s->mix_rate));
  if (s->loop_mode == AudioSample::LoopMode::FORWARD && _loop_points) {
    // The points are stored with the buffer at upload, so the loop range has to be set before the
    // sample is first played.
    ALint pts[2] = {ALint(s->effective_loop_begin()), ALint(s->effective_loop_end())};
    alBufferiv(b, AL_LOOP_POINTS_SOFT, pts);
  }
  if (alGetError() != AL_NO_ERROR) log_warn(strf("Audio: sample \"%s\" could not be uploaded", s->name.c_str()));
  _buffers[s.get()] = CachedBuffer{s, b};
  return b;
}

void AudioServer::_purge_buffers() {
  for (auto it = _buffers.begin(); it != _buffers.end();) {
    // A voice holds its stream by shared_ptr, so a sample that is still assigned to one does not
    // expire here.
    if (it->second.sample.expired()) {
      alDeleteBuffers(1, &it->second.buffer);
      it = _buffers.erase(it);
    } else {
      ++it;
    }
  }
}

// OpenAL refuses to delete a buffer that is attached to a source, so the source is stopped and
// emptied first.
void AudioServer::_unqueue_all(Voice& v) {
  if (!_context || v.queued.empty()) return;
  alSourceStop(v.source);
  alSourcei(v.source, AL_BUFFER, 0);  // drops the whole queue from a stopped source
  alDeleteBuffers(ALsizei(v.queued.size()), v.queued.data());
  v.queued.clear();
  // Clears the error flag, so that a later check does not blame another call.
  alGetError();
}

// A loop from 1 s to 3 s turns 7.5 into 1 + fmod(6.5, 2) = 1.5. Times before the end, including
// those before the loop begins, stay as they are. The minimum span keeps fmod from dividing by
// zero.
double AudioServer::_wrap_into_loop(const AudioSample& s, double at) {
  if (s.mix_rate <= 0) return 0.0;
  double b = double(s.effective_loop_begin()) / s.mix_rate, e = double(s.effective_loop_end()) / s.mix_rate;
  if (at < e) return at;
  double span = std::max(e - b, 1e-6);
  return b + std::fmod(at - b, span);
}

// A bad or negative start counts as 0. Starting an unlooped sample at or past its end stops the
// voice, and an empty sample leaves it unchanged. A generator cannot seek, so from just sets its
// stored position.
void AudioServer::voice_play(VoiceId id, double from) {
  Voice* v = _voice(id);
  if (!v || !v->stream) return;
  if (!std::isfinite(from) || from < 0) from = 0;
  auto sample = v->stream->kind() == AudioStream::Kind::SAMPLE ? std::static_pointer_cast<AudioSample>(v->stream) : nullptr;
  double len = v->stream->length_seconds();
  if (sample) {
    bool loops = sample->loop_mode == AudioSample::LoopMode::FORWARD;
    if (len <= 0) return;
    if (loops) {
      from = _wrap_into_loop(*sample, from);
    } else if (from >= len) {
      voice_stop(id);
      return;
    }
  }
  // Must be set before _feed below, which returns at once for a voice that is not playing.
  v->playing = true;
  v->position_sec = from;
  if (!_context) {
    _apply(*v);
    return;
  }
  alSourceStop(v->source);
  if (sample) {
    _unqueue_all(*v);
    unsigned b = _buffer_for(sample);
    v->sample_buffer = b;
    alSourcei(v->source, AL_BUFFER, ALint(b));
    alSourcei(v->source, AL_LOOPING, sample->loop_mode == AudioSample::LoopMode::FORWARD ? AL_TRUE : AL_FALSE);
    // Comes before the start, so that the first samples already have the right gain, pitch and
    // place.
    _apply(*v);
    // The offset belongs to the attached buffer, so it is set after AL_BUFFER; on a stopped source
    // it takes effect at the play call.
    alSourcef(v->source, AL_SEC_OFFSET, float(from));
    alSourcePlay(v->source);
  } else {
    _unqueue_all(*v);
    alSourcei(v->source, AL_LOOPING, AL_FALSE);
    _apply(*v);
    // Starts the source once frames are queued. With an empty ring the voice counts as playing,
    // and a later update starts the sound.
    _feed(*v);
  }
}

void AudioServer::voice_stop(VoiceId id) {
  Voice* v = _voice(id);
  if (!v) return;
  v->playing = false;
  v->position_sec = 0;
  if (_context) {
    alSourceStop(v->source);
    _unqueue_all(*v);
    alSourceRewind(v->source);
  }
}

// With a context, playing stays set after a sample has run out, so the source is asked. A
// generator has no end of its own, and in silent mode update clears the flag, so there the flag is
// enough.
bool AudioServer::voice_playing(VoiceId id) const {
  const Voice* v = _voice(id);
  if (!v || !v->playing) return false;
  if (_context && v->stream && v->stream->kind() == AudioStream::Kind::SAMPLE) {
    ALint state = 0;
    alGetSourcei(v->source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING || state == AL_PAUSED;
  }
  return true;
}

double AudioServer::voice_position(VoiceId id) const {
  const Voice* v = _voice(id);
  if (!v || !v->playing) return 0.0;
  if (_context && v->stream && v->stream->kind() == AudioStream::Kind::SAMPLE) {
    ALfloat sec = 0;
    alGetSourcef(v->source, AL_SEC_OFFSET, &sec);
    return sec;
  }
  return v->position_sec;
}

void AudioServer::voice_set_volume_db(VoiceId id, float db) {
  if (Voice* v = _voice(id)) {
    v->volume_db = std::isfinite(db) ? db : -80.0f;
    _apply(*v);
  }
}

void AudioServer::voice_set_pitch(VoiceId id, float pitch) {
  if (Voice* v = _voice(id)) {
    // Pitch has to stay above zero for OpenAL, and it also scales the silent clock in update.
    v->pitch = std::isfinite(pitch) ? std::clamp(pitch, 0.01f, 16.0f) : 1.0f;
    _apply(*v);
  }
}

void AudioServer::voice_set_bus(VoiceId id, const std::string& bus) {
  if (Voice* v = _voice(id)) {
    v->bus = bus;
    _apply(*v);
  }
}

void AudioServer::voice_set_positional(VoiceId id, bool positional) {
  if (Voice* v = _voice(id)) {
    bool changed = v->positional != positional;
    v->positional = positional;
    if (_context) {
      alSourcei(v->source, AL_SOURCE_RELATIVE, positional ? AL_FALSE : AL_TRUE);
      // A generator is queued as stereo when flat and mono when placed, and one queue cannot mix
      // the two: drop what is queued and go on in the new layout.
      if (changed && v->playing && v->stream && v->stream->kind() == AudioStream::Kind::GENERATOR) {
        _unqueue_all(*v);
        _apply(*v);
        _feed(*v);
        return;
      }
    }
    _apply(*v);
  }
}

void AudioServer::voice_set_position(VoiceId id, const Vec3& p) {
  if (Voice* v = _voice(id)) {
    v->position = is_finite(p) ? p : Vec3(0);
    _apply(*v);
  }
}

void AudioServer::voice_set_attenuation(VoiceId id, float unit_size, float max_distance, float max_db) {
  if (Voice* v = _voice(id)) {
    // The lower limit keeps the falloff ratio in _apply from becoming zero, while a negative
    // max_distance becomes 0, meaning no limit.
    v->unit_size = std::max(unit_size, 0.001f);
    v->max_distance = std::max(max_distance, 0.0f);
    v->max_db = max_db;
    _apply(*v);
  }
}

float AudioServer::voice_gain(VoiceId id) const {
  const Voice* v = _voice(id);
  return v ? v->gain : 0.0f;
}

// Works out the gain and hands the voice's state to OpenAL. With unit_size 10, a distance of 40
// gives a factor of 0.25, while at 5 there is no falloff. max_db caps volume and distance
// together, before the bus gain is multiplied in.
void AudioServer::_apply(Voice& v) {
  float g = db_to_linear(v.volume_db);
  if (v.positional) {
    float d = glm::length(v.position - _listener.origin);
    if (v.max_distance > 0 && d > v.max_distance) g = 0.0f;
    else if (d > v.unit_size) g *= v.unit_size / d;
    g = std::min(g, db_to_linear(v.max_db));
  }
  g *= bus_chain_gain(v.bus);
  // Stored before the context check, so voice_gain also works when running silent.
  v.gain = g;
  if (!_context) return;
  alSourcef(v.source, AL_GAIN, g);
  alSourcef(v.source, AL_PITCH, v.pitch);
  if (v.positional) alSource3f(v.source, AL_POSITION, v.position.x, v.position.y, v.position.z);
  else alSource3f(v.source, AL_POSITION, 0, 0, 0);
  if (_efx) {
    const Bus* rb = _reverb_bus_for(v.bus);
    alFilteri(v.direct_filter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
    // A reverb bus turns the direct path down to its dry level; without one the sound passes in
    // full.
    alFilterf(v.direct_filter, AL_LOWPASS_GAIN, rb ? clampf(rb->reverb.dry, 0.0f, 1.0f) : 1.0f);
    alFilterf(v.direct_filter, AL_LOWPASS_GAINHF, 1.0f);
    // A source copies the filter's settings when it is attached, so it is attached again after
    // each change.
    alSourcei(v.source, AL_DIRECT_FILTER, ALint(v.direct_filter));
    if (rb && rb->slot) alSource3i(v.source, AL_AUXILIARY_SEND_FILTER, ALint(rb->slot), 0, ALint(rb->send_filter));
    else alSource3i(v.source, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, 0, AL_FILTER_NULL);
  }
}

// Moves frames from a generator's ring into the source's queue. v.queued mirrors the buffers the
// source holds, which is how the loop below knows when to stop.
void AudioServer::_feed(Voice& v) {
  if (!_context || !v.playing || !v.stream || v.stream->kind() != AudioStream::Kind::GENERATOR) return;
  auto* gen = static_cast<AudioGenerator*>(v.stream.get());
  ALint processed = 0;
  alGetSourcei(v.source, AL_BUFFERS_PROCESSED, &processed);
  // Played buffers are deleted instead of refilled, which makes room for new ones below.
  for (ALint i = 0; i < processed && !v.queued.empty(); ++i) {
    ALuint b = 0;
    alSourceUnqueueBuffers(v.source, 1, &b);
    v.queued.erase(std::remove(v.queued.begin(), v.queued.end(), b), v.queued.end());
    alDeleteBuffers(1, &b);
  }
  Vec2 frames[STREAM_CHUNK];
  int16_t pcm[STREAM_CHUNK * 2];
  while (v.queued.size() < STREAM_QUEUE) {
    int n = gen->pop(frames, STREAM_CHUNK);
    if (n <= 0) break;
    // A positional voice needs mono for OpenAL to place it.
    int ch = v.positional ? 1 : 2;
    for (int i = 0; i < n; ++i) {
      // Clamped before the cast, because converting an out-of-range float to an integer is
      // undefined. Left 1 and right 0 average to 0.5, stored as 16383.
      if (ch == 1) pcm[i] = int16_t(clampf((frames[i].x + frames[i].y) * 0.5f, -1.0f, 1.0f) * 32767.0f);
      else {
        pcm[i * 2] = int16_t(clampf(frames[i].x, -1.0f, 1.0f) * 32767.0f);
        pcm[i * 2 + 1] = int16_t(clampf(frames[i].y, -1.0f, 1.0f) * 32767.0f);
      }
    }
    ALuint b = 0;
    alGenBuffers(1, &b);
    // Drops any older error, so that the check below speaks for this buffer alone.
    alGetError();
    alBufferData(b, ch == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, pcm, ALsizei(n * ch * 2), ALsizei(gen->mix_rate()));
    alSourceQueueBuffers(v.source, 1, &b);
    if (alGetError() != AL_NO_ERROR) {
      // Never keep a buffer the source did not take: the queue would look full for ever.
      alDeleteBuffers(1, &b);
      break;
    }
    v.queued.push_back(b);
    v.frames_queued += n;
  }
  ALint state = 0;
  alGetSourcei(v.source, AL_SOURCE_STATE, &state);
  // A source that ran dry stops by itself, so it is started again as soon as something is queued.
  if (state != AL_PLAYING && !v.queued.empty()) alSourcePlay(v.source);
}

void AudioServer::update(double dt) {
  _make_current();
  if (!std::isfinite(dt) || dt < 0) dt = 0;
  for (auto& [id, v] : _voices) {
    // Done for stopped voices too, so that voice_gain follows bus and listener changes.
    _apply(v);
    if (!v.playing || !v.stream) continue;
    if (_context) {
      _feed(v);
      continue;
    }
    // Silent: advance by the clock as the mixer would.
    if (v.stream->kind() == AudioStream::Kind::GENERATOR) {
      auto* gen = static_cast<AudioGenerator*>(v.stream.get());
      // Discards what would have been heard: 0.02 s at 22050 Hz and pitch 1 is 441 frames. The
      // pushing side thus keeps finding room without a device.
      int want = int(std::lround(dt * gen->mix_rate() * v.pitch));
      gen->pop(nullptr, want);
      v.position_sec += dt * v.pitch;
      continue;
    }
    auto* s = static_cast<AudioSample*>(v.stream.get());
    v.position_sec += dt * v.pitch;
    if (s->loop_mode == AudioSample::LoopMode::FORWARD) {
      // As the mixer does: past the loop's end, back to its start.
      v.position_sec = _wrap_into_loop(*s, v.position_sec);
    } else if (v.position_sec >= s->length_seconds()) {
      // voice_playing now turns false, which AudioPlayerVoice::take_finished reports as the end.
      v.playing = false;
      v.position_sec = 0;
    }
  }
  // Comes after the voices, since the cache needs no check while they are being fed.
  if (_context) _purge_buffers();
}

// Renders on request in loopback mode. out must hold frames * 2 values, as the format is
// interleaved stereo. Voices are applied and fed first, so that changes since the last call are
// heard in this block.
bool AudioServer::render(int16_t* out, int frames) {
  if (_output != Output::LOOPBACK || !_context || !out || frames <= 0) return false;
  _make_current();
  for (auto& [id, v] : _voices) {
    _apply(v);
    _feed(v);
  }
  alcRenderSamplesSOFT(dev(_device), out, frames);
  return true;
}

// ---- capture ----

void AudioServer::set_capture_source(std::unique_ptr<CaptureSource> source) {
  // The old source is closed before it is replaced. After a null source, the next capture_start
  // makes the OpenAL one.
  capture_stop();
  _capture = std::move(source);
}

// Starting twice is harmless and returns true. A failed open leaves _capturing false, so a later
// call tries again.
bool AudioServer::capture_start() {
  if (_capturing) return true;
  if (!_capture) _capture = std::make_unique<AlCaptureSource>();
  if (!_capture->open(_mix_rate)) {
    if (!g_said_no_mic.exchange(true)) print("Audio: no microphone, voice input off");
    return false;
  }
  _capturing = true;
  return true;
}

void AudioServer::capture_stop() {
  if (_capture && _capturing) _capture->close();
  _capturing = false;
}

int AudioServer::capture_frames_available() { return _capturing ? _capture->available() : 0; }

std::vector<Vec2> AudioServer::capture_read(int max_frames) {
  std::vector<Vec2> out;
  if (!_capturing || max_frames <= 0) return out;
  int n = std::min(max_frames, _capture->available());
  if (n <= 0) return out;
  std::vector<int16_t> pcm(size_t(n) * 2);
  // The source may deliver less than it announced, so its own count decides how many frames are
  // converted; a negative one gives none.
  n = _capture->read(pcm.data(), n);
  out.reserve(size_t(std::max(n, 0)));
  // Divides by 32768, so -32768 becomes -1 and 16384 becomes 0.5.
  for (int i = 0; i < n; ++i) out.push_back(Vec2(pcm[size_t(i) * 2] / 32768.0f, pcm[size_t(i) * 2 + 1] / 32768.0f));
  return out;
}

}  // namespace vt
