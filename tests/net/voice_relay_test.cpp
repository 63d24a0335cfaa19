// Voice between real connection services in one room on a real relay on 127.0.0.1: a test tone fed
// at the audio server's capture edge (there is no microphone here) in one, heard in the other's
// voice player: gated, muted, at its level, through the room and over the direct voice channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <set>

#include "engine/audio/audio_generator.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/audio/audio_server.h"
#include "engine/net/webrtc_peer.h"
#include "net/game_server.h"
#include "net/net.h"
#include "net/voice.h"
#include "net_test_env.h"
#include "loopback_net.h"

using namespace vt;
using vt::test::run_until;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The capture edge: stereo 16-bit frames the test puts in, read by the audio server.
class FeedSource : public CaptureSource {
 public:
  explicit FeedSource(std::shared_ptr<std::deque<int16_t>> q) : _q(std::move(q)) {}
  bool open(int) override { return true; }
  void close() override {}
  int available() override { return int(_q->size() / 2); }
  int read(int16_t* stereo, int frames) override {
    int n = std::min(frames, available());
    for (int i = 0; i < n * 2; ++i) {
      stereo[i] = _q->front();
      _q->pop_front();
    }
    return n;
  }

 private:
  std::shared_ptr<std::deque<int16_t>> _q;
};

class VoiceRelay : public vt::test::NetEnv {
 protected:
  std::unique_ptr<AudioServer> audio;
  std::unique_ptr<SceneTree> tree;
  GameServer* server = nullptr;
  std::shared_ptr<std::deque<int16_t>> mic = std::make_shared<std::deque<int16_t>>();
  std::vector<float> script;  // mono samples at the mix rate still to be fed
  size_t fed = 0;

  void SetUp() override {
    NetEnv::SetUp();
    Voice::reset_duck();
    audio = std::make_unique<AudioServer>(AudioServer::Output::NONE);  // never drained by a mixer
    audio->set_capture_source(std::make_unique<FeedSource>(mic));
    tree = std::make_unique<SceneTree>();
    server = tree->root()->add_child(vt::test::loopback_relay());
    ASSERT_TRUE(server->listening());
  }
  void TearDown() override {
    tree.reset();
    audio.reset();
    Voice::reset_duck();
    NetEnv::TearDown();
  }
  Net* client(const std::string& who) {
    auto n = vt::test::loopback_net(who, server->local_port(), dir);
    n->player_name = who;
    return tree->root()->add_child(std::move(n));
  }
  Voice* voice(Net* n) {
    auto v = std::make_unique<Voice>();
    v->net = n;
    return tree->root()->add_child(std::move(v));
  }
  bool join(Net* n) {
    Pending<bool> p = n->join_code("voice");
    EXPECT_TRUE(run_until(*tree, [&] { return p.ready(); }));
    return p.ready() && p.value();
  }
  // Plans a tone (amplitude 0 for silence) at the mix rate.
  void plan(double seconds, double hz, float amp) {
    int rate = audio->mix_rate();
    size_t n = size_t(seconds * rate), at = script.size();
    for (size_t i = 0; i < n; ++i) script.push_back(amp * float(std::sin(2.0 * kPi * hz * double(at + i) / rate)));
  }
  // Feeds the next 10 ms of the plan (a little faster than real time, never a burst).
  void feed_some() {
    size_t n = std::min(script.size() - fed, size_t(audio->mix_rate() / 100));
    for (size_t i = 0; i < n; ++i) {
      auto s = int16_t(std::clamp(script[fed + i], -1.0f, 1.0f) * 32767.0f);
      mic->push_back(s);
      mic->push_back(s);
    }
    fed += n;
  }
  bool all_fed() const { return fed == script.size() && mic->empty(); }
};

std::vector<float> drain(AudioPlayer3D* p) {
  auto gen = std::dynamic_pointer_cast<AudioGenerator>(p->stream());
  std::vector<Vec2> frames(size_t(gen->capacity()));
  int n = gen->pop(frames.data(), gen->capacity());
  std::vector<float> out;
  for (int i = 0; i < n; ++i) out.push_back(frames[size_t(i)].x);
  return out;
}

float peak(const std::vector<float>& s) {
  float m = 0.0f;
  for (float x : s) m = std::max(m, std::fabs(x));
  return m;
}

}  // namespace

TEST_F(VoiceRelay, ToneThroughTheRoomIsGatedMutedAndAtItsLevel) {
  Net* a = client("alice");
  Net* b = client("bob");
  Voice* va = voice(a);
  ASSERT_TRUE(va->start_mic());
  EXPECT_TRUE(audio->bus_mute(audio->bus_index(Voice::MIC_BUS)));
  // Bob's side stands in for the replication hub: it hands each "v" frame to its voice player.
  AudioPlayer3D* player = tree->root()->add_child(Voice::make_player());
  std::vector<float> frame_rms;  // every frame bob got, in order
  std::vector<float> played;
  b->packet.connect([&](int from, Json m) {
    if (jstr(m, "t") != "v" || !jget(m, "d").is_binary() || from != a->my_peer) return;
    const Bytes& d = m["d"].get_binary();
    EXPECT_EQ(d.size(), size_t(Voice::FRAME));
    frame_rms.push_back(Voice::rms(Voice::decode(d)));
    Voice::push(player, d);
  });
  ASSERT_TRUE(join(a));
  ASSERT_TRUE(join(b));
  ASSERT_TRUE(run_until(*tree, [&] { return a->peers().size() == 1 && b->peers().size() == 1; }));

  // Muted: a loud tone is drained from the microphone and never sent.
  va->muted = true;
  plan(0.3, 300.0, 0.8f);
  plan(0.4, 0.0, 0.0f);  // longer than the hang, which runs on while muted
  ASSERT_TRUE(run_until(*tree, [&] {
    feed_some();
    return all_fed();
  }));
  va->muted = false;
  // Quiet (below the gate), speech, a long quiet, speech again, quiet to end.
  plan(0.2, 500.0, 0.004f);
  plan(0.5, 440.0, 0.3f);
  plan(1.0, 500.0, 0.004f);
  plan(0.2, 440.0, 0.3f);
  plan(0.6, 500.0, 0.004f);
  auto runs = [&] {
    std::vector<std::pair<bool, int>> r;  // (loud, frames)
    for (float x : frame_rms) {
      bool loud = x > Voice::GATE_RMS;
      if (r.empty() || r.back().first != loud) r.push_back({loud, 0});
      ++r.back().second;
    }
    return r;
  };
  ASSERT_TRUE(run_until(*tree, [&] {
    feed_some();
    auto got = drain(player);
    played.insert(played.end(), got.begin(), got.end());
    auto r = runs();
    return all_fed() && r.size() >= 4 && r[3].second >= 17;
  }, 60.0)) << [&] {
    std::string t;
    for (auto& [l, n] : runs()) t += strf("%s%d ", l ? "L" : "q", n);
    return t;
  }();
  auto r = runs();
  ASSERT_EQ(r.size(), 4u);
  // Nothing before the speech (the quiet lead-in stays home); 17 quiet frames of hang after each.
  EXPECT_TRUE(r[0].first);
  EXPECT_NEAR(r[0].second, 25, 1);
  EXPECT_EQ(r[1].second, 17);
  EXPECT_NEAR(r[2].second, 10, 1);
  EXPECT_EQ(r[3].second, 17);
  // At its level: a 0.3 sine is 0.212 root-mean-square, times 0.98 for the codec's scale.
  std::vector<float> loud;
  for (float x : frame_rms)
    if (x > Voice::GATE_RMS) loud.push_back(x);
  std::sort(loud.begin(), loud.end());
  EXPECT_NEAR(loud[loud.size() / 2], 0.3f * 0.98f / std::sqrt(2.0f), 0.01f);
  // The voice player got it at that level, the muted tone never.
  auto got = drain(player);
  played.insert(played.end(), got.begin(), got.end());
  EXPECT_NEAR(peak(played), 0.3f * 0.98f, 0.02f);
  EXPECT_GT(Voice::since_voice(), 0.0);
  EXPECT_LT(Voice::since_voice(), Voice::DUCK_HOLD);
  EXPECT_LT(audio->bus_volume_db(0), -1.0f);  // the rest of the sound is lowered while voice is heard
}

TEST_F(VoiceRelay, DirectVoiceChannelCarriesSpeechBesideTheRelay) {
  if (!WebRtcPeer::available()) GTEST_SKIP() << "no WebRTC element on this machine";
  Net* a = client("alice");
  Net* b = client("bob");
  Net* c = client("carol");  // no voice node: never direct
  Voice* va = voice(a);
  Voice* vb = voice(b);
  AudioPlayer3D* player = tree->root()->add_child(Voice::make_player());
  vb->voice_of = [&](int peer) { return peer == a->my_peer ? player : nullptr; };
  std::multiset<std::string> to_a, to_b;  // "vs" kinds each side got
  int v_at_b = 0, v_at_c = 0;
  a->packet.connect([&](int, Json m) {
    if (jstr(m, "t") == "vs") to_a.insert(jstr(m, "k"));
  });
  b->packet.connect([&](int, Json m) {
    if (jstr(m, "t") == "vs") to_b.insert(jstr(m, "k"));
    if (jstr(m, "t") == "v") ++v_at_b;
  });
  c->packet.connect([&](int, Json m) {
    if (jstr(m, "t") == "v") ++v_at_c;
  });
  ASSERT_TRUE(join(a));
  ASSERT_TRUE(join(b));
  ASSERT_TRUE(join(c));
  ASSERT_LT(a->my_peer, b->my_peer);
  ASSERT_TRUE(run_until(*tree, [&] {
    auto la = va->links().find(b->my_peer);
    auto lb = vb->links().find(a->my_peer);
    return la != va->links().end() && la->second.p2p && lb != vb->links().end() && lb->second.p2p;
  }, 30.0)) << all_lines();
  // The lower peer id offered; the other answered its "hi" with "hi2".
  EXPECT_EQ(to_b.count("offer"), 1u);
  EXPECT_EQ(to_b.count("hi2"), 0u);
  EXPECT_EQ(to_a.count("hi2"), 1u);
  EXPECT_EQ(to_a.count("answer"), 1u);
  EXPECT_EQ(to_a.count("offer"), 0u);
  EXPECT_EQ(va->links().at(c->my_peer).has_conn, false);

  // Speech: bob hears it over the channel, carol gets her own room message.
  ASSERT_TRUE(va->start_mic());
  plan(0.2, 440.0, 0.3f);
  std::vector<float> played;
  ASSERT_TRUE(run_until(*tree, [&] {
    feed_some();
    auto got = drain(player);
    played.insert(played.end(), got.begin(), got.end());
    return all_fed() && peak(played) > 0.25f && v_at_c >= 10;
  }, 60.0)) << v_at_c;
  EXPECT_EQ(v_at_b, 0);
  EXPECT_NEAR(peak(played), 0.3f * 0.98f, 0.02f);

  // Hostile signalling from carol: dropped with one line; another feature's "vs" is not voice's.
  size_t before = lines.size();
  for (int i = 0; i < 20; ++i) {
    for (const Json& m : {Json{{"t", "vs"}, {"k", "ice"}, {"c", 5}}, Json{{"t", "vs"}, {"k", "offer"}, {"sdp", 1}},
                          Json{{"t", "vs"}, {"k", "answer"}}, Json{{"t", "vs"}, {"k", "ice"}, {"c", std::string(5000, 'x')}},
                          Json{{"t", "vs"}, {"k", "ice"}, {"c", "candidate"}, {"i", -3}}, Json{{"t", "vs"}, {"k", 7}},
                          Json{{"t", "vs"}, {"k", "sail"}, {"x", 1}}})
      c->send(a->my_peer, m, true);
  }
  int hello = 0;
  a->packet.connect([&](int, Json m) {
    if (jstr(m, "t") == "done") ++hello;
  });
  // That much in a moment is past the relay's byte budget for one second: the next one passes.
  vt::test::run_for(*tree, 1.2);
  c->send(a->my_peer, Json{{"t", "done"}}, true);
  ASSERT_TRUE(run_until(*tree, [&] { return hello == 1; }));
  size_t said = 0;
  for (size_t i = before; i < lines.size(); ++i) said += lines[i].find("Voice: dropped") != std::string::npos;
  EXPECT_EQ(said, 1u) << all_lines();
  EXPECT_TRUE(va->links().at(b->my_peer).p2p);
  EXPECT_LE(va->links().at(c->my_peer).early_ice.size(), Voice::MAX_EARLY_ICE);

  // Leaving forgets the links.
  const int bob = b->my_peer;
  b->leave_world();
  EXPECT_TRUE(vb->links().empty());
  ASSERT_TRUE(run_until(*tree, [&] { return !va->links().count(bob); }));
}
