// Pictures of the spectator and the replay editor in the real hub, into <build>/pictures/mod/: the
// real main scene offline at noon, two puppets of other players walking near the spawn, the
// spectator watching them in FOLLOW, FREE and CINEMATIC with its overlay, then a replay of that
// walk recorded by the spectator's recorder and opened in the replay editor with its panel, its
// timeline and a camera path of three keys. The recorded walk is kept there as well.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "engine/assets/image.h"
#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/math/basis.h"
#include "engine/physics/physics_server.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "mod/replay_editor.h"
#include "mod/spectator.h"
#include "mod/spectator_replay.h"
#include "mod_test_support.h"
#include "net/replication/remote_monke.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "tools/shot/shot.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

float ground_at(const Vec3& p) {
  RayQuery q;
  q.from = p + Vec3(0.0f, 40.0f, 0.0f);
  q.to = p - Vec3(0.0f, 40.0f, 0.0f);
  q.mask = MonkePlayer::WORLD_MASK;
  q.hit_back_faces = false;
  RayResult hit;
  if (!PhysicsServer::get()->ray(q, hit) || !hit.hit) return p.y;
  return hit.point.y;
}

TEST(SpectatorPictures, TheThreeCamerasAndTheEditorInTheHub) {
  test::TempFolder user{"specpic"};
  setenv("VANTORRA_USER_DIR", user.path.c_str(), 1);
  Paths::reset();
  SaveGame::reset();
  Args::set({"--offline"});
  set_log_echo(false);
  const fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "mod";
  fs::create_directories(dir);
  {
    test::HubShot game;
    if (!game.begin(Vec2i(960, 540))) GTEST_SKIP() << "no offscreen renderer here";
    SceneTree& tree = game.tree();
    Shot& shot = game.shot;
    MainScene* main = game.main;
    ASSERT_TRUE(game.load());
    auto* sky = dynamic_cast<DayNight*>(main->day_night);
    ASSERT_NE(sky, nullptr);

    // Two other players near the spawn, walking slowly toward the village.
    std::map<int, RemoteMonke*> pups;
    const Vec3 base = main->spawn;
    const char* names[2] = {"KOKO", "BANANA"};
    for (int k = 0; k < 2; ++k) {
      auto r = std::make_unique<RemoteMonke>();
      r->peer = 5 + k;
      r->set_display_name(names[k]);
      r->set_fur({k * 3, 2, 5});
      const int peer = r->peer;
      pups[peer] = main->add_child(std::move(r));
    }
    double walk = 0.0;
    auto pose = [&](double dt) {
      walk += dt;
      for (auto& [peer, r] : pups) {
        const float side = peer == 5 ? -1.2f : 1.4f;
        Vec3 head = base + Vec3(side, 0.0f, -3.0f - 0.6f * float(walk));
        head.y = ground_at(head) + 0.9f;
        auto s = test::state_at(head);
        const Quat q = Basis::from_euler_yxz(Vec3(-0.1f, 0.25f * side, 0.0f)).get_quaternion();
        s[3] = q.x, s[4] = q.y, s[5] = q.z, s[6] = q.w;
        r->apply_state(s);
        r->update(dt);  // as the room's hub does every frame
      }
    };
    auto frames = [&](int n) {
      for (int i = 0; i < n; ++i) {
        pose(1.0 / 60);
        tree.step(1.0 / 60);
      }
    };
    frames(2);

    Spectator::Parts parts;
    parts.player = main->player;
    parts.avatar = main->avatar;
    parts.sword = dynamic_cast<Node3D*>(main->sword);
    parts.bow = dynamic_cast<Node3D*>(main->bow);
    parts.day_night = sky;
    parts.join_drop = main->join_drop;
    parts.spawn = main->spawn;
    parts.net = [&pups] { return pups; };
    Spectator* spec = Spectator::attach(main, parts);
    ASSERT_NE(spec, nullptr);
    ASSERT_TRUE(spec->recorder) << "every live watch is recorded";
    spec->link = nullptr;  // offline: no connection service to watch
    spec->set_time(1);     // DAY
    std::set<Key> held;
    spec->held = [&held](Key k) { return held.count(k) > 0; };

    auto picture = [&](const std::string& name) {
      Image img = shot.render();
      EXPECT_FALSE(img.empty()) << name;
      EXPECT_GT(Shot::colour_count(img, Color(0, 0, 0)), 8) << name;
      img.save_png((dir / (name + ".png")).string());
    };
    spec->follow(0);
    frames(60);
    EXPECT_NE(spec->status_text().find("SPECTATOR - FOLLOW - 1/2  KOKO"), std::string::npos) << spec->status_text();
    EXPECT_LT(glm::length(spec->cam->global_position() - spec->focus()), spec->dist + 0.5f);
    picture("spectator_follow");

    spec->key(Key::F);
    ASSERT_EQ(spec->mode, Spectator::FREE);
    held = {Key::S, Key::E};  // back and up, to see both players and the village
    frames(30);
    held.clear();
    frames(2);
    EXPECT_NE(spec->status_text().find("FREE CAM"), std::string::npos);
    picture("spectator_free");

    spec->follow(1);
    spec->key(Key::C);
    ASSERT_EQ(spec->mode, Spectator::CINEMATIC);
    frames(100);
    EXPECT_NE(spec->status_text().find("CINEMATIC - 2/2  BANANA"), std::string::npos) << spec->status_text();
    picture("spectator_cinematic");

    // The walk as the recorder wrote it, opened in the replay editor as --replay= opens it.
    SpectatorReplay* rec = spec->recorder;
    const std::string path = rec->path;
    rec->close();
    spec->recorder = nullptr;
    // Kept beside the pictures, to be played by hand: vantorra --spectator --replay=<it>.
    std::error_code ec;
    fs::copy_file(path, dir / "spectator_walk.vtreplay", fs::copy_options::overwrite_existing, ec);
    for (auto& [peer, r] : pups) r->hide();
    pups.clear();
    SpectatorReplay* play = SpectatorReplay::player_for(path, spec);
    ASSERT_NE(play, nullptr);
    ASSERT_EQ(play->remotes.size(), 2u);
    EXPECT_GT(play->length(), 2.8);
    spec->replay = play;
    spec->net = [play] { return play->remotes; };
    spec->auto_rejoin = false;
    ReplayEditor* ed = ReplayEditor::attach(spec);
    ASSERT_NE(ed, nullptr);
    spec->editor = ed;
    frames(2);
    // Three camera keys sweeping past the players, then the path played from the middle key.
    const Vec3 mid = play->remotes.begin()->second->head;
    const Vec3 eyes[3] = {mid + Vec3(-6.0f, 3.0f, 4.0f), mid + Vec3(0.0f, 2.0f, 6.0f), mid + Vec3(6.0f, 3.5f, 3.0f)};
    const double times[3] = {0.3, 1.4, 2.6};
    for (int k = 0; k < 3; ++k) {
      ed->seek(times[k]);
      Transform3D xf;
      xf.origin = eyes[k];
      xf = xf.looking_at(mid, Vec3(0, 1, 0));
      spec->cam->set_global_transform(xf);
      ed->set_mode(ReplayEditor::FREE);
      ed->add_key(false);
    }
    ASSERT_EQ(ed->keys.size(), 3u);
    ed->set_path(true);
    EXPECT_TRUE(ed->path_on);
    ed->seek(1.2);
    ed->toggle_play();  // paused on the frame of the picture
    if (ed->playing) ed->toggle_play();
    frames(3);
    EXPECT_NE(ed->status_text().find("CAMERA PATH"), std::string::npos) << ed->status_text();
    picture("replay_editor");
  }
  Args::set({});
  unsetenv("VANTORRA_USER_DIR");
  Paths::reset();
}

}  // namespace
}  // namespace vt
