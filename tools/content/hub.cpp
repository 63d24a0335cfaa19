// The hub island ("world/map_view.glb"), its ground textures ("assets/textures/ground/*.png") and
// the stone material ("world/stone.json"), the sea map ("assets/textures/sea_map.png", "data/sea.json")
// and the raft's mooring marker. A tropical island about 200 m across: beaches all round,
// a grassy lowland, a mountain in the north-west whose flanks fall as rock cliffs into the sea, a
// lake on its shoulder spilling over a cliff as a waterfall into a sea gorge, a village round a
// cobbled square in the east, a meadow by the south-east beach where players arrive, and paths
// joining them. The ground is one height function, cut into chunks with a surface per material.
#include <cmath>
#include <functional>
#include <map>

#include "engine/math/noise.h"
#include "engine/math/rng.h"
#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

// ---------------------------------------------------------------- places
const Vec2 CENTRE(-5, 0);
const Vec2 MOUNTAIN(-46, -40), SHOULDER(-66, -8);
const Vec2 LAKE(-12, -50);
constexpr float LAKE_R = 12.0f, LAKE_Y = 16.2f, SHELF_Y = 17.0f;
const Vec2 LIP(-12, -62.5f);  // where the lake spills north
const Vec2 VILLAGE(58, 10);
constexpr float VILLAGE_Y = 2.2f;
const Vec2 SPAWN(48, 56);
const Vec2 DOCK_FOOT(84, 16.2f);  // where the east path ends on the beach and the jetty begins
constexpr float SPAWN_Y = 2.0f;
constexpr float PI_F = 3.14159265f;
// Paths: the steepest a path's bed climbs (a monke walks it without sliding back), the half width
// of the flat bed under a path 2.6 m wide, and the bank over which the bed meets the land.
constexpr float ROAD_GRADE = 0.25f, ROAD_FLAT = 1.8f, ROAD_BANK = 5.0f;

float smooth(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
float lerp(float a, float b, float t) { return a + (b - a) * t; }

struct Island {
  GradientNoise coast{11, 1.0f, 3}, hills{12, 0.022f, 4}, crag{13, 0.09f, 3}, patch{14, 0.05f, 2};

  // Distance from the centre where the shore lies, by direction.
  float shore(float angle) const {
    return 98.0f + 9.0f * coast.get_1d(angle * 1.6f) + 4.0f * std::sin(angle * 3.0f + 0.7f);
  }
  // How cliffy the shore is in a direction: the mountain's side (north-west) falls steeply.
  float cliffy(float angle) const {
    float d = std::fabs(std::remainder(angle - std::atan2(-0.75f, -0.66f), 2.0f * PI_F));
    return 1.0f - smooth(0.45f, 0.95f, d);
  }
  // Distance from the gorge's centre line (the lip to the north coast).
  static float gorge(const Vec2& p) {
    if (p.y > LIP.y + 1.0f) return 1e9f;
    float x = LIP.x + 2.0f * std::sin((p.y - LIP.y) * 0.12f);
    return std::fabs(p.x - x);
  }

  float land(const Vec2& p, bool level_tops = true) const {
    float h = 2.2f + 2.2f * hills.get_2d(p.x, p.y) + 1.0f * hills.get_2d(p.x * 2.3f, p.y * 2.3f);
    float rm = glm::distance(p, MOUNTAIN);
    h += 40.0f * std::exp(-(rm * rm) / (30.0f * 30.0f)) * (1.0f + 0.12f * crag.get_2d(p.x, p.y));
    float rs = glm::distance(p, SHOULDER);
    h += 16.0f * std::exp(-(rs * rs) / (20.0f * 20.0f));
    // The lake's shelf: flat round the basin, falling as a cliff on its north side.
    float rl = glm::distance(p, LAKE);
    bool north = p.y < LAKE.y - 4.0f;
    float shelf = north ? smooth(LAKE_R + 5.0f, LAKE_R + 2.5f, rl) : smooth(LAKE_R + 16.0f, LAKE_R + 6.0f, rl);
    h = lerp(h, std::max(h * 0.3f + SHELF_Y * 0.7f, SHELF_Y), shelf);
    if (rl < LAKE_R + 1.5f) {
      float bed = LAKE_Y - 2.6f * (1.0f - (rl / (LAKE_R + 1.5f)) * (rl / (LAKE_R + 1.5f)));
      h = std::min(h, lerp(SHELF_Y, bed, smooth(LAKE_R + 1.5f, LAKE_R - 1.0f, rl)));
    }
    // The notch where the lake spills: at the water line, so the water runs over it.
    float rn = glm::distance(p, LIP);
    if (rn < 4.0f) h = std::min(h, lerp(LAKE_Y - 0.15f, h, smooth(2.0f, 4.0f, rn)));
    // Flat ground for the village, the arrival meadow and the stone ring on the shoulder.
    if (level_tops) h = lerp(h, land(SHOULDER, false), smooth(22.0f, 7.5f, rs));
    h = lerp(h, VILLAGE_Y, smooth(34.0f, 22.0f, glm::distance(p, VILLAGE)));
    h = lerp(h, SPAWN_Y, smooth(16.0f, 8.0f, glm::distance(p, SPAWN)));
    return h;
  }

  // A path's bed: its centre line, the bed's height at each point of it, and its bounds.
  struct Road {
    std::vector<Vec2> line;
    std::vector<float> bed;
    Vec2 lo{1e9f}, hi{-1e9f};
  };
  std::vector<Road> roads;

  // The ground: the natural land, and where a path runs, its bed (flat across the path, never
  // steeper along it than ROAD_GRADE) blending back into the land on either side.
  float height(float x, float z) const {
    float h = natural(x, z);
    const Vec2 p(x, z);
    float reach = 0.0f, weight = 0.0f, bed = 0.0f;
    for (const Road& r : roads) {
      if (x < r.lo.x || z < r.lo.y || x > r.hi.x || z > r.hi.y) continue;
      for (size_t i = 0; i + 1 < r.line.size(); ++i) {
        const Vec2 a = r.line[i], d = r.line[i + 1] - a;
        const float len2 = glm::dot(d, d);
        const float t = len2 > 0.0f ? std::clamp(glm::dot(p - a, d) / len2, 0.0f, 1.0f) : 0.0f;
        const float dist = glm::distance(p, a + d * t);
        if (dist >= ROAD_FLAT + ROAD_BANK) continue;
        // Weighted by closeness, so where two beds meet (a junction, a hairpin's legs) the ground
        // runs smoothly from one to the other instead of stepping where the nearer one changes.
        const float k = smooth(ROAD_FLAT + ROAD_BANK, ROAD_FLAT, dist), w = k * k + 1e-6f;
        reach = std::max(reach, k);
        weight += w;
        bed += w * lerp(r.bed[i], r.bed[i + 1], t);
      }
    }
    return weight > 0.0f ? lerp(h, bed / weight, reach) : h;
  }
  // Distance from the nearest path's centre line.
  float road_distance(Vec2 p) const {
    float best = 1e9f;
    for (const Road& r : roads)
      for (size_t i = 0; i + 1 < r.line.size(); ++i) {
        const Vec2 a = r.line[i], d = r.line[i + 1] - a;
        const float len2 = glm::dot(d, d);
        const float t = len2 > 0.0f ? std::clamp(glm::dot(p - a, d) / len2, 0.0f, 1.0f) : 0.0f;
        best = std::min(best, glm::distance(p, a + d * t));
      }
    return best;
  }
  // Lays a path's bed on the ground as it stands (with the paths laid before it): the land's
  // height along the line, raised wherever it climbs faster than ROAD_GRADE, so a slope too steep
  // to walk becomes a ramp that starts early enough. A bed is only ever raised, so a path's ends
  // stay where they meet the land (the lake's shore, the ring's plateau, the village square).
  void lay_road(const std::vector<Vec2>& line) {
    Road r;
    r.line = line;
    std::vector<float> along(line.size(), 0.0f), land(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
      if (i > 0) along[i] = along[i - 1] + glm::distance(line[i], line[i - 1]);
      land[i] = height(line[i].x, line[i].y);
      r.lo = glm::min(r.lo, line[i] - Vec2(ROAD_FLAT + ROAD_BANK));
      r.hi = glm::max(r.hi, line[i] + Vec2(ROAD_FLAT + ROAD_BANK));
    }
    r.bed.resize(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
      float b = land[i];
      for (size_t j = 0; j < line.size(); ++j) b = std::max(b, land[j] - ROAD_GRADE * std::fabs(along[i] - along[j]));
      r.bed[i] = b;
    }
    roads.push_back(std::move(r));
  }

  float natural(float x, float z) const {
    Vec2 p(x, z);
    Vec2 d = p - CENTRE;
    float angle = std::atan2(d.y, d.x), r = glm::length(d);
    float t = r / shore(angle);
    float c = cliffy(angle);
    float g = land(p);
    // The shore: a gentle beach, or a short steep drop on the cliff side.
    float beach_in = lerp(0.84f, 0.95f, c), beach_out = lerp(1.0f, 0.985f, c);
    float sea = t < 1.0f ? lerp(1.1f, -0.5f, smooth(beach_in, beach_out, t)) : -0.5f - (t - 1.0f) * 45.0f;
    sea = std::max(sea, -11.0f);
    float h = lerp(g, sea, smooth(beach_in - 0.06f, beach_out, t));
    if (t >= beach_out) h = std::min(h, sea);
    // The gorge: the waterfall's foot runs to the sea below sea level.
    float gd = gorge(p);
    if (gd < 9.0f) {
      float depth = lerp(-1.6f, h, smooth(2.5f, 9.0f, gd));
      h = std::min(h, depth);
    }
    return h;
  }

  Vec3 normal(float x, float z) const {
    const float e = 0.5f;
    float hx = height(x + e, z) - height(x - e, z), hz = height(x, z + e) - height(x, z - e);
    return glm::normalize(Vec3(-hx, 2.0f * e, -hz));
  }
  Vec3 at(float x, float z) const { return Vec3(x, height(x, z), z); }
};

std::vector<Vec2> path_line(const std::vector<Vec2>& pts);
const std::vector<std::pair<std::string, std::vector<Vec2>>>& paths_plan();

const Island& island() {
  static const Island is = [] {
    Island i;
    for (const auto& [name, pts] : paths_plan()) i.lay_road(path_line(pts));
    return i;
  }();
  return is;
}

// ---------------------------------------------------------------- textures
// Tileable value noise: a lattice of `cells` per side that wraps.
float tile_noise(int x, int y, int size, int cells, uint32_t seed) {
  float fx = float(x) * float(cells) / float(size), fy = float(y) * float(cells) / float(size);
  int x0 = int(fx), y0 = int(fy);
  float tx = fx - float(x0), ty = fy - float(y0);
  tx = tx * tx * (3 - 2 * tx), ty = ty * ty * (3 - 2 * ty);
  auto v = [&](int i, int j) { return float(hash_ints(int64_t((i % cells) + seed * 977u), j % cells) & 0xffff) / 65535.0f; };
  return lerp(lerp(v(x0, y0), v(x0 + 1, y0), tx), lerp(v(x0, y0 + 1), v(x0 + 1, y0 + 1), tx), ty);
}
float fbm(int x, int y, int size, uint32_t seed) {
  return 0.5f * tile_noise(x, y, size, 4, seed) + 0.3f * tile_noise(x, y, size, 8, seed + 1) +
         0.2f * tile_noise(x, y, size, 32, seed + 2);
}
Color scaled(const Color& c, float k) { return Color(std::min(1.0f, c.r * k), std::min(1.0f, c.g * k), std::min(1.0f, c.b * k), 1); }
Color mixc(const Color& a, const Color& b, float t) { return Color(lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t), 1); }

using Painter = std::function<Color(int x, int y, int size)>;
Image paint(int size, const Painter& p) {
  Image img(size, size, Image::Format::RGBA8);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) img.set_pixel(x, y, p(x, y, size));
  return img;
}

// Stones laid in a grid of `n` per side with jittered centres: distance to the nearest centre
// and which stone it is.
std::pair<float, uint32_t> cells(int x, int y, int size, int n, uint32_t seed) {
  float fx = float(x) * float(n) / float(size), fy = float(y) * float(n) / float(size);
  int cx = int(fx), cy = int(fy);
  float best = 9, second = 9;
  uint32_t id = 0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      int gx = cx + i, gy = cy + j;
      int wx = (gx % n + n) % n, wy = (gy % n + n) % n;
      uint32_t h = hash_ints(wx + int(seed) * 131, wy);
      float px = float(gx) + 0.2f + 0.6f * float(h & 0xff) / 255.0f, py = float(gy) + 0.2f + 0.6f * float((h >> 8) & 0xff) / 255.0f;
      float d = std::hypot(fx - px, fy - py);
      if (d < best) second = best, best = d, id = h;
      else if (d < second) second = d;
    }
  return {second - best, id};  // small near the seams between stones
}

Image grass_tex() {
  return paint(128, [](int x, int y, int s) {
    float n = fbm(x, y, s, 21);
    float blade = float(hash_ints(x, y * 3 + 1) & 0xff) / 255.0f;
    Color c = mixc(GRASS_DARK, GRASS, 0.15f + 0.35f * n);
    return scaled(c, 0.7f + 0.1f * blade);
  });
}
Image sand_tex() {  // a pale dirt that the sand tint turns to sand
  return paint(128, [](int x, int y, int s) {
    float n = fbm(x, y, s, 31), g = float(hash_ints(x + 7, y) & 0xff) / 255.0f;
    float v = 0.9f + 0.08f * n + 0.05f * g;
    return Color(std::min(1.0f, v * 1.0f), std::min(1.0f, v * 0.99f), std::min(1.0f, v * 0.97f), 1);
  });
}
Image stone_tex() {  // weathered rock: layered strata broken by cracks, no two slabs alike
  return paint(128, [](int x, int y, int s) {
    float n = fbm(x, y, s, 42);
    float warp = tile_noise(x, y, s, 4, 44) * 18.0f;
    float band = std::sin((float(y) + warp) / float(s) * 2.0f * PI_F * 5.0f) * 0.5f + 0.5f;
    float crack = tile_noise(x, y, s, 16, 45);
    Color c = mixc(ROCK_DARK, ROCK, 0.25f + 0.5f * n + 0.1f * band);
    c = mixc(c, CLIFF, 0.2f * tile_noise(x, y, s, 8, 46));
    if (crack > 0.78f) c = scaled(c, 0.7f);
    return scaled(c, 0.86f + 0.06f * float(hash_ints(x, y + 99) & 0xff) / 255.0f);
  });
}
Image dirt_tex() {
  return paint(128, [](int x, int y, int s) {
    float n = fbm(x, y, s, 51), g = float(hash_ints(x, y + 11) & 0xff) / 255.0f;
    return scaled(mixc(hex(0x8a6a48), hex(0xa5825a), n), 0.9f + 0.15f * g);
  });
}
Image cobble_tex() {
  return paint(128, [](int x, int y, int s) {
    auto [seam, id] = cells(x, y, s, 8, 61);
    Color c = mixc(hex(0xb9ab94), PATH, float(id & 7) / 7.0f);
    if (seam < 0.08f) return scaled(hex(0x7d7262), 0.9f + seam);
    return scaled(c, 0.94f + 0.1f * fbm(x, y, s, 62));
  });
}
Image pavers_tex() {
  return paint(128, [](int x, int y, int s) {
    int row = y / 16, bx = (x + (row % 2) * 16) % 32;
    bool seam = y % 16 < 2 || bx < 2;
    uint32_t id = hash_ints((x + (row % 2) * 16) / 32, row);
    Color c = mixc(hex(0xc9b08a), hex(0xd8c3a0), float(id & 7) / 7.0f);
    return seam ? hex(0x8f7c62) : scaled(c, 0.95f + 0.08f * fbm(x, y, s, 71));
  });
}
Image planks_tex() {
  return paint(128, [](int x, int y, int s) {
    int plank = y / 16;
    uint32_t id = hash_ints(plank, 5);
    float grain = std::sin(float(x) * 0.2f + float(plank) * 1.7f + 3.0f * tile_noise(x, y, s, 8, 81)) * 0.5f + 0.5f;
    Color c = mixc(WOOD_DARK, WOOD_LIGHT, 0.55f + 0.3f * grain + 0.1f * float(id & 3) / 3.0f);
    bool seam = y % 16 == 0 || (x + int(id % 128)) % 128 == 0;
    return seam ? scaled(WOOD_DARK, 0.8f) : c;
  });
}
Image carpet_tex() {
  return paint(256, [](int x, int y, int s) {
    int bx = std::min({x, y, s - 1 - x, s - 1 - y});
    Color c = BERRY;
    if (bx > 20 && bx < 30) c = GOLD;
    else if (bx >= 30 && ((x / 16 + y / 16) % 2 == 0)) c = scaled(BERRY, 0.85f);
    return scaled(c, 0.95f + 0.1f * float(hash_ints(x, y) & 0xff) / 255.0f);
  });
}
Image metal_tex() {
  return paint(128, [](int x, int y, int s) {
    bool rib = x % 32 < 3;
    return scaled(IRON, rib ? 0.8f : 0.95f + 0.08f * tile_noise(x, y, s, 16, 91));
  });
}
Image roof_tex() {
  return paint(128, [](int x, int y, int s) {
    int row = y / 16, bx = (x + (row % 2) * 8) % 16;
    float dx = float(bx) - 7.5f;
    bool edge = float(y % 16) > 13.0f - dx * dx * 0.08f;
    return edge ? scaled(ROOF, 0.62f) : scaled(ROOF, 0.95f + 0.12f * float(hash_ints(x / 16, row) & 0xff) / 255.0f);
  });
}

// ---------------------------------------------------------------- meshes
MaterialDesc material(const std::string& name) {
  MaterialDesc m;
  m.name = name;
  m.roughness = 0.95f;
  return m;
}

// The ground's material at a triangle: rock where steep or high, sand by the sea, dirt in patches
// on the mountain's foot, grass elsewhere.
int ground_kind(const Vec3& c, const Vec3& n) {
  const Island& is = island();
  if (n.y < 0.7f || c.y > 33.0f) return 2;
  if (c.y < 1.0f + 0.3f * is.patch.get_2d(c.x, c.z)) return 1;
  float rl = glm::distance(Vec2(c.x, c.z), LAKE);
  if (rl < LAKE_R + 1.2f && c.y < LAKE_Y + 0.5f) return 1;  // the lake's sandy shore
  if (Island::gorge(Vec2(c.x, c.z)) < 7.0f && c.y < 2.5f) return 3;  // the gorge's muddy banks
  return 0;
}
const char* KIND_NAMES[] = {"Grass", "Sand", "Rock", "Dirt"};

// Ground chunk (cx, cz): a 2 m grid over its square, a surface per material, faceted.
MeshData chunk(int cx, int cz, float x0, float z0, float size) {
  const Island& is = island();
  const float step = 2.0f;
  const int n = int(size / step);
  MeshArrays parts[4];
  auto vtx = [&](int i, int j) {
    float x = x0 + float(i) * step, z = z0 + float(j) * step;
    // A seeded nudge keeps the grid from reading as a grid; shared edges agree.
    uint32_t h = hash_ints(int64_t(std::lround(x * 2)), int64_t(std::lround(z * 2)));
    float jx = (float(h & 0xff) / 255.0f - 0.5f) * 0.7f, jz = (float((h >> 8) & 0xff) / 255.0f - 0.5f) * 0.7f;
    bool edge = std::fabs(x) > 129.0f || std::fabs(z) > 129.0f;
    if (edge) jx = jz = 0;
    return is.at(x + jx, z + jz);
  };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      Vec3 a = vtx(i, j), b = vtx(i + 1, j), c = vtx(i + 1, j + 1), d = vtx(i, j + 1);
      if (std::max({a.y, b.y, c.y, d.y}) < -10.5f) continue;  // the sea floor draws the deep
      bool flip = ((i + j) & 1) != 0;
      Vec3 tris[2][3] = {{a, d, c}, {a, c, b}};
      if (flip) tris[0][0] = a, tris[0][1] = d, tris[0][2] = b, tris[1][0] = b, tris[1][1] = d, tris[1][2] = c;
      for (auto& t : tris) {
        Vec3 nrm = glm::normalize(glm::cross(t[1] - t[0], t[2] - t[0]));
        Vec3 ctr = (t[0] + t[1] + t[2]) / 3.0f;
        MeshArrays& m = parts[ground_kind(ctr, nrm)];
        uint32_t base = uint32_t(m.positions.size());
        for (const Vec3& p : t) {
          m.positions.push_back(p);
          m.normals.push_back(nrm);
        }
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
      }
    }
  MeshData md;
  md.name = "Plane_Island_" + std::to_string(cx) + "_" + std::to_string(cz);
  for (int k = 0; k < 4; ++k) {
    if (parts[k].positions.empty()) continue;
    parts[k].name = KIND_NAMES[k];
    MaterialDesc mat = material(KIND_NAMES[k]);
    md.add_surface(std::move(parts[k]), &mat);
  }
  return md;
}

// A path: a ribbon 2.6 m wide laid on the ground along a smooth line through points, with kerb
// strips of paving along both edges (surface 0) and the cobbled middle (surface 1).
// The smooth centre line of a path through its points (a Catmull-Rom spline, about 1.5 m a step).
std::vector<Vec2> path_line(const std::vector<Vec2>& pts) {
  std::vector<Vec2> line;
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    Vec2 p0 = pts[i > 0 ? i - 1 : i], p1 = pts[i], p2 = pts[i + 1], p3 = pts[std::min(i + 2, pts.size() - 1)];
    int steps = std::max(2, int(glm::distance(p1, p2) / 1.5f));
    for (int s = 0; s < steps; ++s) {
      float t = float(s) / float(steps), t2 = t * t, t3 = t2 * t;
      line.push_back(0.5f * ((2.0f * p1) + (-p0 + p2) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
                             (-p0 + 3.0f * p1 - 3.0f * p2 + p3) * t3));
    }
  }
  line.push_back(pts.back());
  return line;
}

MeshData path(const std::string& name, const std::vector<Vec2>& pts, float width = 2.6f) {
  const Island& is = island();
  const std::vector<Vec2> line = path_line(pts);
  MeshArrays kerb, mid;
  const float offs[4] = {-width / 2, -width / 2 + 0.35f, width / 2 - 0.35f, width / 2};
  std::vector<std::array<Vec3, 4>> rows;
  for (size_t i = 0; i < line.size(); ++i) {
    Vec2 d = line[std::min(i + 1, line.size() - 1)] - line[i > 0 ? i - 1 : 0];
    d = glm::length(d) > 0 ? glm::normalize(d) : Vec2(1, 0);
    Vec2 side(-d.y, d.x);
    std::array<Vec3, 4> r;
    for (int k = 0; k < 4; ++k) {
      Vec2 q = line[i] + side * offs[k];
      // Laid on its bed a little proud of it, the kerbs' outer edges down at the ground, so a
      // player steps on and off over a bevel rather than against a lip.
      const float proud = (k == 0 || k == 3) ? 0.02f : 0.07f;
      r[size_t(k)] = Vec3(q.x, std::max(is.height(q.x, q.y), is.height(line[i].x, line[i].y) - 0.15f) + proud, q.y);
    }
    rows.push_back(r);
  }
  auto quad = [](MeshArrays& m, Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
    for (auto t : {std::array<Vec3, 3>{a, b, c}, std::array<Vec3, 3>{a, c, d}}) {
      Vec3 n = glm::normalize(glm::cross(t[1] - t[0], t[2] - t[0]));
      if (n.y < 0) n = -n, std::swap(t[1], t[2]);
      uint32_t base = uint32_t(m.positions.size());
      for (const Vec3& p : t) m.positions.push_back(p), m.normals.push_back(n);
      m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
    }
  };
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    const auto &r0 = rows[i], &r1 = rows[i + 1];
    quad(kerb, r0[0], r0[1], r1[1], r1[0]);
    quad(mid, r0[1], r0[2], r1[2], r1[1]);
    quad(kerb, r0[2], r0[3], r1[3], r1[2]);
  }
  MeshData md;
  md.name = name;
  kerb.name = "PathTile";
  mid.name = "Path";
  MaterialDesc a = material("PathTile"), b = material("Path");
  md.add_surface(std::move(kerb), &a);
  md.add_surface(std::move(mid), &b);
  return md;
}

// A flat disc of paving laid on the ground (the village square).
MeshData square(const std::string& name, Vec2 c, float r) {
  const Island& is = island();
  MeshArrays m;
  const int seg = 28, rings = 4;
  auto pt = [&](int ring, int k) {
    float rr = r * float(ring) / float(rings), t = float(k) / float(seg) * 2 * PI_F;
    Vec2 q = c + Vec2(std::cos(t), std::sin(t)) * rr;
    // Its rim down at the ground, so it is walked onto over a bevel rather than a lip.
    return Vec3(q.x, is.height(q.x, q.y) + (ring == rings ? 0.02f : 0.08f), q.y);
  };
  for (int ring = 0; ring < rings; ++ring)
    for (int k = 0; k < seg; ++k) {
      Vec3 a = pt(ring, k), b = pt(ring, k + 1), cc = pt(ring + 1, k + 1), d = pt(ring + 1, k);
      for (auto t : {std::array<Vec3, 3>{a, cc, b}, std::array<Vec3, 3>{a, d, cc}}) {
        Vec3 n = glm::cross(t[1] - t[0], t[2] - t[0]);
        if (glm::length(n) < 1e-6f) continue;
        n = glm::normalize(n);
        if (n.y < 0) n = -n, std::swap(t[1], t[2]);
        uint32_t base = uint32_t(m.positions.size());
        for (const Vec3& p : t) m.positions.push_back(p), m.normals.push_back(n);
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
      }
    }
  MeshData md;
  md.name = name;
  m.name = "Cobblestone";
  MaterialDesc mat = material("Cobblestone");
  md.add_surface(std::move(m), &mat);
  return md;
}

// A boulder: a jittered ball, flattened, sunk a little into the ground.
MeshData boulder(const std::string& name, uint32_t seed) {
  MeshArrays m;
  append(m, ball(8, 5), Transform3D(), ROCK, -1, 0.18f, seed);
  m.colors.clear();
  m.uvs.clear();
  m.tangents.clear();
  MeshData md;
  md.name = name;
  m.name = "Rock";
  MaterialDesc mat = material("Rock");
  md.add_surface(std::move(m), &mat);
  return md;
}

// The lake's water: a disc at the water line, wide enough to meet the shore all round.
MeshData lake() {
  MeshArrays m;
  const int seg = 32;
  m.positions.push_back(Vec3(LAKE.x, LAKE_Y, LAKE.y));
  m.normals.push_back(Vec3(0, 1, 0));
  m.uvs.push_back(Vec2(0.5f));
  for (int k = 0; k < seg; ++k) {
    float t = float(k) / float(seg) * 2 * PI_F;
    m.positions.push_back(Vec3(LAKE.x + std::cos(t) * (LAKE_R + 2.0f), LAKE_Y, LAKE.y + std::sin(t) * (LAKE_R + 2.0f)));
    m.normals.push_back(Vec3(0, 1, 0));
    m.uvs.push_back(Vec2(0.5f + 0.5f * std::cos(t), 0.5f + 0.5f * std::sin(t)));
  }
  for (int k = 0; k < seg; ++k) m.indices.insert(m.indices.end(), {0u, uint32_t(1 + (k + 1) % seg), uint32_t(1 + k)});
  MeshData md;
  md.name = "MountianLake";
  m.name = "Water";
  MaterialDesc mat = material("Water");
  md.add_surface(std::move(m), &mat);
  return md;
}

// The waterfall: a curtain from the lake's lip (v = 0) arcing out and down into the gorge (v = 1).
MeshData waterfall() {
  const Island& is = island();
  MeshArrays m;
  const int rows = 10, cols = 4;
  const float width = 4.2f, top = LAKE_Y + 0.05f, foot = -0.3f;
  for (int r = 0; r <= rows; ++r) {
    float v = float(r) / float(rows);
    float fall = v * v;  // speeds up as it falls
    float y = lerp(top, foot, std::min(1.0f, fall * 1.0f + v * 0.0f));
    float out = 1.0f + 3.5f * std::sqrt(v);
    for (int c = 0; c <= cols; ++c) {
      float u = float(c) / float(cols);
      float x = LIP.x + (u - 0.5f) * width * (1.0f + 0.35f * v);
      float z = LIP.y - out;
      // Never inside the cliff: keep clear of the ground it falls past.
      y = std::max(y, std::min(top, is.height(x, z) + 0.05f));
      m.positions.push_back(Vec3(x, r == rows ? foot : y, z));
      m.normals.push_back(glm::normalize(Vec3(0, 0.3f, -1)));
      m.uvs.push_back(Vec2(u, v));
    }
  }
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      uint32_t a = uint32_t(r * (cols + 1) + c), b = a + 1, d = a + uint32_t(cols + 1), e = d + 1;
      m.indices.insert(m.indices.end(), {a, d, b, b, d, e});
    }
  MeshData md;
  md.name = "Waterfall";
  m.name = "Water";
  MaterialDesc mat = material("Water");
  md.add_surface(std::move(m), &mat);
  return md;
}

MeshData ocean() {
  MeshArrays m = PrimitiveMeshes::quad(Vec2(1200, 1200));
  for (Vec3& p : m.positions) p = Vec3(p.x, 0, p.y);
  for (Vec3& n : m.normals) n = Vec3(0, 1, 0);
  m.tangents.clear();
  MeshData md;
  md.name = "Ocean";
  m.name = "Water";
  MaterialDesc mat = material("Water");
  md.add_surface(std::move(m), &mat);
  return md;
}

// A far rock islet for the skyline: a craggy cone of rock and a grassy top.
MeshData islet(const std::string& name, Vec2 c, float r, float h, uint32_t seed) {
  MeshArrays rock, top;
  GradientNoise n(seed, 0.5f, 2);
  const int seg = 14, rings = 4;
  auto pt = [&](int ring, int k) {
    float t = float(k % seg) / float(seg) * 2 * PI_F, f = float(ring) / float(rings);
    float rr = r * (1.0f - f * 0.85f) * (1.0f + 0.18f * n.get_1d(float(k % seg) + float(ring) * 7));
    float y = ring == 0 ? -6.0f : h * std::sqrt(f) * (1.0f + 0.1f * n.get_1d(float(k % seg) * 3.1f));
    return Vec3(c.x + std::cos(t) * rr, y, c.y + std::sin(t) * rr);
  };
  for (int ring = 0; ring < rings; ++ring)
    for (int k = 0; k < seg; ++k) {
      Vec3 a = pt(ring, k), b = pt(ring, k + 1), cc = pt(ring + 1, k + 1), d = pt(ring + 1, k);
      MeshArrays& m = ring == rings - 1 ? top : rock;
      for (auto t : {std::array<Vec3, 3>{a, cc, b}, std::array<Vec3, 3>{a, d, cc}}) {
        Vec3 nn = glm::normalize(glm::cross(t[1] - t[0], t[2] - t[0]));
        uint32_t base = uint32_t(m.positions.size());
        for (const Vec3& p : t) m.positions.push_back(p), m.normals.push_back(nn);
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
      }
    }
  Vec3 apex(c.x, h * 1.02f, c.y);
  for (int k = 0; k < seg; ++k) {
    Vec3 a = pt(rings, k), b = pt(rings, k + 1);
    Vec3 nn = glm::normalize(glm::cross(apex - a, b - a));
    uint32_t base = uint32_t(top.positions.size());
    for (const Vec3& p : {a, apex, b}) top.positions.push_back(p), top.normals.push_back(nn);
    top.indices.insert(top.indices.end(), {base, base + 1, base + 2});
  }
  MeshData md;
  md.name = name;
  rock.name = "Rock";
  top.name = "Grass";
  MaterialDesc a = material("Rock"), b = material("Grass");
  md.add_surface(std::move(rock), &a);
  md.add_surface(std::move(top), &b);
  return md;
}

// The village well in the middle of the square: a ring of stones, two posts and a little roof.
MeshData well() {
  MeshArrays stone, wood, roof;
  append(stone, tube(0.5f, 0.5f, 12, true), place(Vec3(0, 0.45f, 0), Vec3(2.4f, 0.9f, 2.4f)), ROCK, -1, 0.04f, 3);
  for (float s : {-1.0f, 1.0f}) append(wood, PrimitiveMeshes::box(Vec3(0.18f, 2.2f, 0.18f)), place(Vec3(s * 1.05f, 1.1f, 0)), WOOD_DARK);
  append(wood, PrimitiveMeshes::box(Vec3(2.4f, 0.14f, 0.14f)), place(Vec3(0, 2.0f, 0)), WOOD_DARK);
  for (float s : {-1.0f, 1.0f})
    append(roof, PrimitiveMeshes::box(Vec3(2.8f, 0.1f, 1.1f)), place(Vec3(0, 2.45f, s * 0.42f), Vec3(1), Vec3(0, s * 32.0f, 0)), ROOF);
  MeshData md;
  md.name = "Cube_Well";
  for (auto* part : {&stone, &wood, &roof}) {
    part->colors.clear();
    part->uvs.clear();
    part->tangents.clear();
  }
  stone.name = "Rock";
  wood.name = "Wood";
  roof.name = "RoofTile";
  MaterialDesc a = material("Rock"), b = material("Wood"), c = material("RoofTile");
  md.add_surface(std::move(stone), &a);
  md.add_surface(std::move(wood), &b);
  md.add_surface(std::move(roof), &c);
  return md;
}

// The landing at the east path's end: a plank jetty on posts running out over the shallows.
MeshData jetty(Vec2 from, float length, float width) {
  const Island& is = island();
  MeshArrays planks, posts;
  // Level with the end of the path it continues, so a player walks straight on.
  const float deck = is.height(from.x, from.y) + 0.03f;
  for (float t = 0; t < length; t += 0.55f) {
    float x = from.x + t + 0.25f;
    uint32_t h = hash_ints(int64_t(t * 10), 17);
    float sag = float(h & 0xf) / 15.0f * 0.03f;
    append(planks, PrimitiveMeshes::box(Vec3(0.48f, 0.09f, width + float((h >> 4) & 3) * 0.05f)),
           place(Vec3(x, deck - sag, from.y), Vec3(1), Vec3(float((h >> 8) & 3) - 1.5f, 0, 0)), WOOD_WEATHERED);
  }
  for (float t = 0.4f; t < length; t += 2.4f)
    for (float s : {-1.0f, 1.0f}) {
      float x = from.x + t, z = from.y + s * (width / 2 - 0.1f);
      float ground = std::min(is.height(x, z), 0.5f);
      append(posts, tube(0.5f, 0.5f, 6, true), place(Vec3(x, (deck + ground - 0.6f) / 2, z), Vec3(0.22f, deck - ground + 0.6f, 0.22f)), WOOD_DARK);
    }
  MeshData md;
  md.name = "Cube_Jetty";
  for (auto* part : {&planks, &posts}) part->colors.clear(), part->uvs.clear(), part->tangents.clear();
  planks.name = "Wood";
  posts.name = "Wood.001";
  MaterialDesc a = material("Wood"), b = material("Wood.001");
  md.add_surface(std::move(planks), &a);
  md.add_surface(std::move(posts), &b);
  return md;
}

// ---------------------------------------------------------------- the scene
// The paths: from the arrival meadow to the village, up to the lake, down to the east landing and
// the south beach, and west along the mountain's foot.
const std::vector<std::pair<std::string, std::vector<Vec2>>>& paths_plan() {
  static const std::vector<std::pair<std::string, std::vector<Vec2>>> plan = {
      {"Path_Meadow", {{48, 60}, {48, 50}, {51, 38}, {55, 27}, {57, 17}}},
      // Out of the square between two houses, past the lake's east side, back round a hairpin and up the shelf's rim in a long curve,
      // so the climb of 15 m stays a walk.
      {"Path_Lake", {{50, 12.5f}, {41, 15}, {30, 5}, {20, -8}, {22, -30}, {24, -46}, {20, -54}, {14, -50}, {12.2f, -44.5f},
                     {9.3f, -39.7f}, {5.5f, -36}, {1.2f, -33.4f}, {-3.3f, -31.9f}, {-7.9f, -31.6f}, {-12.1f, -32.3f},
                     {-15.7f, -33.9f}, {-17, -36.5f}}},
      // From the ramp's top round the lake's east shore on its shelf to the lip the waterfall
      // spills over, ending short of the notch so the water still runs over it.
      {"Path_Fall", {{-12.1f, -32.3f}, {-3.6f, -36.5f}, {1.6f, -42.6f}, {2.3f, -50}, {0.5f, -56.5f}, {-3.3f, -60.8f},
                     {-5.8f, -61.6f}}},
      {"Path_Dock", {{67, 12}, {78, 15}, {DOCK_FOOT.x, DOCK_FOOT.y}}},
      {"Path_Beach", {{44, 62}, {38, 72}, {30, 82}}},
      // West under the mountain, then round the shoulder's south side and up to the stone ring,
      // coming in by the ring's gap.
      {"Path_West", {{20, -8}, {6, -11}, {-8, -12}, {-20, -12}, {-30, -4}, {-39.5f, -3.4f}, {-43.5f, -3.4f},
                     {-49.8f, 0.7f}, {-54.3f, 3.6f}, {-58.9f, 5.2f}, {-63.2f, 5.5f}, {-67.1f, 4.6f}, {-70.3f, 2.9f},
                     {-72.7f, 0.4f}, {-74.2f, -2.3f}, {-74.7f, -5.2f}, {-74.4f, -7.8f}, {-73.4f, -10}, {-71.9f, -11.7f}}},
  };
  return plan;
}


// A bush: two or three jittered balls grown together, dark leafy green.
MeshData bush(const std::string& name, Rng& rng, uint32_t seed) {
  MeshArrays m;
  int n = int(rng.randi_range(2, 3));
  for (int k = 0; k < n; ++k) {
    float r = rng.randf_range(0.7f, 1.3f);
    Vec3 at(rng.randf_range(-0.8f, 0.8f), r * 0.55f, rng.randf_range(-0.8f, 0.8f));
    append(m, ball(8, 5), place(at, Vec3(r * 2.0f, r * 1.5f, r * 2.0f)), FROND, -1, 0.16f, seed * 7 + uint32_t(k));
  }
  m.colors.clear();
  m.uvs.clear();
  m.tangents.clear();
  MeshData md;
  md.name = name;
  m.name = "Grass";
  MaterialDesc mat = material("Grass");
  md.add_surface(std::move(m), &mat);
  return md;
}

// An open wooden crate for a fruit basket: a floor just under the marker and four low sides round
// the inside.
MeshData fruit_crate(Vec2 inner) {
  MeshArrays wood;
  constexpr float T = 0.05f, H = 0.1f;  // low enough for a hand held at the hip to pass over
  append(wood, PrimitiveMeshes::box(Vec3(inner.x + 2 * T, T, inner.y + 2 * T)), place(Vec3(0, -T / 2, 0)), WOOD_DARK);
  for (float s : {-1.0f, 1.0f}) {
    append(wood, PrimitiveMeshes::box(Vec3(T, H, inner.y + 2 * T)), place(Vec3(s * (inner.x + T) / 2, H / 2, 0)), WOOD_DARK);
    append(wood, PrimitiveMeshes::box(Vec3(inner.x, H, T)), place(Vec3(0, H / 2, s * (inner.y + T) / 2)), WOOD_DARK);
  }
  wood.colors.clear();
  wood.uvs.clear();
  wood.tangents.clear();
  wood.name = "Wood";
  MeshData md;
  md.name = "Cube_FruitCrate";
  MaterialDesc m = material("Wood");
  md.add_surface(std::move(wood), &m);
  return md;
}

struct Builder {
  SceneDesc sc;
  int node(const std::string& name, int parent, const Vec3& at = Vec3(0), float turn_deg = 0) {
    return sc.add_node(name, Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), deg_to_rad(turn_deg)), at), parent);
  }
  int mesh(MeshData m, int parent, const Transform3D& xf = Transform3D()) {
    int n = sc.add_node(m.name, xf, parent);
    sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
    sc.meshes.push_back(std::move(m));
    return n;
  }
};

// Small things merged into one mesh per 52 m square of the island, so they cost few draws.
struct Clumps {
  std::map<std::pair<int, int>, MeshArrays> cells;
  void add(const MeshArrays& m, const Transform3D& xf, Vec2 at) {
    append(cells[{int(std::floor(at.x / 52.0f)), int(std::floor(at.y / 52.0f))}], m, xf, WHITE);
  }
  void emit(Builder& b, int parent, const std::string& prefix, const std::string& mat) {
    for (auto& [key, m] : cells) {
      m.colors.clear(), m.uvs.clear(), m.tangents.clear();
      m.name = mat;
      MeshData md;
      md.name = prefix + std::to_string(key.first + 3) + "_" + std::to_string(key.second + 3);
      MaterialDesc d = material(mat);
      md.add_surface(std::move(m), &d);
      b.mesh(std::move(md), parent);
    }
  }
};

// ---------------------------------------------------------------- the sea map
// The sea map ("assets/textures/sea_map.png") and its data ("data/sea.json"), drawn from the same
// ground as the island: red the water depth over MAP_DEPTH, green the distance to the nearest shore
// over MAP_SHORE, blue the wave mask (full along the five sea lanes, a little calmer between them, none
// in the waterfall's gorge). The area reaches past the ramps' clusters on every lane.
constexpr float MAP_HALF = 768.0f, MAP_DEPTH = 30.0f, MAP_SHORE = 60.0f;
constexpr int MAP_PX = 768;
// Where the ground is modelled; beyond it the sea floor falls away to the map's deepest.
constexpr float GROUND_EXTENT = 130.0f;
const Vec2 LANE_ENDS[] = {{-1120, -992}, {-672, 528}, {528, -752}, {1312, 704}, {224, 1248}};
constexpr float LANE_HALF = 22.0f;

float sea_depth_at(const Island& is, float x, float z) {
  const float reach = std::max(std::fabs(x), std::fabs(z));
  float depth = -is.height(x, z);
  // The modelled ground ends at GROUND_EXTENT; out there the floor drops towards the open deep.
  const float out = smooth(GROUND_EXTENT - 10.0f, GROUND_EXTENT + 260.0f, reach);
  return lerp(depth, std::max(depth, MAP_DEPTH), out);
}

Json sea_data() {
  return Json{{"x", -MAP_HALF}, {"z", -MAP_HALF}, {"size_x", 2 * MAP_HALF}, {"size_z", 2 * MAP_HALF}, {"level", 0.0},
              {"max_depth", MAP_DEPTH}, {"max_shore", MAP_SHORE}};
}

Image sea_map() {
  const Island& is = island();
  const float cell = 2 * MAP_HALF / float(MAP_PX);
  std::vector<float> depth(size_t(MAP_PX) * MAP_PX);
  auto centre = [&](int i) { return -MAP_HALF + (float(i) + 0.5f) * cell; };
  for (int j = 0; j < MAP_PX; ++j)
    for (int i = 0; i < MAP_PX; ++i) depth[size_t(j) * MAP_PX + size_t(i)] = sea_depth_at(is, centre(i), centre(j));
  // The shore: the water pixels that touch land; every pixel's distance is to the nearest of them.
  std::vector<Vec2> shore;
  for (int j = 1; j + 1 < MAP_PX; ++j)
    for (int i = 1; i + 1 < MAP_PX; ++i) {
      if (depth[size_t(j) * MAP_PX + size_t(i)] > 0.0f) continue;
      bool edge = false;
      for (auto [di, dj] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) edge = edge || depth[size_t(j + dj) * MAP_PX + size_t(i + di)] > 0.0f;
      if (edge) shore.push_back(Vec2(centre(i), centre(j)));
    }
  Image img(MAP_PX, MAP_PX, Image::Format::RGBA8);
  for (int j = 0; j < MAP_PX; ++j)
    for (int i = 0; i < MAP_PX; ++i) {
      const Vec2 p(centre(i), centre(j));
      const float d = depth[size_t(j) * MAP_PX + size_t(i)];
      float best = MAP_SHORE;
      if (d > 0.0f)
        for (const Vec2& s : shore) {
          const Vec2 o = p - s;
          if (std::fabs(o.x) < best && std::fabs(o.y) < best) best = std::min(best, glm::length(o));
        }
      else
        best = 0.0f;
      float lane = 1e9f;
      for (const Vec2& e : LANE_ENDS) {
        const float t = std::clamp(glm::dot(p, e) / glm::dot(e, e), 0.0f, 1.0f);
        lane = std::min(lane, glm::distance(p, e * t));
      }
      float blue = lerp(0.8f, 1.0f, smooth(LANE_HALF * 2.0f, LANE_HALF, lane));
      if (Island::gorge(p) < 6.0f) blue = 0.0f;  // the waterfall's foot churns, it does not swell
      img.set_pixel(i, j, Color(std::clamp(d / MAP_DEPTH, 0.0f, 1.0f), std::clamp(best / MAP_SHORE, 0.0f, 1.0f), blue, 1.0f));
    }
  return img;
}

// The raft's mooring: alongside the jetty's last metres, its deck clear of the planks by a hand's
// breadth, so a player steps down onto it from the jetty; further out should the water there be too
// shallow to float it. Its bow points out to sea.
Vec3 raft_mooring() {
  const Island& is = island();
  Vec2 p = DOCK_FOOT + Vec2(20.0f - 0.3f - 1.6f, -2.3f);
  for (int k = 0; k < 200 && is.height(p.x, p.y) > -1.4f; ++k) p.x += 0.5f;
  return Vec3(p.x, 0.0f, p.y);
}

// A house plan in the village's marker metadata: cells, storeys, roofs, the door on the front.
Json house(int w, int d, int floors, const std::string& roof_axis) {
  Json cells = Json::array();
  for (int j = 0; j < d; ++j)
    for (int i = 0; i < w; ++i) cells.push_back({i, j});
  Json roof = Json::array({Json::array({0, 0, w - 1, d - 1, roof_axis})});
  Json doors = Json::array({Json::array({w / 2, 0, "-y"})});
  return Json{{"cells", cells}, {"floors", floors}, {"roofs", roof}, {"doors", doors}, {"solid", Json::array()}, {"depth", 0.8}};
}

SceneDesc hub_scene() {
  const Island& is = island();
  Builder b;
  b.sc.name = "map_view";
  int root = b.node("MapView", -1);
  b.sc.roots = {root};

  int alpha = b.node("AlphaMap", root);
  int terrain = b.node("Terrain", alpha);
  const float extent = 130.0f, csize = 52.0f;
  int ci = 0;
  for (float z = -extent; z < extent - 1; z += csize, ++ci) {
    int cj = 0;
    for (float x = -extent; x < extent - 1; x += csize, ++cj) {
      MeshData m = chunk(cj, ci, x, z, csize);
      if (m.surface_count() > 0) b.mesh(std::move(m), terrain);
    }
  }
  int paths = b.node("Paths", alpha);
  for (const auto& [name, pts] : paths_plan()) b.mesh(path(name, pts), paths);
  b.mesh(square("Path_Square", VILLAGE, 9.5f), paths);
  b.mesh(well(), paths, Transform3D(Vec3(VILLAGE.x, VILLAGE_Y + 0.05f, VILLAGE.y)));
  b.mesh(jetty(DOCK_FOOT + Vec2(-0.3f, 0.0f), 20.0f, 2.2f), paths);
  // A ring of old standing stones on the shoulder's top, where the west path ends.
  int stones = b.node("Stones", alpha);
  for (int k = 0; k < 9; ++k) {
    if (k == 4) continue;  // the gap the path comes in by
    float a = float(k) / 9.0f * 2 * PI_F + 0.9f;
    Vec2 p = SHOULDER + Vec2(std::cos(a), std::sin(a)) * 5.5f;
    float tall = 2.2f + 0.3f * float(k % 3);
    MeshArrays m;
    append(m, PrimitiveMeshes::box(Vec3(0.9f, tall, 0.6f)), place(Vec3(0, tall / 2 - 0.3f, 0), Vec3(1), Vec3(0, float(k % 2) * 3.0f - 1.5f, float(k % 3) * 2.0f - 2.0f)), ROCK, -1, 0.06f, uint32_t(k + 40));
    m.colors.clear(), m.uvs.clear(), m.tangents.clear();
    m.name = "Rock";
    MeshData md;
    md.name = "Cube_Stone_" + std::to_string(k);
    MaterialDesc mat = material("Rock");
    md.add_surface(std::move(m), &mat);
    b.mesh(std::move(md), stones, Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), -a), is.at(p.x, p.y)));
  }

  // Boulders: along the cliffs' feet, the lake shore and the beaches.
  int rocks = b.node("Rocks", alpha);
  Clumps boulders;
  Rng rng(2026);
  int made = 0;
  for (int tries = 0; tries < 400 && made < 34; ++tries) {
    float a = rng.randf_range(-PI_F, PI_F), r = rng.randf_range(20.0f, 105.0f);
    Vec2 p = CENTRE + Vec2(std::cos(a), std::sin(a)) * r;
    float h = is.height(p.x, p.y);
    float rl = glm::distance(p, LAKE);
    bool shore = h > 0.2f && h < 1.6f, foot = h > 4.0f && h < 26.0f && is.normal(p.x, p.y).y < 0.9f;
    bool lake_edge = rl > LAKE_R + 1.5f && rl < LAKE_R + 6.0f;
    if (glm::distance(p, VILLAGE) < 30 || glm::distance(p, SPAWN) < 14 || Island::gorge(p) < 6) continue;
    if (is.road_distance(p) < ROAD_FLAT + 2.5f) continue;  // never a boulder on a path
    if (!(shore || foot || lake_edge)) continue;
    float s = rng.randf_range(0.6f, 2.4f);
    Basis bs = Basis::from_axis_angle(Vec3(0, 1, 0), rng.randf_range(0, 6.28f)) * Basis::from_scale(Vec3(s * 1.3f, s * 0.8f, s));
    boulders.add(boulder("", uint32_t(made + 1)).surfaces[0], Transform3D(bs, Vec3(p.x, h + s * 0.15f, p.y)), p);
    ++made;
  }
  // Bushes through the lowland and up the mountain's gentler slopes, clear of paths and places.
  int bushes = b.node("Bushes", alpha);
  Clumps leaves;
  int grown = 0;
  for (int tries = 0; tries < 4000 && grown < 160; ++tries) {
    Vec2 p(rng.randf_range(-96, 88), rng.randf_range(-80, 84));
    float h = is.height(p.x, p.y);
    if (h < 1.5f || is.normal(p.x, p.y).y < 0.86f) continue;
    if (glm::distance(p, VILLAGE) < 27 || glm::distance(p, SPAWN) < 10 || glm::distance(p, LAKE) < LAKE_R + 4) continue;
    if (is.road_distance(p) < 3.2f || Island::gorge(p) < 8) continue;
    MeshArrays one = bush("", rng, uint32_t(grown + 1)).surfaces[0];
    leaves.add(one, Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), rng.randf_range(0, 6.28f)), Vec3(p.x, h - 0.25f, p.y)), p);
    ++grown;
  }
  boulders.emit(b, rocks, "Cube_Boulders_", "Rock");
  leaves.emit(b, bushes, "Cube_Bushes_", "Grass");
  b.mesh(lake(), alpha);
  b.mesh(waterfall(), alpha);
  b.mesh(ocean(), alpha);
  int far = b.node("FarIslands", alpha);
  b.mesh(islet("LodIsland_Stack", Vec2(-150, -170), 26, 34, 5), far);
  b.mesh(islet("LodIsland_Twins", Vec2(230, -60), 34, 22, 6), far);
  b.mesh(islet("LodIsland_Low", Vec2(-60, 240), 40, 12, 7), far);

  // The village: houses round the square, each door facing it.
  int village = b.node("Village", root);
  struct HouseAt {
    float angle, ring;
    int w, d, floors;
    const char* axis;
  };
  const HouseAt houses[] = {{200, 17, 3, 2, 1, "x"}, {245, 18, 2, 2, 2, "x"}, {290, 17, 3, 2, 1, "x"},
                            {340, 18, 2, 3, 1, "y"}, {30, 17, 3, 2, 2, "x"},  {120, 18, 2, 2, 1, "x"}};
  auto put_house = [&](const std::string& name, const HouseAt& h) {
    float a = deg_to_rad(h.angle);
    Vec2 front = VILLAGE + Vec2(std::cos(a), std::sin(a)) * h.ring;
    // The door side (+z locally) faces the square.
    Vec2 to = glm::normalize(VILLAGE - front);
    float yaw = std::atan2(to.x, to.y);
    Basis rot = Basis::from_axis_angle(Vec3(0, 1, 0), yaw);
    const float unit = 1.5f * 1.75f;
    Vec3 half = rot.xform(Vec3(-float(h.w) * unit / 2, 0, 0));
    Vec3 at(front.x + half.x, VILLAGE_Y + 0.05f, front.y + half.z);
    int n = b.sc.add_node(name, Transform3D(rot, at), village);
    b.sc.nodes[size_t(n)].extras["house"] = house(h.w, h.d, h.floors, h.axis);
  };
  int hn = 0;
  for (const HouseAt& h : houses) put_house("House_" + std::to_string(++hn), h);
  // The long house: the village's hall, twice as long as it is deep and one storey under a ridge
  // along its length, in the wide gap between the south-east house and the meadow path. The town
  // chest stands inside it.
  put_house("LongHouse", {68, 18.5f, 4, 2, 1, "x"});

  // Torches round the square and along the paths, each with its light.
  int torches = b.node("Torches", root);
  std::vector<Vec2> spots;
  for (int k = 0; k < 8; ++k) {
    float a = float(k) / 8.0f * 2 * PI_F + 0.2f;
    spots.push_back(VILLAGE + Vec2(std::cos(a), std::sin(a)) * 10.6f);
  }
  for (Vec2 p : {Vec2(50, 44), Vec2(54.5f, 31), Vec2(25, -3), Vec2(26.5f, -52), Vec2(-13.5f, -29.5f), Vec2(80, 17), Vec2(86, 18.5f)})
    spots.push_back(p);
  int tn = 0;
  for (Vec2 p : spots) {
    int t = b.node("Torch_" + std::to_string(++tn), torches, Vec3(p.x, is.height(p.x, p.y), p.y));
    int l = b.node("Light", t, Vec3(0, 1.6f, 0));
    b.sc.nodes[size_t(l)].extras = Json{{"light", "omni"}, {"range", 7.0}, {"colour", "ffb25e"}};
  }
  int vases = b.node("Vases", root);
  const Vec2 vase_at[] = {{49, 2}, {51, 3}, {66, 18}, {63, 1.5f}, {45.5f, 18.5f}};
  int vn = 0;
  for (Vec2 p : vase_at) b.node("Vase_" + std::to_string(++vn), vases, Vec3(p.x, is.height(p.x, p.y), p.y));
  int baskets = b.node("FruitBaskets", root);
  struct Basket {
    Vec2 at;
    const char* fill;
  };
  const Basket basket_at[] = {{{54, 4}, "full"}, {{61, 15}, "bananas"}, {{64, 7}, "near_empty"}};
  int bn = 0;
  for (const Basket& k : basket_at) {
    // A low open crate round the inside the fruit lie in; its floor is the marker's height.
    const Vec2 inner(0.7f, 1.0f);
    int n = b.node("FruitBasket_" + std::to_string(++bn), baskets, Vec3(k.at.x, is.height(k.at.x, k.at.y), k.at.y));
    b.sc.nodes[size_t(n)].extras =
        Json{{"fill", k.fill}, {"inner", Json::array({inner.x, inner.y})}, {"bed_count", 60}, {"real_count", 6}, {"mix_seed", 100 + bn}};
    b.mesh(fruit_crate(inner), n);
  }
  // The raft's marker: where it floats at start, its local -z (the way it faces) out to sea.
  b.node("Raft", root, raft_mooring(), -90.0f);
  int lm = b.node("LightmapGI", root);
  b.sc.nodes[size_t(lm)].extras = Json{{"baked", false}};
  return b.sc;
}

void make(ContentOut& out) {
  out.scene("world/map_view.glb", hub_scene());
  const std::string dir = "assets/textures/ground/";
  out.png(dir + "grass.png", grass_tex());
  out.png(dir + "dirt.png", sand_tex());
  out.png(dir + "stone.png", stone_tex());
  out.png(dir + "dirt_dark.png", dirt_tex());
  out.png(dir + "cobble.png", cobble_tex());
  out.png(dir + "pavers.png", pavers_tex());
  out.png(dir + "planks.png", planks_tex());
  out.png(dir + "carpet.png", carpet_tex());
  out.png(dir + "metal.png", metal_tex());
  out.png(dir + "rooftiles.png", roof_tex());
  Json stone = {{"tex", "cobble.png"}, {"tint", {1.0, 1.0, 1.0}}, {"near_scale", 0.4 * 6.0 / 7.0}};
  std::string text = json_pretty(stone) + "\n";
  out.bytes("world/stone.json", std::vector<uint8_t>(text.begin(), text.end()));
  out.png("assets/textures/sea_map.png", sea_map());
  const std::string sea = json_pretty(sea_data()) + "\n";
  out.bytes("data/sea.json", std::vector<uint8_t>(sea.begin(), sea.end()));
}

const Register reg("hub", make);

}  // namespace
}  // namespace vt::content
