#pragma once
// Collects the error lines logged while it lives, so a test can count those that say something.
#include <string>
#include <vector>

#include "engine/core/log.h"

namespace vt::test {

struct ErrorLines {
  std::vector<std::string> lines;
  ErrorLines() {
    set_log_sink([this](LogLevel l, const std::string& m) {
      if (l == LogLevel::Error) lines.push_back(m);
    });
  }
  ~ErrorLines() { set_log_sink(nullptr); }
  ErrorLines(const ErrorLines&) = delete;
  ErrorLines& operator=(const ErrorLines&) = delete;
  // Error lines holding s.
  int with(const std::string& s) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(s) != std::string::npos;
    return n;
  }
};

}  // namespace vt::test
