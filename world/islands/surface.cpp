// Built with -ffp-contract=off (CMakeLists): kinds decide on thresholds, and peers must agree.
#include "world/islands/surface.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/worker_pool.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/render/shader_material.h"
#include "world/hub/hub_map.h"
#include "world/look/art_style.h"

namespace vt {

// Indexed by Kind code. The same words are the keys add_mask looks up in the materials and the
// labels of the collider groups, so the order has to follow the enum.
const std::array<const char*, IslandSurface::KINDS> IslandSurface::SURF_NAMES{"sand", "grass", "rock", "path", "dirt"};
// The priority triangle_kind uses between corners. SURF_OF must stay its exact inverse; the two
// rows of numbers agree only because swapping codes 2 and 4 undoes itself.
const std::array<int, IslandSurface::KINDS> IslandSurface::RANK{0, 1, 4, 3, 2};
const std::array<int, IslandSurface::KINDS> IslandSurface::SURF_OF{0, 1, 4, 3, 2};
// The blend has four channels for five kinds, so dirt votes for the sand channel.
const std::array<int, IslandSurface::KINDS> IslandSurface::BLEND_OF{0, 1, 2, 3, 0};

namespace {
// The small margin above the sea bed lets points that have settled on it count as deep despite
// float rounding.
constexpr float DEEP = float(IslandTerrain::SEA_BED + 0.01);  // -8.99: nothing drawn below it

// All four corners must be deep, so a square that only touches the rising slope is still drawn and
// leaves no hole. The caller keeps i + 1 and j + 1 inside the grid.
bool all_deep(const IslandHeightfield& hf, int i, int j) {
  return hf.at(i, j) < DEEP && hf.at(i + 1, j) < DEEP && hf.at(i, j + 1) < DEEP && hf.at(i + 1, j + 1) < DEEP;
}

// The two triangles of square (i, j), as point indices, split as the ground is drawn.
std::array<std::array<size_t, 3>, 2> square(const IslandHeightfield& hf, int i, int j) {
  // The diagonal alternates like a chessboard: square (0, 0) is cut from p00 to p11, square (1, 0)
  // from p10 to p01. The mask, the bands and the collider all take their triangles from here, so
  // they agree on the surface.
  size_t nx = size_t(hf.nx);
  size_t p00 = size_t(j) * nx + i, p10 = p00 + 1, p01 = p00 + nx, p11 = p01 + 1;
  // Wound so that their fronts face up (+y).
  if ((i + j) % 2 == 0) return {{{p00, p11, p10}, {p00, p01, p11}}};
  return {{{p00, p01, p10}, {p10, p01, p11}}};
}
}  // namespace

// Exact match only. kinds() passes in whatever kind_at returns, and that may be a free word from a
// ramp or path row, so -1 is an expected result.
int IslandSurface::code_of(const std::string& name) {
  for (int k = 0; k < KINDS; ++k)
    if (name == SURF_NAMES[k]) return k;
  return -1;
}

// The highest rank among the corners wins, except that grass gives way to sand. Grass, grass, sand
// has top rank 1, which is grass, and turns to sand; grass, sand, dirt has rank 2 and stays dirt.
// A triangle is therefore grass only when all three corners are.
int IslandSurface::triangle_kind(int a, int b, int c) {
  int r = std::max({RANK[a], RANK[b], RANK[c]});
  int k = SURF_OF[r];
  if (k == GRASS && (a == SAND || b == SAND || c == SAND)) return SAND;
  return k;
}

// Each row reads the finished heights and writes only its own slots, so rows can run in any order
// on any number of threads with the same result.
IslandSurface::Kinds IslandSurface::kinds(const IslandHeightfield& hf, const IslandGround& ground,
                                          const std::vector<uint8_t>* paint, WorkerPool* pool, int threads) {
  Kinds out;
  size_t n = size_t(hf.nx) * size_t(hf.nz);
  // Sized in full before any worker starts: the rows write by index without a lock, so the vectors
  // must not grow later.
  out.kinds.assign(n, SAND);
  out.normals.assign(n, Vec3(0, 1, 0));
  auto row = [&](int j) {
    for (int i = 0; i < hf.nx; ++i) {
      size_t p = size_t(j) * hf.nx + i;
      double h = hf.at(i, j);
      // Neighbours are clamped at the border, where the difference then spans one cell while ny
      // still counts two, so border slopes read gentler.
      double l = hf.at(std::max(i - 1, 0), j), r = hf.at(std::min(i + 1, hf.nx - 1), j);
      double b = hf.at(i, std::max(j - 1, 0)), t = hf.at(i, std::min(j + 1, hf.nz - 1));
      // Central differences give the upward normal. It must be made unit length, because kind_at
      // compares ny with a fixed threshold: with cell 1 and l - r = 2, ny is 2 / sqrt(8) = 0.707,
      // just steep enough for rock.
      double nx = l - r, ny = 2.0 * hf.cell, nz = b - t;
      double len = std::sqrt(nx * nx + ny * ny + nz * nz);
      nx /= len;
      ny /= len;
      nz /= len;
      out.normals[p] = Vec3(float(nx), float(ny), float(nz));
      // No paint, or paint shorter than the grid, counts as unpainted.
      uint8_t pt = paint && p < paint->size() ? (*paint)[p] : 0;
      int k;
      // Height is tested before paint, so a walkway running into the water turns to sand there.
      if (h < 0.2)
        k = SAND;
      else if (pt & PAINT_INSIDE)
        k = PATH;
      else {
        // Points beside a walkway ask without roads, so a spec path or ramp does not show along
        // its edge; rock, beach and town still apply.
        int c = code_of(IslandTerrain::kind_at(ground, hf.x_of(i), hf.z_of(j), h, ny, !(pt & PAINT_BESIDE)));
        k = c < 0 ? PATH : c;  // an unknown ramp or path kind is paved
      }
      out.kinds[p] = uint8_t(k);
    }
  };
  if (threads <= 0 || !pool) {
    for (int j = 0; j < hf.nz; ++j) row(j);
    return out;
  }
  // Workers draw row numbers from one shared counter, so each row is taken once and a slow row
  // does not hold up the others.
  std::atomic<int> next{0};
  auto id = pool->add_group_task(
      [&](int) {
        for (int j = next.fetch_add(1); j < hf.nz; j = next.fetch_add(1)) row(j);
      },
      std::min(threads, hf.nz), "kingdom kinds");
  // The tasks hold references to next, row and out, which are locals, so the wait must come before
  // the return.
  pool->wait(id);
  return out;
}

// Splits the triangles by kind into separate indexed meshes. Points are shared inside one kind and
// repeated where two kinds meet.
std::array<MeshArrays, IslandSurface::KINDS> IslandSurface::mask(const IslandHeightfield& hf, const Kinds& k) {
  std::array<MeshArrays, KINDS> out;
  // For each kind, the vertex number already given to a heightfield point, or -1 while it has
  // none.
  std::array<std::vector<int>, KINDS> vid;
  for (auto& v : vid) v.assign(hf.hs.size(), -1);
  for (int j = 0; j + 1 < hf.nz; ++j)
    for (int i = 0; i + 1 < hf.nx; ++i) {
      if (all_deep(hf, i, j)) continue;
      for (const auto& tri : square(hf, i, j)) {
        int kind = triangle_kind(k.kinds[tri[0]], k.kinds[tri[1]], k.kinds[tri[2]]);
        MeshArrays& a = out[kind];
        for (size_t p : tri) {
          int& v = vid[kind][p];
          if (v < 0) {
            v = int(a.positions.size());
            int pi = int(p % hf.nx), pj = int(p / hf.nx);
            a.positions.push_back(Vec3(float(hf.x_of(pi)), hf.hs[p], float(hf.z_of(pj))));
            a.normals.push_back(k.normals[p]);
          }
          a.indices.push_back(uint32_t(v));
        }
      }
    }
  return out;
}

// Softens the hard kinds into blend weights. The votes add up to 8 + 2 = 10, so the four channels
// sum to 1: a rock point amid eight grass points gets 0.2 rock and 0.8 grass.
std::vector<Color> IslandSurface::weights(const IslandHeightfield& hf, const Kinds& k) {
  std::vector<Color> out(hf.hs.size());
  for (int j = 0; j < hf.nz; ++j)
    for (int i = 0; i < hf.nx; ++i) {
      int votes[4] = {0, 0, 0, 0};
      for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di) {
          // Past the border the nearest point votes again, which keeps the total at 10.
          int ii = std::clamp(i + di, 0, hf.nx - 1), jj = std::clamp(j + dj, 0, hf.nz - 1);
          votes[BLEND_OF[k.kinds[size_t(jj) * hf.nx + ii]]] += (di == 0 && dj == 0) ? 2 : 1;
        }
      out[size_t(j) * hf.nx + i] = Color(votes[0] / 10.0f, votes[1] / 10.0f, votes[2] / 10.0f, votes[3] / 10.0f);
    }
  return out;
}

// Cuts the ground into strips of about GROUND_BAND_VERTS points. With nx = 200 a band is 6000 /
// 200 = 30 squares deep and holds 31 rows of points. w needs one entry per heightfield point.
std::vector<MeshArrays> IslandSurface::bands(const IslandHeightfield& hf, const Kinds& k, const std::vector<Color>& w) {
  std::vector<MeshArrays> out;
  // At least two rows of squares, so a very wide grid still moves forward.
  int band = std::max(2, GROUND_BAND_VERTS / std::max(hf.nx, 1));
  for (int j0 = 0; j0 < hf.nz - 1;) {
    int j1 = std::min(j0 + band, hf.nz - 1);
    MeshArrays a;
    // Row j1 is included here and starts the next band too; the repeated points carry equal
    // positions, normals and weights, so no seam shows.
    for (int j = j0; j <= j1; ++j)
      for (int i = 0; i < hf.nx; ++i) {
        size_t p = size_t(j) * hf.nx + i;
        a.positions.push_back(Vec3(float(hf.x_of(i)), hf.hs[p], float(hf.z_of(j))));
        a.normals.push_back(k.normals[p]);
        a.colors.push_back(w[p]);
      }
    // Indices count from the band's own first vertex, not from the start of the heightfield.
    size_t base = size_t(j0) * hf.nx;
    for (int j = j0; j < j1; ++j)
      for (int i = 0; i + 1 < hf.nx; ++i) {
        if (all_deep(hf, i, j)) continue;
        for (const auto& tri : square(hf, i, j))
          for (size_t p : tri) a.indices.push_back(uint32_t(p - base));
      }
    if (!a.indices.empty()) out.push_back(std::move(a));
    j0 = j1;
  }
  return out;
}

// Works in blocks of 2 x 2 squares and merges a nearly flat block into two triangles to keep the
// collider small. The points are written out per triangle, without indices.
std::map<std::string, std::vector<Vec3>> IslandSurface::ground_faces(const IslandHeightfield& hf, const Kinds& k,
                                                                     bool edited, bool snow,
                                                                     const std::vector<uint8_t>* paint) {
  std::map<std::string, std::vector<Vec3>> out;
  auto name = [&](int kind) { return std::string(kind == GRASS && snow ? "snow" : SURF_NAMES[kind]); };
  auto pt = [&](int i, int j) {
    return Vec3(float(hf.x_of(i)), hf.at(i, j), float(hf.z_of(j)));
  };
  // A block touching a walkway edge is never merged, so the step there keeps its full shape.
  auto painted = [&](int i, int j) {
    size_t p = size_t(j) * hf.nx + i;
    return paint && p < paint->size() && ((*paint)[p] & PAINT_EDGE);
  };
  for (int j = 0; j + 2 < hf.nz; j += 2)
    for (int i = 0; i + 2 < hf.nx; i += 2) {
      double h[3][3];
      bool low = true, deep = true, edge = false;
      for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 3; ++a) {
          h[a][b] = hf.at(i + a, j + b);
          low = low && h[a][b] < -1.5;
          deep = deep && h[a][b] < double(DEEP);
          edge = edge || painted(i + a, j + b);
        }
      // On an unedited island, blocks wholly below -1.5 get no collider. An edited one keeps them
      // down to the sea bed, and the bed itself is left out in both cases.
      if ((!edited && low) || deep) continue;
      // Centre, edge midpoints and the two diagonals must agree within 2 cm; the diagonal test
      // compares sums of two heights, hence 0.04. A level block whose centre stands 3 cm high
      // fails. As the edge midpoints are checked, a merged block departs from a detailed neighbour
      // by no more than 2 cm along their shared edge.
      bool flat = !edge && std::abs(h[1][1] - (h[0][0] + h[2][2]) * 0.5) <= 0.02 &&
                  std::abs((h[2][0] + h[0][2]) - (h[0][0] + h[2][2])) <= 0.04 &&
                  std::abs(h[1][0] - (h[0][0] + h[2][0]) * 0.5) <= 0.02 &&
                  std::abs(h[1][2] - (h[0][2] + h[2][2]) * 0.5) <= 0.02 &&
                  std::abs(h[0][1] - (h[0][0] + h[0][2]) * 0.5) <= 0.02 &&
                  std::abs(h[2][1] - (h[2][0] + h[2][2]) * 0.5) <= 0.02;
      // The whole block takes the kind of its centre point, merged or not.
      auto& faces = out[name(k.kinds[size_t(j + 1) * hf.nx + i + 1])];
      if (flat) {
        Vec3 a = pt(i, j), b = pt(i + 2, j), c = pt(i + 2, j + 2), d = pt(i, j + 2);
        faces.insert(faces.end(), {a, c, b, a, d, c});
        continue;
      }
      // Otherwise all eight triangles are kept, cut along the same diagonals as the drawn ground.
      for (int sb = 0; sb < 2; ++sb)
        for (int sa = 0; sa < 2; ++sa) {
          int ci = i + sa, cj = j + sb;
          for (const auto& tri : square(hf, ci, cj))
            for (size_t p : tri) faces.push_back(pt(int(p % hf.nx), int(p / hf.nx)));
        }
    }
  return out;
}

// Every name in SURF_NAMES needs an entry here, or add_mask leaves that surface without a
// material. Wood is no kind of its own and is reached only when a biome names it as a layer's
// source.
IslandSurface::Materials IslandSurface::ground_materials() {
  Materials m;
  for (const char* k : {"sand", "grass", "rock", "dirt", "wood"}) m[k] = HubMap::ground_material(k);
  m["path"] = HubMap::ground_material("cobblestone");
  return m;
}

namespace {

// Shader parameters may hold a colour or a vector for the same purpose; any other type gives the
// default.
Vec3 vec3_of(const ShaderValue& v, Vec3 def) {
  if (auto* c = std::get_if<Color>(&v)) return Vec3(c->r, c->g, c->b);
  if (auto* c = std::get_if<Vec3>(&v)) return *c;
  if (auto* c = std::get_if<Vec4>(&v)) return Vec3(c->x, c->y, c->z);
  return def;
}

float float_of(const ShaderValue& v, float def) {
  if (auto* f = std::get_if<float>(&v)) return *f;
  if (auto* i = std::get_if<int>(&v)) return float(*i);
  return def;
}

// Leaves out untouched on failure, so a caller can fill in a default first, as blend_of does with
// the shade.
bool colour_of(const Json& j, Color& out) {
  if (!j.is_array() || j.size() < 3) return false;
  out = Color(float(jas_num(j[0])), float(jas_num(j[1])), float(jas_num(j[2])), 1.0f);
  return true;
}

}  // namespace

// Copies texture, tint and scales from four ground materials into one shader material, then lays
// the biome's own colours and settings over them. The layer order must match the channels of
// BLEND_OF.
std::shared_ptr<Material> IslandSurface::blend_of(const Materials& mats, const BiomeSpec& bio) {
  static std::shared_ptr<Shader> shader = Shader::load(BLEND_SHADER);
  auto out = ShaderMaterial::create(shader);
  out->name = "island_ground";
  const char* layers[4] = {"sand", "grass", "rock", "path"};
  const Json& tex = jget(bio, "tex");
  const Json& ground = jget(bio, "ground");
  const bool snow = json_truthy(jget(bio, "snow"));
  float wash[4] = {0, 0, 0, 0}, near[4], far[4];
  for (int l = 0; l < 4; ++l) {
    // A biome may draw a layer with another material's texture; by default each layer uses the
    // material of its own name.
    std::string src = jstr(tex, layers[l], layers[l]);
    auto it = mats.find(src);
    auto* sm = it == mats.end() ? nullptr : dynamic_cast<ShaderMaterial*>(it->second.get());
    if (!sm) {
      // The first layer that is not a shader material ends the blend at once; a missing one is
      // logged and gives null, which the caller has to handle.
      if (it != mats.end() && it->second) return it->second;
      log_error(strf("KingdomIsland: no ground material \"%s\" for the %s layer", src.c_str(), layers[l]));
      return nullptr;
    }
    out->set_param(std::string("t_") + layers[l], sm->get_param("tex"));
    Vec3 tint = vec3_of(sm->get_param("tint"), Vec3(1.0f));
    out->set_param(std::string("tint_") + layers[l], ArtStyle::ground_tint(layers[l], tint));
    Color over;
    if (colour_of(jget(ground, layers[l]), over)) {
      out->set_param(std::string("over_") + layers[l], over);
      // The wash stays 0 for a layer without an override colour. On snowy islands the rock takes
      // only 0.45 of it.
      wash[l] = (l == 2 && snow) ? 0.45f : 1.0f;
    }
    near[l] = float_of(sm->get_param("near_scale"), 0.25f);
    // The far scale is held to at least a quarter of the near one: the defaults 0.25 and 0.06 give
    // 0.0625.
    far[l] = std::max(float_of(sm->get_param("far_scale"), 0.06f), near[l] / 4.0f);
  }
  out->set_param("wash", Vec4(wash[0], wash[1], wash[2], wash[3]));
  const Json& grain = jget(bio, "grain");
  out->set_param("grain", grain.is_array() && grain.size() >= 2 ? Vec2(float(jas_num(grain[0])), float(jas_num(grain[1])))
                                                               : Vec2(0.72f, 0.7f));
  Color shade(0.7f, 0.7f, 0.7f, 1.0f);
  colour_of(jget(bio, "shade"), shade);
  out->set_param("shade", Vec3(shade.r, shade.g, shade.b));
  out->set_param("slope_rock", float(jnum(bio, "slope_rock", 0.0)));
  out->set_param("near_scale", Vec4(near[0], near[1], near[2], near[3]));
  out->set_param("far_scale", Vec4(far[0], far[1], far[2], far[3]));
  return out;
}

// The mesh surfaces, kept and materials are filled side by side and must stay in step, as the
// surface number indexes all three.
MeshInstance3D* IslandSurface::add_mask(Node3D* parent, const std::array<MeshArrays, KINDS>& mask,
                                        const Materials& mats) {
  if (!parent) return nullptr;
  MeshData d;
  std::vector<MeshArrays> kept;
  std::vector<std::shared_ptr<Material>> materials;
  for (int k = 0; k < KINDS; ++k) {
    if (mask[size_t(k)].indices.empty()) continue;
    d.add_surface(mask[size_t(k)]);
    kept.push_back(mask[size_t(k)]);
    auto it = mats.find(SURF_NAMES[size_t(k)]);
    // A missing material still takes a slot as null; skipping it would shift the later materials
    // onto the wrong surfaces.
    materials.push_back(it == mats.end() ? nullptr : it->second);
  }
  if (kept.empty()) return nullptr;
  auto mesh = Mesh::create(std::move(d));
  for (size_t s = 0; s < materials.size(); ++s)
    if (materials[s]) mesh->set_surface_material(int(s), materials[s]);
  auto node = std::make_unique<MeshInstance3D>("GroundKinds");
  node->set_mesh(mesh);
  node->set_visible(false);
  node->set_meta("arrays", kept);
  // The parent owns the node from here on; the returned pointer is only borrowed.
  return parent->add_child(std::move(node));
}

// Compares materials by identity, not by name. Only raw pointers are captured, so the materials
// must outlive the returned function for a match to mean anything.
std::function<std::string(const Material*)> IslandSurface::grass_kinds(const Materials& mats) {
  auto find = [&](const char* k) {
    auto it = mats.find(k);
    return it == mats.end() ? nullptr : it->second.get();
  };
  const Material* grass = find("grass");
  const Material* sand = find("sand");
  return [grass, sand](const Material* m) -> std::string {
    // The null check matters: without it a surface with no material would match a grass material
    // that is absent from the map.
    if (m && m == grass) return "grass";
    if (m && m == sand) return "sand";
    return "";
  };
}

}  // namespace vt
