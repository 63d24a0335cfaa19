/*
 * Grows trees from a style, a seed and a size, and draws their distant copies in groups.
 * TreeGen::generate reduces the request to a cache key; on a miss it merges the style with the
 * variant's profile, builds through PalmGen or Broadleaf and bakes a ground shadow, then hands out
 * a copy that shares the meshes. mesh_instance wraps a record in a node and lists it by far mesh;
 * when such a node enters, leaves or changes visibility, one queued rebuild rewrites the instance
 * lists. Tables, masters, materials and far groups are process-wide and unlocked, so they belong
 * to one thread.
 */
#include "world/trees/tree_gen.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/math/basis.h"
#include "engine/physics/collision_object_3d.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "game/core/train.h"
#include "world/trees/palm_gen.h"

namespace vt {
namespace {

const Vec3 UP(0, 1, 0), RIGHT(1, 0, 0), FORWARD(0, 0, -1);

Vec3 norm(const Vec3& v) {
  float l = glm::length(v);
  return l > 1e-12f ? v / l : Vec3(0, 1, 0);
}
Vec3 turned(const Vec3& v, const Vec3& axis, float angle) { return Basis::from_axis_angle(norm(axis), angle).xform(v); }
// The three draws are separate statements because C++ does not fix the order in which function
// arguments are evaluated; inside the constructor call x, y and z could swap between compilers and
// change every tree.
Vec3 gauss3(Rng& r) {
  float x = r.randfn(), y = r.randfn(), z = r.randfn();
  return Vec3(x, y, z);
}

// RGB <-> HSV for the blades' small hue shifts.
void to_hsv(const Color& c, float& h, float& s, float& v) {
  // All three results lie in 0 to 1, hue included. For (0.25, 0.54, 0.23) green leads, d is 0.31,
  // the hue is (2 - 0.065) / 6 = 0.32 and the saturation 0.57. Greys have no hue and get 0.
  float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b}), d = mx - mn;
  v = mx;
  s = mx > 0 ? d / mx : 0;
  if (d <= 0) {
    h = 0;
    return;
  }
  if (mx == c.r) h = std::fmod((c.g - c.b) / d, 6.0f);
  else if (mx == c.g) h = (c.b - c.r) / d + 2;
  else h = (c.r - c.g) / d + 4;
  h /= 6.0f;
  // fmod keeps the sign, so reds leaning to blue come out negative and wrap round to the top of
  // the circle.
  if (h < 0) h += 1;
}

// Triangles are listed as the generator states them (clockwise seen from the front); the
// renderer's fronts wind the other way, so every triangle is emitted with its last two swapped.
struct Tris {
  MeshArrays a;
  // Which optional channels vert fills. Set them before the first vertex and leave them, or a
  // channel ends up shorter than the positions.
  bool uv = false, tangent = false;
  void vert(const Vec3& p, const Color& c, const Vec3& n, const Vec2& t = Vec2(0), const Vec4& card = Vec4(0)) {
    a.positions.push_back(p);
    a.colors.push_back(c);
    a.normals.push_back(n);
    if (uv) a.uvs.push_back(t);
    if (tangent) a.tangents.push_back(card);
  }
};

// Normals from the triangles, averaged over vertices that share a position.
void smooth_normals(MeshArrays& a) {
  // Vertices count as shared only when their coordinates are equal as floats, so neighbouring
  // triangles must compute a common corner in the same way. The cross products are summed at full
  // length, which lets large triangles weigh more. Normals already present are overwritten.
  std::map<std::array<float, 3>, Vec3> sum;
  a.normals.assign(a.positions.size(), Vec3(0, 1, 0));
  for (size_t i = 0; i + 2 < a.positions.size(); i += 3) {
    Vec3 n = glm::cross(a.positions[i + 1] - a.positions[i], a.positions[i + 2] - a.positions[i]);
    for (size_t k = 0; k < 3; ++k) {
      const Vec3& p = a.positions[i + k];
      sum[{p.x, p.y, p.z}] += n;
    }
  }
  for (size_t i = 0; i < a.positions.size(); ++i) {
    const Vec3& p = a.positions[i];
    a.normals[i] = norm(sum[{p.x, p.y, p.z}]);
  }
}

// The broadleaf builder: one tree's draws, in order, into its surfaces.
struct Broadleaf {
  // The style and the random stream are borrowed and must outlive the builder. Use one builder per
  // tree, since build moves the surfaces and the record out.
  const Json& st;
  Rng& rng;
  float sc;
  int levels = 2;
  float bend = 0.3f;
  Color bark, leaf;
  MeshArrays bark_s, far_bark;
  Tris blades, cards, far;
  TreeRecord rec;

  Broadleaf(const Json& s, Rng& r, float scale) : st(s), rng(r), sc(scale) {
    blades.uv = true;
    cards.uv = cards.tangent = true;
    far.uv = far.tangent = true;
  }
  float U(float a, float b) { return rng.randf_range(a, b); }
  float U(Vec2 r) { return rng.randf_range(r.x, r.y); }
  int I(Vec2 r) { return int(rng.randi_range(int64_t(std::lround(r.x)), int64_t(std::lround(r.y)))); }

  // Writes positions and colours only; the normals come from smooth_normals once all the wood
  // stands.
  void tube(MeshArrays& out, const Vec3& a, const Vec3& b, float ra, float rb) {
    Vec3 axis = norm(b - a);
    Vec3 u = std::fabs(glm::dot(axis, RIGHT)) >= 0.9f ? norm(glm::cross(axis, FORWARD)) : norm(glm::cross(axis, RIGHT));
    Vec3 w = glm::cross(axis, u);
    auto put = [&](const Vec3& p) {
      out.positions.push_back(p);
      out.colors.push_back(bark);
    };
    for (int i = 0; i < TreeGen::SIDES; ++i) {
      float t0 = TAU * float(i) / TreeGen::SIDES, t1 = TAU * float(i + 1) / TreeGen::SIDES;
      Vec3 d0 = u * std::cos(t0) + w * std::sin(t0), d1 = u * std::cos(t1) + w * std::sin(t1);
      Vec3 p0 = a + d0 * ra, p1 = a + d1 * ra, q0 = b + d0 * rb, q1 = b + d1 * rb;
      put(p0), put(q1), put(q0);
      put(p0), put(p1), put(q1);
    }
    // A ball slightly thicker than the branch sits on each end and fills the wedge that opens
    // where two pieces meet at an angle.
    const auto& ico = TreeGen::_icosphere(0);
    for (const Vec3& c : ico) put(a + c * 1.02f * ra);
    for (const Vec3& c : ico) put(b + c * 1.02f * rb);
  }

  // A mostly level facing away from the clump's centre: the upward part is at most 0.25, a tilt of
  // about 14 degrees. An offset that is nearly vertical has no usable bearing, so a random one is
  // drawn, and only then.
  Vec3 upright(const Vec3& o) {
    Vec3 h(o.x, 0, o.z);
    float hl = glm::length(h);
    if (hl < 0.05f * glm::length(o) || hl < 0.0001f) {
      float a = U(0, TAU);
      h = Vec3(std::cos(a), 0, std::sin(a));
    }
    return norm(norm(h) + Vec3(0, 0.25f * std::clamp(norm(o).y, -1.0f, 1.0f), 0));
  }

  void card(Tris& out, const Vec3& p, const Vec3& facing, float size, const Color& c) {
    // Two values in one number: a choice of 0 to 3 in the tens and an angle below 6.28 in the
    // rest, so 23.1 holds 2 and 3.1. The angle has to stay under 10 for them to remain separable.
    float spin = 10.0f * float(rng.randi() % 4u) + rng.randf() * 6.28f;
    float phase = rng.randf() * TAU + 0.3f * p.x;
    const Vec2 corners[6] = {{0, 1}, {1, 1}, {1, 0}, {0, 1}, {1, 0}, {0, 0}};
    // Two triangles whose corners are swapped into the renderer's winding.
    const int order[6] = {0, 2, 1, 3, 5, 4};
    // All six vertices sit at the card's centre. The corner is in the texture coordinate and the
    // size in the tangent, so the stored positions alone do not show how far a card reaches.
    for (int k : order) out.vert(p, c, facing, corners[k], Vec4(size, spin, phase, 0));
  }

  void blade_set(const std::vector<TreeBall>& balls, const Vec3& c0, float r0, const Color& colour) {
    // Blades grow with the square of the clump's radius, but 28 keep a small clump from looking
    // bare and 80 cap the cost of a big one.
    int n = int(std::clamp(TreeGen::BLADE_DENSITY * r0 * r0, 28.0f, 80.0f));
    float area = 0;
    for (const TreeBall& b : balls) area += b.radius * b.radius;
    int made = 0;
    // Rejected roots use up tries, so a clump whose balls overlap heavily may end with fewer than
    // n blades, but the loop does end.
    for (int tries = 0; made < n && tries < 4 * n; ++tries) {
      float pick = rng.randf() * area;
      size_t bi = 0;
      for (size_t i = 0; i < balls.size(); ++i) {
        pick -= balls[i].radius * balls[i].radius;
        if (pick <= 0) {
          bi = i;
          break;
        }
      }
      const TreeBall& ball = balls[bi];
      Vec3 d = norm(gauss3(rng));
      // Thins the blades that point steeply down by about a third. The second draw happens only
      // for those, so the direction also decides how far the stream moves on.
      if (d.y < -0.5f && rng.randf() < 0.3f) continue;
      float depth = U(0.8f, 1.0f);
      // Roots lie between 0.76 and 0.9 of the ball's radius, slightly flattened in height; the
      // deeper ones are darkened below.
      Vec3 root = ball.centre + d * ball.radius * Vec3(1, 0.9f, 1) * (0.2f + 0.7f * depth);
      bool inside = false;
      for (size_t i = 0; i < balls.size(); ++i)
        if (i != bi && glm::distance(root, balls[i].centre) < 0.45f * balls[i].radius) inside = true;
      if (inside) continue;
      // Lighting uses the direction from the clump's centre, not the blade's own plane, so the
      // many thin blades shade together as one round mass.
      Vec3 normal = norm(root - c0);
      Vec3 dir = norm(d + Vec3(0, 0.2f, 0) + 0.22f * gauss3(rng));
      float len = r0 * U(0.35f, 0.75f), hw = r0 * U(0.07f, 0.11f);
      Vec3 side = norm(glm::cross(dir, gauss3(rng))) * hw;
      Vec3 bendv = norm(dir + Vec3(0, -0.25f, 0));
      Vec3 p1 = root + dir * len / 2.0f, tip = p1 + bendv * len / 2.0f;
      float h = std::clamp((root.y - (c0.y - r0)) / (2 * r0), 0.0f, 1.0f);
      Color c = darkened(lightened(colour, 0.1f * h), U(0, 0.08f) + 0.35f * (1 - depth));
      float hh, ss, vv;
      to_hsv(c, hh, ss, vv);
      // Adding 1 before fmod keeps a small negative hue in range: 0.005 - 0.01 becomes 0.995.
      hh = std::fmod(hh + U(-0.01f, 0.01f) + 1.0f, 1.0f);
      c = Color::from_hsv(hh, ss, vv, c.a);
      const Vec3 pts[5] = {root - side, root + side, p1 + 0.6f * side, p1 - 0.6f * side, tip};
      const Vec2 uvs[5] = {{0, 0}, {1, 0}, {1, 0.5f}, {0, 0.5f}, {0.5f, 1}};
      // Three triangles, two for the lower strip and one for the tip, each already listed with its
      // last two corners swapped.
      for (int k : {0, 2, 1, 0, 3, 2, 3, 4, 2}) blades.vert(pts[k], c, normal, uvs[k]);
      ++made;
    }
  }

  // One main ball and four to six smaller bulbs round its upper half, since up is never negative.
  // That makes 5 to 7 balls and, at two cards each, 10 to 14 near cards, while the far version has
  // just three.
  void clump(const Vec3& c, float r, const Color& colour) {
    std::vector<TreeBall> balls{{c, r}};
    int bulbs = int(rng.randi_range(4, 6));
    for (int i = 0; i < bulbs; ++i) {
      float a = TAU * float(i) / float(bulbs) + U(-0.4f, 0.4f), up = U(0, 0.75f);
      Vec3 d = norm(Vec3(std::cos(a) * (1 - 0.6f * up), up, std::sin(a) * (1 - 0.6f * up)));
      balls.push_back({c + d * 0.72f * r, r * U(0.45f, 0.62f)});
    }
    blade_set(balls, c, r, colour);
    for (const TreeBall& b : balls)
      for (int k = 0; k < 2; ++k) {
        Vec3 g = gauss3(rng);
        Vec3 p = b.centre + norm(Vec3(g.x, 0.7f * g.y, g.z)) * b.radius * U(0.1f, 0.45f);
        float h = std::clamp((p.y - (c.y - r)) / (2 * r), 0.0f, 1.0f);
        Vec3 facing = upright(p - c);
        float size = b.radius * U(1.5f, 1.9f);
        card(cards, p, facing, size, lightened(darkened(colour, 0.22f * (1 - h)), 0.06f * h));
      }
    // The far cards.
    float a = U(0, TAU);
    // The three far cards face bearings 60 degrees apart, so from any side at least one is seen
    // fairly square on. Each is 2.1 r in size, about the clump's full width.
    Vec3 facings[3];
    for (int k = 0; k < 3; ++k) facings[k] = norm(Vec3(std::cos(a + float(k) * PI / 3), 0.15f, std::sin(a + float(k) * PI / 3)));
    for (int i = 0; i < 3; ++i) {
      Vec3 g = gauss3(rng);
      card(far, c + norm(Vec3(g.x, 0.6f * g.y, g.z)) * 0.15f * r, facings[i], 2.1f * r, darkened(colour, 0.08f * float(i)));
    }
  }

  // Grows one branch as two bent pieces and then calls itself for its children, with level
  // counting down to 0, where the leaves grow. Each child's radius is 0.72 * 0.7 = 0.504 of its
  // parent's: 0.25, then 0.126, then 0.064. The recursion goes depth first through one random
  // stream, so a change in an early branch alters all later ones.
  void branch(const Vec3& start, const Vec3& dir, float length, float radius, int level) {
    float b = bend;
    // The offsets are drawn into named values first, so their order does not depend on how a
    // constructor's arguments are evaluated.
    float mx = U(-b, b), mz = U(-b, b);
    Vec3 md = norm(dir + Vec3(mx, 0, mz));
    Vec3 mid = start + md * length / 2.0f;
    float ex = U(-b, b), ey = U(0, b) / 2.0f, ez = U(-b, b);
    Vec3 ed = norm(md + Vec3(ex, ey, ez));
    Vec3 end = mid + ed * length / 2.0f;
    float rm = 0.85f * radius, re = 0.7f * radius;
    tube(bark_s, start, mid, radius, rm);
    tube(bark_s, mid, end, rm, re);
    // The far mesh keeps the two thickest levels only. With levels = 2 that is the trunk and its
    // children; the twigs at level 0 are left to the far cards.
    if (level >= levels - 1) {
      tube(far_bark, start, mid, radius, rm);
      tube(far_bark, mid, end, rm, re);
    }
    // Thinner branches get no collision. Each capsule takes the radius at its piece's thin end, so
    // it does not stick out of the bark there.
    if (radius >= TreeGen::MIN_GRAB_RADIUS) {
      rec.capsules.push_back({start, mid, rm});
      rec.capsules.push_back({mid, end, re});
    }
    rec.height = std::max(rec.height, end.y);
    if (level <= 0) {
      int n = I(TreeGen::range(st, "clumps", Vec2(2, 3)));
      for (int i = 0; i < n; ++i) {
        float cr = U(TreeGen::range(st, "clump", Vec2(0.8f, 1.2f))) * sc;
        float ox = U(-0.6f, 0.6f), oy = U(-0.1f, 0.6f), oz = U(-0.6f, 0.6f);
        Vec3 centre = end + Vec3(ox, oy, oz) * cr;
        Color c = rng.randf() < 0.5f ? lightened(leaf, U(0, 0.1f)) : darkened(leaf, U(0, 0.12f));
        clump(centre, cr, c);
        // The ball is smaller than the clump, so collision and shadow stay inside the ragged
        // outline of the leaves. The tree's height still counts the full radius.
        rec.spheres.push_back({centre, 0.85f * cr});
        rec.height = std::max(rec.height, centre.y + cr);
      }
      return;
    }
    int kids = I(TreeGen::range(st, "splits", Vec2(2, 3)));
    float spin = rng.randf() * TAU;
    for (int k = 0; k < kids; ++k) {
      float spread = U(TreeGen::range(st, "spread", Vec2(25, 45))) * PI / 180.0f;
      float around = spin + TAU * float(k) / float(kids) + U(-0.3f, 0.3f);
      // A helper direction square to the branch, with another reference when the branch runs close
      // to FORWARD. Turning it round the branch gives the axis for the tilt, so the child leaves
      // at exactly the spread angle whatever its bearing.
      Vec3 side = std::fabs(glm::dot(ed, FORWARD)) >= 0.9f ? norm(glm::cross(ed, RIGHT)) : norm(glm::cross(ed, FORWARD));
      Vec3 tilt = turned(side, ed, around);
      Vec3 child = norm(turned(ed, tilt, spread));
      // Children keep rising: a direction that is level or points down is lifted before it is
      // brought back to unit length, so branches do not grow into the ground.
      child.y = std::max(child.y, 0.15f);
      child = norm(child);
      branch(end, child, length * U(0.62f, 0.78f), 0.72f * re, level - 1);
    }
  }

  TreeRecord build() {
    bark = TreeGen::colour(jget(st, "bark"), Color(0.48f, 0.31f, 0.18f));
    const Json& leaves = jget(st, "leaves");
    // Drawn before it is known whether the style lists leaves, so an empty palette leaves the
    // later draws as they were.
    uint32_t pick = rng.randi();
    leaf = leaves.is_array() && !leaves.empty() ? TreeGen::colour(leaves[pick % leaves.size()], Color(0.25f, 0.54f, 0.23f))
                                                : Color(0.25f, 0.54f, 0.23f);
    levels = int(jint(st, "levels", 2));
    bend = float(jnum(st, "bend", 0.3));
    float height = U(TreeGen::range(st, "height", Vec2(6, 8))) * sc;
    // The trunk takes 0.45 of the drawn height; the levels above add the rest, so the real height
    // comes out of the growth and is collected in rec.height.
    branch(Vec3(0), UP, 0.45f * height, float(jnum(st, "radius", 0.25)) * sc, levels);

    // Runs after the last branch, because joints get their normals from all the triangles that
    // meet there, and before the arrays are moved away.
    smooth_normals(bark_s);
    smooth_normals(far_bark);
    MeshData near;
    near.name = "broadleaf";
    bark_s.name = "bark";
    near.add_surface(std::move(bark_s));
    blades.a.name = "blades";
    near.add_surface(std::move(blades.a));
    cards.a.name = "cards";
    near.add_surface(std::move(cards.a));
    MeshArrays fa = std::move(far.a);
    // The far bark joins the far cards in one surface, so a distant tree needs one material. A
    // card size of 0 marks these vertices as not spreading, and the empty texture coordinate and
    // tangent keep the channels equally long.
    for (size_t i = 0; i < far_bark.positions.size(); ++i) {
      fa.positions.push_back(far_bark.positions[i]);
      fa.colors.push_back(darkened(far_bark.colors[i], 0.25f));
      fa.normals.push_back(far_bark.normals[i]);
      fa.uvs.push_back(Vec2(0));
      fa.tangents.push_back(Vec4(0));
    }
    fa.name = "far";
    MeshData fd;
    fd.name = "broadleaf_far";
    fd.add_surface(std::move(fa));
    rec.mesh = Mesh::create(std::move(near));
    // Material numbers follow the order of the add_surface calls above.
    rec.mesh->set_surface_material(0, TreeGen::bark_material());
    rec.mesh->set_surface_material(1, TreeGen::grass_material());
    rec.mesh->set_surface_material(2, TreeGen::card_material());
    rec.far_mesh = Mesh::create(std::move(fd));
    rec.far_mesh->set_surface_material(0, TreeGen::far_material());
    // A member is not moved out by a plain return, and the record owns its shadow node through a
    // unique pointer, which rules out a copy.
    return std::move(rec);
  }
};

Json profile_row(std::initializer_list<std::pair<const char*, Json>> kv) {
  Json j = Json::object();
  for (auto& [k, v] : kv) j[k] = v;
  return j;
}

}  // namespace

// ---- GameData ----

std::map<std::string, Json>& GameData::_cache() {
  static std::map<std::string, Json> c;
  return c;
}

// References that table handed out point into this cache and dangle after the call; fetch the
// tables again.
void GameData::_forget() { _cache().clear(); }

// Reads a table once and returns a reference into the cache; later insertions do not move it. A
// file that is missing or unreadable is cached as an empty object, so the error is logged once and
// callers find no keys rather than failing.
const Json& GameData::table(const std::string& name) {
  auto& cache = _cache();
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  const std::string path = "res://data/" + name + ".json";
  auto text = Paths::read_text(path);
  std::optional<Json> j = text ? json_try_parse(*text) : std::nullopt;
  if (!j || j->is_null()) {
    log_error("GameData: could not parse " + Paths::globalize(path));
    j = Json::object();
  } else if (!j->is_object()) {
    log_error("GameData: " + Paths::globalize(path) + " is not a JSON object; its table is empty");
    j = Json::object();
  }
  if (j->is_object())
    for (auto k = j->begin(); k != j->end();) {
      // Top-level keys that begin with an underscore, such as "_note", are dropped, so notes in a
      // data file are not taken for entries. Nested ones stay.
      if (!k.key().empty() && k.key()[0] == '_') k = j->erase(k);
      else ++k;
    }
  return cache[name] = std::move(*j);
}

// ---- records ----

Json PalmLod::to_json() const {
  Json j = Json::object();
  j["spine"] = Json::array({jvec(spine[0]), jvec(spine[1]), jvec(spine[2])});
  j["radius"] = radius;
  j["frond_len"] = frond_len;
  j["frond_seed"] = frond_seed;
  // Only red, green and blue are stored; alpha does not survive the round trip.
  j["bark"] = Json::array({bark.r, bark.g, bark.b});
  j["green"] = Json::array({green.r, green.g, green.b});
  return j;
}

std::optional<PalmLod> PalmLod::from_json(const Json& j) {
  // The three spine points are the one firm requirement. A point that cannot be read becomes zero
  // and a missing colour the default one.
  if (!j.is_object() || !jget(j, "spine").is_array() || jget(j, "spine").size() != 3) return std::nullopt;
  PalmLod p;
  for (size_t i = 0; i < 3; ++i) p.spine[i] = jto_vec3(j["spine"][i]).value_or(Vec3(0));
  p.radius = float(jnum(j, "radius"));
  p.frond_len = float(jnum(j, "frond_len"));
  p.frond_seed = float(jnum(j, "frond_seed"));
  auto col = [&](const char* k) {
    const Json& c = jget(j, k);
    return c.is_array() && c.size() >= 3 ? Color(float(jas_num(c[0])), float(jas_num(c[1])), float(jas_num(c[2]))) : Color();
  };
  p.bark = col("bark");
  p.green = col("green");
  return p;
}

// The meshes are shared while the lists are copied, so a caller may clear or edit its spheres and
// capsules. The shadow is left out because a node has one owner; generate makes a new one.
TreeRecord TreeRecord::copy() const {
  TreeRecord r;
  r.mesh = mesh;
  r.far_mesh = far_mesh;
  r.capsules = capsules;
  r.spheres = spheres;
  r.shade = shade;
  r.coconuts = coconuts;
  r.height = height;
  return r;
}

// ---- styles ----

Color TreeGen::colour(const Json& v, const Color& fallback) {
  // Takes six or eight hex digits, with or without "#". "#8a6f52" gives 138, 111 and 82, or (0.54,
  // 0.44, 0.32), with full alpha. Anything else, down to one bad digit, gives the fallback.
  if (!v.is_string()) return fallback;
  std::string s = v.get<std::string>();
  if (!s.empty() && s[0] == '#') s = s.substr(1);
  if (s.size() != 6 && s.size() != 8) return fallback;
  auto hex = [&](size_t i) -> int {
    int out = 0;
    for (size_t k = i; k < i + 2; ++k) {
      char ch = s[k];
      int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
      if (d < 0) return -1;
      out = out * 16 + d;
    }
    return out;
  };
  int r = hex(0), g = hex(2), b = hex(4), a = s.size() == 8 ? hex(6) : 255;
  if (r < 0 || g < 0 || b < 0 || a < 0) return fallback;
  return Color(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f);
}

Vec2 TreeGen::range(const Json& style, const char* key, Vec2 fallback) {
  // A pair is a range and a single number a range of no width: 0.3 becomes (0.3, 0.3). The two
  // ends are not put in order.
  const Json& v = jget(style, key);
  if (v.is_array() && v.size() == 2 && jis_number(v[0]) && jis_number(v[1])) return Vec2(float(jas_num(v[0])), float(jas_num(v[1])));
  if (jis_number(v)) return Vec2(float(jas_num(v)));
  return fallback;
}

const Json& TreeGen::default_palm() {
  static const Json style = json_parse(R"({
    "palm": true, "height": [7.5, 9.5], "radius": 0.28, "lean": [0.2, 0.45], "fronds": [10, 12],
    "frond": [3.8, 4.6], "droop": 1.0, "nuts": 2, "wobble": 0.12, "bark": "#8a6f52",
    "fronds_color": ["#4f9a3c", "#5aa443", "#468c36"], "rings": 9})");
  return style;
}

const Json& TreeGen::palm_profile(int variant) {
  // Rows are laid over the style, so a key that a row lacks keeps the style's value: variant 0
  // changes nothing and variant 3 leaves the radius alone. The array takes its length from
  // VARIANTS, so a further variant needs its own row here.
  static const std::array<Json, VARIANTS> rows = {
      Json::object(),
      profile_row({{"height", {6.5, 8.0}}, {"radius", 0.36}, {"lean", {0.45, 0.75}}, {"fronds", {12, 14}},
                   {"frond", {3.6, 4.4}}, {"droop", 1.15}, {"nuts", 4}, {"wobble", 0.18}}),
      profile_row({{"height", {12.5, 14.5}}, {"radius", 0.29}, {"lean", {0.02, 0.12}}, {"fronds", {8, 9}},
                   {"frond", {4.8, 5.6}}, {"droop", 0.85}, {"nuts", 2}, {"wobble", 0.05}}),
      profile_row({{"height", {9.0, 11.0}}, {"lean", {0.75, 1.0}}, {"fronds", {10, 11}}, {"frond", {4.2, 5.0}},
                   {"droop", 1.3}, {"nuts", 3}, {"wobble", 0.22}}),
      profile_row({{"height", {5.0, 6.5}}, {"radius", 0.27}, {"lean", {0.1, 0.35}}, {"fronds", {8, 10}},
                   {"frond", {3.0, 3.8}}, {"droop", 0.9}, {"nuts", 1}, {"wobble", 0.1}}),
  };
  return rows[size_t(std::clamp(variant, 0, VARIANTS - 1))];
}

// In C++ the remainder of a negative number is negative, so the second step brings it back in
// range: with five variants, -1 gives -1 + 5 = 4.
int TreeGen::variant(int64_t seed) { return int(((seed % VARIANTS) + VARIANTS) % VARIANTS); }

// Sizes go in steps of 0.1, which limits how many masters are built: 1.26 becomes 1.3. Anything
// tiny, zero or negative becomes 0.1, and a size that is not finite becomes 1.
float TreeGen::snap(float scale) {
  if (!std::isfinite(scale)) scale = 1.0f;
  return std::max(1.0f, std::round(scale * 10.0f)) / 10.0f;
}

// For example "palm|2|1.3". It uses the same reduced seed and size as the build in generate; if
// the two differed, one request could be handed another's tree.
std::string TreeGen::key(const std::string& style, int64_t seed, float scale) {
  return style + "|" + std::to_string(variant(seed)) + "|" + strf("%.1f", snap(scale));
}

namespace {
std::set<std::string>& told_styles() {
  // Style ids already warned about, so a forest of one unknown style warns once. The empty string
  // stands for a missing "styles" table.
  static std::set<std::string> told;
  return told;
}
}  // namespace

// Returns a fresh merged copy, so the cached table stays as it was read. The variant's profile is
// laid on last and wins over the style's own numbers; it applies only to styles that say they are
// palms.
Json TreeGen::style_of(const std::string& id, int v) {
  std::set<std::string>& told = told_styles();
  const Json& styles = jget(GameData::table(TABLE), "styles");
  const Json& found = jget(styles, id);
  Json st;
  if (found.is_object()) {
    st = found;
  } else {
    // A table that could not be read has said so already; a table without the style says it here.
    const Json& table = GameData::table(TABLE);
    if (styles.is_object() && told.insert(id).second)
      log_warn("TreeGen: the style \"" + id + "\" is not in data/" + TABLE + ".json; default palms grow in its place");
    else if (!styles.is_object() && !table.empty() && told.insert("").second)
      log_warn(std::string("TreeGen: data/") + TABLE + ".json holds no table \"styles\"; default palms grow everywhere");
    st = default_palm();
  }
  if (json_truthy(jget(st, "palm")))
    for (auto& [k, val] : palm_profile(v).items()) st[k] = val;
  return st;
}

std::map<std::string, TreeGen::Master>& TreeGen::_cache() {
  static std::map<std::string, Master> c;
  return c;
}

// Trees already handed out keep their meshes through shared pointers. The next request builds a
// new mesh, so new trees form a far group of their own.
void TreeGen::_forget() {
  _cache().clear();
  told_styles().clear();
}

TreeRecord TreeGen::generate(const std::string& style, int64_t seed, float scale) {
  const int v = variant(seed);
  const float sc = snap(scale);
  const std::string k = key(style, seed, scale);
  auto& cache = _cache();
  auto it = cache.find(k);
  if (it == cache.end()) {
    Master m;
    // The stream is seeded from the variant, not from the caller's seed: variant 2 gives 2 * 7919
    // + 13 = 15851. Seeds of the same variant, style and snapped size therefore give the identical
    // tree, which is what allows the cache.
    m.rec = _generate(style, uint64_t(v) * 7919u + 13u, sc, v);
    // Baked here, once per master, while the record still holds its foliage spheres; a palm drops
    // them from its own copy later.
    _ground_shadow(m.rec, m.shadow_mesh, m.shadow_xf);
    it = cache.emplace(k, std::move(m)).first;
  }
  TreeRecord out = it->second.rec.copy();
  out.shadow = _shadow_node(it->second);
  return out;
}

TreeRecord TreeGen::_generate(const std::string& style, uint64_t seed, float scale, int v) {
  Json st = style_of(style, v);
  Rng rng(seed);
  if (json_truthy(jget(st, "palm"))) return PalmGen::build(st, rng, scale);
  return Broadleaf(st, rng, scale).build();
}

// ---- shadow ----

void TreeGen::_ground_shadow(const TreeRecord& rec, std::shared_ptr<Mesh>& mesh, Transform3D& xf) {
  // Bakes a soft shadow picture by sliding each ball along a fixed sun direction onto the ground.
  // The sun stands 55 degrees high, so a ball 8 up lands 8 / 0.819 = 9.77 along the ray, 5.6 to
  // the side. The direction is in the tree's own space and turns with the tree.
  const float rad = PI / 180.0f;
  const Vec3 sun = Basis::from_axis_angle(UP, 35.0f * rad).xform(Basis::from_axis_angle(RIGHT, -55.0f * rad).xform(FORWARD));
  struct Blob {
    Vec2 c;
    float r, s;
  };
  std::vector<Blob> blobs;
  auto fall = [&](const Vec3& p) {
    // The floor of 0.2 stops a sun set near the horizon from throwing blobs endlessly far.
    float k = p.y / std::max(-sun.y, 0.2f);
    return Vec2(p.x + sun.x * k, p.z + sun.z * k);
  };
  // Starts as a 1 by 1 square round the trunk, so a tree without foliage still gets a picture of
  // real size and the pixel mapping has an area to cover.
  Vec2 lo(-0.5f), hi(0.5f);
  for (const auto* list : {&rec.spheres, &rec.shade})
    for (const TreeBall& b : *list) {
      Blob bl{fall(b.centre), 1.1f * b.radius, 0.42f};
      lo = glm::min(lo, bl.c - Vec2(bl.r)), hi = glm::max(hi, bl.c + Vec2(bl.r));
      blobs.push_back(bl);
    }
  // Wood adds blobs at both ends and the middle of each capsule but does not widen the bounds;
  // what falls outside is cut off.
  for (const TreeCapsule& c : rec.capsules)
    for (float t : {0.0f, 0.5f, 1.0f}) blobs.push_back({fall(c.a + (c.b - c.a) * t), std::max(1.5f * c.radius, 0.12f), 0.35f});
  const Vec2 size = hi - lo;
  Image img(SHADOW_TEX, SHADOW_TEX, Image::Format::RGBA8);
  for (int y = 0; y < SHADOW_TEX; ++y)
    for (int x = 0; x < SHADOW_TEX; ++x) {
      Vec2 g(lo.x + (float(x) + 0.5f) / SHADOW_TEX * size.x, lo.y + (float(y) + 0.5f) / SHADOW_TEX * size.y);
      float a = 0;
      for (const Blob& b : blobs) {
        float d = glm::distance(g, b.c) / b.r;
        // Overlapping blobs take the darkest value instead of adding up, so a dense crown is no
        // blacker than one ball. A foliage blob is 0.42 at its centre and 0.42 * 0.75 = 0.315 at
        // half its radius.
        if (d < 1) a = std::max(a, b.s * (1 - d * d));
      }
      img.set_pixel(x, y, Color(0, 0, 0, a));
    }
  static std::shared_ptr<Shader> shader = Shader::load(SHADOW_SHADER);
  auto mat = ShaderMaterial::create(shader);
  mat->name = "tree_shadow";
  mat->transparency = Transparency::ALPHA;
  mat->depth_write_disabled = true;
  if (auto tex = Texture::from_image(img, false)) mat->set_texture("blobs", tex);
  mesh = GroundShadow::plane(size, 6, mat);
  Vec2 mid = (lo + hi) * 0.5f;
  // The plane is centred on the blobs, not on the trunk, and lifted by 0.04 so that it does not
  // flicker against the ground.
  xf = Transform3D(Vec3(mid.x, 0.04f, mid.y));
}

std::unique_ptr<GroundShadow> TreeGen::_shadow_node(const Master& m) {
  auto node = std::make_unique<GroundShadow>("TreeShadow");
  // Trees of one master share the baked plane; only the node is new.
  node->set_mesh(m.shadow_mesh);
  node->set_transform(m.shadow_xf);
  node->set_cast_shadow(ShadowCasting::OFF);
  node->set_visibility_range(0.0f, SHADOW_END);
  return node;
}

// ---- geometry helpers ----

const std::vector<Vec3>& TreeGen::_icosphere(int level) {
  // Unit sphere as a plain triangle list, cached by level. Each level has four times the
  // triangles, from 20 at level 0 to 20480 at level 5, hence the clamp.
  static std::map<int, std::vector<Vec3>> cache;
  level = std::clamp(level, 0, 5);
  auto it = cache.find(level);
  if (it != cache.end()) return it->second;
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  std::vector<Vec3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                         {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  for (Vec3& p : v) p = norm(p);
  const int f[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                        {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  std::vector<Vec3> tris;
  for (auto& face : f) {
    Vec3 a = v[size_t(face[0])], b = v[size_t(face[1])], c = v[size_t(face[2])];
    if (glm::dot(glm::cross(b - a, c - a), a + b + c) < 0) std::swap(b, c);  // outward, counter-clockwise
    tris.insert(tris.end(), {a, b, c});
  }
  for (int l = 0; l < level; ++l) {
    std::vector<Vec3> next;
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      Vec3 a = tris[i], b = tris[i + 1], c = tris[i + 2];
      // Midpoints are pushed out to the sphere. Two triangles that share an edge get the same
      // midpoint, because a + b equals b + a exactly, so no cracks open.
      Vec3 ab = norm(a + b), bc = norm(b + c), ca = norm(c + a);
      next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    tris = std::move(next);
  }
  return cache[level] = std::move(tris);
}

Image TreeGen::_fallback_leaf() {
  Image img(128, 128, Image::Format::RGBA8);
  Rng rng(11);
  for (int n = 0; n < 40; ++n) {
    float cx = rng.randf_range(24, 104), cy = rng.randf_range(24, 104);
    float a = rng.randf() * TAU, g = rng.randf_range(0.6f, 1.0f);
    float ca = std::cos(a), sa = std::sin(a);
    for (int y = -14; y <= 14; ++y)
      for (int x = -14; x <= 14; ++x) {
        // The pixel offset is turned into the leaf's own axes and scaled, so a value up to 1 lies
        // inside an ellipse reaching 13 pixels lengthwise and 6 across.
        float u = (float(x) * ca + float(y) * sa) / 13.0f, w = (-float(x) * sa + float(y) * ca) / 6.0f;
        if (u * u + w * w > 1.0f) continue;
        int px = int(cx) + x, py = int(cy) + y;
        if (px >= 0 && px < 128 && py >= 0 && py < 128) img.set_pixel(px, py, Color(g, g, g, 1));
      }
  }
  img.generate_mipmaps();
  return img;
}

// ---- materials ----

std::shared_ptr<Material> TreeGen::bark_material() {
  static std::shared_ptr<StandardMaterial3D> m;
  if (m) return m;
  m = StandardMaterial3D::create();
  m->name = "tree_bark";
  m->vertex_color_use_as_albedo = true;
  if (Paths::exists(BARK_ALBEDO)) m->albedo_texture = Texture::load(BARK_ALBEDO);
  // The broadleaf bark carries no texture coordinates, so the texture has to be projected from the
  // three axes.
  m->triplanar = true;
  m->uv_scale = Vec3(1.6f);
  m->roughness = 0.9f;
  m->texture_filter = TextureFilter::LINEAR_MIPMAP;
  return m;
}

std::shared_ptr<Material> TreeGen::grass_material() {
  static std::shared_ptr<ShaderMaterial> m;
  if (m) return m;
  m = ShaderMaterial::create(Shader::load(BLADES_SHADER));
  m->name = "tree_blades";
  // Blades are single sheets; with culling on, they would vanish when seen from behind.
  m->cull_mode = CullMode::DISABLED;
  return m;
}

std::shared_ptr<Material> TreeGen::card_material() {
  static std::shared_ptr<ShaderMaterial> m;
  if (m) return m;
  m = ShaderMaterial::create(Shader::load(FOLIAGE_SHADER));
  m->name = "tree_cards";
  m->cull_mode = CullMode::DISABLED;
  std::shared_ptr<Texture> leaves = Paths::exists(LEAF_ATLAS) ? Texture::load(LEAF_ATLAS) : nullptr;
  // A missing or unreadable atlas is replaced by the drawn leaves, so cards still have a leaf
  // shape.
  if (!leaves) leaves = Texture::from_image(_fallback_leaf());
  if (leaves) m->set_texture("leaves", leaves);
  return m;
}

std::shared_ptr<Material> TreeGen::far_material() {
  static std::shared_ptr<Material> m;
  if (m) return m;
  // A copy, because the distance limits set below would otherwise also hide the near cards that
  // use the original.
  m = card_material()->duplicate();
  m->name = "tree_cards_far";
  if (auto* sm = dynamic_cast<ShaderMaterial*>(m.get())) {
    sm->set_param("near_cull", NEAR_AT - LOD_OVERLAP);
    sm->set_param("far_cull", FAR_AT);
  }
  return m;
}

// ---- instances and far groups ----

bool TreeGen::_far_pending = false;

// Groups are keyed by the mesh's address. The group holds a shared pointer to that mesh, so the
// address cannot pass to another mesh while the entry exists.
std::map<const Mesh*, TreeGen::FarGroup>& TreeGen::_far_groups() {
  static std::map<const Mesh*, FarGroup> g;
  return g;
}

void TreeGen::fade_out(GeometryInstance3D* node) {
  if (node) node->set_visibility_range(0.0f, NEAR_AT, 0.0f, 0.0f, VisibilityFade::DISABLED);
}

std::unique_ptr<TreeMesh> TreeGen::mesh_instance(const TreeRecord& tree) {
  auto node = std::make_unique<TreeMesh>("TreeMesh");
  node->set_mesh(tree.mesh);
  // The near mesh stops at NEAR_AT without a fade; the far copy has begun a little earlier and
  // covers the change.
  fade_out(node.get());
  node->set_layer_mask(DYNAMIC_LAYER);
  node->set_cast_shadow(ShadowCasting::OFF);
  add_far(node.get(), tree);
  return node;
}

void TreeGen::_set_far_reach(const Mesh& far) {
  // The far materials are shared by every far mesh: they keep the longest reach of any. A regrowing
  // tree overshoots its size a little on the way up, hence the margin.
  float reach = 0.0f;
  for (int s = 0; s < far.surface_count(); ++s) {
    // A leaf card spreads from its centre by its size (in the tangent channel).
    const MeshArrays& a = far.surface_arrays(s);
    for (size_t i = 0; i < a.positions.size(); ++i)
      reach = std::max(reach, glm::length(a.positions[i]) + (i < a.tangents.size() ? std::max(a.tangents[i].x, 0.0f) : 0.0f));
  }
  // With a vertex 9 from the origin and a card of size 2 on it, the reach is 11 and the stored
  // value 13.75.
  reach *= 1.25f;
  for (int s = 0; s < far.surface_count(); ++s) {
    auto* m = dynamic_cast<ShaderMaterial*>(far.surface_material(s).get());
    if (!m) continue;
    const ShaderValue had = m->get_param("far_reach");
    const float* was = std::get_if<float>(&had);
    // Raised but not lowered: a smaller tree that comes later must not shorten the reach for
    // bigger ones already using the material.
    if (!was || *was < reach) m->set_param("far_reach", reach);
  }
}

// May be called again for a node whose tree changed: it joins the new mesh's group, and the old
// group drops it at the next rebuild because its far_mesh no longer matches.
void TreeGen::add_far(TreeMesh* node, const TreeRecord& tree) {
  if (!node || !tree.far_mesh) return;
  node->far_mesh = tree.far_mesh;
  FarGroup& g = _far_groups()[tree.far_mesh.get()];
  if (!g.mesh) {
    g.mesh = tree.far_mesh;
    _set_far_reach(*g.mesh);
  }
  bool listed = false;
  for (const auto& n : g.nodes) listed = listed || n.is(node);
  if (!listed) g.nodes.push_back(node);
  // The signals are connected once per node, or a second call would mark twice for each change.
  if (!node->far_hooked) {
    node->far_hooked = true;
    node->seen_changed.connect(node, [node] { _far_mark(node); });
    node->tree_entered.connect(node, [node] { _far_mark(node); });
    node->tree_exiting.connect(node, [node] { _far_mark(node); });
  }
  _far_mark(node);
}

// Many changes in a frame lead to one rebuild, so planting a whole forest does not rewrite the
// lists for each tree. A queued rebuild is trusted for two frames: if it was queued at frame 100,
// a mark at frame 102 relies on it, while one at frame 103, or from another scene tree, queues
// again.
void TreeGen::_far_mark(Node* from) {
  // A queued rebuild counts only while the frame that queued it can still run it (a tree that
  // went away takes its queued work along).
  static SceneTree* queued_in = nullptr;
  static uint64_t queued_at = 0;
  SceneTree* t = from ? from->tree() : nullptr;
  if (_far_pending && t && (t != queued_in || t->frames() > queued_at + 2)) _far_pending = false;
  if (_far_pending) return;
  _far_pending = true;
  queued_in = t;
  queued_at = t ? t->frames() : 0;
  if (Train::main) {
    Train::main->add([] { _far_rebuild(); }, std::nullopt, 5.0, "far trees", "build");
  } else if (from && from->tree()) {
    from->tree()->call_deferred([] { _far_rebuild(); });
  } else {
    _far_pending = false;  // nothing is in a tree yet: the next entering marks again
  }
}

void TreeGen::_far_rebuild() {
  // Cleared first, so that a change made while this runs can queue the next rebuild.
  _far_pending = false;
  auto& groups = _far_groups();
  for (auto it = groups.begin(); it != groups.end();) {
    FarGroup& g = it->second;
    std::vector<ObjectRef<TreeMesh>> live;
    TreeMesh* host = nullptr;
    std::vector<Transform3D> xfs;
    for (const auto& ref : g.nodes) {
      TreeMesh* n = ref.get();
      // Drops nodes that are gone or have switched to another mesh. Nodes outside the scene tree
      // stay listed but are not drawn, so they return when they enter again.
      if (!n || n->far_mesh != g.mesh) continue;
      live.push_back(ref);
      if (!n->is_inside_tree()) continue;
      host = n;
      if (n->is_visible_in_tree()) xfs.push_back(n->global_transform());
    }
    g.nodes = std::move(live);
    if (g.nodes.empty()) {
      // The last user is gone: the drawing node is freed and the entry erased, which also lets go
      // of the mesh.
      if (auto* mmi = g.mmi.get()) mmi->queue_free();
      it = groups.erase(it);
      continue;
    }
    MultiMeshInstance3D* mmi = g.mmi.get();
    // A node already waiting to be freed would take the instances with it, so it counts as missing
    // and a new one is made.
    if (mmi && mmi->is_queued_for_deletion()) mmi = nullptr;
    if (!mmi && host) {
      auto made = std::make_unique<MultiMeshInstance3D>("FarTrees");
      auto mm = MultiMesh::create();
      mm->set_mesh(g.mesh);
      made->set_multimesh(mm);
      made->set_layer_mask(DYNAMIC_LAYER);
      made->set_cast_shadow(ShadowCasting::OFF);
      made->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
      // It hangs under the root rather than under a tree, so removing one tree does not take the
      // others along, and the global transforms below apply as they are.
      mmi = host->tree()->root()->add_child(std::move(made));
      g.mmi = mmi;
    }
    if (mmi && mmi->multimesh()) {
      const auto& mm = mmi->multimesh();
      // The count follows the visible nodes and drops to 0 when all are hidden; the group itself
      // stays. It is set first so that each index written below exists.
      mm->set_instance_count(int(xfs.size()));
      for (size_t i = 0; i < xfs.size(); ++i) mm->set_instance_transform(int(i), xfs[i]);
    }
    ++it;
  }
}

// The body owns the shapes; the returned pointers only refer to them, capsules first, then
// spheres. Capsules that are too short are left out, so positions in the result need not match
// those in tree.capsules.
std::vector<CollisionShape3D*> TreeGen::add_collision(CollisionObject3D* body, const TreeRecord& tree) {
  std::vector<CollisionShape3D*> out;
  if (!body) return out;
  for (const TreeCapsule& c : tree.capsules) {
    Vec3 d = c.b - c.a;
    float len = glm::length(d);
    // Such a short piece has no dependable direction, and dividing by its length could fail.
    if (len < 0.05f) continue;
    Vec3 y = d / len;
    Vec3 x = std::fabs(glm::dot(y, FORWARD)) >= 0.9f ? norm(glm::cross(y, RIGHT)) : norm(glm::cross(y, FORWARD));
    Vec3 z = glm::cross(x, y);
    // The height includes both round caps: a piece 1.8 long with radius 0.35 gives 2.5, so the
    // caps' centres lie on the piece's ends and neighbouring capsules overlap at the joints.
    auto* cs = body->add_child(std::make_unique<CollisionShape3D>("Capsule", Shape3D::capsule(c.radius, len + 2.0f * c.radius)));
    // The shape's long axis is its local y, turned here to lie along the piece; x and z complete a
    // right-handed frame, so nothing is mirrored.
    cs->set_transform(Transform3D(Basis(x, y, z), (c.a + c.b) * 0.5f));
    out.push_back(cs);
  }
  for (const TreeBall& s : tree.spheres) {
    auto* cs = body->add_child(std::make_unique<CollisionShape3D>("Sphere", Shape3D::sphere(s.radius)));
    cs->set_transform(Transform3D(s.centre));
    out.push_back(cs);
  }
  return out;
}

}  // namespace vt
