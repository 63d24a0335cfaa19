/*
 * Turns shader sources into expanded GLSL text plus the facts the renderer asks about. Loading
 * runs expand, which splices included files into one string, and then _setup, which parses the
 * uniforms, scans for the entry functions and registers the object with RenderingServer;
 * from_source joins at _setup with its text used as given. The result of the expansion ends up in
 * _valid, so a shader with a broken include can still exist but reports itself invalid. The
 * destructor undoes the registration.
 */
#include "engine/render/shader.h"

#include <cctype>
#include <initializer_list>
#include <regex>
#include <set>
#include <string_view>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/render/rendering_server.h"

namespace vt {

namespace {
constexpr int MAX_INCLUDE_DEPTH = 16;

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `code` holds `words` in turn with only white space between them, at least some where two
// words would otherwise run together ("void deform (" but not "voiddeform("). A plain scan: shaders
// are read while the game runs, and a regular expression costs several times as much.
bool has_words(const std::string& code, std::initializer_list<std::string_view> words) {
  // The list must hold at least one word, since its first entry is read at once.
  const std::string_view first = *words.begin();
  for (size_t at = code.find(first); at != std::string::npos; at = code.find(first, at + 1)) {
    size_t i = at + first.size();
    bool ok = true;
    std::string_view prev = first;
    for (auto w = words.begin() + 1; ok && w != words.end(); prev = *w, ++w) {
      size_t gap = i;
      while (i < code.size() && std::isspace(static_cast<unsigned char>(code[i]))) ++i;
      // No white space was skipped. That is fine between "deform" and "(", but "void" running
      // straight into "deform" would be a single identifier.
      if (i == gap && word_char(prev.back()) && word_char(w->front())) ok = false;
      else if (code.compare(i, w->size(), *w) != 0) ok = false;
      else i += w->size();
    }
    if (ok) return true;
  }
  return false;
}

// Appends the text of `path` to `out`, putting an included file's text where its include line
// stood. After a failed include the remaining lines are still read, so `out` keeps what could be
// gathered and later problems get logged too.
bool expand(const std::string& path, std::string& out, std::set<std::string>& stack, int depth) {
  if (depth > MAX_INCLUDE_DEPTH) {
    log_warn(strf("Render: shader includes nest too deep at \"%s\"", path.c_str()));
    return false;
  }
  // The globalized path serves both as the key of the loop check and as the base for relative
  // includes.
  std::string real = Paths::globalize(path);
  if (stack.count(real)) {
    log_warn(strf("Render: shader include loop at \"%s\"", path.c_str()));
    return false;
  }
  auto text = Paths::read_text(real);
  if (!text) {
    log_warn(strf("Render: cannot read shader \"%s\"", path.c_str()));
    return false;
  }
  // The set holds just the files being expanded right now. Erasing the entry on the way out lets
  // two sibling includes name the same file without counting as a loop; its text then appears
  // twice.
  stack.insert(real);
  static const std::regex inc_re(R"(^\s*#\s*include\s+\"([^\"]+)\"\s*$)");
  size_t pos = 0;
  bool ok = true;
  while (pos <= text->size()) {
    size_t nl = text->find('\n', pos);
    std::string line = text->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    std::smatch m;
    if (std::regex_match(line, m, inc_re)) {
      std::string inc = m[1].str();
      if (inc.rfind("res://", 0) != 0 && inc.rfind("user://", 0) != 0 && (inc.empty() || inc[0] != '/'))
        inc = Paths::join(Paths::parent(real), inc);
      if (!expand(inc, out, stack, depth + 1)) ok = false;
    } else {
      out += line;
      out += '\n';
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  stack.erase(real);
  return ok;
}

// For "vec3(1, .5, 0)" this returns 1, 0.5 and 0, because the 3 follows a letter.
std::vector<float> numbers_in(const std::string& s) {
  static const std::regex num_re(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)");
  std::vector<float> v;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), num_re); it != std::sregex_iterator(); ++it) {
    // Skip digits that belong to a type name such as vec3( ... ).
    size_t at = size_t(it->position());
    if (at > 0 && (std::isalpha(static_cast<unsigned char>(s[at - 1])) || s[at - 1] == '_')) continue;
    v.push_back(std::strtof(it->str().c_str(), nullptr));
  }
  return v;
}
}  // namespace

std::vector<ShaderParam> Shader::parse_params(const std::string& code) {
  // Groups used below: 1 type, 2 name, 4 array length, 6 initialiser, 7 the rest of the line after
  // the semicolon, where the colour hint is looked for.
  static const std::regex re(
      R"(uniform\s+(bool|int|float|vec2|vec3|vec4|sampler2D)\s+([A-Za-z_]\w*)\s*(\[\s*(\d+)\s*\])?\s*(=\s*([^;]+))?;([^\n]*))");
  std::vector<ShaderParam> out;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), re); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    ShaderParam p;
    p.name = m[2].str();
    if (p.name.rfind("u_", 0) == 0 || p.name.rfind("vt_", 0) == 0) continue;  // the renderer's own
    std::string type = m[1].str();
    std::string init = m[6].str();
    std::vector<float> n = numbers_in(init);
    // A lone number fills every component, as in GLSL: vec3(0.5) gives 0.5 three times. With two
    // or more numbers, missing components take `d`.
    auto at = [&](size_t i, float d) { return i < n.size() ? n[i] : (n.size() == 1 ? n[0] : d); };
    if (m[3].matched) {
      if (type != "float") continue;  // only float arrays are parameters
      p.type = ShaderParamType::FLOAT_ARRAY;
      // A declared length of 100 is cut to 64, and a length of 0 drops the parameter. Arrays get
      // no default, so `def` stays empty.
      p.array_size = std::min(std::atoi(m[4].str().c_str()), SHADER_FLOAT_ARRAY_MAX);
      if (p.array_size <= 0) continue;
    } else if (type == "bool") {
      p.type = ShaderParamType::BOOL;
      if (!init.empty()) p.def = init.find("true") != std::string::npos;
    } else if (type == "int") {
      p.type = ShaderParamType::INT;
      if (!n.empty()) p.def = int(n[0]);
    } else if (type == "float") {
      p.type = ShaderParamType::FLOAT;
      if (!n.empty()) p.def = n[0];
    } else if (type == "vec2") {
      p.type = ShaderParamType::VEC2;
      if (!n.empty()) p.def = Vec2(at(0, 0), at(1, 0));
    } else if (type == "vec3") {
      p.type = ShaderParamType::VEC3;
      if (!n.empty()) p.def = Vec3(at(0, 0), at(1, 0), at(2, 0));
    } else if (type == "vec4") {
      bool color = m[7].str().find("hint: color") != std::string::npos;
      p.type = color ? ShaderParamType::COLOR : ShaderParamType::VEC4;
      if (!n.empty()) {
        if (color) p.def = Color(at(0, 0), at(1, 0), at(2, 0), at(3, 1));
        else p.def = Vec4(at(0, 0), at(1, 0), at(2, 0), at(3, 0));
      }
    } else {
      p.type = ShaderParamType::TEXTURE;
    }
    // The first declaration of a name wins, which also covers a file of uniforms that was included
    // twice.
    bool dup = false;
    for (auto& q : out) dup |= q.name == p.name;
    if (!dup) out.push_back(std::move(p));
  }
  return out;
}

void Shader::_setup(std::string code) {
  _code = std::move(code);
  _params = parse_params(_code);
  _is_2d = has_words(_code, {"#", "pragma", "mode", "2d"});
  _has_deform = has_words(_code, {"void", "deform", "("});
  _has_surface = has_words(_code, {"void", "surface", "("});
  _has_sky = has_words(_code, {"vec3", "sky", "("});
  // The server is handed a raw pointer to this object, so registering comes last, once text,
  // parameters and flags are filled in.
  _rid = RenderingServer::get().shader_register(this);
}

std::shared_ptr<Shader> Shader::load(const std::string& path) {
  std::string code;
  std::set<std::string> stack;
  bool ok = expand(path, code, stack, 0);
  // Even an empty file expands to one newline, so no text at all means that the root could not be
  // read or held nothing but includes that yielded nothing.
  if (code.empty()) return nullptr;
  auto s = std::shared_ptr<Shader>(new Shader());
  s->_path = path;
  s->_setup(std::move(code));
  s->_valid = ok;
  return s;
}

std::shared_ptr<Shader> Shader::from_source(const std::string& code, const std::string& name) {
  auto s = std::shared_ptr<Shader>(new Shader());
  s->_path = name;
  s->_setup(code);
  s->_valid = true;
  return s;
}

Shader::~Shader() {
  if (RenderingServer::alive()) RenderingServer::get().shader_unregister(_rid);
}

// The pointer leads into _params, so it must not outlive the shader.
const ShaderParam* Shader::find_param(const std::string& name) const {
  for (auto& p : _params)
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace vt
