// The upper storey of every tall room, as a plan: stair, galleries with one gap per wall, the beam
// on its two ledges, the secret corner ledge, the pilaster and the high torches.
#include <algorithm>
#include <cmath>

#include "world/pyramid/pyramid_layout.h"

namespace vt::pyramid::tiers {

namespace {
float dist2(Vec3 a, Vec3 b) {
  float dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}
float sign_draw(Rng& g) { return g.randf() < 0.5f ? 1.0f : -1.0f; }
}  // namespace

// The slots must be filled before the call, since the stair is fitted round them. One generator
// serves the whole plan in a fixed order (first corner, a gap for each wall, signs of the secret
// corner), so an added or moved draw changes what follows.
TiersPlan plan(const LayoutChunk& c, int64_t seed) {
  TiersPlan p;
  Rng g(sub_seed(seed, c.i, "tiers"));
  const Slots& sl = c.slots;
  float X = c.size.x, Z = c.size.z;
  // 1. Keep-clear points.
  std::vector<std::pair<Vec3, float>> keep;
  for (Vec3 t : sl.tasks) keep.emplace_back(t, 1.3f);
  for (Vec3 t : sl.pillars) keep.emplace_back(t, 1.4f);
  keep.emplace_back(sl.chest, 1.5f);
  if (sl.keeper) keep.emplace_back(*sl.keeper, 1.6f);
  for (Vec3 v : sl.vases) keep.emplace_back(v, 0.9f);
  for (const Mount& m : sl.lights) keep.emplace_back(Vec3(m.origin.x, 0.0f, m.origin.z), 1.0f);
  std::vector<int> doors;
  for (auto [d, o] : c.links) doors.push_back(d);
  if (sl.way_out >= 0) doors.push_back(sl.way_out);
  if (sl.hidden >= 0) doors.push_back(sl.hidden);
  // The point lies 0.5 m inside the wall; the way out and the hidden side count as doors too.
  for (int d : doors) keep.emplace_back(normal_of(d) * (c.half_depth(d) - 0.5f), 2.6f);
  // 2. The socket square, grown.
  float excl = sl.socket ? PyramidLayout::SOCKET_AREA / 2.0f + 1.0f : -1.0f;
  // 3. Stair.
  const Vec2i corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  int start = static_cast<int>(g.randi_range(0, 3));
  for (int k = 0; k < 8 && p.stair.empty(); ++k) {
    // Each corner gets two tries, running along x and then along z, and the first fit wins. With
    // start = 2 the corners go 2, 3, 0, 1; if all eight tries fail, the stair stays empty.
    Vec2i cr = corners[(start + k / 2) % 4];
    float cx = static_cast<float>(cr.x), cz = static_cast<float>(cr.y);
    std::vector<StairBlock> blocks;
    bool ok = true;
    for (int j = 0; j < 2; ++j) {
      float run = 0.8f + STEP_W * (0.5f + static_cast<float>(j));
      // Sets the blocks just past the gallery's edge, 1.8 + 0.65 + 0.1 = 2.55 m from the wall; run
      // is 1.45 m for the tall block and 2.75 m for the low one.
      float across = D1 + STEP_W / 2.0f + 0.1f;
      Vec3 at = (k % 2 == 0) ? Vec3(cx * (X / 2.0f - run), 0.0f, cz * (Z / 2.0f - across))
                             : Vec3(cx * (X / 2.0f - across), 0.0f, cz * (Z / 2.0f - run));
      if (excl > 0.0f && std::abs(at.x) < excl + STEP_W / 2.0f && std::abs(at.z) < excl + STEP_W / 2.0f) ok = false;
      for (auto [q, r] : keep) {
        float need = r + STEP_W * 0.7f;
        if (dist2(at, q) < need * need) ok = false;
      }
      blocks.push_back({at, STEPS[1 - j]});
    }
    if (ok) {
      p.stair = blocks;
      p.stair_corner = cr;
    }
  }
  // 4. Galleries.
  for (int d = 0; d < 4; ++d) {
    float hd = c.half_depth(d), hl = c.half_length(d);
    // Sides 1 and 3 stop 1.8 m short, because the galleries of sides 0 and 2 already fill the
    // corners.
    float lim = d % 2 == 0 ? hl : hl - D1;
    // Leaves at least 2.5 m of gallery on both sides of the gap: for lim = 8 it starts between
    // -5.5 and 2.9.
    float lo = -lim + 2.5f, hi = lim - 2.5f - GAP;
    float g0 = lo + (hi - lo) * g.randf();
    if (!p.stair.empty()) {
      Vec3 at = p.stair[0].at;
      float pn = glm::dot(at, normal_of(d)), pt = glm::dot(at, tangent_of(d));
      // Mirrors a gap that would open beside the tall block: g0 = 1 becomes -3.6, which moves the
      // gap from 1..3.6 to -3.6..-1, still within the limits.
      if (std::abs(pn - (hd - D1)) < 3.0f && pt > g0 - 2.0f && pt < g0 + GAP + 2.0f) g0 = -g0 - GAP;
    }
    p.t1.push_back({d, -lim, g0});
    p.t1.push_back({d, g0 + GAP, lim});
  }
  // 5. Beam across the room on two ledges.
  p.beam_x = sl.pillars.empty() ? 0.0f : sl.pillars[0].x;
  p.ledges.push_back({0, p.beam_x - 1.5f, p.beam_x + 1.5f, D2});
  p.ledges.push_back({2, -p.beam_x - 1.5f, -p.beam_x + 1.5f, D2});
  // 6. Secret corner ledge.
  float sx = std::abs(p.beam_x) > 0.1f ? (p.beam_x > 0.0f ? 1.0f : -1.0f) : sign_draw(g);
  float sz = sign_draw(g);
  int side = sx > 0.0f ? 1 : 3;
  float hl = c.half_length(side), hd = c.half_depth(side);
  // ac is the room corner measured along the wall and a0 lies 3.4 m back towards the middle: ac =
  // 8 gives 4.6..8, with the secret at 6.3.
  float ac = sz * hl * tangent_of(side).z;
  float a0 = ac - (ac > 0.0f ? 1.0f : -1.0f) * 3.4f;
  p.ledges.push_back({side, std::min(a0, ac), std::max(a0, ac), 1.7f});
  p.secret = normal_of(side) * (hd - 0.85f) + tangent_of(side) * ((a0 + ac) / 2.0f);
  p.secret.y = T2;
  p.secret_side = side;
  // 7. Pilaster.
  p.pilaster = Vec3(sx * (X / 2.0f - 0.5f), T1, sz * (Z / 2.0f - 0.5f));
  // 8. High torches, kept 2 m off the gap.
  for (int d = 0; d < 4; ++d) {
    const GallerySpan& s0 = p.t1[static_cast<size_t>(2 * d)];
    const GallerySpan& s1 = p.t1[static_cast<size_t>(2 * d + 1)];
    // The torch goes on the longer span, the second one on a tie. Spans -8..1 and 3.6..8 leave
    // -7.2..-1 for it, so it hangs at -4.1.
    bool first = (s0.to - s0.from) > (s1.to - s1.from);
    float r0 = first ? s0.from + 0.8f : s1.from + 2.0f;
    float r1 = first ? s0.to - 2.0f : s1.to - 0.8f;
    if (r1 < r0) continue;
    Mount m;
    m.origin = normal_of(d) * (c.half_depth(d) - 0.02f) + tangent_of(d) * ((r0 + r1) / 2.0f);
    m.origin.y = T1 + 2.3f;
    m.forward = -normal_of(d);
    p.torches.push_back(m);
  }
  return p;
}

}  // namespace vt::pyramid::tiers
