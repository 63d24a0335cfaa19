#include "game/core/perf_log.h"

#include "engine/core/log.h"

namespace vt {

std::vector<std::string> PerfLog::_row;

void PerfLog::job(const std::string& name, double ms) {
  if (_row.size() >= MAX_JOBS) return;
  _row.push_back(strf("%s:%.2f", name.empty() ? "?" : name.c_str(), ms));
}

const std::vector<std::string>& PerfLog::row() { return _row; }

std::vector<std::string> PerfLog::take_row() {
  std::vector<std::string> out;
  out.swap(_row);
  return out;
}

}  // namespace vt
