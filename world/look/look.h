#pragma once
// Look: the flat look. flatten() replaces the standard lit materials under a node by the flat-look
// shader, one cached flat material per source material, so shared materials stay shared.
#include <memory>

#include "engine/render/material.h"
#include "engine/render/shader.h"

namespace vt {

class Node;

class Look {
 public:
  static constexpr const char* SHADER_PATH = "res://world/flat.glsl";

  // Flattens root (when it is a mesh instance) and every mesh instance below it.
  static void flatten(Node* root);
  // The flat form of a material: unshaded, transparent and non-standard materials come back
  // unchanged; one marked "keep" is made matte in place and returned.
  static std::shared_ptr<Material> flat_form(const std::shared_ptr<Material>& m);
  // The flat-look shader (loaded once; null with a log line when the file is missing).
  static std::shared_ptr<Shader> shader();
  // Drops the cache (tests).
  static void reset();
};

}  // namespace vt
