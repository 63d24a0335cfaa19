#include "engine/core/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#ifndef VT_SOURCE_DIR
#define VT_SOURCE_DIR "."
#endif
#ifndef VT_GENERATED_DIR
#define VT_GENERATED_DIR "./generated"
#endif

namespace fs = std::filesystem;

namespace vt {

namespace {
std::mutex g_mutex;
std::optional<std::string> g_user;
std::optional<std::vector<std::string>> g_res;

// Unset and empty variables look the same here, so the fallbacks below cover both.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
}  // namespace

std::string Paths::user_dir() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_user) {
    std::string d = env("VANTORRA_USER_DIR");
    if (d.empty()) {
      std::string xdg = env("XDG_DATA_HOME");
      if (!xdg.empty()) d = xdg + "/vantorra";
      else d = env("HOME") + "/.local/share/vantorra";
    }
    // A creation error is not reported: the path is still cached and returned.
    std::error_code ec;
    fs::create_directories(d, ec);
    g_user = d;
  }
  // Copied out while the lock is held, so a later reset cannot disturb the caller's string.
  return *g_user;
}

std::string Paths::temp_dir() {
  std::string t = env("TMPDIR");
  return t.empty() ? std::string("/tmp") : t;
}

std::vector<std::string> Paths::res_roots() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_res) {
    std::vector<std::string> r;
    std::string e = env("VANTORRA_RES_DIR");
    // List order is search order, so a file under this override hides the same name in the two
    // roots below.
    if (!e.empty()) r.push_back(e);
    r.push_back(VT_SOURCE_DIR);
    r.push_back(VT_GENERATED_DIR);
    g_res = r;
  }
  return *g_res;
}

void Paths::reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_user.reset();
  g_res.reset();
}

std::string Paths::globalize(const std::string& path) {
  // Both root getters lock the non-recursive mutex themselves, so this must not run with it held.
  if (path.rfind("user://", 0) == 0) return join(user_dir(), path.substr(7));
  if (path.rfind("res://", 0) == 0) {
    std::string rel = path.substr(6);
    auto roots = res_roots();
    for (auto& r : roots) {
      std::string p = join(r, rel);
      // exists calls globalize again, but a joined file-system path has no scheme and passes
      // straight through.
      if (exists(p)) return p;
    }
    // front() is valid because res_roots adds two entries even without the override.
    return join(roots.front(), rel);
  }
  return path;
}

bool Paths::exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(globalize(path), ec);
}

std::optional<int64_t> Paths::stamp(const std::string& path) {
  std::error_code ec;
  const std::string p = globalize(path);
  auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  auto size = fs::file_size(p, ec);
  // Without a size, the stamp rests on the time alone; otherwise a clock count of 1000 and 20
  // bytes give 31020.
  if (ec) size = 0;
  // Folded in unsigned arithmetic: the clock's count may be far from zero either way.
  return int64_t(uint64_t(t.time_since_epoch().count()) * 31u + uint64_t(size));
}

bool Paths::is_dir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(globalize(path), ec);
}

namespace {
// The whole file, or none when it cannot be opened or any read fails (a folder, an I/O error), so
// callers never mistake an unreadable file for an empty one.
template <class Out>
std::optional<Out> read_whole(const std::string& file) {
  // Opening a folder read-only can succeed; the read below then fails and yields none.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Out out;
  // Sized once: growing by doubling would keep up to twice the file in memory.
  struct stat st{};
  // The size is only a hint: the loop reads to the end, so a file that reports 0 or grows
  // meanwhile is still read.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so retrying loses nothing.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}
}  // namespace

std::optional<std::string> Paths::read_text(const std::string& path) {
  return read_whole<std::string>(globalize(path));
}

std::optional<std::vector<uint8_t>> Paths::read_bytes(const std::string& path) {
  return read_whole<std::vector<uint8_t>>(globalize(path));
}

bool Paths::make_dirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(globalize(path), ec);
  // create_directories returns false for a folder that already exists, so the outcome is tested
  // instead.
  return fs::is_directory(globalize(path), ec);
}

bool Paths::remove(const std::string& path) {
  std::error_code ec;
  // False also when nothing was there to remove; a folder goes only if empty.
  return fs::remove(globalize(path), ec);
}

bool Paths::rename(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(globalize(from), globalize(to), ec);
  return !ec;
}

std::vector<std::string> Paths::list_files(const std::string& dir, bool recursive) {
  std::vector<std::string> out;
  std::string root = globalize(dir);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  if (recursive) {
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file(ec)) out.push_back(fs::relative(it->path(), root, ec).string());
  } else {
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec)) out.push_back(it->path().filename().string());
  }
  // Directory iteration order is unspecified; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

std::string Paths::file_name(const std::string& path) { return fs::path(path).filename().string(); }
std::string Paths::parent(const std::string& path) { return fs::path(path).parent_path().string(); }
// An empty side returns the other unchanged, and "data" or "data/" with "a.png" both give
// "data/a.png".
std::string Paths::join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

}  // namespace vt
