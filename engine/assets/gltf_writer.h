#pragma once
// Writes a SceneDesc as glTF 2.0: .glb (binary) or .gltf (text with the buffer embedded).
// Output is deterministic: the same scene gives the same bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/assets/scene_desc.h"

namespace vt {

class GltfWriter {
 public:
  // The extension picks the container: ".gltf" text, anything else binary.
  static bool write(const SceneDesc& scene, const std::string& path);
  static std::vector<uint8_t> to_glb(const SceneDesc& scene);
  static std::string to_gltf_text(const SceneDesc& scene);
};

}  // namespace vt
