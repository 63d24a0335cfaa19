/*
 * Gathers makers registered during static initialisation, and the files they produce, in memory. A
 * failure prints a message and clears a flag that nothing sets back, so later files are still
 * checked.
 */
#include "tools/content/content.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/assets/gltf_writer.h"

namespace vt::content {
namespace {
std::vector<Family>& table() {
  // Built on first call, so a Register in another source file can add to it whichever static
  // object is constructed first.
  static std::vector<Family> t;
  return t;
}
}  // namespace

Register::Register(const char* name, Maker make) { table().push_back({name, make}); }

std::vector<Family> families() {
  std::vector<Family> out = table();
  // Static construction order across source files is unspecified; sorting the copy by name's text
  // hides it.
  std::sort(out.begin(), out.end(), [](const Family& a, const Family& b) { return std::strcmp(a.name, b.name) < 0; });
  return out;
}

void ContentOut::bytes(const std::string& path, std::vector<uint8_t> data) {
  if (_files.count(path)) {
    std::fprintf(stderr, "content: %s is made twice\n", path.c_str());
    _ok = false;
  }
  if (data.empty()) {
    std::fprintf(stderr, "content: %s came out empty\n", path.c_str());
    _ok = false;
  }
  // Stored even after a failure: a repeated path keeps the later bytes.
  _files[path] = std::move(data);
}

void ContentOut::scene(const std::string& path, const SceneDesc& scene) {
  std::string why;
  if (!scene.is_valid(&why)) {
    std::fprintf(stderr, "content: %s is not a valid scene: %s\n", path.c_str(), why.c_str());
    _ok = false;
    return;
  }
  bytes(path, GltfWriter::to_glb(scene));
}

void ContentOut::png(const std::string& path, const Image& image) { bytes(path, image.png_bytes()); }

}  // namespace vt::content
