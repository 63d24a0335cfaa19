#pragma once
// What the moderator tools' tests share: a temp folder of their own, the warning lines logged
// while a collector lives, and avatar states.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "tests/net/replication/puppet_states.h"

namespace vt::test {

struct TempFolder {
  std::string path;
  explicit TempFolder(const std::string& tag) {
    std::string tmpl = (std::filesystem::temp_directory_path() / ("vt-" + tag + "-XXXXXX")).string();
    path = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

struct WarnLines {
  std::vector<std::string> lines;
  WarnLines() {
    set_log_sink([this](LogLevel l, const std::string& m) {
      if (l != LogLevel::Info) lines.push_back(m);
    });
  }
  ~WarnLines() { set_log_sink(nullptr); }
  WarnLines(const WarnLines&) = delete;
  WarnLines& operator=(const WarnLines&) = delete;
  int with(const std::string& s) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(s) != std::string::npos;
    return n;
  }
};

}  // namespace vt::test
