#pragma once
// Reads glTF 2.0 (.gltf with its buffers, or .glb) into a SceneDesc. A broken file logs
// "Assets: glTF ..." and returns false; a broken primitive or channel is skipped with a warning.
// External buffers and images must lie inside the model's own folder.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/assets/scene_desc.h"

namespace vt {

class GltfLoader {
 public:
  static bool load(const std::string& path, SceneDesc& out);
  // base_dir resolves external files; empty allows none.
  static bool load_from_memory(const uint8_t* bytes, size_t size, const std::string& base_dir, SceneDesc& out,
                               const std::string& what = "memory");
};

}  // namespace vt
