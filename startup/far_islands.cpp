/*
 * Raises the kingdom islands in two passes, run by one coroutine that a node under the main scene
 * holds. The first computes layouts on worker threads, finishes each far view in a slice and hands
 * the islands to the scene one by one. The second builds them whole, picking the next by its
 * distance to FarLoad::aim. FarLoad also supplies the loading card's texts and fractions and the
 * start delays. Where no slice can be had, the same build steps are awaited directly. The scene
 * may go away during a wait, so it is checked before work on it resumes.
 */
#include "startup/steps.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/core/time.h"
#include "engine/core/worker_pool.h"
#include "game/core/slice.h"
#include "game/core/train.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "world/islands/island_build.h"
#include "world/islands/layout.h"
#include "world/kit/custom_paths.h"
#include "world/kit/hex_kit.h"
#include "world/kit/tree_pack.h"
#include "world/sky/day_night.h"

namespace vt {

// --- the loading card and the order ----------------------------------------------------------------

std::string FarLoad::far_text(int n, int count) { return strf("Raising the far islands (%d / %d)...", n + 1, count); }

// Here n counts from 0, so the bar runs from 0.90 to just under 0.93: with 6 islands, n = 3 gives
// 0.915. The max keeps a count of 0 from dividing by zero.
float FarLoad::far_fraction(int n, int count) {
  return 0.9f + 0.03f * float(n) / float(std::max(count, 1));
}

std::string FarLoad::full_text(int n, int count) { return strf("Building the kingdoms (%d / %d)...", n, count); }

// Here n counts from 1, so the first island starts at 0.93, where the far pass leaves off; the
// sixth of 6 shows about 0.963.
float FarLoad::full_fraction(int n, int count) {
  return 0.93f + 0.04f * float(n - 1) / float(std::max(count, 1));
}

// A finite focus wins outright; one non-finite component is enough to mean there is none.
// Otherwise the aim lies 20 seconds ahead on the level, so falling does not shift it: from (0, 50,
// 0) at velocity (5, -30, 0) it is (100, 50, 0).
Vec3 FarLoad::aim(const Vec3& focus, const Vec3& player, const Vec3& velocity) {
  if (std::isfinite(focus.x) && std::isfinite(focus.y) && std::isfinite(focus.z)) return focus;
  return player + Vec3(velocity.x, 0.0f, velocity.z) * 20.0f;
}

// Gives -1 only when no island is free. Ties keep the lower index, and an index past the end of
// taken counts as free.
int FarLoad::nearest(const std::vector<Vec3>& at, const std::vector<bool>& taken, const Vec3& aim) {
  int best = -1;
  float best_d = std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < at.size(); ++i) {
    if (i < taken.size() && taken[i]) continue;
    const float d = glm::distance(at[i], aim);
    // The best < 0 test accepts the first free island even if its distance is not finite, so a
    // free island always yields an index.
    if (best < 0 || d < best_d) {
      best = int(i);
      best_d = d;
    }
  }
  return best;
}

std::vector<double> FarLoad::holds() {
  std::vector<double> out;
  const std::string key = "--stream-hold=";
  for (const std::string& a : Args::user()) {
    if (a.rfind(key, 0) != 0) continue;
    const std::string v = a.substr(key.size());
    char* end = nullptr;
    const double s = std::strtod(v.c_str(), &end);
    // An empty value needs its own test, because strtod then stops at the terminator just as it
    // does after a good number. Trailing text such as "2s" fails on *end, while "inf" and "nan"
    // parse and are caught by isfinite.
    if (v.empty() || !end || *end != '\0' || !std::isfinite(s) || s < 0.0) {
      log_error(strf("--stream-hold: \"%s\" is not a number of seconds; no hold", v.c_str()));
      continue;
    }
    out.push_back(s);
  }
  return out;
}

namespace {

// The slice's time by stage, as the loader reports it.
std::string by_stage(const Slice& sl) {
  // Each stage reads as slices/worst ms/total ms: 12 slices, 1.53 at worst and 9.87 in all print
  // as "12/1.53/9.9".
  std::string s;
  for (const auto& [stage, st] : sl.by_stage)
    s += strf("%s%s %d/%.2f/%.1f", s.empty() ? "" : "  ", stage.c_str(), st.slices, st.worst_ms, st.total_ms);
  return s;
}

// Runs the two passes; lives as long as the main scene so its coroutine is never cut off early.
class FarIslands : public Node {
 public:
  FarIslands() : Node("FarIslands") {}
  std::string class_name() const override { return "FarIslands"; }
  // True from creation until the second pass ends; the scene's far_building reads it.
  bool running = true;
  Task task;
};

// Waits until a slice has finished, a frame at a time.
Task wait_slice(SceneTree* t, const SlicePtr& sl) {
  while (sl && !sl->done) co_await t->next_frame();
}

Task far_passes(MainScene* m, FarIslands* self) {
  ObjectRef<MainScene> ms(m);
  ObjectRef<FarIslands> me(self);
  SceneTree* t = m->tree();
  const bool stats = Args::has_user("--stream-stats");
  // Asked anew at each use, because the train's loading state can change while the islands stream
  // in.
  auto logging = [stats, t] {
    return (Train::main && Train::main->loading) || !t->has_display() || stats || Args::verbose();
  };
  uint64_t clock = Time::ticks_msec();
  auto lap = [&clock](const std::string& what) {
    const uint64_t now = Time::ticks_msec();
    print(strf("[load] %6d ms  +%5d  %s", int(now), int(now - clock), what.c_str()));
    clock = now;
  };

  // First pass: every island's far view.
  IslandLayout::fit_docks_in_specs();
  // A copy, so it has to be taken after the docks are fitted: later changes to the specs would not
  // reach it.
  const std::vector<IslandSpec> specs = Kingdoms::specs();
  std::vector<KingdomIsland*> islands;
  // Owns the islands until each joins the scene, index for index with the raw list above. If the
  // scene goes first, those not yet handed over are freed with this vector.
  std::vector<std::unique_ptr<KingdomIsland>> made;
  for (const IslandSpec& spec : specs) {
    auto k = std::make_unique<KingdomIsland>();
    k->player = ObjectRef<Node3D>(m->player);
    k->day_night = dynamic_cast<DayNight*>(m->day_night);
    k->dress_crate = [ms](Crate& c) {
      if (MainScene* s = ms.get()) dress_crate(*s, c);
    };
    k->begin_far(spec);
    islands.push_back(k.get());
    made.push_back(std::move(k));
  }
  while (Train::main && Train::main->busy()) co_await t->next_frame();
  // The layouts read the kits from the workers: their caches are filled here first.
  HexKit::warm();
  CustomPaths::warm();
  TreePack::warm();
  {
    WorkerPool& pool = WorkerPool::get();
    // The workers read this list through a pointer into the coroutine's frame, which stays alive
    // across the waits. The list must not change until the group is done.
    std::vector<KingdomIsland*>* list = &islands;
    // Each task computes one island's ground and writes only that island's plain fields.
    const WorkerPool::TaskId id =
        pool.add_group_task([list](int i) { (*list)[size_t(i)]->far_thread(); }, int(islands.size()), "kingdom layouts");
    while (!pool.is_done(id)) co_await t->next_frame();
    pool.wait(id);
  }
  if (!ms.valid()) co_return;
  lap("kingdoms' heights + layouts (worker threads)");
  const int count = int(islands.size());
  for (int n = 0; n < count; ++n) {
    KingdomIsland* k = islands[size_t(n)];
    m->move_loading(FarLoad::far_text(n, count), FarLoad::far_fraction(n, count));
    const Vec3 at = k->global_position();
    SlicePtr far = Slice::run([k](Slice* sl) { return k->finish_far(sl); }, at, -1.0, "kingdom_far");
    if (!far) {
      // Without a work train the far finish runs straight through.
      Task now = k->finish_far(nullptr);
      co_await now;
    }
    // A null slice counts as finished, so this wait also passes at once after the direct run
    // above.
    Task far_wait = wait_slice(t, far);
    co_await far_wait;
    if (!ms.valid()) co_return;
    if (stats && far) print(strf("[far] %s %s", k->name().c_str(), by_stage(*far).c_str()));
    // Ownership moves to the scene only after the far finish is done. The raw pointer k stays in
    // use for the people and for the second pass.
    m->add_child(std::move(made[size_t(n)]));
    // While the sky tutorial runs the world stays hidden, however late an island comes.
    if (WorldHide::again) WorldHide::again(*m);
    SlicePtr people = Slice::run([k](Slice* sl) { return k->build_people(sl); }, at, -1.0, "kingdom_people");
    if (!people) {
      Task now = k->build_people(nullptr);
      co_await now;
    }
    Task people_wait = wait_slice(t, people);
    co_await people_wait;
    if (!ms.valid()) co_return;
  }
  m->kingdoms.assign(islands.begin(), islands.end());
  if (WorldHide::again) WorldHide::again(*m);
  lap(strf("kingdoms' far views (%d islands)", count));
  // The installers of what lives on the islands (spawners, fireflies, the pyramid, the fort's cave,
  // wild props, markers) come with those features; each gets its frame here.
  co_await t->next_frame();
  if (WorldHide::again) WorldHide::again(*m);
  lap("spawners, fireflies, pyramid, caves, props, markers");
  // Set before the second pass starts, so it tells only that the far views stand; full_done below
  // marks the whole islands.
  m->far_done = true;

  // Second pass: each island whole, nearest first to where the player is heading.
  const uint64_t full_from = Time::ticks_msec();
  std::vector<double> holds = FarLoad::holds();
  SlicePtr full = Slice::run(
      [m, islands, holds, stats, logging, t, ms](Slice* sl) -> Task {
        // Several holds add up: 2 and 3 wait five seconds in all before the first island is built.
        for (double hold : holds) {
          const uint64_t until = Time::ticks_msec() + uint64_t(hold * 1000.0);
          while (Time::ticks_msec() < until) co_await sl->next();
        }
        const int count = int(islands.size());
        std::vector<Vec3> at;
        for (KingdomIsland* k : islands) at.push_back(k->global_position());
        std::vector<bool> taken(islands.size(), false);
        // Here n only counts progress. The island is picked afresh each turn from the player's
        // present place and speed, so the order follows a change of course.
        for (int n = 1; n <= count; ++n) {
          if (!ms.valid()) co_return;
          const Vec3 player = m->player ? m->player->global_position() : m->spawn;
          const Vec3 vel = Train::main ? Train::main->vel() : Vec3(0.0f);
          const int pick = FarLoad::nearest(at, taken, FarLoad::aim(m->_far_focus, player, vel));
          if (pick < 0) break;
          taken[size_t(pick)] = true;
          KingdomIsland* k = islands[size_t(pick)];
          // The slice starts without a place and takes on that of each island as it is picked.
          sl->at = at[size_t(pick)];
          if (Train::main && Train::main->loading) m->move_loading(FarLoad::full_text(n, count), FarLoad::full_fraction(n, count));
          Task whole = k->build_full(sl);
          co_await whole;
          if (logging())
            print(strf("[load] %6d ms  island %d / %d streamed in: %s", int(Time::ticks_msec()), n, count, k->name().c_str()));
          if (WorldHide::again) WorldHide::again(*m);
          co_await sl->y();
        }
        (void)t;
        (void)stats;
      },
      std::nullopt, 0.0, "kingdoms");
  if (full) {
    Task full_wait = wait_slice(t, full);
    co_await full_wait;
  } else {
    // Without a slice the islands are built in the order of the specs, with no holds and no choice
    // by distance.
    for (KingdomIsland* k : islands) {
      Task whole = k->build_full(nullptr);
      co_await whole;
    }
  }
  if (!ms.valid()) co_return;
  if (logging() && full) {
    const uint64_t now = Time::ticks_msec();
    print(strf("[load] %6d ms  +%5d  kingdoms streamed in (%d slices)", int(now), int(now - full_from), full->slices));
    print(strf("[load] %6d ms  stream worst slice %.2f ms in %s (own time at most %.2f ms): WORLD DONE", int(now),
               full->worst_ms, full->worst_stage.c_str(), full->worst_cpu_ms));
  }
  if (stats && full) {
    for (const std::string& line : full->big) print("[stream-big] " + line);
    for (const auto& [stage, st] : full->by_stage) {
      auto seg = full->seg.find(stage);
      print(strf("[stream] %-28s slices %5d  worst %7.2f ms  total %8.1f ms  longest piece %7.2f ms", stage.c_str(),
                 st.slices, st.worst_ms, st.total_ms, seg != full->seg.end() ? seg->second : 0.0));
    }
  }
  lap(strf("kingdoms built whole (%d islands, %d slices)", count, full ? full->slices : 0));
  m->full_done = true;
  if (FarIslands* f = me.get()) f->running = false;
}

}  // namespace

void install_far_island_steps() {
  MainInstall::fill_default("far islands", [](MainScene& m) -> Node* {
    auto* node = m.create_child<FarIslands>();
    ObjectRef<FarIslands> ref(node);
    // The scene keeps only a weak reference to the node, so far_building answers false once the
    // node is gone.
    m.far_building = [ref] { return ref.valid() && ref.get()->running; };
    node->task = far_passes(&m, node);
    return node;
  });
}

}  // namespace vt
