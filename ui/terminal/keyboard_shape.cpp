/*
 * Turns key boxes into a keyboard layout, builds the slab mesh around the keys and tests points
 * and rays against them. Pulling keys inward can leave them too close, so spacing works on boxes
 * that have already been pulled, and the well rectangles must come from the final positions. The
 * layout functions keep no state between calls. The press logic does: each HitBox carries its
 * cooldown and its inside flag from one step to the next.
 */
#include "ui/terminal/keyboard_shape.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vt::keyboard {

// Only x and z shrink, by 0.85 * 0.93 = 0.7905, so a key 0.10 from the centre ends 0.07905 from it
// at its old height.
Vec3 pulled_centre(const Vec3& c, const Vec3& centre) {
  Vec3 d = c - centre;
  const float k = KB_SCALE * KB_GAP;
  return centre + Vec3(d.x * k, d.y, d.z * k);
}

// Edits the boxes in place, and the returned offsets let the caller move whatever belongs to each
// box. A push is visible to the pairs tested after it; pairs already tested need another pass.
std::vector<Vec3> space_boxes(std::vector<AABB>& boxes) {
  std::vector<Vec3> moved(boxes.size(), Vec3(0.0f));
  for (int pass = 0; pass < SPACING_PASSES; ++pass) {
    bool any = false;
    for (size_t a = 0; a < boxes.size(); ++a)
      for (size_t b = 0; b < boxes.size(); ++b) {
        if (a == b) continue;
        for (int axis : {0, 2}) {
          int other = axis == 0 ? 2 : 0;
          const AABB& A = boxes[a];
          const AABB& B = boxes[b];
          // Keys that share no row (or column) never push each other; touching is not sharing.
          if (!(A.position[other] < B.end()[other] && B.position[other] < A.end()[other])) continue;
          // Only the box that starts further along is pushed, so a pair never pushes both ways on
          // one axis.
          if (B.position[axis] <= A.position[axis] + 0.0001f) continue;
          float gap = B.position[axis] - A.end()[axis];
          // The small tolerance stops rounding left by an earlier push from counting as a new
          // move.
          if (gap >= KB_MIN_SEP - 0.00001f) continue;
          // With A ending at 0.100 and B starting at 0.110 the gap is 0.010, so B moves 0.026 and
          // starts at 0.136. Overlap makes the gap negative and the push larger.
          float push = KB_MIN_SEP - gap;
          boxes[b].position[axis] += push;
          moved[b][axis] += push;
          any = true;
        }
      }
    if (!any) break;
  }
  return moved;
}

namespace {

void quad(MeshArrays& m, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, const Vec3& n) {
  // a b c d go round the face; wind it counter-clockwise seen from the side n points to.
  Vec3 face = glm::cross(b - a, c - a);
  uint32_t base = uint32_t(m.positions.size());
  bool flip = glm::dot(face, n) < 0;
  for (const Vec3& p : {a, b, c, d}) {
    m.positions.push_back(p);
    m.normals.push_back(n);
  }
  if (!flip)
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  else
    m.indices.insert(m.indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
}

// Returns sorted grid lines. Well edges are not clamped to lo and hi, so a well reaching past the
// outer rectangle would widen the grid.
std::vector<float> cuts(float lo, float hi, const std::vector<PlaneRect>& wells, bool x) {
  std::vector<float> c{lo, hi};
  for (const auto& w : wells) {
    c.push_back(x ? w.x0 : w.z0);
    c.push_back(x ? w.x1 : w.z1);
  }
  std::sort(c.begin(), c.end());
  c.erase(std::unique(c.begin(), c.end()), c.end());
  return c;
}

}  // namespace

MeshArrays frame_mesh(const PlaneRect& outer, const std::vector<PlaneRect>& wells, float y0, float y1) {
  MeshArrays m;
  m.name = "Keyboard";
  std::vector<float> xs = cuts(outer.x0, outer.x1, wells, true);
  std::vector<float> zs = cuts(outer.z0, outer.z1, wells, false);
  const int nx = int(xs.size()) - 1, nz = int(zs.size()) - 1;
  if (nx < 1 || nz < 1) return m;
  auto is_well = [&](int i, int k) {
    // Every well edge is a grid line, so a cell lies wholly in or out of a well and testing its
    // centre is enough.
    float cx = 0.5f * (xs[size_t(i)] + xs[size_t(i + 1)]), cz = 0.5f * (zs[size_t(k)] + zs[size_t(k + 1)]);
    for (const auto& w : wells)
      if (cx >= w.x0 && cx < w.x1 && cz >= w.z0 && cz < w.z1) return true;
    return false;
  };
  std::vector<char> well(size_t(nx * nz));
  for (int i = 0; i < nx; ++i)
    for (int k = 0; k < nz; ++k) well[size_t(i * nz + k)] = is_well(i, k);
  const float floor_y = y0 + 0.15f * (y1 - y0);
  for (int i = 0; i < nx; ++i)
    for (int k = 0; k < nz; ++k) {
      float a = xs[size_t(i)], b = xs[size_t(i + 1)], c = zs[size_t(k)], d = zs[size_t(k + 1)];
      // Nearly equal edges survive the exact duplicate removal and leave sliver cells, which are
      // skipped here.
      if (b - a <= 0.000001f || d - c <= 0.000001f) continue;
      bool w = well[size_t(i * nz + k)];
      float top = w ? floor_y : y1;
      quad(m, Vec3(a, top, c), Vec3(b, top, c), Vec3(b, top, d), Vec3(a, top, d), Vec3(0, 1, 0));
      quad(m, Vec3(a, y0, c), Vec3(b, y0, c), Vec3(b, y0, d), Vec3(a, y0, d), Vec3(0, -1, 0));
      if (w) continue;
      struct Side { int di, dk; };
      for (Side s : {Side{-1, 0}, Side{1, 0}, Side{0, -1}, Side{0, 1}}) {
        int ni = i + s.di, nk = k + s.dk;
        bool outside = ni < 0 || nk < 0 || ni >= nx || nk >= nz;
        // Walls come from solid cells only, so one between a solid cell and a well is built once,
        // facing the well.
        if (!outside && !well[size_t(ni * nz + nk)]) continue;
        float bottom = outside ? y0 : floor_y;
        Vec3 n(float(s.di), 0, float(s.dk));
        if (s.di != 0) {
          float x = s.di < 0 ? a : b;
          quad(m, Vec3(x, bottom, c), Vec3(x, bottom, d), Vec3(x, y1, d), Vec3(x, y1, c), n);
        } else {
          float z = s.dk < 0 ? c : d;
          quad(m, Vec3(a, bottom, z), Vec3(b, bottom, z), Vec3(b, y1, z), Vec3(a, y1, z), n);
        }
      }
    }
  return m;
}

bool HitBox::contains(const Vec3& p, float pad) const {
  Vec3 l = inv.xform(p);
  return std::fabs(l.x) <= half.x + pad && std::fabs(l.y) <= half.y + pad && std::fabs(l.z) <= half.z + pad;
}

std::optional<float> HitBox::ray(const Vec3& origin, const Vec3& dir, float pad) const {
  Vec3 o = inv.xform(origin);
  Vec3 d = inv.basis.xform(dir);
  // Starting at zero makes an origin inside the box return 0 and rejects a box behind the ray.
  float t0 = 0.0f, t1 = std::numeric_limits<float>::max();
  for (int a = 0; a < 3; ++a) {
    float h = half[a] + pad;
    if (std::fabs(d[a]) < 1e-9f) {
      if (std::fabs(o[a]) > h) return std::nullopt;
      continue;
    }
    // With h = 0.03, o = 1 and d = -1 this gives 1.03 and 0.97, swapped so that entry is 0.97.
    float ta = (-h - o[a]) / d[a], tb = (h - o[a]) / d[a];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    if (t0 > t1) return std::nullopt;
  }
  // The frame has no scale, so distances in it are world distances.
  return t0;
}

void HitBox::carry(const Transform3D& d) {
  // New world points are first taken back through the move, then into the key's frame; half stays
  // as it is, so the move must not scale.
  inv = inv * d.affine_inverse();
  centre = d.xform(centre);
}

void finger_step(std::vector<HitBox>& keys, const std::vector<Vec3>& points, const Vec3& centre, float dt,
                 std::vector<size_t>& pressed) {
  std::vector<Vec3> near;
  for (const Vec3& p : points)
    if (glm::length(p - centre) <= ORB_RANGE) near.push_back(p);
  if (near.empty()) {
    for (auto& k : keys) {
      k.cooldown = 0.0f;
      k.inside = false;
    }
    return;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    HitBox& k = keys[i];
    k.cooldown -= dt;
    bool inside = false;
    for (const Vec3& p : near) inside = inside || k.contains(p, PRESS_PAD);
    if (inside && !k.inside && k.cooldown <= 0.0f) {
      k.cooldown = KEY_COOLDOWN;
      pressed.push_back(i);
    }
    // Updated even when the cooldown blocked the press: a finger re-entering after 0.1 s and
    // staying never presses, and must leave and enter again.
    k.inside = inside;
  }
}

}  // namespace vt::keyboard
