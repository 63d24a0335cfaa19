#pragma once
// GemSwords: the five gem swords, built from their own model files, whose parts say their role by
// material name (steel, edge, dark, gold, grip, gem, hot, core, crystal, flame). Every part is
// merged into one surface whose vertex colours and second texture coordinates carry paint, glow,
// shine and the grip-cord flag, so that one shared shader material draws the whole sword.
// Main thread only.
#include <array>
#include <map>
#include <memory>
#include <string>

#include "engine/math/color.h"

namespace vt {

class Material;
class Mesh;
class ShaderMaterial;

class GemSwords {
 public:
  static constexpr const char* FOLDER = "res://art/gem_swords/";
  static constexpr const char* SHADER_PATH = "res://sword/gem_blade.glsl";
  static constexpr const char* WHEEL_SHADER_PATH = "res://sword/gem_wheel.glsl";
  static constexpr const char* ROPE_TEXTURE = "res://assets/textures/rope_128.png";
  static constexpr float AO = 0.6f;
  static constexpr float ICON_LIT = 0.55f;
  static const std::array<const char*, 5> IDS;
  static const std::map<std::string, float> GLOW;
  static const std::map<std::string, float> SHINE;

  // One sword's paint per role ("steel2" and the like: the second colour of a ramp) and its glow
  // overrides per role.
  struct Look {
    std::map<std::string, Color> paint;
    std::map<std::string, float> glow;
  };
  static const std::map<std::string, Look> LOOK;
  static constexpr Color DEFAULT_PAINT{0.6f, 0.6f, 0.62f, 1.0f};

  static bool has(const std::string& id);
  static std::string path(const std::string& id);
  // The merged mesh with the blade material; empty (with a warning) when the model is missing.
  static std::shared_ptr<Mesh> build(const std::string& id);
  // Loads and tints the textures the gem materials carry, so that making them reads only the shader.
  static void warm_textures();
  static std::shared_ptr<ShaderMaterial> material();
  static std::shared_ptr<ShaderMaterial> icon_material();
  static std::shared_ptr<ShaderMaterial> wheel_material();
  static bool is_gem_material(const Material* m);
  // The lower-case part of a material's name before the first dot; "" without a material.
  static std::string role_of(const Material* m);
  static std::string role_of(const std::string& material_name);

  // The per-vertex values of a part, open for tests: the paint, ramp colour and glow of a role.
  struct Paint {
    Color paint, ramp;
    float glow = 0.0f, shine = 0.0f, cord = 0.0f;
  };
  static Paint paint_of(const std::string& id, const std::string& role);
  // The vertex colour of a baked colour bk under a part's paint.
  static Color vertex_colour(const Paint& p, const Color& bk);

  static void reset();
};

}  // namespace vt
