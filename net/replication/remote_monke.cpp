/*
 * Drives the puppet of one remote player: apply_state stores each network state as a target, and
 * update, run every frame, eases the pose towards it and derives the rest. Within a frame the
 * order matters: the riding frame is settled, the pose is smoothed and turned into world space,
 * pins shift it, the avatar is posed, and only then are held items, the body capsule and the
 * beetle placed from the result. The setters for look and extras store their value and pass it to
 * the child nodes, and reset_extras clears the extras when a puppet is reused.
 */
#include "net/replication/remote_monke.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/mesh_arrays.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/animatable_body_3d.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/geometry_instance_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/settings.h"
#include "game/rules/potions.h"
#include "net/replication/bug_beetle.h"
#include "net/voice.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "ui/item_models.h"

namespace vt {
namespace {

// Offsets into the 29 floats of a state: head position 0..2 and rotation 3..6, first hand 7..9 and
// 10..13, second hand 14..16 and 17..20, three curls per hand 21..26, then the holder at 27 and
// the word at 28. A change here has to match STATE_SIZE and the sender.
constexpr int HEAD = 0, HEAD_Q = 3, CURLS = 21, HOLDER = 27, WORD = 28;
constexpr int HAND[2] = {7, 14};
constexpr int HAND_Q[2] = {10, 17};
const Quat IDENTITY_Q(1.0f, 0.0f, 0.0f, 0.0f);

Vec3 vec_at(const std::vector<float>& s, int i) { return Vec3(s[size_t(i)], s[size_t(i + 1)], s[size_t(i + 2)]); }
// The stream writes quaternions x, y, z, w.
Quat quat_at(const std::vector<float>& s, int i) {
  // Quat's constructor takes w first, so the fourth streamed value leads here; put_quat must
  // mirror this order.
  return Quat(s[size_t(i + 3)], s[size_t(i)], s[size_t(i + 1)], s[size_t(i + 2)]);
}
void put_vec(std::vector<float>& s, int i, const Vec3& v) {
  s[size_t(i)] = v.x;
  s[size_t(i + 1)] = v.y;
  s[size_t(i + 2)] = v.z;
}
void put_quat(std::vector<float>& s, int i, const Quat& q) {
  s[size_t(i)] = q.x;
  s[size_t(i + 1)] = q.y;
  s[size_t(i + 2)] = q.z;
  s[size_t(i + 3)] = q.w;
}
Quat unit(const Quat& q) {
  float l = glm::length(q);
  // The negated comparison is also true for NaN, so zero, tiny, NaN and infinite quaternions all
  // become the identity instead of spreading into the smoothed pose.
  if (!(l > 1e-6f) || !std::isfinite(l)) return IDENTITY_Q;
  return q / l;
}

// Visits the node itself first, then its descendants depth first. It sees only nodes present at
// the time of the call, so pieces added later need another walk.
void walk_geometry(Node* n, const std::function<void(GeometryInstance3D*)>& f) {
  if (auto* g = dynamic_cast<GeometryInstance3D*>(n)) f(g);
  for (const auto& c : n->children()) walk_geometry(c.get(), f);
}

}  // namespace

// ---- Tables ----

const std::map<std::string, float> RemoteMonke::FRUIT_SIZE = {
    {"orange", 0.132f}, {"green", 0.132f}, {"banana", 0.2f}, {"coconut", 0.17f}};

// The keys double as the list of accepted potion ids: set_held and bottles_free look them up here,
// so an id missing from this map shows no bottle and does not block a fruit.
const std::map<std::string, RemoteMonke::PotionKind>& RemoteMonke::potion_kinds() {
  // The potion kinds' bottle colours (liquid, glow).
  static const std::map<std::string, PotionKind> kinds = {
      {Potions::GIANT, {Color(0.25f, 0.9f, 0.3f), Color(0.35f, 1.0f, 0.4f)}},
      {Potions::SMALL, {Color(0.25f, 0.5f, 1.0f), Color(0.4f, 0.65f, 1.0f)}},
      {Potions::SPEED, {Color(1.0f, 0.85f, 0.2f), Color(1.0f, 0.9f, 0.35f)}},
      {Potions::LOWGRAV, {Color(0.6f, 0.4f, 0.95f), Color(0.7f, 0.5f, 1.0f)}},
      {Potions::BOTTLE, {Color(0.8f, 0.9f, 1.0f), Color(0.8f, 0.9f, 1.0f)}},
  };
  return kinds;
}

// One mesh serves both hands of every puppet. The colour must therefore be a surface override on
// the node, since a change to the mesh itself would recolour all the bottles.
std::shared_ptr<Mesh> RemoteMonke::bottle_mesh() {
  static std::shared_ptr<Mesh> mesh = [] {
    MeshData d;
    d.add_surface(PrimitiveMeshes::cylinder(BOTTLE_TOP, BOTTLE_BOTTOM, BOTTLE_HEIGHT, BOTTLE_SIDES, 1));
    return Mesh::create(std::move(d));
  }();
  return mesh;
}

// The materials are built together on the first call and shared, so editing a returned one changes
// each bottle of that kind. An unknown kind gives null.
std::shared_ptr<Material> RemoteMonke::bottle_material(const std::string& kind) {
  static const std::map<std::string, std::shared_ptr<Material>> mats = [] {
    std::map<std::string, std::shared_ptr<Material>> out;
    for (const auto& [id, k] : potion_kinds()) {
      auto m = StandardMaterial3D::create();
      m->albedo_color = k.liquid;
      m->emission_enabled = true;
      // Scales only the colour channels: a glow of (0.35, 1.0, 0.4) times 0.4 emits (0.14, 0.4,
      // 0.16).
      m->emission = Color(k.glow.r * BOTTLE_GLOW, k.glow.g * BOTTLE_GLOW, k.glow.b * BOTTLE_GLOW, 1.0f);
      out[id] = m;
    }
    return out;
  }();
  auto it = mats.find(kind);
  return it == mats.end() ? nullptr : it->second;
}

// ---- Life ----

RemoteMonke::RemoteMonke() : Node3D("RemoteMonke") {
  if (auto made = MonkeAvatar::create()) {
    // The avatar and the other placed nodes are top level because update writes their world
    // transforms directly; the puppet's own transform must not be added on top.
    made->set_top_level(true);
    avatar = add_child(std::move(made));
    avatar->set_armour({});
    if (!avatar->is_in_group(MonkeAvatar::GROUP)) avatar->add_to_group(MonkeAvatar::GROUP);
  }  // else the avatar has said once that its scene does not load
  sword.remote = true;
  sword.visible = false;

  voice = add_child(Voice::make_player());

  auto l = std::make_unique<Label3D>("NameLabel", display_name);
  l->pixel_size = LABEL_PIXEL;
  l->font_size = LABEL_FONT;
  l->billboard = BillboardMode::ENABLED;
  l->set_top_level(true);
  label = add_child(std::move(l));

  for (int i = 0; i < 2; ++i) {
    auto b = std::make_unique<MeshInstance3D>(i == 0 ? "BottleLeft" : "BottleRight");
    b->set_mesh(bottle_mesh());
    b->set_cast_shadow(ShadowCasting::OFF);
    b->set_top_level(true);
    b->hide();
    bottle_nodes[size_t(i)] = add_child(std::move(b));
  }
  for (int i = 0; i < 2; ++i) {
    // The fruit nodes start without a mesh; set_held gives them one when a known fruit arrives.
    auto f = std::make_unique<MeshInstance3D>(i == 0 ? "FruitLeft" : "FruitRight");
    f->set_cast_shadow(ShadowCasting::OFF);
    f->set_top_level(true);
    f->hide();
    fruit_nodes[size_t(i)] = add_child(std::move(f));
  }
  auto bug = make_beetle();
  bug->set_top_level(true);
  bug->hide();
  beetle = add_child(std::move(bug));

  auto d = std::make_unique<MeshInstance3D>("Drone");
  // The slot is read once, here, so filling drone_model later does not change puppets that already
  // exist.
  if (drone_model) d->set_mesh(drone_model());
  d->set_top_level(true);
  d->hide();
  drone = add_child(std::move(d));

  _make_body();
  // Has to come after the children are added, because the walk only reaches nodes already in the
  // tree.
  _keep_far();
}

// May be called repeatedly: it does nothing once a body exists. The capsule starts on no layer, so
// it cannot block anything at the origin before the first state has placed it.
void RemoteMonke::_make_body() {
  // Only a world with physics has bodies to meet (a replay's or a picture's puppets have none).
  if (body || !PhysicsServer::get()) return;
  auto b = std::make_unique<AnimatableBody3D>("Body");
  b->set_top_level(true);
  b->set_collision_layer(0);  // on its layer once a state places it
  b->set_collision_mask(0);
  _body_shape = b->create_child<CollisionShape3D>(
      "Capsule", Shape3D::capsule(MonkePlayer::CAPSULE_RADIUS, MonkePlayer::CAPSULE_HEIGHT));
  _body_shape_scale = 1.0f;
  body = add_child(std::move(b));
}

void RemoteMonke::place_body() {
  // Tries again once a state has arrived, for a puppet that was constructed before the physics
  // server was there.
  if (!body && !_target.empty()) _make_body();
  if (!body) return;
  const bool solid = _solid();
  const uint32_t layer = solid ? MonkePlayer::PLAYERS_LAYER : 0u;
  // Written only when it differs, since this runs every frame. A body that is not solid keeps its
  // last transform, which does not matter while it is on no layer.
  if (body->collision_layer() != layer) body->set_collision_layer(layer);
  if (!solid) return;
  // The capsule is resized only when the body scale has changed since the last resize;
  // _body_shape_scale remembers the size the shape has now.
  if (_body_shape && _body_shape->shape() && _body_shape_scale != body_scale) {
    _body_shape_scale = body_scale;
    _body_shape->shape()->set_radius(MonkePlayer::CAPSULE_RADIUS * body_scale);
    _body_shape->shape()->set_height(MonkePlayer::CAPSULE_HEIGHT * body_scale);
  }
  // Centred where the rig centres its own capsule below the head, upright whatever the head does.
  body->set_global_transform(Transform3D(Basis(), head - Vec3(0.0f, MonkePlayer::CAPSULE_DOWN * body_scale, 0.0f)));
}

// The single test for whether the body can be met, shared by place_body and walk_body so that the
// two agree. Checking _pin_k as well as pin keeps the body aside while it is still sliding back
// after a pin was cleared.
bool RemoteMonke::_solid() const {
  return !_target.empty() && head != Vec3(0.0f) && is_finite(head) && shown() && !dead_ghost && is_visible_in_tree() &&
         !carrying && !is_finite(pin) && _pin_k <= 0.0f;
}

std::optional<OtherBodies::Body> RemoteMonke::walk_body() const {
  if (!_solid() || _target.size() < size_t(STATE_SIZE)) return std::nullopt;
  // Reads the latest target rather than the smoothed head, which trails it. For a rider the target
  // is raft-local and frame_now carries it to where the raft stands here.
  const std::vector<float>& t = (_framed && !_local_target.empty()) ? _local_target : _target;
  Vec3 latest = frame_now().xform(vec_at(t, HEAD));
  // Where the player stands by now: two walking into each other otherwise meet only once each has
  // come a state's way into the other.
  const float lead = std::clamp(float(_age - _state_at) + WALK_LEAD, 0.0f, WALK_LEAD_MAX);
  const float speed = glm::length(_state_vel), most = WALK_SPEED_MAX * body_scale;
  // Worked example at scale 1: a state 0.04 s old gives a lead of 0.07 s, and a speed of 12 m/s is
  // capped at 10, so the capsule is moved 0.7 m ahead. From 0.05 s on the lead stays at 0.08 s. A
  // rider gets no lead, as the raft's own motion already carries it.
  if (!_framed && std::isfinite(speed) && speed > 0.0f) latest += _state_vel * (std::min(speed, most) / speed * lead);
  if (!is_finite(latest)) return std::nullopt;
  return OtherBodies::Body{peer, latest - Vec3(0.0f, MonkePlayer::CAPSULE_DOWN * body_scale, 0.0f),
                           MonkePlayer::CAPSULE_RADIUS * body_scale, MonkePlayer::CAPSULE_HEIGHT * body_scale};
}

RemoteMonke::~RemoteMonke() = default;

std::unique_ptr<BugBeetle> RemoteMonke::make_beetle() { return std::make_unique<BugBeetle>(); }

void RemoteMonke::_keep_far() {
  // The distance culling leaves players alone; they fade out over the last metres before SEE_FAR.
  walk_geometry(this, [](GeometryInstance3D* g) {
    g->distance_cull = GeometryInstance3D::DistanceCull::KEEP;
    g->set_visibility_range(0.0f, SEE_FAR - SEE_FADE, 0.0f, SEE_FADE, VisibilityFade::SELF);
  });
}

// ---- States and frames ----

std::vector<float> RemoteMonke::_to_local(const std::vector<float>& state, const Transform3D& xf) {
  std::vector<float> out = state;
  if (out.size() < size_t(STATE_SIZE)) return out;
  Quat r = xf.basis.get_quaternion();
  put_vec(out, HEAD, xf.xform(vec_at(state, HEAD)));
  put_quat(out, HEAD_Q, unit(r * unit(quat_at(state, HEAD_Q))));
  for (int i = 0; i < 2; ++i) {
    put_vec(out, HAND[i], xf.xform(vec_at(state, HAND[i])));
    put_quat(out, HAND_Q[i], unit(r * unit(quat_at(state, HAND_Q[i]))));
  }
  return out;
}

// Only stores targets and judges the motion; the visible pose moves in update. The state is
// converted with the frame_xf held at this moment, so the raft transform that belongs to a state
// has to be set before it.
void RemoteMonke::apply_state(const std::vector<float>& state) {
  if (state.size() != size_t(STATE_SIZE)) {
    if (!_refused_said) log_warn(strf("[puppet] peer %d: a state of %zu values is not used", peer, state.size()));
    _refused_said = true;
    return;
  }
  bool first = _target.empty();
  const Vec3 h(state[0], state[1], state[2]);
  if (_state_at >= 0.0) {
    // The floor of 1/60 s covers two states within one frame, where the clock has not moved and
    // the division below would be by zero.
    const double since = std::max(_age - _state_at, 1.0 / 60.0);
    // At 0.05 s between states the head may move 30 * 0.05 + 1 = 2.5 m. A larger step resets the
    // trust to zero, and reach then needs another 0.5 s of plausible motion. A NaN position fails
    // the comparison too, so it counts as a jump and leaves no velocity.
    const bool plausible = glm::length(h - _state_head) <= MOVE_MAX * float(since) + MOVE_SLACK;
    _plausible = plausible ? _plausible + since : 0.0;
    _state_vel = plausible && !_framed ? (h - _state_head) / float(since) : Vec3(0.0f);
  }
  _state_at = _age;
  _state_head = h;
  _target = state;
  if (frame.valid()) _local_target = _to_local(state, frame_xf.affine_inverse());
  // The first state has nothing to ease from, so the frame is entered first and the pose is then
  // taken over whole. Snapping before the sync would place a rider from world values and then
  // convert them.
  if (first) {
    _sync_frame();
    _snap(1.0f);
  }
}

// Only records the wish to ride; _sync_frame converts the pose later. Each call with a node
// restarts _frame_t, so a ride lasts only while calls keep coming less than FRAME_GONE (0.5 s)
// apart. A null node ends it at the next sync.
void RemoteMonke::set_frame(Node3D* node, const Transform3D& sender_xf, int owner) {
  if (node && !(sender_xf.is_finite() && std::fabs(sender_xf.basis.determinant()) > 1e-6f)) {
    // A raft transform that cannot be inverted would spread into the pose; the rider is unframed.
    if (!_refused_said) log_warn(strf("[puppet] peer %d: a riding frame that cannot be inverted is not used", peer));
    // This flag is shared with apply_state, so a puppet logs one refusal in total, whichever kind
    // comes first.
    _refused_said = true;
    node = nullptr;
  }
  frame.reset(node);
  frame_xf = sender_xf;
  frame_owner = owner;
  _frame_t = node ? 0.0 : std::numeric_limits<double>::infinity();
}

// Compares the wanted frame with the one in use and converts the smoothed pose only on a change. A
// raft that is hidden, being deleted or not renewed in time is not wanted.
void RemoteMonke::_sync_frame() {
  Node3D* node = frame.get();
  bool wanted = node && !node->is_queued_for_deletion() && node->is_visible_in_tree() && _frame_t < FRAME_GONE;
  if (wanted == _framed && (!wanted || _fnode.is(node))) return;
  if (wanted && _framed) {
    // From one raft to another: through world space, so the pose does not jump.
    Transform3D xf = frame_xf;
    int owner = frame_owner;
    _frame_off();
    // _frame_off clears the frame reference, so it is put back here. Without it the next sync
    // would find no node and take the rider off the new raft.
    frame.reset(node);
    frame_xf = xf;
    frame_owner = owner;
    _frame_t = 0.0;
  }
  if (wanted)
    _frame_on(node);
  else
    _frame_off();
}

// Rewrites the smoothed pose from world space into the node's space, so that what is shown stays
// still at the moment of boarding. It must run only while unframed, or the pose would be converted
// twice.
void RemoteMonke::_frame_on(Node3D* node) {
  Transform3D inv = node->global_transform().affine_inverse();
  Quat r = inv.basis.get_quaternion();
  _h = inv.xform(_h);
  _head_q = unit(r * _head_q);
  for (int i = 0; i < 2; ++i) {
    _hp[size_t(i)] = inv.xform(_hp[size_t(i)]);
    _hand_q[size_t(i)] = unit(r * _hand_q[size_t(i)]);
  }
  _framed = true;
  _fnode.reset(node);
  // The current target may have arrived before the frame was in use, so its local form is worked
  // out again with the present frame_xf.
  if (!_target.empty()) _local_target = _to_local(_target, frame_xf.affine_inverse());
}

void RemoteMonke::_frame_off() {
  if (_framed) {
    Transform3D t = _fnode.valid() ? _fnode->global_transform() : Transform3D();
    Quat r = t.basis.get_quaternion();
    _h = t.xform(_h);
    _head_q = unit(r * _head_q);
    for (int i = 0; i < 2; ++i) {
      _hp[size_t(i)] = t.xform(_hp[size_t(i)]);
      _hand_q[size_t(i)] = unit(r * _hand_q[size_t(i)]);
    }
  }
  _framed = false;
  _fnode.reset();
  frame.reset();
}

// Returns the identity while unframed, so callers can apply it without asking which space the
// smoothed pose is in.
Transform3D RemoteMonke::frame_now() const {
  if (_framed && _fnode.valid()) return _fnode->global_transform();
  return Transform3D();
}

// Moves the smoothed pose the fraction k towards the target: 0 leaves it, 1 takes the target over.
// The world-space head and hands are then rebuilt from it, which wipes the pin offsets of the
// previous frame so that they cannot add up.
void RemoteMonke::_snap(float k) {
  const std::vector<float>& t = (_framed && !_local_target.empty()) ? _local_target : _target;
  if (t.size() < size_t(STATE_SIZE)) return;
  _h = glm::mix(_h, vec_at(t, HEAD), k);
  _head_q = quat_slerp(unit(_head_q), unit(quat_at(t, HEAD_Q)), k);
  for (int i = 0; i < 2; ++i) {
    _hp[size_t(i)] = glm::mix(_hp[size_t(i)], vec_at(t, HAND[i]), k);
    _hand_q[size_t(i)] = quat_slerp(unit(_hand_q[size_t(i)]), unit(quat_at(t, HAND_Q[i])), k);
  }
  Transform3D f = frame_now();
  head = f.xform(_h);
  for (int i = 0; i < 2; ++i) hands[size_t(i)] = f.xform(_hp[size_t(i)]);
}

void RemoteMonke::apply_drone(const std::optional<Transform3D>& xf) {
  if (!xf || !xf->is_finite()) {
    _drone_to.reset();
    drone->hide();
    return;
  }
  _drone_to = xf;
  if (!drone->visible()) {
    drone->set_global_transform(*xf);
    drone->show();
  }
}

// ---- Per frame ----

void RemoteMonke::update(double dt) {
  // A negative or NaN step becomes 0, because std::max keeps its first argument when the
  // comparison fails; the smoothing factors are then 0 and nothing moves.
  float fdt = float(std::max(0.0, dt));
  if (std::isfinite(dt) && dt > 0.0) _age += dt;
  if (drone->visible() && _drone_to) {
    float k = 1.0f - std::exp(-DRONE_SMOOTH * fdt);
    Transform3D now = drone->global_transform();
    Quat q = quat_slerp(now.basis.get_quaternion(), _drone_to->basis.get_quaternion(), k);
    Vec3 p = glm::mix(now.origin, _drone_to->origin, k);
    drone->set_global_transform(Transform3D(Basis(q), p));
  }
  // Before the first state there is no pose to show, but place_body still runs to keep the capsule
  // off its layer.
  if (_target.empty()) {
    place_body();
    return;
  }
  _frame_t += dt;
  _sync_frame();
  // The exponential makes the easing independent of frame rate: at 1/60 s the factor is 1 -
  // exp(-0.3), about 0.26, and two half steps cover the same share as one whole step.
  _snap(1.0f - std::exp(-SMOOTH * fdt));

  bool pinned = is_finite(pin);
  if (pinned) _pin_last = pin;
  // The weight changes by 6 per second, so at 60 frames a second it moves 0.1 a frame and is full
  // after ten. At 0.5, a pin 2 m from the body point shifts the head and both hands by 1 m.
  _pin_k = std::clamp(_pin_k + (pinned ? PIN_RATE * fdt : -PIN_RATE * fdt), 0.0f, 1.0f);
  if (_pin_k > 0.0f && is_finite(_pin_last)) {
    // Also while the weight falls after a pin is cleared, so the body slides back rather than jumps.
    Vec3 off = (_pin_last - body_point()) * _pin_k;
    head += off;
    for (auto& h : hands) h += off;
  }
  // Hand pins come after the body shift and replace the position outright, so a pinned hand stays
  // on its point at any pin weight.
  for (int i = 0; i < 2; ++i)
    if (is_finite(hand_pin[size_t(i)])) hands[size_t(i)] = hand_pin[size_t(i)];

  // Must precede the calls below: it refreshes the hand poses and the avatar's grips for
  // _place_held, and the head pose and _cam_inside for the beetle.
  _pose_avatar(fdt);
  if (voice) voice->set_global_position(head);
  if (label) label->set_global_position(head + Vec3(0.0f, 0.3f * body_scale, 0.0f));
  _place_held();
  place_body();
  // The beetle on a head seen from inside goes with the head.
  if (beetle && beetle->visible() != (bug_hunter && !_cam_inside)) beetle->set_visible(bug_hunter && !_cam_inside);
  if (beetle && beetle->visible()) {
    float cam = 0.0f;
    if (SceneTree* t = tree())
      if (Camera3D* c = t->current_camera()) cam = glm::length(c->global_position() - head);
    beetle->crawl(_head_pose, body_scale, dt, cam, _beetle_shape);
  }
}

void RemoteMonke::_pose_avatar(float dt) {
  // Converting a NaN or huge float to int is undefined in C++, so such values fall back to the
  // given default. Others are cut towards zero: 1.9 becomes 1.
  auto whole = [](float v, int none) { return std::isfinite(v) && std::fabs(v) < 1e6f ? int(v) : none; };
  int holder = whole(_target[HOLDER], -1);
  int word = whole(_target[WORD], 2);
  Quat fq = frame_now().basis.get_quaternion();
  _head_pose = Transform3D(Basis(unit(fq * _head_q)), head);
  std::array<Transform3D, 2> hx;
  std::array<HandCurl, 2> curl{};
  std::array<bool, 2> held{false, false};
  for (int i = 0; i < 2; ++i) {
    hx[size_t(i)] = Transform3D(Basis(unit(fq * _hand_q[size_t(i)])), hands[size_t(i)]);
    for (int c = 0; c < 3; ++c) curl[size_t(i)].v[size_t(c)] = _target[size_t(CURLS + 3 * i + c)];
    if (holder == i) {
      curl[size_t(i)].v = {1.0f, 1.0f, 1.0f};  // a fist round the hilt
      held[size_t(i)] = true;
    }
    // Runs after the hilt case, so a hand with both the sword and a bottle or fruit gets the
    // looser 0.8 grip, while held stays true.
    if (!bottles[size_t(i)].empty() || !fruit[size_t(i)].empty()) curl[size_t(i)].v = {0.8f, 0.8f, 0.8f};
  }
  _hand_pose = hx;
  if (avatar) {
    // A camera inside this head (two players arriving on one spot) sees no inside-out faces.
    Camera3D* cam = tree() ? tree()->current_camera() : nullptr;
    _cam_inside = cam && head_holds(cam->global_position());
    if (_cam_inside != avatar->first_person()) avatar->set_first_person(_cam_inside);
    avatar->pose(_head_pose, hx, curl, held);
  }
  sword.holder = holder;
  sword.word = word;
  if (RemoteSword::tick_remote && avatar) RemoteSword::tick_remote(sword, *avatar, holder, word, dt);
}

void RemoteMonke::_place_held() {
  for (int i = 0; i < 2; ++i) {
    Transform3D grip = avatar ? avatar->grip_transform(i) : _hand_pose[size_t(i)];
    // Takes the hand's rotation without any scale, so the item's size comes from the factors below
    // alone; a banana at body scale 0.5 is 0.2 * 0.5 = 0.1.
    Basis turn = _hand_pose[size_t(i)].basis.orthonormalized();
    MeshInstance3D* b = bottle_nodes[size_t(i)];
    bool show_b = !bottles[size_t(i)].empty() && shown() && !_target.empty();
    if (show_b) b->set_global_transform(Transform3D(turn * Basis::from_scale(Vec3(body_scale)), grip.origin));
    b->set_visible(show_b);
    MeshInstance3D* f = fruit_nodes[size_t(i)];
    bool show_f = !fruit[size_t(i)].empty() && shown() && !_target.empty();
    if (show_f) {
      auto it = FRUIT_SIZE.find(fruit[size_t(i)]);
      float s = (it == FRUIT_SIZE.end() ? 0.15f : it->second) * body_scale;
      f->set_global_transform(Transform3D(turn * Basis::from_scale(Vec3(s)), grip.origin));
    }
    f->set_visible(show_f);
  }
}

// ---- Look ----

void RemoteMonke::set_display_name(const std::string& name) {
  display_name = name;
  if (label) label->text = name;
}

void RemoteMonke::set_fx(float scale, bool ghost_on) {
  float s = std::isfinite(scale) ? scale : 1.0f;
  s = std::clamp(s, float(Potions::MIN_SIZE), float(Potions::MAX_SIZE));
  // Only a real change restarts the clock behind scale_age; repeating the same size leaves it
  // running. The comparison is made after the clamp, so two different sizes beyond the same limit
  // count as one.
  if (s != body_scale) _scale_since = _age;
  body_scale = s;
  ghost = ghost_on;
  if (!avatar) return;
  avatar->set_body_scale(body_scale);
  _apply_translucency();
}

void RemoteMonke::_apply_translucency() {
  if (!avatar) return;
  // Both kinds of ghost share one look, so ending one must not make the avatar opaque while the
  // other still holds; hence both flags are checked here.
  const bool see_through = ghost || dead_ghost;
  walk_geometry(avatar, [&](GeometryInstance3D* g) { g->set_transparency(see_through ? GHOST_ALPHA : 0.0f); });
}

void RemoteMonke::set_fur(const std::array<int, 3>& steps) {
  fur = FurDigits::digits(Json(steps));  // a step outside 0..9 makes the whole fur white
  if (avatar) avatar->set_fur(Settings::fur_color(fur));
}

void RemoteMonke::set_cosmetics(const std::vector<std::string>& ids) {
  worn = ids;
  if (avatar) avatar->set_cosmetics(Json(ids));
  if (ghost || dead_ghost) _apply_translucency();  // the new pieces turn translucent too
}

// A hand beyond the list, or one with an unknown potion id, counts as free.
bool RemoteMonke::bottles_free(const std::vector<std::string>& potions, int hand) {
  if (hand < 0 || size_t(hand) >= potions.size()) return true;
  return potion_kinds().count(potions[size_t(hand)]) == 0;
}

// Replaces everything held at once; a list shorter than two leaves the remaining hand empty. With
// one known potion and the fruits banana and orange, the first hand shows the bottle and the
// second the orange. Unknown ids are stored as empty strings, so later code can test for emptiness
// alone.
void RemoteMonke::set_held(const std::string& item, const std::vector<std::string>& potions,
                           const std::vector<std::string>& fruits) {
  for (int i = 0; i < 2; ++i) {
    std::string kind = size_t(i) < fruits.size() ? fruits[size_t(i)] : "";
    bool ok = FRUIT_SIZE.count(kind) != 0 && bottles_free(potions, i);  // a bottle wins over a fruit
    fruit[size_t(i)] = ok ? kind : "";
    if (ok) fruit_nodes[size_t(i)]->set_mesh(ItemModels::mesh(kind));
  }
  sword.net_item = item;
  for (int i = 0; i < 2; ++i) {
    std::string kind = size_t(i) < potions.size() ? potions[size_t(i)] : "";
    bool ok = potion_kinds().count(kind) != 0;
    bottles[size_t(i)] = ok ? kind : "";
    if (ok) bottle_nodes[size_t(i)]->set_surface_override_material(0, bottle_material(kind));
  }
  // Places and shows or hides the items now instead of waiting for the next update.
  _place_held();
}

void RemoteMonke::set_armour(const std::map<std::string, std::string>& worn_armour) {
  armour = worn_armour;
  auto it = armour.find("helmet");
  // Kept on the puppet because two things need it: the beetle crawls on this shape, and head_holds
  // tests the camera against it.
  _beetle_shape = ArmourLook::beetle_shape(it == armour.end() ? std::string() : it->second);
  if (avatar) avatar->set_armour(armour);
}

void RemoteMonke::set_bug_hunter(bool on, const Json& tier) {
  bug_hunter = on;
  if (!beetle) return;
  beetle->set_visible(on);
  beetle->set_tier(tier);
}

void RemoteMonke::set_stilts(bool on) {
  stilts = on;
  if (avatar) avatar->set_stilts(on);
}

void RemoteMonke::_apply_visibility() { set_visible(shown()); }

void RemoteMonke::set_vanished(bool on) {
  vanished = on;
  _apply_visibility();
}

// Does not hide the puppet: it turns the avatar translucent and moves the voice to the ghost bus.
// The capsule leaves its layer at the next place_body, through _solid.
void RemoteMonke::set_dead_ghost(bool on) {
  dead_ghost = on;
  _apply_visibility();
  _apply_translucency();
  if (!voice) return;
  if (on)
    voice->set_bus(Voice::ghost_bus());
  else
    voice->set_bus(Voice::VOICE_BUS);
}

void RemoteMonke::reset_extras() {
  vanished = false;
  carrying = false;
  _plausible = 0.0;  // a pooled puppet's next player is judged afresh
  // A negative time marks that no earlier state exists, so the next one is not measured against
  // the previous player's head position.
  _state_at = -1.0;
  _state_vel = Vec3(0.0f);
  if (dead_ghost) set_dead_ghost(false);
  set_held("", {}, {});
  pin = Vec3(INF);
  _pin_last = Vec3(INF);
  hand_pin = {Vec3(INF), Vec3(INF)};
  // Set to zero directly rather than left to fall, as there must be no slide back from a pin that
  // belonged to the previous player.
  _pin_k = 0.0f;
  set_bug_hunter(false);
  if (stilts) set_stilts(false);
  if (!armour.empty()) set_armour({});
  set_frame(nullptr, Transform3D(), 0);
  _framed = false;
  _fnode.reset();
  frame.reset();
  _local_target.clear();
}

// ---- Questions ----

Transform3D RemoteMonke::head_xf() const {
  // Worked out on each call from the current head, while _head_pose holds what _pose_avatar last
  // used.
  Quat fq = frame_now().basis.get_quaternion();
  return Transform3D(Basis(unit(fq * _head_q)), head);
}

float RemoteMonke::grip_of(int hand) const {
  if (_target.size() < size_t(STATE_SIZE)) return 0.0f;
  // Any hand other than 1 reads the first hand. The result is the mean of the streamed curls, so
  // 1.0, 0.5 and 0.0 give 0.5; the fixed curls used for held items do not enter it.
  int h = hand == 1 ? 1 : 0;
  size_t at = size_t(CURLS + 3 * h);
  return (_target[at] + _target[at + 1] + _target[at + 2]) / 3.0f;
}

bool RemoteMonke::head_holds(const Vec3& point) const {
  if (_target.empty() || !(body_scale > 0.0f)) return false;
  // This local head is a box shape and hides the member of the same name, which is the head's
  // world position.
  ArmourLook::Shape head = _beetle_shape;
  if (head.empty) {
    // The bare head's box, in the head's frame from the eyes, metres at body scale 1.
    const Vec3 half = ArmourLook::BARE_HEAD_SIZE * 0.5f;
    head.centre = (ArmourLook::BARE_HEAD_POS + half + ArmourLook::HEAD_BONE - ArmourLook::EYE) * ArmourLook::MODEL_SCALE;
    head.half = half * ArmourLook::MODEL_SCALE;
  }
  // The point is brought into the head's frame and divided by the body scale, so the box and
  // HEAD_MARGIN can stay in metres at scale 1. The margin therefore grows and shrinks with the
  // player.
  const Vec3 local = _head_pose.affine_inverse().xform(point) / body_scale;
  const Vec3 off = glm::abs(local - head.centre);
  const Vec3 reach = head.half + Vec3(HEAD_MARGIN);
  return off.x <= reach.x && off.y <= reach.y && off.z <= reach.z;
}

Vec3 RemoteMonke::body_point() const { return head - Vec3(0.0f, 0.25f * body_scale, 0.0f); }

bool RemoteMonke::could_reach(const Vec3& point, float radius) const {
  // A head at exactly zero means that no state has arrived. Past this check it is enough for the
  // head or either hand to be nearer than the radius; a point exactly at the radius is out of
  // reach.
  if (head == Vec3(0.0f) || !reach_trusted()) return false;
  if (glm::length(point - head) < radius) return true;
  for (const Vec3& h : hands)
    if (glm::length(point - h) < radius) return true;
  return false;
}

}  // namespace vt
