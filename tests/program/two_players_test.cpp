// Two players in one room, end to end: two processes (this test and a copy of this program as the
// second player), each with the real main scene headless, join the public lobby on the real relay
// on 127.0.0.1 with the real local backend. The test drives the rigs itself: the second player
// walks a scripted path, is struck, drops an item, has its hand held, is lifted and finally quits;
// the first sees the puppet arrive and follow the path, hears it speak (a tone fed at the second
// process's capture edge: there is no microphone here), strikes it, takes the item, holds its hand,
// lifts it and sees the puppet go with a leave beam.
//
// The two talk through marker files in a shared folder: each step waits (bounded) for the other's
// marker, never for a fixed time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "backend_process.h"
#include "engine/audio/audio_generator.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/audio/audio_server.h"
#include "engine/audio/capture_source.h"
#include "child_process.h"
#include "game_player.h"
#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "game/rules/inventory.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "net/backend.h"
#include "net/game_server.h"
#include "net/net.h"
#include "game/rules/player_health.h"
#include "net/replication/leave_beams.h"
#include "net/replication/monke_hold.h"
#include "net/replication/monke_lift.h"
#include "net/replication/monke_net.h"
#include "net/replication/remote_monke.h"
#include "net/replication/shared_drops.h"
#include "net/voice.h"
#include "player/monke_player.h"
#include "two_players.h"

using namespace vt;
using namespace vt::two_players;
namespace fs = std::filesystem;

namespace {

constexpr const char* ITEM = "wood";

// The capture edge: mono samples the test plans, handed out as stereo 16-bit frames no faster than
// the speaker's game time runs, read by the audio server as a microphone's would be.
class ToneSource : public CaptureSource {
 public:
  std::vector<float> plan;  // at the mix rate
  std::function<double()> clock;  // the speaker's game time
  bool open(int rate) override {
    _rate = rate;
    _start = clock();
    return true;
  }
  void close() override {}
  int available() override {
    double t = clock() - _start;
    size_t due = std::min(plan.size(), size_t(std::max(0.0, t) * _rate));
    return int(due > _read ? due - _read : 0);
  }
  int read(int16_t* stereo, int frames) override {
    int n = std::min(frames, available());
    for (int i = 0; i < n; ++i) stereo[2 * i] = stereo[2 * i + 1] = int16_t(std::clamp(plan[_read++], -1.0f, 1.0f) * 32767.0f);
    return n;
  }
  bool done() const { return _read >= plan.size(); }
  // Quiet (under the speech gate), a 440 Hz tone of amplitude 0.3, quiet again.
  void speak(int rate, double quiet, double tone, double after) {
    auto add = [&](double seconds, float amp, double hz) {
      size_t at = plan.size(), n = size_t(seconds * rate);
      for (size_t i = 0; i < n; ++i) plan.push_back(amp * float(std::sin(2.0 * 3.14159265358979 * hz * double(at + i) / rate)));
    };
    add(quiet, 0.004f, 500.0);
    add(tone, 0.3f, 440.0);
    add(after, 0.004f, 500.0);
  }

 private:
  int _rate = 48000;
  size_t _read = 0;
  double _start = 0.0;
};

const Vec3 A_AT(6.0f, 30.0f, 6.0f);   // high above the hub, clear of everything
const Vec3 B_AT(6.0f, 30.0f, 7.0f);

Vec3 path_at(double t) { return B_AT + Vec3(0.6f * float(std::sin(t * 2.0)), 0.0f, 0.4f * float(t)); }

}  // namespace

// The second player: run by the first as a child process.
using TwoPlayersHelper = SecondGame;
using TwoPlayers = FirstGame;

TEST_F(TwoPlayersHelper, SecondPlayer) {
  if (!open(ROLE)) GTEST_SKIP() << "run by TwoPlayers.OneRoom";
  Player& p = *game;
  ASSERT_TRUE(p.until([&] { return p.main->world_done && p.hub(); }, 120.0));
  MonkePlayer* me = p.main->player;
  me->set_physics_process(false);
  p.hold_at(B_AT);
  ASSERT_TRUE(p.until([&] { return p.other() != nullptr; }, 60.0));
  Vec3 stood = me->head_transform().origin;
  mark(dir, "b_in", strf("%.4f %.4f %.4f", stood.x, stood.y, stood.z));
  // Speaks, once the first player listens: half a second under the gate, half a second of tone,
  // half a second under the gate again.
  ASSERT_TRUE(p.until([&] { return marked(dir, "a_listening"); }, 60.0));
  auto tone = std::make_unique<ToneSource>();
  ToneSource* src = tone.get();
  src->clock = [&p] { return p.game_time; };
  src->speak(p.audio.mix_rate(), 0.5, 0.5, 0.5);
  p.audio.capture_stop();
  p.audio.set_capture_source(std::move(tone));
  Voice* voice = p.hub()->voice;
  ASSERT_TRUE(voice->mic_started() ? p.audio.capture_start() : voice->start_mic());
  ASSERT_TRUE(p.until([&] { return src->done(); }, 30.0));
  p.until([] { return false; }, 0.2);  // the last frames leave
  mark(dir, "b_spoke");
  // The scripted path, once the first player says it is watching.
  ASSERT_TRUE(p.until([&] { return marked(dir, "a_watching"); }, 60.0));
  const double start = p.game_time;
  double t = 0.0;
  p.until([&] { return t >= 2.0; }, 60.0, [&] {
    t = std::min(2.0, p.game_time - start);
    p.hold_at(path_at(t));
  });
  Vec3 end = me->head_transform().origin;
  mark(dir, "b_walked", strf("%.4f %.4f %.4f", end.x, end.y, end.z));
  // Struck: the knock sets the body's velocity.
  ASSERT_TRUE(p.until([&] { return glm::length(me->velocity) > 5.0f; }, 30.0));
  mark(dir, "b_knocked", strf("%.3f", glm::length(me->velocity)));
  me->velocity = Vec3(0.0f);
  me->knock_time_left = 0.0f;  // the rig's own step, stopped here, would run it out
  p.hold_at(end);
  // Drops an item from its bag beside the first player, and sees it taken. A headless run has no
  // interface and so no bag: the test hands the shared drops one.
  Inventory bag;
  p.hub()->drops->set_bag(&bag);
  ASSERT_EQ(bag.add(ITEM, 1), 1);
  ASSERT_TRUE(bag.take(ITEM, 1));
  Dropped item;
  item.at = A_AT + Vec3(0.3f, -0.4f, 0.0f);
  ASSERT_GT(SharedDrops::dropped(&item, ITEM, 1), 0);
  mark(dir, "b_dropped");
  ASSERT_TRUE(p.until([&] { return !item.loose; }, 30.0));
  mark(dir, "b_taken");
  // Holding hands and being lifted: this side only watches and says what it saw.
  MonkeNet* hub = p.hub();
  std::set<std::string> said;
  auto say = [&](const std::string& what) {
    if (said.insert(what).second) mark(dir, what);
  };
  ASSERT_TRUE(p.until([&] { return marked(dir, "a_done"); }, 90.0, [&] {
    RemoteMonke* a = p.other();
    if (!a) return;
    if (glm::length(a->hands[1] - me->hand_transform(0).origin) < 0.1f) say("b_sees_hand");
    if (hub->hold->links[0]) say("b_held");
    if (said.count("b_held") && !hub->hold->links[0] && !hub->hold->links[1]) say("b_unheld");
    // A lifter's size counts once it has been seen for a moment.
    if (a->body_scale > 2.4f && a->scale_age() >= MonkeLift::SCALE_SEEN) say("b_sees_big");
    if (hub->lift->lifted_by != 0) say("b_lifted");
    if (said.count("b_lifted") && hub->lift->lifted_by == 0) say("b_let_go");
  }));
  // Quits: leaves the room and ends.
  Net::main->leave_world();
  p.until([] { return false; }, 0.3);
}

TEST_F(TwoPlayers, OneRoom) {
  ASSERT_TRUE(start("two-players", "TwoPlayersHelper.SecondPlayer", ROLE));
  // The relay runs in the first player's tree, beside its main scene.
  Player& a = *pair->a;
  const vt::testing::TempDir& shared = pair->shared;
  vt::testing::Child& child = pair->child;

  auto step_relay = [] {};
  ASSERT_TRUE(a.until([&] { return a.main->world_done && a.hub(); }, 120.0, step_relay));
  a.main->player->set_physics_process(false);
  a.hold_at(A_AT);
  pair->launch_second();

  // Soon after the second player's arrival its puppet stands where that player stands. It has
  // arrived once it is in the room and its world is up (it may join while still loading, and a
  // loading game sends no states). The time is this game's own (its physics steps), so its slow
  // frames do not count; the other process's do, as it sends its states when it is scheduled, so
  // the bound leaves a loaded machine a second for that beside the one the puppet may take.
  // The second loads (up to 120 s) and then meets the first (up to 60 s) before it says so: the
  // wait covers both, for a sanitizer build on a loaded machine.
  ASSERT_TRUE(a.until([&] { return marked(shared.path, "b_in") || child.wait(0) >= 0; }, 200.0, step_relay))
      << child.out();
  ASSERT_TRUE(a.other() != nullptr);
  std::optional<uint64_t> arrived = a.tree.physics_frames();
  Vec3 stood;
  ASSERT_EQ(std::sscanf(marker_text(shared.path, "b_in").c_str(), "%f %f %f", &stood.x, &stood.y, &stood.z), 3);
  ASSERT_TRUE(a.until([&] { return glm::length(a.other()->head - stood) < 0.05f; }, 10.0, step_relay))
      << glm::length(a.other()->head - stood);
  EXPECT_LT(double(a.tree.physics_frames() - *arrived) / a.tree.physics_ticks_per_second(), 2.0);

  // Voice: everything the other's voice player got while it spoke. Each frame takes all that is
  // queued but one sample, so the queue neither runs dry mid-speech nor fills, however slowly either
  // process steps; the rest is taken at the end.
  std::vector<float> heard;
  auto take = [&](int keep) {
    auto gen = std::dynamic_pointer_cast<AudioGenerator>(a.other()->voice->stream());
    if (!gen) return;
    int due = gen->capacity() - gen->frames_available() - keep;
    if (due <= 0) return;
    std::vector<Vec2> got(static_cast<size_t>(due));
    int n = gen->pop(got.data(), due);
    for (int i = 0; i < n; ++i) heard.push_back(got[size_t(i)].x);
  };
  auto listen = [&] { take(1); };
  mark(shared.path, "a_listening");
  ASSERT_TRUE(a.until([&] { return marked(shared.path, "b_spoke"); }, 60.0, listen)) << child.out();
  a.until([] { return false; }, 0.3, listen);
  take(0);
  float peak = 0.0f;
  size_t loud = 0;
  for (float x : heard) {
    peak = std::max(peak, std::fabs(x));
    loud += std::fabs(x) > 0.05f ? 1 : 0;
  }
  // At its level (0.3 through the codec's scale of 0.98), about half a second of it at 10 kHz (a sine
  // of 0.3 is above 0.05 for 89 % of its samples), and
  // gated: the quiet lead-in stayed home, so no more than the tone, its 0.35 s hang and the 60 ms of
  // silence queued ahead of speech arrived (1.5 s of sound were fed).
  EXPECT_NEAR(peak, 0.3f * 0.98f, 0.03f);
  EXPECT_NEAR(double(loud), 0.5 * 0.89 * Voice::RATE, 0.15 * Voice::RATE) << heard.size();
  EXPECT_LT(heard.size(), size_t(1.15 * Voice::RATE)) << "the quiet parts were sent";
  // While a voice is heard the rest of the sound is lowered.
  EXPECT_LT(Voice::since_voice(), Voice::DUCK_HOLD);
  EXPECT_LT(Voice::duck_db(), -1.0f);

  // The walked path: once smoothed, the puppet stands within 5 cm of where the walk ended.
  mark(shared.path, "a_watching");
  ASSERT_TRUE(a.until([&] { return marked(shared.path, "b_walked"); }, 30.0, step_relay)) << child.out();
  Vec3 end;
  ASSERT_EQ(std::sscanf(marker_text(shared.path, "b_walked").c_str(), "%f %f %f", &end.x, &end.y, &end.z), 3);
  ASSERT_TRUE(a.until([&] { return glm::length(a.other()->head - end) < 0.05f; }, 10.0, step_relay))
      << glm::length(a.other()->head - end);

  // A fast hand through the puppet's head knocks the other player.
  MonkePlayer* me = a.main->player;
  a.hold_at(end + Vec3(0.0f, 0.0f, -0.8f));
  Vec3 head = a.other()->head;
  bool flip = false;
  ASSERT_TRUE(a.until([&] { return marked(shared.path, "b_knocked"); }, 30.0, [&] {
    step_relay();
    flip = !flip;
    me->loco.hand_pos[1] = head + Vec3(flip ? 0.1f : -0.1f, 0.0f, 0.0f);
  })) << child.out();
  me->loco.hand_pos[1] = A_AT + Vec3(0.25f, -0.35f, -0.3f);
  a.hold_at(A_AT);

  // The dropped item: its ghost appears beside this player, a closing hand claims it, the bag has it.
  ASSERT_TRUE(a.until([&] { return marked(shared.path, "b_dropped"); }, 30.0, step_relay)) << child.out();
  MonkeNet* hub = a.hub();
  ASSERT_TRUE(a.until([&] {
    for (const auto& g : hub->drops->ghosts())
      if (!g.free()) return true;
    return false;
  }, 10.0, step_relay));
  Inventory own_bag;
  Inventory* bag = &own_bag;
  hub->drops->set_bag(bag);
  const int64_t had = bag->count(ITEM);
  me->loco.hand_pos[0] = A_AT + Vec3(0.3f, -0.4f, 0.0f);
  me->grip[0] = false;
  a.until([] { return false; }, 0.1, step_relay);
  me->grip[0] = true;
  ASSERT_TRUE(a.until([&] { return marked(shared.path, "b_taken"); }, 20.0, step_relay)) << child.out();
  EXPECT_TRUE(a.until([&] { return bag->count(ITEM) > had; }, 10.0, step_relay));
  me->grip[0] = false;

  // Holding hands: this player's right hand closes on the other's left one, and lets go.
  auto jump_hand = [&](int h, const Vec3& to) {
    // Put there as a ghost, which strikes nobody on the way.
    PlayerHealth::ghosted = true;
    me->loco.hand_pos[size_t(h)] = to;
    uint64_t f = a.tree.physics_frames();
    a.until([&] { return a.tree.physics_frames() > f + 2; }, 5.0);
    PlayerHealth::ghosted = false;
  };
  auto wait_for = [&](const char* what) {
    return a.until([&] { return marked(shared.path, what); }, 20.0, step_relay);
  };
  jump_hand(1, a.other()->hands[0]);
  ASSERT_TRUE(wait_for("b_sees_hand")) << child.out();
  me->grip[1] = true;
  ASSERT_TRUE(wait_for("b_held")) << child.out();
  ASSERT_TRUE(hub->hold->links[1].has_value());
  EXPECT_EQ(hub->hold->links[1]->peer, hub->remotes.begin()->first);
  me->grip[1] = false;
  ASSERT_TRUE(wait_for("b_unheld")) << child.out();
  jump_hand(1, A_AT + Vec3(0.25f, -0.35f, -0.3f));

  // A lift: this player drinks itself to 2.5 times its size, closes a hand round the other's head
  // and lets go again.
  me->set_body_scale(2.5f);
  hub->send_fx(2.5f, false);
  ASSERT_TRUE(wait_for("b_sees_big")) << child.out();
  jump_hand(0, a.other()->head);
  me->grip[0] = true;
  ASSERT_TRUE(wait_for("b_lifted")) << child.out();
  EXPECT_NE(hub->lift->holding[0], 0);
  me->grip[0] = false;
  ASSERT_TRUE(wait_for("b_let_go")) << child.out();

  // The other quits: its puppet goes with a leave beam.
  ASSERT_EQ(hub->beams->running(), 0);
  mark(shared.path, "a_done");
  ASSERT_TRUE(a.until([&] { return hub->remotes.empty(); }, 30.0, step_relay)) << child.out();
  EXPECT_EQ(hub->beams->running(), 1);
  EXPECT_EQ(child.wait(30), 0) << child.out();
}
