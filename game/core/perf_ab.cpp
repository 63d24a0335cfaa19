/*
 * Collects names from the user arguments once, on the first question, and answers from that set
 * until reset. Several "--ab-off=" arguments add up.
 */
#include "game/core/perf_ab.h"

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/text.h"

namespace vt {

std::set<std::string> PerfAB::_off;
bool PerfAB::_loaded = false;

void PerfAB::_read() {
  _loaded = true;
  _off.clear();
  static const std::string PREFIX = "--ab-off=";
  std::string shown;
  for (const std::string& arg : Args::user()) {
    if (arg.rfind(PREFIX, 0) != 0) continue;
    std::string rest = arg.substr(PREFIX.size());
    size_t pos = 0;
    // With "cull, ticker,,cull" the loop stores "cull" and "ticker": blanks are trimmed, the empty
    // part is skipped and the repeat is not inserted or printed again. After the last part pos
    // becomes size + 1, which ends the loop.
    while (pos <= rest.size()) {
      size_t comma = rest.find(',', pos);
      std::string part = text_trim(rest.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos), " \t");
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
