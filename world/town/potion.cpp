/*
 * Runs the brew bottles a player can grab, uncork, drink, pour into a friend's mouth, bag, hand
 * over or throw, and a small node that follows another one. Meshes and materials are built once
 * and shared by all bottles, while each bottle builds its own nodes once and is then switched on
 * by activate and off by deactivate, so it can be reused. While it is active, step runs on each
 * physics tick: it reads both grips, moves the bottle and cork between states, and finally checks
 * for a sip. A hand serves one item at a time through the Fruit::claimed slots, so each path that
 * frees a hand must clear its slot. Drinking, feeding, storing, giving, shattering and straying
 * all finish in deactivate.
 */
#include "world/town/potion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "engine/assets/image.h"
#include "engine/assets/mesh_arrays.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/rigid_body_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/avatar/synth_sfx.h"
#include "game/rules/inventory.h"
#include "game/rules/potions.h"
#include "net/replication/monke_net.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "world/fruit/fruit.h"
#include "world/look/outline.h"

namespace vt {

namespace {

// Stands for "no usable press" in _press_age. Adding dt leaves it infinite, so a spent press stays
// spent until the grip opens and closes again.
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr Color GLASS{0.82f, 0.92f, 1.0f, 0.3f};

// One turned piece of the bottle: radii at its top and bottom, full height, and the height of its
// centre above the bottle's origin.
struct Part {
  const char* name;
  float top, bottom, height, y;
  int sides;
};
// The pieces meet along y: the body ends at 0.09 / 2 = 0.045, where the shoulder begins (0.0575 -
// 0.0125), and the shoulder ends at 0.07, inside the neck, which spans 0.065 to 0.105. The
// liquid's radius of 0.029 keeps it within the glass at 0.034. Changing one height means moving
// its neighbours.
constexpr std::array<Part, 5> PARTS = {{
    {"body", 0.034f, 0.034f, 0.09f, 0.0f, 8},
    {"shoulder", 0.014f, 0.034f, 0.025f, 0.0575f, 8},
    {"neck", 0.014f, 0.014f, 0.04f, 0.085f, 8},
    {"liquid", 0.029f, 0.029f, 0.07f, -0.005f, 8},
    {"cork", 0.0125f, 0.0105f, 0.026f, 0.0f, 6},  // drawn about its own node at the cork's seat
}};

// An upright cylinder of one ring with caps, centred at y.
std::shared_ptr<Mesh> cylinder(const Part& p) {
  MeshArrays a;
  const float h = p.height * 0.5f;
  // Tilts the side normals to suit the taper. The shoulder gives (0.034 - 0.014) / 0.025 = 0.8, so
  // its normals lean upward; a straight piece gives 0, and the cork, wider at the top, leans
  // slightly down. The floor on the height prevents a division by zero.
  const float slope = (p.bottom - p.top) / std::max(p.height, 1e-4f);
  for (int i = 0; i < p.sides; ++i) {
    const float a0 = float(i) / float(p.sides) * 2.0f * float(M_PI);
    const float a1 = float(i + 1) / float(p.sides) * 2.0f * float(M_PI);
    const Vec3 d0(std::cos(a0), 0.0f, std::sin(a0)), d1(std::cos(a1), 0.0f, std::sin(a1));
    const Vec3 b0 = d0 * p.bottom + Vec3(0, p.y - h, 0), b1 = d1 * p.bottom + Vec3(0, p.y - h, 0);
    const Vec3 t0 = d0 * p.top + Vec3(0, p.y + h, 0), t1 = d1 * p.top + Vec3(0, p.y + h, 0);
    const Vec3 n0 = glm::normalize(d0 + Vec3(0, slope, 0)), n1 = glm::normalize(d1 + Vec3(0, slope, 0));
    const float u0 = float(i) / float(p.sides), u1 = float(i + 1) / float(p.sides);
    // Two triangles per side with no shared indices. The normals at a0 and a1 differ, so light
    // runs smoothly around the piece, while the caps below get their own flat normals and a hard
    // rim.
    for (auto [v, n, uv] : {std::tuple{b0, n0, Vec2(u0, 1)}, std::tuple{t1, n1, Vec2(u1, 0)}, std::tuple{b1, n1, Vec2(u1, 1)},
                            std::tuple{b0, n0, Vec2(u0, 1)}, std::tuple{t0, n0, Vec2(u0, 0)}, std::tuple{t1, n1, Vec2(u1, 0)}}) {
      a.positions.push_back(v);
      a.normals.push_back(n);
      a.uvs.push_back(uv);
    }
    // Caps.
    for (auto [c, e0, e1, n] : {std::tuple{Vec3(0, p.y + h, 0), t1, t0, Vec3(0, 1, 0)}, std::tuple{Vec3(0, p.y - h, 0), b0, b1, Vec3(0, -1, 0)}}) {
      for (const Vec3& v : {c, e0, e1}) {
        a.positions.push_back(v);
        a.normals.push_back(n);
        a.uvs.push_back(Vec2(0.5f + v.x * 8.0f, 0.5f + v.z * 8.0f));
      }
    }
  }
  MeshData d;
  d.name = std::string("potion_") + p.name;
  d.add_surface(std::move(a));
  return Mesh::create(std::move(d));
}

// Cache used by every bottle. The liquids and cubes are filled on first use of a kind, so editing
// one of these materials changes all the bottles that use it.
struct Shared {
  std::map<std::string, std::shared_ptr<Mesh>> parts;
  std::shared_ptr<StandardMaterial3D> glass, cork;
  std::map<std::string, std::shared_ptr<StandardMaterial3D>> liquids;
  MeshData cube;
  std::map<std::string, std::shared_ptr<Mesh>> cubes;  // the splash's, in each kind's glow
};

// The splash of a shattered brew: one burst, gone once its cubes have fallen.
class SplashBurst : public CPUParticles3D {
 public:
  // Longer than the 0.7 s particle lifetime set in _splash. All the cubes start at once, so the
  // last has gone before the node frees itself.
  static constexpr double LAST = 1.2;
  SplashBurst() : CPUParticles3D("PotionSplash") {}
  void enter_tree() override {
    CPUParticles3D::enter_tree();
    set_process(true);
  }
  void process(double dt) override {
    CPUParticles3D::process(dt);
    _t += dt;
    if (_t >= LAST) queue_free();
  }

 private:
  double _t = 0.0;
};
// Created on the first call and kept until the program ends.
Shared& shared() {
  static Shared s;
  return s;
}

std::shared_ptr<Texture> pixel_texture(const std::vector<Color>& colours, int size, uint32_t seed) {
  return Texture::from_image(Potion::pixel_image(colours, size, seed), false);
}

}  // namespace

// Each entry is an id, the liquid's colour and the glow's colour. The first entry doubles as the
// fallback of kind_of, so reordering the table changes what an unknown id looks like.
const std::array<Potion::Kind, 5> Potion::KINDS = {{
    {Potions::GIANT, {0.25f, 0.9f, 0.3f, 1.0f}, {0.35f, 1.0f, 0.4f, 1.0f}},
    {Potions::SMALL, {0.25f, 0.5f, 1.0f, 1.0f}, {0.4f, 0.65f, 1.0f, 1.0f}},
    {Potions::SPEED, {1.0f, 0.85f, 0.2f, 1.0f}, {1.0f, 0.9f, 0.35f, 1.0f}},
    {Potions::LOWGRAV, {0.6f, 0.4f, 0.95f, 1.0f}, {0.7f, 0.5f, 1.0f, 1.0f}},
    {Potions::BOTTLE, {0.8f, 0.9f, 1.0f, 1.0f}, {0.8f, 0.9f, 1.0f, 1.0f}},
}};

// Never fails: an unknown id yields the first kind. Callers that must tell the difference ask
// known first, as activate does.
const Potion::Kind& Potion::kind_of(const std::string& id) {
  for (const Kind& k : KINDS)
    if (id == k.id) return k;
  return KINDS[0];
}

bool Potion::known(const std::string& id) {
  for (const Kind& k : KINDS)
    if (id == k.id) return true;
  return false;
}

// Fills a square with random picks from the palette. The same seed and palette give the same
// picture; a size below 1 becomes 1, and an empty palette gives plain white.
Image Potion::pixel_image(const std::vector<Color>& colours, int size, uint32_t seed) {
  size = std::max(size, 1);
  Image img(size, size, Image::Format::RGBA8);
  Rng r(seed);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      img.set_pixel(x, y, colours.empty() ? Color(1, 1, 1, 1) : colours[r.randi() % colours.size()]);
  return img;
}

void Potion::build_shared() {
  Shared& s = shared();
  // The glass material doubles as the "already built" mark, so the accessors below can call this
  // each time at little cost.
  if (s.glass) return;
  for (const Part& p : PARTS) s.parts[p.name] = cylinder(p);
  s.glass = StandardMaterial3D::create();
  s.glass->albedo_color = GLASS;
  s.glass->transparency = Transparency::ALPHA;
  s.glass->roughness = 0.2f;
  s.glass->metallic_specular = 0.9f;
  s.cork = StandardMaterial3D::create();
  s.cork->albedo_texture =
      pixel_texture({Color(0.62f, 0.42f, 0.22f), Color(0.5f, 0.33f, 0.17f), Color(0.7f, 0.5f, 0.28f)}, 4, 3);
  s.cork->texture_filter = TextureFilter::NEAREST;
  s.cork->roughness = 1.0f;
  MeshArrays a;
  // Builds a cube of edge 1 from six faces, two per axis; _splash shrinks it through the particle
  // scale.
  for (int f = 0; f < 6; ++f) {
    const int axis = f / 2;
    const float sign = f % 2 ? -1.0f : 1.0f;
    Vec3 n(0.0f), u(0.0f), v(0.0f);
    n[axis] = sign;
    u[(axis + 1) % 3] = 0.5f;
    // The sign on v keeps u x v pointing outward on both faces of an axis. For f = 1 the normal is
    // -x, u is +y and v is -z, and their cross product is -x again; without the sign that face
    // would be wound the wrong way.
    v[(axis + 2) % 3] = 0.5f * sign;
    const Vec3 c = n * 0.5f;
    for (const Vec3& q : {c - u - v, c + u - v, c + u + v, c - u - v, c + u + v, c - u + v}) {
      a.positions.push_back(q);
      a.normals.push_back(n);
    }
  }
  s.cube.name = "potion_splash";
  s.cube.add_surface(std::move(a));
}

// Returns null for a name that is not in PARTS.
std::shared_ptr<Mesh> Potion::part_mesh(const std::string& part) {
  build_shared();
  auto it = shared().parts.find(part);
  return it == shared().parts.end() ? nullptr : it->second;
}

std::shared_ptr<Material> Potion::glass_material() {
  build_shared();
  return shared().glass;
}

std::shared_ptr<Material> Potion::cork_material() {
  build_shared();
  return shared().cork;
}

std::shared_ptr<Material> Potion::liquid_material(const std::string& id) {
  build_shared();
  const Kind& k = kind_of(id);
  // Keyed by the resolved kind and not by the id passed in, so unknown ids share the first kind's
  // material and add no entries.
  auto& m = shared().liquids[k.id];
  if (!m) {
    m = StandardMaterial3D::create();
    const Color c = k.liquid;
    m->albedo_texture = pixel_texture({c, darkened(c, 0.2f), lightened(c, 0.25f)}, 6, 5);
    m->texture_filter = TextureFilter::NEAREST;
    m->emission_enabled = true;
    m->emission = k.glow;
    m->emission_energy = 0.7f;
    m->roughness = 0.5f;
  }
  return m;
}

Potion::Potion() : Node3D("Potion") { _press_age.fill(INF); }

// Also covers a bottle destroyed after it was listed, since step walks this list and dereferences
// its entries.
Potion::~Potion() { std::erase(all, this); }

// Makes the body, its visible parts and the cork, hidden and frozen. Both activate and enter_tree
// call it, so a bottle can be activated before it joins the tree; the check on _body makes the
// second call do nothing.
void Potion::_build() {
  if (_body) return;
  build_shared();
  auto b = std::make_unique<RigidBody3D>("Body");
  b->set_collision_layer(LAYER);
  b->set_collision_mask(WORLD_MASK | LAYER);
  b->set_freeze(true);
  // A thrown bottle is small and fast; continuous collision detection keeps it from passing
  // through a thin wall between two ticks.
  b->set_ccd(true);
  // step reads colliding_bodies to notice the impact of a throw, which needs contacts to be
  // reported.
  b->set_max_contacts_reported(2);
  b->set_meta("surface", std::string("plastic"));
  // The body moves in world space, so moving this node does not drag it along. That is why
  // positions are read from body_transform and not from the node.
  b->set_top_level(true);
  _shape = b->create_child<CollisionShape3D>("Shape", Shape3D::capsule(0.04f, 0.15f));
  _shape->set_disabled(true);
  auto part = [&](const char* name, const std::shared_ptr<Material>& mat) {
    auto* mi = b->create_child<MeshInstance3D>(name);
    mi->set_mesh(part_mesh(name));
    mi->set_surface_override_material(0, mat);
    mi->set_cast_shadow(ShadowCasting::OFF);
    mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    return mi;
  };
  _liquid = part("liquid", liquid_material(kind));
  _liquid->no_outline = true;
  part("body", glass_material());
  part("shoulder", glass_material());
  part("neck", glass_material());
  _sound = b->create_child<AudioPlayer3D>("Sound");
  _sound->set_unit_size(4.0f);
  _sound->set_volume_db(-4.0f);
  // The node now owns the body; _body is only a pointer to it.
  _body = add_child(std::move(b));
  // The cork moves between the neck, a hand and the ground: a node of its own in world space.
  auto cork = std::make_unique<MeshInstance3D>("Cork");
  cork->set_mesh(part_mesh("cork"));
  cork->set_surface_override_material(0, cork_material());
  cork->set_cast_shadow(ShadowCasting::OFF);
  cork->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  cork->set_top_level(true);
  _cork = add_child(std::move(cork));
  Outline::items(_body);
  Outline::items(_cork);
  _body->set_visible(false);
  _cork->set_visible(false);
}

void Potion::enter_tree() {
  _build();
  // Removing first keeps a bottle that enters the tree again from being listed twice. It goes to
  // the end, and that order settles ties in step.
  std::erase(all, this);
  all.push_back(this);
  set_physics_process(active);
  set_process(false);
}

void Potion::exit_tree() {
  std::erase(all, this);
  // A claim left behind would keep that hand from taking anything else.
  _release_claims();
}

// The player's size factor, by which the reaches and the held bottle are multiplied. Without a
// player, or with a zero, negative or non-finite scale, it is 1.
float Potion::_bs() const {
  MonkePlayer* p = player.get();
  return p && std::isfinite(p->body_scale) && p->body_scale > 0.0f ? p->body_scale : 1.0f;
}

bool Potion::_grip(int h) const {
  MonkePlayer* p = player.get();
  return p && p->grip[size_t(h)];
}

bool Potion::_sword_hand(int h) const {
  MonkeSword* s = sword.get();
  return s && s->holder == h;
}

Transform3D Potion::body_transform() const { return _body ? _body->global_transform() : global_transform(); }
Vec3 Potion::pos() const { return body_transform().origin; }
Vec3 Potion::up() const { return safe_normalize(body_transform().basis.y(), Vec3(0, 1, 0)); }
Vec3 Potion::cork_pos() const { return body_transform().xform(Vec3(0.0f, CORK_Y, 0.0f)); }
Vec3 Potion::mouth_pos() const { return body_transform().xform(Vec3(0.0f, NECK_TOP, 0.0f)); }

// Takes the position from the avatar's grip and the rotation from the tracked hand. Without an
// avatar in the tree, or with a non-finite grip, the plain hand serves; without a player, this
// node's own transform.
Transform3D Potion::grip_point(int h) const {
  MonkePlayer* p = player.get();
  if (!p) return global_transform();
  const Transform3D hand = p->hand_transform(h);
  MonkeAvatar* a = avatar.get();
  if (!a || !a->is_inside_tree()) return hand;
  const Transform3D g = a->grip_transform(h);
  if (!g.is_finite()) return hand;
  return Transform3D(hand.basis.orthonormalized(), g.origin);
}

void Potion::_freeze_at(const Transform3D& xf) {
  if (!_body) return;
  _body->set_freeze(true);
  _body->set_linear_velocity(Vec3(0.0f));
  _body->set_angular_velocity(Vec3(0.0f));
  // The incoming basis may already carry a scale. Orthonormalizing first makes the bottle's size
  // exactly _scale instead of multiplying the two.
  _body->set_global_transform(Transform3D(xf.basis.orthonormalized() * Basis::from_scale(Vec3(_scale)), xf.origin));
}

// Takes the hand unless another item has it. Claiming a hand this bottle already has succeeds
// again and changes nothing.
bool Potion::_claim(int h) {
  auto& slot = Fruit::claimed[size_t(h)];
  if (slot && slot != this) return false;
  slot = this;
  return true;
}

void Potion::_release_claims() {
  for (auto& c : Fruit::claimed)
    if (c == this) c = nullptr;
}

// Accepts -1 for "no hand", so callers can pass held or cork_hand unchecked.
void Potion::_buzz(int hand, float amp, float secs) const {
  MonkePlayer* p = player.get();
  if (p && hand >= 0 && hand < 2) p->pulse(hand, amp, secs);
}

void Potion::_play(const std::shared_ptr<AudioSample>& s, float pitch) {
  if (!_sound || !s) return;
  _sound->set_stream(s);
  _sound->set_pitch_scale(pitch);
  _sound->play();
}

// Puts the bottle into the world as new, wiping whatever its last use left behind. An unknown kind
// becomes GIANT and a bad scale becomes 1. Only the empty BOTTLE starts without a cork.
void Potion::activate(const std::string& k, const Transform3D& at, float scale) {
  _build();
  kind = known(k) ? k : Potions::GIANT;
  funsies = false;
  kept = false;
  _liquid->set_surface_override_material(0, liquid_material(kind));
  active = true;
  corked = kind != Potions::BOTTLE;
  loose = thrown = false;
  _liquid->set_visible(kind != Potions::BOTTLE);
  _release_claims();
  held = cork_hand = -1;
  _sip_t = _cork_left = 0.0;
  _friend = 0;
  _held_t = 0.0;
  _cork_state = corked ? Cork::SEATED : Cork::HIDDEN;
  for (int h = 0; h < 2; ++h) {
    _track[size_t(h)].clear();
    _hand_vel[size_t(h)] = Vec3(0.0f);
    _last_hand[size_t(h)].reset();
    _press_age[size_t(h)] = INF;
    // A hand already closed when the bottle appears does not count as a press: with the age at INF
    // and the grip remembered as closed, it must open and close again to grab.
    _was_grip[size_t(h)] = _grip(h);
  }
  _scale = std::isfinite(scale) && scale > 0.0f ? scale : 1.0f;
  _freeze_at(at);
  _home = at.origin;
  _shape->set_disabled(false);
  _body->set_visible(true);
  _place_cork();
  set_physics_process(true);
}

// Takes the bottle out of play but keeps its nodes for the next activate. The kind is left as it
// was, and _splash still reads it afterwards.
void Potion::deactivate() {
  _release_claims();
  held = cork_hand = -1;
  active = false;
  loose = thrown = false;
  if (_body) {
    _shape->set_disabled(true);
    _body->set_freeze(true);
    _body->set_visible(false);
    _cork->set_visible(false);
  }
  set_physics_process(false);
  set_process(false);
}

// Puts the bottle into a hand without a grab. It fails when the bottle is inactive, the hand index
// is not 0 or 1, or another item has claimed that hand.
bool Potion::hold(int h) {
  if (!active || h < 0 || h > 1) return false;
  if (!_claim(h)) return false;
  held = h;
  _held_t = 0.0;
  thrown = false;
  // The hand counts as already closed, so step sees no new press. If the grip is in fact open, the
  // next step lets the bottle go.
  _was_grip[size_t(h)] = true;
  _press_age[size_t(h)] = INF;
  _scale = _bs();
  _freeze_at(grip_point(h));
  set_process(true);
  return true;
}

// Turns an empty bottle into a brew, open, with its cork floating beside it at LOOSE_CORK until a
// hand takes it and seats it. Anything but an active empty bottle and a real brew is refused.
bool Potion::fill(const std::string& brew) {
  if (!active || kind != Potions::BOTTLE || !Potions::is_brew(brew)) return false;
  kind = brew;
  _liquid->set_surface_override_material(0, liquid_material(kind));
  _liquid->set_visible(true);
  corked = false;
  loose = true;
  _cork_state = Cork::LOOSE;
  _place_cork();
  _play(SynthSfx::plop(), 1.2f);
  _buzz(held, 0.5f, 0.08f);
  return true;
}

// Only marks the bottle open. The cork stays wherever _cork_state puts it, so a pulled cork
// remains in the hand until step sees that hand open.
void Potion::pop_cork() {
  if (!corked) return;
  corked = false;
  _play(SynthSfx::cork_pop(), _rng.randf_range(0.95f, 1.1f));
  _buzz(held, 0.5f, 0.06f);
  _buzz(cork_hand, 0.7f, 0.05f);
  corked_off.emit();
}

void Potion::lose_cork() {
  corked = false;
  loose = false;
  _cork_state = Cork::HIDDEN;
  _place_cork();
}

void Potion::cork_in() {
  if (!loose) return;
  // The hand holding the bottle keeps its claim; only a separate cork hand is freed.
  if (cork_hand >= 0 && Fruit::claimed[size_t(cork_hand)] == this && cork_hand != held) Fruit::claimed[size_t(cork_hand)] = nullptr;
  cork_hand = -1;
  loose = false;
  corked = true;
  _cork_state = Cork::SEATED;
  _place_cork();
  _play(SynthSfx::cork_pop(), 0.8f);
}

void Potion::drink() {
  if (!active || corked || kind == Potions::BOTTLE) return;
  // Read before deactivate, which resets held to -1; the buzz would otherwise reach no hand.
  const int h = held;
  const std::string k = kind;
  deactivate();
  _play(SynthSfx::gulp(), 1.0f);
  _buzz(h, 0.6f, 0.1f);
  Potions::drink(k);
  drunk.emit(k);
}

void Potion::feed_friend(int peer) {
  if (!active || kind == Potions::BOTTLE) return;
  const int h = held;
  const std::string k = kind;
  deactivate();
  _play(SynthSfx::gulp(), 1.1f);
  _buzz(h, 0.6f, 0.1f);
  // With no holding hand, hand 1 is reported.
  if (net) net->feed(peer, k, h < 0 ? 1 : h);
}

bool Potion::store() {
  Inventory* b = Fruit::bag.get();
  if (!b) b = bag.get();
  if (!b || !active || funsies) return false;
  // The bag is asked before anything changes, so when it takes nothing the bottle stays in play.
  if (b->add(kind, 1) < 1) return false;
  const int h = held;
  const std::string k = kind;
  deactivate();
  _buzz(h, 0.6f, 0.05f);
  stored.emit(k);
  return true;
}

// Returns how many the splash soaked, or 0 when the bottle is inactive or holds no brew.
int Potion::shatter() {
  if (!active || !Potions::is_brew(kind)) return 0;
  const Vec3 at = pos();
  const std::string k = kind;
  deactivate();
  const int soaked = Potions::splash(tree(), at, k);
  _splash(at);
  shattered.emit(k, soaked);
  return soaked;
}

void Potion::_splash(const Vec3& at) {
  // The burst hangs from the parent, so it does not depend on this bottle staying in the tree.
  // SplashBurst frees itself later, taking the sound with it.
  Node* host = parent() ? parent() : this;
  const Kind& k = kind_of(kind);
  auto burst = std::make_unique<SplashBurst>();
  CPUParticles3D* b = burst.get();
  b->set_amount(SPLASH_CUBES);
  b->one_shot = true;
  b->explosiveness = 1.0f;
  b->lifetime = 0.7f;
  b->direction = Vec3(0, 1, 0);
  b->spread = 70.0f;
  b->initial_velocity_min = 1.5f;
  b->initial_velocity_max = 3.5f;
  b->gravity = Vec3(0.0f, -9.8f, 0.0f);
  b->scale_amount_min = b->scale_amount_max = 0.05f;
  b->color = k.glow;
  auto& mesh = shared().cubes[k.id];
  if (!mesh) {
    auto mat = StandardMaterial3D::create();
    mat->albedo_color = k.glow;
    mat->emission_enabled = true;
    mat->emission = k.glow;
    mat->unshaded = true;
    mesh = Mesh::create(MeshData(shared().cube));
    mesh->set_surface_material(0, mat);
  }
  b->set_mesh(mesh);
  auto* snd = b->create_child<AudioPlayer3D>("Splat");
  snd->set_stream(SynthSfx::splat());
  // Ownership passes to the host here; b and snd stay usable because the host keeps the node
  // alive. The position is set only afterwards, as a global one needs the node's place in the
  // tree.
  host->add_child(std::move(burst));
  b->set_global_position(at);
  b->restart();
  snd->play();
}

// Draws the cork where _cork_state says. For FALLING it only keeps the cork visible, since step
// moves it down itself.
void Potion::_place_cork() {
  if (!_cork || !_body) return;
  const Transform3D bx = body_transform();
  switch (_cork_state) {
    case Cork::SEATED:
      _cork->set_visible(active);
      _cork->set_global_transform(Transform3D(bx.basis, bx.xform(Vec3(0.0f, CORK_Y, 0.0f))));
      break;
    case Cork::LOOSE:
      _cork->set_visible(active);
      _cork->set_global_transform(Transform3D(bx.basis, bx.xform(LOOSE_CORK)));
      break;
    case Cork::HAND:
      _cork->set_visible(active);
      if (cork_hand >= 0) {
        const Transform3D g = grip_point(cork_hand);
        // Still on the neck it keeps the bottle's turn; pulled, the hand's.
        _cork->set_global_transform(Transform3D((corked ? bx.basis.orthonormalized() : g.basis) * Basis::from_scale(Vec3(_scale)), g.origin));
      }
      break;
    case Cork::FALLING:
      _cork->set_visible(true);
      break;
    case Cork::HIDDEN:
      _cork->set_visible(false);
      break;
  }
}

void Potion::_place_held() {
  if (held >= 0) {
    // Read again on each call, so a held bottle grows or shrinks with the player.
    _scale = _bs();
    const Transform3D g = grip_point(held);
    _body->set_global_transform(Transform3D(g.basis.orthonormalized() * Basis::from_scale(Vec3(_scale)), g.origin));
  }
  _place_cork();
}

void Potion::process(double) {
  // Between physics steps the held bottle and cork keep up with the drawn hands.
  if (!active || (held < 0 && cork_hand < 0)) {
    // Nothing else needs to stop the per-frame updates on release: the first frame without a hand
    // on bottle or cork ends them, and hold or a grab starts them again.
    set_process(false);
    return;
  }
  _place_held();
}

void Potion::physics_process(double dt) { step(dt); }

// Decides what an opened hand means, in order: over the shoulder into the bag, then to another
// player, and otherwise a throw. It must be called while held is a valid hand, because the hand's
// slots are indexed with it.
void Potion::_let_go(const Vec3& at) {
  MonkePlayer* p = player.get();
  const int h = held;
  if (h >= 0 && Fruit::claimed[size_t(h)] == this) Fruit::claimed[size_t(h)] = nullptr;
  held = -1;
  if (p && Fruit::over_shoulder(p->head_transform(), at, _bs()) && store()) return;
  if (!funsies && net && net->try_give(kind, corked, at, h)) {
    _buzz(h, 0.5f, 0.06f);
    deactivate();
    return;
  }
  // Thrown: the hand's motion over its last samples.
  Vec3 v = _hand_vel[size_t(h)];
  const auto& tr = _track[size_t(h)];
  // Mean velocity from the oldest to the newest sample: 0.3 m over 0.1 s gives 3 m/s. With a
  // single sample the smoothed _hand_vel serves, and the 0.001 floor avoids dividing by zero.
  if (tr.size() >= 2) v = (tr.back().p - tr.front().p) / float(std::max(tr.back().t - tr.front().t, 0.001));
  if (!is_finite(v)) v = Vec3(0.0f);
  // The hand's own speed decides whether the bottle will break, before THROW_BOOST is applied. An
  // empty bottle never counts as thrown.
  thrown = Potions::is_brew(kind) && glm::length(v) > THROW_SHATTER;
  _since_throw = 0.0;
  _body->set_freeze(false);
  _body->set_linear_velocity(v * THROW_BOOST);
  _body->set_angular_velocity(Vec3(_rng.randf_range(-3.0f, 3.0f), 0.0f, _rng.randf_range(-3.0f, 3.0f)));
  _home = at;
  // Moves home from the hand to the ground below it, so the drop limit in step counts from there
  // and a release high up is not taken for a fall out of the world. With no hit, home stays at the
  // hand.
  if (PhysicsServer* ps = PhysicsServer::get()) {
    RayQuery q;
    q.from = at + Vec3(0.0f, 0.2f, 0.0f);
    q.to = at - Vec3(0.0f, 80.0f, 0.0f);
    q.mask = WORLD_MASK;
    RayResult r;
    if (ps->ray(q, r) && r.hit) _home = r.point;
  }
  if (!funsies) {
    kept = true;
    SharedDrops::dropped(this, kind, 1);
  }
}

// Counts how long an open bottle is held tipped at a mouth, the player's own first and then a
// friend's. Interrupting it restarts the count from zero.
void Potion::_sip(double dt) {
  MonkePlayer* p = player.get();
  if (!p) return;
  const float bs = _bs();
  const Transform3D head = p->head_transform();
  const Vec3 mouth = head.xform(MOUTH * bs);
  const bool tipped = glm::dot(up(), Vec3(0, 1, 0)) < TIP_DOT;
  const bool at_mouth = glm::length(mouth_pos() - mouth) < MOUTH_REACH * bs;
  // At the desk there is no free hand on the cork: a bottle brought to the mouth is uncorked.
  if (desk_uncork && corked && tipped && at_mouth && _held_t >= SIP_HOLD && cork_hand < 0) {
    // pop_cork gives the sound and the signal but leaves the cork drawn on the neck; lose_cork
    // then hides it.
    pop_cork();
    lose_cork();
  }
  if (corked || _held_t < SIP_HOLD) {
    _sip_t = 0.0;
    return;
  }
  if (tipped && at_mouth) {
    _friend = 0;
    _sip_t += dt;
    if (_sip_t >= SIP_TIME) drink();
    return;
  }
  if (tipped && kind != Potions::BOTTLE && net) {
    const int peer = net->mouth_peer(mouth_pos(), bs);
    if (peer != 0 && peer == _friend) {
      _sip_t += dt;
      if (_sip_t >= SIP_TIME) feed_friend(peer);
      return;
    }
    // A newly met mouth is only noted on this tick, with the count back at zero; counting starts
    // on the next tick that finds the same peer. Moving from one friend to another therefore never
    // carries time over.
    _friend = peer;
  }
  _sip_t = 0.0;
}

// One physics tick. The negated comparison also rejects a NaN dt. Endings that deactivate the
// bottle return at once, so the code after them does not act on a bottle out of play.
void Potion::step(double dt) {
  MonkePlayer* p = player.get();
  if (!active || !p || !(dt > 0.0) || !_body) return;
  _clock += dt;
  const float bs = _bs();
  // 1. The dropped cork falls and is gone.
  if (_cork_state == Cork::FALLING) {
    _cork_left -= dt;
    Transform3D cx = _cork->global_transform();
    cx.origin.y -= CORK_FALL_SPEED * float(dt);
    _cork->set_global_transform(cx);
    if (_cork_left <= 0.0) {
      _cork_state = Cork::HIDDEN;
      _place_cork();
    }
  }
  // 2. A thrown brew breaks on its first contact after leaving the hand.
  if (thrown && held < 0) {
    _since_throw += dt;
    // Contacts just after release are ignored, so a bottle let go while touching something does
    // not break in the hand.
    if (_since_throw > SHATTER_AFTER && !_body->colliding_bodies().empty()) {
      shatter();
      return;
    }
  }
  // 3. Strays go back to the pool.
  if (held < 0) {
    // Measured from home, which is where the bottle was activated or the ground under its last
    // release.
    const Vec3 off = pos() - _home;
    if (glm::length(off) > STRAY || off.y < -STRAY_DROP) {
      deactivate();
      return;
    }
  }
  const bool far = glm::length(p->global_position() - pos()) > REACH * bs;
  for (int h = 0; h < 2; ++h) {
    const size_t i = size_t(h);
    const Transform3D gx = grip_point(h);
    const Vec3 g = gx.origin;
    // Averages the old value with the new one to calm jitter: starting at rest, a steady 2 m/s
    // reads 1, then 1.5, then 1.75. On the first tick there is no earlier position, so nothing is
    // computed.
    if (_last_hand[i]) _hand_vel[i] = (_hand_vel[i] + (g - *_last_hand[i]) / float(dt)) * 0.5f;
    _last_hand[i] = g;
    // Old samples go only while the second one is also outside the window, so the track still
    // spans the whole window. With a window of 0.1 s at clock 1.0, samples at 0.85 and 0.95 both
    // stay.
    auto& tr = _track[i];
    tr.push_back({_clock, g});
    while (tr.size() > 2 && tr[1].t < _clock - THROW_WINDOW) tr.pop_front();
    const bool grip = _grip(h);
    const bool pressed_now = grip && !_was_grip[i];
    if (pressed_now) {
      _press_age[i] = 0.0;
    } else if (grip) {
      _press_age[i] += dt;
    } else {
      _press_age[i] = INF;
    }
    // A grip closed slightly before the hand arrives still grabs, as long as the press is no older
    // than GRAB_GRACE.
    const bool fresh = _press_age[i] <= GRAB_GRACE;
    const bool sword_hand = _sword_hand(h);
    const bool free = !Fruit::claimed[i];
    if (held < 0) {
      if (!far && fresh && free && !sword_hand && glm::length(g - pos()) < GRAB_RADIUS * bs) {
        // Only the nearest loose bottle takes the hand; at equal distance the older one.
        const float d = glm::length(g - pos());
        bool best = true;
        for (Potion* o : all) {
          if (o == this || !o->active || o->held >= 0) continue;
          const float od = glm::length(g - o->pos());
          if (od < d) best = false;
          if (od == d && std::find(all.begin(), all.end(), o) < std::find(all.begin(), all.end(), this)) best = false;
        }
        if (best && _claim(h)) {
          // Spends the press, so the same squeeze cannot also grab the cork later.
          _press_age[i] = INF;
          held = h;
          _held_t = 0.0;
          thrown = false;
          kept = kept || !funsies;
          _scale = bs;
          _freeze_at(gx);
          set_process(true);
        }
      }
    } else if (held == h) {
      if (!grip) {
        _let_go(g);
        // The return skips the update at the end of the loop, so the grip is recorded here.
        // Leaving is needed because _let_go may have deactivated the bottle.
        _was_grip[i] = grip;
        return;
      }
    } else {
      // The other hand: the cork, the loose cork, or a swap.
      if (cork_hand < 0 && corked && fresh && free && !sword_hand && glm::length(g - cork_pos()) < CORK_REACH * bs) {
        _press_age[i] = INF;
        // The cork is now in the hand, but corked stays true until it is pulled beyond PULL_DIST;
        // until then nothing can be drunk.
        cork_hand = h;
        _claim(h);
        _cork_state = Cork::HAND;
      } else if (cork_hand < 0 && loose && fresh && free && !sword_hand &&
                 glm::length(g - body_transform().xform(LOOSE_CORK)) < CORK_REACH * bs) {
        _press_age[i] = INF;
        cork_hand = h;
        _claim(h);
        _cork_state = Cork::HAND;
      } else if (pressed_now && free && cork_hand < 0 && !corked && !sword_hand && glm::length(g - pos()) < SWAP_RADIUS * bs) {
        // The old hand's slot is cleared while held still names it. A swap needs a press on this
        // very tick, without the grace time, and the old hand's press is already spent, so it does
        // not snatch the bottle straight back.
        if (Fruit::claimed[size_t(held)] == this) Fruit::claimed[size_t(held)] = nullptr;
        held = h;
        _claim(h);
      } else if (cork_hand == h) {
        if (loose) {
          if (!grip) {
            if (Fruit::claimed[i] == this) Fruit::claimed[i] = nullptr;
            cork_hand = -1;
            // A cork dropped before it was seated returns to its place beside the bottle and can
            // be taken again.
            _cork_state = Cork::LOOSE;
          } else if (glm::length(g - cork_pos()) < SEAT * bs) {
            cork_in();
          }
        } else if (!grip) {
          if (Fruit::claimed[i] == this) Fruit::claimed[i] = nullptr;
          cork_hand = -1;
          if (corked) {
            // Let go before it came free, the cork snaps back onto the neck.
            _cork_state = Cork::SEATED;
          } else {
            // A pulled cork cannot be put back: neither corked nor loose is set, so no hand can
            // take it while it falls.
            _cork_state = Cork::FALLING;
            _cork_left = CORK_FALL;
          }
        } else if (corked && glm::length(g - cork_pos()) > PULL_DIST * bs) {
          pop_cork();
        }
      }
    }
    _was_grip[i] = grip;
  }
  if (held >= 0) {
    _held_t += dt;
    _place_held();
    // Comes last, after the bottle was moved to the hand, so the mouth test uses this tick's
    // position and a drink that deactivates the bottle leaves nothing more to do.
    _sip(dt);
  } else {
    _place_cork();
  }
}

// ---------------------------------------------------------------- the effect receiver

PotionBody::PotionBody() : Node3D("PotionBody") {}

// Other code can find this node through the group, without a pointer to it.
void PotionBody::enter_tree() {
  add_to_group("potion_bodies");
  set_process(true);
}

void PotionBody::process(double) {
  // Keeps a fixed height above its target. When the target is gone or outside the tree, the node
  // stays at its last position.
  if (Node3D* f = follow.get(); f && f->is_inside_tree()) set_global_position(f->global_position() + Vec3(0.0f, ABOVE, 0.0f));
}

}  // namespace vt
