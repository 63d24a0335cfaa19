// vantorra-content <output folder> [expected resource path ...]
// Runs every registered asset family and writes its files under the output folder at their
// resource paths. When expected paths are given (the build passes the list it depends on), a file
// made but not expected, or expected but not made, fails the run, so a missing asset stops the
// build instead of leaving an empty avatar.
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "engine/core/paths.h"
#include "tools/content/content.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder> [expected resource path ...]\n", argv[0]);
    return 2;
  }
  std::string out_dir = argv[1];
  vt::content::ContentOut out;
  for (const vt::content::Family& f : vt::content::families()) f.make(out);
  if (!out.ok()) return 1;

  if (argc > 2) {
    std::set<std::string> expected(argv + 2, argv + argc);
    bool same = true;
    for (const auto& [path, data] : out.files())
      if (!expected.count(path)) std::fprintf(stderr, "content: %s is made but the build does not list it\n", path.c_str()), same = false;
    for (const std::string& path : expected)
      if (!out.files().count(path)) std::fprintf(stderr, "content: %s is listed but nothing makes it\n", path.c_str()), same = false;
    if (!same) return 1;
  }

  for (const auto& [path, data] : out.files()) {
    std::string full = out_dir + "/" + path;
    std::string dir = full.substr(0, full.rfind('/'));
    if (!vt::Paths::make_dirs(dir)) {
      std::fprintf(stderr, "content: cannot create %s\n", dir.c_str());
      return 1;
    }
    std::ofstream f(full, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (!f) {
      std::fprintf(stderr, "content: writing %s failed\n", full.c_str());
      return 1;
    }
  }
  return 0;
}
