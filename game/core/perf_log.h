#pragma once
// PerfLog: the per-frame performance log "perf_log.csv". While a log runs, every frame is one CSV
// row of frame time, draw calls, new scene nodes, the work train's jobs and the target's position;
// a slow frame's row carries a breakdown of where its time went. The work train and the sandbar
// streamer feed it through the static job and event calls, which their callers make only while
// `on` is true, so the game pays nothing while no log runs. Rows are written on a worker at most
// once a second, under the log's own lock, so they keep their order and none is lost.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/signal.h"

namespace vt {

class Node3D;

class PerfLog : public Node {
 public:
  static constexpr size_t MAX_JOBS = 64;    // job entries listed per row (all count in jobs_ms)
  static constexpr size_t MAX_EVENTS = 32;  // events listed per row
  static constexpr double WARN_MS = 8.33;
  static constexpr double SPIKE_MS = 11.0;
  static constexpr double FLUSH_EVERY = 1.0;  // seconds between hand-overs to the writer
  static constexpr const char* FILE_NAME = "perf_log.csv";
  static constexpr const char* HEADER = "frame,time_s,ms,tag,draw_calls,spawns,jobs_ms,x,y,z,area,detail";
  static constexpr int PRIORITY = -1000;  // before the work train

  // True while some log runs.
  static inline bool on = false;
  // Written into every row (the island streamed in last); commas become blanks.
  static inline std::string area;

  // A work-train job's time: "name:ms" ("?" for an empty name) while fewer than MAX_JOBS wait; its
  // milliseconds always count in the row's jobs_ms.
  static void job(const std::string& name, double ms);
  // A note for the next row ("stream_in:<island>"), while fewer than MAX_EVENTS wait.
  static void event(const std::string& what);
  // The job entries waiting for the next row, and taking them (with their sum).
  static const std::vector<std::string>& row();
  static std::vector<std::string> take_row();
  static double pending_ms() { return _jobs_ms; }

  // The renderer's and the physics' counters of the last frame, through a slot that the log's
  // maker fills (empty: zeros). `measure` switches the render-time measuring on (true, when the log
  // starts) and off (when it stops).
  struct Counters {
    int draw_calls = 0;
    int objects = 0;
    double physics_ms = 0.0;  // the physics engine's own step time
    double cpu_ms = 0.0;      // the renderer's CPU time of the frame (setup and submission)
    double gpu_ms = 0.0;      // the GPU's measured time
    std::string passes;       // each render pass's time, "name:ms|name:ms" (empty: not measured)
  };
  std::function<Counters()> counters;
  std::function<void(bool)> measure;

  // One row's values.
  struct Row {
    int frame = 0;
    double time_s = 0.0, ms = 0.0;
    int draw_calls = 0, spawns = 0;
    double jobs_ms = 0.0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    std::string area, detail;
  };
  // What a slow frame's detail says; every row's detail ends with the passes' times when measured.
  struct Breakdown {
    std::vector<std::string> jobs, events;
    int spawns = 0, objects = 0, phys_ticks = 0;
    double physics_ms = 0.0, proc_ms = 0.0, phys_ms = 0.0, cpu_ms = 0.0, gpu_ms = 0.0, ms = 0.0;
  };

  explicit PerfLog(std::string name = "PerfLog");
  ~PerfLog() override;
  std::string class_name() const override { return "PerfLog"; }

  std::string path;             // empty: "perf_log.csv" in the user folder
  Node3D* target = nullptr;     // whose position is logged
  int rows = 0;
  std::map<std::string, int> tagged;  // "WARNING", "SPIKE"

  // Opens the file (replacing one there) and starts logging; false when it cannot be opened.
  bool start(const std::string& file = "");
  // Stops, writes every row and closes the file.
  void stop();
  bool running() const;

  static std::string tag_for(double ms);
  static std::string format_row(const Row& r);
  static std::string tagged_detail(const Breakdown& b);
  static std::string untagged_detail(const std::vector<std::string>& events);
  static std::string with_passes(std::string detail, const std::string& passes);

  void process(double dt) override;
  void exit_tree() override;

 private:
  class Clock;
  void _hand_to_writer();
  static void _reset_pending();

  static inline std::vector<std::string> _jobs;
  static inline double _jobs_ms = 0.0;
  static inline std::vector<std::string> _events;

  struct ClockTotals {
    uint64_t proc_us = 0, phys_us = 0;
    int ticks = 0;
    uint64_t proc_from = 0, phys_from = 0;
  };
  ClockTotals _totals;
  FILE* _file = nullptr;
  std::string _open_path;
  std::vector<std::string> _buffer;
  uint64_t _last_us = 0, _start_us = 0;
  int _frame = 0;
  int _spawns = 0;
  double _flush_t = 0.0, _retry_t = 0.0;
  int64_t _writer = 0;  // the worker task in flight, 0 none
  std::mutex _lock;
  Clock* _first = nullptr;
  Clock* _last = nullptr;
  ConnectionId _added = 0;
  bool _counting = false;
};

}  // namespace vt
