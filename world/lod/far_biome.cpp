/*
 * Appends a few coarse shapes to an island's far proxy so that its style can be told from a
 * distance. dress() is the entry: it adds tree shapes for every cluster and then, on islands that
 * are not edited, landmarks placed around the highest sampled ground point. All shapes write into
 * one builder and share one running counter. That counter must equal the builder's vertex count on
 * entry, because indices are computed from it, and each shape advances it by the number of
 * vertices it wrote.
 */
#include "world/lod/far_biome.h"

#include <cmath>

#include "engine/math/rng.h"

namespace vt {

namespace {


Color with_alpha(Color c, float a) {
  c.a = a;
  return c;
}

void vertex(FarBiome::Builder& b, const Vec3& p, const Vec3& n, const Color& c) {
  b.positions.push_back(p);
  b.normals.push_back(n);
  b.colors.push_back(c);
}

Vec3 unit(const Vec3& v, const Vec3& fallback = Vec3(0, 1, 0)) {
  const float l = glm::length(v);
  return l > 1e-12f ? v / l : fallback;
}

// An island without a height callable counts as flat ground at height 0.
double ground(const FarBiomeIsland& is, double x, double z) { return is.ground_at ? is.ground_at(x, z) : 0.0; }

}  // namespace

// The division rounds down, so more than MAX_TREES shapes can come out: 19 trees give step 1 and
// 19 shapes, 25 give step 2 and 13. The lower bound of 1 matters, as a step of 0 would keep the
// loop in _trees from ending.
int FarBiome::tree_step(size_t trees) { return std::max(1, int(trees) / MAX_TREES); }

// The cap is the share of the height that belongs to the tip. The upper ring lies on the straight
// slope to the apex: radius 10, height 20 and cap 0.35 put it at height 13 with radius 3.5. Colour
// blends from low to top below that ring and stays top above it. With cap 0 the ring falls onto
// the apex and the tip triangles have no area. There is no base face, so the foot should be sunk
// or hidden.
void FarBiome::cone(Builder& b, const Vec3& at, float radius, float height, int sides, const Color& low,
                    const Color& top, float cap, float alpha, int& counter) {
  if (sides < 3) return;
  const uint32_t first = uint32_t(counter);
  const Color lo = with_alpha(low, alpha), hi = with_alpha(top, alpha);
  for (int i = 0; i < sides; ++i) {
    const float a = 2.0f * PI * float(i) / float(sides);
    const Vec3 o(std::cos(a), 0, std::sin(a));
    // The normal leans up by radius over height, the slope of the cone's side; the floor of 0.1
    // avoids dividing by zero.
    const Vec3 n = unit(o + Vec3(0, radius / std::max(height, 0.1f), 0));
    vertex(b, at + o * radius, n, lo);
    vertex(b, at + o * (radius * cap) + Vec3(0, height * (1.0f - cap), 0), n, hi);
  }
  vertex(b, at + Vec3(0, height, 0), Vec3(0, 1, 0), hi);
  const uint32_t apex = first + uint32_t(2 * sides);
  for (int i = 0; i < sides; ++i) {
    // Foot and upper vertices alternate, so side i owns first + 2i and first + 2i + 1. With 4
    // sides the apex is first + 8 and the counter moves by 9.
    const uint32_t f0 = first + uint32_t(2 * i), f1 = first + uint32_t(2 * ((i + 1) % sides));
    b.indices.insert(b.indices.end(), {f0, f1, f0 + 1, f0 + 1, f1, f1 + 1, f0 + 1, f1 + 1, apex});
  }
  counter += 2 * sides + 1;
}

void FarBiome::crown(Builder& b, const Vec3& mid, float radius, float half_height, const Color& low, const Color& top,
                     int& counter) {
  const uint32_t first = uint32_t(counter);
  // This floor protects just the divisions in the normals; the tips below still use half_height as
  // given.
  const float hh = std::max(half_height, 1e-3f);
  std::array<Vec3, 6> o;
  for (int i = 0; i < 6; ++i) {
    const float a = 2.0f * PI * float(i) / 6.0f;
    o[size_t(i)] = Vec3(std::cos(a), 0, std::sin(a));
  }
  // The rim is stored twice at the same positions, once with the low colour and downward normals
  // and once with the top colour and upward ones, which keeps a sharp edge between the halves.
  for (const Vec3& d : o) vertex(b, mid + d * radius, unit(d + Vec3(0, -0.3f * radius / hh, 0)), with_alpha(low, 1.0f));
  for (const Vec3& d : o) vertex(b, mid + d * radius, unit(d + Vec3(0, 0.5f * radius / hh, 0)), with_alpha(top, 1.0f));
  vertex(b, mid - Vec3(0, half_height, 0), Vec3(0, -1, 0), with_alpha(low, 1.0f));
  vertex(b, mid + Vec3(0, half_height, 0), Vec3(0, 1, 0), with_alpha(top, 1.0f));
  const uint32_t bottom = first + 12, apex = first + 13;
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t i2 = (i + 1) % 6;
    // The lower triangle runs round the rim in the opposite direction to the upper one, so both
    // wind the same way seen from outside.
    b.indices.insert(b.indices.end(), {first + i2, first + i, bottom, first + 6 + i, first + 6 + i2, apex});
  }
  counter += 14;
}

void FarBiome::mesa(Builder& b, const Vec3& at, float radius, float height, const Color& c, float alpha, int& counter) {
  const uint32_t first = uint32_t(counter);
  struct Ring {
    float h, r;
    Color col;
  };
  const Color dark = darkened(c, 0.25f);
  // Each row is height share, radius share and colour. The two middle rings coincide, so the
  // colour changes abruptly at 0.45 of the height instead of blending. With radius 10 and height
  // 10 the rings lie at heights 0, 4.5, 4.5 and 10 with radii 10, 8.8, 8.8 and 7.
  const std::array<Ring, 4> rings{{{0.0f, 1.0f, dark}, {0.45f, 0.88f, dark}, {0.45f, 0.88f, c}, {1.0f, 0.7f, lightened(c, 0.1f)}}};
  for (const Ring& ring : rings)
    for (int i = 0; i < 6; ++i) {
      const float a = 2.0f * PI * (float(i) + 0.5f) / 6.0f;
      const Vec3 o(std::cos(a), 0, std::sin(a));
      vertex(b, at + o * (radius * ring.r) + Vec3(0, height * ring.h, 0), unit(o + Vec3(0, 0.3f, 0)),
             with_alpha(ring.col, alpha));
    }
  vertex(b, at + Vec3(0, height, 0), Vec3(0, 1, 0), with_alpha(lightened(c, 0.15f), alpha));
  auto ring = [first](int r, int i) { return first + uint32_t(6 * r + (i % 6)); };
  // Band 1 is left out because it would join the two coinciding rings with triangles of no area.
  for (int band : {0, 2})
    for (int i = 0; i < 6; ++i)
      b.indices.insert(b.indices.end(), {ring(band, i), ring(band, i + 1), ring(band + 1, i), ring(band + 1, i),
                                         ring(band, i + 1), ring(band + 1, i + 1)});
  const uint32_t centre = first + 24;
  for (int i = 0; i < 6; ++i) b.indices.insert(b.indices.end(), {centre, ring(3, i), ring(3, i + 1)});
  counter += 25;
}

// Samples a 9 by 9 grid over 0.6 of the radius each way; radius 60 gives points 9 apart from -36
// to 36. The centre is the starting value and a sample must be strictly higher to replace it, so
// level ground yields the centre, which dress() handles as a special case.
Vec3 FarBiome::high_ground(const FarBiomeIsland& is) {
  const double q = 0.6 * is.radius;
  Vec3 best(0.0f, float(ground(is, 0.0, 0.0)), 0.0f);
  for (int j = 0; j <= 8; ++j)
    for (int i = 0; i <= 8; ++i) {
      const double x = -q + double(i) * q / 4.0, z = -q + double(j) * q / 4.0;
      const double y = ground(is, x, z);
      if (y > double(best.y)) best = Vec3(float(x), float(y), float(z));
    }
  return best;
}

void FarBiome::_trees(Builder& b, const FarBiomeIsland& is, int& counter) {
  if (is.trees.empty()) return;
  const size_t step = size_t(tree_step(is.trees.size()));
  for (size_t k = 0; k < is.trees.size(); k += step) {
    const FarBiomeIsland::Tree& t = is.trees[k];
    const float model_h = is.model_height ? is.model_height(t.model) : 8.0f;
    // The length of the transformed up vector is the tree's vertical scale: an 8 m model at scale
    // 1.5 becomes 14.4 with the enlargement of 1.2.
    const float h = glm::length(t.xf.basis.xform(Vec3(0, 1, 0))) * model_h * 1.2f;
    const Vec3 at = t.xf.origin;
    // The cluster is tested before the model name, so a pine on a winter island gets the snowy
    // cone, not the green one.
    if (is.cluster == "winter") {
      cone(b, at + Vec3(0, 0.15f * h, 0), 0.32f * h, 0.9f * h, 4, PINE, SNOW, 0.35f, 1.0f, counter);
    } else if (is.cluster == "bones" || is.cluster == "desert") {
      cone(b, at, 0.08f * h, h, 3, darkened(DEAD, 0.2f), DEAD, 0.5f, 1.0f, counter);
    } else if (t.model.rfind("Pine", 0) == 0) {
      cone(b, at + Vec3(0, 0.15f * h, 0), 0.3f * h, 0.85f * h, 6, darkened(LEAF, 0.35f), darkened(LEAF, 0.1f), 0.5f,
           1.0f, counter);
    } else {
      cone(b, at, 0.06f * h, 0.5f * h, 3, TRUNK, TRUNK, 0.0f, 1.0f, counter);
      crown(b, at + Vec3(0, 0.6f * h, 0), 0.4f * h, 0.22f * h, darkened(LEAF, 0.25f), LEAF, counter);
    }
  }
}

void FarBiome::_snow_caps(Builder& b, const FarBiomeIsland& is, int& counter) {
  for (const FarBiomeIsland::Piece& p : is.placed) {
    if (p.prop || p.name.rfind("mountain", 0) != 0) continue;
    const AABB box = is.piece_box ? is.piece_box(p.name) : AABB(Vec3(-0.5f, 0, -0.5f), Vec3(1));
    const Vec3 size = box.size * p.xf.basis.get_scale();
    const Vec3 ctr = box.center();
    // The cap hangs from a point at 0.3 of the piece's height. For a piece 10 high, its lower edge
    // ends up 6.64 and its tip 10.58 above the transformed base point, so the tip just clears the
    // piece.
    const Vec3 c = p.xf.xform(Vec3(ctr.x, 0, ctr.z)) + Vec3(0, 0.3f * size.y, 0);
    const Vec3 r = size * Vec3(0.5f, 0.7f, 0.5f) * 1.04f;
    const std::array<Vec3, 4> ring{Vec3(r.x, 0, 0), Vec3(0, 0, r.z), Vec3(-r.x, 0, 0), Vec3(0, 0, -r.z)};
    const Vec3 apex = c + Vec3(0, r.y + 0.3f, 0);
    const Vec3 up(0, 0.5f * r.y, 0);
    for (size_t k = 0; k < 4; ++k)
      IslandLod::add_face(b, {c + ring[k] * 0.5f + up, c + ring[(k + 1) % 4] * 0.5f + up, apex}, SNOW, counter);
  }
}

void FarBiome::_ribs(Builder& b, const FarBiomeIsland& is, int& counter) {
  if (!is.ribs.is_array()) return;
  for (const Json& row : is.ribs) {
    // Rows that are too short or hold something other than numbers are skipped one by one, and the
    // remaining rows still draw.
    if (!row.is_array() || row.size() < 5) continue;
    bool ok = true;
    for (size_t k = 0; k < 5; ++k) ok = ok && row[k].is_number();
    if (!ok) continue;
    const float x = row[0].get<float>(), z = row[1].get<float>(), yaw = row[2].get<float>() * PI / 180.0f;
    const float size = row[3].get<float>();
    const int pairs = row[4].get<int>();
    const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), yaw);
    const Vec3 across = turn.xform(Vec3(0, 0, 1));
    const float gap = 0.42f * size;
    for (int i = 0; i < pairs; ++i) {
      // Centres the pairs on the row's position: 4 pairs get offsets -1.5, -0.5, 0.5 and 1.5. The
      // outermost are then scaled by about 0.74 and the inner ones by about 0.91.
      const float off = float(i) - float(pairs - 1) / 2.0f;
      Vec3 c = Vec3(x, 0, z) + turn.xform(Vec3(0, 0, off * gap));
      c.y = float(ground(is, c.x, c.z)) - 0.4f;
      const float grow = 1.0f - 0.35f * std::fabs(off) / std::max(float(pairs) / 2.0f, 1.0f);
      const float w = 0.12f * size * grow;
      for (int s : {-1, 1}) {
        const uint32_t first = uint32_t(counter);
        for (int seg = 0; seg < 4; ++seg) {
          // The angle takes the values 0, 48, 96 and 144 degrees. Both ribs of a pair start on the
          // middle line, swell outwards and bend back in near the top.
          const float a = float(seg) / 3.0f * 0.8f * PI;
          const Vec3 p = c + turn.xform(Vec3(float(s) * std::sin(a) * 0.5f * size * grow, 0, 0)) +
                         Vec3(0, (0.15f * size + (1.0f - std::cos(a)) * 0.5f * size) * grow, 0);
          // Two vertices per step form a flat ribbon of width w, one sheet thick, so it relies on
          // the proxy material drawing both sides.
          vertex(b, p - across * (w / 2), Vec3(0, 1, 0), BONE);
          vertex(b, p + across * (w / 2), Vec3(0, 1, 0), BONE);
        }
        for (uint32_t seg = 0; seg < 3; ++seg) {
          const uint32_t q = first + 2 * seg;
          b.indices.insert(b.indices.end(), {q, q + 1, q + 2, q + 2, q + 1, q + 3});
        }
        counter += 8;
      }
    }
  }
}

int FarBiome::dress(Builder& b, const FarBiomeIsland& is, int& counter) {
  const int start = counter;
  _trees(b, is, counter);
  // An edited island keeps its tree shapes but gets no landmark.
  if (is.edited) return counter - start;
  const Vec3 top = high_ground(is);
  const float r = float(is.radius);
  const Vec3 t(top.x, 0, top.z);
  // A top this close to the centre gives no usable direction, and at zero length the division
  // below would fail, so each cluster then uses a fixed direction.
  const bool central = glm::length(t) <= 1.0f;
  if (is.cluster == "winter") {
    _snow_caps(b, is, counter);
    // The foot lies 2 m below the sampled ground to hide the open base on a slope; the other
    // landmark cones and the mesa do the same.
    cone(b, top - Vec3(0, 2, 0), 0.36f * r, 0.75f * r, 8, is.rock, SNOW, 0.45f, LANDMARK, counter);
    Vec3 dir(1, 0, 0);
    if (!central) {
      const Vec3 u = t / glm::length(t);
      // The outward direction turned by 1.2 radians about the vertical, which sets the second peak
      // to the side of the first.
      dir = Vec3(u.x * std::cos(1.2f) + u.z * std::sin(1.2f), 0, -u.x * std::sin(1.2f) + u.z * std::cos(1.2f));
    }
    const Vec3 p2 = t + dir * (0.3f * r);
    cone(b, Vec3(p2.x, float(ground(is, p2.x, p2.z)) - 2.0f, p2.z), 0.24f * r, 0.45f * r, 6, Color(0.6f, 0.66f, 0.75f),
         SNOW, 0.4f, LANDMARK, counter);
  } else if (is.cluster == "desert") {
    // Starts after the palms that the proxy draws itself, so none appears twice. A palm without
    // its data still uses up one of the six places.
    for (size_t k = PROXY_PALMS; k < is.palms.size() && k < PROXY_PALMS + 6; ++k) {
      const FarBiomeIsland::Palm& p = is.palms[k];
      const std::optional<PalmLod> lod = is.palm_lod ? is.palm_lod(p.variant) : std::nullopt;
      if (!lod) continue;
      const Transform3D xf(Basis::from_axis_angle(Vec3(0, 1, 0), p.yaw) * Basis::from_scale(Vec3(p.scale)), p.at);
      IslandLod::add_palm(b, xf, *lod, counter);
    }
    mesa(b, top - Vec3(0, 2, 0), 0.28f * r, 0.42f * r, MESA, LANDMARK, counter);
    Vec3 dir(0, 0, -1);
    if (!central) dir = unit(Vec3(-top.z, 0, top.x));
    const Vec3 p2 = t + dir * (0.35f * r);
    cone(b, Vec3(p2.x, float(ground(is, p2.x, p2.z)) - 2.0f, p2.z), 0.3f * r, 0.2f * r, 6, Color(0.9f, 0.74f, 0.46f),
         Color(0.98f, 0.86f, 0.6f), 0.6f, LANDMARK, counter);
  } else if (is.cluster == "bones") {
    _ribs(b, is, counter);
    // Seeding from the island gives the same spires on every build. The four draws per spire
    // depend on their order, so moving or adding one changes all that follow.
    Rng rng(uint64_t(is.seed));
    for (int k = 0; k < 3; ++k) {
      const float a = rng.randf() * 2.0f * PI;
      const float dist = rng.randf_range(0.0f, 0.3f);
      const float rad = rng.randf_range(0.07f, 0.11f);
      const float hgt = rng.randf_range(0.45f, 0.8f);
      const Vec3 at = t + Vec3(std::cos(a), 0, std::sin(a)) * (r * dist);
      cone(b, Vec3(at.x, float(ground(is, at.x, at.z)) - 2.0f, at.z), r * rad, r * hgt, 4, BASALT,
           Color(0.3f, 0.22f, 0.22f), 0.8f, LANDMARK, counter);
    }
  }
  return counter - start;
}

}  // namespace vt
