/*
 * Tests playback, file loading and capture by what comes out of an AudioServer. The Audio fixture
 * owns a loopback server whose output is pulled through render() and judged by its RMS level, so
 * time passes there by rendering frames. Servers made with Output::NONE move on through update(),
 * or through a SceneTree they are attached to, and are judged by the positions, gains and playing
 * flags they report. Sample data comes mostly from tone(), and generators are topped up between
 * short renders so that they do not run dry. Levels are mostly compared as ratios, which keeps the
 * mixer's absolute loudness out of the expectations.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <sndfile.h>

#include "engine/assets/wav_writer.h"
#include "engine/audio/audio_player.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/audio/audio_server.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"

namespace vt {
namespace {

constexpr int RATE = 44100;

// Makes a mono sine whose peak is amp, so its RMS is amp / sqrt(2): about 0.177 for the default
// 0.25. Keep amp within 1, or the conversion to 16 bits overflows. The length is cut down to whole
// frames.
std::shared_ptr<AudioSample> tone(double secs, float amp = 0.25f, float hz = 440.0f, int rate = 22050) {
  std::vector<int16_t> s(size_t(secs * rate));
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(std::sin(TAU * hz * float(i) / float(rate)) * amp * 32767.0f);
  return AudioSample::from_pcm16(std::move(s), rate);
}

struct Levels {
  double left = 0, right = 0;
  // Averages power, not amplitude: two equal sides give that same level, while one silent side
  // gives the other divided by sqrt(2).
  double both() const { return std::sqrt((left * left + right * right) / 2); }
};

// Renders `secs` of loopback output and returns the RMS of each channel (0..1).
Levels render(AudioServer& server, double secs, std::vector<int16_t>* keep = nullptr) {
  int frames = int(secs * RATE);
  std::vector<int16_t> buf(size_t(frames) * 2);
  // Small blocks, as a device would pull them, so generators get fed in between.
  const int block = 512;
  // Loopback sound advances just by the frames asked for here, so callers also use render() as a
  // clock and drop the result. 0.2 s is 8820 frames: 17 full blocks and a last one of 116.
  for (int done = 0; done < frames; done += block) {
    int n = std::min(block, frames - done);
    server.render(buf.data() + size_t(done) * 2, n);
  }
  Levels l;
  for (int i = 0; i < frames; ++i) {
    l.left += double(buf[size_t(i) * 2]) * buf[size_t(i) * 2];
    l.right += double(buf[size_t(i) * 2 + 1]) * buf[size_t(i) * 2 + 1];
  }
  // The sums are squares of raw 16-bit values, so the root is scaled by 32768 to reach 0..1. At
  // least one frame must have been rendered, or this divides zero by zero.
  l.left = std::sqrt(l.left / frames) / 32768.0;
  l.right = std::sqrt(l.right / frames) / 32768.0;
  // The buffer is moved out last, after the sums have read it.
  if (keep) *keep = std::move(buf);
  return l;
}

class Audio : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<AudioServer>(AudioServer::Output::LOOPBACK, RATE);
    // A skip in SetUp() also keeps the test body from running, so the tests can use the server
    // without checking it.
    if (server->is_silent()) GTEST_SKIP() << "no OpenAL loopback";
  }
  std::unique_ptr<AudioServer> server;
};

TEST_F(Audio, FlatVoiceLevelFollowsVolumeBusAndMute) {
  auto s = tone(2.0);
  auto v = server->voice_create();
  server->voice_set_stream(v, s);
  server->voice_play(v);
  Levels full = render(*server, 0.2);
  EXPECT_GT(full.both(), 0.05);
  EXPECT_NEAR(full.left, full.right, 0.01);  // centred
  struct Case {
    const char* what;
    float voice_db, bus_db, master_db;
    bool mute;
    double ratio;
  };
  int sfx = server->add_bus("Sfx");
  server->voice_set_bus(v, "Sfx");
  // Decibels add up along the path from voice to bus to master. -6 dB is 10^(-6/20) = 0.501, and
  // three of them make -18 dB, about 0.126, which the tolerance accepts for 0.125.
  for (Case c : std::vector<Case>{{"voice -6 dB", -6, 0, 0, false, 0.501},
                                  {"bus -6 dB", 0, -6, 0, false, 0.501},
                                  {"bus and master", -6, -6, -6, false, 0.125},
                                  {"bus muted", 0, 0, 0, true, 0.0}}) {
    SCOPED_TRACE(c.what);
    server->voice_set_volume_db(v, c.voice_db);
    server->set_bus_volume_db(sfx, c.bus_db);
    server->set_bus_volume_db(0, c.master_db);
    // Each round sets all four controls again, so no case inherits a level or mute from the one
    // before.
    server->set_bus_mute(sfx, c.mute);
    render(*server, 0.05);  // let OpenAL's gain ramp settle
    Levels l = render(*server, 0.1);
    EXPECT_NEAR(l.both() / full.both(), c.ratio, 0.03);
  }
}

TEST_F(Audio, PositionalVoicePansAndAttenuates) {
  auto s = tone(3.0);
  auto v = server->voice_create();
  server->voice_set_stream(v, s);
  server->voice_set_positional(v, true);
  // The arguments are the unit distance, the distance beyond which nothing is heard, and the gain
  // cap in dB.
  server->voice_set_attenuation(v, 2.0f, 20.0f, 0.0f);
  server->voice_set_position(v, Vec3(2, 0, 0));  // to the listener's right, at unit distance
  server->voice_play(v);
  render(*server, 0.05);
  Levels near = render(*server, 0.1);
  // Comparing the ears with each other tests the direction apart from the loudness.
  EXPECT_GT(near.right, near.left * 3);
  // Listener turned round: the source is now on the left.
  server->set_listener_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), PI), Vec3(0)));
  render(*server, 0.05);
  Levels turned = render(*server, 0.1);
  EXPECT_GT(turned.left, turned.right * 3);
  server->set_listener_transform(Transform3D());
  struct Case {
    Vec3 at;
    float expect_gain;
  };
  // Gain is unit distance over distance: 2 / 4 = 0.5 and 2 / 8 = 0.25, while 25 lies beyond the
  // limit of 20 and gives zero. The reference level was taken at gain 1, so the measured ratio
  // should equal the gain itself.
  for (Case c : std::vector<Case>{{Vec3(4, 0, 0), 0.5f}, {Vec3(8, 0, 0), 0.25f}, {Vec3(25, 0, 0), 0.0f}}) {
    server->voice_set_position(v, c.at);
    render(*server, 0.05);
    Levels l = render(*server, 0.1);
    EXPECT_NEAR(server->voice_gain(v), c.expect_gain, 1e-4f);
    EXPECT_NEAR(l.both() / near.both(), c.expect_gain, 0.03) << c.at.x;
  }
  // max_db caps a loud voice right at the listener.
  server->voice_set_position(v, Vec3(1, 0, 0));
  server->voice_set_volume_db(v, 12.0f);
  server->voice_set_attenuation(v, 2.0f, 20.0f, 6.0f);
  // The 12 dB volume alone already exceeds the 6 dB cap, so the cap decides the result.
  EXPECT_NEAR(server->voice_gain(v), AudioServer::db_to_linear(6.0f), 1e-4f);
}

TEST_F(Audio, LoopRangeOffsetAndEnd) {
  // First half silent, second half a tone.
  auto s = tone(0.4);
  // The tone is mono, so an index into data is a frame: 8820 in all, with the first 4410, or 0.2
  // s, silenced.
  for (size_t i = 0; i < s->data.size() / 2; ++i) s->data[i] = 0;
  auto once = server->voice_create();
  server->voice_set_stream(once, s);
  server->voice_play(once, 0.2);  // starts in the tone
  Levels from_mid = render(*server, 0.1);
  EXPECT_GT(from_mid.both(), 0.05);
  // Playback began with 0.2 s left. Rendering 0.1 s and then 0.25 s passes the end, so the voice
  // must have stopped by itself.
  render(*server, 0.25);
  EXPECT_FALSE(server->voice_playing(once));
  // Looping over the tone half keeps sounding well past the sample's length.
  auto looped = std::make_shared<AudioSample>(*s);
  // The loop runs from frame 4410, and an end of 0 stands for the sample's end.
  looped->set_loop(AudioSample::LoopMode::FORWARD, int64_t(looped->frame_count() / 2), 0);
  auto v = server->voice_create();
  server->voice_set_stream(v, looped);
  server->voice_play(v);
  // The voice plays 0.4 s through and wraps to 0.2 s, so at 0.6 s it wraps a second time. Had it
  // restarted from zero, the 0.3 s window measured below would contain silence and come out lower.
  render(*server, 0.6);
  EXPECT_TRUE(server->voice_playing(v));
  Levels later = render(*server, 0.3);
  EXPECT_NEAR(later.both(), from_mid.both(), 0.02);  // never falls back into the silent half
}

TEST_F(Audio, EightBitSamplesPlay) {
  std::vector<uint8_t> s(11025);
  // Unsigned 8-bit audio rests at 128. A swing of 32 out of 128 is again a peak of 0.25, the same
  // as tone() gives.
  for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(128 + std::lround(std::sin(TAU * 300.0f * float(i) / 11025.0f) * 32));
  auto v = server->voice_create();
  server->voice_set_stream(v, AudioSample::from_pcm8(std::move(s), 11025));
  server->voice_play(v);
  EXPECT_GT(render(*server, 0.2).both(), 0.05);
}

TEST_F(Audio, GeneratorStreamsPushedFrames) {
  auto gen = std::make_shared<AudioGenerator>(22050, 0.1);
  // 22050 frames a second for 0.1 s is 2205 frames of room.
  EXPECT_EQ(gen->capacity(), 2205);
  EXPECT_EQ(gen->frames_available(), 2205);
  auto v = server->voice_create();
  server->voice_set_stream(v, gen);
  double phase = 0;
  // Fills whatever room is left. The phase lives outside the lambda, so the sine continues
  // smoothly from one call to the next instead of clicking at each refill.
  auto fill = [&] {
    std::vector<Vec2> frames;
    int n = gen->frames_available();
    for (int i = 0; i < n; ++i) {
      phase += 440.0 / 22050.0;
      float x = float(std::sin(TAU * phase)) * 0.25f;
      frames.push_back(Vec2(x, 0.0f));  // left only
    }
    EXPECT_EQ(gen->push_buffer(frames), n);
  };
  fill();
  EXPECT_EQ(gen->frames_available(), 0);
  // A full ring refuses a frame and reports it.
  EXPECT_FALSE(gen->push_frame(Vec2(0)));
  server->voice_play(v);
  Levels total;
  // Each round uses up 0.02 * 22050 = 441 frames, well under the ring's 2205, so refilling once a
  // round keeps it from running out. The first five rounds are left out of the average while
  // playback settles, and the other fifteen each add a fifteenth.
  for (int i = 0; i < 20; ++i) {
    fill();
    Levels l = render(*server, 0.02);
    if (i >= 5) {
      total.left += l.left / 15;
      total.right += l.right / 15;
    }
  }
  EXPECT_GT(total.left, 0.05);
  EXPECT_LT(total.right, 0.01);
  EXPECT_GT(gen->frames_available(), 0);  // the server drained the ring
}

TEST_F(Audio, ReverbBusLeavesATail) {
  if (!server->has_reverb()) GTEST_SKIP() << "no EFX";
  auto click = tone(0.05, 0.5f, 700.0f);
  // Measures what still sounds on a bus once the click is over. The click lasts 0.05 s and the
  // first 0.1 s is thrown away, so the window holds just the tail. The long render at the end lets
  // it fade, so the next call starts from silence.
  auto tail_after = [&](const std::string& bus) {
    auto v = server->voice_create();
    server->voice_set_stream(v, click);
    server->voice_set_bus(v, bus);
    server->voice_play(v);
    render(*server, 0.1);  // the click and a little after
    Levels tail = render(*server, 0.2);
    server->voice_free(v);
    render(*server, 3.0);  // let any reverb die away
    return tail.both();
  };
  int voice = server->add_bus("Voice");
  int ghost = server->add_bus("GhostVoice");
  // GhostVoice feeds into Voice, but the reverb sits on GhostVoice alone. A voice played straight
  // on Voice must therefore stay dry, which the first of the two tail checks verifies.
  server->set_bus_send(ghost, "Voice");
  EXPECT_EQ(server->bus_send(ghost), "Voice");
  EXPECT_EQ(server->bus_index("GhostVoice"), ghost);
  ReverbParams p;
  p.room_size = 0.8f;
  p.damping = 0.2f;
  p.predelay_msec = 20.0f;
  p.wet = 1.0f;
  p.dry = 1.0f;
  server->set_bus_reverb(ghost, p);
  EXPECT_LT(tail_after("Voice"), 0.001);
  EXPECT_GT(tail_after("GhostVoice"), 0.003);
  (void)voice;
}

TEST(AudioFiles, WavLoadsBackAndCorruptFilesAreRefused) {
  // The process id keeps test processes running side by side out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("vt_audio_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel, const std::string& l) { lines.push_back(l); });
  set_log_echo(false);
  std::vector<int16_t> pcm = {0, 100, -100, 32767, -32768, 5};
  ASSERT_TRUE(WavWriter::write_16((dir / "a.wav").string(), pcm, 1, 22050));
  auto s = AudioSample::load((dir / "a.wav").string());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->mix_rate, 22050);
  EXPECT_EQ(s->frame_count(), pcm.size());
  // Samples are scaled by 32768, so the highest 16-bit value lands just below 1.
  EXPECT_EQ(s->sample_at(3), 32767.0f / 32768.0f);
  ASSERT_TRUE(WavWriter::write_8((dir / "b.wav").string(), {128, 255, 0}, 2, 11025));  // odd: one frame and a half
  auto b = AudioSample::load((dir / "b.wav").string());
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->stereo);
  std::ofstream(dir / "bad.wav") << "RIFF\x10\0\0\0WAVEjunkjunkjunk";
  EXPECT_EQ(AudioSample::load((dir / "bad.wav").string()), nullptr);
  EXPECT_EQ(AudioSample::load((dir / "missing.mp3").string()), nullptr);
  // Seeded damage of a real WAV header: a clean sample or a clean refusal.
  std::vector<uint8_t> wav = WavWriter::bytes_16(std::vector<int16_t>(400, 1234), 1, 22050);
  // The fixed seed damages the same bytes on every run, so a failure can be repeated.
  Rng rng(5);
  for (int round = 0; round < 150; ++round) {
    std::vector<uint8_t> bytes = wav;
    // Offsets 0 to 43 span the header, and the sample data behind it stays intact. The new byte
    // can happen to equal the old one, so some rounds may load normally.
    bytes[size_t(rng.randi_range(0, 43))] = uint8_t(rng.randi());
    std::ofstream((dir / "d.wav").string(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    auto d = AudioSample::load((dir / "d.wav").string());
    // A refusal is fine here, but a sample that does load must hold at least one frame.
    if (d) { EXPECT_GT(d->frame_count(), 0u); }
  }
  bool logged = false;
  // rfind() with position 0 matches at the start alone, so this asks whether a line begins with
  // the prefix.
  for (auto& l : lines) logged |= l.rfind("Audio:", 0) == 0;
  EXPECT_TRUE(logged);
  set_log_sink(nullptr);
  set_log_echo(true);
  std::filesystem::remove_all(dir);
}

TEST(AudioFiles, Mp3Loads) {
  // The struct starts zeroed, and rate, channels and format are filled in before
  // sf_format_check(), which judges the combination. Builds of libsndfile without an MP3 encoder
  // fail it, and the test is skipped.
  SF_INFO info{};
  info.samplerate = 22050;
  info.channels = 1;
  info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  if (!sf_format_check(&info)) GTEST_SKIP() << "libsndfile without MP3 encoding";
  auto path = std::filesystem::temp_directory_path() / ("vt_audio_" + std::to_string(::getpid()) + ".mp3");
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  auto t = tone(1.0);
  std::vector<short> pcm(t->frame_count());
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = short(t->sample_at(i) * 32767);
  sf_writef_short(f, pcm.data(), sf_count_t(pcm.size()));
  sf_close(f);
  auto s = AudioSample::load(path.string());
  // Removed before the checks below, so a failing one leaves no file behind.
  std::filesystem::remove(path);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->mix_rate, 22050);
  // MP3 stores whole blocks of samples, so the decoded length may differ a little from the one
  // second written.
  EXPECT_NEAR(s->length_seconds(), 1.0, 0.1);
  double sum = 0;
  for (size_t i = 0; i < s->frame_count(); ++i) sum += s->sample_at(i) * s->sample_at(i);
  // The coding is lossy, so the energy is compared instead of single samples: a sine with a peak
  // of 0.25 has an RMS near 0.177.
  EXPECT_NEAR(std::sqrt(sum / s->frame_count()), 0.25 / std::sqrt(2.0), 0.03);
}

TEST(AudioSilent, VoicesAdvanceWithTimeAndFinish) {
  AudioServer server(AudioServer::Output::NONE);
  ASSERT_TRUE(server.is_silent());
  auto v = server.voice_create();
  server.voice_set_stream(v, tone(0.5));
  server.voice_play(v, 0.1);
  // Without a device, update() is the clock. Starting at 0.1 s, 0.2 s more gives 0.3 s; the later
  // 0.25 s would reach 0.55 s, past the 0.5 s end, so the voice finishes.
  server.update(0.2);
  EXPECT_TRUE(server.voice_playing(v));
  EXPECT_NEAR(server.voice_position(v), 0.3, 1e-6);
  server.update(0.25);
  EXPECT_FALSE(server.voice_playing(v));
  // A generator drains at its rate even with nothing to hear.
  auto gen = std::make_shared<AudioGenerator>(10000, 0.3);
  auto g = server.voice_create();
  server.voice_set_stream(g, gen);
  server.voice_play(g);
  gen->push_buffer(std::vector<Vec2>(3000, Vec2(0)));
  server.update(0.1);
  // The ring holds 10000 * 0.3 = 3000 frames and was full. 0.1 s takes 1000 of them; at double
  // pitch the same time takes the remaining 2000.
  EXPECT_EQ(gen->frames_available(), 1000);
  server.voice_set_pitch(g, 2.0f);
  server.update(0.1);
  EXPECT_EQ(gen->frames_available(), 3000);
}

TEST(AudioSilent, NoDeviceSaysSoOnce) {
  // Takes effect only before OpenAL first starts in this process (ctest runs each test alone).
  setenv("ALSOFT_DRIVERS", "no_such_driver", 1);
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel, const std::string& l) { lines.push_back(l); });
  set_log_echo(false);
  {
    // Two servers without a device share one process, and the message must still appear once. Both
    // are gone by the end of the block, while the sink is still collecting lines.
    AudioServer a;
    AudioServer b;
    // OpenAL picks its driver when it starts, so if it is already running the variable had no
    // effect and there is nothing to test.
    if (!a.is_silent()) {
      set_log_sink(nullptr);
      set_log_echo(true);
      GTEST_SKIP() << "OpenAL already started with a working driver";
    }
    auto v = b.voice_create();
    b.voice_set_stream(v, tone(0.1));
    b.voice_play(v);
    EXPECT_TRUE(b.voice_playing(v));
  }
  set_log_sink(nullptr);
  set_log_echo(true);
  int said = 0;
  for (auto& l : lines) said += l == "Audio: no output device, running silent";
  EXPECT_EQ(said, 1);
  setenv("ALSOFT_DRIVERS", "null", 1);
}

// The microphone's edge: frames handed over as a capture device would.
class FakeMic : public CaptureSource {
 public:
  // Records the rate it was asked for and succeeds for any positive one.
  bool open(int rate) override { return (opened_at = rate) > 0; }
  void close() override {}
  int available() override { return int(frames.size() / 2); }
  // Counts are in stereo frames, two values each. What was handed over is erased, so the next read
  // continues where this one stopped, and asking for too much returns what there is.
  int read(int16_t* out, int n) override {
    n = std::min(n, available());
    std::copy_n(frames.begin(), n * 2, out);
    frames.erase(frames.begin(), frames.begin() + n * 2);
    return n;
  }
  std::vector<int16_t> frames;
  int opened_at = 0;
};

TEST(AudioCapture, NoMicrophoneIsNormalAndFramesArriveWhenThereIsOne) {
  AudioServer server(AudioServer::Output::NONE);
  EXPECT_FALSE(server.capture_start());  // this machine has no microphone
  EXPECT_FALSE(server.capture_active());
  EXPECT_TRUE(server.capture_read(100).empty());
  auto mic = std::make_unique<FakeMic>();
  mic->frames = {16384, -16384, 0, 8192};
  // Ownership moves to the server on the next line; the plain pointer is kept to look at the fake
  // afterwards.
  FakeMic* raw = mic.get();
  server.set_capture_source(std::move(mic));
  ASSERT_TRUE(server.capture_start());
  EXPECT_EQ(raw->opened_at, server.mix_rate());
  EXPECT_EQ(server.capture_frames_available(), 2);
  auto got = server.capture_read(10);
  // Ten frames were asked for and two existed. Values are divided by 32768: 16384 becomes 0.5 and
  // 8192 becomes 0.25.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Vec2(0.5f, -0.5f));
  EXPECT_EQ(got[1], Vec2(0.0f, 0.25f));
}

TEST(AudioNodes, PlayersFollowNodesFinishAndStopUnderARoot) {
  AudioServer server(AudioServer::Output::NONE);
  SceneTree tree;
  // Once attached, the server moves with the tree: tree.step() both advances the voices and passes
  // on node positions.
  server.attach(tree);
  auto* root = tree.root()->create_child<Node3D>("World");
  auto* flat = root->create_child<AudioPlayer>("Wind");
  auto* pos = root->create_child<AudioPlayer3D>("Tap");
  int finished = 0;
  flat->finished.connect(flat, [&] { ++finished; });
  flat->set_stream(tone(0.1));
  flat->set_volume_db(-6);
  flat->play();
  pos->set_stream(tone(5.0));
  pos->set_unit_size(8.0f);
  pos->set_max_distance(45.0f);
  pos->set_max_db(6.0f);
  pos->set_position(Vec3(16, 0, 0));
  pos->play();
  tree.step(1.0 / 60);
  EXPECT_TRUE(flat->playing());
  EXPECT_TRUE(pos->playing());
  server.set_listener_transform(Transform3D());
  // An update of zero seconds takes in the new listener without letting any time pass.
  server.update(0);
  // 16 m away with a unit of 8 m: half amplitude. Moving the parent moves the sound.
  EXPECT_NEAR(server.voice_gain(pos->voice_id()), 0.5f, 1e-4f);
  EXPECT_NEAR(server.voice_gain(flat->voice_id()), AudioServer::db_to_linear(-6), 1e-4f);
  root->set_position(Vec3(24, 0, 0));  // now 40 m
  tree.step(1.0 / 60);
  // 8 / 40 = 0.2.
  EXPECT_NEAR(server.voice_gain(pos->voice_id()), 0.2f, 1e-4f);
  root->set_position(Vec3(40, 0, 0));  // 56 m: beyond 45 m
  tree.step(1.0 / 60);
  EXPECT_EQ(server.voice_gain(pos->voice_id()), 0.0f);
  // The 0.1 s sound needs about six steps of 1/60 s, three of which are done. The limit of 20 just
  // stops the loop if the signal does not come.
  for (int i = 0; i < 20 && finished == 0; ++i) tree.step(1.0 / 60);
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(flat->playing());
  // Being out of range makes a voice silent but does not end it, so it can be heard again when it
  // comes closer.
  EXPECT_TRUE(pos->playing());
  AudioPlayer::stop_all_under(root);
  EXPECT_FALSE(pos->playing());
  // Detached by hand while both objects exist; the tree, declared later, is destroyed before the
  // server.
  server.detach();
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// Cycles a second of the left channel of rendered stereo frames: rises through zero, counted with
// a little hysteresis so that the mixer's rounding near zero does not count twice.
double cycles_per_second(const std::vector<int16_t>& stereo, int rate) {
  int n = 0;
  bool low = false;
  size_t frames = stereo.size() / 2;
  for (size_t i = 0; i < frames; ++i) {
    int v = stereo[i * 2];
    // A rise counts when the signal goes above 500 after having been below -500; values between
    // leave the state alone. A tone that starts by rising has not been low yet, so its first rise
    // is not counted.
    if (v < -500) {
      low = true;
    } else if (v > 500 && low) {
      ++n;
      low = false;
    }
  }
  return n / (double(frames) / rate);
}

TEST_F(Audio, PitchScalesFrequencyAndLength) {
  auto s = tone(0.4, 0.25f, 441.0f);
  auto v = server->voice_create();
  server->voice_set_stream(v, s);
  struct Case {
    float pitch;
    double hz, lasts;
  } cases[] = {{1.0f, 441.0, 0.4}, {2.0f, 882.0, 0.2}, {0.5f, 220.5, 0.8}};
  // Each case renders half its length, which is about 88 cycles whatever the pitch (441 * 0.2 =
  // 882 * 0.1). One cycle lost at the start is near 1%, inside the 3% allowed. The next renders
  // bring it to 90% of the length, still playing, and then 110%, finished.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pitch);
    server->voice_set_pitch(v, c.pitch);
    server->voice_play(v);
    std::vector<int16_t> out;
    render(*server, c.lasts * 0.5, &out);
    EXPECT_NEAR(cycles_per_second(out, RATE), c.hz, c.hz * 0.03);
    render(*server, c.lasts * 0.4);
    EXPECT_TRUE(server->voice_playing(v));
    render(*server, c.lasts * 0.2);
    EXPECT_FALSE(server->voice_playing(v));
  }
}

// Where a looping voice is after a while, with a device and silent alike.
TEST_F(Audio, LoopPositionsAgreeWithAndWithoutADevice) {
  AudioServer silent(AudioServer::Output::NONE);
  struct Case {
    double loop_begin, loop_end;  // seconds of a 1 s sample; end 0 is the sample's end
    double from, after;
    double expect;
  } cases[] = {
      {0.25, 0.5, 0.0, 0.6, 0.35},   // wraps at the loop's end, not the sample's
      {0.25, 0.5, 0.0, 0.3, 0.3},    // not yet at the end
      {0.25, 0.5, 0.7, 0.1, 0.3},    // a start past the loop begins inside it
      {0.0, 0.0, 0.9, 0.3, 0.2},     // a whole-sample loop
      {0.5, 0.0, 0.2, 1.1, 0.8},     // loop over the second half
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.loop_begin << ".." << c.loop_end << " from " << c.from << " after " << c.after);
    auto s = tone(1.0);
    // Seconds are cut down to whole frames: 0.25 * 22050 = 5512.5 becomes 5512.
    s->set_loop(AudioSample::LoopMode::FORWARD, int64_t(c.loop_begin * 22050), int64_t(c.loop_end * 22050));
    auto sv = silent.voice_create();
    silent.voice_set_stream(sv, s);
    silent.voice_play(sv, c.from);
    silent.update(c.after);
    // Once past the loop's end, the position is the loop's start plus the remainder of the
    // distance from that start divided by the loop's length. In the last case 0.2 + 1.1 = 1.3,
    // which is 0.8 past 0.5; one 0.5 s loop comes off, leaving 0.5 + 0.3 = 0.8.
    EXPECT_NEAR(silent.voice_position(sv), c.expect, 1e-3);  // loop points fall on whole frames
    auto v = server->voice_create();
    server->voice_set_stream(v, s);
    server->voice_play(v, c.from);
    render(*server, c.after);
    EXPECT_TRUE(server->voice_playing(v));
    // The wider tolerance leaves room for one 512-frame block, about 0.0116 s.
    EXPECT_NEAR(server->voice_position(v), c.expect, 0.015);
    server->voice_free(v);
    silent.voice_free(sv);
  }
}

TEST_F(Audio, PositionalGeneratorIsPlacedAndTheReverbBusDryLevelScalesTheDirectSound) {
  auto gen = std::make_shared<AudioGenerator>(22050, 0.1);
  auto v = server->voice_create();
  server->voice_set_stream(v, gen);
  server->voice_set_positional(v, true);
  server->voice_set_attenuation(v, 4.0f, 0.0f, 6.0f);
  server->voice_set_position(v, Vec3(-3, 0, 0));  // left of the listener, within unit size
  double phase = 0;
  auto fill = [&] {
    std::vector<Vec2> frames(size_t(gen->frames_available()));
    for (Vec2& f : frames) {
      phase += 300.0 / 22050.0;
      float x = float(std::sin(TAU * phase)) * 0.3f;
      // Both channels carry the same signal, so a difference between the ears must come from the
      // placement and not from the content.
      f = Vec2(x, x);
    }
    gen->push_buffer(frames);
  };
  fill();
  server->voice_play(v);
  Levels total;
  for (int i = 0; i < 15; ++i) {
    fill();
    Levels l = render(*server, 0.02);
    if (i >= 5) {
      total.left += l.left / 10;
      total.right += l.right / 10;
    }
  }
  EXPECT_GT(total.left, 0.05);
  EXPECT_GT(total.left, total.right * 3);
  server->voice_free(v);

  if (!server->has_reverb()) GTEST_SKIP() << "no EFX";
  auto s = tone(2.0);
  // Plays the same tone from its start on a fresh voice each time, so two results differ by the
  // bus alone. The first 0.05 s is dropped to let the gain settle.
  auto level_on = [&](const std::string& bus) {
    auto f = server->voice_create();
    server->voice_set_stream(f, s);
    server->voice_set_bus(f, bus);
    server->voice_play(f);
    render(*server, 0.05);
    double l = render(*server, 0.2).both();
    server->voice_free(f);
    return l;
  };
  int room = server->add_bus("Room");
  ReverbParams p;
  // With no wet part, just the direct sound at half level is left, and the ratio to Master shows
  // the dry factor by itself.
  p.wet = 0.0f;
  p.dry = 0.5f;
  server->set_bus_reverb(room, p);
  double plain = level_on("Master"), half = level_on("Room");
  EXPECT_NEAR(half / plain, 0.5, 0.03);
  server->remove_bus_reverb(room);
  // Taking the reverb off must bring the direct sound back to full level on the same bus.
  EXPECT_NEAR(level_on("Room") / plain, 1.0, 0.03);
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST_F(Audio, AGeneratorPlacedOrFlattenedWhilePlayingKeepsSounding) {
  auto gen = std::make_shared<AudioGenerator>(22050, 0.05);
  auto v = server->voice_create();
  server->voice_set_stream(v, gen);
  double phase = 0;
  auto fill = [&] {
    std::vector<Vec2> frames(size_t(gen->frames_available()));
    for (Vec2& f : frames) {
      phase += 500.0 / 22050.0;
      f = Vec2(float(std::sin(TAU * phase)) * 0.3f);
    }
    gen->push_buffer(frames);
  };
  // Ten short rounds, of which the first four are dropped and the other six averaged. The dropped
  // 0.08 s is longer than the 0.05 s the ring holds, so frames pushed before a switch do not
  // count.
  auto level = [&] {
    double sum = 0;
    for (int i = 0; i < 10; ++i) {
      fill();
      Levels l = render(*server, 0.02);
      if (i >= 4) sum += l.both() / 6;
    }
    return sum;
  };
  fill();
  server->voice_play(v);
  double flat = level();
  EXPECT_GT(flat, 0.05);
  // The voice goes from flat to placed, back to flat, and to placed again without being stopped,
  // so both directions of the switch are covered.
  for (bool placed : {true, false, true}) {
    SCOPED_TRACE(placed ? "placed" : "flat");
    server->voice_set_positional(v, placed);
    server->voice_set_position(v, Vec3(0, 0, -0.5f));  // just ahead, within unit size
    // Placed in front, the mixer's panning spreads it over both ears a little quieter.
    double ratio = level() / flat;
    EXPECT_GT(ratio, placed ? 0.45 : 0.8);
    EXPECT_LT(ratio, 1.2);
    EXPECT_GT(gen->frames_available(), 0);  // still drained
  }
}

TEST(AudioFiles, DamagedMp3FilesLoadOrFailCleanly) {
  SF_INFO info{};
  info.samplerate = 22050;
  info.channels = 1;
  info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  if (!sf_format_check(&info)) GTEST_SKIP() << "libsndfile without MP3 encoding";
  auto dir = std::filesystem::temp_directory_path() / ("vt_audio_mp3_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto good = dir / "good.mp3";
  SNDFILE* f = sf_open(good.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  auto t = tone(0.5);
  std::vector<short> pcm(t->frame_count());
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = short(t->sample_at(i) * 32767);
  sf_writef_short(f, pcm.data(), sf_count_t(pcm.size()));
  sf_close(f);
  auto bytes = Paths::read_bytes(good.string());
  // The size is read just when there are bytes at all; the damage below needs a real file to start
  // from.
  ASSERT_TRUE(bytes && bytes->size() > 200);
  set_log_echo(false);
  Rng rng(11);
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> b = *bytes;
    // The new length can be anything from zero to one byte less than the whole. When it is zero,
    // the loop below does nothing, since an empty file has no byte to pick.
    if (round % 3 == 0) b.resize(size_t(rng.randi_range(0, int(b.size()) - 1)));  // cut short
    int flips = rng.randi_range(1, 16);
    for (int k = 0; k < flips && !b.empty(); ++k) b[size_t(rng.randi_range(0, int(b.size()) - 1))] = uint8_t(rng.randi());
    auto path = dir / "d.mp3";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
    auto s = AudioSample::load(path.string());
    if (s) {
      EXPECT_GT(s->frame_count(), 0u);
      // The intact file lasts 0.5 s. The bound keeps a damaged file from yielding a sample far
      // longer than its sound.
      EXPECT_LE(s->length_seconds(), 1.0);
    }
  }
  set_log_echo(true);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST_F(Audio, TheListenerFollowsTheCurrentCamera) {
  SceneTree tree;
  server->attach(tree);
  auto* cam = tree.root()->create_child<Camera3D>("cam");
  cam->make_current();
  cam->set_position(Vec3(20, 0, 0));
  auto v = server->voice_create();
  server->voice_set_stream(v, tone(3.0));
  server->voice_set_positional(v, true);
  server->voice_set_attenuation(v, 2.0f, 0.0f, 0.0f);
  server->voice_set_position(v, Vec3(22, 0, 0));  // 2 m to the camera's right
  server->voice_play(v);
  // The listener takes over the camera's transform during the step, so moving the camera shows in
  // the server after the next one.
  tree.step(1.0 / 60.0);
  EXPECT_TRUE(approx_equal(server->listener_transform().origin, Vec3(20, 0, 0)));
  // The distance is 22 - 20 = 2, exactly the unit size, which gives full gain.
  EXPECT_NEAR(server->voice_gain(v), 1.0f, 1e-4f);
  render(*server, 0.05);
  Levels l = render(*server, 0.1);
  EXPECT_GT(l.right, l.left * 3);
  // The camera turns round: the sound is on the left now.
  cam->set_rotation_euler(Vec3(0, PI, 0));
  tree.step(1.0 / 60.0);
  render(*server, 0.05);
  l = render(*server, 0.1);
  EXPECT_GT(l.left, l.right * 3);
  // Moved 6 m away: a third of the level.
  cam->set_position(Vec3(28, 0, 0));
  tree.step(1.0 / 60.0);
  // The gain is 2 / 6, although the maximum distance was given as 0: that value sets no limit. The
  // camera's turn does not matter here, since gain depends on distance.
  EXPECT_NEAR(server->voice_gain(v), 1.0f / 3.0f, 1e-4f);
  // Left to the game's own placement, the listener stays where it is put.
  server->set_listener_follows_camera(false);
  server->set_listener_transform(Transform3D(Vec3(22, 0, 1)));
  // The camera is still current at x = 28, so a listener that kept following it would jump back
  // there in this step.
  tree.step(1.0 / 60.0);
  EXPECT_TRUE(approx_equal(server->listener_transform().origin, Vec3(22, 0, 1)));
  // One metre is inside the unit size of 2, and the 0 dB cap holds the gain at 1.
  EXPECT_NEAR(server->voice_gain(v), 1.0f, 1e-4f);
  // The fixture's server outlives the local tree, so it lets go while the tree still exists.
  server->detach();
}

}  // namespace
}  // namespace vt
