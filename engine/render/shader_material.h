#pragma once
// ShaderMaterial: a Shader plus values for its named parameters.
#include <map>
#include <memory>
#include <string>

#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"

namespace vt {

class ShaderMaterial : public Material {
 public:
  ShaderMaterial() : Material(Kind::SHADER) {}
  static std::shared_ptr<ShaderMaterial> create(std::shared_ptr<Shader> shader);

  std::shared_ptr<Shader> shader;
  // A value of the wrong type for the declared parameter is refused with a log line.
  bool set_param(const std::string& name, ShaderValue v);
  bool set_texture(const std::string& name, std::shared_ptr<Texture> tex);
  ShaderValue get_param(const std::string& name) const;  // the set value, else the default
  // The texture bound to a parameter by set_texture, or none.
  std::shared_ptr<Texture> texture(const std::string& name) const;
  const std::map<std::string, ShaderValue>& params() const { return _params; }

  std::vector<Property> properties() const override;
  std::shared_ptr<Material> duplicate() const override;

 private:
  std::map<std::string, ShaderValue> _params;
  std::map<std::string, std::shared_ptr<Texture>> _textures;  // keeps bound textures alive
};

// Whether v fits a parameter of type t (ints pass for floats, vec4 for colours and back).
bool shader_value_fits(ShaderParamType t, const ShaderValue& v);

}  // namespace vt
