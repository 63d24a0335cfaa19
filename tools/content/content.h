#pragma once
// The content generator's table: each asset family is one source file that registers a maker
// here. A maker hands its files to ContentOut by resource path; main writes them all.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/assets/image.h"
#include "engine/assets/scene_desc.h"

namespace vt::content {

class ContentOut {
 public:
  void bytes(const std::string& path, std::vector<uint8_t> data);
  void scene(const std::string& path, const SceneDesc& scene);
  void png(const std::string& path, const Image& image);
  // Resource path → bytes, ordered by path so the run never depends on table order.
  const std::map<std::string, std::vector<uint8_t>>& files() const { return _files; }
  bool ok() const { return _ok; }

 private:
  std::map<std::string, std::vector<uint8_t>> _files;
  bool _ok = true;
};

using Maker = void (*)(ContentOut&);

struct Family {
  const char* name;
  Maker make;
};

// Every registered family, sorted by name.
std::vector<Family> families();

struct Register {
  Register(const char* name, Maker make);
};

}  // namespace vt::content
