#pragma once
// ShaderValue: one value of a named shader parameter (bool, int, float, vectors, colour, a texture
// resource id, or a float array of up to 64 entries).
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engine/math/color.h"
#include "engine/math/vec.h"

namespace vt {

using RID = uint64_t;

struct TextureRef {
  RID rid = 0;
  bool operator==(const TextureRef& o) const { return rid == o.rid; }
};

using ShaderValue = std::variant<std::monostate, bool, int, float, Vec2, Vec3, Vec4, Color, TextureRef,
                                 std::vector<float>>;

enum class ShaderParamType { BOOL, INT, FLOAT, VEC2, VEC3, VEC4, COLOR, TEXTURE, FLOAT_ARRAY };

constexpr int SHADER_FLOAT_ARRAY_MAX = 64;

}  // namespace vt
