/*
 * Times each frame as the span between two consecutive process calls and formats it as one CSV
 * row. Jobs and events reported in between wait in static lists, and two child clocks add up the
 * process and physics time; process puts all of this into the row and then clears it. Rows gather
 * in a buffer that a worker task appends to the file, one task at a time. stop waits for that
 * task, writes the remaining rows itself and closes the file.
 */
#include "game/core/perf_log.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/node3d.h"
#include "engine/core/os.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/core/worker_pool.h"

namespace vt {

namespace {
std::string no_commas(std::string s) {
  std::replace(s.begin(), s.end(), ',', ' ');
  return s;
}
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "|" : "") + v[i];
  return out;
}
}  // namespace

// The two timing clocks: the first runs before everything else in a frame and in a physics step
// and notes the time; the last runs after everything and adds what passed since to its total.
class PerfLog::Clock : public Node {
 public:
  // The extreme priorities place the pair around the other nodes, and Always keeps them measuring
  // while the tree is paused. Both start switched off and tick only between start and stop.
  Clock(bool first, ClockTotals* t) : Node(first ? "ClockFirst" : "ClockLast"), _first_one(first), _t(t) {
    set_process_mode(ProcessMode::Always);
    set_process_priority(first ? -2000000 : 2000000);
    set_physics_process_priority(first ? -2000000 : 2000000);
    set_process(false);
    set_physics_process(false);
  }
  void run(bool on) {
    set_process(on);
    set_physics_process(on);
  }
  void process(double) override {
    uint64_t now = Time::ticks_usec();
    if (_first_one) _t->proc_from = now;
    else if (_t->proc_from) _t->proc_us += now - _t->proc_from;
  }
  void physics_process(double) override {
    uint64_t now = Time::ticks_usec();
    if (_first_one) {
      _t->phys_from = now;
    } else if (_t->phys_from) {
      _t->phys_us += now - _t->phys_from;
      ++_t->ticks;
    }
  }

 private:
  bool _first_one;
  ClockTotals* _t;
};

PerfLog::PerfLog(std::string name) : Node(std::move(name)) {
  set_process_mode(ProcessMode::Always);
  set_process_priority(PRIORITY);
  set_process(false);
}

PerfLog::~PerfLog() {
  if (_file) stop();
}

void PerfLog::job(const std::string& name, double ms) {
  // Added before the limit is checked, so jobs_ms stays complete even when the entry itself is not
  // listed.
  _jobs_ms += ms;
  if (_jobs.size() >= MAX_JOBS) return;
  _jobs.push_back(strf("%s:%.2f", name.empty() ? "?" : name.c_str(), ms));
}

void PerfLog::event(const std::string& what) {
  if (_events.size() < MAX_EVENTS) _events.push_back(what);
}

const std::vector<std::string>& PerfLog::row() { return _jobs; }

// Takes the sum along with the entries, so the next row does not count these jobs.
std::vector<std::string> PerfLog::take_row() {
  std::vector<std::string> out;
  out.swap(_jobs);
  _jobs_ms = 0.0;
  return out;
}

void PerfLog::_reset_pending() {
  _jobs.clear();
  _jobs_ms = 0.0;
  _events.clear();
}

// Both limits are exclusive: 8.33 ms gets no tag, 9 ms is a WARNING and 12 ms a SPIKE.
std::string PerfLog::tag_for(double ms) {
  if (ms > SPIKE_MS) return "SPIKE";
  if (ms > WARN_MS) return "WARNING";
  return "";
}

// The values must keep the column order of HEADER. Area and detail are free text, so their commas
// are replaced to keep the row at twelve columns.
std::string PerfLog::format_row(const Row& r) {
  return strf("%d,%.3f,%.2f,%s,%d,%d,%.2f,%.1f,%.1f,%.1f,%s,%s", r.frame, r.time_s, r.ms, tag_for(r.ms).c_str(), r.draw_calls,
              r.spawns, r.jobs_ms, double(r.x), double(r.y), double(r.z), no_commas(r.area).c_str(),
              no_commas(r.detail).c_str());
}

std::string PerfLog::tagged_detail(const Breakdown& b) {
  // What the process, physics and render CPU times leave unexplained: a 20 ms frame with 6, 4 and
  // 3 ms leaves 7. The clamp covers parts that sum to more than the frame. GPU time and the
  // engine's own physics time are listed but not subtracted.
  const double other = std::max(0.0, b.ms - b.proc_ms - b.phys_ms - b.cpu_ms);
  return strf("jobs=%s;events=%s;spawns=%d;objects=%d;physics_ms=%.2f;proc_ms=%.2f;phys_ms=%.2f;phys_ticks=%d;cpu_ms=%.2f;"
              "gpu_ms=%.2f;other_ms=%.2f",
              joined(b.jobs).c_str(), joined(b.events).c_str(), b.spawns, b.objects, b.physics_ms, b.proc_ms, b.phys_ms,
              b.phys_ticks, b.cpu_ms, b.gpu_ms, other);
}

std::string PerfLog::untagged_detail(const std::vector<std::string>& events) {
  return events.empty() ? "" : "events=" + joined(events);
}

std::string PerfLog::with_passes(std::string detail, const std::string& passes) {
  if (passes.empty()) return detail;
  return detail + (detail.empty() ? "" : ";") + "passes=" + passes;
}

bool PerfLog::running() const { return on && _file != nullptr; }

bool PerfLog::start(const std::string& file) {
  // A log that is still running is finished first, so its rows reach the old file before the
  // counters are cleared.
  if (_file) stop();
  const std::string p = !file.empty() ? file : !path.empty() ? path : Paths::user(FILE_NAME);
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) {
    log_error("PerfLog: cannot write " + p);
    return false;
  }
  _file = f;
  _open_path = p;
  {
    std::lock_guard<std::mutex> g(_lock);
    std::fputs(HEADER, _file);
    std::fputc('\n', _file);
    std::fflush(_file);
  }
  _buffer.clear();
  rows = 0;
  tagged.clear();
  _frame = 0;
  _flush_t = 0.0;
  _retry_t = 0.0;
  _start_us = _last_us = Time::ticks_usec();
  // The lists are static and may hold entries from before this log, which must not land in its
  // first row. The "debugger" event below is added after this for the same reason.
  _reset_pending();
  _spawns = 0;
  if (SceneTree* t = tree()) {
    _added = t->node_added.connect(this, [this](Node*) { ++_spawns; });
    _counting = true;
  }
  if (measure) measure(true);
  _totals = ClockTotals{};
  // The clocks are made once and reused by later starts. They hold a pointer to _totals, which is
  // why it is reset in place.
  if (!_first) {
    _first = add_child(std::make_unique<Clock>(true, &_totals));
    _last = add_child(std::make_unique<Clock>(false, &_totals));
  }
  _first->run(true);
  _last->run(true);
  if (Os::debugger_attached()) event("debugger");
  on = true;
  set_process(true);
  return true;
}

void PerfLog::process(double dt) {
  if (!_file) return;
  const uint64_t now = Time::ticks_usec();
  // The span reaches back to the previous call, or to start for the first row. This node runs
  // before the work train, so a row reports the jobs done since the last row, not those of the
  // frame just beginning.
  const double ms = double(now - _last_us) / 1000.0;
  _last_us = now;
  ++_frame;
  Row r;
  r.frame = _frame;
  r.time_s = double(now - _start_us) / 1e6;
  r.ms = ms;
  if (target) {
    Vec3 p = target->global_position();
    r.x = p.x, r.y = p.y, r.z = p.z;
  }
  const Counters c = counters ? counters() : Counters{};
  r.draw_calls = c.draw_calls;
  r.spawns = _spawns;
  r.jobs_ms = _jobs_ms;
  r.area = area;
  ClockTotals* tt = &_totals;
  const std::string tag = tag_for(ms);
  if (!tag.empty()) {
    Breakdown b;
    b.jobs = _jobs;
    b.events = _events;
    b.spawns = _spawns;
    b.objects = c.objects;
    b.physics_ms = c.physics_ms;
    b.proc_ms = double(tt->proc_us) / 1000.0;
    b.phys_ms = double(tt->phys_us) / 1000.0;
    b.phys_ticks = tt->ticks;
    b.cpu_ms = c.cpu_ms;
    b.gpu_ms = c.gpu_ms;
    b.ms = ms;
    r.detail = tagged_detail(b);
    ++tagged[tag];
  } else {
    r.detail = untagged_detail(_events);
  }
  r.detail = with_passes(std::move(r.detail), c.passes);
  // Only the sums are cleared. The first clock has already marked the start of the current frame,
  // and clearing proc_from would lose that frame's process time.
  tt->proc_us = tt->phys_us = 0;
  tt->ticks = 0;
  _buffer.push_back(format_row(r));
  ++rows;
  _reset_pending();
  _spawns = 0;
  _flush_t += dt;
  if (_retry_t > 0.0) _retry_t = std::max(0.0, _retry_t - dt);
  if (_flush_t >= FLUSH_EVERY) {
    _flush_t = 0.0;
    _hand_to_writer();
  }
}

// Moves the buffered rows into one worker task. At most one task is in flight, which keeps the
// rows in order. While it is busy the buffer simply grows, and the next attempt comes after
// another FLUSH_EVERY seconds.
void PerfLog::_hand_to_writer() {
  if (!_file || _buffer.empty()) return;
  WorkerPool& pool = WorkerPool::get();
  if (_writer) {
    if (!pool.is_done(_writer)) return;  // still writing: these rows wait for the next hand-over
    pool.wait(_writer);                  // reap it
    _writer = 0;
  }
  std::string text;
  for (const auto& l : _buffer) text += l + "\n";
  _buffer.clear();
  FILE* f = _file;
  std::mutex* lock = &_lock;
  // The task owns its text but only borrows the file and the mutex, so stop must wait for it
  // before closing the file.
  _writer = pool.add_task(
      [f, lock, text = std::move(text)] {
        std::lock_guard<std::mutex> g(*lock);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fflush(f);
      },
      "perf log write");
}

void PerfLog::stop() {
  if (!_file) return;
  // Cleared first, so callers that check it stop feeding jobs and events.
  on = false;
  set_process(false);
  if (measure) measure(false);
  if (_first) _first->run(false);
  if (_last) _last->run(false);
  if (_counting) {
    if (SceneTree* t = tree()) t->node_added.disconnect(_added);
    _counting = false;
  }
  WorkerPool& pool = WorkerPool::get();
  if (_writer) {
    // The worker's older rows must be in the file before the rest of the buffer is written below,
    // and the file must stay open until the task ends.
    pool.wait(_writer);
    _writer = 0;
  }
  std::string text;
  for (const auto& l : _buffer) text += l + "\n";
  _buffer.clear();
  {
    std::lock_guard<std::mutex> g(_lock);
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), _file);
    std::fflush(_file);
    std::fclose(_file);
    _file = nullptr;
  }
}

void PerfLog::exit_tree() {
  // Comes before the base class call because stop asks tree() for the signal it has to disconnect
  // from.
  if (_file) stop();
  Node::exit_tree();
}

}  // namespace vt
