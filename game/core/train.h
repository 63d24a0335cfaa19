#pragma once
// Train: the per-frame work scheduler. Heavy or deferrable work is queued as small jobs and run at
// the start of every frame, lane by lane within a millisecond budget, most urgent and nearest first.
// One train serves the whole process (Train::main); it outlives the main scene.
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/vec.h"

namespace vt {

class SceneTree;

// One queued job.
struct TrainJob {
  double prio = 0.0;               // lower runs first
  std::optional<Vec3> at;          // world place, or none
  std::function<void()> job;
  std::string job_name;            // for timings and the performance log
  std::optional<std::string> key;  // replace key, used only by lanes that replace by key
  bool has_owner = false;          // when set, the job is skipped once its owner is gone
  ObjectRef<Object> owner;
  double sort_key = 0.0;
};

class Train : public Node {
 public:
  struct Lane {
    const char* name;
    double ms_playing;
    double ms_loading;
    int cap;  // jobs run per frame, 0 = no cap
    bool replace_by_key;
  };
  static constexpr int LANE_COUNT = 3;
  // In the order the lanes run each frame.
  static constexpr std::array<Lane, LANE_COUNT> LANES{{
      {"net", 0.3, 0.3, 64, true},
      {"ai", 0.4, 0.4, 32, false},
      {"build", 1.25, 8.0, 0, false},
  }};
  static constexpr double LEAD = 3.0;        // seconds of look-ahead
  static constexpr double STOP_SHARE = 0.8;  // a lane stops once this share of its budget is used
  static constexpr double PRIO_SCALE = 1000000.0;

  struct LaneStats {
    int queue = 0;        // jobs waiting
    double ms = 0.0;      // used this frame
    double worst_ms = 0.0;
    int over = 0;         // frames over budget
  };

  // The one instance of the process, set when constructed.
  static Train* main;
  // Creates the train under the tree's root (named "Train") unless one exists; returns it.
  static Train* install(SceneTree& tree);

  Train();
  ~Train() override;
  std::string class_name() const override { return "Train"; }

  bool loading = true;
  // The node whose motion gives the look-ahead point (the player rig), or none.
  ObjectRef<Node3D> target;

  // Queues a job. A key only counts in a lane that replaces by key: a queued job of that lane with an
  // equal key is overwritten in place. An unknown lane is logged and the job dropped.
  void add(std::function<void()> job, std::optional<Vec3> at = std::nullopt, double prio = 0.0,
           const std::string& job_name = "", const std::string& lane = "build",
           std::optional<std::string> key = std::nullopt);
  // The same, for a job that belongs to owner: once owner is freed the job does nothing (but counts as run).
  void add(const Object* owner, std::function<void()> job, std::optional<Vec3> at = std::nullopt,
           double prio = 0.0, const std::string& job_name = "", const std::string& lane = "build",
           std::optional<std::string> key = std::nullopt);

  // With a lane name, whether it has queued jobs; with "", whether any lane has.
  bool busy(const std::string& lane = "") const;
  // The lane's budget in the current mode.
  double budget_ms(const std::string& lane = "build") const;

  const LaneStats& lane_stats(const std::string& lane) const;
  const std::array<LaneStats, LANE_COUNT>& all_lane_stats() const { return _stats; }
  int total_queued() const { return _total; }
  // The target's smoothed velocity (the far-island streaming aims with it).
  Vec3 vel() const { return _vel; }
  // The look-ahead point of the last frame, if there was a target.
  std::optional<Vec3> look_ahead() const { return _ahead; }
  // How often each lane has been sorted (diagnostics).
  uint64_t sort_count(const std::string& lane) const;

  // Emitted at the end of a frame that began with queued jobs and ended with none.
  Signal<> idle;

  void process(double dt) override;

 private:
  struct Queue {
    std::deque<TrainJob> jobs;  // the front runs first; erasing ran jobs there is cheap
    bool added = false;  // a job was added since the last sort
    bool sorted_once = false;
    size_t sorted_n = 0;  // jobs at the front that were in order at the last sort
    std::optional<Vec3> sorted_at;
    size_t next = 0;     // while the lane runs: index of the next job to run
    bool running = false;
    uint64_t sorts = 0;
  };
  static int _lane_index(const std::string& lane);
  void _add(TrainJob j, const std::string& lane);
  double _run_lane(int li);
  void _recount();

  std::array<Queue, LANE_COUNT> _queues;
  std::array<LaneStats, LANE_COUNT> _stats;
  int _total = 0;
  bool _clean = false;
  Vec3 _vel{0.0f};
  std::optional<Vec3> _prev;
  std::optional<Vec3> _ahead;
};

}  // namespace vt
