/*
 * Builds a player's visible body from a scene and poses its skeleton from one head and two hand
 * transforms. Creation moves the scene's children under the avatar; set-up then finds the bones,
 * records their rest poses in skeleton space and derives arm lengths, finger axes and hand grips
 * from them, and later poses start from those values. A pose places the body under the head,
 * solves each arm towards its hand and bends the fingers, and is skipped when its inputs have not
 * changed. Fur, armour, cosmetics and the marking of the player's own body change materials and
 * meshes on the same skeleton.
 */
#include "player/monke_avatar.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "engine/scene3d/skeleton_3d.h"
#include "player/hand_stilts.h"
#include "player/sword_hold.h"
#include "world/look/look.h"
#include "world/look/outline.h"

namespace vt {
namespace {

// Applied on both sides of a rotation it gives the mirror image across the X = 0 plane; the two
// reflections cancel, so the result is still a proper rotation.
const Basis MIRROR_X = Basis::from_scale(Vec3(-1, 1, 1));
const char* const SIDES[2] = {".L", ".R"};
const char* const FINGERS[5] = {"Finger1", "Finger1Tip", "Finger2", "Finger2Tip", "Thumb"};

Basis rot_y(float a) { return Basis::from_axis_angle(Vec3(0, 1, 0), a); }

void push(std::vector<float>& k, const Transform3D& t) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) k.push_back(t.basis.m[c][r]);
  k.insert(k.end(), {t.origin.x, t.origin.y, t.origin.z});
}

std::shared_ptr<Shader> monke_shader(bool self) {
  static std::shared_ptr<Shader> monke, own;
  std::shared_ptr<Shader>& s = self ? own : monke;
  // Each variant is shared by all avatars once loaded; a null result is not kept as an answer, so
  // the next call tries again.
  if (!s) s = Shader::load(self ? MonkeAvatar::SELF_SHADER : MonkeAvatar::MONKE_SHADER);
  return s;
}

// The body's flat material moved onto a monke variant of the flat shader, keeping its parameters.
std::shared_ptr<Material> on_shader(const std::shared_ptr<Material>& m, const std::shared_ptr<Shader>& shader) {
  auto* sm = dynamic_cast<ShaderMaterial*>(m.get());
  if (!sm || !shader) return m;
  // Works on a duplicate so that other users of the source material keep their shader.
  auto copy = std::static_pointer_cast<ShaderMaterial>(sm->duplicate());
  copy->shader = shader;
  for (const auto& [k, v] : sm->params()) copy->set_param(k, v);
  return copy;
}

// A damaged avatar or sword-hold scene is said once per file and fault, however many avatars (a
// pool of puppets, the NPCs) ask for it.
void say_once(const std::string& line) {
  static std::set<std::string> said;
  if (said.insert(line).second) log_warn(line);
}

// The scene's nodes, or null; the loader has said once why a file does not load.
std::unique_ptr<Node3D> scene_of(const std::string& path) {
  auto desc = ResourceCache::get().scene(path);
  return desc ? ModelScene::instantiate(desc) : nullptr;
}

bool is_flat_family(const std::shared_ptr<Material>& m) {
  auto* sm = dynamic_cast<ShaderMaterial*>(m.get());
  if (!sm || !sm->shader) return false;
  const std::string& p = sm->shader->path();
  return p == Paths::globalize(Look::SHADER_PATH) || p == Paths::globalize(MonkeAvatar::MONKE_SHADER) ||
         p.find("flat.glsl") != std::string::npos || p.find("flat_monke.glsl") != std::string::npos;
}

}  // namespace

std::unique_ptr<MonkeAvatar> MonkeAvatar::create() {
  auto scene = scene_of(SCENE);
  if (!scene) {
    say_once(std::string("MonkeAvatar: the avatar scene ") + SCENE + " does not load; players show no body");
    return nullptr;
  }
  auto avatar = std::make_unique<MonkeAvatar>();
  // The scene's root is the avatar: its children come over as they are.
  while (!scene->children().empty()) {
    // Takes the first child each time, since removing it shortens the list; ownership passes
    // straight to the avatar.
    Node* c = scene->children().front().get();
    avatar->add_child_node(scene->remove_child(c));
  }
  if (!avatar->_setup()) return nullptr;
  return avatar;
}

bool MonkeAvatar::_setup() {
  model = dynamic_cast<Node3D*>(find_child("Model", false));
  skeleton = model ? dynamic_cast<Skeleton3D*>(model->find_child("Skeleton3D", true)) : nullptr;
  if (!model || !skeleton) {
    say_once(std::string("MonkeAvatar: the avatar scene ") + SCENE + " has no \"Model\" with a skeleton; players show no body");
    return false;
  }
  // Must come before the loop below, which picks its materials from what this leaves on the
  // surfaces.
  Look::flatten(this);
  for (MeshInstance3D* mi : _bodies()) {
    if (!mi->mesh()) continue;
    for (int s = 0; s < mi->mesh()->surface_count(); ++s) {
      auto m = mi->surface_override_material(s) ? mi->surface_override_material(s) : mi->mesh()->surface_material(s);
      if (!m) continue;
      if (dynamic_cast<ShaderMaterial*>(m.get())) m = on_shader(m, monke_shader(false));
      Outline::vibrant(m);
      mi->set_surface_override_material(s, m);
    }
    Outline::add(mi);
    ArmourLook::fur_regions(mi, skeleton);
  }
  _base_scale = std::fabs(model->transform().basis.get_scale().x);
  add_to_group(GROUP);

  // Rest poses in skeleton space, indexed by bone; the arm, finger and grip calculations all read
  // them, so they are filled first.
  _rest_global.resize(size_t(skeleton->bone_count()));
  for (int b = 0; b < skeleton->bone_count(); ++b) _rest_global[size_t(b)] = skeleton->bone_global_rest(b);
  _head = skeleton->find_bone("Head");
  for (int side = 0; side < 2; ++side) {
    Arm& arm = _arms[size_t(side)];
    std::string sd = SIDES[side];
    arm.upper = skeleton->find_bone("UpperArm" + sd);
    arm.lower = skeleton->find_bone("LowerArm" + sd);
    arm.hand = skeleton->find_bone("Hand" + sd);
    if (arm.upper < 0 || arm.lower < 0 || arm.hand < 0 || _head < 0) {
      say_once(std::string("MonkeAvatar: the avatar scene ") + SCENE + " lacks the head or arm bones; players show no body");
      return false;
    }
    Vec3 u = _rest_global[size_t(arm.upper)].origin, l = _rest_global[size_t(arm.lower)].origin,
         h = _rest_global[size_t(arm.hand)].origin;
    arm.a = glm::length(u - l);
    arm.b = glm::length(l - h);
    Vec3 f(h.x < 0 ? -1.0f : 1.0f, 0, 0);
    // A hand frame at rest, with -Z pointing outwards along the arm and Y up. _ik divides it out,
    // so a hand aimed exactly this way gets its rest rotation back.
    arm.neutral = Basis(glm::cross(Vec3(0, 1, 0), -f), Vec3(0, 1, 0), -f);
    for (int k = 0; k < 5; ++k) {
      Finger& fg = arm.fingers[size_t(k)];
      fg.bone = skeleton->find_bone(std::string(FINGERS[k]) + sd);
      fg.thumb = k == 4;
      if (fg.bone < 0) continue;
      Vec3 d = safe_normalize(_rest_global[size_t(fg.bone)].basis.y());
      // Square to both the finger and -Z, so a positive angle bends the finger towards -Z. A
      // finger that already points along Z has no such axis and falls back to Y.
      fg.axis = safe_normalize(glm::cross(d, Vec3(0, 0, -1)), Vec3(0, 1, 0));
    }
    arm.finger_key.clear();
  }
  _read_hold();
  for (int i = 0; i < 2; ++i) {
    auto* st = create_child<MeshInstance3D>(std::string("Stilt") + (i == 0 ? "L" : "R"));
    // Top level, so that the world transforms set in pose are not carried along when the body
    // itself moves.
    st->set_top_level(true);
    st->set_cast_shadow(ShadowCasting::OFF);
    st->hide();
    _stilt[size_t(i)] = st;
  }
  return true;
}

void MonkeAvatar::_read_hold() {
  Transform3D grip_r;
  auto hold = scene_of(SWORD_HOLD_SCENE);
  Node3D* grip = hold ? dynamic_cast<Node3D*>(hold->find_child("SwordGrip", true)) : nullptr;
  // The settings sit on the scene's top node.
  Node* settings = hold ? hold->find_child("SwordHold", false) : nullptr;
  if (!settings) settings = hold.get();
  if (!grip) {
    say_once(std::string("MonkeAvatar: ") + SWORD_HOLD_SCENE + " has no SwordGrip; items sit at the wrist");
  } else {
    // Up to the right hand's attachment: HandR follows "Hand.R" without an offset of its own.
    grip_r = grip->transform();
    if (auto* hr = dynamic_cast<Node3D*>(grip->parent())) grip_r = hr->transform() * grip_r;
    SwordHold hold_values = SwordHold::from_node(settings);
    held_base_deg = hold_values.finger_base_deg;
    held_tip_deg = hold_values.finger_tip_deg;
    held_thumb_deg = hold_values.thumb_deg;
    held_wrist = hold_values.wrist_basis();
  }
  Arm& right = _arms[1];
  Arm& left = _arms[0];
  right.grip = grip_r;
  Transform3D r = _rest_global[size_t(right.hand)] * grip_r;
  // The left grip is the right one reflected at rest in skeleton space, then expressed relative to
  // the left hand bone: a right grip at x = 0.7 gives a left one at x = -0.7 with the same height
  // and depth.
  Transform3D mirrored(MIRROR_X * r.basis * MIRROR_X, Vec3(-r.origin.x, r.origin.y, r.origin.z));
  left.grip = _rest_global[size_t(left.hand)].affine_inverse() * mirrored;
}

std::vector<MeshInstance3D*> MonkeAvatar::_bodies() const {
  std::vector<MeshInstance3D*> out;
  if (!skeleton) return out;
  for (const auto& c : skeleton->children())
    if (auto* mi = dynamic_cast<MeshInstance3D*>(c.get())) out.push_back(mi);
  return out;
}

// Takes a pose in skeleton space and stores it relative to the parent's current pose. Parents must
// therefore be posed before their children, which is why _ik goes upper arm, lower arm, hand.
void MonkeAvatar::_set_global_pose(int bone, const Transform3D& g) {
  int parent = skeleton->bone_parent(bone);
  // Posed bones hang from the body bone, which keeps its rest; its rest is the parent's pose.
  Transform3D local = parent >= 0 ? skeleton->bone_global_pose(parent).affine_inverse() * g : g;
  Vec3 scale = local.basis.get_scale();
  skeleton->set_bone_pose_position(bone, local.origin);
  skeleton->set_bone_pose_rotation(bone, local.basis.get_quaternion());
  skeleton->set_bone_pose_scale(bone, scale);
}

Transform3D MonkeAvatar::_bone_global_now(int bone) const {
  return skeleton ? skeleton->bone_global_pose(bone) : Transform3D();
}

// Head and hands come in world space. All input is checked before anything is changed, so a
// refused call leaves bones, stilts and body where they were.
void MonkeAvatar::pose(const Transform3D& head, const std::array<Transform3D, 2>& hands,
                       const std::array<HandCurl, 2>& curl, const std::array<bool, 2>& held) {
  if (!skeleton || !model) return;
  // A transform from the network or a replay that is not finite would spoil every bone; the
  // avatar keeps its last pose instead.
  if (!head.is_finite() || !hands[0].is_finite() || !hands[1].is_finite()) {
    // The flag is shared by both warnings, so one bad stream of transforms or curls does not write
    // a line per call.
    if (!_refused) log_warn("MonkeAvatar: a head or hand transform that is not finite is ignored");
    _refused = true;
    return;
  }
  for (const HandCurl& c : curl)
    for (float v : c.v)
      if (!std::isfinite(v)) {
        if (!_refused) log_warn("MonkeAvatar: a finger curl that is not finite is ignored");
        _refused = true;
        return;
      }
  // Placed ahead of the unchanged-pose check, so the stilts are set on every accepted call.
  if (stilts_on)
    for (int i = 0; i < 2; ++i)
      if (_stilt[size_t(i)])
        _stilt[size_t(i)]->set_global_transform(
            Transform3D(hands[size_t(i)].basis.orthonormalized() * Basis::from_scale(Vec3(body_scale)), hands[size_t(i)].origin));

  // Collects the values that shape the pose, compared exactly. A new setting that affects the
  // result belongs in here too, or a change to it alone would not show while the head and hands
  // keep still.
  std::vector<float> key;
  key.reserve(64);
  push(key, head);
  push(key, hands[0]);
  push(key, hands[1]);
  for (const HandCurl& c : curl) key.insert(key.end(), c.v.begin(), c.v.end());
  key.push_back(held[0] ? 1.0f : 0.0f);
  key.push_back(held[1] ? 1.0f : 0.0f);
  Vec3 ms = model->transform().basis.get_scale();
  key.insert(key.end(), {ms.x, ms.y, ms.z, _first_person ? 1.0f : 0.0f, elbow_pole.x, elbow_pole.y, elbow_pole.z});
  // The world transform is compared as well: if something else moved the avatar, the same head and
  // hands need a new pose.
  if (_have_key && key == _key && global_transform() == _posed_world) return;
  _key = std::move(key);
  _have_key = true;
  ++_full_poses;

  Basis hb = head.basis.orthonormalized();
  Vec3 fwd = -hb.z();
  fwd.y = 0;
  // True when the view is within about 0.6 degrees of vertical, where the flattened direction is
  // too short to give a reliable yaw.
  if (length_sq(fwd) < 0.0001f) {
    // Looking almost straight down the top of the head points where the face does, looking up the
    // chin does; the back of the head would turn the body round.
    fwd = hb.z().y > 0.0f ? hb.y() : -hb.y();
    fwd.y = 0;
  }
  float s = std::fabs(model->transform().basis.get_scale().x);
  // Nodding swings the eyes round the neck. Stepping back from the eyes in the head's own rotation
  // finds that pivot, so a nod does not drag the body along.
  Vec3 neck = head.origin - hb.xform((EYE - NECK) * s);
  float yaw = std::atan2(-fwd.x, -fwd.z);
  if (!_yaw_set) {
    _body_yaw = yaw;
    _yaw_set = true;
  }
  // Wraps the difference into half a turn either way, so the body takes the short way round: a
  // head at 170 degrees over a body at -170 gives a twist of -20, not 340.
  float twist = std::fmod(yaw - _body_yaw + PI, TAU);
  if (twist < 0) twist += TAU;
  twist -= PI;
  float band = deg_to_rad(MAX_TWIST);
  // The body turns only by what exceeds the band and otherwise stays put while the head looks
  // about. With a band of 40 degrees, a twist of 55 would turn it by 15.
  if (std::fabs(twist) > band) _body_yaw += twist - std::copysign(band, twist);
  set_global_transform(Transform3D(rot_y(_body_yaw), neck - NECK * s));

  // Read after the avatar has been moved, because the world-space hands are converted through it.
  // Positions use the full inverse with its scale; rotations use only the orthonormal part.
  Transform3D S = skeleton->global_transform();
  Basis R = S.basis.orthonormalized();
  Basis Rinv = R.transposed();
  Basis head_rot = (Rinv * hb).orthonormalized() * _rest_global[size_t(_head)].basis;
  // Shrinks the head almost to nothing so it does not block the player's own view; a scale of
  // exactly zero would leave a basis that cannot be inverted.
  if (_first_person) head_rot = head_rot * Basis::from_scale(Vec3(0.001f));
  _set_global_pose(_head, Transform3D(head_rot, _rest_global[size_t(_head)].origin));

  Transform3D Sinv = S.affine_inverse();
  for (int i = 0; i < 2; ++i) {
    _ik(i, Sinv.xform(hands[size_t(i)].origin), Rinv * hands[size_t(i)].basis.orthonormalized(), held[size_t(i)]);
    _fingers(i, curl[size_t(i)], held[size_t(i)]);
  }
  _posed_world = global_transform();
}

// Swings the bone from its rest direction to the line between the two points by the shortest arc,
// which adds no roll of its own. Stretch is applied last, along the bone's own Y, so its thickness
// stays the same.
void MonkeAvatar::_aim(int bone, const Vec3& from, const Vec3& to, float stretch) {
  const Basis& rest = _rest_global[size_t(bone)].basis;
  Basis rot = Basis(shortest_arc(safe_normalize(rest.y()), safe_normalize(to - from, Vec3(0, -1, 0)))) * rest;
  if (stretch != 1.0f) rot = rot * Basis::from_scale(Vec3(1, stretch, 1));
  _set_global_pose(bone, Transform3D(rot, from));
}

// Solves the arm as a triangle with shoulder, elbow and wrist as corners, all in skeleton space.
// The hand is posed last, on the wrist found here.
void MonkeAvatar::_ik(int side, const Vec3& target, const Basis& aim, bool held) {
  Arm& arm = _arms[size_t(side)];
  float a = arm.a, b = arm.b;
  Vec3 shoulder = _rest_global[size_t(arm.upper)].origin;
  // The target lies in front of the wrist, so the wrist is set back from it by PALM along the
  // hand's +Z.
  Vec3 wrist = target + aim.z() * PALM;
  Vec3 v = wrist - shoulder;
  float len = glm::length(v);
  // Lengthens both bones alike when the hand is out of reach. With bones of 0.3 each and a wrist
  // 0.66 away the factor is 0.66 / 0.599, about 1.10; MAX_STRETCH caps it.
  float stretch = clampf(len / (a + b - 0.001f), 1.0f, MAX_STRETCH);
  a *= stretch;
  b *= stretch;
  // Keeps the distance strictly between fully folded and fully straight, so the triangle exists
  // and the division by d below never meets zero. Past the greatest stretch the wrist stops short
  // of the hand.
  float d = clampf(len, std::fabs(a - b) + 0.001f, a + b - 0.001f);
  Vec3 dir = length_sq(v) <= 1e-8f ? Vec3(0, -1, 0) : v / len;
  wrist = shoulder + dir * d;
  Vec3 pole = elbow_pole;
  // The pole is given for the right arm; flipping X makes the left elbow bend as its mirror image.
  if (side == 0) pole.x = -pole.x;
  Vec3 perp = pole - dir * glm::dot(pole, dir);
  // When the pole lies along the arm it gives no sideways direction, and the elbow hangs down
  // instead.
  perp = length_sq(perp) <= 1e-6f ? Vec3(0, -1, 0) : glm::normalize(perp);
  // Distance from the shoulder to the point on the arm's line beside the elbow. With a = b = 0.3
  // and d = 0.48 it is 0.24, and the elbow then stands 0.18 off the line.
  float along = (a * a - b * b + d * d) / (2.0f * d);
  Vec3 elbow = shoulder + dir * along + perp * std::sqrt(std::max(a * a - along * along, 0.0f));
  _aim(arm.upper, shoulder, elbow, stretch);
  _aim(arm.lower, elbow, wrist, stretch);
  Basis turn;
  if (held) turn = side == 1 ? held_wrist : MIRROR_X * held_wrist * MIRROR_X;
  // Read from the right: the rest hand, freed of its neutral frame, turned for holding an item,
  // then aimed. The hold turn thus acts in the hand's own frame and follows the hand wherever it
  // points.
  Basis hand = aim * turn * arm.neutral.inverse() * _rest_global[size_t(arm.hand)].basis;
  _set_global_pose(arm.hand, Transform3D(hand, wrist));
}

void MonkeAvatar::_fingers(int side, const HandCurl& curl, bool held) {
  Arm& arm = _arms[size_t(side)];
  // The angle settings are part of the key, so changing one takes effect here even with the same
  // curl.
  std::vector<float> key = {curl[0], curl[1], curl[2], held ? 1.0f : 0.0f, open_base_deg, open_tip_deg,
                            open_thumb_deg, held_base_deg, held_tip_deg, held_thumb_deg};
  if (key == arm.finger_key) return;
  arm.finger_key = key;
  for (int k = 0; k < 5; ++k) {
    const Finger& f = arm.fingers[size_t(k)];
    if (f.bone < 0) continue;
    bool tip = k == 1 || k == 3;
    // One curl value drives a whole finger, base and tip: the second value the first finger, the
    // first value the other finger, the third the thumb.
    float amount = f.thumb ? curl[2] : (k < 2 ? curl[1] : curl[0]);
    float angle = f.thumb ? (held ? held_thumb_deg : open_thumb_deg)
                          : tip ? (held ? held_tip_deg : open_tip_deg) : (held ? held_base_deg : open_base_deg);
    Basis q = Basis::from_axis_angle(f.axis, deg_to_rad(angle) * amount);
    const Basis& g = _rest_global[size_t(f.bone)].basis;
    Basis l = skeleton->bone_rest(f.bone).basis;
    // The bend axis is known in skeleton space, so the turn is first carried into the bone's own
    // rest frame and then added to its local rest. An angle of 60 degrees at half curl bends the
    // joint by 30.
    skeleton->set_bone_pose_rotation(f.bone, (l * (g.inverse() * q * g)).get_quaternion());
  }
}

Transform3D MonkeAvatar::grip_transform(int i) const {
  if (!skeleton) return global_transform();
  const Arm& arm = _arms[i == 1 ? 1 : 0];
  // Orthonormalizing removes body scale and arm stretch, so whatever is placed by this transform
  // is not resized or skewed by them.
  return (skeleton->global_transform() * _bone_global_now(arm.hand) * arm.grip).orthonormalized();
}

Vec3 MonkeAvatar::index_tip(int i) const {
  if (!skeleton) return global_position();
  const Arm& arm = _arms[i == 1 ? 1 : 0];
  int base = arm.fingers[0].bone, tip = arm.fingers[1].bone;
  if (base < 0 || tip < 0) return grip_transform(i).origin;
  Transform3D t = _bone_global_now(tip);
  Vec3 o = _bone_global_now(base).origin;
  // A bone's origin is where its segment starts, so the fingertip is extrapolated, taking the last
  // segment to be as long as the one before: joints 0.03 apart put the tip 0.03 past the second.
  Vec3 p = t.origin + safe_normalize(t.basis.y()) * glm::length(t.origin - o);
  return skeleton->global_transform().xform(p);
}

float MonkeAvatar::tip_reach() const {
  float sx = model ? std::fabs(model->transform().basis.get_scale().x) : _base_scale;
  // Both factors are held at 1 or more, so a shrunken body still reports 3; the tiny floor under
  // the divisor avoids dividing by zero.
  return 3.0f * std::max(body_scale, 1.0f) * std::max(sx / std::max(_base_scale, 0.000001f), 1.0f);
}

void MonkeAvatar::set_body_scale(float f) {
  if (!std::isfinite(f) || f <= 0.0f) {
    log_warn("MonkeAvatar: a body scale that is not a positive number is ignored");
    return;
  }
  body_scale = f;
  if (model) {
    Transform3D t = model->transform();
    // Always scales from the size found at set-up, so calls do not build on each other: a base of
    // 0.5 with factors 2 and then 3 ends at 1.5, not 3. The basis is rebuilt as pure scale.
    t.basis = Basis::from_scale(Vec3(_base_scale * f));
    model->set_transform(t);
  }
}

// Gives the surface a material of its own before it is edited, so that other users of the same
// material keep their look. The mark shows that the copy was already made. The caller must have
// checked that the mesh exists.
std::shared_ptr<Material> MonkeAvatar::_own(MeshInstance3D* mi, int s) {
  auto m = mi->surface_override_material(s) ? mi->surface_override_material(s) : mi->mesh()->surface_material(s);
  if (!m) return nullptr;
  if (!m->marks.count("fur_own")) {
    m = m->duplicate();
    m->marks.insert("fur_own");
    mi->set_surface_override_material(s, m);
  }
  return m;
}

void MonkeAvatar::set_fur(const Color& colour) {
  if (!model || !skeleton) return;
  for (MeshInstance3D* mi : _bodies()) {
    // Only skinned meshes are fur; a mesh merely parented to the skeleton keeps its colours.
    if (!mi->mesh() || mi->skin() == nullptr) continue;
    for (int s = 0; s < mi->mesh()->surface_count(); ++s) {
      auto m = _own(mi, s);
      if (auto* sm = dynamic_cast<ShaderMaterial*>(m.get())) sm->set_param("albedo", colour);
      else if (auto* st = dynamic_cast<StandardMaterial3D*>(m.get())) st->albedo_color = colour;
    }
  }
}

void MonkeAvatar::mark_self() {
  is_self = true;
  // The player's own arms and hands hide the carried menu where they reach in front of it, though
  // the menu is drawn over the rest of the world.
  set_occludes_over_world(true);
  // The list is a copy, so meshes added under the skeleton during the loop do not disturb it. The
  // name test keeps a ring from being treated as a body when this runs again.
  for (MeshInstance3D* mi : _bodies()) {
    if (!mi->mesh() || mi->no_outline || mi->name() == "SelfRing") continue;
    mi->set_material_overlay(nullptr);
    Outline::self_ring(mi);
    for (int s = 0; s < mi->mesh()->surface_count(); ++s) {
      auto m = mi->surface_override_material(s) ? mi->surface_override_material(s) : mi->mesh()->surface_material(s);
      if (!m) continue;
      if (is_flat_family(m)) {
        // The cast holds because the family test has already found a ShaderMaterial, and the
        // shader is changed on this avatar's copy only.
        auto own = std::static_pointer_cast<ShaderMaterial>(_own(mi, s));
        if (auto sh = monke_shader(true)) own->shader = sh;
      } else if (m->kind() == Material::Kind::STANDARD) {
        mi->set_surface_override_material(s, Outline::stamped(m));
      }
    }
  }
  _stamp_worn();
}

void MonkeAvatar::_stamp_worn() {
  if (!is_self || !skeleton) return;
  for (const auto& c : skeleton->children()) {
    Node* n = c.get();
    if (n->class_name() != "BoneAttachment3D" && n->name() != "Worn") continue;
    auto meshes = n->find_children([](Node* x) { return dynamic_cast<MeshInstance3D*>(x) != nullptr; }, true);
    for (Node* x : meshes) {
      auto* mi = static_cast<MeshInstance3D*>(x);
      // The same mesh can be met on several calls, so its source material is remembered and
      // stamped afresh instead of stamping a stamped one.
      std::shared_ptr<Material> src = mi->get_meta<std::shared_ptr<Material>>("unstamped", nullptr);
      if (!src) src = mi->material_override();
      if (!src && mi->mesh() && mi->mesh()->surface_count() > 0)
        src = mi->surface_override_material(0) ? mi->surface_override_material(0) : mi->mesh()->surface_material(0);
      // An override covers the whole mesh, so only meshes with a single surface are stamped; with
      // more, the other surfaces would lose their materials.
      if (!src || src->kind() != Material::Kind::STANDARD || !mi->mesh() || mi->mesh()->surface_count() != 1) continue;
      mi->set_meta("unstamped", src);
      mi->set_material_override(Outline::stamped(src));
    }
  }
}

void MonkeAvatar::set_armour(const WornArmour& worn) {
  if (!skeleton && model) skeleton = dynamic_cast<Skeleton3D*>(model->find_child("Skeleton3D", true));
  armour = worn;
  ArmourLook::dress(skeleton, armour);
  // Which cosmetics are shown depends on the armour, so they are dressed again whenever it
  // changes.
  if (!cosmetics.empty()) Cosmetics::dress(skeleton, Json(Cosmetics::shown(Json(cosmetics), armour)));
  int mask = ArmourLook::hide_mask(armour);
  for (MeshInstance3D* mi : _bodies()) mi->set_instance_shader_parameter("armour_hide", mask);
  _stamp_worn();
}

void MonkeAvatar::set_cosmetics(const Json& ids) {
  // The full valid list is kept and only the part the armour leaves visible is dressed, so a
  // covered piece can return when the armour comes off.
  cosmetics = Cosmetics::valid_worn(ids);
  if (!skeleton && model) skeleton = dynamic_cast<Skeleton3D*>(model->find_child("Skeleton3D", true));
  Cosmetics::dress(skeleton, Json(Cosmetics::shown(Json(cosmetics), armour)));
  _stamp_worn();
}

void MonkeAvatar::set_stilts(bool on) {
  stilts_on = on;
  for (Node3D* n : _stilt) {
    auto* mi = dynamic_cast<MeshInstance3D*>(n);
    if (!mi) continue;
    // The mesh is fetched on first use and kept while hidden.
    if (on && !mi->mesh()) mi->set_mesh(HandStilts::mesh());
    mi->set_visible(on);
  }
  // Forces the next pose to be worked out in full, even if head and hands have not moved.
  _have_key = false;
}

// Accepts exactly three whole numbers from 0 to 9. They are tested as doubles, so 4.0 passes and
// 4.5 does not.
bool FurDigits::valid(const Json& v) {
  if (!v.is_array() || v.size() != 3) return false;
  for (const Json& e : v) {
    if (!e.is_number()) return false;
    double d = e.get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || d < 0 || d > 9) return false;
  }
  return true;
}

std::array<int, 3> FurDigits::digits(const Json& v) {
  // Anything invalid becomes all nines, which colour turns into white.
  if (!valid(v)) return {9, 9, 9};
  return {int(v[0].get<double>()), int(v[1].get<double>()), int(v[2].get<double>())};
}

Color FurDigits::colour(const Json& v) {
  auto d = digits(v);
  // Maps 0 to 9 onto 0 to 1 per channel: 9, 0, 3 gives full red, no green and a third of blue.
  return Color(float(d[0]) / 9.0f, float(d[1]) / 9.0f, float(d[2]) / 9.0f, 1.0f);
}

}  // namespace vt
