// The monke: the avatar scene ("player/monke_avatar.glb"), the same skinned body as
// "assets/models/monke.glb" (item models cut its hand out) and the sword-hold posing scene
// ("player/sword_hold.glb"). Model units; the model faces -z with +y up, arms sideways, the
// left hand at negative x. "Model" is scaled to MODEL_SCALE so one unit is 0.1753 m.
#include <cmath>

#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {

constexpr float MODEL_SCALE = 0.1753f;

struct BoneRow {
  std::string name;
  std::string parent;
  Vec3 at;   // rest origin in skeleton space
  Vec3 dir;  // where the bone's y axis points at rest
  Vec3 x{0.0f};  // the rest frame's x axis when it is fixed (the glove bones), else zero
};

// The right side; the left is its x mirror. Head and body stay aligned with the model's axes. The
// forearm, hand and finger frames are the ones the armour's gloves are built on (ArmourLook's
// ARM_REST, given there for the left side); the avatar test checks that the two agree.
const Vec3 UP(0, 1, 0);
const Vec3 SHOULDER(0.78f, 0.966f, 0.0f), ELBOW(2.65f, 0.93f, 0.0f), WRIST(4.49f, 0.966f, 0.0f);
const Vec3 F1(4.966f, 1.038f, -0.08f), F1_TIP(5.11f, 1.038f, -0.08f);
const Vec3 F2(4.966f, 0.887f, -0.08f), F2_TIP(5.11f, 0.887f, -0.08f);
const Vec3 THUMB(4.764f, 1.132f, 0.0f), THUMB_DIR(0.353507f, 0.935432f, 0.0f);
const Vec3 LOWER_DIR(0.999809f, 0.019562f, 0.0f);
// Rest x axes as the table gives them, for the left side.
const Vec3 LOWER_X(0.000383f, 0.019558f, -0.999809f), HAND_X(0, 0, -1), THUMB_X(0.875033f, 0.330681f, -0.353507f);
constexpr float TIP_LEN = 0.2f, THUMB_LEN = 0.26f;

std::vector<BoneRow> bone_rows() {
  std::vector<BoneRow> rows = {{"Body", "", Vec3(0, -1.0f, 0), UP}, {"Head", "Body", Vec3(0, 1.5f, 0), UP}};
  for (int side = 0; side < 2; ++side) {
    float sx = side == 0 ? -1.0f : 1.0f;
    auto m = [&](Vec3 v) { return Vec3(v.x * sx, v.y, v.z); };
    // The right frame is the left one mirrored and kept right-handed (M × R × M), which turns its
    // x axis into (x, -y, -z).
    auto mx = [&](Vec3 v) { return side == 0 ? v : Vec3(v.x, -v.y, -v.z); };
    std::string s = side == 0 ? ".L" : ".R";
    Vec3 out = m(Vec3(1, 0, 0));
    rows.push_back({"UpperArm" + s, "Body", m(SHOULDER), out});
    // The arm bones hang from the body side by side, not in a chain: the avatar sets each one's
    // pose in skeleton space, and a stretched upper arm must not shear the forearm below it.
    rows.push_back({"LowerArm" + s, "Body", m(ELBOW), m(LOWER_DIR), mx(LOWER_X)});
    rows.push_back({"Hand" + s, "Body", m(WRIST), out, mx(HAND_X)});
    rows.push_back({"Finger1" + s, "Hand" + s, m(F1), out, mx(HAND_X)});
    rows.push_back({"Finger1Tip" + s, "Finger1" + s, m(F1_TIP), out, mx(HAND_X)});
    rows.push_back({"Finger2" + s, "Hand" + s, m(F2), out, mx(HAND_X)});
    rows.push_back({"Finger2Tip" + s, "Finger2" + s, m(F2_TIP), out, mx(HAND_X)});
    rows.push_back({"Thumb" + s, "Hand" + s, m(THUMB), m(THUMB_DIR), mx(THUMB_X)});
  }
  return rows;
}

Transform3D rest_global(const BoneRow& r) {
  if (r.x == Vec3(0.0f)) return Transform3D(Basis(shortest_arc(UP, r.dir)), r.at);
  Vec3 y = glm::normalize(r.dir), x = glm::normalize(r.x - y * glm::dot(r.x, y));
  return Transform3D(Basis(x, y, glm::cross(x, y)), r.at);
}

struct Rig {
  std::vector<BoneRow> rows;
  std::vector<Transform3D> globals;
  int find(const std::string& n) const {
    for (size_t i = 0; i < rows.size(); ++i)
      if (n == rows[i].name) return int(i);
    return -1;
  }
};

Rig make_rig() {
  Rig r;
  r.rows = bone_rows();
  for (const BoneRow& b : r.rows) r.globals.push_back(rest_global(b));
  return r;
}

// The body, one surface, every part bound wholly to the bone it moves with.
MeshArrays body_surface(const Rig& rig) {
  using namespace palette;
  MeshArrays s;
  uint32_t part = 0;
  // Every part a little irregular (3 % of its size), each with its own seed.
  auto append = [&](MeshArrays& out, const MeshArrays& prim, const Transform3D& xf, const Color& c, int bone) {
    content::append(out, prim, xf, c, bone, 0.03f, ++part);
  };
  int body = rig.find("Body"), head = rig.find("Head");
  // Torso, belly, legs, feet and tail move with the body.
  append(s, ball(12, 8), place(Vec3(0, 0.35f, 0.05f), Vec3(1.7f, 2.4f, 1.45f)), FUR, body);
  append(s, ball(10, 6), place(Vec3(0, 0.15f, -0.45f), Vec3(1.15f, 1.55f, 0.6f)), SKIN, body);
  for (float sx : {-1.0f, 1.0f}) {
    append(s, PrimitiveMeshes::capsule(0.5f, 2.0f, 8, 4), place(Vec3(0.42f * sx, -1.25f, 0.0f), Vec3(0.62f, 0.62f, 0.62f)),
           FUR, body);
    append(s, ball(8, 5), place(Vec3(0.47f * sx, -1.88f, -0.18f), Vec3(0.52f, 0.28f, 0.78f)), SKIN, body);
  }
  // A curled tail behind, three segments.
  Vec3 t0(0, -0.6f, 0.7f), t1(0, -0.9f, 1.35f), t2(0, -0.3f, 1.8f), t3(0, 0.25f, 1.7f);
  append(s, tube(0.5f, 0.5f, 6, false), along(t0, t1, 0.22f, 0.22f), FUR, body);
  append(s, tube(0.5f, 0.5f, 6, false), along(t1, t2, 0.2f, 0.2f), FUR, body);
  append(s, tube(0.5f, 0.5f, 6, false), along(t2, t3, 0.18f, 0.18f), FUR, body);
  for (Vec3 p : {t1, t2}) append(s, ball(6, 4), place(p, Vec3(0.22f)), FUR, body);
  append(s, ball(6, 4), place(t3, Vec3(0.2f)), FUR, body);

  // Head: a round skull, a skin face, a big muzzle, ears, eyes with a glint, nostrils and a smile.
  append(s, ball(12, 8), place(Vec3(0, 2.35f, 0.0f), Vec3(1.6f, 1.5f, 1.5f)), FUR, head);
  append(s, ball(10, 6), place(Vec3(0, 2.42f, -0.42f), Vec3(1.2f, 1.0f, 1.1f)), SKIN, head);
  append(s, ball(10, 6), place(Vec3(0, 2.06f, -0.72f), Vec3(0.9f, 0.58f, 0.66f)), SKIN, head);
  for (float sx : {-1.0f, 1.0f}) {
    // The eyes sit at the eye point, below the brow a helmet's guard covers.
    append(s, ball(8, 5), place(Vec3(0.25f * sx, 2.37f, -0.93f), Vec3(0.24f, 0.24f, 0.16f)), EYES, head);
    append(s, ball(6, 4), place(Vec3(0.21f * sx, 2.42f, -1.0f), Vec3(0.07f)), WHITE, head);
    append(s, ball(10, 6), place(Vec3(0.8f * sx, 2.42f, 0.02f), Vec3(0.2f, 0.62f, 0.56f)), FUR, head);
    append(s, ball(8, 5), place(Vec3(0.86f * sx, 2.42f, -0.02f), Vec3(0.1f, 0.42f, 0.38f)), SKIN, head);
    append(s, ball(6, 4), place(Vec3(0.08f * sx, 2.17f, -1.04f), Vec3(0.07f, 0.05f, 0.05f)), EYES, head);
  }
  append(s, ball(8, 4), place(Vec3(0, 1.92f, -1.0f), Vec3(0.38f, 0.06f, 0.1f)), EYES, head);
  // A fur crest on top so the head reads from behind too.
  append(s, ball(8, 5), place(Vec3(0, 3.05f, 0.05f), Vec3(0.5f, 0.35f, 0.6f), Vec3(0, 0, 0)), FUR, head);

  for (const char* side : {".L", ".R"}) {
    std::string sd = side;
    float sx = sd == ".L" ? -1.0f : 1.0f;
    auto m = [&](Vec3 v) { return Vec3(v.x * sx, v.y, v.z); };
    int upper = rig.find("UpperArm" + sd), lower = rig.find("LowerArm" + sd), hand = rig.find("Hand" + sd);
    // Long arms: a shoulder ball, upper arm and forearm, an elbow ball on the forearm.
    append(s, ball(8, 5), place(m(SHOULDER), Vec3(0.62f)), FUR, upper);
    append(s, tube(0.5f, 0.5f, 8, false), along(m(SHOULDER), m(ELBOW), 0.46f, 0.46f), FUR, upper);
    append(s, ball(8, 5), place(m(ELBOW), Vec3(0.44f)), FUR, lower);
    append(s, tube(0.42f, 0.5f, 8, false), along(m(ELBOW), m(WRIST), 0.42f, 0.42f), FUR, lower);
    // Hand: a skin palm, two fingers and a thumb.
    append(s, ball(8, 5), place(m(WRIST + Vec3(0.2f, 0.0f, -0.04f)), Vec3(0.5f, 0.48f, 0.26f)), SKIN, hand);
    append(s, ball(6, 4), place(m(WRIST), Vec3(0.38f)), FUR, hand);
    auto finger = [&](const Vec3& a, const Vec3& b, const std::string& bone, float r) {
      append(s, PrimitiveMeshes::capsule(0.5f, 1.0f, 6, 3), along(a, b, r, r), SKIN, rig.find(bone));
    };
    finger(m(F1) - m(Vec3(0.04f, 0, 0)), m(F1_TIP), "Finger1" + sd, 0.16f);
    finger(m(F1_TIP) - m(Vec3(0.03f, 0, 0)), m(F1_TIP + Vec3(TIP_LEN, 0, 0)), "Finger1Tip" + sd, 0.15f);
    finger(m(F2) - m(Vec3(0.04f, 0, 0)), m(F2_TIP), "Finger2" + sd, 0.17f);
    finger(m(F2_TIP) - m(Vec3(0.03f, 0, 0)), m(F2_TIP + Vec3(TIP_LEN, 0, 0)), "Finger2Tip" + sd, 0.16f);
    finger(m(THUMB), m(THUMB + THUMB_DIR * THUMB_LEN), "Thumb" + sd, 0.15f);
  }
  return s;
}

// Node tree: root → "Model" (scaled) → bone nodes and the skinned body; returns the bone nodes.
std::vector<int> add_rig(SceneDesc& sc, const Rig& rig, int model, const std::string& mesh_name, int mesh_index) {
  std::vector<int> nodes;
  for (size_t i = 0; i < rig.rows.size(); ++i) {
    const BoneRow& r = rig.rows[i];
    int parent = r.parent.empty() ? -1 : rig.find(r.parent);
    Transform3D local = parent < 0 ? rig.globals[i] : rig.globals[size_t(parent)].affine_inverse() * rig.globals[i];
    nodes.push_back(sc.add_node(r.name, local, parent < 0 ? model : nodes[size_t(parent)]));
  }
  int body = sc.add_node(mesh_name, Transform3D(), model);
  sc.nodes[size_t(body)].mesh = mesh_index;
  sc.nodes[size_t(body)].skin = int(sc.skins.size());
  SkinDesc skin;
  skin.name = mesh_name;
  for (size_t i = 0; i < rig.rows.size(); ++i) {
    skin.joints.push_back(nodes[i]);
    skin.bone_names.push_back(rig.rows[i].name);
    skin.bone_parents.push_back(rig.rows[i].parent.empty() ? -1 : rig.find(rig.rows[i].parent));
    skin.inverse_binds.push_back(rig.globals[i].affine_inverse());
    skin.rests.push_back(sc.nodes[size_t(nodes[i])].transform);
  }
  skin.skeleton = nodes[0];
  sc.skins.push_back(std::move(skin));
  return nodes;
}

SceneDesc avatar_scene(const std::string& root_name, const Rig& rig, const MeshData& body) {
  SceneDesc sc;
  sc.name = root_name;
  // "Model" is the file's top node: the loaded scene's own root (named after the scene) is the
  // avatar's root.
  int model = sc.add_node("Model", Transform3D(Basis::from_scale(Vec3(MODEL_SCALE)), Vec3(0)));
  sc.roots = {model};
  sc.meshes.push_back(body);
  add_rig(sc, rig, model, "MonkeBody", 0);
  return sc;
}

// The sword-hold scene: the rig copy and the grip marker under the right hand; the root stores the
// hold settings (the posing defaults).
SceneDesc sword_hold_scene(const Rig& rig, const MeshData& body) {
  SceneDesc sc;
  sc.name = "SwordHold";
  int root = sc.add_node("SwordHold");
  sc.roots = {root};
  sc.nodes[size_t(root)].extras = Json{{"finger_base_deg", 60.0}, {"finger_tip_deg", 60.0}, {"thumb_deg", 40.0},
                                       {"wrist_pitch", 0.0},     {"wrist_yaw", 0.0},      {"wrist_roll", 0.0}};
  int monke = sc.add_node("Monke", Transform3D(), root);
  int rig_node = sc.add_node("MonkeRig", Transform3D(), monke);
  sc.meshes.push_back(body);
  std::vector<int> bones = add_rig(sc, rig, rig_node, "MonkeBody", 0);
  int hand = rig.find("Hand.R");
  int hand_r = sc.add_node("HandR", Transform3D(), bones[size_t(hand)]);
  // The grip sits in the curled fist: at the palm point (PALM = 0.33 past the wrist), a little to
  // the palm side, turned so that its -z runs along the fingers and +y up, as the controller frame
  // of a hand at rest.
  Basis hand_rot = rig.globals[size_t(hand)].basis;
  Basis neutral(Vec3(0, 0, 1), Vec3(0, 1, 0), Vec3(-1, 0, 0));
  Vec3 grip_at = WRIST + Vec3(0.33f, 0.0f, -0.12f);
  Transform3D grip(hand_rot.inverse() * neutral, hand_rot.inverse().xform(grip_at - WRIST));
  sc.add_node("SwordGrip", grip, hand_r);
  return sc;
}

void make(ContentOut& out) {
  Rig rig = make_rig();
  MeshData body = vertex_coloured(body_surface(rig), "MonkeBody", "MonkeFur");
  out.scene("player/monke_avatar.glb", avatar_scene("MonkeAvatar", rig, body));
  out.scene("assets/models/monke.glb", avatar_scene("Monke", rig, body));
  out.scene("player/sword_hold.glb", sword_hold_scene(rig, body));
}

const Register reg("monke", make);

}  // namespace
}  // namespace vt::content
