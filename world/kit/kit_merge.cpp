/*
 * Turns rows of placed kit pieces into merged vertex arrays, and those arrays into mesh nodes.
 * `groups` walks the surfaces of each row, lets the row's tint rule recolour or split them, and
 * hands the resulting parts to `append`, which copies the transformed vertices into the group of
 * that cell, prop flag and kind. `nodes` then consumes the groups: its tint and frost go into the
 * material, while the row tints are already in the vertex colours.
 */
#include "world/kit/kit_merge.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/kit/hex_kit.h"

namespace vt {

namespace {

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

struct Part {
  std::string kind;
  std::vector<Color> colours;
  std::vector<uint32_t> indices;
};

// Copies all of src's vertices, even those the part does not index, so the part's indices stay
// valid once shifted by the count already in the group: with 100 vertices present, index 2 becomes
// 102. Missing normals become up and missing colours white, which keeps the arrays equally long.
// uv must be the same for each call on one group, or uvs would fall out of step with positions.
void append(MeshArrays& g, const MeshArrays& src, const Transform3D& xf, const Part& part, bool uv) {
  const uint32_t base = uint32_t(g.positions.size());
  const Basis nb = xf.basis.inverse().transposed();
  for (size_t v = 0; v < src.positions.size(); ++v) {
    g.positions.push_back(xf.xform(src.positions[v]));
    const Vec3 n = v < src.normals.size() ? nb.xform(src.normals[v]) : Vec3(0, 1, 0);
    const float l = glm::length(n);
    g.normals.push_back(l > 1e-12f ? n / l : Vec3(0, 1, 0));
    g.colors.push_back(v < part.colours.size() ? part.colours[v] : Color(1, 1, 1, 1));
    if (uv) {
      // Roof tiles keep their size on scaled houses.
      const float k = xf.basis.get_scale().y / HexKit::SCALE;
      g.uvs.push_back(v < src.uvs.size() ? src.uvs[v] * k : Vec2(0.0f));
    }
  }
  for (uint32_t i : part.indices) g.indices.push_back(base + i);
}

}  // namespace

// The divisor 0.12 is the brightness that leaves the rule's colour unchanged. A grey of 0.06 gives
// f = 0.5, black is held at 0.45, and anything from about 0.204 up is held at 1.7. Alpha stays the
// vertex's own.
Color KitMerge::weathered(const Color& c, const Color& rule) {
  const float f = std::clamp((0.5f * c.r + 0.35f * c.g + 0.15f * c.b) / 0.12f, 0.45f, 1.7f);
  return Color(rule.r * f, rule.g * f, rule.b * f, c.a);
}

KitMerge::Groups KitMerge::groups(const std::vector<Row>& rows, float frost) {
  Groups out;
  for (const Row& row : rows) {
    const std::shared_ptr<Mesh> mesh = HexKit::mesh(row.piece);
    if (!mesh) continue;
    const std::vector<std::string>& kinds = HexKit::kinds(row.piece);
    for (int k = 0; k < mesh->surface_count(); ++k) {
      const MeshArrays& src = HexKit::arrays(row.piece, k);
      if (src.positions.empty()) continue;
      std::string kind = size_t(k) < kinds.size() ? kinds[size_t(k)] : "plain";
      // The tint rule is looked up by the kit's own kind, so a "plain" rule still applies to a
      // rock whose kind is swapped to stone.
      const std::string rule_kind = kind;
      if (frost > 0.0f && kind == "plain" && (starts(row.piece, "rock") || starts(row.piece, "mountain"))) kind = "stone";
      std::vector<Color> colours = src.colors;
      colours.resize(src.positions.size(), Color(1, 1, 1, 1));
      std::vector<uint32_t> indices = src.indices;
      if (indices.empty())
        for (uint32_t i = 0; i < uint32_t(src.positions.size()); ++i) indices.push_back(i);
      std::vector<Part> parts;
      auto rule = row.tint.find(rule_kind);
      if (rule != row.tint.end() && rule->second.mode == "canvas") {
        // Both parts keep the full colour list because append looks colours up by source vertex. A
        // triangle with corner reds 0.5, 0.6 and 0.4 fails at one corner and stays in rest.
        Part canvas{"plaster", std::vector<Color>(colours.size(), rule->second.colour), {}};
        Part rest{kind, colours, {}};
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
          const bool light = colours[indices[t]].r > CANVAS_RED && colours[indices[t + 1]].r > CANVAS_RED &&
                             colours[indices[t + 2]].r > CANVAS_RED;
          Part& to = light ? canvas : rest;
          to.indices.insert(to.indices.end(), {indices[t], indices[t + 1], indices[t + 2]});
        }
        parts.push_back(std::move(rest));
        parts.push_back(std::move(canvas));
      } else if (rule != row.tint.end()) {
        for (Color& c : colours) c = weathered(c, rule->second.colour);
        parts.push_back({kind, colours, indices});
      } else {
        parts.push_back({kind, colours, indices});
      }
      for (const Part& part : parts) {
        // Skipped before `out` is touched, so a part without triangles neither creates a group nor
        // copies vertices into one.
        if (part.indices.empty()) continue;
        MeshArrays& g = out[Key{row.cell, row.prop, part.kind}];
        append(g, src, row.xf, part, part.kind == "roof");
      }
    }
  }
  return out;
}

std::string KitMerge::name_of(const Key& k) {
  return strf("%s_%s_%d_%d", k.prop ? "Props" : "Kit", k.kind.c_str(), k.cell.first, k.cell.second);
}

// Takes the groups by value because their arrays are moved into the meshes.
std::vector<std::unique_ptr<MeshInstance3D>> KitMerge::nodes(Groups groups, float frost, uint32_t layers,
                                                             const std::map<std::string, Color>& kit_tint) {
  std::vector<std::unique_ptr<MeshInstance3D>> out;
  for (auto& [key, arrays] : groups) {
    if (arrays.indices.empty()) continue;
    auto it = kit_tint.find(key.kind);
    const Color tint = it != kit_tint.end() ? it->second : Color(1, 1, 1, 1);
    const float f = key.prop ? std::min(frost, PROP_FROST_MAX) : frost;
    MeshData md;
    md.name = name_of(key);
    arrays.name = key.kind;
    md.add_surface(std::move(arrays));
    auto mesh = Mesh::create(std::move(md));
    if (mesh->surface_count() > 0) mesh->set_surface_material(0, HexKit::material(key.kind, tint, f));
    auto node = std::make_unique<MeshInstance3D>(name_of(key));
    node->set_mesh(mesh);
    node->set_layer_mask(layers);
    node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    node->set_cast_shadow(ShadowCasting::OFF);
    if (key.prop) node->set_visibility_range(0.0f, PROP_VIEW);
    out.push_back(std::move(node));
  }
  return out;
}

}  // namespace vt
