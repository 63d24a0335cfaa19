/*
 * Assembles a mesh vertex by vertex: the setters hold current attribute values, and add_vertex()
 * writes them to every channel whose bit is set in _has. Later steps work on the whole arrays, and
 * their order matters. Normals generated before index() keep hard edges, because vertices with
 * different normals are not merged; generated after it, they are smoothed across the merged
 * vertices. commit() returns a copy, so building can go on.
 */
#include "engine/assets/surface_tool.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

namespace vt {

// Clears the arrays and the channel bits but not the current attribute values. These are written
// again only once their setter has been called or their channel regenerated.
void SurfaceTool::begin(PrimitiveKind kind) {
  _arrays = MeshArrays();
  _arrays.primitive = kind;
  _has = 0;
}

// Keeps at most eight pairs, sets unused slots to zero and stores the weights as given, without
// normalising them.
void SurfaceTool::set_bones(const std::vector<int>& bones, const std::vector<float>& weights) {
  _bones.fill(0);
  _weights.fill(0.0f);
  size_t n = std::min<size_t>(8, std::min(bones.size(), weights.size()));
  for (size_t i = 0; i < n; ++i) {
    _bones[i] = uint16_t(std::clamp(bones[i], 0, 65535));
    _weights[i] = weights[i];
  }
  if (n > 4 && _arrays.bones_per_vertex == 4) {
    // Widen what was already added from four to eight per vertex.
    std::vector<uint16_t> b;
    std::vector<float> w;
    for (size_t v = 0; v < _arrays.positions.size(); ++v) {
      // Every vertex moves to a stride of eight before the next one is added, as one mesh cannot
      // mix strides. Vertex 1's entries go from slots 4 to 7 to slots 8 to 11, and 12 to 15 become
      // zero.
      for (int k = 0; k < 8; ++k) {
        b.push_back(k < 4 && !_arrays.bones.empty() ? _arrays.bones[v * 4 + size_t(k)] : 0);
        w.push_back(k < 4 && !_arrays.weights.empty() ? _arrays.weights[v * 4 + size_t(k)] : 0.0f);
      }
    }
    _arrays.bones_per_vertex = 8;
    if (!_arrays.bones.empty()) {
      _arrays.bones = std::move(b);
      _arrays.weights = std::move(w);
    }
  }
  _has |= MESH_FORMAT_BONES | MESH_FORMAT_WEIGHTS;
}

void SurfaceTool::add_vertex(const Vec3& p) {
  MeshArrays& a = _arrays;
  size_t before = a.positions.size();
  // A channel first set after some vertices were added is back-filled with defaults.
  auto fill = [&](auto& vec, auto value) {
    // Earlier vertices take the value current now: if a colour is first set before the fourth
    // vertex, the first three get that colour too. Bones differ, as their gap is filled with
    // zeros.
    if (vec.size() < before) vec.resize(before, value);
    vec.push_back(value);
  };
  a.positions.push_back(p);
  if (_has & MESH_FORMAT_NORMAL) fill(a.normals, _normal);
  if (_has & MESH_FORMAT_COLOR) fill(a.colors, _color);
  if (_has & MESH_FORMAT_UV) fill(a.uvs, _uv);
  if (_has & MESH_FORMAT_UV2) fill(a.uv2s, _uv2);
  if (_has & MESH_FORMAT_TANGENT) fill(a.tangents, _tangent);
  if (_has & MESH_FORMAT_CUSTOM) fill(a.custom, _custom);
  if (_has & MESH_FORMAT_BONES) {
    size_t per = size_t(a.bones_per_vertex);
    if (a.bones.size() < before * per) {
      a.bones.resize(before * per, 0);
      a.weights.resize(before * per, 0.0f);
    }
    for (size_t k = 0; k < per; ++k) {
      a.bones.push_back(_bones[k]);
      a.weights.push_back(_weights[k]);
    }
  }
}

void SurfaceTool::append_from(const MeshArrays& src, const Transform3D& xf) {
  if (src.positions.empty()) return;
  // Normals need the inverse transpose to stay perpendicular under uneven scaling. Doubling x
  // turns a normal along (1, 1, 0) into (0.5, 1, 0) before normalising. Tangents lie in the
  // surface, so they use the plain basis.
  Basis nb = xf.basis.inverse().transposed();
  // Must be read before vertices are added, as it is the offset for the new indices: with 3
  // vertices present, source index 0 becomes 3.
  uint32_t base = uint32_t(_arrays.positions.size());
  bool src_indexed = !src.indices.empty();
  if (src_indexed && _arrays.indices.empty() && base > 0) {
    // Keep the index list meaningful: index what is already here one to one.
    for (uint32_t i = 0; i < base; ++i) _arrays.indices.push_back(i);
  }
  for (size_t i = 0; i < src.positions.size(); ++i) {
    // The setters change the current values, so the last source vertex's attributes stay in force
    // for vertices added afterwards.
    if (!src.normals.empty()) set_normal(safe_normalize(nb.xform(src.normals[i])));
    if (!src.colors.empty()) set_color(src.colors[i]);
    if (!src.uvs.empty()) set_uv(src.uvs[i]);
    if (!src.uv2s.empty()) set_uv2(src.uv2s[i]);
    if (!src.tangents.empty()) {
      Vec3 t = safe_normalize(xf.basis.xform(Vec3(src.tangents[i])), Vec3(1, 0, 0));
      set_tangent(Vec4(t, src.tangents[i].w));
    }
    if (!src.custom.empty()) set_custom(src.custom[i]);
    if (!src.bones.empty()) {
      size_t per = size_t(src.bones_per_vertex);
      std::vector<int> b(per);
      std::vector<float> w(per);
      for (size_t k = 0; k < per; ++k) {
        b[k] = src.bones[i * per + k];
        w[k] = src.weights[i * per + k];
      }
      set_bones(b, w);
    }
    add_vertex(xf.xform(src.positions[i]));
  }
  if (src_indexed) {
    for (uint32_t idx : src.indices) _arrays.indices.push_back(base + idx);
  } else if (!_arrays.indices.empty()) {
    // The target already draws by index, so vertices from an unindexed source would not be drawn
    // without entries of their own.
    for (uint32_t i = 0; i < uint32_t(src.positions.size()); ++i) _arrays.indices.push_back(base + i);
  }
}

void SurfaceTool::generate_normals(bool flip) {
  MeshArrays& a = _arrays;
  if (a.primitive != PrimitiveKind::TRIANGLES || a.positions.empty()) return;
  // Existing normals are discarded, and each triangle adds to its three corners. Shared vertices
  // therefore average their faces, while unindexed ones belong to a single triangle and come out
  // flat.
  a.normals.assign(a.positions.size(), Vec3(0));
  size_t count = a.draw_count() / 3;
  auto idx = [&](size_t k) { return a.indices.empty() ? uint32_t(k) : a.indices[k]; };
  for (size_t t = 0; t < count; ++t) {
    uint32_t i0 = idx(t * 3), i1 = idx(t * 3 + 1), i2 = idx(t * 3 + 2);
    if (i0 >= a.positions.size() || i1 >= a.positions.size() || i2 >= a.positions.size()) continue;
    // Area-weighted: the unnormalised cross product.
    Vec3 n = glm::cross(a.positions[i1] - a.positions[i0], a.positions[i2] - a.positions[i0]);
    if (flip) n = -n;
    a.normals[i0] += n;
    a.normals[i1] += n;
    a.normals[i2] += n;
  }
  for (Vec3& n : a.normals) n = safe_normalize(n);
  _has |= MESH_FORMAT_NORMAL;
}

void SurfaceTool::generate_tangents() {
  MeshArrays& a = _arrays;
  if (a.primitive != PrimitiveKind::TRIANGLES || a.positions.empty()) return;
  if (a.normals.size() != a.positions.size()) generate_normals();
  size_t n = a.positions.size();
  std::vector<Vec3> tan(n, Vec3(0)), bit(n, Vec3(0));
  bool has_uv = a.uvs.size() == n;
  auto idx = [&](size_t k) { return a.indices.empty() ? uint32_t(k) : a.indices[k]; };
  if (has_uv) {
    for (size_t t = 0; t < a.draw_count() / 3; ++t) {
      uint32_t i0 = idx(t * 3), i1 = idx(t * 3 + 1), i2 = idx(t * 3 + 2);
      if (i0 >= n || i1 >= n || i2 >= n) continue;
      Vec3 e1 = a.positions[i1] - a.positions[i0], e2 = a.positions[i2] - a.positions[i0];
      Vec2 d1 = a.uvs[i1] - a.uvs[i0], d2 = a.uvs[i2] - a.uvs[i0];
      float det = d1.x * d2.y - d2.x * d1.y;
      // A triangle whose UVs span no area gives no direction, and dividing by its determinant
      // would blow up.
      if (std::fabs(det) < 1e-12f) continue;
      float r = 1.0f / det;
      // Solves e1 = d1.x * T + d1.y * B and the same for e2. With e1 = (1,0,0), e2 = (1,1,0), d1 =
      // (1,0) and d2 = (1,-1), det is -1, the tangent is (1,0,0) and the bitangent (0,-1,0).
      Vec3 sd = (e1 * d2.y - e2 * d1.y) * r;
      Vec3 td = (e2 * d1.x - e1 * d2.x) * r;
      for (uint32_t i : {i0, i1, i2}) {
        tan[i] += sd;
        bit[i] += td;
      }
    }
  }
  a.tangents.resize(n);
  for (size_t i = 0; i < n; ++i) {
    Vec3 nn = a.normals[i];
    // Removes the part along the normal, since the sum over several triangles need not be
    // perpendicular to it.
    Vec3 t = tan[i] - nn * glm::dot(nn, tan[i]);
    if (glm::length(t) < 1e-8f) {
      // No UV direction: any vector perpendicular to the normal.
      Vec3 ref = std::fabs(nn.x) < 0.9f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
      // The two cross products project ref onto the plane of the normal. The 0.9 test above keeps
      // ref from being nearly parallel to it, which would leave almost nothing.
      t = glm::cross(ref, nn);
      t = glm::cross(nn, t);
    }
    t = safe_normalize(t, Vec3(1, 0, 0));
    // w records whether cross(normal, tangent) agrees with the UV bitangent. In the example above
    // with a +Z normal, the cross product is +Y and the bitangent -Y, so w is -1. Without UVs the
    // sum is zero and w is 1.
    float w = glm::dot(glm::cross(nn, t), bit[i]) < 0.0f ? -1.0f : 1.0f;
    a.tangents[i] = Vec4(t, w);
  }
  _has |= MESH_FORMAT_TANGENT;
}

void SurfaceTool::index() {
  MeshArrays& a = _arrays;
  if (!a.indices.empty() || a.positions.empty()) return;
  size_t n = a.positions.size();
  size_t per = size_t(a.bones_per_vertex);
  // Key on the exact bytes of every channel of a vertex.
  auto key_of = [&](size_t i) {
    // The bytes need no separators, as every vertex contributes the same channels. There is no
    // tolerance: even 0.0 and -0.0 count as different. Each channel in use must hold an entry for
    // every vertex.
    std::vector<uint8_t> k;
    auto put = [&](const void* p, size_t s) {
      const uint8_t* b = static_cast<const uint8_t*>(p);
      k.insert(k.end(), b, b + s);
    };
    put(&a.positions[i], sizeof(Vec3));
    if (!a.normals.empty()) put(&a.normals[i], sizeof(Vec3));
    if (!a.colors.empty()) put(&a.colors[i], sizeof(Color));
    if (!a.uvs.empty()) put(&a.uvs[i], sizeof(Vec2));
    if (!a.uv2s.empty()) put(&a.uv2s[i], sizeof(Vec2));
    if (!a.tangents.empty()) put(&a.tangents[i], sizeof(Vec4));
    if (!a.custom.empty()) put(&a.custom[i], sizeof(float));
    if (!a.bones.empty()) {
      put(&a.bones[i * per], per * sizeof(uint16_t));
      put(&a.weights[i * per], per * sizeof(float));
    }
    return k;
  };
  std::map<std::vector<uint8_t>, uint32_t> seen;
  // Starts empty, so anything that must survive is copied by hand. A new per-vertex channel has to
  // be added both to the key and to the copying below, or index() would drop it.
  MeshArrays out;
  out.name = a.name;
  out.primitive = a.primitive;
  out.material = a.material;
  out.bones_per_vertex = a.bones_per_vertex;
  for (size_t i = 0; i < n; ++i) {
    // emplace() leaves an existing key alone and returns its index, so the first occurrence wins
    // and order is kept. Two triangles of a quad, 6 vertices with 4 distinct, become 4 vertices
    // and 6 indices.
    auto [it, fresh] = seen.emplace(key_of(i), uint32_t(out.positions.size()));
    if (fresh) {
      out.positions.push_back(a.positions[i]);
      if (!a.normals.empty()) out.normals.push_back(a.normals[i]);
      if (!a.colors.empty()) out.colors.push_back(a.colors[i]);
      if (!a.uvs.empty()) out.uvs.push_back(a.uvs[i]);
      if (!a.uv2s.empty()) out.uv2s.push_back(a.uv2s[i]);
      if (!a.tangents.empty()) out.tangents.push_back(a.tangents[i]);
      if (!a.custom.empty()) out.custom.push_back(a.custom[i]);
      for (size_t k = 0; k < per && !a.bones.empty(); ++k) {
        out.bones.push_back(a.bones[i * per + k]);
        out.weights.push_back(a.weights[i * per + k]);
      }
    }
    out.indices.push_back(it->second);
  }
  _arrays = std::move(out);
}

MeshArrays SurfaceTool::commit(const std::string& name, int material) const {
  MeshArrays out = _arrays;
  size_t n = out.positions.size();
  // Channels set part-way are padded so every channel has one entry per vertex.
  if (!out.normals.empty()) out.normals.resize(n, _normal);
  // An empty channel stays empty, which marks it as unused; padding takes the current value.
  if (!out.colors.empty()) out.colors.resize(n, _color);
  if (!out.uvs.empty()) out.uvs.resize(n, _uv);
  if (!out.uv2s.empty()) out.uv2s.resize(n, _uv2);
  if (!out.tangents.empty()) out.tangents.resize(n, _tangent);
  if (!out.custom.empty()) out.custom.resize(n, _custom);
  if (!out.bones.empty()) {
    out.bones.resize(n * size_t(out.bones_per_vertex), 0);
    out.weights.resize(n * size_t(out.bones_per_vertex), 0.0f);
  }
  // An empty name or a negative material keeps what the arrays already hold.
  if (!name.empty()) out.name = name;
  if (material >= 0) out.material = material;
  return out;
}

}  // namespace vt
