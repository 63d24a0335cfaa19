#include "game/core/perf_ab.h"

#include "engine/core/args.h"
#include "engine/core/log.h"

namespace vt {

std::set<std::string> PerfAB::_off;
bool PerfAB::_loaded = false;

static std::string trim_spaces(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

void PerfAB::_read() {
  _loaded = true;
  _off.clear();
  static const std::string PREFIX = "--ab-off=";
  std::string shown;
  for (const std::string& arg : Args::user()) {
    if (arg.rfind(PREFIX, 0) != 0) continue;
    std::string rest = arg.substr(PREFIX.size());
    size_t pos = 0;
    while (pos <= rest.size()) {
      size_t comma = rest.find(',', pos);
      std::string part = trim_spaces(rest.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
      pos = comma == std::string::npos ? rest.size() + 1 : comma + 1;
      if (part.empty()) continue;
      if (_off.insert(part).second) shown += (shown.empty() ? "" : ", ") + part;
    }
  }
  if (!_off.empty()) print("PerfAB off: " + shown);
}

bool PerfAB::off(const std::string& what) {
  if (!_loaded) _read();
  return _off.count(what) != 0;
}

const std::set<std::string>& PerfAB::names() {
  if (!_loaded) _read();
  return _off;
}

void PerfAB::reset() {
  _loaded = false;
  _off.clear();
}

}  // namespace vt
