/*
 * Stores parameter values by name on top of the defaults that the shader declares. Writes go
 * through set_param, which checks the name and type against the shader, while reads prefer the
 * stored value and fall back to the declared default. Textures live in two maps: _params holds the
 * id and _textures the shared pointer that keeps it alive.
 */
#include "engine/render/shader_material.h"

#include "engine/core/log.h"

namespace vt {

// An accepted value is stored as it came, not converted, so an INT parameter may hold a bool and
// readers must handle both. An empty value fits no type.
bool shader_value_fits(ShaderParamType t, const ShaderValue& v) {
  switch (t) {
    case ShaderParamType::BOOL: return std::holds_alternative<bool>(v) || std::holds_alternative<int>(v);
    case ShaderParamType::INT: return std::holds_alternative<int>(v) || std::holds_alternative<bool>(v);
    case ShaderParamType::FLOAT: return std::holds_alternative<float>(v) || std::holds_alternative<int>(v);
    case ShaderParamType::VEC2: return std::holds_alternative<Vec2>(v);
    case ShaderParamType::VEC3: return std::holds_alternative<Vec3>(v) || std::holds_alternative<Color>(v);
    case ShaderParamType::VEC4:
    case ShaderParamType::COLOR: return std::holds_alternative<Vec4>(v) || std::holds_alternative<Color>(v);
    case ShaderParamType::TEXTURE: return std::holds_alternative<TextureRef>(v);
    case ShaderParamType::FLOAT_ARRAY: return std::holds_alternative<std::vector<float>>(v);
  }
  return false;
}

std::shared_ptr<ShaderMaterial> ShaderMaterial::create(std::shared_ptr<Shader> shader) {
  auto m = std::make_shared<ShaderMaterial>();
  m->shader = std::move(shader);
  return m;
}

bool ShaderMaterial::set_param(const std::string& name, ShaderValue v) {
  // An empty value means "back to the default". It is handled before the lookup, so clearing works
  // without a shader and for unknown names.
  if (std::holds_alternative<std::monostate>(v)) {
    _params.erase(name);
    _textures.erase(name);
    return true;
  }
  const ShaderParam* p = shader ? shader->find_param(name) : nullptr;
  if (!p) {
    log_warn(strf("Render: shader \"%s\" has no parameter \"%s\"", shader ? shader->path().c_str() : "(none)",
                  name.c_str()));
    return false;
  }
  if (!shader_value_fits(p->type, v)) {
    log_warn(strf("Render: wrong value type for shader parameter \"%s\"", name.c_str()));
    return false;
  }
  // An array longer than declared loses its tail: 10 floats for a length of 8 keep the first 8. A
  // shorter one is stored at its own length.
  if (auto* arr = std::get_if<std::vector<float>>(&v))
    if (int(arr->size()) > p->array_size) arr->resize(size_t(p->array_size));
  _params[name] = std::move(v);
  return true;
}

bool ShaderMaterial::set_texture(const std::string& name, std::shared_ptr<Texture> tex) {
  // A null texture is stored as id 0. When set_param refuses, the earlier binding stays untouched
  // in both maps.
  if (!set_param(name, TextureRef{tex ? tex->rid() : 0})) return false;
  _textures[name] = std::move(tex);
  return true;
}

std::shared_ptr<Texture> ShaderMaterial::texture(const std::string& name) const {
  auto it = _textures.find(name);
  return it != _textures.end() ? it->second : nullptr;
}

ShaderValue ShaderMaterial::get_param(const std::string& name) const {
  auto it = _params.find(name);
  if (it != _params.end()) return it->second;
  const ShaderParam* p = shader ? shader->find_param(name) : nullptr;
  return p ? p->def : ShaderValue();
}

// Lists bool, int and texture parameters only; floats, vectors, colours and arrays are left out.
// The alternative is tested before each std::get because a value may be empty, or of another type
// after the public `shader` field was changed, and std::get would throw.
std::vector<Material::Property> ShaderMaterial::properties() const {
  using T = Property::Type;
  std::vector<Property> out;
  if (!shader) return out;
  for (const ShaderParam& p : shader->params()) {
    ShaderValue v = get_param(p.name);
    if (p.type == ShaderParamType::BOOL) {
      bool b = std::holds_alternative<bool>(v) ? std::get<bool>(v) : (std::holds_alternative<int>(v) && std::get<int>(v));
      out.push_back({p.name, T::BOOL, b ? 1 : 0});
    } else if (p.type == ShaderParamType::INT) {
      int i = std::holds_alternative<int>(v) ? std::get<int>(v) : (std::holds_alternative<bool>(v) ? std::get<bool>(v) : 0);
      out.push_back({p.name, T::INT, i});
    } else if (p.type == ShaderParamType::TEXTURE) {
      RID r = std::holds_alternative<TextureRef>(v) ? std::get<TextureRef>(v).rid : 0;
      out.push_back({p.name, T::TEXTURE, r ? 1 : 0, r});
    }
  }
  return out;
}

// The copy gets its own value map but shares the shader and the texture objects.
std::shared_ptr<Material> ShaderMaterial::duplicate() const {
  auto m = create(shader);
  m->_copy_base(*this);
  m->_params = _params;
  m->_textures = _textures;
  return m;
}

}  // namespace vt
