#include "game/core/train.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <limits>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/core/viewport.h"
#include "game/core/perf_log.h"

namespace vt {

namespace {

using KeyIndex = std::pair<double, uint32_t>;

// While the look-ahead point walks, last frame's order is almost right: insertion sort finishes in
// about one pass. After a jump (a teleport) it would take quadratic time, so once it has moved more
// than a few entries per job it hands over to a full sort.
void sort_nearly_sorted(std::vector<KeyIndex>::iterator first, std::vector<KeyIndex>::iterator last) {
  const size_t n = static_cast<size_t>(last - first);
  size_t budget = n * 8 + 64;
  for (size_t i = 1; i < n; ++i) {
    KeyIndex x = first[i];
    size_t j = i;
    while (j > 0 && x < first[j - 1]) {
      first[j] = first[j - 1];
      --j;
      if (--budget == 0) {
        first[j] = x;
        std::sort(first, last);
        return;
      }
    }
    first[j] = x;
  }
}

// The queue is last sort's order (its keys moved a little with the look-ahead point) followed by
// the jobs added since: the first part is re-sorted in place, the new part sorted on its own, and
// the two merged.
void sort_queue(std::vector<KeyIndex>& v, size_t sorted_before) {
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(std::min(sorted_before, v.size()));
  sort_nearly_sorted(v.begin(), mid);
  std::sort(mid, v.end());
  std::inplace_merge(v.begin(), mid, v.end());
}

// Puts jobs into the sorted order, following each cycle of the permutation once, so that jobs
// already in their place are not touched.
void apply_order(std::deque<TrainJob>& jobs, const std::vector<KeyIndex>& order) {
  const size_t n = order.size();
  std::vector<bool> placed(n, false);
  for (size_t start = 0; start < n; ++start) {
    if (placed[start] || order[start].second == start) {
      placed[start] = true;
      continue;
    }
    TrainJob held = std::move(jobs[start]);
    size_t at = start;
    for (;;) {
      placed[at] = true;
      size_t from = order[at].second;
      if (from == start) {
        jobs[at] = std::move(held);
        break;
      }
      jobs[at] = std::move(jobs[from]);
      at = from;
    }
  }
}

}  // namespace

Train* Train::main = nullptr;

Train* Train::install(SceneTree& tree) {
  if (auto* t = dynamic_cast<Train*>(tree.root()->get_node("Train"))) return t;
  return tree.root()->create_child<Train>();
}

Train::Train() : Node("Train") {
  main = this;
  set_process_priority(-100);
  set_process_mode(ProcessMode::Always);  // keeps working while the game is paused
  set_process(true);
}

Train::~Train() {
  if (main == this) main = nullptr;
}

int Train::_lane_index(const std::string& lane) {
  for (int i = 0; i < LANE_COUNT; ++i)
    if (lane == LANES[i].name) return i;
  return -1;
}

namespace {

TrainJob make_job(std::function<void()> job, std::optional<Vec3> at, double prio, const std::string& job_name,
                  std::optional<std::string> key) {
  TrainJob j;
  j.prio = prio;
  j.at = at;
  j.job = std::move(job);
  j.job_name = job_name;
  j.key = std::move(key);
  return j;
}

}  // namespace

void Train::add(std::function<void()> job, std::optional<Vec3> at, double prio, const std::string& job_name,
                const std::string& lane, std::optional<std::string> key) {
  _add(make_job(std::move(job), at, prio, job_name, std::move(key)), lane);
}

void Train::add(const Object* owner, std::function<void()> job, std::optional<Vec3> at, double prio,
                const std::string& job_name, const std::string& lane, std::optional<std::string> key) {
  TrainJob j = make_job(std::move(job), at, prio, job_name, std::move(key));
  j.has_owner = true;
  j.owner.reset(const_cast<Object*>(owner));
  _add(std::move(j), lane);
}

void Train::_add(TrainJob j, const std::string& lane) {
  int li = _lane_index(lane);
  if (li < 0) {
    log_error(strf("Train: unknown lane \"%s\" for job \"%s\"; job dropped", lane.c_str(), j.job_name.c_str()));
    return;
  }
  Queue& q = _queues[li];
  q.added = true;
  if (j.key && LANES[li].replace_by_key) {
    // Jobs that already ran in this turn are no longer queued, so they are never replaced.
    size_t from = q.running ? q.next : 0;
    for (size_t i = from; i < q.jobs.size(); ++i) {
      if (q.jobs[i].key && *q.jobs[i].key == *j.key) {
        q.jobs[i] = std::move(j);
        return;
      }
    }
  }
  q.jobs.push_back(std::move(j));
}

bool Train::busy(const std::string& lane) const {
  if (lane.empty()) {
    for (auto& q : _queues)
      if (!q.jobs.empty()) return true;
    return false;
  }
  int li = _lane_index(lane);
  if (li < 0) return false;
  return !_queues[li].jobs.empty();
}

double Train::budget_ms(const std::string& lane) const {
  int li = _lane_index(lane);
  if (li < 0) return 0.0;
  return loading ? LANES[li].ms_loading : LANES[li].ms_playing;
}

const Train::LaneStats& Train::lane_stats(const std::string& lane) const {
  static const LaneStats NONE;
  int li = _lane_index(lane);
  return li < 0 ? NONE : _stats[li];
}

uint64_t Train::sort_count(const std::string& lane) const {
  int li = _lane_index(lane);
  return li < 0 ? 0 : _queues[li].sorts;
}

void Train::process(double dt) {
  // Look-ahead point: where the target will be in LEAD seconds at its smoothed velocity.
  _ahead.reset();
  if (Node3D* t = target.get(); t && t->is_inside_tree()) {
    Vec3 p = t->global_position();
    if (_prev && dt > 0.0) _vel += ((p - *_prev) / static_cast<float>(dt) - _vel) * 0.5f;
    _prev = p;
    _ahead = p + Vec3(_vel.x, 0.0f, _vel.z) * static_cast<float>(LEAD);
  }

  bool queued = busy();
  if (_clean && !queued) return;

  double used = 0.0;
  for (int li = 0; li < LANE_COUNT; ++li) used += _run_lane(li);

  _recount();
  _clean = _total == 0 && used <= 0.0;
  if (queued && _total == 0) idle.emit();
}

double Train::_run_lane(int li) {
  Queue& q = _queues[li];
  LaneStats& st = _stats[li];
  st.ms = 0.0;
  if (q.jobs.empty()) return 0.0;

  if (q.added || !q.sorted_once || q.sorted_at != _ahead) {
    for (auto& j : q.jobs) {
      double d = (j.at && _ahead) ? distance_xz(*j.at, *_ahead) : 0.0;
      j.sort_key = j.prio * PRIO_SCALE + d;
    }
    auto by_key = [](const TrainJob& a, const TrainJob& b) { return a.sort_key < b.sort_key; };
    if (!std::is_sorted(q.jobs.begin(), q.jobs.end(), by_key)) {
      // Jobs are large: sort small (key, index) pairs, then move only the jobs whose place changed.
      std::vector<std::pair<double, uint32_t>> order(q.jobs.size());
      for (size_t i = 0; i < q.jobs.size(); ++i) order[i] = {q.jobs[i].sort_key, static_cast<uint32_t>(i)};
      sort_queue(order, q.sorted_n);  // the index breaks ties, so equal keys keep their order
      apply_order(q.jobs, order);
    }
    q.sorted_n = q.jobs.size();
    q.sorted_at = _ahead;
    q.sorted_once = true;
    q.added = false;
    ++q.sorts;
  }

  const Lane& lane = LANES[li];
  const double budget = loading ? lane.ms_loading : lane.ms_playing;
  const uint64_t stop_us = static_cast<uint64_t>(budget * STOP_SHARE * 1000.0);
  // While playing only the jobs queued now may run; while loading, jobs added by jobs run too.
  const size_t snapshot = q.jobs.size();
  const uint64_t start = Time::ticks_usec();
  size_t ran = 0;
  q.running = true;
  q.next = 0;
  uint64_t t0 = start;
  while (ran < q.jobs.size() && (loading || ran < snapshot)) {
    const size_t idx = ran;
    TrainJob& slot = q.jobs[idx];
    std::function<void()> fn = std::move(slot.job);
    bool live = !slot.has_owner || slot.owner.valid();
    ++ran;
    q.next = ran;  // jobs may add to this queue (and move it) while they run
    if (live && fn) {
      try {
        fn();
      } catch (const std::exception& e) {
        log_error(strf("Train: job \"%s\" failed: %s", q.jobs[idx].job_name.c_str(), e.what()));
      } catch (...) {
        log_error(strf("Train: job \"%s\" failed", q.jobs[idx].job_name.c_str()));
      }
    }
    uint64_t t1 = Time::ticks_usec();
    if (PerfLog::on) PerfLog::job(q.jobs[idx].job_name, static_cast<double>(t1 - t0) / 1000.0);
    t0 = t1;
    if (t1 - start >= stop_us) break;
    if (lane.cap > 0 && ran >= static_cast<size_t>(lane.cap)) break;
  }
  q.running = false;
  q.next = 0;
  q.jobs.erase(q.jobs.begin(), q.jobs.begin() + static_cast<std::ptrdiff_t>(ran));
  q.sorted_n = ran < q.sorted_n ? q.sorted_n - ran : 0;

  st.ms = static_cast<double>(Time::ticks_usec() - start) / 1000.0;
  st.worst_ms = std::max(st.worst_ms, st.ms);
  if (st.ms > budget) ++st.over;
  return st.ms;
}

void Train::_recount() {
  _total = 0;
  for (int li = 0; li < LANE_COUNT; ++li) {
    _stats[li].queue = static_cast<int>(_queues[li].jobs.size());
    _total += _stats[li].queue;
  }
}

}  // namespace vt
