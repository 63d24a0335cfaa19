/*
 * Builds a beetle out of scaled copies of two shared meshes and walks it over a rounded head
 * shape. The constructor makes the parts first and then dresses them with set_tier, which needs
 * them to exist. Each crawl call ages the current mood, eases speed and turn towards that mood's
 * targets, moves the direction dir and its tangent heading, and projects dir onto the head to get
 * the beetle's place. The position is kept as a direction from the head's centre, so the head
 * shape may change between calls without losing the beetle. Leg and feeler motion comes last and
 * is skipped at a distance.
 */
#include "net/replication/bug_beetle.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {

const std::array<BugBeetle::Look, 12> BugBeetle::LOOKS{{
    {"shell1", Color(0.05f, 0.42f, 0.22f), 0.85f, 0.22f, 0.6f, 0.9f, Color(0.02f, 0.09f, 0.04f)},
    {"trim1", Color(1.0f, 0.78f, 0.2f), 0.9f, 0.25f},
    {"dark", Color(0.06f, 0.05f, 0.04f), 0.0f, 0.5f},
    {"shell2", Color(0.72f, 0.34f, 0.14f), 0.9f, 0.3f, 0.7f, 0.8f, Color(0.06f, 0.02f, 0.0f)},
    {"trim2", Color(0.32f, 0.18f, 0.08f), 0.8f, 0.35f},
    {"shell3", Color(0.9f, 0.92f, 0.96f), 0.55f, 0.15f, 0.7f, 0.8f, Color(0.12f, 0.13f, 0.16f)},
    {"trim3", Color(0.2f, 0.35f, 0.7f), 0.9f, 0.15f, 0.0f, 0.0f, Color(0.02f, 0.05f, 0.15f)},
    {"shell4", Color(1.0f, 0.76f, 0.18f), 0.7f, 0.15f, 0.7f, 0.8f, Color(0.25f, 0.15f, 0.0f)},
    {"trim4", Color(0.75f, 0.04f, 0.1f), 0.6f, 0.15f, 0.0f, 0.0f, Color(0.35f, 0.0f, 0.03f)},
    {"shell5", Color(0.2f, 0.05f, 0.35f), 0.9f, 0.1f, 0.7f, 0.8f, Color(0.1f, 0.02f, 0.25f)},
    {"trim5", Color(0.1f, 0.9f, 0.8f), 0.5f, 0.1f, 0.0f, 0.0f, Color(0.1f, 0.9f, 0.8f)},
    {"gem", Color(0.3f, 1.0f, 0.85f), 0.2f, 0.05f, 0.0f, 0.0f, Color(0.2f, 1.4f, 1.1f)},
}};

namespace {

// Horns use this key at every tier: set_tier recolours shell_parts and trim_parts but leaves
// horn_parts alone.
constexpr const char* HORN = "trim1";


// Gives v at length 1, or the fallback as it stands when v is too short to have a direction or its
// length is NaN or infinite. The fallback is not normalized, so callers pass a unit vector.
Vec3 unit_or(const Vec3& v, const Vec3& fallback) {
  float l = glm::length(v);
  return (std::isfinite(l) && l > 1e-6f) ? v / l : fallback;
}

// Zero and NaN both give 0, which crawl checks for when it picks a side to turn to.
float sign_of(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

// The head shape's centre and semi-axes: the given shape when it is usable, else the bare head.
void shape_of(const BugBeetle::HeadShape& s, Vec3& centre, Vec3& radii) {
  centre = BugBeetle::CENTER;
  radii = BugBeetle::RADII;
  if (s.empty) return;
  // Every semi-axis must be above zero because crawl divides by radii.y and surface divides by all
  // three. One bad value rejects the whole shape, so a centre and radii from different shapes are
  // never mixed.
  if (!is_finite(s.centre) || !is_finite(s.half) || s.half.x <= 0.0f || s.half.y <= 0.0f || s.half.z <= 0.0f) return;
  centre = s.centre;
  radii = s.half;
}

std::shared_ptr<Material> make_material(const BugBeetle::Look& l) {
  // Loaded on the first call and kept, so a failed load is logged once and not tried again.
  static std::shared_ptr<Shader> shader = [] {
    auto s = Shader::load(BugBeetle::SHADER);
    if (!s) log_error("BugBeetle: the beetle shader could not be read; beetles are drawn plain");
    return s;
  }();
  if (shader) {
    auto m = ShaderMaterial::create(shader);
    m->name = std::string("beetle_") + l.key;
    m->set_param("base", l.base);
    m->set_param("metal", l.metallic);
    m->set_param("rough", l.roughness);
    m->set_param("rim", l.rim);
    m->set_param("rim_tint", l.rim_tint);
    m->set_param("glow", l.glow);
    return m;
  }
  auto m = StandardMaterial3D::create();
  m->name = std::string("beetle_") + l.key;
  m->albedo_color = l.base;
  m->metallic = l.metallic;
  m->roughness = l.roughness;
  // One channel above zero is enough to switch emission on; a look without a glow keeps it off.
  m->emission_enabled = l.glow.r > 0.0f || l.glow.g > 0.0f || l.glow.b > 0.0f;
  m->emission = l.glow;
  return m;
}

// A transform that takes the unit stick (along y, centred) from a to b with the given thickness.
Transform3D stick_frame(const Vec3& a, const Vec3& b, float thickness) {
  Vec3 d = b - a;
  float len = glm::length(d);
  Vec3 y = unit_or(d, Vec3(0, 1, 0));
  // The helper axis must not be parallel to y, or the cross product would vanish and normalize
  // would yield NaN. A stick that is nearly vertical therefore takes the x axis instead of the y
  // axis.
  Vec3 side = std::fabs(y.y) < 0.9f ? Vec3(0, 1, 0) : Vec3(1, 0, 0);
  Vec3 x = glm::normalize(glm::cross(side, y));
  Vec3 z = glm::cross(x, y);
  // Length goes into the y column alone, thickness into x and z. The floor of 1e-5 keeps the basis
  // invertible when a and b coincide.
  return Transform3D(Basis(x * thickness, y * std::max(len, 1e-5f), z * thickness), (a + b) * 0.5f);
}

// Joins two draws into one 64-bit seed, the first in the upper half.
uint64_t random_seed() {
  std::random_device rd;
  return (uint64_t(rd()) << 32) ^ uint64_t(rd());
}

}  // namespace

BugBeetle::BugBeetle() : BugBeetle(random_seed()) {}

BugBeetle::BugBeetle(uint64_t seed) : Node3D("BugBeetle"), _rng(seed) {
  // Drawn in separate statements because C++ leaves the order of evaluating function arguments
  // open; this way a seed gives the same start everywhere.
  float a = _rng.randf_range(-0.4f, 0.4f);
  float b = _rng.randf_range(-0.2f, 0.6f);
  dir = glm::normalize(Vec3(a, 1.0f, b));
  // dir has a positive y here, so it is never parallel to the x axis and the cross product is
  // never zero. The result is tangent to dir and points towards -z, the front of the head.
  heading = glm::normalize(glm::cross(dir, Vec3(1, 0, 0)));
  mood_left = _rng.randf_range(0.5f, 1.8f);
  _build();
  set_tier(1);
}

BugBeetle::~BugBeetle() = default;

// ------------------------------------------------------------------ shared pieces

std::shared_ptr<Material> BugBeetle::material(const std::string& key) {
  // Holds the materials for the rest of the program, so beetles with the same key share one
  // object, and a parameter changed on it changes for all of them.
  static std::map<std::string, std::shared_ptr<Material>> cache;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  for (const Look& l : LOOKS)
    if (key == l.key) return cache[key] = make_material(l);
  // An unknown key is not cached, so each request for it warns again. The recursion ends after one
  // step because "dark" is in LOOKS.
  log_warn(strf("BugBeetle: no material '%s'; the dark one stands in", key.c_str()));
  return material("dark");
}

std::shared_ptr<Mesh> BugBeetle::ball() {
  static std::shared_ptr<Mesh> mesh = [] {
    MeshData d;
    d.name = "beetle_ball";
    // Diameter 1, so the scale given to _ball is the part's full width, height and length, not its
    // radii.
    d.add_surface(PrimitiveMeshes::sphere(0.5f, 1.0f, 12, 6));
    return Mesh::create(std::move(d));
  }();
  return mesh;
}

std::shared_ptr<Mesh> BugBeetle::stick() {
  static std::shared_ptr<Mesh> mesh = [] {
    MeshData d;
    d.name = "beetle_stick";
    // Diameter 1 and height 1 along y, as stick_frame expects.
    d.add_surface(PrimitiveMeshes::cylinder(0.5f, 0.5f, 1.0f, 4, 1, false, false));
    return Mesh::create(std::move(d));
  }();
  return mesh;
}

// ------------------------------------------------------------------ model

MeshInstance3D* BugBeetle::_ball(Node3D* parent, const char* name, const std::string& mat, const Vec3& centre,
                                 const Vec3& size) {
  auto* m = parent->create_child<MeshInstance3D>(name);
  m->set_mesh(ball());
  // The material is set on the instance, not on the shared mesh, so set_tier can recolour one
  // beetle without touching the others.
  m->set_surface_override_material(0, material(mat));
  m->set_cast_shadow(ShadowCasting::OFF);
  m->set_transform(Transform3D(Basis::from_scale(size), centre));
  return m;
}

MeshInstance3D* BugBeetle::_stick(Node3D* parent, const char* name, const std::string& mat, const Vec3& from,
                                  const Vec3& to, float thickness) {
  auto* m = parent->create_child<MeshInstance3D>(name);
  m->set_mesh(stick());
  m->set_surface_override_material(0, material(mat));
  m->set_cast_shadow(ShadowCasting::OFF);
  m->set_transform(stick_frame(from, to, thickness));
  return m;
}

// Part positions are in the beetle's own space, with y up and the head end at -z; crawl applies
// SIZE and the body scale on top. Shell and trim parts start with tier 1 materials and are listed
// so that set_tier can swap them later.
void BugBeetle::_build() {
  shell_parts.push_back(_ball(this, "WingL", "shell1", Vec3(-0.0062f, 0.006f, 0.006f), Vec3(0.013f, 0.011f, 0.03f)));
  shell_parts.push_back(_ball(this, "WingR", "shell1", Vec3(0.0062f, 0.006f, 0.006f), Vec3(0.013f, 0.011f, 0.03f)));
  trim_parts.push_back(_ball(this, "Seam", "trim1", Vec3(0.0f, 0.0105f, 0.006f), Vec3(0.0022f, 0.0022f, 0.026f)));
  trim_parts.push_back(_ball(this, "Collar", "trim1", Vec3(0.0f, 0.0055f, -0.011f), Vec3(0.017f, 0.0085f, 0.011f)));
  shell_parts.push_back(_ball(this, "Shield", "shell1", Vec3(0.0f, 0.0062f, -0.0115f), Vec3(0.015f, 0.0085f, 0.01f)));
  gem = _ball(this, "Gem", "gem", Vec3(0.0f, 0.0125f, 0.004f), Vec3(0.0055f, 0.0045f, 0.0075f));
  _ball(this, "Head", "dark", Vec3(0.0f, 0.0045f, -0.019f), Vec3(0.0095f, 0.007f, 0.008f));

  // Both pieces of a horn hang under one node, so hiding that node hides the whole horn.
  for (int i = 0; i < 2; ++i) {
    float sx = i == 0 ? -1.0f : 1.0f;
    Node3D* h = create_child<Node3D>(i == 0 ? "HornL" : "HornR");
    h->set_position(Vec3(sx * 0.004f, 0.009f, -0.014f));
    Vec3 mid(sx * 0.003f, 0.006f, -0.004f), tip(sx * 0.0015f, 0.009f, -0.009f);
    horn_parts.push_back(_stick(h, "Base", HORN, Vec3(0.0f), mid, 0.0022f));
    horn_parts.push_back(_stick(h, "Tip", HORN, mid, tip, 0.0016f));
    horns[size_t(i)] = h;
  }
  // The node sits at the stalk's root, so the rotation from _animate swings the feeler about that
  // point.
  for (int i = 0; i < 2; ++i) {
    float sx = i == 0 ? -1.0f : 1.0f;
    Node3D* f = create_child<Node3D>(i == 0 ? "FeelerL" : "FeelerR");
    f->set_position(Vec3(sx * 0.003f, 0.006f, -0.022f));
    _stick(f, "Stalk", "dark", Vec3(0.0f), Vec3(sx * 0.006f, 0.004f, -0.011f), 0.0011f);
    feelers[size_t(i)] = f;
  }
  static const char* LEG_NAMES[6] = {"LegLF", "LegLM", "LegLB", "LegRF", "LegRM", "LegRB"};
  // Indices 0 to 2 are the left legs and 3 to 5 the right ones, front to back; _animate relies on
  // this order. For i = 3, k is 0 and splay is -0.5, so the right front hip sits at z = -0.008 and
  // its foot reaches another 0.007 forward.
  for (int i = 0; i < 6; ++i) {
    float sx = i < 3 ? -1.0f : 1.0f;
    int k = i % 3;
    float splay = (float(k) - 1.0f) * 0.5f;
    Node3D* hip = create_child<Node3D>(LEG_NAMES[i]);
    hip->set_position(Vec3(sx * 0.006f, 0.004f, -0.008f + 0.008f * float(k)));
    Vec3 knee(sx * 0.009f, 0.004f, splay * 0.008f), foot(sx * 0.016f, -0.004f, splay * 0.014f);
    _stick(hip, "Thigh", "dark", Vec3(0.0f), knee, 0.0022f);
    _stick(hip, "Shin", "dark", knee, foot, 0.0017f);
    hips[size_t(i)] = hip;
  }
}

// ------------------------------------------------------------------ tiers

int BugBeetle::tier_of(double reports) {
  if (!(reports >= 1.0)) return 0;  // also NaN
  int t = 0;
  // Keeps the last entry that is reached, which is the highest tier because TIERS rises. With 7
  // reports, the limits 1, 3 and 5 are met and 10 is not, so the tier is 3.
  for (size_t i = 0; i < TIERS.size(); ++i)
    if (reports >= double(TIERS[i].reports)) t = int(i) + 1;
  return t;
}

int BugBeetle::valid_tier(const Json& value) {
  if (!value.is_number()) return 1;
  double v = value.get<double>();
  if (!std::isfinite(v)) return 1;
  // Clamping comes before the cast, since converting a double beyond int's range is undefined. 4.9
  // gives 4, -3 gives 1 and 99 gives 5.
  return int(std::clamp(std::trunc(v), 1.0, 5.0));
}

void BugBeetle::set_tier(const Json& value) {
  tier = valid_tier(value);
  // valid_tier keeps the number in 1..5, so both built keys exist in LOOKS.
  auto shell = material(strf("shell%d", tier));
  auto trim = material(strf("trim%d", tier));
  for (MeshInstance3D* m : shell_parts) m->set_surface_override_material(0, shell);
  for (MeshInstance3D* m : trim_parts) m->set_surface_override_material(0, trim);
  for (Node3D* h : horns) h->set_visible(tier >= 4);
  gem->set_visible(tier >= 5);
}

// ------------------------------------------------------------------ the head and the crawl

BugBeetle::SurfacePoint BugBeetle::surface(const Vec3& dir_in, const Vec3& centre, const Vec3& radii) {
  Vec3 d = unit_or(dir_in, Vec3(0, 1, 0));
  Vec3 r = radii;
  if (!is_finite(r) || r.x <= 0.0f || r.y <= 0.0f || r.z <= 0.0f) r = RADII;
  float sum = std::pow(std::fabs(d.x / r.x), POW) + std::pow(std::fabs(d.y / r.y), POW) +
              std::pow(std::fabs(d.z / r.z), POW);
  // Scaling d by t multiplies the sum by t^POW, so this factor brings it to exactly 1. Straight up
  // on the bare head, the sum is (1/0.128)^3 and p.y comes out as 0.128.
  Vec3 p = d * std::pow(std::max(sum, 1e-12f), -1.0f / POW);
  // One component of the surface's gradient, without the common factor POW. The squared ratio is
  // |p/r|^(POW - 1) written out for POW = 3, so a different POW needs a change here as well.
  auto axis = [](float pc, float rc) { return sign_of(pc) * (std::fabs(pc) / rc) * (std::fabs(pc) / rc) / rc; };
  SurfacePoint out;
  out.point = centre + p;
  out.normal = unit_or(Vec3(axis(p.x, r.x), axis(p.y, r.y), axis(p.z, r.z)), d);
  return out;
}

// The front is barred only below y = 0.55: (0, 0.6, -0.8) on the brow is allowed, (0, 0.5, -0.87)
// is not.
bool BugBeetle::allowed(const Vec3& d) { return d.y > -0.25f && !(d.z < -0.45f && d.y < 0.55f); }

void BugBeetle::_new_mood() {
  // About 18 moods in 100 are pauses, in which the beetle may still turn on the spot.
  if (_rng.randf() < 0.18f) {
    speed_target = 0.0f;
    turn_target = _rng.randf_range(-1.5f, 1.5f);
    mood_left = _rng.randf_range(0.4f, 1.3f);
  } else {
    speed_target = _rng.randf_range(0.022f, 0.05f);
    float t = _rng.randf_range(-2.6f, 2.6f);
    turn_target = t * _rng.randf() * _rng.randf();  // small turns are common
    mood_left = _rng.randf_range(0.5f, 1.8f);
  }
}

// State advances in a fixed order: mood, speed and turn, heading, then dir. Heading has to be made
// tangent again after each change of dir, or the beetle would slowly tip into or off the head.
void BugBeetle::crawl(const Transform3D& head, float body_scale, double dt, float camera_distance,
                      const HeadShape& shape) {
  if (!std::isfinite(dt) || dt < 0.0) dt = 0.0;
  dt = std::min(dt, 0.25);  // a stalled frame is not walked as one long stride
  float s = (std::isfinite(body_scale) && body_scale > 0.0f) ? body_scale : 1.0f;
  float fdt = float(dt);
  time += dt;
  mood_left -= dt;
  if (mood_left <= 0.0) _new_mood();
  // Closes a share of the gap that grows with dt: half of it in a step of 0.1. The cap at 1 stops
  // a long step from overshooting the target.
  speed += (speed_target - speed) * std::min(5.0f * fdt, 1.0f);
  turn += (turn_target - turn) * std::min(3.0f * fdt, 1.0f);

  // Look ahead and turn away before walking onto the face or under the chin.
  if (!allowed(unit_or(dir + 0.35f * heading, dir))) {
    Vec3 want = glm::normalize(Vec3(0.0f, 1.0f, 0.5f)) - dir;
    want -= glm::dot(want, dir) * dir;
    // A positive turn rotates heading towards cross(dir, heading), so the sign of this dot product
    // is the shorter way round to the crown. Zero means the goal lies straight ahead or behind,
    // and either side will do.
    float side = sign_of(glm::dot(glm::cross(dir, heading), want));
    turn = 3.2f * (side == 0.0f ? 1.0f : side);
  }
  heading = unit_or(Basis::from_axis_angle(dir, turn * fdt).xform(heading), heading);

  Vec3 centre, radii;
  shape_of(shape, centre, radii);
  // Turns the distance walked into an angle, using the vertical semi-axis as the radius: 0.05 for
  // 0.02 seconds on the bare head is 0.001 / 0.128, about 0.008 radians.
  float step = speed * fdt / radii.y;
  if (step > 0.0f) {
    Vec3 d2 = unit_or(dir + step * heading, dir);
    heading = unit_or(heading - glm::dot(heading, d2) * d2, heading);
    dir = d2;
  }
  // Steering may come too late, or the beetle may already be out of bounds, so dir is also pushed
  // up and back a little on each call until it is allowed.
  if (!allowed(dir)) {
    dir = unit_or(dir + Vec3(0.0f, 0.2f, 0.1f), Vec3(0, 1, 0));
    // The nudge tilts the tangent plane; the heading follows it.
    heading = unit_or(heading - glm::dot(heading, dir) * dir, glm::normalize(glm::cross(dir, Vec3(1, 0, 0))));
  }

  SurfacePoint sp = surface(dir, centre, radii);
  Vec3 n = sp.normal;
  // heading is tangent to dir, but the surface normal usually differs from dir, so the drawn
  // forward is projected again. The inner fallback covers a normal along x, where the cross
  // product vanishes.
  Vec3 forward = unit_or(heading - glm::dot(heading, n) * n, unit_or(glm::cross(n, Vec3(1, 0, 0)), Vec3(0, 0, -1)));
  Vec3 x = unit_or(glm::cross(forward, n), Vec3(1, 0, 0));
  float k = s * SIZE;
  // The columns are right, up and back, since the model faces -z. LIFT is scaled by the body but
  // not by SIZE.
  Transform3D local(Basis(x * k, n * k, -forward * k), (sp.point + n * LIFT) * s);
  Transform3D world = head * local;
  // A head transform with NaN or infinity leaves the beetle at its last good place, while the
  // crawl state has still moved on.
  if (is_finite(world.origin) && world.basis.is_finite()) set_global_transform(world);

  if (camera_distance > LEG_LOD) return;  // far away: legs and feelers keep their pose
  _animate(dt);
}

void BugBeetle::_animate(double dt) {
  // Runs from 0 at rest to 1.6 at full walk and sharp turn. It scales the swing, so the legs
  // settle into their rest pose as the beetle stops, and turning alone still moves them.
  float moving = std::clamp(speed / 0.03f, 0.0f, 1.0f) + std::clamp(std::fabs(turn) / 3.0f, 0.0f, 0.6f);
  leg_phase += dt * (6.0 + 22.0 * speed / 0.04) * std::min(moving, 1.0f);
  for (int i = 0; i < 6; ++i) {
    // Even indices are left front, left back and right middle; the other three legs run half a
    // cycle behind.
    double group = (i % 2 == 0) ? 0.0 : PI;  // two alternating tripods
    float w = float(std::sin(leg_phase + group));
    float side = i < 3 ? -1.0f : 1.0f;
    float lift = std::max(-float(std::cos(leg_phase + group)), 0.0f);
    hips[size_t(i)]->set_rotation_euler(Vec3(0.0f, side * w * 0.45f * moving, side * lift * 0.5f * moving));
  }
  // Driven by time instead of leg_phase, so the feelers keep swaying during a pause; the offsets
  // with i keep the two out of step.
  for (int i = 0; i < 2; ++i)
    feelers[size_t(i)]->set_rotation_euler(
        Vec3(float(std::sin(time * 4.1 + 1.7 * i)) * 0.25f, float(std::sin(time * 2.3 + i)) * 0.3f, 0.0f));
}

}  // namespace vt
