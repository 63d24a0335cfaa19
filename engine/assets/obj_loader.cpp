/*
 * Turns OBJ text into a MeshData with one surface per shape and material. Loading from a path
 * looks for the material library next to the OBJ, then hands both texts to the parsing step, which
 * uses tinyobjloader. Materials are copied first because faces refer to them by index; faces are
 * then checked, grouped and given shared vertices. Faces that fail the check are skipped and
 * counted, while a parse failure ends the load.
 */
#include "engine/assets/obj_loader.h"

#include <tiny_obj_loader.h>

#include <map>
#include <sstream>
#include <tuple>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/text.h"

namespace vt {

namespace {

// The material library named by the OBJ, reduced to a file name inside the OBJ's folder.
std::string mtl_name(const std::string& obj_text) {
  std::istringstream in(obj_text);
  std::string line;
  for (int guard = 0; guard < 1000000 && std::getline(in, line); ++guard) {
    size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos || line.compare(p, 6, "mtllib") != 0) continue;
    // The first mtllib line decides, and a folder in it is dropped: "mtllib ../lib/a.mtl" gives
    // a.mtl.
    std::string name = text_trim(std::string_view(line).substr(p + 6), " \t\r");
    return name.empty() ? "" : Paths::file_name(name);
  }
  return "";
}

}  // namespace

bool ObjLoader::load(const std::string& path, MeshData& out) {
  out = MeshData();
  std::string real = Paths::globalize(path);
  auto text = Paths::read_text(real);
  if (!text) {
    log_warn(strf("Assets: OBJ %s: cannot read the file", path.c_str()));
    return false;
  }
  std::string mtl;
  std::string lib = mtl_name(*text);
  if (!lib.empty() && lib != "." && lib != "..") {
    auto m = Paths::read_text(Paths::join(Paths::parent(real), lib));
    if (m) mtl = *m;
    else log_warn(strf("Assets: OBJ %s: material library %s not found, using defaults", path.c_str(), lib.c_str()));
  }
  bool ok = load_from_text(*text, mtl, out, path);
  // Set after load_from_text, which resets out; it is filled in even when parsing failed.
  out.path = path;
  return ok;
}

bool ObjLoader::load_from_text(const std::string& obj_text, const std::string& mtl_text, MeshData& out,
                               const std::string& what) {
  out = MeshData();
  tinyobj::ObjReaderConfig cfg;
  cfg.triangulate = true;
  cfg.vertex_color = true;
  tinyobj::ObjReader reader;
  if (!reader.ParseFromString(obj_text, mtl_text, cfg)) {
    log_warn(strf("Assets: OBJ %s: not a readable OBJ file: %s", what.c_str(), reader.Error().c_str()));
    return false;
  }
  const tinyobj::attrib_t& at = reader.GetAttrib();
  const auto& mats = reader.GetMaterials();
  for (const tinyobj::material_t& m : mats) {
    MaterialDesc d;
    d.name = m.name;
    d.albedo = Color(m.diffuse[0], m.diffuse[1], m.diffuse[2], m.dissolve);
    d.emission = Color(m.emission[0], m.emission[1], m.emission[2], 1.0f);
    d.transparent = m.dissolve < 1.0f;
    // tinyobjloader leaves roughness at 0 when the library does not give it, so 0 is taken as
    // fully rough.
    d.roughness = m.roughness > 0.0f ? m.roughness : 1.0f;
    d.metallic = m.metallic;
    d.albedo_texture = m.diffuse_texname;
    out.materials.push_back(d);
  }
  size_t nv = at.vertices.size() / 3, nn = at.normals.size() / 3, nt = at.texcoords.size() / 2;
  // tinyobjloader fills in white for vertices without a colour, so a file whose values are all 1
  // gets no colour channel.
  bool colored = false;
  for (float c : at.colors)
    if (c != 1.0f) colored = true;
  size_t bad = 0;
  for (const tinyobj::shape_t& shape : reader.GetShapes()) {
    const auto& idx = shape.mesh.indices;
    size_t faces = shape.mesh.num_face_vertices.size();
    // Group faces by material, in first-seen order.
    std::vector<int> order;
    std::map<int, MeshArrays> by_mat;
    std::map<int, std::map<std::tuple<int, int, int>, uint32_t>> seen;
    size_t offset = 0;
    for (size_t f = 0; f < faces; ++f) {
      size_t fv = shape.mesh.num_face_vertices[f];
      int mat = f < shape.mesh.material_ids.size() ? shape.mesh.material_ids[f] : -1;
      // A material index past the end of the list puts the face in the no-material group.
      if (mat >= int(out.materials.size())) mat = -1;
      if (offset + fv > idx.size()) break;
      bool ok = fv == 3;
      for (size_t k = 0; k < fv && ok; ++k) {
        const tinyobj::index_t& i = idx[offset + k];
        // A negative normal or texcoord index means the corner has none; a position is required.
        ok = i.vertex_index >= 0 && size_t(i.vertex_index) < nv && (i.normal_index < 0 || size_t(i.normal_index) < nn) &&
             (i.texcoord_index < 0 || size_t(i.texcoord_index) < nt);
      }
      if (!ok) {
        ++bad;
        // The offset must also move past a skipped face, or the faces after it would read the
        // wrong corners.
        offset += fv;
        continue;
      }
      // Must come before by_mat[mat], which creates the entry and would make the count non-zero.
      if (!by_mat.count(mat)) order.push_back(mat);
      MeshArrays& s = by_mat[mat];
      auto& dedupe = seen[mat];
      for (size_t k = 0; k < fv; ++k) {
        const tinyobj::index_t& i = idx[offset + k];
        // Corners share a vertex when all three indices match. A cube with 8 positions and flat
        // normals needs 24 vertices, since each position appears with 3 different normals.
        auto key = std::make_tuple(i.vertex_index, i.normal_index, i.texcoord_index);
        auto it = dedupe.find(key);
        if (it == dedupe.end()) {
          size_t v = size_t(i.vertex_index);
          s.positions.push_back(Vec3(at.vertices[v * 3], at.vertices[v * 3 + 1], at.vertices[v * 3 + 2]));
          // Once the file has normals, each vertex gets one, pointing up if its corner has none,
          // so the channel stays as long as positions.
          if (nn) {
            Vec3 n(0, 1, 0);
            if (i.normal_index >= 0) {
              size_t q = size_t(i.normal_index);
              n = Vec3(at.normals[q * 3], at.normals[q * 3 + 1], at.normals[q * 3 + 2]);
            }
            s.normals.push_back(n);
          }
          if (nt) {
            Vec2 t(0);
            if (i.texcoord_index >= 0) {
              size_t q = size_t(i.texcoord_index);
              t = Vec2(at.texcoords[q * 2], 1.0f - at.texcoords[q * 2 + 1]);  // images start at the top
            }
            s.uvs.push_back(t);
          }
          if (colored && at.colors.size() >= (v + 1) * 3)
            s.colors.push_back(Color(at.colors[v * 3], at.colors[v * 3 + 1], at.colors[v * 3 + 2], 1.0f));
          it = dedupe.emplace(key, uint32_t(s.positions.size() - 1)).first;
        }
        s.indices.push_back(it->second);
      }
      offset += fv;
    }
    for (int mat : order) {
      MeshArrays s = std::move(by_mat[mat]);
      s.name = shape.name;
      s.material = mat;
      // Colours cover all vertices or are dropped, as a partial channel would fail
      // MeshArrays::is_valid.
      if (s.colors.size() != s.positions.size()) s.colors.clear();
      out.surfaces.push_back(std::move(s));
    }
  }
  if (bad) log_warn(strf("Assets: OBJ %s: %zu faces with bad indices skipped", what.c_str(), bad));
  return true;
}

}  // namespace vt
