// Items cut from the world's model files: the raft in its paints, the fruit, the bananas, and the
// monke's own hand cut out of the body by its skin weights (with the rock it grips).
#include <cmath>
#include <set>

#include "engine/assets/scene_desc.h"
#include "engine/core/log.h"
#include "engine/math/basis.h"
#include "engine/render/standard_material_3d.h"
#include "game/avatar/armour_look.h"
#include "ui/item_models.h"

namespace vt {
namespace {

constexpr float PI_F = 3.14159265358979f;

// Metallic comes before roughness here, while _mat in _painted takes roughness first.
struct Paint {
  Color colour;
  float metallic, roughness;
};
// The raft's paints by the lower-cased name of the material they replace.
const std::map<std::string, Paint>& raft_paints() {
  static const std::map<std::string, Paint> p = {
      {"wood", {{0.58f, 0.38f, 0.2f}, 0.0f, 0.85f}},     {"body", {{0.78f, 0.18f, 0.12f}, 0.0f, 0.5f}},
      {"fueltank", {{0.95f, 0.75f, 0.15f}, 0.0f, 0.45f}}, {"cooler", {{0.62f, 0.64f, 0.68f}, 0.7f, 0.35f}},
      {"starter", {{0.12f, 0.12f, 0.13f}, 0.0f, 0.6f}},
  };
  return p;
}

// _fruit passes these as a list in the order peel, flesh, and _from_scenes picks from it by
// surface index, so surface 0 gets the peel.
struct FruitColours {
  Color peel, flesh;
};
// _fruit looks ids up with at(), which throws for an id that has no row here.
const std::map<std::string, FruitColours>& fruit_colours() {
  static const std::map<std::string, FruitColours> f = {
      {"orange", {{1.0f, 0.55f, 0.1f}, {1.0f, 0.75f, 0.3f}}},
      {"green", {{0.45f, 0.85f, 0.2f}, {0.8f, 1.0f, 0.55f}}},
  };
  return f;
}

std::shared_ptr<Material> material_of(const MeshData& mesh, int surface) {
  const MaterialDesc* d = mesh.surface_material(surface);
  return d ? StandardMaterial3D::from_desc(*d) : nullptr;
}

// The box around all eight moved corners, which may be larger than the moved shape itself. It
// starts at a real corner, not at a default box, so the origin is not drawn in. The bits of i pick
// the corner: 5 is binary 101, far in x and z, near in y.
AABB moved_box(const Transform3D& xf, const AABB& b) {
  AABB out(xf.xform(b.position), Vec3(0));
  for (int i = 0; i < 8; ++i) {
    Vec3 corner = b.position + b.size * Vec3(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
    out = out.expand(xf.xform(corner));
  }
  return out;
}

// Keeps normals at right angles to a surface under uneven scale. With x doubled, the edge (1, -1,
// 0) becomes (2, -1, 0) and the normal (1, 1, 0) becomes (0.5, 1, 0), whose dot product is still
// 0.
Transform3D inverse_transpose(const Transform3D& xf) { return Transform3D(xf.basis.inverse().transposed(), Vec3(0)); }

}  // namespace

// monke_hand adds up the skin weights of these bones; vertices held by a bone missing from the
// list fall out of the cut.
const std::vector<std::string> ItemModels::HAND_BONES = {"Hand.L",       "Finger1.L",    "Finger1Tip.L",
                                                         "Finger2.L",    "Finger2Tip.L", "Thumb.L"};
const Color ItemModels::GOLD{1.0f, 0.7f, 0.18f, 1.0f};

// Climbs from the node to its root, putting each parent's transform in front, so the result takes
// node space to scene space. A negative or out-of-range parent ends the climb; a cycle of parents
// would never end.
Transform3D ItemModels::_xf_to(const SceneDesc& scene, int node) {
  Transform3D xf;
  for (int n = node; n >= 0 && n < int(scene.nodes.size()); n = scene.nodes[size_t(n)].parent)
    xf = scene.nodes[size_t(n)].transform * xf;
  return xf;
}

// A missing material or an empty name is painted as "cooler", and a name without a paint comes
// back unchanged. Painted materials are cached by key, so changing one changes it on every item
// that uses it.
std::shared_ptr<Material> ItemModels::_painted(const std::shared_ptr<Material>& m) {
  std::string key;
  if (m)
    for (char ch : m->name) key += char(std::tolower(static_cast<unsigned char>(ch)));
  if (key.empty()) key = "cooler";
  auto paint = raft_paints().find(key);
  if (paint == raft_paints().end()) return m;
  static std::map<std::string, std::shared_ptr<Material>> shared;
  auto it = shared.find(key);
  if (it == shared.end()) {
    const Paint& p = paint->second;
    auto mat = StandardMaterial3D::from_desc(_mat(p.colour, p.roughness, p.metallic));
    mat->name = key;
    it = shared.emplace(key, mat).first;
  }
  return it->second;
}

// Flattens the parts into one rigid mesh: each surface is copied, since the scene is shared and
// const, and moved first by its node's transform, then by the part's. Scenes that do not load are
// skipped.
ItemMesh ItemModels::_from_scenes(const std::vector<ModelPart>& parts) {
  ItemMesh out;
  for (const ModelPart& part : parts) {
    std::shared_ptr<const SceneDesc> scene = _model(part.path);
    if (!scene) continue;
    for (size_t n = 0; n < scene->nodes.size(); ++n) {
      int mi = scene->nodes[n].mesh;
      if (mi < 0 || mi >= int(scene->meshes.size())) continue;
      const MeshData& mesh = scene->meshes[size_t(mi)];
      Transform3D xf = part.xf * _xf_to(*scene, int(n));
      Transform3D nxf = inverse_transpose(xf);
      for (int s = 0; s < mesh.surface_count(); ++s) {
        const MeshArrays& src = mesh.surfaces[size_t(s)];
        if (src.primitive != PrimitiveKind::TRIANGLES || src.positions.empty()) continue;
        MeshArrays copy = src;
        for (Vec3& p : copy.positions) p = xf.xform(p);
        for (Vec3& nn : copy.normals) nn = safe_normalize(nxf.basis.xform(nn));
        // Tangents were not turned with the normals, and bones and weights have no use in a mesh
        // without a skeleton.
        copy.tangents.clear();
        copy.bones.clear();
        copy.weights.clear();
        std::shared_ptr<Material> m;
        // A surface past the end of the part's list falls back to the painted material, while a
        // null entry inside the list is kept as null.
        if (!part.materials.empty() && size_t(s) < part.materials.size()) m = part.materials[size_t(s)];
        else m = _painted(material_of(mesh, s));
        out.add(std::move(copy), m);
      }
    }
  }
  return _normalised(std::move(out));
}

// Uses the model twice, the second time turned half a circle about y, with both copies sharing one
// pair of materials made on the first call for the id.
ItemMesh ItemModels::_fruit(const std::string& id) {
  const FruitColours& f = fruit_colours().at(id);
  static std::map<std::string, std::vector<std::shared_ptr<Material>>> mats;
  auto& m = mats[id];
  if (m.empty()) {
    auto peel = StandardMaterial3D::from_desc(_mat(f.peel, 0.6f, 0.0f));
    peel->name = id + "_peel";
    auto flesh = StandardMaterial3D::from_desc(_mat(f.flesh, 0.8f, 0.0f));
    flesh->name = id + "_flesh";
    m = {peel, flesh};
  }
  Transform3D half_turn(Basis::from_axis_angle(Vec3(0, 1, 0), PI_F), Vec3(0));
  return _from_scenes({{FRUIT, Transform3D(), m}, {FRUIT, half_turn, m}});
}

ItemMesh ItemModels::_banana() { return _from_scenes({{BANANA_WHOLE, Transform3D(), {}}}); }

ItemMesh ItemModels::_golden(const ItemMesh& banana) {
  ItemMesh out = banana;
  for (std::shared_ptr<Material>& m : out.materials) {
    // A new material replaces the pointer in the copy, so the plain banana passed in keeps its own
    // look.
    auto gold = StandardMaterial3D::create();
    gold->name = "golden_banana";
    gold->albedo_color = GOLD;
    // The kind must be checked before the static_cast; other kinds give up no texture.
    if (m && m->kind() == Material::Kind::STANDARD) {
      auto* old = static_cast<StandardMaterial3D*>(m.get());
      gold->albedo_texture = old->albedo_texture;
      gold->texture_filter = old->texture_filter;
    }
    gold->metallic = 0.9f;
    gold->metallic_specular = 0.9f;
    gold->roughness = 0.3f;
    gold->emission_enabled = true;
    gold->emission = Color(1.0f, 0.62f, 0.12f, 1.0f);
    gold->emission_energy = 0.5f;
    m = gold;
  }
  return out;
}

float ItemModels::_banana_half() {
  std::shared_ptr<const SceneDesc> scene = _model(BANANA_WHOLE);
  if (!scene) return 0.0f;
  AABB box;
  bool first = true;
  for (size_t n = 0; n < scene->nodes.size(); ++n) {
    int mi = scene->nodes[n].mesh;
    if (mi < 0 || mi >= int(scene->meshes.size())) continue;
    AABB b = moved_box(_xf_to(*scene, int(n)), scene->meshes[size_t(mi)].aabb());
    // Merging the first box into the default one would draw the origin in.
    box = first ? b : box.merge(b);
    first = false;
  }
  if (first) return 0.0f;
  // This comes to minus the low x end: a box from -0.1 with size 0.25 gives 0.125 - 0.025 = 0.1.
  // Shifting by it puts that end at x = 0; it equals half the length only when the box is centred
  // there.
  return box.size.x * 0.5f - (box.position.x + box.size.x * 0.5f);
}

ItemMesh ItemModels::_banana_hand() {
  float h = _banana_half();
  std::vector<ModelPart> parts;
  for (int k = 0; k < 5; ++k) {
    // Five even steps: -0.9, -0.45, 0, 0.45 and 0.9 radians.
    float a = -0.9f + 1.8f * float(k) / 4.0f;
    Basis turn = Basis::from_axis_angle(Vec3(1, 0, 0), a) * Basis::from_axis_angle(Vec3(0, 1, 0), 0.35f * a);
    // The slide by h applies before the turn, so the copies pivot about their low x ends and fan
    // out from there.
    parts.push_back({BANANA_WHOLE, Transform3D(turn, Vec3(0)) * Transform3D(Basis(), Vec3(h, 0, 0)), {}});
  }
  return _from_scenes(parts);
}

const ItemMesh& ItemModels::monke_hand() {
  if (_hand_built) return _hand;
  // Set before loading, so a model that fails to load leaves an empty hand and is not tried again.
  _hand_built = true;
  _hand = ItemMesh();
  _hand.name = "monke_hand";
  std::shared_ptr<const SceneDesc> scene = _model(MONKE);
  if (!scene) return _hand;
  const std::set<std::string> wanted(HAND_BONES.begin(), HAND_BONES.end());
  // Takes points from the space of the bone's rest pose into the bone's own, so the cut hand sits
  // about its bone.
  Transform3D frame = ArmourLook::arm_rest("Hand.L").affine_inverse();
  for (const SceneNodeDesc& node : scene->nodes) {
    if (node.mesh < 0 || node.mesh >= int(scene->meshes.size())) continue;
    if (node.skin < 0 || node.skin >= int(scene->skins.size())) continue;
    const SkinDesc& skin = scene->skins[size_t(node.skin)];
    // Vertices refer to bones by index into their skin's list, so the names are looked up again
    // for each node's skin.
    std::set<int> hand;
    for (size_t b = 0; b < skin.bone_names.size(); ++b)
      if (wanted.count(skin.bone_names[b])) hand.insert(int(b));
    const MeshData& mesh = scene->meshes[size_t(node.mesh)];
    for (int s = 0; s < mesh.surface_count(); ++s) {
      const MeshArrays& a = mesh.surfaces[size_t(s)];
      size_t nv = a.positions.size();
      if (nv == 0 || a.bones.empty() || a.weights.size() != a.bones.size()) continue;
      // Bone entries per vertex: 400 entries over 100 vertices make 4.
      size_t per = a.bones.size() / nv;
      // Sums, for each vertex, the share of its weight that the hand's bones hold.
      std::vector<float> weight(nv, 0.0f);
      for (size_t v = 0; v < nv; ++v)
        for (size_t j = 0; j < per; ++j)
          if (hand.count(int(a.bones[v * per + j]))) weight[v] += a.weights[v * per + j];
      MeshArrays cut;
      cut.name = "hand";
      // Writes a plain corner list without indices. An optional array is copied only if the source
      // has one value per vertex, so in the cut it is either full length or empty.
      auto take = [&](uint32_t v) {
        cut.positions.push_back(frame.xform(a.positions[v]));
        if (a.normals.size() == nv) cut.normals.push_back(safe_normalize(frame.basis.xform(a.normals[v])));
        if (a.uvs.size() == nv) cut.uvs.push_back(a.uvs[v]);
        if (a.uv2s.size() == nv) cut.uv2s.push_back(a.uv2s[v]);
        if (a.colors.size() == nv) cut.colors.push_back(a.colors[v]);
      };
      size_t count = a.draw_count();
      for (size_t t = 0; t + 2 < count; t += 3) {
        uint32_t v[3];
        for (int j = 0; j < 3; ++j) v[j] = a.indices.empty() ? uint32_t(t + size_t(j)) : a.indices[t + size_t(j)];
        // Must come before the weight test, which would read past the array on a bad index.
        if (v[0] >= nv || v[1] >= nv || v[2] >= nv) continue;
        // All three corners must belong at least half to the hand, so the cut follows whole
        // triangles: weights of 0.9, 0.7 and 0.4 drop one, while 0.5 still counts.
        if (weight[v[0]] < 0.5f || weight[v[1]] < 0.5f || weight[v[2]] < 0.5f) continue;
        for (uint32_t i : v) take(i);
      }
      if (cut.positions.empty()) continue;
      std::shared_ptr<Material> m = material_of(mesh, s);
      if (m) {
        // The mark goes on a duplicate, leaving the material it was made from unmarked.
        m = m->duplicate();
        m->marks.insert("fur");
      }
      _hand.add(std::move(cut), m);
    }
  }
  return _hand;
}

ItemMesh ItemModels::_hand_icon() {
  // monke_hand returns the cached mesh, which stays in bone space; the quarter turn about y goes
  // into the result alone.
  return _normalised(monke_hand(), Basis::from_axis_angle(Vec3(0, 1, 0), PI_F * 0.5f));
}

ItemMesh ItemModels::_climb_rock() {
  SurfaceTool st;
  st.begin();
  _lump_into(st, 23, 7, Color(0.62f, 0.6f, 0.57f, 1.0f), 0.22f, Transform3D(Basis::from_scale(Vec3(1.0f, 0.8f, 0.75f)), Vec3(0)));
  st.generate_normals();
  ItemMesh out;
  ItemMaterial rock = _ore_mat("ore", true);
  out.add(st.commit("rock"), shader_material(rock.params.key));
  // Normalised by itself first, so the grip's scale and offset work from the hand's normalised
  // size and not from the model's.
  ItemMesh hand = _normalised(monke_hand(), Basis::from_axis_angle(Vec3(0, 1, 0), PI_F * 0.5f));
  // Read from right to left: shrink to 0.62, tilt by 1.9 radians (about 109 degrees) about x, then
  // move onto the rock.
  Transform3D grip(Basis::from_axis_angle(Vec3(1, 0, 0), 1.9f) * Basis::from_scale(Vec3(0.62f)), Vec3(0.05f, 0.36f, 0.12f));
  for (size_t i = 0; i < hand.surfaces.size(); ++i) {
    MeshArrays s = hand.surfaces[i];
    for (Vec3& p : s.positions) p = grip.xform(p);
    // The scale is even on all axes, so the plain basis keeps the normals' directions and
    // normalising restores their length.
    for (Vec3& n : s.normals) n = safe_normalize(grip.basis.xform(n));
    out.add(std::move(s), hand.materials[i]);
  }
  // Normalised once more as a whole, since the hand reaches beyond the rock's own bounds.
  return _normalised(std::move(out));
}

}  // namespace vt
