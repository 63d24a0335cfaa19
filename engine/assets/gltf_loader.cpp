/*
 * Turns glTF bytes into a SceneDesc in two stages. tinygltf first parses them into a Model,
 * reaching the disk and decoding images through the callbacks defined here; convert then walks
 * that Model and fills the SceneDesc. Input that cannot be parsed returns false, while a bad
 * surface, joint or animation channel is dropped and the rest is kept. The order inside convert
 * matters: nodes come before skins, the tree is repaired before bone parents are worked out, and
 * animations come last. Meshes, nodes and skins keep their glTF positions, so indices between them
 * carry over unchanged.
 */
#include "engine/assets/gltf_loader.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "engine/assets/gltf_common.h"
#include "engine/assets/image.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"

namespace vt {

namespace {

// A hostile accessor must not make us allocate without bound.
constexpr uint64_t MAX_ELEMENTS = 1u << 26;

// Read-only state handed down through the conversion helpers. It refers to the Model without
// owning it, so the Model must outlive it; what labels log lines and base_dir resolves image URIs.
struct Ctx {
  const tinygltf::Model& m;
  std::string what;
  std::string base_dir;
};

// Reads an accessor as floats (count * components). Integer types are normalised when the accessor says so.
bool read_floats(const Ctx& c, int index, std::vector<float>& out, int& components, size_t& count) {
  const tinygltf::Model& m = c.m;
  out.clear();
  if (index < 0 || index >= int(m.accessors.size())) return false;
  const tinygltf::Accessor& a = m.accessors[size_t(index)];
  components = tinygltf::GetNumComponentsInType(uint32_t(a.type));
  int csize = tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType));
  // The size helpers return -1 for types they don't know, so this check must come before the
  // multiplications below. Sparse accessors are turned down because only the plain buffer view is
  // read here.
  if (components <= 0 || csize <= 0 || a.count > MAX_ELEMENTS || a.sparse.isSparse) return false;
  count = a.count;
  // From here on out has its full size, so after a later false return it may hold zeros or
  // half-read data and must not be used.
  out.assign(size_t(a.count) * size_t(components), 0.0f);
  if (a.bufferView < 0) return true;  // all zeros, as glTF defines
  if (a.bufferView >= int(m.bufferViews.size())) return false;
  const tinygltf::BufferView& v = m.bufferViews[size_t(a.bufferView)];
  if (v.buffer < 0 || v.buffer >= int(m.buffers.size())) return false;
  const std::vector<unsigned char>& buf = m.buffers[size_t(v.buffer)].data;
  uint64_t elem = uint64_t(csize) * uint64_t(components);
  // A stride of 0 means tightly packed elements, so the step is the element size, for example 12
  // bytes for a float VEC3.
  uint64_t stride = v.byteStride ? v.byteStride : elem;
  if (uint64_t(v.byteOffset) + uint64_t(v.byteLength) > buf.size()) return false;
  // The last element needs only its own bytes, not a whole stride. With 3 elements, stride 16 and
  // element size 12, the view must hold 16 * 2 + 12 = 44 bytes past the accessor's offset, not 48.
  // The count test keeps count - 1 from wrapping round at zero.
  if (a.count > 0 && uint64_t(a.byteOffset) + stride * (a.count - 1) + elem > v.byteLength) return false;
  const unsigned char* base = buf.data() + v.byteOffset + a.byteOffset;
  for (size_t i = 0; i < a.count; ++i) {
    const unsigned char* p = base + stride * i;
    for (int k = 0; k < components; ++k) {
      const unsigned char* q = p + size_t(k) * size_t(csize);
      float f = 0.0f;
      switch (a.componentType) {
        // The bytes are copied rather than read through a cast pointer, since offsets and strides
        // come from the file and may leave q unaligned.
        case TINYGLTF_COMPONENT_TYPE_FLOAT: std::memcpy(&f, q, 4); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: f = a.normalized ? float(*q) / 255.0f : float(*q); break;
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
          int8_t s;
          std::memcpy(&s, q, 1);
          // Signed ranges have one more negative value than positive: -128 / 127 is about -1.008,
          // so it is clamped to -1. The 16-bit case below does the same for -32768.
          f = a.normalized ? std::max(float(s) / 127.0f, -1.0f) : float(s);
          break;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
          uint16_t s;
          std::memcpy(&s, q, 2);
          f = a.normalized ? float(s) / 65535.0f : float(s);
          break;
        }
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
          int16_t s;
          std::memcpy(&s, q, 2);
          f = a.normalized ? std::max(float(s) / 32767.0f, -1.0f) : float(s);
          break;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
          uint32_t s;
          std::memcpy(&s, q, 4);
          // The normalised flag has no effect on this type. A float holds whole numbers exactly
          // only up to 2^24, so vertex indices go through read_indices, which keeps them as
          // integers.
          f = float(s);
          break;
        }
        // Types such as INT or DOUBLE have a known size and pass the earlier checks, but end up
        // here.
        default: return false;
      }
      out[i * size_t(components) + size_t(k)] = f;
    }
  }
  return true;
}

// Integer counterpart of read_floats with the same bounds arithmetic. An accessor without a buffer
// view fails here instead of yielding zeros. Values are widened to 32 bits but not compared with
// the vertex count; convert_primitive runs is_valid on the finished surface.
bool read_indices(const Ctx& c, int index, std::vector<uint32_t>& out) {
  const tinygltf::Model& m = c.m;
  out.clear();
  if (index < 0 || index >= int(m.accessors.size())) return false;
  const tinygltf::Accessor& a = m.accessors[size_t(index)];
  int csize = tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType));
  if (a.type != TINYGLTF_TYPE_SCALAR || csize <= 0 || a.count > MAX_ELEMENTS || a.bufferView < 0 ||
      a.bufferView >= int(m.bufferViews.size()) || a.sparse.isSparse)
    return false;
  const tinygltf::BufferView& v = m.bufferViews[size_t(a.bufferView)];
  if (v.buffer < 0 || v.buffer >= int(m.buffers.size())) return false;
  const std::vector<unsigned char>& buf = m.buffers[size_t(v.buffer)].data;
  uint64_t stride = v.byteStride ? v.byteStride : uint64_t(csize);
  if (uint64_t(v.byteOffset) + uint64_t(v.byteLength) > buf.size()) return false;
  if (a.count > 0 && uint64_t(a.byteOffset) + stride * (a.count - 1) + uint64_t(csize) > v.byteLength) return false;
  const unsigned char* base = buf.data() + v.byteOffset + a.byteOffset;
  out.resize(a.count);
  for (size_t i = 0; i < a.count; ++i) {
    const unsigned char* q = base + stride * i;
    if (a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) out[i] = *q;
    else if (a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
      uint16_t s;
      std::memcpy(&s, q, 2);
      out[i] = s;
    } else if (a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) std::memcpy(&out[i], q, 4);
    else return false;
  }
  return true;
}

// Anything but an object, including absent extras, becomes an empty object, so callers can look up
// keys without checking the type first.
Json extras_of(const tinygltf::Value& v) {
  Json j = gltf_value_to_json(v);
  return j.is_object() ? j : Json::object();
}

// A full 16-value matrix wins over separate translation, rotation and scale. Parts that are
// missing or have the wrong length keep their identity value.
Transform3D node_transform(const tinygltf::Node& n) {
  if (n.matrix.size() == 16) {
    glm::mat4 mat(1.0f);
    // glTF stores matrices column by column and glm indexes as [column][row], so value 12 lands in
    // mat[3][0], the x translation.
    for (int i = 0; i < 16; ++i) mat[i / 4][i % 4] = float(n.matrix[size_t(i)]);
    return Transform3D::from_mat4(mat);
  }
  Vec3 t(0), s(1);
  Quat r(1, 0, 0, 0);
  if (n.translation.size() == 3) t = Vec3(float(n.translation[0]), float(n.translation[1]), float(n.translation[2]));
  if (n.scale.size() == 3) s = Vec3(float(n.scale[0]), float(n.scale[1]), float(n.scale[2]));
  // glTF orders a quaternion x, y, z, w, but this constructor takes w first, hence index 3 at the
  // front.
  if (n.rotation.size() == 4)
    r = glm::normalize(Quat(float(n.rotation[3]), float(n.rotation[0]), float(n.rotation[1]), float(n.rotation[2])));
  Basis b(r);
  // With the scale on the right it acts before the rotation and stretches the columns of the
  // matrix. set_transform in the writer relies on this when it recovers the scale from column
  // lengths.
  b = Basis(b.m * glm::mat3(glm::scale(glm::mat4(1.0f), s)));
  return Transform3D(b, t);
}

// tinygltf hands us image bytes; we decode them with our own PNG/JPEG reader.
bool decode_image(tinygltf::Image* img, const int, std::string* err, std::string*, int, int, const unsigned char* bytes,
                  int size, void*) {
  Image decoded;
  // A negative size becomes 0 before the cast, which would otherwise turn it into a huge length.
  // On failure img keeps its dimensions as they were, and convert_material takes pixels only when
  // width and height are positive.
  if (!decoded.load_from_memory(bytes, size_t(std::max(size, 0)), "glTF image")) {
    if (err) *err += "undecodable image; ";
    return true;  // keep loading the model without the texture
  }
  img->width = decoded.width();
  img->height = decoded.height();
  // These fields must describe the pixel data exactly, since convert_material compares width *
  // height * component with the byte count before it uses the image.
  img->component = Image::channels(decoded.format());
  img->bits = 8;
  img->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
  img->image = decoded.data();
  return true;
}

// Resolves symbolic links and ".." to an absolute path. A path that does not exist gives an empty
// string, which inside_base takes as a refusal.
std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return "";
  return buf;
}

// External files are read only from inside the model's folder.
bool inside_base(const std::string& path, void* user) {
  // user is the address of the base string in load_from_memory, passed through tinygltf's callback
  // table.
  const std::string& base = *static_cast<const std::string*>(user);
  if (base.empty()) return false;
  // Both sides are resolved before comparing, so a link or ".." that leads out of the folder is
  // judged by where it really ends.
  std::string rb = real_path(base), rp = real_path(path);
  if (rb.empty() || rp.empty()) return false;
  // The slash test stops sibling folders from matching on a shared prefix: for base /a/model, the
  // path /a/model2/x.bin begins with the same text but has '2' where the slash must be. Requiring
  // a longer path rules out the folder itself.
  return rp.size() > rb.size() && rp.compare(0, rb.size(), rb) == 0 && rp[rb.size()] == '/';
}

// Existence is answered honestly so that a refused read names the reason.
bool fs_exists(const std::string& path, void*) { return Paths::exists(path); }
// URIs are taken literally, without expanding a home directory or environment variables.
std::string fs_expand(const std::string& path, void*) { return path; }
// The folder check must come before the read. Messages are appended to err because tinygltf
// collects several in the same string.
bool fs_read(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  if (!inside_base(path, user)) {
    if (err) *err += "refused external file outside the model's folder: " + path + "; ";
    return false;
  }
  auto bytes = Paths::read_bytes(path);
  if (!bytes) {
    if (err) *err += "cannot read " + path + "; ";
    return false;
  }
  *out = std::move(*bytes);
  return true;
}
bool fs_write(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err += "writing is not allowed while loading; ";
  return false;
}

// Fewer than three values means unset and gives the default; exactly three give an alpha of 1.
Color color_of(const std::vector<double>& v, Color def) {
  if (v.size() >= 3) return Color(float(v[0]), float(v[1]), float(v[2]), v.size() >= 4 ? float(v[3]) : 1.0f);
  return def;
}

// Maps a glTF material to a MaterialDesc, with entries in extras taking priority over what the
// standard fields imply. The texture may arrive as a path, as pixels, or both.
MaterialDesc convert_material(const Ctx& c, const tinygltf::Material& gm, bool has_vertex_colors) {
  MaterialDesc d;
  d.name = gm.name;
  const auto& pbr = gm.pbrMetallicRoughness;
  d.albedo = color_of(pbr.baseColorFactor, Color(1, 1, 1, 1));
  d.metallic = float(pbr.metallicFactor);
  d.roughness = float(pbr.roughnessFactor);
  d.emission = color_of(gm.emissiveFactor, Color(0, 0, 0, 1));
  d.emission.a = 1.0f;
  d.double_sided = gm.doubleSided;
  // Any other alpha mode leaves both flags false, which is opaque.
  d.transparent = gm.alphaMode == "BLEND";
  d.alpha_scissor = gm.alphaMode == "MASK";
  d.alpha_scissor_threshold = float(gm.alphaCutoff);
  d.unshaded = gm.extensions.count("KHR_materials_unlit") > 0;
  Json ex = extras_of(gm.extras);
  // Without an explicit setting, colours are used as albedo if the surface that triggered the
  // conversion has them. The writer stores vertex_color on each material, so a file it wrote does
  // not depend on this fallback.
  d.vertex_color_as_albedo = ex.contains("vertex_color") ? jbool(ex, "vertex_color") : has_vertex_colors;
  if (ex.contains("unshaded")) d.unshaded = jbool(ex, "unshaded");
  d.emission_energy = float(jnum(ex, "emission_energy", 1.0));
  int tex = pbr.baseColorTexture.index;
  if (tex >= 0 && tex < int(c.m.textures.size())) {
    int src = c.m.textures[size_t(tex)].source;
    if (src >= 0 && src < int(c.m.images.size())) {
      const tinygltf::Image& gi = c.m.images[size_t(src)];
      // A data: URI carries its own bytes and names no file, so a path is recorded only for
      // external images.
      if (!gi.uri.empty() && gi.uri.rfind("data:", 0) != 0) d.albedo_texture = Paths::join(c.base_dir, gi.uri);
      // Checked before the copy so that the pixel vector has exactly the size the chosen format
      // implies. A 2 x 2 RGBA image must hold 2 * 2 * 4 = 16 bytes. If the test fails, the
      // material keeps just the path, if there is one.
      if (gi.width > 0 && gi.height > 0 && gi.bits == 8 &&
          (gi.component == 2 || gi.component == 3 || gi.component == 4) &&
          gi.image.size() == size_t(gi.width) * size_t(gi.height) * size_t(gi.component)) {
        Image::Format f = gi.component == 4 ? Image::Format::RGBA8
                                            : (gi.component == 3 ? Image::Format::RGB8 : Image::Format::LA8);
        auto img = std::make_shared<Image>(gi.width, gi.height, f);
        img->data() = gi.image;
        img->name = gi.name;
        img->path = d.albedo_texture;
        d.albedo_image = img;
      }
    }
  }
  return d;
}

// Fills s from one primitive; on false, why holds the reason and s may be partly filled, so the
// caller must discard it. Vertex attributes are read first, then skinning, then indices, and
// is_valid checks the whole at the end.
bool convert_primitive(const Ctx& c, const tinygltf::Primitive& p, MeshArrays& s, std::string& why) {
  // Strips, fans and points are not converted. -1 is the value tinygltf gives a mode nobody set,
  // and it counts as triangles, the glTF default.
  if (p.mode != TINYGLTF_MODE_TRIANGLES && p.mode != TINYGLTF_MODE_LINE && p.mode != -1) {
    why = "unsupported primitive mode";
    return false;
  }
  s.primitive = p.mode == TINYGLTF_MODE_LINE ? PrimitiveKind::LINES : PrimitiveKind::TRIANGLES;
  // A missing attribute gives -1, which read_floats rejects, so a primitive without POSITION fails
  // just like one with a broken POSITION.
  auto attr = [&](const char* name) {
    auto it = p.attributes.find(name);
    return it == p.attributes.end() ? -1 : it->second;
  };
  // Scratch buffer shared by the lambdas below. Each read overwrites it, so its contents must be
  // copied out before the next attribute is read.
  std::vector<float> f;
  int comps = 0;
  size_t count = 0;
  if (!read_floats(c, attr("POSITION"), f, comps, count) || comps != 3 || count == 0) {
    why = "bad POSITION";
    return false;
  }
  // The position count fixes the vertex count, and the other attributes must match it.
  size_t n = count;
  s.positions.resize(n);
  for (size_t i = 0; i < n; ++i) s.positions[i] = Vec3(f[i * 3], f[i * 3 + 1], f[i * 3 + 2]);
  // An absent attribute is a success and leaves its array empty, but one that is present and
  // malformed fails the whole surface. A want_comps of 0 accepts any component count and leaves it
  // to store to deal with it.
  auto optional = [&](const char* name, int want_comps, auto&& store) {
    int idx = attr(name);
    if (idx < 0) return true;
    size_t cnt = 0;
    int cc = 0;
    if (!read_floats(c, idx, f, cc, cnt) || cnt != n || (want_comps > 0 && cc != want_comps)) {
      why = std::string("bad ") + name;
      return false;
    }
    store(cc);
    return true;
  };
  bool ok = optional("NORMAL", 3, [&](int) {
    s.normals.resize(n);
    for (size_t i = 0; i < n; ++i) s.normals[i] = Vec3(f[i * 3], f[i * 3 + 1], f[i * 3 + 2]);
  });
  // The short circuit stops at the first failure, so why keeps the reason for that one.
  ok = ok && optional("TANGENT", 4, [&](int) {
    s.tangents.resize(n);
    for (size_t i = 0; i < n; ++i) s.tangents[i] = Vec4(f[i * 4], f[i * 4 + 1], f[i * 4 + 2], f[i * 4 + 3]);
  });
  ok = ok && optional("TEXCOORD_0", 2, [&](int) {
    s.uvs.resize(n);
    for (size_t i = 0; i < n; ++i) s.uvs[i] = Vec2(f[i * 2], f[i * 2 + 1]);
  });
  ok = ok && optional("TEXCOORD_1", 2, [&](int) {
    s.uv2s.resize(n);
    for (size_t i = 0; i < n; ++i) s.uv2s[i] = Vec2(f[i * 2], f[i * 2 + 1]);
  });
  ok = ok && optional("COLOR_0", 0, [&](int cc) {
    s.colors.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const float* q = &f[i * size_t(cc)];
      // Absent green and blue repeat the first component, so a single value becomes grey. RGB data
      // such as 0.2, 0.4, 0.6 gets an alpha of 1.
      s.colors[i] = Color(q[0], cc > 1 ? q[1] : q[0], cc > 2 ? q[2] : q[0], cc > 3 ? q[3] : 1.0f);
    }
  });
  ok = ok && optional("_CUSTOM0", 1, [&](int) { s.custom = f; });
  if (!ok) return false;
  int j0 = attr("JOINTS_0"), w0 = attr("WEIGHTS_0"), j1 = attr("JOINTS_1"), w1 = attr("WEIGHTS_1");
  if (j0 >= 0 && w0 >= 0) {
    // A second set counts only when both its joints and weights exist, giving 8 influences per
    // vertex instead of 4.
    int sets = (j1 >= 0 && w1 >= 0) ? 2 : 1;
    s.bones_per_vertex = sets * 4;
    s.bones.assign(n * size_t(s.bones_per_vertex), 0);
    s.weights.assign(n * size_t(s.bones_per_vertex), 0.0f);
    int jl[2] = {j0, j1}, wl[2] = {w0, w1};
    for (int set = 0; set < sets; ++set) {
      std::vector<float> jf, wf;
      size_t cj = 0, cw = 0;
      int kj = 0, kw = 0;
      if (!read_floats(c, jl[set], jf, kj, cj) || !read_floats(c, wl[set], wf, kw, cw) || cj != n || cw != n || kj != 4 ||
          kw != 4) {
        why = "bad JOINTS/WEIGHTS";
        return false;
      }
      for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) {
          // Influences lie vertex by vertex, with the sets side by side. With 8 per vertex, vertex
          // 2, set 1, k 3 goes to 2 * 8 + 4 + 3 = 23.
          size_t dst = i * size_t(s.bones_per_vertex) + size_t(set * 4 + k);
          // Joints were read as floats, which hold 16-bit values exactly. The clamp is needed
          // because converting an out-of-range float to uint16_t is undefined.
          s.bones[dst] = uint16_t(std::clamp(jf[i * 4 + size_t(k)], 0.0f, 65535.0f));
          s.weights[dst] = wf[i * 4 + size_t(k)];
        }
    }
  }
  if (p.indices >= 0 && !read_indices(c, p.indices, s.indices)) {
    why = "bad indices";
    return false;
  }
  // glTF primitives have no name field, so the surface name travels in extras, where the writer
  // puts it.
  Json ex = extras_of(p.extras);
  s.name = jstr(ex, "name");
  std::string invalid;
  if (!s.is_valid(&invalid)) {
    why = "inconsistent " + invalid;
    return false;
  }
  return true;
}

// The only return value is true: by this point problems are logged, skipped or repaired rather
// than treated as failures.
bool convert(const Ctx& c, SceneDesc& out) {
  const tinygltf::Model& m = c.m;
  // Meshes: materials are copied into each mesh that uses them.
  for (const tinygltf::Mesh& gm : m.meshes) {
    MeshData md;
    md.name = gm.name;
    md.path = out.path;
    // Maps a glTF material index to its place in md.materials. If two surfaces use material 7, it
    // is converted once and both get the same local index.
    std::map<int, int> local_material;
    for (size_t pi = 0; pi < gm.primitives.size(); ++pi) {
      const tinygltf::Primitive& p = gm.primitives[pi];
      MeshArrays s;
      std::string why;
      if (!convert_primitive(c, p, s, why)) {
        log_warn(strf("Assets: glTF %s: mesh \"%s\" surface %zu skipped: %s", c.what.c_str(), gm.name.c_str(), pi, why.c_str()));
        continue;
      }
      if (p.material >= 0 && p.material < int(m.materials.size())) {
        auto it = local_material.find(p.material);
        if (it == local_material.end()) {
          // The first surface to use a material decides its vertex-colour default; later surfaces
          // in this mesh share the result.
          md.materials.push_back(convert_material(c, m.materials[size_t(p.material)], !s.colors.empty()));
          it = local_material.emplace(p.material, int(md.materials.size()) - 1).first;
        }
        s.material = it->second;
        if (s.name.empty()) s.name = md.materials[size_t(s.material)].name;
      }
      md.surfaces.push_back(std::move(s));
    }
    Json ex = extras_of(gm.extras);
    if (ex.contains("custom_aabb") && ex["custom_aabb"].is_array() && ex["custom_aabb"].size() == 6) {
      const Json& b = ex["custom_aabb"];
      md.custom_aabb = AABB(Vec3(jas_num(b[0]), jas_num(b[1]), jas_num(b[2])), Vec3(jas_num(b[3]), jas_num(b[4]), jas_num(b[5])));
      // Removed so the box lives only in custom_aabb and not in metas as well. b refers into ex,
      // so it must be used before this erase.
      ex.erase("custom_aabb");
    }
    md.metas = ex;
    // Pushed even when its surfaces were all skipped, because nodes refer to meshes by position.
    out.meshes.push_back(std::move(md));
  }
  // Nodes.
  out.nodes.resize(m.nodes.size());
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    const tinygltf::Node& gn = m.nodes[i];
    SceneNodeDesc& n = out.nodes[i];
    n.name = gn.name.empty() ? strf("node_%zu", i) : gn.name;
    n.transform = node_transform(gn);
    n.mesh = gn.mesh >= 0 && gn.mesh < int(out.meshes.size()) ? gn.mesh : -1;
    // Tested against the Model's skins, since out.skins is still empty here.
    n.skin = gn.skin >= 0 && gn.skin < int(m.skins.size()) ? gn.skin : -1;
    n.extras = extras_of(gn.extras);
  }
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    for (int ch : m.nodes[i].children) {
      // The first parent to claim a child keeps it, so no node ends up with two. A node listing
      // itself is caught here, but a longer loop such as 0 to 1 to 0 passes and is left to the
      // repair below.
      if (ch < 0 || ch >= int(m.nodes.size()) || size_t(ch) == i || out.nodes[size_t(ch)].parent != -1) {
        log_warn(strf("Assets: glTF %s: node %zu has a bad child %d, ignored", c.what.c_str(), i, ch));
        continue;
      }
      out.nodes[size_t(ch)].parent = int(i);
      out.nodes[i].children.push_back(ch);
    }
  }
  // Roots: the default scene's nodes, then any orphan so nothing is lost.
  int scene = m.defaultScene >= 0 && m.defaultScene < int(m.scenes.size()) ? m.defaultScene : (m.scenes.empty() ? -1 : 0);
  // Marks nodes already listed, so a scene naming a node twice adds it once and the orphan pass
  // does not add it again.
  std::vector<char> is_root(out.nodes.size(), 0);
  if (scene >= 0) {
    out.name = m.scenes[size_t(scene)].name;
    for (int r : m.scenes[size_t(scene)].nodes)
      if (r >= 0 && r < int(out.nodes.size()) && out.nodes[size_t(r)].parent == -1 && !is_root[size_t(r)]) {
        is_root[size_t(r)] = 1;
        out.roots.push_back(r);
      }
  }
  for (size_t i = 0; i < out.nodes.size(); ++i)
    if (out.nodes[i].parent == -1 && !is_root[i]) out.roots.push_back(int(i));
  // Skins, before the tree is checked, so that the nodes' skin indices have something to point at.
  for (const tinygltf::Skin& gs : m.skins) {
    SkinDesc s;
    s.name = gs.name;
    s.skeleton = gs.skeleton >= 0 && gs.skeleton < int(out.nodes.size()) ? gs.skeleton : -1;
    for (int j : gs.joints) {
      if (j < 0 || j >= int(out.nodes.size())) {
        log_warn(strf("Assets: glTF %s: skin \"%s\" has a bad joint %d, ignored", c.what.c_str(), gs.name.c_str(), j));
        continue;
      }
      s.joints.push_back(j);
    }
    std::vector<float> mats;
    int comps = 0;
    size_t count = 0;
    // Matrices are matched to joints by position. If a bad joint was dropped above, the later ones
    // would take their neighbour's matrix, so the sizes must agree or identity is used for the
    // whole skin.
    bool have_ibm = gs.inverseBindMatrices >= 0 && read_floats(c, gs.inverseBindMatrices, mats, comps, count) &&
                    comps == 16 && count == gs.joints.size() && s.joints.size() == gs.joints.size();
    if (gs.inverseBindMatrices >= 0 && !have_ibm)
      log_warn(strf("Assets: glTF %s: skin \"%s\" inverse binds unreadable, using identity", c.what.c_str(), gs.name.c_str()));
    for (size_t b = 0; b < s.joints.size(); ++b) {
      const SceneNodeDesc& jn = out.nodes[size_t(s.joints[b])];
      s.bone_names.push_back(jn.name);
      s.rests.push_back(jn.transform);
      if (have_ibm) {
        glm::mat4 mat;
        for (int k = 0; k < 16; ++k) mat[k / 4][k % 4] = mats[b * 16 + size_t(k)];
        s.inverse_binds.push_back(Transform3D::from_mat4(mat));
      } else {
        s.inverse_binds.push_back(Transform3D());
      }
    }
    out.skins.push_back(std::move(s));
  }
  std::string why;
  if (!out.is_valid(&why)) {
    // A parent cycle leaves nodes unreachable: cut them loose as roots.
    log_warn(strf("Assets: glTF %s: node tree repaired (%s)", c.what.c_str(), why.c_str()));
    // Depth-first walk from the roots; the reached test also ends it when children form a loop.
    std::vector<char> reached(out.nodes.size(), 0);
    std::vector<int> stack(out.roots.begin(), out.roots.end());
    while (!stack.empty()) {
      int i = stack.back();
      stack.pop_back();
      if (reached[size_t(i)]) continue;
      reached[size_t(i)] = 1;
      for (int ch : out.nodes[size_t(i)].children) stack.push_back(ch);
    }
    for (size_t i = 0; i < out.nodes.size(); ++i) {
      if (reached[i]) continue;
      // Unlinking the node from its parents is what breaks the loop. For 0 to 1 to 0, node 0
      // leaves node 1's children and becomes a root; the walk then reaches node 1, which stays its
      // child.
      for (SceneNodeDesc& n : out.nodes) n.children.erase(std::remove(n.children.begin(), n.children.end(), int(i)), n.children.end());
      out.nodes[i].parent = -1;
      out.roots.push_back(int(i));
      // Its own subtree may now be reachable.
      stack.push_back(int(i));
      while (!stack.empty()) {
        int k = stack.back();
        stack.pop_back();
        if (reached[size_t(k)]) continue;
        reached[size_t(k)] = 1;
        for (int ch : out.nodes[size_t(k)].children) stack.push_back(ch);
      }
    }
  }
  // Bone parents follow the tree as repaired.
  for (SkinDesc& s : out.skins) {
    for (size_t b = 0; b < s.joints.size(); ++b) {
      int parent_node = out.nodes[size_t(s.joints[b])].parent;
      auto it = std::find(s.joints.begin(), s.joints.end(), parent_node);
      // The result is an index into joints, not into nodes. With joints {5, 6} and node 5 as
      // parent of node 6, bone 1 gets parent 0. A parent outside the skin gives -1.
      s.bone_parents.push_back(parent_node >= 0 && it != s.joints.end() ? int(it - s.joints.begin()) : -1);
    }
  }
  // Animations.
  for (const tinygltf::Animation& ga : m.animations) {
    AnimationClip clip;
    clip.name = ga.name;
    for (const tinygltf::AnimationChannel& ch : ga.channels) {
      if (ch.sampler < 0 || ch.sampler >= int(ga.samplers.size()) || ch.target_node < 0 ||
          ch.target_node >= int(out.nodes.size()))
        continue;
      AnimationTrack t;
      if (ch.target_path == "translation") t.path = TrackPath::TRANSLATION;
      else if (ch.target_path == "rotation") t.path = TrackPath::ROTATION;
      else if (ch.target_path == "scale") t.path = TrackPath::SCALE;
      else continue;  // morph weights are not used
      const tinygltf::AnimationSampler& smp = ga.samplers[size_t(ch.sampler)];
      t.interpolation = smp.interpolation == "STEP" ? TrackInterpolation::STEP
                        : smp.interpolation == "CUBICSPLINE" ? TrackInterpolation::CUBIC
                                                             : TrackInterpolation::LINEAR;
      t.node = ch.target_node;
      t.node_name = out.nodes[size_t(t.node)].name;
      std::vector<float> in, outv;
      int ci = 0, co = 0;
      size_t ni = 0, no = 0;
      // Cubic tracks store an in-tangent, a value and an out-tangent per key, so 4 keys need 12
      // outputs.
      size_t per_key = t.interpolation == TrackInterpolation::CUBIC ? 3 : 1;
      int want = t.path == TrackPath::ROTATION ? 4 : 3;
      if (!read_floats(c, smp.input, in, ci, ni) || !read_floats(c, smp.output, outv, co, no) || ci != 1 || co != want ||
          no != ni * per_key) {
        log_warn(strf("Assets: glTF %s: animation \"%s\" channel on \"%s\" unreadable, skipped", c.what.c_str(),
                      ga.name.c_str(), t.node_name.c_str()));
        continue;
      }
      t.times = in;
      for (size_t k = 0; k < no; ++k) {
        const float* q = &outv[k * size_t(co)];
        // Translations and scales share the Vec4 storage with rotations and leave w at 0.
        t.values.push_back(co == 4 ? Vec4(q[0], q[1], q[2], q[3]) : Vec4(q[0], q[1], q[2], 0.0f));
      }
      // Takes the last time as the largest, relying on glTF's rule that key times ascend. The clip
      // ends up as long as its longest track.
      if (!t.times.empty()) clip.length = std::max(clip.length, t.times.back());
      clip.tracks.push_back(std::move(t));
    }
    out.animations.push_back(std::move(clip));
  }
  return true;
}

}  // namespace

bool GltfLoader::load(const std::string& path, SceneDesc& out) {
  out = SceneDesc();
  std::string real = Paths::globalize(path);
  auto bytes = Paths::read_bytes(real);
  if (!bytes) {
    log_warn(strf("Assets: glTF %s: cannot read the file", path.c_str()));
    return false;
  }
  bool ok = load_from_memory(bytes->data(), bytes->size(), Paths::parent(real), out, path);
  // Set only now because load_from_memory resets out. The meshes copied an empty path during
  // conversion, so they are filled in as well.
  out.path = path;
  for (MeshData& m : out.meshes) m.path = path;
  return ok;
}

bool GltfLoader::load_from_memory(const uint8_t* bytes, size_t size, const std::string& base_dir, SceneDesc& out,
                                  const std::string& what) {
  out = SceneDesc();
  // The lower limit lets the four-byte comparison below stay inside the buffer; the upper one is
  // there because tinygltf takes the length as an unsigned int.
  if (!bytes || size < 4 || size > size_t(UINT32_MAX)) {
    log_warn(strf("Assets: glTF %s: empty or too large", what.c_str()));
    return false;
  }
  tinygltf::TinyGLTF loader;
  // The callbacks receive a pointer to this copy, so it must live until parsing is done.
  std::string base = base_dir;
  tinygltf::FsCallbacks fs{&fs_exists, &fs_expand, &fs_read, &fs_write, &base};
  loader.SetFsCallbacks(fs);
  loader.SetImageLoader(&decode_image, nullptr);
  tinygltf::Model model;
  std::string err, warn;
  bool ok;
  // Binary glTF starts with these four bytes; anything else is parsed as JSON text.
  if (std::memcmp(bytes, "glTF", 4) == 0)
    ok = loader.LoadBinaryFromMemory(&model, &err, &warn, bytes, unsigned(size), base_dir);
  else
    ok = loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(bytes), unsigned(size), base_dir);
  if (!warn.empty()) log_warn(strf("Assets: glTF %s: %s", what.c_str(), warn.c_str()));
  if (!ok) {
    log_warn(strf("Assets: glTF %s: not a readable glTF file: %s", what.c_str(), err.empty() ? "unknown error" : err.c_str()));
    return false;
  }
  Ctx c{model, what, base_dir};
  return convert(c, out);
}

}  // namespace vt
