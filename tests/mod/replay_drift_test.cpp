// Deterministic movement replay, end to end: a scripted VR session (walking on the hands up to a
// house wall of the village, climbing it hand over hand, turning, a push-off swing into the air)
// is recorded with MoveRec through the real rig in the real main scene, on the real physics and
// the generated hub; the real program then replays
// the file headless in a fresh process, and its head drift must stay within DRIFT_MAX. A second
// session, recorded with the rig's reach deliberately altered, must drift past DRIFT_ALTERED when
// the unaltered program replays it: a change to the rig that alters movement fails this test.
//
// The script counts physics ticks; the child is waited for with a generous bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../program/child_process.h"
#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/xr/xr_origin_3d.h"
#include "engine/xr/xr_server.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "mod/move_rec.h"
#include "net/backend.h"
#include "player/monke_player.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

constexpr double TICK = 1.0 / 90.0;
// Metres between the replayed and the recorded head, largest over the replay, corrected every 30
// ticks. The unaltered rig replays its own session within a few millimetres; the bound leaves
// room for the half-precision rotations and velocities of the file.
constexpr double DRIFT_MAX = 0.03;
// The same script with the arms reaching a fifth farther drifts by decimetres.
constexpr double DRIFT_ALTERED = 0.08;
constexpr float ALTERED_REACH = 1.2f;

const Vec3 HEAD(0.0f, 1.6f, 0.0f);  // the headset in the room

struct Drift {
  int ticks = -1;
  double avg = -1, max = -1;
  std::string out;
};

Drift replay(const fs::path& file, const fs::path& user) {
  using namespace vt::testing;
  Launch l;
  l.argv = {VT_PROGRAM, "--headless", "--offline", "--replay=" + file.string(), "--snap=30",
            "--perf-out=" + (user / "perf.csv").string()};
  l.user_dir = user;
  l.log = user / "replay.log";
  fs::create_directories(user);
  Drift d;
  const int code = run_to_end(l, &d.out, 280);
  EXPECT_EQ(code, 0) << d.out;
  const size_t at = d.out.find("REPLAY DONE ");
  if (at != std::string::npos)
    std::sscanf(d.out.c_str() + at, "REPLAY DONE %d ticks, head drift avg %lf m max %lf m", &d.ticks, &d.avg, &d.max);
  return d;
}

class ReplayDrift : public ::testing::Test {
 protected:
  std::string dir;
  std::vector<std::string> lines;
  void SetUp() override {
    char t[] = "/tmp/vt_drift_XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = t;
    fs::create_directories(dir + "/rec");
    setenv("VANTORRA_USER_DIR", (dir + "/rec").c_str(), 1);
    Paths::reset();
    SaveGame::reset();
    Args::set({"--offline"});
    set_log_sink([this](LogLevel, const std::string& s) { lines.push_back(s); });
    set_log_echo(false);
  }
  void TearDown() override {
    MonkePlayer::reach_mult = 1.0f;
    set_log_sink(nullptr);
    set_log_echo(true);
    Args::set({});
    unsetenv("VANTORRA_USER_DIR");
    Paths::reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string tail() const {
    std::string s;
    for (size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i) s += lines[i] + "\n";
    return s;
  }
};

// Drives the simulated headset: hand poses relative to the head, in the room, turned toward a
// direction of the room.
struct Script {
  SceneTree& tree;
  XRServer& xr;
  MonkePlayer& rig;
  Vec3 fwd{0, 0, -1};  // room direction the strokes go toward
  Vec3 l{-0.3f, -0.2f, -0.3f}, r{0.3f, -0.2f, -0.3f};

  Vec3 room(const Vec3& rel) const {
    const Vec3 side = glm::normalize(glm::cross(fwd, Vec3(0, 1, 0)));
    return HEAD + side * rel.x + Vec3(0, rel.y, 0) - fwd * rel.z;
  }
  int ticks = 0;
  // A tracked device is never perfectly still: a tenth of a millimetre of noise each tick.
  void pose() {
    const Vec3 noise(ticks % 2 ? 1e-4f : 0.0f, 0.0f, 0.0f);
    xr.tracker("head")->set_pose("default", Transform3D(Basis(), HEAD + noise));
    xr.tracker("left_hand")->set_pose("aim", Transform3D(Basis(), room(l) + noise));
    xr.tracker("right_hand")->set_pose("aim", Transform3D(Basis(), room(r) + noise));
  }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      pose();
      tree.step(TICK);
      ++ticks;
    }
  }
  // Both hands from where they are to (x = ±w, y, z) over n ticks.
  void move(float y, float z, int n, float w = 0.3f) {
    const Vec3 l0 = l, r0 = r;
    for (int i = 1; i <= n; ++i) {
      const float k = float(i) / float(n);
      l = glm::mix(l0, Vec3(-w, y, z), k);
      r = glm::mix(r0, Vec3(w, y, z), k);
      tick();
    }
  }
  // One hand to (x, y, z) over n ticks; the other stays.
  void move1(int hand, const Vec3& to, int n) {
    Vec3& h = hand == 0 ? l : r;
    const Vec3 h0 = h;
    for (int i = 1; i <= n; ++i) {
      h = glm::mix(h0, to, float(i) / float(n));
      tick();
    }
  }
  void stroke() {
    move(-0.62f, -0.45f, 6);   // down onto the ground ahead
    move(-0.62f, 0.2f, 20);    // pull back: the body goes forward
    move(-0.25f, 0.2f, 5);     // lift
    move(-0.25f, -0.45f, 10);  // reach forward again
  }
};

// How far a ray from the head goes along a world direction before it meets the world (9 m: none),
// and the face it meets.
std::pair<float, Vec3> ray_along(MonkePlayer& rig, const Vec3& from, const Vec3& d) {
  const BodyId self = rig.body_id();
  RayQuery q;
  q.from = from;
  q.to = from + d * 9.0f;
  q.mask = MonkePlayer::WORLD_MASK;
  q.exclude = std::span<const BodyId>(&self, 1);
  q.hit_back_faces = false;
  RayResult hit;
  if (!PhysicsServer::get()->ray(q, hit) || !hit.hit) return {9.0f, Vec3(0.0f)};
  return {glm::length(hit.point - from), hit.normal};
}

// The nearest wall round the body: a steep face that three rays a metre apart all meet at about
// the same distance (a trunk or a post is no wall), as a world direction and its distance.
std::optional<std::pair<Vec3, float>> wall_near(MonkePlayer& rig, std::optional<Vec3> at = std::nullopt) {
  std::optional<std::pair<Vec3, float>> best;
  const Vec3 from = at.value_or(rig.global_position());
  for (int k = 0; k < 36; ++k) {
    const float a = float(k) * 6.2831853f / 36.0f;
    const Vec3 d(std::sin(a), 0.0f, std::cos(a)), side(d.z, 0.0f, -d.x);
    float far = 0.0f, near = 9.0f;
    bool steep = true;
    for (float o : {-0.5f, 0.0f, 0.5f}) {
      auto [dist, n] = ray_along(rig, from + side * o, d);
      far = std::max(far, dist), near = std::min(near, dist);
      steep = steep && dist < 9.0f && std::fabs(n.y) < 0.3f;
    }
    if (!steep || far - near > 0.4f || far > 8.0f) continue;
    if (!best || near < best->second) best = std::make_pair(d, near);
  }
  return best;
}

// A place on open, level ground of the village with a house wall 1.5 to 4 m away: the head's
// place there.
std::optional<Vec3> by_a_wall(MonkePlayer& rig, const Vec2& centre) {
  for (float r = 2.0f; r <= 24.0f; r += 2.0f)
    for (int k = 0; k < 24; ++k) {
      const float a = float(k) * 6.2831853f / 24.0f;
      const Vec3 top(centre.x + r * std::sin(a), 60.0f, centre.y + r * std::cos(a));
      auto [down, n] = ray_along(rig, top, Vec3(0, -1, 0));
      if (down >= 9.0f || n.y < 0.95f) {
        RayQuery q;
        q.from = top;
        q.to = top - Vec3(0, 120, 0);
        q.mask = MonkePlayer::WORLD_MASK;
        q.hit_back_faces = false;
        RayResult hit;
        if (!PhysicsServer::get()->ray(q, hit) || !hit.hit || hit.normal.y < 0.95f) continue;
        const Vec3 head = hit.point + Vec3(0, 0.55f, 0);
        // Room round the body: nothing within a metre at head height and a little above.
        bool open = true;
        for (int j = 0; j < 8 && open; ++j) {
          const float b = float(j) * 0.785398f;
          open = ray_along(rig, head, Vec3(std::sin(b), 0, std::cos(b))).first > 1.2f &&
                 ray_along(rig, head + Vec3(0, 0.6f, 0), Vec3(std::sin(b), 0, std::cos(b))).first > 1.2f;
        }
        if (!open) continue;
        if (auto w = wall_near(rig, head); w && w->second > 1.5f && w->second < 4.0f) return head;
      }
    }
  return std::nullopt;
}

// Hand over hand up the wall ahead. A hand holds on a wall only while it presses into it, and
// what it presses in pushes the body back: each hand reaches up to a few centimetres past the
// wall's face, then pulls down while pressing a little further in, so the body rises (and leaves
// the wall a little); the other hand has let go, reaches up above it and takes over. Then both
// let go and the body drops back to the ground.
void climb(Script& s, MonkePlayer& rig, bool checked, const Vec3& dir) {
  const float foot = rig.global_position().y;
  float high = foot;
  auto watch = [&](auto&& part) {
    part();
    high = std::max(high, rig.global_position().y);
  };
  s.move(-0.1f, -0.3f, 10, 0.25f);  // both hands up before the chest, clear of the wall
  watch([&] { s.tick(45); });        // the walk's last glide ends
  for (int i = 0; i < 2; ++i) {
    const int a = i % 2, b = 1 - a;
    const float xa = a == 0 ? -0.25f : 0.25f, xb = -xa;
    const Vec3 other = b == 0 ? s.l : s.r;
    watch([&] { s.move1(a, Vec3(xa, 0.3f, -0.3f), 6); });  // reach up
    const float wall = ray_along(rig, rig.head_transform().origin, dir).first;
    const float reach = -std::min(wall + 0.05f, 1.3f);
    watch([&] { s.move1(a, Vec3(xa, 0.3f, reach), 5); });               // onto the wall
    watch([&] { s.move1(b, Vec3(xb, other.y, -0.3f), 3); });            // the other lets go
    watch([&] { s.move1(a, Vec3(xa, -0.5f, reach - 0.15f), 16); });     // pull down, pressing in
  }
  watch([&] { s.move(-0.3f, -0.3f, 6, 0.25f); });  // let go of the wall
  for (int i = 0; i < 150; ++i) {
    s.tick();
    high = std::max(high, rig.global_position().y);
  }
  if (checked) {
    EXPECT_GT(high - foot, 1.0f) << "climbed the wall";
  }
  if (checked) {
    EXPECT_LT(rig.global_position().y - foot, high - foot - 0.3f) << "came down again";
  }
  std::printf("climb: %.2f m up the wall, back down to %.2f m\n", high - foot, rig.global_position().y - foot);
}

// The session: stand, walk on the hands up to the nearest house wall, climb it hand over hand,
// come down, turn round, walk away and swing into the air with a fast push-off. What it did is checked, so the script cannot
// quietly stop exercising the rig.
void session(Script& s, MonkePlayer& rig, bool to_wall) {
  const Transform3D origin = rig.xr_origin->global_transform();
  auto wall = wall_near(rig);
  if (to_wall) {
    ASSERT_TRUE(wall) << "a house wall near the start";
  }
  const Vec3 dir = wall ? wall->first : Vec3(0, 0, -1);
  s.fwd = glm::normalize(origin.basis.inverse().xform(dir));
  s.tick(20);
  const Vec3 start = rig.global_position();
  // Up to an arm's length from the wall: a hand reaching forward at the end of a stroke must not
  // meet it, or the body is pushed off.
  for (int i = 0; i < 12 && ray_along(rig, rig.global_position(), dir).first > 1.2f; ++i) s.stroke();
  EXPECT_GT(glm::length(rig.global_position() - start), 1.0f) << "walked";
  if (to_wall) {
    EXPECT_LT(ray_along(rig, rig.global_position(), dir).first, 1.25f) << "reached the wall";
  }
  climb(s, rig, to_wall, dir);
  s.move(-0.2f, -0.3f, 10);
  s.tick(90);  // let go and land
  // Turn round and swing off the ground.
  s.fwd = -s.fwd;
  for (int i = 0; i < 3; ++i) s.stroke();
  s.move(-0.55f, -0.3f, 10);
  s.tick(10);
  const float before = rig.global_position().y;
  float peak = before;
  s.move(-1.0f, -0.1f, 8);
  s.move(-0.2f, -0.3f, 3);
  for (int i = 0; i < 120; ++i) {
    s.tick();
    peak = std::max(peak, rig.global_position().y);
  }
  EXPECT_GT(peak - before, 0.15f) << "swung into the air";
}

}  // namespace

TEST_F(ReplayDrift, ARecordedSessionReplaysInAFreshProgramWithinTheBound) {
  SceneTree tree;
  PhysicsServer physics{&tree};
  XRServer xr{&tree};
  xr.add_simulated_trackers();
  Train::install(tree);
  Settings::install(tree);
  {
    const std::string cfg = dir + "/supabase.cfg";
    std::ofstream(cfg) << "[supabase]\nurl=\"http://127.0.0.1:9\"\nanon_key=\"k\"\n";
    auto b = std::make_unique<Backend>();
    b->config_path = cfg;
    tree.root()->add_child(std::move(b));
  }
  auto made = std::make_unique<MainScene>();
  MainScene* main = made.get();
  tree.set_current_scene(main);
  tree.root()->add_child(std::move(made));
  for (int i = 0; i < 40000 && !main->world_done; ++i) ASSERT_TRUE(tree.step(1.0 / 30)) << tail();
  ASSERT_TRUE(main->world_done) << tail();
  MonkePlayer& rig = *main->player;
  tree.set_physics_ticks_per_second(90);
  // The session begins beside a house of the village square.
  auto spot = by_a_wall(rig, Vec2(57.5f, 14.0f));
  ASSERT_TRUE(spot) << "a place beside a house wall";
  rig.teleport(*spot);
  Script s{tree, xr, rig};
  s.pose();
  rig.make_vr();
  for (int i = 0; i < 400 && !rig.on_floor(); ++i) s.tick();
  s.tick(90);
  ASSERT_TRUE(rig.on_floor()) << "stands at the spawn";

  // A stroke away from the spawn first, so the recordings begin in mid-stride.
  s.stroke();
  auto record = [&](const std::string& name) {
    auto* rec = main->create_child<MoveRec>();
    rec->player = ObjectRef<MonkePlayer>(&rig);
    const fs::path p = fs::path(dir) / name;
    EXPECT_TRUE(rec->start(p.string()));
    session(s, rig, name == "moves_plain.bin");
    s.move(-0.2f, -0.3f, 10);
    s.tick(60);
    rec->stop();
    rec->queue_free();
    return p;
  };
  const fs::path plain = record("moves_plain.bin");
  MonkePlayer::reach_mult = ALTERED_REACH;
  const fs::path altered = record("moves_altered.bin");
  MonkePlayer::reach_mult = 1.0f;
  auto count = [](const fs::path& p) { return MoveRec::read_file(p.string())->count; };
  ASSERT_GT(count(plain), 600u);

  const Drift same = replay(plain, fs::path(dir) / "play1");
  EXPECT_EQ(size_t(same.ticks), count(plain)) << same.out;
  EXPECT_LE(same.max, DRIFT_MAX) << same.out;
  EXPECT_GE(same.max, 0.0) << same.out;
  const Drift changed = replay(altered, fs::path(dir) / "play2");
  EXPECT_EQ(size_t(changed.ticks), count(altered)) << changed.out;
  EXPECT_GT(changed.max, DRIFT_ALTERED) << changed.out;
  std::printf("drift: same rig avg %.4f max %.4f m; altered reach avg %.4f max %.4f m\n", same.avg, same.max,
              changed.avg, changed.max);
  // The replays played from copies: the recording user folder's save was never theirs.
  EXPECT_TRUE(fs::exists(fs::path(dir) / "play1" / "replay_save.json"));
  EXPECT_FALSE(fs::exists(fs::path(dir) / "play1" / "savegame.json"));
}
