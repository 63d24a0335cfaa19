#pragma once
// Collects the error lines (or, given a lower level, the warnings too) logged while it lives, so a
// test can count those that say something.
#include <string>
#include <vector>

#include "engine/core/log.h"

namespace vt::test {

struct ErrorLines {
  std::vector<std::string> lines;
  explicit ErrorLines(LogLevel least = LogLevel::Error) {
    set_log_sink([this, least](LogLevel l, const std::string& m) {
      if (int(l) >= int(least)) lines.push_back(m);
    });
  }
  ~ErrorLines() { set_log_sink(nullptr); }
  ErrorLines(const ErrorLines&) = delete;
  ErrorLines& operator=(const ErrorLines&) = delete;
  // Lines holding s.
  int with(const std::string& s) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(s) != std::string::npos;
    return n;
  }
};

}  // namespace vt::test
