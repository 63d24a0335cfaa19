#include "engine/core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/worker_pool.h"

namespace vt {

namespace {

// One per path: the newest queued number and the lock that keeps writes of that path from
// overlapping. The map lock is held only around the numbers, never around disk work, so the main
// thread never waits for a write in progress.
struct PathState {
  uint64_t seq = 0;
  std::mutex write_lock;
};

std::mutex g_map_lock;
std::unordered_map<std::string, std::shared_ptr<PathState>> g_paths;

std::mutex g_tasks_lock;
std::vector<WorkerPool::TaskId> g_tasks;

std::string fs_path(const std::string& path) {
  std::string p = Paths::globalize(path);
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  return ec ? p : abs.string();
}

bool still_newest(const std::shared_ptr<PathState>& st, uint64_t number) {
  std::lock_guard<std::mutex> lock(g_map_lock);
  return st->seq == number;
}

}  // namespace

bool AtomicFile::clear_folder(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(file, ec))) return true;
  for (int n = 1; n <= 9; ++n) {
    const std::string aside = file + (n == 1 ? ".bad" : ".bad." + std::to_string(n));
    if (fs::exists(fs::symlink_status(aside, ec))) continue;
    fs::rename(file, aside, ec);
    if (ec) break;
    log_warn(strf("AtomicFile: a folder stood where %s should be; moved it aside as %s", file.c_str(), aside.c_str()));
    return true;
  }
  log_warn(strf("AtomicFile: a folder stands where %s should be and cannot be moved aside%s%s", file.c_str(),
                ec ? ": " : "", ec ? ec.message().c_str() : ""));
  return false;
}

bool AtomicFile::write_synced(const std::string& file, const std::string& text, bool owner_only) {
  if (!clear_folder(file)) return false;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only ? 0600 : 0644);
  if (fd < 0) {
    log_warn(strf("AtomicFile: cannot open %s: %s", file.c_str(), std::strerror(errno)));
    return false;
  }
  // A file left over from an earlier run keeps its old mode through O_TRUNC: set it before any byte lands.
  if (owner_only && ::fchmod(fd, 0600) != 0) {
    log_warn(strf("AtomicFile: cannot restrict %s: %s", file.c_str(), std::strerror(errno)));
    ::close(fd);
    return false;
  }
  const char* p = text.data();
  size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The data must be on disk before a rename makes it the file, or a power loss could leave an
  // empty target.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) log_warn(strf("AtomicFile: writing %s failed: %s", file.c_str(), std::strerror(errno)));
  return ok;
}

namespace {
bool write_with_mode(const std::string& path, const std::string& text, bool owner_only) {
  const std::string target = fs_path(path);
  const std::string tmp = target + ".tmp";
  if (!AtomicFile::write_synced(tmp, text, owner_only)) return false;
  if (!AtomicFile::clear_folder(target)) return false;
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    log_warn(strf("AtomicFile: rename %s -> %s failed: %s", tmp.c_str(), target.c_str(), std::strerror(errno)));
    return false;
  }
  return true;
}
}  // namespace

bool AtomicFile::write(const std::string& path, const std::string& text) { return write_with_mode(path, text, false); }

bool AtomicFile::write_private(const std::string& path, const std::string& text) {
  return write_with_mode(path, text, true);
}

bool AtomicFile::save_cfg_private(const ConfigFile& cfg, const std::string& path) {
  return write_private(path, cfg.to_text());
}

bool AtomicFile::save_cfg(const ConfigFile& cfg, const std::string& path) { return write(path, cfg.to_text()); }

void AtomicFile::write_async(const std::string& path, const std::string& text, Job job, Json data) {
  const std::string key = fs_path(path);
  std::shared_ptr<PathState> st;
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(g_map_lock);
    auto& slot = g_paths[key];
    if (!slot) slot = std::make_shared<PathState>();
    st = slot;
    number = ++st->seq;
  }
  auto& pool = WorkerPool::get();
  std::lock_guard<std::mutex> tl(g_tasks_lock);
  // Reap finished tasks so the list stays short.
  std::vector<WorkerPool::TaskId> keep;
  keep.reserve(g_tasks.size() + 1);
  for (auto id : g_tasks) {
    if (pool.is_done(id))
      pool.wait(id);
    else
      keep.push_back(id);
  }
  g_tasks.swap(keep);
  auto task = [st, number, key, text, job = std::move(job), data = std::move(data)] {
    if (!still_newest(st, number)) return;
    std::lock_guard<std::mutex> wl(st->write_lock);
    // A newer write may have been queued while an older one held the path.
    if (!still_newest(st, number)) return;
    if (job)
      job(key, text, data);
    else
      AtomicFile::write(key, text);
  };
  g_tasks.push_back(pool.add_task(std::move(task), "save " + Paths::file_name(key)));
}

void AtomicFile::flush() {
  std::vector<WorkerPool::TaskId> tasks;
  {
    std::lock_guard<std::mutex> tl(g_tasks_lock);
    tasks.swap(g_tasks);
  }
  auto& pool = WorkerPool::get();
  for (auto id : tasks) pool.wait(id);
}

}  // namespace vt
