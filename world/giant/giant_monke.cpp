/*
 * Raises a giant ape at one fixed spot, poses it by code, carries the player who rides it and
 * brings its fists down on those who linger. Commands and packets change the shared state (shown,
 * peaceful, slam_clock). Each physics step then advances the rise and slam clocks, poses the
 * bones, moves the climbing capsules to match, judges an impact, carries the local player and
 * looks for a target, in that order. A creator's machine chooses slams and sends them; received
 * ones are replayed through the same start_slam. The frame callback drives the foam's clock and
 * the impact effects.
 */
#include "world/giant/giant_monke.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/skeleton_3d.h"
#include "game/avatar/synth_sfx.h"
#include "game/rules/player_health.h"
#include "net/game_server.h"
#include "player/hand_grip.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "world/combat/axe_smash.h"

namespace vt {

namespace {

constexpr float HALF_TURN = 3.14159265358979f;
const Vec3 UP(0.0f, 1.0f, 0.0f);
const Color SAND(0.93f, 0.85f, 0.66f, 0.8f);
const Color SPRAY(0.95f, 0.99f, 1.0f, 0.9f);
const Color RING_COLOUR(0.97f, 0.92f, 0.8f, 0.85f);
const char* const SIDE[2] = {".R", ".L"};

struct CreatorList {
  bool read = false;
  std::vector<std::string> ids;
};
CreatorList& creators() {
  static CreatorList c;
  return c;
}

// A flat disc of radius 1 lying on the ground, texture coordinates 0..1 across it.
std::shared_ptr<Mesh> flat_quad(const char* name) {
  MeshArrays q = PrimitiveMeshes::quad(Vec2(2.0f));
  // A quarter turn back about X takes a normal of +Z to +Y, so the upright quad ends up facing the
  // sky. Its side of 2 lets callers scale it directly by a radius.
  const Basis flat = Basis::from_axis_angle(Vec3(1, 0, 0), -HALF_TURN * 0.5f);
  for (Vec3& p : q.positions) p = flat.xform(p);
  for (Vec3& n : q.normals) n = flat.xform(n);
  MeshData d;
  d.name = name;
  d.add_surface(std::move(q));
  return Mesh::create(std::move(d));
}

// Cubic ease-out, fast at first and settling at the end: r = 0.5 gives 1 - 0.125 = 0.875. Values
// outside 0..1 are clamped.
float ease_rise(float r) { return 1.0f - std::pow(1.0f - std::clamp(r, 0.0f, 1.0f), 3.0f); }

}  // namespace

// Each row holds a bone, the segment's ends in the skeleton's rest space and a radius in the same
// units. build moves the ends into the bone's own space and scales the radius. The row order
// matters, because pose picks the hand rows by index: 5 is Hand.L and 8 is Hand.R.
const std::array<GiantMonke::Seg, 9> GiantMonke::SEGS = {{
    {"Body", {0.0f, -0.75f, 0.0f}, {0.0f, 0.1f, 0.0f}, 0.85f},
    {"Body", {0.0f, 0.1f, 0.0f}, {0.0f, 1.0f, 0.0f}, 0.9f},
    {"Head", {0.0f, 1.75f, 0.0f}, {0.0f, 2.25f, 0.0f}, 0.68f},
    {"UpperArm.L", {-0.85f, 1.0f, 0.0f}, {-2.65f, 0.93f, 0.0f}, 0.35f},
    {"LowerArm.L", {-2.65f, 0.93f, 0.0f}, {-4.49f, 0.966f, 0.0f}, 0.31f},
    {"Hand.L", {-4.55f, 0.966f, 0.0f}, {-5.0f, 0.96f, -0.06f}, 0.2f},
    {"UpperArm.R", {0.85f, 1.0f, 0.0f}, {2.65f, 0.93f, 0.0f}, 0.35f},
    {"LowerArm.R", {2.65f, 0.93f, 0.0f}, {4.49f, 0.966f, 0.0f}, 0.31f},
    {"Hand.R", {4.55f, 0.966f, 0.0f}, {5.0f, 0.96f, -0.06f}, 0.2f},
}};

GiantMonke::~GiantMonke() {
  if (inst == this) inst = nullptr;
}

// ---- the creator list ----

bool GiantMonke::is_creator(const std::string& uid) {
  CreatorList& c = creators();
  if (!c.read) {
    // Set before the read, so a missing file is not looked for again on each query; the empty list
    // stands until forget_creators.
    c.read = true;
    c.ids.clear();
    const std::string path = creators_path.empty() ? Paths::res(CREATORS_FILE) : creators_path;
    if (auto text = Paths::read_text(path)) {
      bool damaged = false;
      c.ids = GameServer::parse_uids(*text, &damaged);
      if (damaged) {
        c.ids.clear();
        log_error("GiantMonke: " + path + " is no account list ({\"uids\": [...]}); nobody is a creator");
      }
    }
  }
  return GameServer::listed_whole(uid, c.ids);
}

void GiantMonke::forget_creators() { creators() = CreatorList{}; }

// ---- commands ----

Json GiantMonke::state_packet() const {
  return Json{{"t", "gm"}, {"on", shown}, {"calm", peaceful}, {"u", my_uid ? my_uid() : std::string()}};
}

Json GiantMonke::join_packet() const { return shown && is_creator() ? state_packet() : Json::object(); }

bool GiantMonke::request(bool on) {
  GiantMonke* g = inst;
  if (!g || !is_creator()) return false;
  // Applied here first, so the packet built afterwards carries the new state, including the calm
  // flag that set_shown turns on.
  g->set_shown(on);
  if (g->send) g->send(g->state_packet());
  return true;
}

bool GiantMonke::request_slam(bool on) {
  GiantMonke* g = inst;
  if (!g || !is_creator()) return false;
  g->peaceful = !on;
  if (g->peaceful) g->dwell.clear();
  if (g->send) g->send(g->state_packet());
  return true;
}

// Applies a creator's command and returns null, or returns the reason for refusing it with nothing
// changed. The first accepted peer holds the giant until peer_left frees it, so two creators
// cannot pull it in different directions.
const char* GiantMonke::on_packet(int peer, const std::string& user, const Json& m) {
  if (!m.is_object() || !m.contains("on") || !m["on"].is_boolean()) return "giant command without an \"on\" flag";
  if (!is_creator(user)) return "giant command from an account that is no creator";
  if (creator_peer >= 0 && creator_peer != peer) return "giant command from a second creator";
  creator_peer = peer;
  set_shown(m["on"].get<bool>());
  // Read after set_shown, which turns peaceful on when the giant comes up; in the other order a
  // hostile giant would arrive calm. A packet without the flag leaves peaceful as set_shown left
  // it.
  if (m.contains("calm") && m["calm"].is_boolean()) {
    peaceful = m["calm"].get<bool>();
    if (peaceful) dwell.clear();
  }
  return nullptr;
}

const char* GiantMonke::on_slam_packet(int peer, const std::string& user, const Json& m) {
  if (!is_creator(user)) return "giant slam from an account that is no creator";
  if (creator_peer >= 0 && creator_peer != peer) return "giant slam from a second creator";
  if (!solid || peaceful) return "giant slam while the giant is not up and hostile";
  if (!m.is_object() || !m.contains("a") || !m.contains("h")) return "giant slam without points";
  const Json& a = m["a"];
  const Json& h = m["h"];
  if (!a.is_array() || !h.is_array() || a.size() != 2 || h.size() != 2) return "giant slam of a bad shape";
  std::array<Vec3, 2> at;
  std::array<bool, 2> strikes{};
  for (size_t i = 0; i < 2; ++i) {
    const Json& p = a[i];
    if (!p.is_array() || p.size() != 3) return "giant slam of a bad shape";
    for (size_t k = 0; k < 3; ++k)
      if (!p[k].is_number()) return "giant slam of a bad shape";
    at[i] = Vec3(p[0].get<float>(), p[1].get<float>(), p[2].get<float>());
    // Finiteness is tested first because a NaN distance compares false with the limit and would
    // pass. The extra 4 m leaves room for the 0.8 m sideways shift of a two-fisted blow and for
    // ground above or below SPOT.
    if (!is_finite(at[i]) || glm::length(at[i] - SPOT) > SLAM_REACH + 4.0f) return "giant slam out of reach";
    strikes[i] = h[i].is_boolean() && h[i].get<bool>();
  }
  creator_peer = peer;
  start_slam(at, strikes);
  return nullptr;
}

void GiantMonke::peer_left(int peer) {
  if (peer < 0 || peer == creator_peer) creator_peer = -1;
}

// ---- building ----

bool GiantMonke::build() { return build(MonkeAvatar::create()); }

// Measures the avatar, scales it to HEIGHT and makes the capsules, foam, effects and sounds, all
// left hidden and without collision until set_shown. Without a usable avatar it returns false
// before adding a child.
bool GiantMonke::build(std::unique_ptr<MonkeAvatar> made) {
  inst = this;
  set_name("GiantMonke");
  set_physics_process_priority(-10);
  set_global_transform(Transform3D(Basis::from_axis_angle(UP, FACING), SPOT));
  if (!made || !made->model || !made->skeleton) {
    log_error("GiantMonke: the avatar scene gives no body; the giant stays away");
    hide();
    return false;
  }
  avatar = add_child(std::move(made));
  avatar->set_name("Body");
  // Nobody's avatar: the wrist menu and the puppets look for players' avatars by this group.
  avatar->remove_from_group(MonkeAvatar::GROUP);
  skeleton = avatar->skeleton;
  model_scale = std::fabs(avatar->model->transform().basis.get_scale().x);
  AABB box(Vec3(0.0f, -1.0f, 0.0f), Vec3(1.0f, 4.0f, 1.0f));
  for (auto& c : skeleton->children())
    if (auto* mi = dynamic_cast<MeshInstance3D*>(c.get()); mi && mi->mesh()) {
      box = mi->mesh()->aabb();
      break;
    }
  scale_factor = HEIGHT / std::max(box.size.y * model_scale, 0.01f);
  avatar->set_scale(Vec3(scale_factor));
  // Lifts the scaled body until the bottom of its box is at this node's origin. A box starting at
  // -1, with model_scale 0.5 and scale_factor 10, goes up by 5.
  avatar->set_position(Vec3(0.0f, -box.position.y * model_scale * scale_factor, 0.0f));

  _rest.resize(size_t(skeleton->bone_count()));
  for (int b = 0; b < skeleton->bone_count(); ++b) _rest[size_t(b)] = skeleton->bone_global_rest(b);
  for (const char* n : {"Body", "Head", "UpperArm.L", "LowerArm.L", "Hand.L", "UpperArm.R", "LowerArm.R", "Hand.R",
                        "Finger1Tip.R", "Finger1Tip.L"}) {
    const int b = skeleton->find_bone(n);
    if (b >= 0) _bone[n] = b;
  }
  for (int h = 0; h < 2; ++h) {
    auto hb = _bone.find(std::string("Hand") + SIDE[h]);
    auto tb = _bone.find(std::string("Finger1Tip") + SIDE[h]);
    _hand_len[size_t(h)] = hb != _bone.end() && tb != _bone.end()
                               ? glm::length(_rest[size_t(tb->second)].origin - _rest[size_t(hb->second)].origin)
                               : 0.6f;
  }
  const float ms = model_scale * scale_factor;
  for (const Seg& s : SEGS) {
    auto it = _bone.find(s.bone);
    if (it == _bone.end()) continue;  // the avatar lacks the bone: no capsule
    Cap c;
    c.bone = it->second;
    // The ends are kept unscaled in the bone's own space, because the bone's world transform
    // brings the scale in _move_capsules. The radius passes through no transform, so it is scaled
    // here by ms.
    const Transform3D inv = _rest[size_t(c.bone)].affine_inverse();
    c.a = inv.xform(s.from);
    c.b = inv.xform(s.to);
    c.radius = s.radius * ms;
    auto* body = create_child<StaticBody3D>(std::string("Fur") + std::to_string(_caps.size()));
    body->set_top_level(true);
    body->set_collision_layer(0);
    body->set_collision_mask(0);
    body->set_meta("climbable", true);
    body->set_meta("surface", std::string("fur"));
    body->create_child<CollisionShape3D>("Shape", Shape3D::capsule(c.radius, glm::length(s.to - s.from) * ms + 2.0f * c.radius));
    c.body = body;
    _bodies.push_back(body);
    _caps.push_back(c);
  }
  _ride.resize(_caps.size());

  // Foam at the water line round the seat and each knuckle.
  auto shader = Shader::load(FOAM_SHADER);
  if (shader) {
    _foam_mat = ShaderMaterial::create(shader);
    _foam_mat->transparency = Transparency::ALPHA;
    _foam_mat->cull_mode = CullMode::DISABLED;
    _foam_mat->depth_write_disabled = true;
    // A copy, so the burst can have its own inner, fade and time values while the three foam discs
    // share one material.
    _burst_mat = std::static_pointer_cast<ShaderMaterial>(_foam_mat->duplicate());
    _burst_mat->set_param("inner", 0.72f);
  }
  auto disc = flat_quad("giant_foam");
  for (size_t i = 0; i < 3; ++i) {
    _foam[i] = create_child<MeshInstance3D>(std::string("Foam") + std::to_string(i));
    _foam[i]->set_top_level(true);
    _foam[i]->set_mesh(disc);
    if (_foam_mat) _foam[i]->set_surface_override_material(0, _foam_mat);
    _foam[i]->set_cast_shadow(ShadowCasting::OFF);
    _foam[i]->hide();
  }
  // The slam's ground effects.
  {
    MeshData d;
    d.name = "giant_shock";
    d.add_surface(PrimitiveMeshes::torus(0.8f, 1.0f, 48, 3));
    auto m = Mesh::create(std::move(d));
    _ring_mat = StandardMaterial3D::create();
    _ring_mat->unshaded = true;
    _ring_mat->transparency = Transparency::ALPHA;
    _ring_mat->cull_mode = CullMode::DISABLED;
    _ring_mat->albedo_color = RING_COLOUR;
    m->set_surface_material(0, _ring_mat);
    _ring = create_child<MeshInstance3D>("ShockRing");
    _ring->set_top_level(true);
    _ring->set_mesh(m);
    _ring->set_cast_shadow(ShadowCasting::OFF);
    _ring->hide();
  }
  {
    auto m = flat_quad("giant_crack");
    _crack_mat = StandardMaterial3D::create();
    _crack_mat->unshaded = true;
    _crack_mat->transparency = Transparency::ALPHA;
    _crack_mat->albedo_texture = AxeSmash::crack_texture();
    _crack_mat->texture_filter = TextureFilter::NEAREST;
    _crack_mat->cull_mode = CullMode::DISABLED;
    m->set_surface_material(0, _crack_mat);
    _crack = create_child<MeshInstance3D>("Crack");
    _crack->set_top_level(true);
    _crack->set_mesh(m);
    _crack->set_cast_shadow(ShadowCasting::OFF);
    _crack->hide();
  }
  _burst = create_child<MeshInstance3D>("Burst");
  _burst->set_top_level(true);
  _burst->set_mesh(disc);
  if (_burst_mat) _burst->set_surface_override_material(0, _burst_mat);
  _burst->set_cast_shadow(ShadowCasting::OFF);
  _burst->hide();
  _dust = _emitter("DustPuff", 90, 2.2f, Vec3(3.0f, 0.3f, 3.0f), 4.0f, SAND);
  _knuckle_puff = _emitter("KnucklePuff", 36, 1.4f, Vec3(0.8f, 0.2f, 0.8f), 2.6f, SAND);
  _slam_puff[0] = _emitter("SlamPuffR", 220, 3.0f, Vec3(2.2f, 0.4f, 2.2f), 12.0f, SAND);
  _slam_puff[1] = _emitter("SlamPuffL", 220, 3.0f, Vec3(2.2f, 0.4f, 2.2f), 12.0f, SAND);
  _splash = _emitter("Splash", 160, 1.8f, Vec3(1.8f, 0.2f, 1.8f), 11.0f, SPRAY);
  auto sound = [this](const char* name, SynthSfx::Stream s, float unit, float far, float pitch, float db) {
    auto* p = create_child<AudioPlayer3D>(name);
    p->set_top_level(true);
    p->set_stream(std::move(s));
    p->set_unit_size(unit);
    p->set_max_distance(far);
    p->set_pitch_scale(pitch);
    p->set_volume_db(db);
    return p;
  };
  _rumble = sound("Rumble", SynthSfx::rumble(), 30.0f, 260.0f, 1.0f, 0.0f);
  _crunch = sound("Crunch", SynthSfx::rock_crunch(), 30.0f, 220.0f, 1.0f, 0.0f);
  _boom = sound("Boom", SynthSfx::thump(), 40.0f, 300.0f, 0.45f, 6.0f);
  _thump = sound("Thump", SynthSfx::thump(), 18.0f, 160.0f, 1.0f, -6.0f);
  for (int h = 0; h < 2; ++h)
    plants[size_t(h)] = SPOT + Basis::from_axis_angle(UP, FACING).xform(KNUCKLE[size_t(h)]) + UP * (seat - SPOT.y);
  hide();
  pose(0.0f);
  return true;
}

CPUParticles3D* GiantMonke::_emitter(const char* name, int n, float life, const Vec3& half, float speed, const Color& c) {
  auto* p = create_child<CPUParticles3D>(name);
  p->set_top_level(true);
  p->set_amount(n);
  p->lifetime = life;
  p->one_shot = true;
  p->explosiveness = 0.85f;
  p->emitting = false;
  p->local_coords = false;
  p->emission_shape = CPUParticles3D::EmissionShape::BOX;
  p->emission_box_extents = half;
  p->direction = UP;
  p->spread = 70.0f;
  p->initial_velocity_min = 0.4f * speed;
  p->initial_velocity_max = speed;
  p->gravity = Vec3(0.0f, -6.0f, 0.0f);
  p->damping_min = 1.5f;
  p->damping_max = 3.0f;
  p->scale_amount_min = 0.5f;
  p->scale_amount_max = 1.3f;
  p->color_ramp = {{0.0f, Color(c.r, c.g, c.b, 0.9f)}, {1.0f, Color(c.r, c.g, c.b, 0.0f)}};
  p->set_cast_shadow(ShadowCasting::OFF);
  MeshArrays q = PrimitiveMeshes::quad(Vec2(0.45f));
  MeshData d;
  d.name = "giant_dust";
  d.add_surface(std::move(q));
  auto m = Mesh::create(std::move(d));
  auto mat = StandardMaterial3D::create();
  mat->unshaded = true;
  mat->transparency = Transparency::ALPHA;
  mat->billboard = BillboardMode::ENABLED;
  mat->vertex_color_use_as_albedo = true;  // the ramp's colour per particle
  m->set_surface_material(0, mat);
  p->set_mesh(m);
  return p;
}

void GiantMonke::enter_tree() {
  set_physics_process(true);
  set_process(true);
}

void GiantMonke::exit_tree() {
  if (inst == this) inst = nullptr;
}

float GiantMonke::eased() const { return ease_rise(rise); }

float GiantMonke::skeleton_scale() const {
  return skeleton ? std::fabs(skeleton->global_transform().basis.get_scale().x) : model_scale * scale_factor;
}

// Height of the world at p, from a vertical ray that runs from 40 m above to 40 m below it, or
// nothing when there is no physics server or no hit. The giant's own bodies are excluded because
// _solid puts them on the WORLD layer, where the ray could land on its head.
std::optional<float> GiantMonke::ground(const Vec3& p) const {
  PhysicsServer* ps = PhysicsServer::get();
  if (!ps) return std::nullopt;
  std::vector<BodyId> skip;
  for (StaticBody3D* b : _bodies)
    if (b->body_id()) skip.push_back(b->body_id());
  RayQuery q;
  q.from = Vec3(p.x, p.y + 40.0f, p.z);
  q.to = Vec3(p.x, p.y - 40.0f, p.z);
  q.mask = WORLD;
  q.exclude = skip;
  RayResult r;
  if (!ps->ray(q, r) || !r.hit) return std::nullopt;
  return r.point.y;
}

// Finds where the body and knuckles rest. The seat lies SINK below the ground at SPOT, and each
// knuckle takes the ground under its own offset, so a slope gives them different heights. Where no
// ground is found, the seat falls back to SPOT.y and a knuckle to the seat.
void GiantMonke::seat_it() {
  if (!is_inside_tree()) return;
  auto g = ground(SPOT);
  seat = g ? *g - SINK : SPOT.y;
  const Basis turn = Basis::from_axis_angle(UP, FACING);
  for (int h = 0; h < 2; ++h) {
    Vec3 p = SPOT + turn.xform(KNUCKLE[size_t(h)]);
    auto gh = ground(p);
    p.y = gh ? *gh : seat;
    plants[size_t(h)] = p;
  }
  _foam_key.clear();
}

// ---- showing and hiding ----

void GiantMonke::_solid(bool on) {
  solid = on;
  for (StaticBody3D* b : _bodies) {
    b->set_collision_layer(on ? (WORLD | HandGrip::LAYER) : 0u);
    b->set_collision_mask(on ? WORLD : 0u);
  }
}

// Starts the rise or the sinking, or jumps to its end when instant. A slam, dwell time or effect
// in progress is dropped. Sinking goes on from the present rise until step hides the node at 0,
// while showing starts again from 0 even when the giant was halfway down.
void GiantMonke::set_shown(bool on, bool instant) {
  if (on == shown && !instant) return;
  shown = on;
  slam_clock = -1.0f;
  dwell.clear();
  shake = 0.0f;
  fx_clock = 99.0f;
  if (_ring) _ring->hide();
  if (_crack) _crack->hide();
  if (_burst) _burst->hide();
  if (on) {
    peaceful = true;
    seat_it();
    show();
    rise = instant ? 1.0f : 0.0f;
  } else if (instant) {
    rise = 0.0f;
  }
  if (!instant) {
    const Vec3 at(SPOT.x, seat + 0.3f, SPOT.z);
    _fire(_dust, at);
    _play(_rumble, Vec3(SPOT.x, seat, SPOT.z));
  }
  // Collision goes as soon as hiding begins and comes back at full height, so a rising or sinking
  // body pushes nobody.
  _solid(shown && rise >= 1.0f);
  if (!shown && rise <= 0.0f) hide();
  pose(0.0f);
}

// ---- the fixed step ----

void GiantMonke::physics_process(double dt) {
  if (is_visible_in_tree()) step(float(dt));
}

// Advances one fixed step. pose must come before _impact, which reads the fists' positions from
// the bones, and before _riders, which needs this step's capsule motion. _think comes last, so a
// slam it starts is first posed on the next step.
void GiantMonke::step(float dt) {
  if (shown && rise < 1.0f) {
    rise = std::min(1.0f, rise + dt / RISE_T);
    if (rise >= 1.0f) _solid(true);
  } else if (!shown) {
    rise = std::max(0.0f, rise - dt / SINK_T);
    if (rise <= 0.0f) {
      hide();
      for (MeshInstance3D* f : _foam) f->hide();
      return;
    }
  }
  const float before = slam_clock;
  if (slam_clock >= 0.0f) {
    slam_clock += dt;
    if (slam_clock >= giant::SLAM_END) slam_clock = -1.0f;
  }
  // This step's motion of a striking arm was the strike itself when the clock stood in it before.
  _striking = before >= giant::SLAM_WIND - dt && before < giant::SLAM_IMPACT;
  pose(dt);
  // When the slam ended in this step the clock is already back at -1, so SLAM_END is compared in
  // its place. Otherwise one long step from before SLAM_IMPACT to past the end would miss the hit.
  const float after = slam_clock < 0.0f && before >= 0.0f ? giant::SLAM_END : slam_clock;
  if (before >= 0.0f && before < giant::SLAM_IMPACT && after >= giant::SLAM_IMPACT) _impact();
  if (solid) {
    _riders();
    _think(dt);
  }
}

Vec3 GiantMonke::wrist_rest(int h) const {
  return plants[size_t(h)] + UP * ((_hand_len[size_t(h)] + 0.2f) * skeleton_scale() + knuckle_fix[size_t(h)]);
}

// Sets a bone from a pose in skeleton space by taking out the parent's present pose. Parents must
// therefore be set before their children, or a child ends up placed against a stale parent.
// Position and rotation are written; scale is left alone.
void GiantMonke::_set_global_bone(int bone, const Transform3D& t) {
  const int parent = skeleton->bone_parent(bone);
  const Transform3D local = parent < 0 ? t : skeleton->bone_global_pose(parent).affine_inverse() * t;
  skeleton->set_bone_pose_position(bone, local.origin);
  skeleton->set_bone_pose_rotation(bone, local.basis.get_quaternion());
}

Vec3 GiantMonke::_bone_world(int bone) const {
  return skeleton->global_transform().xform(skeleton->bone_global_pose(bone).origin);
}

// Poses the giant for the present clocks: body, head, then each arm from shoulder to hand. With dt
// = 0 no time passes and the capsules report no motion, so a jump to a new place does not drag a
// rider along.
void GiantMonke::pose(float dt) {
  if (!skeleton) return;
  _t += dt;
  const float t = float(_t);
  const float k = eased();
  // At rise 0.5, k is 0.875 and the body sits an eighth of DROP below its seat. The arms read the
  // skeleton's world transform further down, so this has to be set first.
  set_global_transform(Transform3D(Basis::from_axis_angle(UP, FACING), Vec3(SPOT.x, seat - (1.0f - k) * DROP, SPOT.z)));

  // Sway.
  const float roll = 0.055f * _noise.get_1d(t);
  float pitch = 0.07f + 0.035f * _noise.get_1d(0.8f * t + 200.0f) + 0.012f * std::sin(2.0f * HALF_TURN * t / 4.6f);
  if (slam_clock >= 0.0f) pitch += giant::slam_lean(slam_clock);
  const float yaw = 0.06f * _noise.get_1d(0.6f * t + 500.0f);
  _body_pitch = pitch;
  const Basis sway = Basis::from_axis_angle(UP, yaw) * Basis::from_axis_angle(Vec3(0, 0, 1), roll) *
                     Basis::from_axis_angle(Vec3(1, 0, 0), -pitch);
  Transform3D carried;  // what the swayed body does to its rest
  if (auto b = _bone.find("Body"); b != _bone.end()) {
    const Transform3D rest = _rest[size_t(b->second)];
    const Transform3D posed(sway * rest.basis, rest.origin);
    _set_global_bone(b->second, posed);
    // Maps a point of the rest pose to where the swayed body takes it; the head and shoulders are
    // placed with it. Without a Body bone it stays the identity.
    carried = posed * rest.affine_inverse();
  }

  // The head looks about.
  _look_left -= dt;
  if (_look_left <= 0.0f) {
    _look_left = _rng.randf_range(2.5f, 6.5f);
    _look_to = Vec2(_rng.randf_range(-0.55f, 0.55f), _rng.randf_range(-0.15f, 0.2f));
    if (_rng.randf() < 0.35f) _look_to = Vec2(0.0f, 0.05f);
  }
  if (dt > 0.0f) {
    constexpr float W = 3.2f;
    // A critically damped spring: damping of 2W against a stiffness of W squared brings the gaze
    // to its target without swinging past. From rest with 0.5 rad to go, the first pull is 0.5 *
    // 10.24 = 5.12.
    const Vec2 acc = (_look_to - _look) * (W * W) - _look_v * (2.0f * W);
    _look_v += acc * dt;
    _look += _look_v * dt;
  }
  if (auto h = _bone.find("Head"); h != _bone.end()) {
    const Transform3D rest = _rest[size_t(h->second)];
    const Transform3D at = carried * rest;
    // The head inherits the body's tilt and nods 0.6 of it further, so a pitch of 0.1 tips it 0.16
    // in all, before the gaze is added.
    const Basis turn = Basis::from_axis_angle(UP, _look.x) * Basis::from_axis_angle(Vec3(1, 0, 0), -(_look.y + 0.6f * pitch));
    _set_global_bone(h->second, Transform3D(carried.basis * turn * rest.basis, at.origin));
  }

  // Knuckle replants.
  if (dt > 0.0f && k >= 1.0f) {
    _replant_left -= dt;
    const bool lifting = _lift_t[0] >= 0.0f || _lift_t[1] >= 0.0f;
    if (_replant_left <= 0.0f && !lifting) {
      _replant_left = _rng.randf_range(REPLANT_MIN, REPLANT_MAX);
      const int h = _rng.randf() < 0.5f ? 0 : 1;
      if (!(slam_clock >= 0.0f && _strikes[size_t(h)])) _lift_t[size_t(h)] = 0.0f;
    }
    for (size_t h = 0; h < 2; ++h) {
      if (_lift_t[h] < 0.0f) continue;
      _lift_t[h] += dt;
      const float u = _lift_t[h] / LIFT_T;
      // Half a sine, lowered a little on the way down: u = 0.25 gives 0.707, while u = 0.75 gives
      // 0.707 * 0.925 = 0.654. The hand is back on its plant at u = 1.
      lift[h] = std::sin(std::min(u, 1.0f) * HALF_TURN) * (1.0f - 0.3f * std::clamp(u - 0.5f, 0.0f, 1.0f));
      if (u >= 1.0f) {
        _lift_t[h] = -1.0f;
        lift[h] = 0.0f;
        _fire(_knuckle_puff, plants[h] + UP * 0.2f);
        _play(_thump, plants[h]);
      }
    }
  }

  // Arms.
  const float ss = skeleton_scale();
  const Transform3D skel = skeleton->global_transform();
  const Transform3D skel_inv = skel.affine_inverse();
  for (int h = 0; h < 2; ++h) {
    const bool slamming = slam_clock >= 0.0f && _strikes[size_t(h)];
    Vec3 target;
    if (slamming) {
      const Vec3 side = global_transform().basis.orthonormalized().xform(Vec3(h == 0 ? 1.0f : -1.0f, 0.0f, 0.0f));
      const Vec3 back = global_transform().basis.orthonormalized().xform(Vec3(0.0f, 0.0f, 1.0f));
      const Vec3 top = Vec3(SPOT.x, global_position().y + HEIGHT * 1.12f, SPOT.z) + side * 1.6f + back * 1.4f;
      // The solver aims the wrist, not the knuckles, so the strike point is raised by the wrist's
      // resting height above its plant. Aiming the wrist at the ground would bury the hand.
      const float above = wrist_rest(h).y - plants[size_t(h)].y;
      target = giant::slam_wrist(slam_clock, _slam_start[size_t(h)], top, _strike_at[size_t(h)] + UP * above, wrist_rest(h), side);
    } else {
      Vec3 plant = plants[size_t(h)];
      // The plants sink with the body during the rise, so the arms do not stretch up to the
      // surface.
      if (k < 1.0f) plant.y -= (1.0f - k) * DROP;
      target = plant + UP * ((_hand_len[size_t(h)] + 0.2f) * ss + lift[size_t(h)] * 2.2f + knuckle_fix[size_t(h)]);
    }
    wrist_target[size_t(h)] = target;
    auto ub = _bone.find(std::string("UpperArm") + SIDE[h]);
    auto lb = _bone.find(std::string("LowerArm") + SIDE[h]);
    auto hb = _bone.find(std::string("Hand") + SIDE[h]);
    if (ub == _bone.end() || lb == _bone.end() || hb == _bone.end()) continue;
    const Transform3D& ur = _rest[size_t(ub->second)];
    const Transform3D& lr = _rest[size_t(lb->second)];
    const Transform3D& hr = _rest[size_t(hb->second)];
    const Vec3 shoulder = carried.xform(ur.origin);
    const float l1 = glm::length(lr.origin - ur.origin), l2 = glm::length(hr.origin - lr.origin);
    // Solved in skeleton space, where the rest lengths hold unscaled, so the world target first
    // goes through the inverse of the skeleton's transform.
    const giant::ArmSolve s = giant::two_bone(shoulder, l1, l2, skel_inv.xform(target), h == 0 ? 1.0f : -1.0f);
    auto tb = _bone.find(std::string("Finger1Tip") + SIDE[h]);
    const Vec3 hand_rest_dir = tb != _bone.end() ? _rest[size_t(tb->second)].origin - hr.origin : hr.origin - lr.origin;
    const Vec3 fore = s.wrist - s.elbow;
    // arc gives the turn from a bone's rest direction to its solved one, which is put in front of
    // the rest basis. Upper arm, lower arm and hand go in this order because each is stored
    // relative to its parent.
    _set_global_bone(ub->second, Transform3D(Basis(giant::arc(lr.origin - ur.origin, s.elbow - shoulder)) * ur.basis, shoulder));
    _set_global_bone(lb->second, Transform3D(Basis(giant::arc(hr.origin - lr.origin, fore)) * lr.basis, s.elbow));
    _set_global_bone(hb->second, Transform3D(Basis(giant::arc(hand_rest_dir, giant::hand_direction(fore))) * hr.basis, s.wrist));
  }

  _move_capsules(dt <= 0.0f);

  // The knuckles come to rest 5 cm below their plants.
  if (k >= 1.0f) {
    for (int h = 0; h < 2; ++h) {
      if (_lift_t[size_t(h)] >= 0.0f || (slam_clock >= 0.0f && _strikes[size_t(h)])) continue;
      const int seg = h == 0 ? 8 : 5;  // the hand capsules' rows
      const int bone = _bone.count(SEGS[size_t(seg)].bone) ? _bone[SEGS[size_t(seg)].bone] : -1;
      for (size_t i = 0; i < _caps.size(); ++i) {
        if (_caps[i].bone != bone || bone < 0) continue;
        const float lowest = std::min(_ride[i].a.y, _ride[i].b.y) - _caps[i].radius;
        const float gain = dt > 0.0f ? 0.6f : 1.0f;
        knuckle_fix[size_t(h)] = std::clamp(knuckle_fix[size_t(h)] - (lowest - (plants[size_t(h)].y - 0.05f)) * gain, -4.0f, 4.0f);
      }
    }
  }
  _place_foam();
}

// Copies the posed bones to the collision bodies and to _ride, entry by entry at the same index as
// _caps. before and now hold the capsule's frames from the last update and this one; shapes_only
// makes them equal, so the move counts as no motion.
void GiantMonke::_move_capsules(bool shapes_only) {
  const Transform3D skel = skeleton->global_transform();
  _max_radius = 0.0f;
  bool first = true;
  for (size_t i = 0; i < _caps.size(); ++i) {
    const Cap& c = _caps[i];
    const Transform3D bone = skel * skeleton->bone_global_pose(c.bone);
    giant::RideCapsule& r = _ride[i];
    r.a = bone.xform(c.a);
    r.b = bone.xform(c.b);
    r.radius = c.radius;
    r.before = r.now;
    r.now = giant::capsule_frame(r.a, r.b);
    if (shapes_only) r.before = r.now;
    c.body->set_global_transform(r.now);
    const float half = 0.5f * glm::length(r.b - r.a);
    // A cube reaching half the segment's length from its middle holds the segment whichever way it
    // points. Radii are left out here and added by _riders through _max_radius.
    const AABB cube(r.now.origin - Vec3(half), Vec3(2.0f * half));
    _box = first ? cube : _box.merge(cube);
    first = false;
    _max_radius = std::max(_max_radius, c.radius);
  }
}

void GiantMonke::_riders() {
  MonkePlayer* p = local_player ? local_player() : nullptr;
  if (!p || _ride.empty()) return;
  const float s = p->body_scale;
  const Vec3 pos = p->global_position();
  const AABB near = _box.grow(_max_radius + 0.3f * s);
  const Vec3 feet = pos - UP * (0.5f * s);
  if (!near.has_point(pos) && !near.has_point(feet) && !near.has_point(pos - UP * (0.245f * s)) &&
      !near.has_point(p->loco.hand_pos[0]) && !near.has_point(p->loco.hand_pos[1]))
    return;
  giant::Rider r;
  r.pos = pos;
  r.hands = p->loco.hand_pos;
  r.touching = p->loco.touching;
  r.scale = s;
  r.gripping = p->grip_node && p->grip_node->active();
  // A fist coming down is no platform: the impact judges who it meets, and riding or pushing out
  // of it would drive the player into the ground beneath.
  std::vector<giant::RideCapsule> caps;
  caps.reserve(_ride.size());
  const bool striking = _striking;
  for (size_t i = 0; i < _ride.size(); ++i) {
    const std::string bone = skeleton->bone_name(_caps[i].bone);
    const bool right = bone.ends_with(".R"), left = bone.ends_with(".L");
    if (striking && ((right && _strikes[0]) || (left && _strikes[1]))) continue;
    caps.push_back(_ride[i]);
  }
  const giant::RideResult out = giant::ride(caps, r);
  if (r.gripping) return;
  const Vec3 move = out.carry + out.push;
  if (glm::length(move) > 0.0f) p->carry(Transform3D(Basis(), move));
}

// ---- the slam ----

GiantMonke::Spots GiantMonke::slam_spots(const Vec3& b) {
  Spots s;
  const Basis turn = Basis::from_axis_angle(UP, FACING);
  const float lx = turn.xform_inv(b - SPOT).x;
  // lx is the target's sideways offset in the giant's own frame, positive to its right. Within 2 m
  // of the middle both fists strike, 0.8 m to either side of the target; at lx = 3 the right one
  // strikes alone.
  s.strikes = {lx > -2.0f, lx < 2.0f};
  s.at = {b, b};
  if (s.strikes[0] && s.strikes[1]) {
    const Vec3 right = turn.xform(Vec3(1.0f, 0.0f, 0.0f));
    s.at[0] += right * 0.8f;
    s.at[1] -= right * 0.8f;
  }
  for (Vec3& p : s.at)
    if (auto g = ground(p)) p.y = *g;
  return s;
}

// Starts the clock for a chosen or a received slam. A striking hand gives up its replant lift,
// which would otherwise run on and end with a puff and thump at the old plant during the swing.
void GiantMonke::start_slam(const std::array<Vec3, 2>& at, const std::array<bool, 2>& strikes) {
  for (size_t h = 0; h < 2; ++h) {
    _strikes[h] = strikes[h];
    _strike_at[h] = at[h];
    _slam_start[h] = wrist_rest(int(h));
    if (strikes[h]) {
      _lift_t[h] = -1.0f;
      lift[h] = 0.0f;
    }
  }
  slam_clock = 0.0f;
}

// Picks whom to strike, on a creator's machine and with a hostile giant. Each candidate gathers
// dwell time by staying slow within reach, and the one with the most, once past LINGER, is struck
// when the cooldown is over.
void GiantMonke::_think(float dt) {
  if (peaceful || !is_creator()) {
    dwell.clear();
    return;
  }
  cooldown -= dt;
  _think_left -= dt;
  if (_think_left > 0.0f) return;
  const float step_len = std::max(THINK_DT - _think_left, 0.001f);
  _think_left = THINK_DT;
  std::vector<std::pair<std::string, Vec3>> cands;
  MonkePlayer* me = local_player ? local_player() : nullptr;
  if (me && !(me->grip_node && me->grip_node->active()))
    cands.emplace_back("me", me->global_position() - UP * (0.5f * me->body_scale));
  if (remotes)
    for (const auto& [peer, at] : remotes()) cands.emplace_back(std::to_string(peer), at);
  std::map<std::string, Dwell> kept;
  const Dwell* best = nullptr;
  Vec3 best_at(0.0f);
  for (const auto& [key, at] : cands) {
    Dwell d = dwell.count(key) ? dwell[key] : Dwell{0.0f, at, 0.0f};
    const float speed = distance_xz(at, d.at) / step_len;
    // Smoothed so that one jerky position does not count as running: from 0, a steady 10 m/s reads
    // 3.5 after one run and 5.775 after two.
    d.v += (speed - d.v) * 0.35f;
    d.at = at;
    const float from_spot = distance_xz(at, SPOT);
    bool ok = from_spot >= SLAM_MIN && from_spot <= SLAM_REACH;
    for (const giant::RideCapsule& c : _ride)
      if (ok && glm::length(giant::nearest_on_segment(c.a, c.b, at) - at) <= c.radius + 0.6f) ok = false;
    const std::optional<float> g = ok ? ground(at) : std::nullopt;
    const float floor_y = g.value_or(at.y);
    if (!g || at.y - floor_y > 2.5f) ok = false;
    if (!ok) {
      d.t = 0.0f;
    } else if (d.v > LINGER_SPEED) {
      // Moving drains the time at twice the rate it builds, so a short dash does not wipe it,
      // while leaving the valid area does.
      d.t = std::max(0.0f, d.t - 2.0f * step_len);
    } else {
      d.t += step_len;
    }
    kept[key] = d;
    if (ok && d.t >= LINGER && d.v <= LINGER_SPEED && (!best || d.t > best->t)) {
      // Map nodes stay in place as more keys are added, so the pointer holds through the loop.
      // After kept is moved below, it is just compared with null.
      best = &kept[key];
      best_at = Vec3(at.x, floor_y, at.z);
    }
  }
  dwell = std::move(kept);
  // Dwell goes on building during a slam and its cooldown, so a player who stays put can be struck
  // as soon as the cooldown ends.
  if (slam_clock >= 0.0f || cooldown > 0.0f || !best) return;
  cooldown = _rng.randf_range(SLAM_CD_MIN, SLAM_CD_MAX);
  for (auto& [key, d] : dwell) d.t = 0.0f;
  const Spots s = slam_spots(best_at);
  start_slam(s.at, s.strikes);
  if (send) {
    Json a = Json::array();
    // Both points go out even when one fist strikes, because on_slam_packet wants exactly two
    // points of three numbers and two flags.
    for (const Vec3& p : s.at) a.push_back(Json::array({p.x, p.y, p.z}));
    send(Json{{"t", "gms"}, {"a", a}, {"h", Json::array({s.strikes[0], s.strikes[1]})}, {"u", my_uid ? my_uid() : std::string()}});
  }
}

// Turns the posed fists into hit zones, starts the effects, then judges the local player alone,
// not the remote ones.
void GiantMonke::_impact() {
  struct Zone {
    Vec3 centre;
    float radius, bottom, top;
  };
  std::vector<Zone> zones;
  const float ss = skeleton_scale();
  bool wet = false;
  for (int h = 0; h < 2; ++h) {
    if (!_strikes[size_t(h)]) continue;
    auto hb = _bone.find(std::string("Hand") + SIDE[h]);
    auto tb = _bone.find(std::string("Finger1Tip") + SIDE[h]);
    if (hb == _bone.end()) continue;
    const Vec3 wrist = _bone_world(hb->second);
    const Vec3 tip = tb != _bone.end() ? _bone_world(tb->second) : wrist;
    const float g = _strike_at[size_t(h)].y;
    const Vec3 mid = (wrist + tip) * 0.5f;
    // Seen from above, the zone is a disc around the middle of the hand, with a height band about
    // the struck ground. With wrist and tip 4 m apart and ss = 2, its radius is 2 + 0.4 = 2.4.
    Zone z{Vec3(mid.x, g, mid.z), 0.5f * distance_xz(wrist, tip) + 0.2f * ss, g - 0.6f, g + 1.2f};
    zones.push_back(z);
    _fire(_slam_puff[size_t(h)], z.centre + UP * 0.3f);
    if (g < 0.15f) wet = true;
  }
  if (zones.empty()) return;
  ++impacts;
  Vec3 centre(0.0f);
  for (const Zone& z : zones) centre += z.centre;
  centre /= float(zones.size());
  fx_centre = centre;
  fx_clock = 0.0f;
  _crack_turn = _rng.randf_range(0.0f, 2.0f * HALF_TURN);
  _crack->set_global_transform(
      Transform3D(Basis::from_axis_angle(UP, _crack_turn) * Basis::from_scale(Vec3(3.2f)), centre + UP * 0.04f));
  _ring->show();
  _crack->show();
  if (_burst_mat) _burst->show();
  if (wet) _fire(_splash, centre + UP * 0.2f);
  _play(_crunch, centre);
  _play(_thump, centre);
  _play(_boom, centre);
  // Places the ring and burst for time 0 at once, so they do not appear where the last slam left
  // them.
  _effects(0.0f);

  MonkePlayer* p = local_player ? local_player() : nullptr;
  if (!p) return;
  const float s = p->body_scale;
  const Vec3 feet = p->global_position() - UP * (0.5f * s);
  if (!(p->grip_node && p->grip_node->active())) {
    for (const Zone& z : zones) {
      // Feet beyond the disc, widened by 0.17 of the body scale, or outside the height band are
      // spared, so being more than 1.2 m above the struck ground clears the blow.
      if (distance_xz(z.centre, feet) > z.radius + 0.17f * s || feet.y < z.bottom || feet.y > z.top) continue;
      if (health) health->damage(SLAM_DMG, z.centre);
      Vec3 out(feet.x - z.centre.x, 0.0f, feet.z - z.centre.z);
      if (glm::length(out) < 0.05f) out = global_transform().basis.orthonormalized().xform(Vec3(0.0f, 0.0f, -1.0f));
      out.y = 0.0f;
      p->knock(safe_normalize(out, Vec3(0.0f, 0.0f, -1.0f)) * SLAM_KNOCK + UP * 4.0f);
      // One hit per slam, even where the two zones overlap.
      break;
    }
  }
  const float far = glm::length(feet - centre);
  if (far < SLAM_SHAKE) {
    // Falls off with distance but not below a quarter: halfway to SLAM_SHAKE gives 0.5, and nine
    // tenths of the way gives 0.25, not 0.1.
    shake = std::clamp(1.0f - far / SLAM_SHAKE, 0.25f, 1.0f);
    if (p->vr) {
      p->pulse(0, shake, 0.45f);
      p->pulse(1, shake, 0.45f);
    }
  }
}

// ---- per frame ----

void GiantMonke::process(double dt) {
  if (is_visible_in_tree() && _foam_mat && _t != _foam_time) {
    _foam_time = _t;
    _foam_mat->set_param("time", float(_t));
  }
  _effects(float(dt));
}

void GiantMonke::_effects(float dt) {
  MonkePlayer* p = local_player ? local_player() : nullptr;
  if (p && !p->vr && p->flat_cam) {
    shake = std::max(0.0f, shake - dt / SHAKE_T);
    const float a = shake * shake * 0.06f;
    const Vec3 want = a > 0.0f ? Vec3(std::sin(71.0f * fx_clock) * a, std::sin(53.0f * fx_clock + 1.3f) * a, 0.0f) : Vec3(0.0f);
    if (want != _flat_shake) {
      // Takes off the last offset before adding the new one, so the camera's own movement is kept
      // and no shake stays behind once want is zero. The block stands before the early return so
      // that the offset can still be cleared after the crack has faded.
      p->flat_cam->set_position(p->flat_cam->position() - _flat_shake + want);
      _flat_shake = want;
    }
  }
  if (fx_clock >= CRACK_T) return;
  fx_clock += dt;
  const float k = std::clamp(fx_clock / WAVE_T, 0.0f, 1.0f);
  _ring->set_visible(k < 1.0f);
  if (k < 1.0f) {
    // Ease-out: at k = 0.5 the ring has covered three quarters of the way from 0.6 to SLAM_WAVE.
    const float r = 0.6f + (SLAM_WAVE - 0.6f) * (1.0f - (1.0f - k) * (1.0f - k));
    _ring->set_global_transform(
        Transform3D(Basis::from_scale(Vec3(r, std::max(0.22f * r, 0.3f), r)), fx_centre + UP * 0.15f));
    Color c = RING_COLOUR;
    c.a = 0.85f * (1.0f - k);
    _ring_mat->albedo_color = c;
  }
  // Full strength for 66 percent of CRACK_T, then a straight fade: at 83 percent it is half gone.
  const float fade = fx_clock < 0.66f * CRACK_T ? 1.0f : 1.0f - std::clamp((fx_clock - 0.66f * CRACK_T) / (0.34f * CRACK_T), 0.0f, 1.0f);
  _crack_mat->albedo_color = Color(1.0f, 1.0f, 1.0f, fade);
  if (_burst_mat) {
    const float b = std::clamp(fx_clock / BURST_T, 0.0f, 1.0f);
    // The burst spreads from the seat foam's full radius, HEIGHT * 0.34, to twice that plus 10 m,
    // around SPOT and not around the fists.
    const float radius = HEIGHT * 0.34f + (HEIGHT * 0.34f + 10.0f) * (1.0f - (1.0f - b) * (1.0f - b));
    _burst->set_global_transform(Transform3D(Basis::from_scale(Vec3(radius)), Vec3(SPOT.x, 0.05f, SPOT.z)));
    _burst_mat->set_param("time", float(2.0 * _t));
    _burst_mat->set_param("inner", 0.55f + (0.86f - 0.55f) * b);
    _burst_mat->set_param("fade", b * b);
    _burst->set_visible(b < 1.0f);
  }
  // This last pass hides all three; later calls return early until _impact sets the clock back to
  // 0.
  if (fx_clock >= CRACK_T) {
    _ring->hide();
    _crack->hide();
    _burst->hide();
  }
}

// Foam appears where the ground at the seat or a knuckle lies more than 5 cm below y = 0, and it
// is drawn just above that level. The key holds the values the placing depends on, so a giant at
// rest skips the work.
void GiantMonke::_place_foam() {
  const float k = eased();
  const bool vis = is_visible_in_tree();
  const std::vector<float> key = {k, seat, plants[0].x, plants[0].y, plants[0].z, plants[1].x, plants[1].y, plants[1].z, vis ? 1.0f : 0.0f};
  if (key == _foam_key) return;
  _foam_key = key;
  const std::array<Vec3, 3> centres = {Vec3(SPOT.x, seat + SINK, SPOT.z), plants[0], plants[1]};
  const std::array<float, 3> radii = {HEIGHT * 0.34f, 2.6f, 2.6f};
  for (size_t i = 0; i < 3; ++i) {
    const bool under = centres[i].y < -0.05f;
    _foam[i]->set_visible(vis && under && k > 0.05f);
    _foam[i]->set_global_transform(
        Transform3D(Basis::from_scale(Vec3(radii[i] * (0.7f + 0.3f * k))), Vec3(centres[i].x, 0.03f, centres[i].z)));
  }
}

void GiantMonke::_fire(CPUParticles3D* p, const Vec3& at) {
  if (!p) return;
  p->set_global_position(at);
  p->restart();
}

void GiantMonke::_play(AudioPlayer3D* p, const Vec3& at) {
  if (!p) return;
  p->set_global_position(at);
  p->play();
}

}  // namespace vt
