#pragma once
// Shared between the glTF reader and writer: conversions between our JSON and tinygltf's values.
#include <tiny_gltf.h>

#include "engine/core/json.h"

namespace vt {

Json gltf_value_to_json(const tinygltf::Value& v);
tinygltf::Value json_to_gltf_value(const Json& j);

}  // namespace vt
