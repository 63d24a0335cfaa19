/*
 * Encodes a SceneDesc as glTF, either binary or JSON text. build copies the scene into a tinygltf
 * Model, with ModelBuilder packing vertex data, indices, key frames and embedded images into one
 * shared buffer, and serialise turns that Model into bytes. Meshes, nodes and skins keep their
 * positions so the indices between them stay valid, while materials are merged across meshes and
 * renumbered. The extras written here are the ones the loader looks for, so the two must change
 * together.
 */
#include "engine/assets/gltf_writer.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "engine/assets/file_util.h"
#include "engine/assets/gltf_common.h"
#include "engine/assets/image.h"
#include "engine/core/log.h"

namespace vt {

namespace {

// Appends data to buffer 0 and the matching views, accessors and materials to m, returning the
// index of the new entry. Entries are not removed or reordered, so an index already handed out
// stays valid.
class ModelBuilder {
 public:
  tinygltf::Model m;

  ModelBuilder() {
    // view writes straight to buffers[0], so it must exist from the start.
    m.buffers.emplace_back();
    m.asset.version = "2.0";
    m.asset.generator = "vantorra";
  }

  // Copies size bytes to the end of the buffer, so data may be freed afterwards but must not point
  // into that buffer. A target of 0 leaves the GPU use unstated, as for images, key frames and
  // bind matrices.
  int view(const void* data, size_t size, int target) {
    std::vector<unsigned char>& buf = m.buffers[0].data;
    while (buf.size() % 4) buf.push_back(0);
    tinygltf::BufferView v;
    v.buffer = 0;
    // Taken after the padding, so that it is a multiple of 4 as float and 32-bit accessors need. A
    // buffer of 10 bytes first gets 2 zeros and the view starts at 12.
    v.byteOffset = buf.size();
    v.byteLength = size;
    v.target = target;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    buf.insert(buf.end(), p, p + size);
    m.bufferViews.push_back(v);
    return int(m.bufferViews.size()) - 1;
  }

  // Float accessor of `count` elements with `comps` components; min/max for positions and times.
  int floats(const std::vector<float>& f, int type, size_t count, bool bounds, int target = TINYGLTF_TARGET_ARRAY_BUFFER) {
    tinygltf::Accessor a;
    a.bufferView = view(f.data(), f.size() * sizeof(float), target);
    a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    a.type = type;
    a.count = count;
    if (bounds && count > 0) {
      // The component count comes from the data, so f must hold count whole elements: 36 floats
      // for 12 elements gives 3. glTF demands these bounds for positions and for key times.
      size_t comps = f.size() / count;
      a.minValues.assign(comps, 1e30);
      a.maxValues.assign(comps, -1e30);
      for (size_t i = 0; i < count; ++i)
        for (size_t k = 0; k < comps; ++k) {
          a.minValues[k] = std::min(a.minValues[k], double(f[i * comps + k]));
          a.maxValues[k] = std::max(a.maxValues[k], double(f[i * comps + k]));
        }
    }
    m.accessors.push_back(a);
    return int(m.accessors.size()) - 1;
  }

  // Used for joint indices, so the type is fixed at VEC4 and v must hold 4 * count values.
  int ushorts(const std::vector<uint16_t>& v, size_t count) {
    tinygltf::Accessor a;
    a.bufferView = view(v.data(), v.size() * sizeof(uint16_t), TINYGLTF_TARGET_ARRAY_BUFFER);
    a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    a.type = TINYGLTF_TYPE_VEC4;
    a.count = count;
    m.accessors.push_back(a);
    return int(m.accessors.size()) - 1;
  }

  int indices(const std::vector<uint32_t>& v) {
    tinygltf::Accessor a;
    a.bufferView = view(v.data(), v.size() * sizeof(uint32_t), TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    // Indices are written as 32-bit whatever the mesh size, so no range check or conversion is
    // needed.
    a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    a.type = TINYGLTF_TYPE_SCALAR;
    a.count = v.size();
    m.accessors.push_back(a);
    return int(m.accessors.size()) - 1;
  }

  // Returns the existing index when an equal description was added before. This undoes the
  // loader's copying of materials into each mesh.
  int material(const MaterialDesc& d) {
    for (size_t i = 0; i < _materials.size(); ++i)
      if (_materials[i] == d) return int(i);
    tinygltf::Material gm;
    gm.name = d.name;
    gm.pbrMetallicRoughness.baseColorFactor = {d.albedo.r, d.albedo.g, d.albedo.b, d.albedo.a};
    gm.pbrMetallicRoughness.metallicFactor = d.metallic;
    gm.pbrMetallicRoughness.roughnessFactor = d.roughness;
    gm.emissiveFactor = {d.emission.r, d.emission.g, d.emission.b};
    gm.doubleSided = d.double_sided;
    // Blending wins when both flags are set, as glTF allows one mode per material.
    gm.alphaMode = d.transparent ? "BLEND" : (d.alpha_scissor ? "MASK" : "OPAQUE");
    gm.alphaCutoff = d.alpha_scissor_threshold;
    if (d.unshaded) {
      gm.extensions["KHR_materials_unlit"] = tinygltf::Value(tinygltf::Value::Object());
      if (std::find(m.extensionsUsed.begin(), m.extensionsUsed.end(), "KHR_materials_unlit") == m.extensionsUsed.end())
        m.extensionsUsed.push_back("KHR_materials_unlit");
    }
    Json ex = Json::object();
    // Written even when false, because the loader would otherwise decide from the presence of
    // vertex colours.
    ex["vertex_color"] = d.vertex_color_as_albedo;
    if (d.emission_energy != 1.0f) ex["emission_energy"] = d.emission_energy;
    gm.extras = json_to_gltf_value(ex);
    int image = -1;
    // Embedded pixels take priority over the path; the path is used only when there is no image or
    // it is empty.
    if (d.albedo_image && !d.albedo_image->empty()) {
      std::vector<uint8_t> png = d.albedo_image->png_bytes();
      tinygltf::Image gi;
      gi.name = d.albedo_image->name;
      gi.mimeType = "image/png";
      gi.bufferView = view(png.data(), png.size(), 0);
      m.images.push_back(gi);
      image = int(m.images.size()) - 1;
    } else if (!d.albedo_texture.empty()) {
      tinygltf::Image gi;
      gi.uri = d.albedo_texture;
      m.images.push_back(gi);
      image = int(m.images.size()) - 1;
    }
    if (image >= 0) {
      tinygltf::Texture t;
      t.source = image;
      m.textures.push_back(t);
      gm.pbrMetallicRoughness.baseColorTexture.index = int(m.textures.size()) - 1;
    }
    m.materials.push_back(gm);
    // Must stay in step with m.materials, since a match at position i is returned as the glTF
    // index.
    _materials.push_back(d);
    return int(m.materials.size()) - 1;
  }

 private:
  std::vector<MaterialDesc> _materials;
};

// N cannot be deduced from the argument, so callers name both parameters, as in flatten<Vec3, 3>.
// It must not exceed the number of components in V.
template <typename V, int N>
std::vector<float> flatten(const std::vector<V>& v) {
  std::vector<float> f;
  f.reserve(v.size() * N);
  for (const V& e : v)
    for (int k = 0; k < N; ++k) f.push_back(e[k]);
  return f;
}

std::vector<float> flatten_colors(const std::vector<Color>& v) {
  std::vector<float> f;
  for (const Color& c : v) f.insert(f.end(), {c.r, c.g, c.b, c.a});
  return f;
}

// Writes either a matrix or separate parts, since glTF does not allow both on one node. Animated
// nodes must have separate parts, so force_trs chooses them even for a sheared basis, where the
// shear is lost.
void set_transform(tinygltf::Node& gn, const Transform3D& xf, bool force_trs) {
  const glm::mat3& b = xf.basis.m;
  Vec3 s(glm::length(b[0]), glm::length(b[1]), glm::length(b[2]));
  // The dot products are compared with the column lengths, so the test depends on the angle and
  // not on the scale. Two columns of length 100 may have a dot product of up to 0.1.
  bool orthogonal = s.x > 1e-8f && s.y > 1e-8f && s.z > 1e-8f &&
                    std::fabs(glm::dot(b[0], b[1])) < 1e-5f * s.x * s.y &&
                    std::fabs(glm::dot(b[0], b[2])) < 1e-5f * s.x * s.z &&
                    std::fabs(glm::dot(b[1], b[2])) < 1e-5f * s.y * s.z;
  if (!orthogonal && !force_trs) {
    glm::mat4 mat = xf.to_mat4();
    gn.matrix.resize(16);
    for (int i = 0; i < 16; ++i) gn.matrix[size_t(i)] = mat[i / 4][i % 4];
    return;
  }
  // A mirrored basis cannot be expressed as a rotation, so the flip moves into the x scale. For
  // diag(1, -2, 1) the scale becomes (-1, 2, 1), and what remains is diag(-1, -1, 1), a half turn
  // about z.
  if (glm::determinant(b) < 0) s.x = -s.x;
  // A flattened axis has length 0 and is divided by 1 instead, which avoids NaN in the matrix.
  glm::mat3 r(b[0] / (s.x == 0 ? 1.0f : s.x), b[1] / (s.y == 0 ? 1.0f : s.y), b[2] / (s.z == 0 ? 1.0f : s.z));
  Quat q = glm::normalize(glm::quat_cast(r));
  // Identity parts are left out, and node_transform in the loader fills in the same defaults.
  if (xf.origin != Vec3(0)) gn.translation = {xf.origin.x, xf.origin.y, xf.origin.z};
  if (q != Quat(1, 0, 0, 0)) gn.rotation = {q.x, q.y, q.z, q.w};
  if (s != Vec3(1)) gn.scale = {s.x, s.y, s.z};
}

tinygltf::Model build(const SceneDesc& scene) {
  ModelBuilder mb;
  tinygltf::Model& m = mb.m;
  for (const MeshData& md : scene.meshes) {
    tinygltf::Mesh gm;
    gm.name = md.name;
    Json ex = md.metas.is_object() ? md.metas : Json::object();
    if (md.custom_aabb.has_volume()) {
      const AABB& a = md.custom_aabb;
      // Position first, then size, the order in which the loader reads the six numbers.
      ex["custom_aabb"] = Json::array({a.position.x, a.position.y, a.position.z, a.size.x, a.size.y, a.size.z});
    }
    if (!ex.empty()) gm.extras = json_to_gltf_value(ex);
    for (const MeshArrays& s : md.surfaces) {
      std::string why;
      if (!s.is_valid(&why)) {
        log_warn(strf("Assets: glTF writer: mesh \"%s\" surface \"%s\" skipped: bad %s", md.name.c_str(), s.name.c_str(), why.c_str()));
        continue;
      }
      tinygltf::Primitive p;
      p.mode = s.primitive == PrimitiveKind::LINES ? TINYGLTF_MODE_LINE : TINYGLTF_MODE_TRIANGLES;
      size_t n = s.positions.size();
      p.attributes["POSITION"] = mb.floats(flatten<Vec3, 3>(s.positions), TINYGLTF_TYPE_VEC3, n, true);
      if (!s.normals.empty()) p.attributes["NORMAL"] = mb.floats(flatten<Vec3, 3>(s.normals), TINYGLTF_TYPE_VEC3, n, false);
      if (!s.tangents.empty()) p.attributes["TANGENT"] = mb.floats(flatten<Vec4, 4>(s.tangents), TINYGLTF_TYPE_VEC4, n, false);
      if (!s.uvs.empty()) p.attributes["TEXCOORD_0"] = mb.floats(flatten<Vec2, 2>(s.uvs), TINYGLTF_TYPE_VEC2, n, false);
      if (!s.uv2s.empty()) p.attributes["TEXCOORD_1"] = mb.floats(flatten<Vec2, 2>(s.uv2s), TINYGLTF_TYPE_VEC2, n, false);
      if (!s.colors.empty()) p.attributes["COLOR_0"] = mb.floats(flatten_colors(s.colors), TINYGLTF_TYPE_VEC4, n, false);
      if (!s.custom.empty()) p.attributes["_CUSTOM0"] = mb.floats(s.custom, TINYGLTF_TYPE_SCALAR, n, false);
      if (!s.bones.empty()) {
        // glTF holds four influences per attribute, so 8 per vertex are split into JOINTS_0 and
        // JOINTS_1 with matching weights. The source index is the same formula the loader uses to
        // store them.
        int sets = s.bones_per_vertex / 4;
        for (int set = 0; set < sets; ++set) {
          std::vector<uint16_t> j;
          std::vector<float> w;
          for (size_t i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k) {
              size_t src = i * size_t(s.bones_per_vertex) + size_t(set * 4 + k);
              j.push_back(s.bones[src]);
              w.push_back(s.weights[src]);
            }
          p.attributes[strf("JOINTS_%d", set)] = mb.ushorts(j, n);
          p.attributes[strf("WEIGHTS_%d", set)] = mb.floats(w, TINYGLTF_TYPE_VEC4, n, false);
        }
      }
      if (!s.indices.empty()) p.indices = mb.indices(s.indices);
      // Translates the mesh's own material index into the model-wide one.
      if (s.material >= 0 && s.material < int(md.materials.size())) p.material = mb.material(md.materials[size_t(s.material)]);
      if (!s.name.empty()) p.extras = json_to_gltf_value(Json{{"name", s.name}});
      gm.primitives.push_back(std::move(p));
    }
    // Added even if no surface was valid, so that node mesh indices still point at the right
    // entry.
    m.meshes.push_back(std::move(gm));
  }
  // Has to be known before the nodes are written, because set_transform needs it to choose between
  // matrix and parts.
  std::vector<char> animated(scene.nodes.size(), 0);
  for (const AnimationClip& a : scene.animations)
    for (const AnimationTrack& t : a.tracks)
      if (t.node >= 0 && t.node < int(animated.size())) animated[size_t(t.node)] = 1;
  for (size_t i = 0; i < scene.nodes.size(); ++i) {
    const SceneNodeDesc& n = scene.nodes[i];
    tinygltf::Node gn;
    gn.name = n.name;
    set_transform(gn, n.transform, animated[i]);
    gn.mesh = n.mesh >= 0 && n.mesh < int(scene.meshes.size()) ? n.mesh : -1;
    gn.skin = n.skin >= 0 && n.skin < int(scene.skins.size()) ? n.skin : -1;
    for (int c : n.children)
      if (c >= 0 && c < int(scene.nodes.size())) gn.children.push_back(c);
    if (n.extras.is_object() && !n.extras.empty()) gn.extras = json_to_gltf_value(n.extras);
    m.nodes.push_back(std::move(gn));
  }
  tinygltf::Scene gs;
  gs.name = scene.name;
  for (int r : scene.roots)
    if (r >= 0 && r < int(scene.nodes.size())) gs.nodes.push_back(r);
  m.scenes.push_back(gs);
  m.defaultScene = 0;
  for (const SkinDesc& s : scene.skins) {
    tinygltf::Skin sk;
    sk.name = s.name;
    sk.joints = s.joints;
    sk.skeleton = s.skeleton;
    // Without exactly one matrix per joint the field stays unset, which glTF reads as identity.
    if (!s.inverse_binds.empty() && s.inverse_binds.size() == s.joints.size()) {
      std::vector<float> f;
      for (const Transform3D& t : s.inverse_binds) {
        glm::mat4 mat = t.to_mat4();
        for (int k = 0; k < 16; ++k) f.push_back(mat[k / 4][k % 4]);
      }
      sk.inverseBindMatrices = mb.floats(f, TINYGLTF_TYPE_MAT4, s.inverse_binds.size(), false, 0);
    }
    m.skins.push_back(std::move(sk));
  }
  for (const AnimationClip& a : scene.animations) {
    tinygltf::Animation ga;
    ga.name = a.name;
    for (const AnimationTrack& t : a.tracks) {
      if (t.node < 0 || t.node >= int(scene.nodes.size()) || t.times.empty()) continue;
      size_t per_key = t.interpolation == TrackInterpolation::CUBIC ? 3 : 1;
      // Cubic tracks need three values per key, so 4 times go with 12 values; a track that doesn't
      // fit is left out.
      if (t.values.size() != t.times.size() * per_key) continue;
      tinygltf::AnimationSampler smp;
      smp.input = mb.floats(t.times, TINYGLTF_TYPE_SCALAR, t.times.size(), true, 0);
      bool rot = t.path == TrackPath::ROTATION;
      std::vector<float> out;
      for (const Vec4& v : t.values) {
        out.insert(out.end(), {v.x, v.y, v.z});
        // w belongs only to rotations; for the other paths it is padding and is dropped to give
        // VEC3.
        if (rot) out.push_back(v.w);
      }
      smp.output = mb.floats(out, rot ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3, t.values.size(), false, 0);
      smp.interpolation = t.interpolation == TrackInterpolation::STEP ? "STEP"
                          : t.interpolation == TrackInterpolation::CUBIC ? "CUBICSPLINE"
                                                                         : "LINEAR";
      ga.samplers.push_back(smp);
      tinygltf::AnimationChannel ch;
      ch.sampler = int(ga.samplers.size()) - 1;
      ch.target_node = t.node;
      ch.target_path = t.path == TrackPath::TRANSLATION ? "translation" : rot ? "rotation" : "scale";
      ga.channels.push_back(ch);
    }
    m.animations.push_back(std::move(ga));
  }
  // glTF requires a buffer to be at least one byte long, so a scene without any data gets none.
  if (m.buffers[0].data.empty()) m.buffers.clear();
  return m;
}

// Returns an empty string on failure, which write treats as an error. Text output is indented,
// binary is not.
std::string serialise(const SceneDesc& scene, bool binary) {
  tinygltf::Model m = build(scene);
  tinygltf::TinyGLTF writer;
  std::ostringstream os;
  if (!writer.WriteGltfSceneToStream(&m, os, !binary, binary)) return "";
  return os.str();
}

}  // namespace

std::vector<uint8_t> GltfWriter::to_glb(const SceneDesc& scene) {
  std::string s = serialise(scene, true);
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::string GltfWriter::to_gltf_text(const SceneDesc& scene) { return serialise(scene, false); }

// Only the extension "gltf" selects text; any other gives binary, whatever it is. Nothing is
// written to path unless encoding succeeded.
bool GltfWriter::write(const SceneDesc& scene, const std::string& path) {
  bool text = file_extension(path) == "gltf";
  std::string bytes = serialise(scene, !text);
  if (bytes.empty()) {
    log_error(strf("Assets: glTF writer: could not encode %s", path.c_str()));
    return false;
  }
  return write_file_atomic(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "Assets");
}

}  // namespace vt
