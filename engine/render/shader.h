#pragma once
// Shader: a GLSL 330 file of ours. It declares its parameters as plain uniforms (an initialiser gives
// the default; "// hint: color" after a vec4 marks a colour), may define
//   void deform(inout Vertex v)   to move vertices, and
//   void surface(inout Surface s) to shade, or
//   vec3 sky(vec3 dir)            to colour the background of an Environment in SKY mode
//                                 (dir: the unit world direction through the pixel),
// and may pull in other files with #include "path" (relative to the file, or res://).
// "#pragma mode 2d" marks a shader for flat 2D targets rather than the 3D world.
#include <memory>
#include <string>
#include <vector>

#include "engine/render/shader_value.h"

namespace vt {

struct ShaderParam {
  std::string name;
  ShaderParamType type = ShaderParamType::FLOAT;
  int array_size = 0;     // FLOAT_ARRAY: declared length
  ShaderValue def;        // from the initialiser, or empty
};

class Shader {
 public:
  // Reads and expands a file; null (with a log line) when it cannot be read.
  static std::shared_ptr<Shader> load(const std::string& path);
  static std::shared_ptr<Shader> from_source(const std::string& code, const std::string& name = "inline");
  ~Shader();

  RID rid() const { return _rid; }
  const std::string& path() const { return _path; }
  const std::string& code() const { return _code; }  // includes expanded
  const std::vector<ShaderParam>& params() const { return _params; }
  const ShaderParam* find_param(const std::string& name) const;
  bool is_2d() const { return _is_2d; }
  bool has_deform() const { return _has_deform; }
  bool has_surface() const { return _has_surface; }
  bool has_sky() const { return _has_sky; }
  // Expanded code without problems; a compile failure is logged by the renderer on first use.
  bool valid() const { return _valid; }

  // Parses uniform declarations out of GLSL text (exposed for the renderer and tests).
  static std::vector<ShaderParam> parse_params(const std::string& code);

 private:
  Shader() = default;
  void _setup(std::string code);
  RID _rid = 0;
  std::string _path, _code;
  std::vector<ShaderParam> _params;
  bool _is_2d = false, _has_deform = false, _has_surface = false, _has_sky = false, _valid = false;
};

}  // namespace vt
