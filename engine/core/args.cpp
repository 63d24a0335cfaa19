/*
 * Keeps the command line in three shared lists: everything as given, the engine's options and the
 * user's. Setting the arguments replaces the full list and sorts it again, so queries reflect the
 * latest set and find nothing before the first. Queries scan these lists on each call, with no
 * locking.
 */
#include "engine/core/args.h"

#include <charconv>

namespace vt {

namespace {
constexpr int MAX_SIDE = 16384;
std::vector<std::string> g_all, g_engine, g_user;

bool is_engine_opt(const std::string& a) {
  return a == "--headless" || a == "--verbose" || a == "-v" || a.rfind("--resolution", 0) == 0 ||
         a.rfind("--script=", 0) == 0;
}

void split() {
  g_engine.clear();
  g_user.clear();
  for (size_t i = 0; i < g_all.size(); ++i) {
    const std::string& a = g_all[i];
    // Dropping the separator does not end option parsing: in "-- --verbose" the second word still
    // goes to the engine list.
    if (a == "--") continue;
    if (is_engine_opt(a)) {
      g_engine.push_back(a);
      // The size takes the next word along, so "800x600" does not end up among the user arguments.
      if (a == "--resolution" && i + 1 < g_all.size()) g_engine.push_back(g_all[++i]);
    } else {
      g_user.push_back(a);
    }
  }
}
}  // namespace

void Args::init(int argc, const char* const* argv) {
  std::vector<std::string> v;
  for (int i = 1; i < argc; ++i) v.emplace_back(argv[i]);
  set(std::move(v));
}

void Args::set(std::vector<std::string> all) {
  g_all = std::move(all);
  split();
}

const std::vector<std::string>& Args::engine() { return g_engine; }
const std::vector<std::string>& Args::user() { return g_user; }

bool Args::has_user(const std::string& flag) {
  for (auto& a : g_user)
    if (a == flag) return true;
  return false;
}

bool Args::has_any(const std::string& flag) {
  for (auto& a : g_all)
    if (a == flag) return true;
  return false;
}

std::optional<std::string> Args::value(const std::string& name, bool spaced) {
  std::string prefix = name + "=";
  for (size_t i = 0; i < g_user.size(); ++i) {
    // The first match wins, and "--name=" yields an empty string rather than nullopt.
    if (g_user[i].rfind(prefix, 0) == 0) return g_user[i].substr(prefix.size());
    if (spaced && g_user[i] == name && i + 1 < g_user.size()) return g_user[i + 1];
  }
  return std::nullopt;
}

bool Args::headless_flag() {
  for (auto& a : g_engine)
    if (a == "--headless") return true;
  return false;
}

bool Args::verbose() {
  for (auto& a : g_engine)
    if (a == "--verbose" || a == "-v") return true;
  return false;
}

std::optional<std::pair<int, int>> Args::resolution() {
  for (size_t i = 0; i < g_engine.size(); ++i) {
    std::string v;
    if (g_engine[i].rfind("--resolution=", 0) == 0) v = g_engine[i].substr(13);
    else if (g_engine[i] == "--resolution" && i + 1 < g_engine.size()) v = g_engine[i + 1];
    else continue;
    // WxH with both sides in a window's range; anything else (overflow included) is ignored.
    size_t x = v.find('x');
    if (x == std::string::npos) continue;
    int w = 0, h = 0;
    auto a = std::from_chars(v.data(), v.data() + x, w);
    auto b = std::from_chars(v.data() + x + 1, v.data() + v.size(), h);
    // Both numbers must use up their whole side: "1280x720" passes, while "1280x720p" stops before
    // the "p" and is rejected. A rejected size does not end the search, so a later valid option
    // can still apply.
    bool whole = a.ec == std::errc() && a.ptr == v.data() + x && b.ec == std::errc() && b.ptr == v.data() + v.size();
    if (whole && w > 0 && h > 0 && w <= MAX_SIDE && h <= MAX_SIDE) return std::make_pair(w, h);
  }
  return std::nullopt;
}

}  // namespace vt
