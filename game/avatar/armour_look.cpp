/*
 * Builds armour pieces as meshes from code and dresses a skeleton in them. An id such as
 * bone_helmet splits into a set, whose row gives colours, theme and shape, and a slot; _build runs
 * that slot's builder, which writes triangles through tri into one shared state, and mesh caches
 * the result. dress hangs helmet, chest and belt on bone attachments and skins the gloves to the
 * arms. hide_mask and fur_regions are a pair: the first gives bits for the worn slots, the second
 * tags body vertices with the same bits.
 */
#include "game/avatar/armour_look.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/bone_attachment_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/skeleton_3d.h"
#include "engine/scene3d/skin.h"
#include "game/avatar/gear_look.h"

namespace vt {

// The strings are set, theme and shape: the theme picks the material, the shape picks the branch
// in the builders. So bark_chest is built by the rope branch with the wood material. Set names
// hold no underscore, because ids are split at the first one, and a slot missing from the last
// column makes its id invalid.
const std::array<ArmourSetRow, 16> ArmourLook::SETS = {{
    {"bone", "bone", "bone", Color(0.95f, 0.9f, 0.76f), Color(0.7f, 0.58f, 0.4f), "helmet chest belt gloves"},
    {"cbone", "bone", "cbone", Color(1.0f, 0.99f, 0.9f), Color(0.95f, 0.75f, 0.25f), "helmet chest belt gloves"},
    {"serpent", "serpent", "serpent", Color(0.2f, 0.85f, 0.75f), Color(0.06f, 0.38f, 0.5f), "helmet chest belt gloves"},
    {"rope", "leather", "rope", Color(0.78f, 0.62f, 0.36f), Color(0.5f, 0.33f, 0.16f), "gloves"},
    {"bark", "wood", "rope", Color(0.55f, 0.36f, 0.18f), Color(0.3f, 0.55f, 0.2f), "helmet chest belt gloves"},
    {"iron", "iron", "cbone", Color(0.78f, 0.8f, 0.85f), Color(0.42f, 0.44f, 0.5f), "helmet chest belt gloves"},
    {"gilded", "gold", "serpent", Color(1.0f, 0.84f, 0.3f), Color(0.75f, 0.2f, 0.15f), "helmet chest belt gloves"},
    {"ruby1", "serpent", "serpent", Color(0.55f, 0.06f, 0.1f), Color(0.25f, 0.03f, 0.05f), "helmet chest gloves"},
    {"ruby2", "serpent", "serpent", Color(0.69f, 0.08f, 0.12f), Color(0.3f, 0.2f, 0.05f), "helmet chest gloves"},
    {"ruby3", "serpent", "serpent", Color(0.7f, 0.09f, 0.15f), Color(0.6f, 0.45f, 0.1f), "helmet chest gloves"},
    {"emerald1", "serpent", "serpent", Color(0.06f, 0.45f, 0.2f), Color(0.03f, 0.2f, 0.1f), "helmet chest gloves"},
    {"emerald2", "serpent", "serpent", Color(0.08f, 0.56f, 0.25f), Color(0.3f, 0.2f, 0.05f), "helmet chest gloves"},
    {"emerald3", "serpent", "serpent", Color(0.09f, 0.68f, 0.3f), Color(0.6f, 0.45f, 0.1f), "helmet chest gloves"},
    {"onyx1", "serpent", "serpent", Color(0.12f, 0.1f, 0.14f), Color(0.3f, 0.05f, 0.08f), "helmet chest gloves"},
    {"onyx2", "serpent", "serpent", Color(0.15f, 0.12f, 0.18f), Color(0.3f, 0.2f, 0.05f), "helmet chest gloves"},
    {"onyx3", "serpent", "serpent", Color(0.18f, 0.15f, 0.21f), Color(0.6f, 0.45f, 0.1f), "helmet chest gloves"},
}};

// A place in this list is the bone index written into glove vertices and the bind order of skin().
// The right half repeats the left in order, so adding 7 gives the mirror: Hand.L is 1, Hand.R is
// 8.
const std::array<const char*, 14> ArmourLook::GLOVE_BONES = {
    "LowerArm.L", "Hand.L", "Finger1.L", "Finger1Tip.L", "Finger2.L", "Finger2Tip.L", "Thumb.L",
    "LowerArm.R", "Hand.R", "Finger1.R", "Finger1Tip.R", "Finger2.R", "Finger2Tip.R", "Thumb.R"};

const std::array<const char*, 6> ArmourLook::HAND_BONES = {"Hand",    "Finger1",    "Finger1Tip",
                                                           "Finger2", "Finger2Tip", "Thumb"};

// Rows hold origin, x axis and y axis; arm_rest takes z as their cross product. For Hand.L, x (0,
// 0, -1) and y (-1, 0, 0) give z (0, 1, 0): y runs out along the arm and z points up.
const std::array<ArmourLook::RestRow, 7> ArmourLook::ARM_REST = {{
    {"LowerArm.L", Vec3(-2.65f, 0.93f, 0.0f), Vec3(0.000383f, 0.019558f, -0.999809f),
     Vec3(-0.999809f, 0.019562f, 0.0f)},
    {"Hand.L", Vec3(-4.49f, 0.966f, 0.0f), Vec3(0, 0, -1), Vec3(-1, 0, 0)},
    {"Finger1.L", Vec3(-4.966f, 1.038f, -0.08f), Vec3(0, 0, -1), Vec3(-1, 0, 0)},
    {"Finger1Tip.L", Vec3(-5.11f, 1.038f, -0.08f), Vec3(0, 0, -1), Vec3(-1, 0, 0)},
    {"Finger2.L", Vec3(-4.966f, 0.887f, -0.08f), Vec3(0, 0, -1), Vec3(-1, 0, 0)},
    {"Finger2Tip.L", Vec3(-5.11f, 0.887f, -0.08f), Vec3(0, 0, -1), Vec3(-1, 0, 0)},
    {"Thumb.L", Vec3(-4.764f, 1.132f, 0.0f), Vec3(0.875033f, 0.330681f, -0.353507f), Vec3(-0.353507f, 0.935432f, 0.0f)},
}};

const std::array<LoftRing, 7> ArmourLook::CUIRASS = {{{-0.36f, 0.9f, 0.78f},
                                                      {-0.05f, 0.98f, 0.84f},
                                                      {0.3f, 1.04f, 0.86f},
                                                      {0.75f, 1.07f, 0.84f},
                                                      {1.12f, 1.0f, 0.76f},
                                                      {1.36f, 0.82f, 0.68f},
                                                      {1.47f, 0.6f, 0.52f}}};
// belt_ring repeats these two heights in its constants 0.72 and 0.38, so a change here must be
// made there too.
const std::array<LoftRing, 2> ArmourLook::BELT = {
    {{-0.72f, 0.66f, 0.58f, 0.0f, -0.07f}, {-0.34f, 0.85f, 0.72f, 0.0f, -0.04f}}};

const Vec3 ArmourLook::BARE_HEAD_POS(-0.684f, 0.0f, -0.71f);
const Vec3 ArmourLook::BARE_HEAD_SIZE(1.368f, 1.42f, 1.377f);
const Vec3 ArmourLook::HEAD_BONE(0.0f, 1.5f, 0.0f);
const Vec3 ArmourLook::EYE(0.0f, 2.35f, -0.6f);

namespace {

const char* const SLOTS[] = {"helmet", "chest", "belt", "gloves"};

// ---- builder state: one mesh at a time, main thread only ----
struct Builder {
  MeshArrays s;
  bool mirror = false;
  // Place in GLOVE_BONES for the vertices being written; -1 writes no bones or weights, as for the
  // rigid pieces.
  int bone = -1;
  // Power put on sine and cosine in rp: 1 gives an ellipse, less pushes it towards a box. With
  // 0.4, the 0.71 at 45 degrees becomes 0.87.
  float e = 1.0f;
  bool track = false;
  AABB shell;
  bool shell_set = false;
  // Gives the frame to build a bone's part in; the skinned version also sets bone when called.
  std::function<Transform3D(const std::string&)> glove_frame;
};
Builder B;

std::map<std::string, std::shared_ptr<Mesh>>& mesh_cache() {
  static std::map<std::string, std::shared_ptr<Mesh>> m;
  return m;
}
std::map<std::string, std::shared_ptr<Mesh>>& worn_cache() {
  static std::map<std::string, std::shared_ptr<Mesh>> m;
  return m;
}
std::map<std::string, AABB>& shell_cache() {
  static std::map<std::string, AABB> m;
  return m;
}
// Source body mesh to its tagged copy; the entry holds the source too, so its address stays its own.
struct FurEntry {
  std::shared_ptr<Mesh> source, tagged;
};
std::map<const Mesh*, FurEntry>& fur_cache() {
  static std::map<const Mesh*, FurEntry> m;
  return m;
}

Color blend(Color c1, Color c2, float k) {
  return Color(c1.r + (c2.r - c1.r) * k, c1.g + (c2.g - c1.g) * k, c1.b + (c2.b - c1.b) * k);
}

Transform3D shift(const Vec3& d) { return Transform3D(d); }
Basis rot_z(float a) { return Basis::from_axis_angle(Vec3(0, 0, 1), a); }

void grow_shell(const Vec3& p) { B.shell = B.shell.expand(p); }

// Gives each triangle its own three vertices and one normal, so the pieces are flat-shaded.
// Mirroring flips x, which reverses the winding, so two corners are swapped to keep the face
// outward; the normal must be taken after that swap.
void tri(Vec3 p, Vec3 q, Vec3 r, Color c) {
  if (B.mirror) {
    p.x = -p.x;
    q.x = -q.x;
    r.x = -r.x;
    std::swap(q, r);
  }
  if (B.track) {
    grow_shell(p);
    grow_shell(q);
    grow_shell(r);
  }
  Vec3 n = safe_normalize(glm::cross(r - p, q - p));
  // The corners are given clockwise seen from outside; the renderer's front faces wind the other way.
  for (const Vec3& v : {p, r, q}) {
    B.s.positions.push_back(v);
    B.s.normals.push_back(n);
    B.s.colors.push_back(c);
    // One bone at full weight in the first of four places, so each glove part moves rigidly with
    // its bone.
    if (B.bone >= 0) {
      B.s.bones.insert(B.s.bones.end(), {uint16_t(B.bone), 0, 0, 0});
      B.s.weights.insert(B.s.weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
    }
  }
}

float sgn_pow(float v, float e) { return (v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f)) * std::pow(std::fabs(v), e); }

// Angle 0 points to -z, the front, and a quarter turn to +x. With rx 0.76, rz 0.69 and no centre
// offset, angle 0 lands at z -0.69 and PI / 2 at x 0.76.
Vec3 rp(const Transform3D& t, const LoftRing& r, float angle) {
  float sx = std::sin(angle), cz2 = std::cos(angle);
  if (B.e != 1.0f) {
    // A power below 1 blows float noise at the axes (sin of a float pi) up to a visible seam.
    if (std::fabs(sx) < 1e-6f) sx = 0;
    if (std::fabs(cz2) < 1e-6f) cz2 = 0;
    sx = sgn_pow(sx, B.e);
    cz2 = sgn_pow(cz2, B.e);
  }
  return t.xform(Vec3(r.cx + sx * r.rx, r.y, r.cz - cz2 * r.rz));
}

// An arc from a0 to a1 cut into equal steps; the default is a closed loop without caps. colour2 is
// a borrowed pointer, so its colour must outlive the loft call.
struct LoftOpt {
  float a0 = 0, a1 = TAU;
  int sides = ArmourLook::SIDES;
  bool cap0 = false, cap1 = false;
  const Color* colour2 = nullptr;
};

// Joins neighbouring rings with two triangles per side: 5 rings of 16 sides make 4 * 16 * 2 = 128.
// Two rings at one height give a flat lip. The rings must climb along y, or the faces would point
// inwards.
void loft(const Transform3D& t, const std::vector<LoftRing>& rings, Color c, LoftOpt o = {}) {
  auto u = [&](int k) { return o.a0 + (o.a1 - o.a0) * float(k) / float(o.sides); };
  for (size_t i = 0; i + 1 < rings.size(); ++i)
    for (int k = 0; k < o.sides; ++k) {
      Vec3 p00 = rp(t, rings[i], u(k)), p01 = rp(t, rings[i], u(k + 1));
      Vec3 p10 = rp(t, rings[i + 1], u(k)), p11 = rp(t, rings[i + 1], u(k + 1));
      Color cc = (o.colour2 && (k + int(i)) % 2 == 1) ? *o.colour2 : c;
      tri(p00, p01, p10, cc);
      tri(p01, p11, p10, cc);
    }
  auto cap = [&](const LoftRing& r, bool first) {
    Vec3 centre = t.xform(Vec3(r.cx, r.y, r.cz));
    for (int k = 0; k < o.sides; ++k) {
      Vec3 pk = rp(t, r, u(k)), pk1 = rp(t, r, u(k + 1));
      if (first)
        tri(centre, pk1, pk, c);
      else
        tri(centre, pk, pk1, c);
    }
  };
  if (o.cap0 && !rings.empty()) cap(rings.front(), true);
  if (o.cap1 && !rings.empty()) cap(rings.back(), false);
}

// Four rings trace the lower lip, outer wall and upper lip of a hoop d thick; no inner wall is
// built.
void band(const Transform3D& t, float y, float h, float rx, float rz, float d, Color c, float a0 = 0, float a1 = TAU,
          float cx = 0, float cz = 0) {
  LoftOpt o;
  o.a0 = a0;
  o.a1 = a1;
  loft(t, {{y, rx, rz, cx, cz}, {y, rx + d, rz + d, cx, cz}, {y + h, rx + d, rz + d, cx, cz}, {y + h, rx, rz, cx, cz}},
       c, o);
}

void box(const Transform3D& t, const Vec3& centre, const Vec3& size, Color c, const Basis& rot = Basis()) {
  Vec3 h = size * 0.5f;
  const Vec3 X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
  // Each row is a face normal and two edge directions whose cross product is that normal; the
  // corner order given to tri depends on it.
  const Vec3 faces[6][3] = {{X, Y, Z}, {-X, Z, Y}, {Y, Z, X}, {-Y, X, Z}, {Z, X, Y}, {-Z, Y, X}};
  for (const auto& f : faces) {
    Vec3 n = f[0] * h, uu = f[1] * h, vv = f[2] * h;
    Vec3 k[4] = {n - uu - vv, n + uu - vv, n + uu + vv, n - uu + vv};
    for (Vec3& p : k) p = t.xform(rot.xform(p) + centre);
    tri(k[0], k[2], k[1], c);
    tri(k[0], k[3], k[2], c);
  }
}

// A frame whose z axis is dir.
Basis align(const Vec3& dir) {
  Vec3 z = safe_normalize(dir, Vec3(0, 0, 1));
  // Near the vertical, a y helper would be almost parallel to z and the cross product would lose
  // its direction.
  Vec3 up = std::fabs(z.y) > 0.99f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
  Vec3 x = safe_normalize(glm::cross(up, z), Vec3(1, 0, 0));
  Vec3 y = glm::cross(z, x);
  return Basis(x, y, z);
}

// A four-sided pyramid. r reaches from the centre of the base to its corners, so the base edges
// are about 1.41 r. The base takes c2 and the sides an even mix of both colours.
void spike(const Transform3D& t, const Vec3& at, const Vec3& dir, float r, float len, Color c1, Color c2) {
  Basis f = align(dir);
  Vec3 k[5];
  for (int i = 0; i < 4; ++i) {
    float a = TAU * float(i) / 4.0f + PI / 4.0f;
    k[i] = t.xform(at + (f.x() * std::cos(a) + f.y() * std::sin(a)) * r);
  }
  k[4] = k[0];
  Vec3 tip = t.xform(at + safe_normalize(dir) * len);
  Color side = blend(c2, c1, 0.5f);
  for (int i = 0; i < 4; ++i) tri(k[i + 1], k[i], tip, side);
  tri(k[0], k[1], k[2], c2);
  tri(k[0], k[2], k[3], c2);
}

// Where align turns z towards dir, this turns y, the axis that loft climbs along. Directions close
// to z need the other helper axis.
Transform3D up_frame(const Vec3& dir, const Vec3& at) {
  Vec3 y = safe_normalize(dir);
  Vec3 x = std::fabs(y.z) >= 0.9f ? safe_normalize(glm::cross(y, Vec3(1, 0, 0)))
                                  : safe_normalize(glm::cross(y, Vec3(0, 0, 1)));
  Vec3 z = glm::cross(x, y);
  return Transform3D(Basis(x, y, z), at);
}

// ---- helmet ----
void helmet(const std::string& shape, Color a, Color b) {
  const Transform3D t = shift(Vec3(0, -1.5f, 0));
  const bool rope = shape == "rope";
  const float low = rope ? 2.58f : 2.5f, cz = 0.06f;
  B.e = 0.4f;
  B.track = true;
  LoftOpt dome;
  dome.sides = 16;
  dome.cap1 = true;
  loft(t,
       {{low, 0.76f, 0.69f, 0, cz},
        {2.76f, 0.74f, 0.67f, 0, cz},
        {2.92f, 0.64f, 0.58f, 0, cz},
        {3.02f, 0.44f, 0.4f, 0, cz},
        {3.07f, 0.2f, 0.18f, 0, cz}},
       a, dome);
  // The guard starts and stops 0.8 radians from the front, which leaves the face open. hide_mask
  // tests for the same shape, so a change to this condition belongs in both places.
  if (!rope) {
    LoftOpt g;
    g.sides = 12;
    g.a0 = 0.8f;
    g.a1 = TAU - 0.8f;
    loft(t, {{1.98f, 0.76f, 0.75f, 0, cz}, {2.24f, 0.77f, 0.71f, 0, cz}, {low, 0.78f, 0.7f, 0, cz}}, a, g);
    band(t, 1.98f, 0.08f, 0.76f, 0.75f, 0.04f, b, 0.8f, TAU - 0.8f, 0, cz);
  }
  band(t, low - 0.02f, 0.12f, 0.77f, 0.7f, 0.05f, b, 0, TAU, 0, cz);
  // From here on nothing grows the shell, so horns and crests do not widen what beetle_shape
  // returns.
  B.track = false;
  if (shape == "bone") {
    for (float x : {-1.0f, 1.0f}) {
      // Each horn is two spikes: on the +x side the first ends near (1.08, 2.91, 0.04) and the
      // second starts at (1.04, 2.9, 0.05) and turns upwards. If one moves, the other must follow.
      spike(t, Vec3(0.72f * x, 2.78f, 0), Vec3(x, 0.35f, 0.1f), 0.17f, 0.38f, a, b);
      spike(t, Vec3(1.04f * x, 2.9f, 0.05f), Vec3(0.3f * x, 1, 0.15f), 0.12f, 0.42f, a, b);
    }
    box(t, Vec3(0, 2.36f, -0.68f), Vec3(0.12f, 0.34f, 0.08f), b);
    for (int k = 0; k <= 2; ++k)
      spike(t, Vec3(0, 3.0f - 0.05f * k, -0.3f + 0.3f * k), Vec3(0, 1, 0.2f), 0.1f, 0.22f, a, b);
  } else if (shape == "cbone") {
    for (int k = 0; k <= 4; ++k)
      box(t, Vec3(0, 3.08f + 0.06f * std::sin(0.7f * k), -0.48f + 0.24f * k), Vec3(0.12f, 0.28f, 0.26f), b);
    for (int side = 0; side < 2; ++side) {
      LoftOpt o;
      o.sides = 3;
      o.a0 = side == 0 ? 0.5f : TAU - 0.95f;
      o.a1 = side == 0 ? 0.95f : TAU - 0.5f;
      loft(t, {{2.0f, 0.79f, 0.77f, 0, cz}, {2.5f, 0.8f, 0.73f, 0, cz}}, a, o);
    }
    box(t, Vec3(0, 2.38f, -0.68f), Vec3(0.1f, 0.36f, 0.06f), b);
  } else if (shape == "serpent") {
    for (int k = 0; k <= 4; ++k)
      box(t, Vec3(0, 3.0f + 0.05f * k, -0.45f + 0.24f * k), Vec3(0.1f, 0.24f + 0.08f * k, 0.22f), k % 2 == 0 ? b : a);
    for (float x : {-1.0f, 1.0f})
      for (int k = 0; k <= 2; ++k)
        spike(t, Vec3(0.76f * x, 2.25f + 0.14f * k, 0.2f), Vec3(x, 0.1f, 0.8f), 0.08f, 0.32f - 0.05f * k, b, a);
    LoftOpt o;
    o.sides = 16;
    o.colour2 = &b;
    loft(t, {{2.74f, 0.75f, 0.68f, 0, cz}, {2.9f, 0.655f, 0.595f, 0, cz}}, a, o);
  } else if (rope) {
    band(t, 2.78f, 0.07f, 0.745f, 0.675f, 0.04f, b, 0, TAU, 0, cz);
    box(t, Vec3(0, 2.66f, 0.8f), Vec3(0.28f, 0.24f, 0.16f), b);
    for (float x : {-1.0f, 1.0f}) box(t, Vec3(0.16f * x, 2.4f, 0.84f), Vec3(0.14f, 0.42f, 0.05f), b, rot_z(0.35f * x));
    spike(t, Vec3(0.1f, 3.04f, 0), Vec3(0.3f, 1, -0.2f), 0.12f, 0.36f, b, a);
  }
  B.e = 1.0f;
}

// ---- chest ----
void chest(const std::string& shape, Color a, Color b) {
  const Transform3D t = shift(Vec3(0, 1.0f, 0));
  B.e = 1.0f;
  loft(t, std::vector<LoftRing>(ArmourLook::CUIRASS.begin(), ArmourLook::CUIRASS.end()), a);
  band(t, -0.38f, 0.12f, 0.9f, 0.78f, 0.04f, b);
  band(t, 1.44f, 0.08f, 0.6f, 0.52f, 0.05f, b);
  for (float x : {-1.0f, 1.0f}) {
    // up_frame tilts each shoulder cap about 48 degrees up from the side and keeps the model's z
    // on both sides, so one set of numbers serves left and right.
    Transform3D p = t * up_frame(Vec3(x, 1.1f, 0), Vec3(0.85f * x, 1.0f, 0));
    float k = shape == "cbone" ? 1.12f : 1.0f;
    LoftOpt o;
    o.cap1 = true;
    loft(p,
         {{-0.02f, 0.56f * k, 0.6f * k},
          {0.1f, 0.56f * k, 0.6f * k},
          {0.26f, 0.48f * k, 0.52f * k},
          {0.4f, 0.3f * k, 0.34f * k},
          {0.48f, 0.12f * k, 0.14f * k}},
         a, o);
    band(p, -0.04f, 0.06f, 0.56f * k, 0.6f * k, 0.04f, b);
    if (shape == "bone") {
      spike(p, Vec3(0, 0.44f, 0), Vec3(0, 1, 0), 0.13f, 0.45f, a, b);
    } else if (shape == "cbone") {
      band(p, 0.16f, 0.05f, 0.53f * k, 0.57f * k, 0.03f, b);
    } else if (shape == "serpent") {
      for (int j = 0; j <= 2; ++j)
        spike(p, Vec3(0, 0.36f + 0.04f * (1 - std::abs(j - 1)), -0.2f + 0.2f * j), Vec3(0, 1, 0.3f), 0.08f,
              0.34f + 0.06f * j, b, a);
    } else if (shape == "rope") {
      band(p, 0.16f, 0.05f, 0.53f, 0.57f, 0.03f, b);
    }
  }
  if (shape == "bone") {
    for (int i = 0; i <= 3; ++i)
      band(t, 1.0f - 0.3f * i, 0.1f, 1.05f + 0.02f * i, 0.83f + 0.01f * i, 0.06f, b, -1.0f, 1.0f);
    box(t, Vec3(0, 0.55f, -0.92f), Vec3(0.14f, 1.2f, 0.08f), b);
    for (int i = 0; i <= 3; ++i) spike(t, Vec3(0, 1.1f - 0.35f * i, 0.82f), Vec3(0, 0.2f, 1), 0.1f, 0.22f, a, b);
  } else if (shape == "cbone") {
    band(t, -0.12f, 0.14f, 0.98f, 0.84f, 0.05f, b);
    LoftOpt o;
    o.sides = 3;
    o.a0 = -0.32f;
    o.a1 = 0.32f;
    loft(t, {{0.5f, 0.99f, 0.87f}, {1.0f, 0.97f, 0.85f}}, b, o);
    band(t, 0.48f, 0.04f, 0.99f, 0.87f, 0.02f, a, -0.4f, 0.4f);
  } else if (shape == "serpent") {
    // Each row of scales is 0.3 high and ends where the next begins. Its rx draws in to 0.99 at
    // the top while the next starts at 1.0, which leaves a small step. The half arc narrows from
    // 1.2 to 0.9 radians on the way up.
    for (int r = 0; r <= 3; ++r) {
      LoftOpt o;
      o.sides = 8;
      o.a0 = -1.2f + 0.1f * r;
      o.a1 = 1.2f - 0.1f * r;
      o.colour2 = &a;
      loft(t, {{0.3f * r, 1.0f, 0.86f}, {0.3f * r + 0.2f, 1.02f, 0.88f}, {0.3f * r + 0.3f, 0.99f, 0.85f}}, b, o);
    }
    for (int k = 0; k <= 3; ++k) spike(t, Vec3(0, 1.2f - 0.38f * k, 0.84f), Vec3(0, 0.3f, 1), 0.12f, 0.38f, b, a);
  } else if (shape == "rope") {
    // Both straps lean the same way in x, so front and back read as one sash over the same
    // shoulder.
    for (float z : {-1.0f, 1.0f}) box(t, Vec3(0, 0.55f, 0.88f * z), Vec3(0.2f, 1.9f, 0.07f), b, rot_z(0.62f));
    band(t, -0.14f, 0.16f, 0.98f, 0.84f, 0.04f, b);
    box(t, Vec3(0.35f, -0.06f, -0.9f), Vec3(0.26f, 0.24f, 0.12f), a);
  }
}

// ---- belt ----
LoftRing belt_ring(float y) {
  float f = (y + 0.72f) / 0.38f;
  const LoftRing &r0 = ArmourLook::BELT[0], &r1 = ArmourLook::BELT[1];
  return {lerpf(r0.y, r1.y, f), lerpf(r0.rx, r1.rx, f), lerpf(r0.rz, r1.rz, f), lerpf(r0.cx, r1.cx, f),
          lerpf(r0.cz, r1.cz, f)};
}
// Goes through rp, so it lies on the belt's ellipse only while the builder's power is 1, as belt
// sets it.
Vec3 belt_point(float angle, float y) { return rp(Transform3D(), belt_ring(y), angle); }

// A frame for ornaments on the belt: x follows the ring as the angle grows and z points out of the
// slope, both found from points 0.02 to either side. out lifts the frame along z.
Transform3D bf(float angle, float y, float out = 0) {
  Vec3 p = belt_point(angle, y);
  Vec3 up = safe_normalize(belt_point(angle, y + 0.02f) - belt_point(angle, y - 0.02f));
  Vec3 tangent = safe_normalize(belt_point(angle + 0.02f, y) - belt_point(angle - 0.02f, y));
  Vec3 n = safe_normalize(glm::cross(up, tangent));
  return Transform3D(Basis(tangent, safe_normalize(glm::cross(n, tangent)), n), p + n * out);
}

// Here y is vertical and z level, so things hang straight down although the belt slopes. The
// origin is near the lower edge, and swing turns the piece about that point.
Transform3D hang(float angle, float out = 0.03f, float swing = 0) {
  Vec3 nf(std::sin(angle), 0, -std::cos(angle));
  Vec3 origin = belt_point(angle, -0.68f) + nf * out;
  Basis r(glm::cross(Vec3(0, 1, 0), nf), Vec3(0, 1, 0), nf);
  return Transform3D(r * rot_z(swing), origin);
}

void pouch(const Transform3D& t, float angle, float w, float h, Color body, Color flap, Color toggle) {
  Transform3D p = t * hang(angle, 0.07f);
  box(p, Vec3(0, 0.06f - h / 2, 0), Vec3(w, h, 0.15f), body);
  box(p, Vec3(0, 0.02f, 0.01f), Vec3(w + 0.03f, 0.13f, 0.17f), flap);
  box(p, Vec3(0, -0.05f, 0.1f), Vec3(0.07f, 0.07f, 0.05f), toggle);
}

// Each piece is 0.01 longer than its share, so the joints overlap, and narrower than the one
// above: with n 3 the widths are w, 0.88 w and 0.76 w.
void tail(const Transform3D& t, float angle, float swing, float len, float w, Color c, Color end, int n = 3) {
  Transform3D p = t * hang(angle, 0.06f, swing);
  float seg = len / float(n);
  for (int k = 0; k < n; ++k)
    box(p, Vec3(0, -seg * (k + 0.5f), 0.005f * k), Vec3(w * (1 - 0.12f * k), seg + 0.01f, 0.04f), k == n - 1 ? end : c);
}

void belt(const std::string& shape, Color a, Color b) {
  const Transform3D t = shift(Vec3(0, 1.0f, 0));
  B.e = 1.0f;
  LoftOpt g;
  g.sides = 18;
  if (shape == "serpent") g.colour2 = &b;
  loft(t, {ArmourLook::BELT[0], ArmourLook::BELT[1]}, a, g);
  band(t, -0.72f, 0.06f, 0.66f, 0.58f, 0.04f, b, 0, TAU, 0, -0.07f);
  band(t, -0.4f, 0.06f, 0.85f, 0.72f, 0.04f, b, 0, TAU, 0, -0.04f);
  const Transform3D F = t * bf(0, -0.53f, 0.03f);
  if (shape == "bone") {
    box(F, Vec3(0), Vec3(0.42f, 0.36f, 0.07f), b);
    box(F, Vec3(0, 0.03f, 0.05f), Vec3(0.3f, 0.26f, 0.06f), a);
    for (float x : {-1.0f, 1.0f}) {
      box(F, Vec3(0.07f * x, 0.06f, 0.085f), Vec3(0.08f, 0.07f, 0.02f), darkened(b, 0.55f));
      spike(F, Vec3(0.2f * x, 0.07f, 0.03f), Vec3(x, 0.6f, 0.3f), 0.055f, 0.22f, a, b);
    }
    for (int k = 0; k <= 2; ++k) box(F, Vec3(-0.07f + 0.07f * k, -0.1f, 0.07f), Vec3(0.045f, 0.06f, 0.04f), a);
    // Eight studs run from 0.75 to TAU - 0.75, which keeps the front clear for the buckle.
    for (int k = 0; k <= 7; ++k)
      box(t * bf(0.75f + k * (TAU - 1.5f) / 7.0f, -0.53f, 0.02f), Vec3(0), Vec3(0.09f, 0.18f, 0.06f),
          blend(a, b, 0.25f));
    for (int i = 0; i <= 2; ++i) {
      Transform3D p = t * hang(0.5f + 0.32f * i, 0.04f, 0.05f * (i - 1));
      box(p, Vec3(0, -0.17f, 0), Vec3(0.13f, 0.34f, 0.05f), i % 2 == 0 ? a : lightened(b, 0.2f));
      spike(p, Vec3(0, -0.34f, 0), Vec3(0, -1, 0), 0.08f, 0.18f, a, b);
    }
    pouch(t, -1.25f, 0.3f, 0.32f, b, darkened(b, 0.25f), a);
    Transform3D v = t * hang(PI + 0.55f, 0.03f);
    for (int k = 0; k <= 3; ++k)
      box(v, Vec3(0, -0.07f - 0.12f * k, 0), Vec3(0.16f - 0.022f * k, 0.08f, 0.09f - 0.01f * k),
          k % 2 == 0 ? a : darkened(a, 0.12f));
  } else if (shape == "cbone") {
    box(F, Vec3(0), Vec3(0.44f, 0.4f, 0.07f), b);
    box(F, Vec3(0, 0, 0.04f), Vec3(0.28f, 0.24f, 0.05f), a);
    box(F, Vec3(0.03f, 0, 0.075f), Vec3(0.05f, 0.32f, 0.04f), lightened(b, 0.15f));
    for (int k = 0; k <= 9; ++k)
      box(t * bf(0.6f + k * (TAU - 1.2f) / 9.0f, -0.53f, 0.03f), Vec3(0), Vec3(0.07f, 0.07f, 0.06f), b);
    for (float x : {-1.0f, 1.0f}) {
      pouch(t, 1.3f * x, 0.3f, 0.34f, darkened(a, 0.08f), b, lightened(b, 0.2f));
      Transform3D p = t * hang(0.62f * x, 0.04f);
      box(p, Vec3(0, -0.15f, 0), Vec3(0.3f, 0.3f, 0.05f), a);
      box(p, Vec3(0, -0.3f, 0.01f), Vec3(0.32f, 0.05f, 0.06f), b);
    }
  } else if (shape == "serpent") {
    Transform3D K = t * bf(0.75f, -0.53f, 0.06f);
    box(K, Vec3(0), Vec3(0.26f, 0.26f, 0.16f), b, rot_z(PI / 4));
    box(K, Vec3(0, 0, 0.05f), Vec3(0.13f, 0.13f, 0.1f), a, rot_z(PI / 4));
    struct TailArgs {
      float angle, swing, len, w;
      Color c, end;
    };
    for (const TailArgs& ta :
         {TailArgs{0.62f, 0.12f, 0.56f, 0.17f, b, a}, TailArgs{0.92f, -0.1f, 0.44f, 0.15f, a, b}}) {
      tail(t, ta.angle, ta.swing, ta.len, ta.w, ta.c, ta.end);
      spike(t * hang(ta.angle, 0.06f, ta.swing), Vec3(0, -ta.len, 0), Vec3(0, -1, 0), 0.08f, 0.18f, a, b);
    }
    box(F, Vec3(0), Vec3(0.17f, 0.24f, 0.06f), b);
    box(F, Vec3(0, 0, 0.035f), Vec3(0.1f, 0.14f, 0.04f), a);
    for (int k = 0; k <= 4; ++k) {
      float angle = PI - 0.7f + 0.35f * k;
      // hang is used without t here because spike applies t to the origin itself; with both, the
      // spikes would be raised twice.
      Transform3D p = hang(angle, 0.04f);
      spike(t, p.origin, Vec3(0.2f * std::sin(angle), -1, -0.2f * std::cos(angle)), 0.09f, 0.26f, k % 2 == 0 ? a : b,
            b);
    }
    pouch(t, -1.35f, 0.28f, 0.3f, b, a, a);
  } else if (shape == "rope") {
    for (float y : {-0.62f, -0.46f}) {
      LoftRing r = belt_ring(y);
      band(t, y, 0.05f, r.rx, r.rz, 0.03f, b, 0, TAU, 0, r.cz);
    }
    Transform3D K = t * bf(-0.8f, -0.53f, 0.06f);
    box(K, Vec3(0), Vec3(0.26f, 0.24f, 0.16f), b);
    tail(t, -0.72f, 0.1f, 0.5f, 0.15f, a, b);
    tail(t, -0.95f, -0.12f, 0.4f, 0.14f, a, b);
    spike(K, Vec3(0.06f, 0.08f, 0.06f), Vec3(0.4f, 1, 0.4f), 0.07f, 0.26f, b, a);
    pouch(t, 1.3f, 0.28f, 0.3f, darkened(a, 0.15f), b, a);
    box(F, Vec3(0), Vec3(0.14f, 0.2f, 0.06f), darkened(b, 0.2f));
  }
}

// ---- glove (the left one; the builder mirrors it for the right) ----
void glove(const std::string& shape, Color a, Color b) {
  auto& frame = B.glove_frame;
  B.e = 1.0f;
  Transform3D arm = frame("LowerArm.L");
  // The first two rings share a height and form the rim. At 1.42 it lies just short of 1.44, where
  // _fur_region starts to mark the forearm, so the cuff reaches past the edge of the marked fur.
  loft(arm,
       {{1.42f, 0.25f, 0.33f, 0, -0.02f},
        {1.42f, 0.31f, 0.4f, 0, -0.02f},
        {1.6f, 0.29f, 0.37f, 0, -0.02f},
        {1.78f, 0.24f, 0.31f, 0, -0.02f},
        {1.96f, 0.19f, 0.27f, 0, -0.02f}},
       a);
  band(arm, 1.42f, 0.06f, 0.31f, 0.4f, 0.03f, b, 0, TAU, 0, -0.02f);
  if (shape == "bone") {
    spike(arm, Vec3(0, 1.6f, 0.36f), Vec3(0, -0.4f, 1), 0.06f, 0.24f, b, a);
  } else if (shape == "serpent") {
    spike(arm, Vec3(-0.28f, 1.6f, 0), Vec3(-1, -0.4f, 0), 0.06f, 0.24f, b, a);
  } else if (shape == "cbone") {
    for (int k = 0; k <= 5; ++k) {
      float an = TAU * k / 6.0f;
      box(arm, Vec3(0.29f * std::sin(an), 1.64f, -0.02f - 0.37f * std::cos(an)), Vec3(0.05f), b);
    }
  } else if (shape == "rope") {
    for (float y : {1.56f, 1.74f}) band(arm, y, 0.05f, 0.28f, 0.36f, 0.025f, b, 0, TAU, 0, -0.02f);
  }
  Transform3D hand = frame("Hand.L");
  B.e = 0.75f;
  LoftOpt mitt;
  mitt.sides = 12;
  loft(hand,
       {{-0.08f, 0.16f, 0.25f, 0, -0.02f},
        {0.16f, 0.155f, 0.24f, 0, -0.01f},
        {0.4f, 0.145f, 0.225f, 0, -0.01f},
        {0.52f, 0.13f, 0.205f, 0, -0.01f}},
       a, mitt);
  band(hand, -0.08f, 0.07f, 0.16f, 0.25f, 0.03f, b, 0, TAU, 0, -0.02f);
  // Lays the loft on its side: its y becomes the hand's z. It spans z -0.19 to 0.16 at y 0.49 and
  // so runs across both finger roots, which rest near y 0.48 at z 0.07 and -0.08.
  Transform3D roll =
      hand * Transform3D(Basis(Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, -1, 0)), Vec3(-0.05f, 0.49f, -0.01f));
  LoftOpt ro;
  ro.sides = 8;
  ro.cap0 = ro.cap1 = true;
  loft(roll, {{-0.18f, 0.1f, 0.1f}, {0.17f, 0.1f, 0.1f}}, a, ro);
  band(hand, 0.36f, 0.11f, 0.145f, 0.225f, 0.035f, b, -PI / 2 - 1.2f, -PI / 2 + 1.2f, 0, -0.01f);
  if (shape == "bone" || shape == "serpent") {
    const bool bone = shape == "bone";
    for (int k = 0; k <= 2; ++k)
      spike(hand, Vec3(-0.17f, 0.42f, -0.12f + 0.12f * k), Vec3(-1, 0.35f, 0), 0.04f, bone ? 0.12f : 0.16f,
            bone ? a : b, bone ? b : a);
  } else if (shape == "cbone") {
    LoftOpt o;
    o.sides = 4;
    o.a0 = -PI / 2 - 0.9f;
    o.a1 = -PI / 2 + 0.9f;
    loft(hand, {{0.08f, 0.175f, 0.245f, 0, -0.01f}, {0.32f, 0.17f, 0.235f, 0, -0.01f}}, b, o);
  } else if (shape == "rope") {
    for (float y : {0.06f, 0.22f}) band(hand, y, 0.05f, 0.155f, 0.24f, 0.025f, b, 0, TAU, 0, -0.01f);
  }
  B.e = 0.6f;
  struct Sleeve {
    const char* bone;
    float cx, cz, rx, rz, l;
    bool tip;
  };
  // The numbers are centre offset, radii and length. A finger's first sleeve ends at 0.12 + 0.05 =
  // 0.17; the tip's starts 0.07 before its own bone, which rests 0.144 further on, so they overlap
  // by about 0.1 at the joint.
  static const Sleeve SLEEVES[] = {{"Finger1.L", -0.068f, 0.0f, 0.1f, 0.09f, 0.12f, false},
                                   {"Finger2.L", -0.068f, -0.004f, 0.1f, 0.09f, 0.12f, false},
                                   {"Finger1Tip.L", -0.032f, 0.008f, 0.065f, 0.068f, 0.17f, true},
                                   {"Finger2Tip.L", -0.032f, -0.004f, 0.065f, 0.068f, 0.17f, true},
                                   {"Thumb.L", 0.016f, -0.022f, 0.088f, 0.085f, 0.22f, true}};
  for (const Sleeve& s : SLEEVES) {
    Transform3D f = frame(s.bone);
    LoftOpt o;
    o.sides = 8;
    if (!s.tip) {
      loft(f, {{-0.07f, 1.05f * s.rx, 1.05f * s.rz, s.cx, s.cz}, {s.l + 0.05f, s.rx, s.rz, s.cx, s.cz}}, a, o);
    } else {
      o.cap1 = true;
      loft(f,
           {{-0.07f, 1.08f * s.rx, 1.08f * s.rz, s.cx, s.cz},
            {0.72f * s.l, s.rx, s.rz, s.cx, s.cz},
            {s.l, 0.55f * s.rx, 0.55f * s.rz, s.cx, s.cz}},
           a, o);
    }
  }
  B.e = 1.0f;
}

int glove_index(const std::string& name) {
  for (size_t i = 0; i < ArmourLook::GLOVE_BONES.size(); ++i)
    if (name == ArmourLook::GLOVE_BONES[i]) return int(i);
  return -1;
}

// The albedo comes from the vertex colours, so sets that share a texture, such as iron and ruby1,
// still differ.
MaterialDesc theme_material(const std::string& theme) {
  // The gear textures: bone on stone, leather and wood on wood, the rest on metal.
  std::string tex = theme == "bone" ? "stone" : (theme == "leather" || theme == "wood") ? "wood" : "metal";
  MaterialDesc m;
  m.name = "gear_" + tex;
  m.vertex_color_as_albedo = true;
  m.metallic = tex == "metal" ? 0.6f : 0.0f;
  m.roughness = tex == "metal" ? 0.45f : 0.9f;
  return m;
}

// A built piece takes the gear models' textured material of its theme once they lend it; the
// description's plain material stands until then.
std::shared_ptr<Mesh> dressed(std::shared_ptr<Mesh> mesh, const std::string& theme) {
  // The comparison leaves a mesh that already has the material alone, so mesh can call this on
  // each request.
  if (auto m = GearLook::material_of(theme); m && mesh && mesh->surface_count() > 0 && mesh->surface_material(0) != m)
    mesh->set_surface_material(0, m);
  return mesh;
}

bool in_slots(const char* slots, const std::string& slot) {
  std::istringstream in(slots);
  std::string w;
  while (in >> w)
    if (w == slot) return true;
  return false;
}

}  // namespace

// ---- ids ----
std::string ArmourLook::set_of(const std::string& id) {
  size_t u = id.find('_');
  return u == std::string::npos ? id : id.substr(0, u);
}

const ArmourSetRow* ArmourLook::row(const std::string& set) {
  for (const auto& r : SETS)
    if (set == r.set) return &r;
  return nullptr;
}

// Does the whole check of an id: an underscore, a known set before it and a slot that the set
// offers. bone_helmet gives helmet; ruby1_belt gives an empty string because ruby1 has no belt.
std::string ArmourLook::slot_of(const std::string& id) {
  size_t u = id.find('_');
  if (u == std::string::npos) return "";
  const ArmourSetRow* r = row(id.substr(0, u));
  std::string slot = id.substr(u + 1);
  return r && in_slots(r->slots, slot) ? slot : "";
}

bool ArmourLook::has(const std::string& id) { return !slot_of(id).empty(); }

// Sets come in table order, slots in SLOTS order: 6 sets of four pieces, rope with one and 9 sets
// of three make 52 ids.
std::vector<std::string> ArmourLook::ids() {
  std::vector<std::string> out;
  for (const auto& r : SETS)
    for (const char* slot : SLOTS)
      if (in_slots(r.slots, slot)) out.push_back(std::string(r.set) + "_" + slot);
  return out;
}

Transform3D ArmourLook::arm_rest(const std::string& bone) {
  bool right = bone.size() > 2 && bone.compare(bone.size() - 2, 2, ".R") == 0;
  std::string left = right ? bone.substr(0, bone.size() - 2) + ".L" : bone;
  for (const RestRow& r : ARM_REST) {
    if (left != r.bone) continue;
    Transform3D t(Basis(r.x, r.y, glm::cross(r.x, r.y)), r.origin);
    if (!right) return t;
    // Flips x on both sides of the basis: one flip alone would leave a left-handed frame, two keep
    // it a rotation. Hand.R gets origin (4.49, 0.966, 0) and y axis (1, 0, 0).
    Basis m = Basis::from_scale(Vec3(-1, 1, 1));
    return Transform3D(m * t.basis * m, m.xform(t.origin));
  }
  log_warn("ArmourLook: no rest frame for bone " + bone + "; identity used");
  return Transform3D();
}

std::shared_ptr<Skin> ArmourLook::skin() {
  static std::shared_ptr<Skin> s = [] {
    auto k = Skin::create();
    // Binds must follow GLOVE_BONES order, since the vertices store places in that list. The
    // inverse rest takes a vertex from model space to its bone, so ARM_REST has to agree with the
    // skeleton's rest pose.
    for (const char* b : GLOVE_BONES) k->add_bind(b, arm_rest(b).affine_inverse());
    return k;
  }();
  return s;
}

// ---- building ----
MeshData ArmourLook::_build(const std::string& id, bool skinned) {
  MeshData out;
  out.name = id;
  const std::string slot = slot_of(id);
  const ArmourSetRow* r = row(set_of(id));
  if (!r || slot.empty()) return out;
  const std::string shape = r->shape;
  B = Builder();
  if (slot == "helmet") {
    // Starts the shell from a point at the helmet's height; starting from the origin would stretch
    // it down to the bone.
    B.shell = AABB(Vec3(0, 1, 0), Vec3(0));
    helmet(shape, r->a, r->b);
    shell_cache()[id] = B.shell;
  } else if (slot == "chest") {
    chest(shape, r->a, r->b);
  } else if (slot == "belt") {
    belt(shape, r->a, r->b);
  } else if (skinned) {
    for (int side = 0; side < 2; ++side) {
      B.mirror = side == 1;
      // The frame stays the left one, because tri mirrors the corners, while the bone index moves
      // on by 7 for the right hand.
      B.glove_frame = [side](const std::string& name) {
        B.bone = glove_index(name) + (side == 1 ? 7 : 0);
        return arm_rest(name);
      };
      glove(shape, r->a, r->b);
    }
    B.mirror = false;
    B.bone = -1;
  } else {
    const Transform3D inv = arm_rest("Hand.L").affine_inverse();
    B.glove_frame = [inv](const std::string& name) { return inv * arm_rest(name); };
    glove(shape, r->a, r->b);
  }
  // Takes the arrays before the reset, which also drops the frame function and restores the
  // defaults.
  MeshArrays s = std::move(B.s);
  B = Builder();
  s.name = id;
  GearLook::bake_uv(s, UV_TILES);
  MaterialDesc m = theme_material(r->theme);
  out.add_surface(std::move(s), &m);
  return out;
}

// Gives null for an id that has() refuses. Wearers share one mesh per id, so a material set on it
// reaches them all.
std::shared_ptr<Mesh> ArmourLook::mesh(const std::string& id) {
  if (!has(id)) return nullptr;
  auto& c = mesh_cache();
  auto it = c.find(id);
  if (it != c.end()) {
    // Built before the gear models lent their materials: the shared mesh takes them now.
    dressed(it->second, row(set_of(id))->theme);
    if (auto w = worn_cache().find(id); w != worn_cache().end()) dressed(w->second, row(set_of(id))->theme);
    return it->second;
  }
  auto m = dressed(Mesh::create(_build(id, false)), row(set_of(id))->theme);
  c[id] = m;
  // Gloves have two meshes and both are made here; worn_mesh relies on finding the skinned one
  // once this has run.
  if (slot_of(id) == "gloves") worn_cache()[id] = dressed(Mesh::create(_build(id, true)), row(set_of(id))->theme);
  return m;
}

std::shared_ptr<Mesh> ArmourLook::worn_mesh(const std::string& id) {
  if (!has(id) || slot_of(id) != "gloves") return nullptr;
  mesh(id);  // builds or dresses the pair
  auto it = worn_cache().find(id);
  return it == worn_cache().end() ? nullptr : it->second;
}

// Builds nothing: a piece that is no helmet, or is not built yet, gives a default box.
AABB ArmourLook::shell_box(const std::string& id) {
  auto it = shell_cache().find(id);
  return it == shell_cache().end() ? AABB() : it->second;
}

// ---- dressing ----
namespace {

template <typename T>
T* child_of(Node* parent, const std::string& name) {
  return dynamic_cast<T*>(parent->find_child(name, false));
}

MeshInstance3D* piece_node(Node* parent, const std::string& name) {
  if (auto* n = child_of<MeshInstance3D>(parent, name)) return n;
  auto* n = parent->create_child<MeshInstance3D>(name);
  n->set_visible(false);
  n->set_cast_shadow(ShadowCasting::OFF);
  return n;
}

// _build names the mesh data after the id, and by that name dress tells what a node has on.
std::string remembered(const MeshInstance3D* n) { return n->mesh() ? n->mesh()->name() : std::string(); }

BoneAttachment3D* attachment(Skeleton3D* sk, const std::string& name, const std::string& bone) {
  if (auto* a = child_of<BoneAttachment3D>(sk, name)) return a;
  return sk->add_child(std::make_unique<BoneAttachment3D>(name, bone));
}

}  // namespace

// Can be called again after each change, as nodes are found by name and reused. An emptied slot is
// hidden but keeps its mesh, so putting the same piece back needs no mesh change.
void ArmourLook::dress(Skeleton3D* skeleton, const WornArmour& worn) {
  if (!skeleton) return;
  auto wanted = [&](const std::string& slot) {
    auto it = worn.find(slot);
    // An id counts only in its own slot: bone_helmet under chest is treated as nothing worn.
    // hide_mask applies the same tests, so it sets no bits for a piece that is not shown.
    if (it == worn.end() || it->second.empty() || !has(it->second) || slot_of(it->second) != slot) return std::string();
    return it->second;
  };
  BoneAttachment3D* head = attachment(skeleton, "Arm_Head", "Head");
  BoneAttachment3D* body = attachment(skeleton, "Arm_Body", "Body");
  const std::pair<Node*, const char*> rigid[] = {{head, "helmet"}, {body, "chest"}, {body, "belt"}};
  for (const auto& [parent, slot] : rigid) {
    MeshInstance3D* n = piece_node(parent, slot);
    std::string id = wanted(slot);
    if (!id.empty() && remembered(n) != id) n->set_mesh(mesh(id));
    n->set_visible(!id.empty());
  }
  Node* holder = skeleton->find_child("Worn", false);
  if (!holder) holder = skeleton->create_child<Node3D>("Worn");
  auto* g = child_of<MeshInstance3D>(holder, "gloves");
  if (!g) {
    g = holder->create_child<MeshInstance3D>("gloves");
    // Gloves follow several bones at once, so they use a skin and the skeleton instead of one
    // attachment.
    g->set_skin(skin());
    g->set_skeleton(skeleton);
    g->set_visible(false);
    g->set_cast_shadow(ShadowCasting::OFF);
  }
  std::string id = wanted("gloves");
  if (!id.empty() && remembered(g) != id) g->set_mesh(worn_mesh(id));
  g->set_visible(!id.empty());
}

int ArmourLook::hide_mask(const WornArmour& worn) {
  int mask = 0;
  for (const auto& [slot, id] : worn) {
    if (id.empty() || !has(id) || slot_of(id) != slot) continue;
    if (slot == "gloves") mask |= HIDE_GLOVES;
    if (slot == "chest") mask |= HIDE_CHEST;
    if (slot == "belt") mask |= HIDE_BELT;
    if (slot == "helmet") {
      mask |= HIDE_CAP;
      // Follows helmet(), which builds no guard for this shape: bark_helmet gives HIDE_CAP alone,
      // bone_helmet gives both bits.
      if (std::string(row(set_of(id))->shape) != "rope") mask |= HIDE_GUARD;
    }
  }
  return mask;
}

// Walks SLOTS and not the object's keys, so unknown keys drop out. A refused id leaves its slot
// out instead of storing an empty string.
WornArmour ArmourLook::valid_worn(const Json& v) {
  WornArmour out;
  if (!v.is_object()) return out;
  for (const char* slot : SLOTS) {
    if (!v.contains(slot)) continue;
    const Json& e = v[slot];
    // Only text can name armour; any other value names nothing.
    std::string id = e.is_string() ? e.get<std::string>() : std::string();
    if (id.size() > MAX_ID) id.resize(MAX_ID);
    if (!id.empty() && has(id) && slot_of(id) == slot) out[slot] = id;
  }
  return out;
}

// Writes the map without checks; valid_worn makes them when it is read. No armour gives an empty
// object, not null.
Json ArmourLook::to_json(const WornArmour& worn) {
  Json j = Json::object();
  for (const auto& [k, v] : worn) j[k] = v;
  return j;
}

// ---- fur regions ----
Vec2 ArmourLook::_fur_region(const Vec3& p, const BoneWeights& weights, const Skeleton3D& skeleton) {
  auto w = [&](const std::string& n) {
    for (const auto& [name, v] : weights)
      if (name == n) return v;
    return 0.0f;
  };
  float hand = 0;
  for (const char* b : HAND_BONES) hand += w(std::string(b) + ".L") + w(std::string(b) + ".R");
  // The hand is judged by the sum of its bones, before the strongest bone is sought. With Hand.L
  // 0.3, Finger1.L 0.3 and LowerArm.L 0.4 the forearm is strongest, yet the hand's 0.6 marks the
  // vertex for gloves. The fingers' 0.3 is below 0.5, so y is 0.04.
  if (hand >= 0.5f) {
    float fingers = hand - w("Hand.L") - w("Hand.R");
    return Vec2(float(HIDE_GLOVES), fingers >= 0.5f ? 0.025f : 0.04f);
  }
  std::string best;
  float most = -1;
  for (const auto& [n, v] : weights)
    if (v > most) {
      most = v;
      best = n;
    }
  int b = best.empty() ? -1 : skeleton.find_bone(best);
  if (b < 0) return Vec2(0);
  // The limits for arms and head are heights in bone space; those for Body use the model's own y.
  Vec3 l = skeleton.bone_global_rest(b).xform_inv(p);
  if (best == "LowerArm.L" || best == "LowerArm.R") return l.y > 1.44f ? Vec2(float(HIDE_GLOVES), 0.05f) : Vec2(0);
  if (best == "UpperArm.L" || best == "UpperArm.R") return l.y < 0.4f ? Vec2(float(HIDE_CHEST), 0.06f) : Vec2(0);
  if (best == "Head") {
    // 1.1 above the Head bone is 2.6 in the model, just over the higher dome rim at 2.58.
    if (l.y >= 1.1f) return Vec2(float(HIDE_CAP), 0.06f);
    // A strip below the cap all round, and lower down only what lies more than 0.95 radians from
    // the front, a little behind the guard's edge. The guard's lower end is 1.98 in the model,
    // 0.48 here, just under the 0.5 tested.
    if (l.y >= 0.98f || (l.y >= 0.5f && std::fabs(std::atan2(p.x, -p.z)) > 0.95f))
      return Vec2(float(HIDE_GUARD), 0.06f);
    return Vec2(0);
  }
  if (best == "Body") {
    // The ranges overlap because the pieces do: -0.5 gives the belt bit, -0.35 both and 0 the
    // chest bit.
    int bits = (p.y > -0.42f ? HIDE_CHEST : 0) | ((p.y > -0.72f && p.y < -0.3f) ? HIDE_BELT : 0);
    return Vec2(float(bits), 0.06f);
  }
  return Vec2(0);
}

// Gives the node a copy of its mesh with _fur_region's result in uv2; the source stays unchanged.
// The copy is cached by source mesh, so a second body with that mesh takes the tags worked out
// from the first one's skin and skeleton.
void ArmourLook::fur_regions(MeshInstance3D* node, Node* parent) {
  auto* sk = dynamic_cast<Skeleton3D*>(parent);
  if (!sk || !node || !node->mesh() || !node->skin()) return;
  std::shared_ptr<Mesh> src = node->mesh();
  // Recognises a copy made here; without this a second call would tag the copy again and cache it
  // as a new source.
  if (jbool(src->data().metas, "fur_regions")) return;
  auto& cache = fur_cache();
  auto it = cache.find(src.get());
  if (it == cache.end()) {
    const Skin& skin = *node->skin();
    MeshData data = src->data();
    for (MeshArrays& s : data.surfaces) {
      size_t n = s.positions.size();
      // Weights per vertex follow from the array sizes, so 4 or 8 both work; an empty surface
      // gives 0 instead of dividing by zero.
      size_t per = n ? s.weights.size() / n : 0;
      s.uv2s.assign(n, Vec2(0));
      for (size_t v = 0; v < n; ++v) {
        BoneWeights w;
        for (size_t k = 0; k < per; ++k) {
          size_t e = v * per + k;
          if (e >= s.bones.size()) break;
          float wt = s.weights[e];
          int bind = int(s.bones[e]);
          if (wt <= 0 || bind >= skin.bind_count()) continue;
          const std::string& name = skin.binds[size_t(bind)].bone;
          // Several binds can name one bone. Their weights are added, since _fur_region reads just
          // the first entry of a name.
          auto it = std::find_if(w.begin(), w.end(), [&](const auto& e) { return e.first == name; });
          if (it == w.end())
            w.emplace_back(name, wt);
          else
            it->second += wt;
        }
        s.uv2s[v] = _fur_region(s.positions[v], w, *sk);
      }
    }
    data.metas["fur_regions"] = true;
    auto tagged = Mesh::create(std::move(data));
    for (int i = 0; i < tagged->surface_count() && i < src->surface_count(); ++i)
      tagged->set_surface_material(i, src->surface_material(i));
    it = cache.emplace(src.get(), FurEntry{src, tagged}).first;
  }
  node->set_mesh(it->second.tagged);
}

// The result is the box of helmet and head together, with its centre measured from EYE. Anything
// but a known helmet returns the default Shape.
ArmourLook::Shape ArmourLook::beetle_shape(const std::string& id) {
  Shape out;
  if (id.empty() || slot_of(id) != "helmet" || !has(id)) return out;
  // mesh fills the shell while building; should the mesh be cached without one, the direct build
  // below fills it and its data is dropped.
  if (!shell_cache().count(id)) mesh(id);
  if (!shell_cache().count(id)) _build(id, false);
  // Joining the bare head keeps the result from being smaller than the head. Alone, that box has
  // its centre at (0, 0.71, -0.0215), which is (0, -0.14, 0.5785) from the eye before scaling.
  AABB box = AABB(BARE_HEAD_POS, BARE_HEAD_SIZE).merge(shell_box(id));
  out.centre = (box.center() + HEAD_BONE - EYE) * MODEL_SCALE;
  out.half = box.size * 0.5f * MODEL_SCALE;
  out.empty = false;
  return out;
}

}  // namespace vt
