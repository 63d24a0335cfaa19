// The hub frame in a window against a plain program drawing as much, in the same run: the whole
// game as the program boots it (the rendering server on a window, physics, the headset and audio
// servers, the connection node, the main scene) stands at the spawn at noon at a graphics preset, and its
// frames are timed with vertical sync off; between rounds of the game's frames the reference
// program (bench_gl_reference, plain SDL2 + GL 3.3) draws the same number of draw calls and
// triangles in a window of the same size, once plain and once with a shadow pass like the game's
// (four splits of a 2048-pixel map). Reported: the medians, the game's passes (timed in a short
// run of their own, as timing them costs a little), the ratio to the reference with the game's own
// passes ("ratio": the shadowed one only when the game drew a shadow map; goal: within 1.5x at the
// default preset), the ratios to both, the process's resident memory standing at the hub (goal:
// under 600 MB) and the machine's load average while it ran. The same for the
// headset frame, with the headset-free test runtime standing in for a headset: the reference then
// draws two eye-sized views, each with its own shadow pass, as the game does.
//
// The reference's rows reach far outside its view, where the clipper drops them for little, while
// the game draws what its culling kept. Where the driver counts what its clipper passes on, the
// timed run of the passes also gives the share of the game's triangles that lay in view (and the
// fragments its view shaded), and a third reference run with the game's passes puts that share of
// its triangles in view ("ratio_in_view").
//
// In the same run the game's frames are also timed with the sea and its dressing hidden (the sea's
// surface, skirt and floor, the gulls, the jump ramps and the raft): "sea_ratio" is the frame with
// them over the frame without (goal: at most 1.1).
//
// It needs an X display: the one in DISPLAY, else a private Xvfb it starts (skipped without one).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio_server.h"
#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "engine/window/display_server.h"
#include "engine/xr/headset_presenter.h"
#include "engine/xr/xr_server.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "main_scene.h"
#include "net/backend.h"
#include "net/net.h"
#include "player/headset_view.h"
#include "player/join_drop.h"
#include "tests/support/private_x.h"
#include "world/sky/day_night.h"
#include "tests/support/returning_player.h"
#include "engine/core/process_stats.h"

namespace fs = std::filesystem;

namespace vt {
namespace {

constexpr double GOAL = 1.5;
constexpr double SEA_GOAL = 1.1;
constexpr int ROUNDS = 3;
constexpr int GAME_FRAMES = 20;  // per round
constexpr Vec2i SIZE{1280, 720};

// A private X server when none is named, stopped at the end of the run.
// Without a display of the caller's, the windows open on a virtual X server of the benchmark's own.
struct OwnDisplay {
  std::unique_ptr<vt::testing::PrivateX> x;
  OwnDisplay() {
    const char* d = std::getenv("DISPLAY");
    if (d && *d) return;
    x = std::make_unique<vt::testing::PrivateX>("1280x720x24");
    if (!x->display.empty()) ::setenv("DISPLAY", x->display.c_str(), 1);
  }
  ~OwnDisplay() {
    if (x) ::unsetenv("DISPLAY");
  }
};

std::string temp_folder() {
  std::string t = (fs::temp_directory_path() / "vt-bench-frame-XXXXXX").string();
  return ::mkdtemp(t.data()) ? t : std::string();
}

// The reference program's median frame, or a negative number when it did not run.
// eye > 0: the reference draws two square views of that size (and shows the first in its window).
// in_view >= 0: that share of its triangles reaches the rasteriser, as of the game's.
double reference_ms(int calls, int triangles, bool shadow, int eye, double in_view) {
  char share[32] = "";
  if (in_view >= 0.0) std::snprintf(share, sizeof(share), " --in-view=%.3f", in_view);
  std::string cmd = std::string(VT_GL_REFERENCE) + " --calls=" + std::to_string(calls) +
                    " --triangles=" + std::to_string(triangles) + " --frames=30" +
                    " --size=" + std::to_string(SIZE.x) + "x" + std::to_string(SIZE.y) + (shadow ? " --shadow" : "") +
                    (eye > 0 ? " --eyes=" + std::to_string(eye) : "") + share;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1.0;
  double ms = -1.0;
  char line[256];
  while (std::fgets(line, sizeof(line), p))
    if (std::sscanf(line, "ms=%lf", &ms) == 1) break;
  ::pclose(p);
  return ms;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The whole game at the spawn, in a window or (eye > 0) in the headset of the test runtime with
// square eyes of that size; the reference draws as much as one of the game's views (both eyes).
void hub_frame(benchmark::State& state, const std::string& preset, int eye) {
  void* runtime = nullptr;
  if (eye > 0) {
    ::setenv("XR_RUNTIME_JSON", VT_XR_TEST_MANIFEST, 1);
    runtime = dlopen(VT_XR_TEST_RUNTIME, RTLD_NOW);
    auto eye_size = runtime ? reinterpret_cast<void (*)(int, int)>(dlsym(runtime, "xr_test_set_eye_size")) : nullptr;
    if (!eye_size) {
      state.SkipWithError("the test runtime did not load");
      return;
    }
    eye_size(eye, eye);
  } else {
    ::unsetenv("XR_RUNTIME_JSON");
  }
  OwnDisplay x;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    state.SkipWithError("no X display (and no Xvfb to start)");
    return;
  }
  std::string dir = temp_folder();
  ::setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
  Paths::reset();
  // A player past the first run, so the game starts at the hub's spawn and not on the sky island.
  testing::returning_player();
  Args::set({"--offline", "--resolution=1280x720"});
  set_log_echo(false);
  constexpr double DT = 1.0 / 60;
  std::vector<double> game, game_no_sea, ref, ref_shadow, ref_in_view;
  double passes[RENDER_PASSES] = {};
  int draw_calls = 0, primitives = 0, casters = 0, shadow_draws = 0;
  double load[3] = {0, 0, 0};
  double resident_mb = 0.0;  // the whole process standing at the hub, before the references run
  double in_view = -1.0, fragments = -1.0;  // unknown where the driver does not count them
  bool software = false;
  {
    SceneTree tree;
    RenderingServer& rs = RenderingServer::get();
    if (!rs.boot(tree, "Vantorra", SIZE, true) || rs.is_null()) {
      state.SkipWithError("no window renderer");
    } else {
      software = rs.software_renderer();
      PhysicsServer physics(&tree);
      XRServer xr(&tree);
      xr.initialize();
      HeadsetPresenter headset(&xr);
      HeadsetView::start = [&headset](Viewport* v) { headset.start(v); };
      AudioServer audio(AudioServer::Output::DEVICE);
      audio.attach(tree);
      Train::install(tree);
      Settings* settings = Settings::install(tree);
      settings->set_gfx_preset(preset);
      Backend::install(tree);
      Net::install(tree);
      auto m = std::make_unique<MainScene>();
      MainScene* main = m.get();
      tree.set_current_scene(main);
      tree.root()->add_child(std::move(m));
      for (int i = 0; i < 100000 && !main->world_done && !tree.quit_requested(); ++i) tree.step(DT);
      if (!main->world_done) {
        state.SkipWithError("the world did not become playable");
      } else {
        rs.set_vsync(false);
        // At noon, whatever the clock says: the night brings the lamps' light into every program.
        for (Node* n : tree.nodes_in_group(DayNight::GROUP))
          if (auto* dn = dynamic_cast<DayNight*>(n)) dn->force(0.5f);
        // Settle at the spawn: the entry drop lands and its black cover and the loading card fade
        // (a frame measured before that pays for full-view covers the player never sees standing
        // there), then the warm-ups and the first fades finish (and the headset's session runs).
        auto standing = [&] {
          return (!main->join_drop || main->join_drop->state == JoinDrop::State::DONE) &&
                 !tree.root()->find_child("LoadingScreen");
        };
        for (int i = 0; i < 3000 && !standing(); ++i) tree.step(DT);
        for (int i = 0; i < 120; ++i) tree.step(DT);
        resident_mb = double(resident_bytes()) / (1024.0 * 1024.0);
      }
      if (!main->world_done) {
      } else if (eye > 0 && !headset.presenting()) {
        state.SkipWithError(headset.started() ? "the headset is not presenting" : "the rig never went to the headset");
      } else {
        // The passes, in a short timed run of their own; it also counts the share of the view's
        // triangles that lies in view, which the reference then matches.
        rs.set_pass_timing(true);
        std::vector<std::vector<double>> per(RENDER_PASSES);
        for (int i = 0; i < 12; ++i) {
          tree.step(DT);
          if (i < 2) continue;  // the first readings may predate the timing
          for (int k = 0; k < RENDER_PASSES; ++k) per[size_t(k)].push_back(rs.frame_stats().pass_ms[k]);
        }
        {
          const RenderStats& counted = eye > 0 ? rs.target_stats(headset.eye_target(0)) : rs.target_stats(rs.root_target());
          in_view = counted.in_view_share;
          fragments = double(counted.fragments);
        }
        rs.set_pass_timing(false);
        for (int k = 0; k < RENDER_PASSES; ++k) passes[k] = median(per[size_t(k)]);
        for (auto _ : state) {
          for (int round = 0; round < ROUNDS; ++round) {
            for (int i = 0; i < GAME_FRAMES; ++i) {
              auto t0 = std::chrono::steady_clock::now();
              tree.step(DT);
              game.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            }
            // The same frames without the sea and its dressing.
            std::vector<std::pair<Node3D*, bool>> sea;
            tree.root()->walk([&](Node* n) {
              const std::string c = n->class_name();
              if (c == "Sea" || c == "Seagulls" || c == "SeaRamps" || c == "Raft")
                if (auto* n3 = dynamic_cast<Node3D*>(n)) sea.push_back({n3, n3->visible()});
            });
            for (auto& [n, was] : sea) n->set_visible(false);
            for (int i = 0; i < GAME_FRAMES; ++i) {
              auto t0 = std::chrono::steady_clock::now();
              tree.step(DT);
              game_no_sea.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            }
            for (auto& [n, was] : sea) n->set_visible(was);
            tree.step(DT);
            // One view's share: in the headset, an eye's (the reference draws two such views).
            const RenderStats& st = eye > 0 ? rs.target_stats(headset.eye_target(0)) : rs.target_stats(rs.root_target());
            draw_calls = st.draw_calls;
            primitives = st.primitives;
            casters = st.shadow_casters;
            shadow_draws = st.shadow_draws;
            ref.push_back(reference_ms(draw_calls, primitives, false, eye, -1.0));
            ref_shadow.push_back(reference_ms(draw_calls, primitives, true, eye, -1.0));
            // And with the passes the game drew, the game's share of the triangles in view.
            if (in_view >= 0.0) ref_in_view.push_back(reference_ms(draw_calls, primitives, shadow_draws > 0, eye, in_view));
          }
        }
        ::getloadavg(load, 3);
      }
      audio.detach();
      HeadsetView::start = nullptr;
    }
    rs.shutdown();
    DisplayServer::get().shutdown();
  }
  set_log_echo(true);
  Args::set({});
  fs::remove_all(dir);
  if (runtime) dlclose(runtime);
  if (game.empty()) return;
  const double g = median(game), r = median(ref), rs_ms = median(ref_shadow);
  // The reference with the game's passes: shadowed only if the game drew a shadow map.
  const bool shadowed = shadow_draws > 0;
  const double same = shadowed ? rs_ms : r;
  state.counters["game_ms"] = g;
  const double g_bare = median(game_no_sea);
  state.counters["game_no_sea_ms"] = g_bare;
  state.counters["sea_ratio"] = g_bare > 0 ? g / g_bare : 0.0;
  state.counters["ref_ms"] = r;
  state.counters["ref_shadow_ms"] = rs_ms;
  state.counters["ratio_to_shadowed"] = rs_ms > 0 ? g / rs_ms : 0.0;
  state.counters["ratio_to_plain"] = r > 0 ? g / r : 0.0;
  state.counters["ratio"] = same > 0 ? g / same : 0.0;
  state.counters["draw_calls"] = draw_calls;
  state.counters["triangles"] = primitives;
  state.counters["shadow_casters"] = casters;
  state.counters["shadow_draws"] = shadow_draws;
  state.counters["load_avg"] = load[0];
  state.counters["resident_mb"] = resident_mb;  // goal: under 600
  const double riv = median(ref_in_view);
  state.counters["in_view_share"] = in_view;
  state.counters["fragments"] = fragments;
  state.counters["ref_in_view_ms"] = riv;
  state.counters["ratio_in_view"] = riv > 0 ? g / riv : 0.0;
  for (int k = 0; k < RENDER_PASSES; ++k)
    state.counters[std::string("pass_") + render_pass_name(RenderPass(k)) + "_ms"] = passes[k];
  const std::string which = shadowed ? "shadowed" : "plain (the game drew no shadow map)";
  state.SetLabel(preset + (eye > 0 ? " headset" : " window") + (software ? ", software" : "") +
                 (same > 0 && g / same <= GOAL ? ", within" : ", OVER") + " 1.5x of the " + which + " reference" +
                 (g_bare > 0 && g / g_bare <= SEA_GOAL ? ", the sea within" : ", the sea OVER") + " 10 %");
}
void BM_HubFrameInAWindow(benchmark::State& state) {
  hub_frame(state, Settings::GFX_PRESETS[size_t(state.range(0))], 0);
}
BENCHMARK(BM_HubFrameInAWindow)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

// The headset frame at the default preset, eyes of 1024 pixels a side.
void BM_HubFrameInTheHeadset(benchmark::State& state) { hub_frame(state, "NORMAL", int(state.range(0))); }
BENCHMARK(BM_HubFrameInTheHeadset)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
