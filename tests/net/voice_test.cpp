// Voice chat without the network: the µ-law codec, the resampler and the capture's downsampler,
// the loudness gate with its hang, playback into a voice player (jitter cushion, fade, old frames,
// a full buffer), the ducking curve, a direct link's clocks and hostile frames.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/audio/audio_generator.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/audio/audio_server.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "net/voice.h"

using namespace vt;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> sine(size_t n, double cycles_per_sample, float amp) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = amp * float(std::sin(2.0 * kPi * cycles_per_sample * double(i)));
  return s;
}

int zero_crossings(const std::vector<float>& s) {
  int n = 0;
  for (size_t i = 1; i < s.size(); ++i)
    if ((s[i - 1] < 0.0f) != (s[i] < 0.0f)) ++n;
  return n;
}

std::vector<float> drain(AudioPlayer3D& p) {
  auto gen = std::dynamic_pointer_cast<AudioGenerator>(p.stream());
  std::vector<Vec2> frames(size_t(gen->capacity()));
  int n = gen->pop(frames.data(), gen->capacity());
  std::vector<float> out;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(frames[size_t(i)].x, frames[size_t(i)].y);  // the same on both channels
    out.push_back(frames[size_t(i)].x);
  }
  return out;
}

class VoiceAudio : public ::testing::Test {
 protected:
  std::unique_ptr<AudioServer> server = std::make_unique<AudioServer>(AudioServer::Output::NONE);
  void SetUp() override { Voice::reset_duck(); }
  void TearDown() override { Voice::reset_duck(); }
};

}  // namespace

TEST(VoiceCodec, MulawKnownValues) {
  struct Case {
    float x;
    int byte;
  };
  for (const Case& c : std::vector<Case>{{0.0f, 255}, {1.0f, 128}, {-1.0f, 0}, {2.5f, 128}, {-7.0f, 0},
                                         {0.5f, 143}, {-0.5f, 15}, {NAN, 255}, {1e-5f, 255}})
    EXPECT_EQ(Voice::mulaw_encode(c.x), c.byte) << c.x;
  EXPECT_EQ(Voice::mulaw_decode_byte(255), 0.0f);
  EXPECT_FLOAT_EQ(Voice::mulaw_decode_byte(128), 32124.0f / 32768.0f);
  EXPECT_FLOAT_EQ(Voice::mulaw_decode_byte(0), -32124.0f / 32768.0f);
  EXPECT_FLOAT_EQ(Voice::mulaw_decode_byte(143), 16764.0f / 32768.0f);
  // Every byte decodes to a value that encodes back to the same byte (but for the two zeros).
  for (int b = 0; b < 256; ++b) {
    float x = Voice::mulaw_decode_byte(uint8_t(b));
    EXPECT_LE(std::fabs(x), 0.981f);
    if (b != 127) {
      EXPECT_EQ(Voice::mulaw_encode(x * 32768.0f / 32635.0f), b) << b;
    }
  }
  EXPECT_EQ(Voice::decode(Voice::encode({0.0f, 1.0f, -1.0f})).size(), 3u);
}

TEST(VoiceCodec, RoundTripErrorIsBoundedByTheLevel) {
  // Half a step of the segment plus the 32,635 / 32,768 scale: about 3.5 % of the level.
  std::vector<float> xs;
  for (int i = -2000; i <= 2000; ++i) xs.push_back(float(i) / 2000.0f);
  std::vector<float> back = Voice::decode(Voice::encode(xs));
  ASSERT_EQ(back.size(), xs.size());
  float worst = 0.0f;
  for (size_t i = 0; i < xs.size(); ++i) {
    float err = std::fabs(back[i] - xs[i]);
    EXPECT_LE(err, 0.036f * std::fabs(xs[i]) + 0.0003f) << xs[i];
    worst = std::max(worst, err);
  }
  EXPECT_GT(worst, 0.0f);
}

TEST(VoiceSignal, ResampleLengthsAndFrequency) {
  struct Case {
    size_t in;
    int out;
  };
  for (const Case& c : std::vector<Case>{{320, 200}, {200, 200}, {100, 250}, {7, 3}, {1, 5}}) {
    std::vector<float> s(c.in);
    std::iota(s.begin(), s.end(), 0.0f);
    std::vector<float> r = Voice::resample(s, c.out);
    ASSERT_EQ(r.size(), size_t(c.out)) << c.in;
    // Means of consecutive runs of a ramp climb and stay within it.
    for (size_t i = 1; i < r.size(); ++i) EXPECT_GE(r[i], r[i - 1]);
    EXPECT_GE(r.front(), 0.0f);
    EXPECT_LE(r.back(), float(c.in - 1));
  }
  EXPECT_TRUE(Voice::resample({}, 200).empty());
  EXPECT_TRUE(Voice::resample({1.0f}, 0).empty());
  // Eight cycles in an old 320-sample frame stay eight cycles in 200.
  std::vector<float> old = sine(320, 8.0 / 320.0, 0.5f);
  std::vector<float> r = Voice::resample(old, 200);
  EXPECT_NEAR(zero_crossings(r), zero_crossings(old), 1);
  EXPECT_NEAR(Voice::rms(r), Voice::rms(old), 0.02f);
}

TEST(VoiceSignal, DownsampleToTenKilohertzKeepsLengthAndFrequency) {
  struct Case {
    int rate;
    double hz;
  };
  for (const Case& c : std::vector<Case>{{44100, 1000.0}, {48000, 440.0}, {22050, 2000.0}, {10000, 700.0}, {8000, 300.0}}) {
    // One second of stereo, left and right out of phase by a little (the mean is still a sine).
    std::vector<float> stereo(size_t(c.rate) * 2);
    for (int i = 0; i < c.rate; ++i) {
      stereo[size_t(i) * 2] = 0.4f * float(std::sin(2.0 * kPi * c.hz * i / c.rate));
      stereo[size_t(i) * 2 + 1] = 0.4f * float(std::sin(2.0 * kPi * c.hz * i / c.rate + 0.1));
    }
    std::vector<float> whole, batched;
    double pos = 0.0;
    Voice::downsample(stereo.data(), size_t(c.rate), c.rate, pos, whole);
    EXPECT_NEAR(double(whole.size()), Voice::RATE, 1.0) << c.rate;
    EXPECT_NEAR(zero_crossings(whole), 2.0 * c.hz, 2.0) << c.rate;
    // Batches of odd sizes carry the fraction: the same samples come out.
    pos = 0.0;
    size_t at = 0, sizes[] = {441, 37, 1000, 1, 2049};
    for (int k = 0; at < size_t(c.rate); ++k) {
      size_t n = std::min(sizes[k % 5], size_t(c.rate) - at);
      Voice::downsample(stereo.data() + at * 2, n, c.rate, pos, batched);
      at += n;
    }
    // (A read position that lands on a whole frame may round the other way after a cut.)
    EXPECT_NEAR(double(batched.size()), double(whole.size()), 1.0) << c.rate;
    EXPECT_NEAR(zero_crossings(batched), zero_crossings(whole), 2.0) << c.rate;
    EXPECT_NEAR(Voice::rms(batched), Voice::rms(whole), 0.002f) << c.rate;
  }
}

TEST(VoiceSignal, GateAndHang) {
  const std::vector<float> loud(Voice::FRAME, 0.05f), quiet(Voice::FRAME, 0.001f),
      edge(Voice::FRAME, Voice::GATE_RMS);
  EXPECT_EQ(Voice::rms(edge), Voice::GATE_RMS);
  struct Case {
    const char* name;
    std::vector<const std::vector<float>*> frames;
    std::vector<bool> sent;
  };
  std::vector<Case> cases;
  cases.push_back({"exactly the gate is not loud", {&edge, &edge}, {false, false}});
  {
    Case c{"17 quiet frames follow the last loud one", {&loud}, {true}};
    for (int i = 0; i < 18; ++i) {
      c.frames.push_back(&quiet);
      c.sent.push_back(i < 17);
    }
    cases.push_back(c);
  }
  {
    Case c{"a loud frame in the hang starts it again", {&loud}, {true}};
    for (int i = 0; i < 5; ++i) {
      c.frames.push_back(&quiet);
      c.sent.push_back(true);
    }
    c.frames.push_back(&loud);
    c.sent.push_back(true);
    for (int i = 0; i < 18; ++i) {
      c.frames.push_back(&quiet);
      c.sent.push_back(i < 17);
    }
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    double hang = 0.0;
    for (size_t i = 0; i < c.frames.size(); ++i)
      EXPECT_EQ(Voice::gate(c.frames[i]->data(), c.frames[i]->size(), hang), c.sent[i]) << c.name << " frame " << i;
  }
}

TEST_F(VoiceAudio, PlaybackCushionsAfterRunningDryAndDropsWhenFull) {
  std::unique_ptr<AudioPlayer3D> p = Voice::make_player();
  EXPECT_EQ(p->bus(), Voice::VOICE_BUS);
  EXPECT_EQ(p->unit_size(), 7.0f);
  EXPECT_EQ(p->max_db(), 0.0f);
  EXPECT_EQ(p->max_distance(), 60.0f);
  EXPECT_TRUE(p->autoplay);
  auto gen = std::dynamic_pointer_cast<AudioGenerator>(p->stream());
  ASSERT_TRUE(gen);
  EXPECT_EQ(gen->mix_rate(), Voice::RATE);
  EXPECT_EQ(gen->capacity(), 3000);
  EXPECT_EQ(server->bus_send(server->bus_index(Voice::GHOST_BUS)), Voice::VOICE_BUS);
  EXPECT_TRUE(server->bus_has_reverb(server->bus_index(Voice::GHOST_BUS)));
  EXPECT_EQ(server->bus_send(Voice::voice_bus()), Voice::MASTER_BUS);

  const uint8_t level = Voice::mulaw_encode(0.5f);
  const float played = Voice::mulaw_decode_byte(level);
  struct Case {
    size_t bytes;
    bool dry;          // the buffer is drained first
    size_t plays;      // samples the frame becomes
  };
  for (const Case& c : std::vector<Case>{{200, true, 200}, {320, true, 200}, {250, true, 250}, {200, false, 200}}) {
    drain(*p);
    if (!c.dry) {
      ASSERT_TRUE(Voice::push(p.get(), Bytes(200, level)));  // something still queued
    }
    ASSERT_TRUE(Voice::push(p.get(), Bytes(c.bytes, level))) << c.bytes;
    EXPECT_TRUE(p->playing());
    std::vector<float> got = drain(*p);
    size_t lead = c.dry ? size_t(Voice::JITTER) : 0;
    size_t earlier = c.dry ? 0 : 200 + size_t(Voice::JITTER);
    ASSERT_EQ(got.size(), earlier + lead + c.plays) << c.bytes;
    for (size_t i = earlier; i < earlier + lead; ++i) ASSERT_EQ(got[i], 0.0f);
    for (size_t k = 0; k < c.plays; ++k) {
      float want = c.dry && k < size_t(Voice::FADE_IN) ? played * float(k) / float(Voice::FADE_IN) : played;
      ASSERT_NEAR(got[earlier + lead + k], want, 1e-6f) << c.bytes << " sample " << k;
    }
  }
  // A full buffer drops the frame whole; bad frames never reach it.
  int pushed = 0;
  while (Voice::push(p.get(), Bytes(200, level)) && pushed < 100) ++pushed;
  EXPECT_EQ(pushed, (3000 - Voice::JITTER) / 200);
  drain(*p);
  EXPECT_FALSE(Voice::push(p.get(), Bytes()));
  EXPECT_FALSE(Voice::push(p.get(), Bytes(Voice::MAX_FRAME_BYTES + 1, level)));
  EXPECT_FALSE(Voice::push(nullptr, Bytes(200, level)));
  EXPECT_TRUE(drain(*p).empty());
}

TEST_F(VoiceAudio, DuckingLowersEverythingButVoices) {
  const int vb = Voice::voice_bus();
  Voice::heard();
  struct Step {
    double at;        // seconds after the frame was heard
    float master_db;  // the lowering then
  };
  // Attack 0.12 s; the hold keeps it to 1.5 s; the release takes 0.6 s (half way: smoothstep 0.5).
  const std::vector<Step> steps{{0.06, -4.5f}, {0.13, -9.0f}, {1.0, -9.0f}, {1.49, -9.0f},
                                {1.80, -4.5f}, {2.11, 0.0f}, {3.0, 0.0f}};
  const double dt = 0.001;
  double t = 0.0;
  for (const Step& s : steps) {
    while (t + dt / 2 < s.at) {
      Voice::tick_duck(dt);
      t += dt;
    }
    EXPECT_NEAR(server->bus_volume_db(0), s.master_db, 0.15f) << s.at;
    EXPECT_NEAR(server->bus_volume_db(vb), -s.master_db, 0.15f) << s.at;
  }
  EXPECT_EQ(Voice::duck(), 0.0f);
  // Without the voice bus nothing is touched.
  server.reset();
  server = std::make_unique<AudioServer>(AudioServer::Output::NONE);
  Voice::heard();
  Voice::tick_duck(0.5);
  EXPECT_EQ(server->bus_volume_db(0), 0.0f);
}

TEST(VoiceLink, ChannelClocks) {
  Voice::Link l;
  // Keep-alive at once, then every second.
  EXPECT_EQ(l.tick(0.1, false), Voice::TICK_ALIVE);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(l.tick(0.1, false), 0);
  EXPECT_EQ(l.tick(0.11, false), Voice::TICK_ALIVE);
  EXPECT_FALSE(l.p2p);
  l.got();  // the first packet makes the channel carry voice
  EXPECT_TRUE(l.p2p);
  EXPECT_EQ(l.heard, 0.0);
  // Silent for more than 10 s: dead, and 30 s before the next try.
  for (int i = 0; i < 101 && l.p2p; ++i) l.tick(0.1, true);
  EXPECT_FALSE(l.p2p);
  EXPECT_NEAR(l.retry, Voice::P2P_RETRY, 1e-9);
  l.got();  // heard while the retry runs: not yet direct
  EXPECT_FALSE(l.p2p);
  int flags = 0;
  for (int i = 0; i < 299; ++i) flags |= l.tick(0.1, true);
  EXPECT_FALSE(l.p2p);
  l.heard = 0.0;
  l.tick(0.11, true);  // the retry ends with the channel open and heard: direct again
  EXPECT_TRUE(l.p2p);
  EXPECT_EQ(flags & Voice::TICK_REOFFER, 0);
  // Closed: dead at once; when the retry ends on a closed channel, a re-offer is asked for.
  l.tick(0.1, false);
  EXPECT_FALSE(l.p2p);
  flags = 0;
  for (int i = 0; i < 301; ++i) flags |= l.tick(0.1, false);
  EXPECT_NE(flags & Voice::TICK_REOFFER, 0);
  EXPECT_NEAR(l.retry, Voice::P2P_RETRY, 0.11);
}

TEST_F(VoiceAudio, HostileFramesAreDroppedWithOneLinePerSenderASecond) {
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel, const std::string& s) { lines.push_back(s); });
  set_log_echo(false);
  SceneTree tree;
  Voice* v = tree.root()->add_child(std::make_unique<Voice>());
  AudioPlayer3D* p = tree.root()->add_child(Voice::make_player());
  v->voice_of = [&](int peer) { return peer == 7 || peer == 8 ? p : nullptr; };
  const std::vector<Json> bad{Json::object(), Json{{"d", "text"}}, Json{{"d", 12}}, Json{{"d", Json::array({1, 2})}},
                              Json{{"d", Json::binary({})}}, Json{{"d", Json::binary(Bytes(100000, 1))}},
                              Json::array({1, 2}), Json()};
  for (int round = 0; round < 3; ++round)
    for (const Json& m : bad) {
      v->receive_frame(7, m);
      v->receive_frame(8, m);
    }
  EXPECT_TRUE(drain(*p).empty());
  EXPECT_EQ(lines.size(), 2u);  // one for each sender
  tree.step(1.1);
  v->receive_frame(7, bad[0]);
  v->receive_frame(7, bad[1]);
  EXPECT_EQ(lines.size(), 3u);
  // A good frame from a sender without a player is simply not played; from one with a player it is.
  v->receive_frame(9, Json{{"t", "v"}, {"d", Json::binary(Bytes(200, 0x80))}});
  EXPECT_TRUE(drain(*p).empty());
  v->receive_frame(7, Json{{"t", "v"}, {"d", Json::binary(Bytes(200, 0x80))}});
  EXPECT_EQ(drain(*p).size(), size_t(Voice::JITTER + 200));
  set_log_sink(nullptr);
  set_log_echo(true);
}

TEST_F(VoiceAudio, WithoutAudioInputTheMicrophoneDoesNotStart) {
  struct NoInput : CaptureSource {
    bool open(int) override { return false; }
    void close() override {}
    int available() override { return 0; }
    int read(int16_t*, int) override { return 0; }
  };
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel, const std::string& s) { lines.push_back(s); });
  set_log_echo(false);
  server->set_capture_source(std::make_unique<NoInput>());
  Voice v;
  EXPECT_FALSE(v.start_mic());
  EXPECT_FALSE(v.mic_started());
  EXPECT_FALSE(server->capture_active());
  int mic = server->bus_index(Voice::MIC_BUS);
  ASSERT_GE(mic, 0);
  EXPECT_TRUE(server->bus_mute(mic));
  EXPECT_FALSE(v.start_mic());  // asked again on the next join: said once
  size_t said = 0;
  for (auto& l : lines) said += l.find("Voice: no audio input") != std::string::npos;
  EXPECT_EQ(said, 1u);
  set_log_sink(nullptr);
  set_log_echo(true);
}
