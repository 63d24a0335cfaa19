/*
 * Runs a fruit's whole life: resting at home, being grabbed, thrown, cut, smashed, eaten or
 * stored, then coming back or being removed. physics_process() drives it: it times out spent
 * fruit, detects impacts, and calls _hand_step() and _blade_test(), which lead to the operations.
 * Those that use up a fruit go through _go(), which sets gone and frees the hand; _restore() or
 * unpark() undoes this. The static lists all and claimed let fruits agree on which one a hand
 * takes. Fruits far from the player stop their own physics step, and FruitNapper wakes them when
 * the player may have come near.
 */
#include "world/fruit/fruit.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "game/rules/inventory.h"
#include "game/rules/tutorial_quests.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "ui/item_models.h"

namespace vt {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr float TOUCH_OFF = 0.5f;  // within this of home a basket fruit counts as at home
// Upper limit for the spin a throw can give, in radians per second.
constexpr float MAX_SPIN = 25.0f;

// One generator for all fruits, made on first use from a fixed seed.
Rng& rng() {
  static Rng r(0x5eedf00d);
  return r;
}

void each_mesh(Node* n, const std::function<void(MeshInstance3D&)>& fn) {
  if (!n) return;
  n->walk([&](Node* c) {
    if (auto* m = dynamic_cast<MeshInstance3D*>(c)) fn(*m);
  });
}

// The walk has no early stop here, so later nodes are still visited but no longer replace the
// first mesh found.
MeshInstance3D* first_mesh(Node* n) {
  MeshInstance3D* out = nullptr;
  if (n)
    n->walk([&](Node* c) {
      if (!out) out = dynamic_cast<MeshInstance3D*>(c);
    });
  return out;
}

// The transform of node n relative to an ancestor (the ancestor's own transform left out).
Transform3D relative_to(const Node* n, const Node* ancestor) {
  // Each parent's transform is multiplied on the left on the way up, and nodes that are not Node3D
  // add nothing. If ancestor is not above n, the loop runs to the root.
  Transform3D t;
  for (const Node* c = n; c && c != ancestor; c = c->parent())
    if (auto* c3 = dynamic_cast<const Node3D*>(c)) t = c3->transform() * t;
  return t;
}

// Transforms all eight corners and boxes them again, so the result still encloses a rotated box.
// The bits of i choose the corner: i = 5 takes the far x, near y and far z sides.
AABB transformed(const AABB& b, const Transform3D& t) {
  AABB out;
  bool first = true;
  for (int i = 0; i < 8; ++i) {
    Vec3 c(i & 1 ? b.position.x + b.size.x : b.position.x, i & 2 ? b.position.y + b.size.y : b.position.y,
           i & 4 ? b.position.z + b.size.z : b.position.z);
    Vec3 p = t.xform(c);
    // The first corner starts the box; expanding a default one could pull in a point that is not
    // part of the shape.
    if (first) {
      out = AABB(p, Vec3(0.0f));
      first = false;
    } else {
      out = out.expand(p);
    }
  }
  return out;
}

Vec3 random_spin(float r) { return Vec3(rng().randf_range(-r, r), rng().randf_range(-r, r), rng().randf_range(-r, r)); }

// Shortens v to length l and keeps its direction; shorter vectors, and zero, pass unchanged.
Vec3 limited(const Vec3& v, float l) {
  const float n = glm::length(v);
  return n > l && n > 0.0f ? v * (l / n) : v;
}

}  // namespace

void FruitBody::global_transform_changed() {
  RigidBody3D::global_transform_changed();
  // Transform notices are switched on only during a nap, so this catches a sleeping fruit being
  // moved by something else. The zero dt wakes it without running a physics step.
  if (fruit && fruit->napping() && !fruit->_still_napping()) fruit->_wake_now(0.0, tree() ? tree()->physics_frames() : 0);
}

const std::vector<std::pair<std::string, Fruit::Colours>>& Fruit::KINDS() {
  static const std::vector<std::pair<std::string, Colours>> k = {
      {"orange", {Color(1.0f, 0.55f, 0.1f), Color(0.75f, 0.38f, 0.05f), Color(1.0f, 0.75f, 0.3f), Color(1.0f, 0.6f, 0.1f)}},
      {"green", {Color(0.45f, 0.85f, 0.2f), Color(0.25f, 0.55f, 0.1f), Color(0.8f, 1.0f, 0.55f), Color(0.55f, 0.95f, 0.25f)}},
      {"banana", {Color(1.0f, 0.85f, 0.2f), Color(0.5f, 0.35f, 0.1f), Color(0.95f, 0.88f, 0.62f), Color(1.0f, 0.95f, 0.6f)}},
  };
  return k;
}

// The pointer leads into the static table and stays valid. Kinds without an entry, such as
// coconut, give null, so callers carry a fallback colour.
const Fruit::Colours* Fruit::colours(const std::string& kind) {
  for (const auto& [k, c] : KINDS())
    if (k == kind) return &c;
  return nullptr;
}

bool Fruit::edible(const std::string& k) { return k == "orange" || k == "green" || k == "banana"; }

Fruit::Fruit() : Node3D("Fruit") {}

// Takes the fruit out of each static list that holds raw pointers; one left behind would dangle
// for the other fruits and the napper.
Fruit::~Fruit() {
  for (auto& c : claimed)
    if (c == this) c = nullptr;
  std::erase(all, this);
  std::erase(FruitNapper::list, this);
}

void Fruit::set_kind(const std::string& k) {
  if (k == kind) return;
  kind = k;
  // Outside the tree only the name changes, and the models are made later by enter_tree().
  if (is_inside_tree()) {
    _build();
    _attach_halves();
  }
}

// ---------------------------------------------------------------- model builders

std::unique_ptr<Node3D> Fruit::half_scene(const std::string& k, int i) {
  auto wrap = std::make_unique<Node3D>(i == 0 ? "HalfA" : "HalfB");
  if (k == "banana") {
    if (auto split = ResourceCache::get().scene(BANANA_SPLIT)) {
      auto model = ModelScene::instantiate(split);
      if (model) {
        // The split model holds both halves, so the unwanted one is removed and the box below
        // measures just the half that stays.
        if (Node* other = model->find_child(i == 0 ? "HalfB" : "HalfA")) other->parent()->remove_child(other);
        AABB box;
        bool first = true;
        each_mesh(model.get(), [&](MeshInstance3D& m) {
          if (!m.mesh()) return;
          AABB b = transformed(m.mesh()->aabb(), m.transform());
          box = first ? b : box.merge(b);
          first = false;
        });
        // The small floor keeps the division below valid when no mesh gave the box a size.
        const float longest = std::max({box.size.x, box.size.y, box.size.z, 1e-4f});
        const float s = 0.2f / longest;
        const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), float(M_PI) * 0.5f);
        const Vec3 centre = box.position + box.size * 0.5f;
        // Scales the longest side to 0.2 and moves the box centre to the origin, so a half turns
        // about its own middle.
        model->set_transform(Transform3D(turn * Basis::from_scale(Vec3(s)), -(turn.xform(centre * s))));
        wrap->add_child(std::move(model));
        return wrap;
      }
    }
    // Second choice: without the split model, each half is the whole banana squeezed to half its
    // width.
    auto whole = ModelScene::load(BANANA_WHOLE);
    if (!whole) {
      log_warn("Fruit: the banana model is missing; a plain half stands in");
    } else {
      MeshInstance3D* m = first_mesh(whole.get());
      AABB box = m && m->mesh() ? m->mesh()->aabb() : AABB(Vec3(-0.5f), Vec3(1.0f));
      const float s = 0.2f / std::max({box.size.x, box.size.y, box.size.z, 1e-4f});
      const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), float(M_PI) * 0.5f);
      const Basis squash = Basis::from_scale(Vec3(0.5f, 1.0f, 1.0f));
      const Vec3 centre = turn.xform(box.position + box.size * 0.5f) * s;
      const AABB turned = transformed(box, Transform3D(turn, Vec3(0.0f)));
      // Each squeezed half moves a quarter of the full width outward so that the two meet in the
      // middle. For a width of 0.04 the halves are 0.02 wide and sit at +0.01 and -0.01.
      const float shift = turned.size.x * s * 0.25f * (i == 0 ? 1.0f : -1.0f);
      Transform3D t(squash * turn * Basis::from_scale(Vec3(s)), Vec3(-centre.x * 0.5f + shift, -centre.y, -centre.z));
      whole->set_transform(t);
      wrap->add_child(std::move(whole));
      return wrap;
    }
  }
  auto model = ModelScene::load(MODEL);
  if (!model) {
    static bool said = false;
    // Logged once per run, since this path is taken again for each half that is built.
    if (!said) log_warn("Fruit: the fruit model is missing; a plain ball half stands in");
    said = true;
    auto m = std::make_unique<MeshInstance3D>("FruitHalf");
    MeshData d;
    d.add_surface(PrimitiveMeshes::sphere(0.5f * 0.805f / 0.805f, 1.0f, 8, 4));
    m->set_mesh(Mesh::create(std::move(d)));
    model = std::make_unique<ModelRoot>("Fruit");
    model->add_child(std::move(m));
  }
  // The half's own node carries the half turn (half_turn), so putting a half into a cut piece
  // turned by it keeps the peel outward.
  const float s = SIZE / 1.61f;
  model->set_transform(Transform3D(Basis::from_scale(Vec3(s)), Vec3(0.0f)));
  wrap->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), half_turn(k, i)), Vec3(0.0f)));
  wrap->add_child(std::move(model));
  return wrap;
}

// Both halves of a round fruit use the same model, so the second is turned by 180 degrees; the
// banana's halves are already made for their sides.
float Fruit::half_turn(const std::string& k, int i) { return (k == "banana" || i == 0) ? 0.0f : float(M_PI); }

// Returns the peel material first and the cut face second. The pair is cached per kind and shared
// by all fruits of it, so changing a returned material changes them all.
std::array<std::shared_ptr<Material>, 2> Fruit::materials(const std::string& k) {
  static std::map<std::string, std::array<std::shared_ptr<Material>, 2>> cache;
  if (auto it = cache.find(k); it != cache.end()) return it->second;
  std::array<std::shared_ptr<Material>, 2> out;
  const Colours* c = colours(k);
  if (k == "banana") {
    // A banana takes its materials from its own model's surfaces, and plain colours fill whichever
    // is missing. half_scene() does not call back into materials(), so this cannot recurse.
    auto h = half_scene("banana", 0);
    MeshInstance3D* m = first_mesh(h.get());
    if (m && m->mesh()) {
      out[0] = m->mesh()->surface_material(0);
      if (m->mesh()->surface_count() > 1) out[1] = m->mesh()->surface_material(1);
    }
    if (!out[0]) {
      auto p = StandardMaterial3D::create();
      p->albedo_color = c ? c->peel : Color(1, 0.85f, 0.2f);
      out[0] = p;
    }
    if (!out[1]) {
      auto f = StandardMaterial3D::create();
      f->albedo_color = c ? c->flesh : Color(0.95f, 0.88f, 0.62f);
      out[1] = f;
    }
  } else {
    std::shared_ptr<Texture> tex;
    if (auto img = ResourceCache::get().image(TEX)) tex = Texture::from_image(*img);
    if (auto shader = Shader::load(PEEL)) {
      auto p = ShaderMaterial::create(shader);
      if (tex) p->set_texture("tex", tex);
      p->set_param("tint", c ? c->peel : Color(1, 1, 1));
      p->set_param("spot_color", c ? c->spot : Color(0.5f, 0.5f, 0.5f));
      out[0] = p;
    } else {
      auto p = StandardMaterial3D::create();
      p->albedo_color = c ? c->peel : Color(1, 1, 1);
      out[0] = p;
    }
    auto f = StandardMaterial3D::create();
    f->albedo_texture = tex;
    f->texture_filter = TextureFilter::NEAREST;
    f->albedo_color = c ? c->flesh : Color(1, 1, 1);
    // The wet cut face is bright whichever way the half lies: it takes no shade.
    f->unshaded = true;
    out[1] = f;
  }
  cache[k] = out;
  return out;
}

std::shared_ptr<Mesh> Fruit::nut_mesh() {
  static std::shared_ptr<Mesh> m;
  // A null result is not remembered: the mesh is asked for again on the next call.
  if (!m) m = ItemModels::mesh("coconut");
  return m;
}

// ---------------------------------------------------------------- life in the scene

void Fruit::_build() {
  // remove_child() hands back ownership and reset() destroys the node at once. Halves inside
  // flying pieces must have been dropped from the list before this, which _clear_pieces() does.
  for (Node3D* h : halves)
    if (h && h->parent()) h->parent()->remove_child(h).reset();
  halves.clear();
  // A coconut is one piece, so halves then holds a single entry; code that loops over halves must
  // not assume two.
  if (kind == "coconut") {
    auto nut = std::make_unique<Node3D>("Nut");
    auto mi = std::make_unique<MeshInstance3D>("NutMesh");
    mi->set_mesh(nut_mesh());
    mi->set_scale(Vec3(NUT_SIZE));
    mi->set_layer_mask(HALF_LAYER);
    mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    nut->add_child(std::move(mi));
    halves.push_back(add_child(std::move(nut)));
  } else {
    auto mats = materials(kind);
    for (int i = 0; i < 2; ++i) {
      auto h = half_scene(kind, i);
      each_mesh(h.get(), [&](MeshInstance3D& m) {
        // Surface 1 is the cut face and gets the flesh material; any other surface gets the peel.
        if (m.mesh())
          for (int s = 0; s < m.mesh()->surface_count(); ++s) m.set_surface_override_material(s, s == 1 ? mats[1] : mats[0]);
        m.set_layer_mask(HALF_LAYER);
        m.set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
      });
      halves.push_back(add_child(std::move(h)));
    }
  }
  _fresh_halves = true;
}

// Moves the halves into the body, keeping their local transforms.
void Fruit::_attach_halves() {
  // On the first entry into the tree the body does not exist yet; enter_tree() calls again once it
  // does.
  if (!_body) return;
  for (Node3D* h : halves) {
    if (!h || h->parent() == _body) continue;
    // The local transform is saved and put back because the half must keep its place relative to
    // its new parent, not its place in the world.
    const Transform3D local = h->transform();
    h->reparent(_body);
    h->set_transform(local);
  }
  _fresh_halves = false;
}

void Fruit::enter_tree() {
  if (halves.empty()) _build();
  set_process(false);
  // Home is wherever the fruit enters the tree; straying, being left out and coming back are all
  // measured from here.
  _home = global_transform();
  // Erasing first keeps a fruit that re-enters the tree from being listed twice.
  std::erase(all, this);
  all.push_back(this);
  ++stirred;
  if (!_body) {
    auto b = std::make_unique<FruitBody>();
    b->fruit = this;
    b->set_collision_layer(LAYER);
    b->set_collision_mask(WORLD_MASK | LAYER);
    // Starts frozen, so a fruit hangs or lies where it was placed until something throws or drops
    // it.
    b->set_freeze(true);
    // Contact reports are needed by _on_bump() and by the colliding_bodies() check in
    // physics_process().
    b->set_max_contacts_reported(2);
    b->set_ccd(true);
    std::shared_ptr<Shape3D> shape;
    if (kind == "banana") {
      shape = Shape3D::capsule(0.028f, 0.2f);
    } else {
      shape = Shape3D::sphere(kind == "coconut" ? NUT_SIZE * 0.5f : SIZE * 0.5f);
    }
    auto* cs = b->create_child<CollisionShape3D>("Shape", shape);
    // The capsule lies along the fruit's z axis.
    if (kind == "banana") cs->set_transform(Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), float(M_PI) * 0.5f), Vec3(0.0f)));
    // The body moves independently of the Fruit node, so the fruit's real position is
    // body_position(), not the node's own transform.
    b->set_top_level(true);
    _body = add_child(std::move(b));
    // Any scale on the node is stripped here, as the collision shape is already made at its final
    // size.
    _body->set_global_transform(Transform3D(_home.basis.orthonormalized(), _home.origin));
    _body->body_entered.connect(this, [this](Node* other) { _on_bump(other); });
  }
  _attach_halves();
  if (!_parked) set_physics_process(true);
}

void Fruit::exit_tree() {
  std::erase(all, this);
  _unnap();
  _let_go();
}

void Fruit::process(double) {
  // Only while held: the fruit follows the grip point every frame.
  if (_held < 0 || !_body || gone) {
    set_process(false);
    return;
  }
  // The physics step places the fruit too; doing it again for each rendered frame keeps it from
  // trailing behind the hand.
  _body->set_global_transform(grip_point(_held));
}

Vec3 Fruit::body_position() const { return _body ? _body->global_position() : global_position(); }

bool Fruit::resting() const { return _body && !gone && _held < 0 && _body->frozen() && _pieces.empty(); }

bool Fruit::net_loose() const { return one_shot && !gone && _held < 0; }

Vec3 Fruit::net_pos() const { return body_position(); }

Transform3D Fruit::grip_point(int i) const {
  MonkePlayer* p = player.get();
  if (!p) return global_transform();
  const Transform3D hand = p->hand_transform(i);
  MonkeAvatar* a = avatar.get();
  if (!a || !a->is_inside_tree()) return hand;
  const Transform3D g = a->grip_transform(i);
  if (!g.is_finite()) return hand;
  // The position comes from the avatar's grip but the orientation from the tracked hand. A missing
  // avatar or a grip that is not finite falls back to the hand alone.
  return Transform3D(hand.basis.orthonormalized(), g.origin);
}

void Fruit::_freeze_at(const Transform3D& t) {
  if (!_body) return;
  _body->set_freeze(true);
  // Velocities are cleared so that old motion does not return when the body is unfrozen.
  _body->set_linear_velocity(Vec3(0.0f));
  _body->set_angular_velocity(Vec3(0.0f));
  _body->set_global_transform(t);
}

void Fruit::_let_go() {
  // The claim is released only if it is still this fruit's own, so another fruit's hold on that
  // hand is left alone.
  if (_held >= 0 && claimed[size_t(_held)] == this) claimed[size_t(_held)] = nullptr;
  _held = -1;
  set_process(false);
}

// Old positions must not be compared with new ones after a gap: the jump would look like a very
// fast hand or blade.
void Fruit::_forget_samples() {
  _prev.clear();
  for (auto& t : _track) t.clear();
  _hand_vel = {Vec3(0.0f), Vec3(0.0f)};
}

void Fruit::_hide_halves() {
  for (Node3D* h : halves)
    if (h) h->set_visible(false);
}

void Fruit::_clear_pieces() {
  // The halves flying in the pieces go with them.
  std::erase_if(halves, [this](Node3D* h) { return std::find(_pieces.begin(), _pieces.end(), h->parent()) != _pieces.end(); });
  for (RigidBody3D* p : _pieces)
    if (p && p->parent()) p->queue_free();
  _pieces.clear();
}

// Common first step of every way a fruit ends. It lets go of the hand, freezes the body and zeroes
// its velocity, so callers have to read the holding hand and the motion before calling it.
void Fruit::_go() {
  _unnap();
  gone = true;
  _t = 0.0;
  _let_go();
  if (_body) {
    _body->set_freeze(true);
    _body->set_linear_velocity(Vec3(0.0f));
    // Without layers or mask the hidden body no longer touches anything while the fruit is gone.
    _body->set_collision_layer(0);
    _body->set_collision_mask(0);
  }
  ++stirred;
}

void Fruit::_restore() {
  gone = false;
  _flung = false;
  _forget_samples();
  _thrown_at = -1.0;
  _thrown_by = -1;
  _left_t = 0.0;
  // Pieces go before the rebuild, so _build() finds only halves that still exist.
  _clear_pieces();
  _build();
  _attach_halves();
  if (_body) {
    _body->set_collision_layer(LAYER);
    _body->set_collision_mask(WORLD_MASK | LAYER);
    _freeze_at(Transform3D(_home.basis.orthonormalized(), _home.origin));
  }
  ++stirred;
}

// Moves home to the ground below the fruit, looking from 0.2 above it to 80 below. If the ray
// finds nothing, home becomes the fruit's present position.
void Fruit::_rehome() {
  if (!_body) return;
  Vec3 at = _body->global_position();
  if (PhysicsServer* ps = PhysicsServer::get()) {
    RayQuery q;
    q.from = at + Vec3(0.0f, 0.2f, 0.0f);
    q.to = at - Vec3(0.0f, 80.0f, 0.0f);
    q.mask = WORLD_MASK;
    // The fruit's own body is skipped, otherwise the ray could hit it first.
    const BodyId skip[] = {_body->body_id()};
    q.exclude = skip;
    RayResult r;
    if (ps->ray(q, r) && r.hit) at = r.point;
  }
  _home = Transform3D(_home.basis, at);
}

// ---------------------------------------------------------------- operations

Vec3 Fruit::cut_normal(const Vec3& normal, const Basis& body) {
  const float l = glm::length(normal);
  if (std::isfinite(l) && l > 1e-6f && is_finite(normal)) return normal / l;
  // A cut straight along up (an arrow falling straight down) has no normal: cut across the
  // fruit's own x axis instead, or world x when that is broken too.
  return safe_normalize(body.x(), Vec3(1, 0, 0));
}

void Fruit::slice(const Vec3& normal, const Vec3& blade_vel) {
  if (gone || kind == "coconut" || !_body) return;
  const Transform3D bt = _body->global_transform();
  // Velocity has to be read here, since _go() on a line below clears it.
  const Vec3 vel = _body->frozen() ? Vec3(0.0f) : _body->linear_velocity();
  const Vec3 bv = is_finite(blade_vel) ? blade_vel : Vec3(0.0f);
  _go();
  const Basis ob = bt.basis.orthonormalized();
  const Vec3 x = cut_normal(normal, ob);
  Vec3 y = safe_normalize(ob.y(), Vec3(0, 1, 0));
  // The fruit's y axis keeps the pieces close to their former pose. If it lies within about 18
  // degrees of the cut normal the cross product would be poorly defined, so z is tried, and then a
  // world axis.
  if (std::fabs(glm::dot(x, y)) > 0.95f) y = safe_normalize(ob.z(), Vec3(0, 0, 1));
  if (std::fabs(glm::dot(x, y)) > 0.95f) y = std::fabs(x.y) < 0.9f ? Vec3(0, 1, 0) : Vec3(0, 0, 1);
  const Vec3 z = safe_normalize(glm::cross(x, y), Vec3(0, 0, 1));
  // Rebuilding y from z and x makes the three axes exactly perpendicular with x still along the
  // cut normal.
  y = safe_normalize(glm::cross(z, x), Vec3(0, 1, 0));
  const Basis frame(x, y, z);
  // Pieces become siblings of the fruit and move freely as bodies of their own.
  Node* holder = parent() ? parent() : this;
  for (int i = 0; i < int(halves.size()) && i < 2; ++i) {
    const float side = i == 0 ? 1.0f : -1.0f;
    Node3D* h = halves[size_t(i)];
    auto piece = std::make_unique<RigidBody3D>(i == 0 ? "FruitPieceA" : "FruitPieceB");
    piece->set_collision_layer(LAYER);
    piece->set_collision_mask(WORLD_MASK);
    piece->set_mass(0.1f);
    piece->set_damping(0.3f, 2.5f);
    piece->set_friction(1.0f);
    piece->set_bounce(0.0f);
    RigidBody3D* pb = holder->add_child(std::move(piece));
    pb->set_global_transform(Transform3D(frame, bt.origin));
    h->reparent(pb);
    h->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), half_turn(kind, i)), Vec3(0.0f)));
    h->set_visible(true);
    AABB box(Vec3(-SIZE * 0.25f), Vec3(SIZE * 0.5f));
    if (MeshInstance3D* m = first_mesh(h); m && m->mesh()) box = transformed(m->mesh()->aabb(), relative_to(m, pb));
    // The smallest side is kept at 0.01 or more, so a thin half still has a solid shape.
    auto* cs = pb->create_child<CollisionShape3D>("Shape", Shape3D::box(glm::max(box.size, Vec3(0.01f))));
    cs->set_position(box.position + box.size * 0.5f);
    // Each piece inherits the fruit's motion, moves 1.6 apart from the cut and 1 upward, and takes
    // a quarter of the blade's speed. A blade at 10 is first limited to 6 and so adds 1.5.
    pb->set_linear_velocity(vel + x * side * 1.6f + limited(bv, 6.0f) * 0.25f + Vec3(0, 1.0f, 0));
    pb->set_angular_velocity(z * side * 9.0f + random_spin(3.0f));
    _pieces.push_back(pb);
  }
  _juice(bt.origin, x, bv, 1.0f, SLICE_SOUND);
  cut_open.emit(normal);
}

void Fruit::smash(const Vec3& vel) {
  if (gone || kind == "coconut" || !_body) return;
  const Vec3 at = _body->global_position();
  _go();
  _hide_halves();
  _juice(at, Vec3(0, 1, 0), is_finite(vel) ? vel : Vec3(0.0f), 1.8f, SMASH_SOUND);
  smashed.emit();
}

void Fruit::eat() {
  if (gone || !edible(kind)) return;
  const Vec3 at = body_position();
  // Remembered because _go() resets _held, and the buzz below still needs the hand.
  const int hand = _held;
  _go();
  _hide_halves();
  _fx_pool(parent() ? parent() : this);
  Vec3 dir(0, 1, 0);
  MonkePlayer* p = player.get();
  // Aims the juice forward and slightly up from the face; straight up is used when there is no
  // player.
  if (p) dir = safe_normalize(p->head_transform().basis.xform(glm::normalize(Vec3(0.0f, 0.4f, -1.0f))), Vec3(0, 1, 0));
  const Colours* c = colours(kind);
  _fx_play(at, dir, c ? c->juice : Color(1, 1, 1), sound(SMASH_SOUND), 4.0f, rng().randf_range(1.2f, 1.45f), true);
  _buzz(hand, 0.5f, 0.08f);
  heal(tree(), HEAL, p);
  if (kind == "banana" && p) boost(p);
  TutorialQuests::report("eat");
  eaten.emit(kind);
}

bool Fruit::store() {
  Inventory* b = bag.get();
  if (gone || !b) return false;
  // Done before _go(), so a bag that takes nothing leaves the fruit untouched, and _hand_step()
  // throws it instead.
  if (b->add(kind, 1, !one_shot) < 1) return false;
  const Vec3 at = body_position();
  const int hand = _held;
  _go();
  _hide_halves();
  _fx_pool(parent() ? parent() : this);
  _fx_play(at, Vec3(0, 1, 0), Color(1, 1, 1), pop_sound(), -17.6f, rng().randf_range(0.95f, 1.1f), false);
  _buzz(hand, 0.6f, 0.05f);
  stored.emit(kind);
  return true;
}

// Ends the fruit without sound, juice or signal; physics_process() then brings it back or removes
// it like any other.
void Fruit::vanish() {
  if (gone) return;
  _go();
  _hide_halves();
}

bool Fruit::hold(int i) {
  _unnap();
  // Refuses a hand that already holds a fruit, this one included.
  if (i < 0 || i > 1 || gone || !_body || claimed[size_t(i)]) return false;
  _let_go();
  _held = i;
  _held_t = 0.0;
  claimed[size_t(i)] = this;
  _body->set_freeze(true);
  _body->set_linear_velocity(Vec3(0.0f));
  _body->set_angular_velocity(Vec3(0.0f));
  // Marks the grip as already closed with no fresh press, so the next _hand_step() does not treat
  // it as a new grab. If the player's grip is really open, that step releases the fruit.
  _was_grip[size_t(i)] = true;
  _press_age[size_t(i)] = INF;
  _body->set_global_transform(grip_point(i));
  set_process(true);
  ++stirred;
  return true;
}

void Fruit::drop_free(const Vec3& vel) {
  _unnap();
  if (!_body || gone) return;
  _let_go();
  const Vec3 v = is_finite(vel) ? vel : Vec3(0.0f);
  _body->set_freeze(false);
  _body->set_linear_velocity(v);
  _body->set_angular_velocity(random_spin(4.0f));
  _flung = glm::length(v) > SMASH_SPEED;
  _thrown_at = _clock;
  // No hand is named, so only the timed part of the grace applies to a dropped fruit.
  _thrown_by = -1;
  _rehome();
  ++stirred;
}

void Fruit::park() {
  if (!_body) return;
  // _go() is skipped for a fruit already gone, so its end is not handled twice.
  if (!gone) _go();
  _hide_halves();
  _clear_pieces();
  _parked = true;
  set_process(false);
  set_physics_process(false);
  parked.emit();
}

void Fruit::unpark(const Vec3& at) {
  _unnap();
  _parked = false;
  set_physics_process(true);
  // Puts the fruit back into all exactly once, whether or not it had stayed listed while parked.
  std::erase(all, this);
  all.push_back(this);
  gone = false;
  _t = drop_age = _left_t = 0.0;
  _flung = false;
  _forget_samples();
  _thrown_at = -1.0;
  _thrown_by = -1;
  _let_go();
  _fly_vel = _fly_prev = Vec3(0.0f);
  set_global_transform(Transform3D(Basis(), at));
  _home = Transform3D(Basis(), at);
  if (_body) {
    _body->set_collision_layer(LAYER);
    _body->set_collision_mask(WORLD_MASK | LAYER);
    _freeze_at(_home);
  }
  for (Node3D* h : halves)
    if (h) h->set_visible(true);
  ++stirred;
}

// ---------------------------------------------------------------- rules

bool Fruit::over_shoulder(const Transform3D& head, const Vec3& p, float bs) {
  const Vec3 f = head.basis.z();
  const float yaw = std::atan2(f.x, f.z);
  // Only the head's yaw is used, so looking up or down does not move the zone behind the shoulder.
  const Basis b = Basis::from_axis_angle(Vec3(0, 1, 0), yaw);
  // Dividing by body scale makes the limits grow with the player; in this frame positive z is
  // behind the head.
  const Vec3 l = b.xform_inv(p - head.origin) / std::max(bs, 1e-3f);
  return l.z > BAG_BEHIND && l.y > BAG_LOW && l.y < BAG_HIGH && glm::length(l) < BAG_REACH;
}

bool Fruit::_segment_hits(const Vec3& a, const Vec3& b, const Vec3& c, float r) {
  const Vec3 ab = b - a;
  // Finds the nearest point of the segment to c. With a at 0, b at 2 on x and c at (1, 0.05, 0), t
  // is 0.5 and the distance 0.05. The small floor makes a segment of zero length test as the point
  // a.
  const float t = std::clamp(glm::dot(c - a, ab) / std::max(glm::dot(ab, ab), 0.000001f), 0.0f, 1.0f);
  const Vec3 q = a + ab * t;
  return glm::length(c - q) < r;
}

// Covers nodes anywhere below the player, avatar or sword, so a fruit does not burst against the
// one who throws it.
bool Fruit::_own(Node* n) const {
  if (!n) return false;
  for (Node* mine : {static_cast<Node*>(player.get()), static_cast<Node*>(avatar.get()), static_cast<Node*>(sword.get())})
    if (mine && (mine == n || mine->is_ancestor_of(n))) return true;
  return false;
}

// After a throw, contact is ignored for THROW_GRACE. The throwing hand stays exempt longer, until
// it has once been clear of the fruit; after that _thrown_by is cleared and the hand can punch it.
// Bumps pass -1 and so get only the timed part.
bool Fruit::_in_grace(int hand) {
  if (_thrown_at < 0.0) return false;
  if (_clock - _thrown_at < THROW_GRACE) return true;
  if (_thrown_by < 0 || hand != _thrown_by) return false;
  MonkePlayer* p = player.get();
  if (p && glm::length(p->hand_transform(hand).origin - body_position()) <= SIZE * 0.5f + 0.1f) return true;
  _thrown_by = -1;
  return false;
}

void Fruit::_on_bump(Node* other) {
  if (_in_grace(-1) || _own(other) || !_body) return;
  const Vec3 now = _body->frozen() ? Vec3(0.0f) : _body->linear_velocity();
  // The bump may already have slowed the body, so the faster of last step's velocity and the
  // present one stands for the impact.
  const Vec3 v = glm::length(_fly_vel) > glm::length(now) ? _fly_vel : now;
  // A fruit that was not flung needs sideways speed, so one that merely falls straight down does
  // not burst.
  const bool hard = _flung || glm::length(Vec2(v.x, v.z)) > SMASH_SPEED;
  if (!gone && _held < 0 && !_body->frozen() && hard && glm::length(v) > SMASH_SPEED) smash(v);
}

Fruit::Throw Fruit::_throw_motion(int i) const {
  Throw out;
  const auto& tr = _track[size_t(i)];
  if (tr.size() < 2) {
    out.linear = _hand_vel[size_t(i)];
    return out;
  }
  const Sample& a = tr.front();
  const Sample& b = tr.back();
  const double dt = std::max(b.t - a.t, 0.001);
  // Averages over the whole sample window instead of the last step, which evens out tracking
  // noise: 0.2 moved in 0.1 s gives 2.
  out.linear = (b.x.origin - a.x.origin) / float(dt);
  const Quat q = (b.x.basis.orthonormalized() * a.x.basis.orthonormalized().inverse()).get_quaternion();
  // With almost no rotation the quaternion's axis is meaningless, so the spin stays zero.
  // Otherwise a turn of 0.5 radians in 0.1 s gives a spin of 5.
  if (std::fabs(q.w) < 0.99999f) {
    const float angle = 2.0f * std::acos(std::clamp(q.w, -1.0f, 1.0f));
    const Vec3 axis = safe_normalize(Vec3(q.x, q.y, q.z), Vec3(0, 1, 0));
    out.angular = limited(axis * angle / float(dt), MAX_SPIN);
  }
  return out;
}

void Fruit::_throw_from(int i) {
  const Throw t = _throw_motion(i);
  _let_go();
  _thrown_at = _clock;
  _thrown_by = i;
  _body->set_freeze(false);
  const Vec3 lin = is_finite(t.linear) ? t.linear : Vec3(0.0f);
  _body->set_linear_velocity(lin * THROW_BOOST);
  _body->set_angular_velocity(is_finite(t.angular) ? t.angular : Vec3(0.0f));
  // Judged on the hand's own speed, before THROW_BOOST is applied.
  _flung = glm::length(lin) > SMASH_SPEED;
  ++stirred;
  if (one_shot) {
    _rehome();
    SharedDrops::dropped(this, kind, 1);
  }
}

// Handles one hand for one step: it updates the speed and press timing, then grabs, swaps,
// releases or punches, at most one of these. It relies on physics_process() having checked the
// player and body. True means the fruit was used up and the caller must stop.
bool Fruit::_hand_step(int i, double dt) {
  MonkePlayer* p = player.get();
  const size_t h = size_t(i);
  const Vec3 hand = p->hand_transform(i).origin;
  const Transform3D gp = grip_point(i);
  const std::string key = i == 0 ? "h0" : "h1";
  // Each step moves the estimate halfway to the new measurement: from 0, a hand at a steady 4
  // reads 2, then 3, then 3.5. The first sample gives no speed.
  if (auto it = _prev.find(key); it != _prev.end() && dt > 0.0) _hand_vel[h] += ((hand - it->second) / float(dt) - _hand_vel[h]) * 0.5f;
  _track[h].push_back({_clock, gp});
  while (_track[h].size() > 2 && _track[h][1].t < _clock - THROW_WINDOW) _track[h].erase(_track[h].begin());
  const bool g = p->grip[h];
  MonkeSword* s = sword.get();
  const bool sword_hand = s && s->holder == i;
  if (g && !_was_grip[h]) {
    // Press age is 0 in the step the grip closes, grows while it stays closed and is infinite when
    // open, so a hand closed shortly before reaching the fruit still grabs it.
    _press_age[h] = 0.0;
  } else if (g) {
    _press_age[h] += dt;
  } else {
    _press_age[h] = INF;
  }
  const Vec3 centre = _body->global_position();
  bool ended = false;
  if (g && _press_age[h] <= GRAB_GRACE && _held < 0 && !sword_hand && !claimed[h] &&
      glm::length(gp.origin - centre) < GRAB_RADIUS * p->body_scale) {
    // Only the nearest free fruit takes the hand; on a tie the older object.
    Fruit* best = nullptr;
    float best_d = std::numeric_limits<float>::infinity();
    // Each fruit in reach runs this same search and only the winner takes the hand, so the result
    // does not depend on which fruit is processed first.
    for (Fruit* f : all) {
      if (!f || f->gone || f->_held >= 0 || !f->_body) continue;
      const float d = glm::length(gp.origin - f->_body->global_position());
      if (d < best_d || (d == best_d && best && f->object_id() < best->object_id())) {
        best = f;
        best_d = d;
      }
    }
    if (best == this) {
      _unnap();
      // Uses up the press: the same closed grip cannot take another fruit later.
      _press_age[h] = INF;
      _held = i;
      _held_t = 0.0;
      claimed[h] = this;
      _body->set_freeze(true);
      set_process(true);
      ++stirred;
    }
  } else if (g && _press_age[h] == 0.0 && _held == 1 - i && !sword_hand && !claimed[h] &&
             glm::length(gp.origin - centre) < SWAP_RADIUS) {
    // Passes the fruit to the other hand without freeing it in between. Naming the old hand as the
    // thrower keeps it from punching the fruit as it pulls away.
    claimed[size_t(1 - i)] = nullptr;
    _thrown_at = _clock;
    _thrown_by = 1 - i;
    _held = i;
    claimed[h] = this;
  } else if (!g && _held == i) {
    Inventory* b = bag.get();
    // Storing is tried only behind the shoulder; if the bag refuses, the release is an ordinary
    // throw.
    if (b && over_shoulder(p->head_transform(), gp.origin, p->body_scale) && store()) {
      ended = true;
    } else {
      _throw_from(i);
    }
  } else if (_held != i && kind != "coconut" && !sword_hand && !_in_grace(i) && !claimed[h] &&
             glm::length(hand - centre) <= SIZE * 0.5f + 0.03f && glm::length(_hand_vel[h]) > PUNCH_SPEED) {
    smash(_hand_vel[h]);
    ended = true;
  }
  _was_grip[h] = g;
  _prev[key] = hand;
  return ended;
}

bool Fruit::_blade_test(double dt) {
  MonkeSword* s = sword.get();
  if (!s || s->holder < 0 || dt <= 0.0) return false;
  const Transform3D st = s->global_transform();
  const Vec3 up = safe_normalize(st.basis.y(), Vec3(0, 1, 0));
  for (size_t j = 0; j < BLADE.size(); ++j) {
    const Vec3 point = st.origin + up * BLADE[j];
    const std::string key = "s" + std::to_string(j);
    if (auto it = _prev.find(key); it != _prev.end()) {
      const Vec3 v = (point - it->second) / float(dt);
      // Tests the path each blade point covered since the last step, so a fast swing that passes
      // through the fruit between two steps still cuts.
      if (glm::length(v) >= CUT_SPEED && _segment_hits(it->second, point, _body->global_position(), SIZE * 0.5f + 0.02f)) {
        // The cut lies in the plane of the blade and its motion. A blade along y moving along +x
        // gives a normal along -z; a stab along the blade has no such plane and uses the sword's x
        // axis.
        Vec3 n = glm::cross(up, v);
        n = glm::length(n) > 1e-6f ? glm::normalize(n) : safe_normalize(st.basis.x(), Vec3(1, 0, 0));
        _prev[key] = point;
        slice(n, v);
        return true;
      }
    }
    _prev[key] = point;
  }
  return false;
}

void Fruit::physics_process(double dt) {
  if (dt <= 0.0 || !_body) return;
  if (_nap_gap > 0.0f) {
    if (_still_napping()) return;
    _nap_gap = 0.0f;
  }
  const uint64_t frame = tree() ? tree()->physics_frames() : 0;
  if (_woke >= 0) {
    // FruitNapper may have run this fruit's step already in this frame; skipping the regular one
    // keeps time from counting twice.
    const bool same = uint64_t(_woke) == frame;
    _woke = -1;
    if (same) return;
  }
  ++stirred;
  if (gone) {
    // _t counts the time since the end. Pieces are cleared after HALVES_LAST, when single-use
    // fruits are also parked or freed; the others wait for COME_BACK and return home.
    _t += dt;
    if (_t > HALVES_LAST && !_pieces.empty()) _clear_pieces();
    if (_t > HALVES_LAST && one_shot) {
      if (pooled) {
        park();
      } else {
        queue_free();
        set_physics_process(false);
      }
      return;
    }
    if (!one_shot && _t > COME_BACK) _restore();
    return;
  }
  _clock += dt;
  // Takes the faster of the last two recorded velocities, so an impact spread over two steps is
  // still measured against the flight before it. A fruit flying at 10 has to fall below 4 to count
  // as stopped.
  const Vec3 prev = glm::length(_fly_vel) > glm::length(_fly_prev) ? _fly_vel : _fly_prev;
  _fly_prev = _fly_vel;
  _fly_vel = _body->frozen() ? Vec3(0.0f) : _body->linear_velocity();
  // A sudden stop against something after a hard flight bursts it.
  if (_held < 0 && !_body->frozen() && glm::length(prev) > SMASH_SPEED && glm::length(_fly_vel) < 0.4f * glm::length(prev) &&
      !_in_grace(-1)) {
    auto touching = _body->colliding_bodies();
    const bool hard = _flung || glm::length(Vec2(prev.x, prev.z)) > SMASH_SPEED;
    bool mine = false;
    for (CollisionObject3D* c : touching) mine = mine || _own(c);
    if (!touching.empty() && hard && !mine) {
      smash(prev);
      return;
    }
  }
  if (_held < 0) {
    const Vec3 off = _body->global_position() - _home.origin;
    if (glm::length(off) > STRAY || off.y < -STRAY_DROP) {
      vanish();
      return;
    }
    if (!one_shot) {
      // Time away from home counts up only while the fruit is outside TOUCH_OFF and starts over
      // when it is back.
      _left_t = glm::length(off) > TOUCH_OFF ? _left_t + dt : 0.0;
      if (_left_t > LEFT_OUT) {
        _left_t = 0.0;
        vanish();
        return;
      }
    } else {
      drop_age += dt;
      if (drop_age > LIFE) {
        drop_age = 0.0;
        vanish();
        return;
      }
    }
  } else {
    // Holding a fruit resets both timers, so it cannot vanish in the hand or right after release.
    _left_t = 0.0;
    drop_age = 0.0;
  }
  MonkePlayer* p = player.get();
  if (!p) return;
  const float far = glm::length(p->global_position() - _body->global_position());
  if (far > NAP_WAKE && _held < 0) {
    _forget_samples();
    // Records the present grips so that a hand already closed when the player comes near is not
    // taken for a new press.
    _was_grip = {p->grip[0], p->grip[1]};
    // The gap is how far the player must move before NAP_AT can be reached: at NAP_AT + 5 the
    // fruit may sleep until the player has moved 5.
    if (!one_shot && _body->frozen() && glm::length(_body->global_position() - _home.origin) <= TOUCH_OFF && far > NAP_AT) _nap(far - NAP_AT);
    return;
  }
  for (int i = 0; i < 2; ++i)
    if (_hand_step(i, dt)) return;
  if (_held >= 0) {
    _body->set_global_transform(grip_point(_held));
    _held_t += dt;
    const Vec3 mouth = p->head_transform().xform(MOUTH);
    // The minimum holding time stops a fruit grabbed close to the face from being eaten at once.
    if (edible(kind) && _held_t > EAT_HOLD && glm::length(_body->global_position() - mouth) < EAT_RADIUS) {
      eat();
      return;
    }
  }
  if (kind == "coconut") return;
  _blade_test(dt);
}

// ---------------------------------------------------------------- napping

void Fruit::_nap(float gap) {
  ++stirred;
  MonkePlayer* p = player.get();
  if (!p || !tree()) return;
  if (!FruitNapper::me) {
    SceneTree* t = tree();
    // Several fruits can queue this in one step before the napper exists, hence the second check
    // inside the call.
    t->call_deferred([t] {
      if (!FruitNapper::me) t->root()->add_child(std::make_unique<FruitNapper>());
    });
  }
  if (std::find(FruitNapper::list.begin(), FruitNapper::list.end(), this) == FruitNapper::list.end()) FruitNapper::list.push_back(this);
  FruitNapper::nap_new = true;
  _nap_from = p->global_position();
  _nap_at = _body->global_position();
  // Kept above zero because a positive _nap_gap is also the sign that the fruit is napping.
  _nap_gap = std::max(gap, 1e-3f);
  _body->set_notify_transform(true);
  set_physics_process(false);
}

void Fruit::_unnap() {
  ++stirred;
  if (_nap_gap <= 0.0f) return;
  _nap_gap = 0.0f;
  std::erase(FruitNapper::list, this);
  if (_body) _body->set_notify_transform(false);
  // A parked fruit must stay still even when its nap is cancelled.
  if (!_parked) set_physics_process(true);
}

// The player cannot be closer than allowed without having moved at least _nap_gap from where the
// nap began, so one distance check is enough.
bool Fruit::_still_napping() const {
  MonkePlayer* p = player.get();
  return _nap_gap > 0.0f && p && !gone && _held < 0 && _body && _body->frozen() &&
         glm::length(_body->global_position() - _nap_at) < 1e-4f && glm::length(p->global_position() - _nap_from) < _nap_gap;
}

void Fruit::_wake_now(double dt, uint64_t frame) {
  std::erase(FruitNapper::list, this);
  _nap_gap = 0.0f;
  if (_body) _body->set_notify_transform(false);
  ++stirred;
  if (_parked) return;
  set_physics_process(true);
  if (dt > 0.0 && can_process()) {
    // Runs the missed step at once, as the fruit's own processing was off until now, and notes the
    // frame so it is not run again. _nap_gap must already be zero here.
    physics_process(dt);
    _woke = int64_t(frame);
  }
}

void FruitNapper::enter_tree() {
  me = this;
  // Runs ahead of nodes at the default priority, so a woken fruit acts in the same step.
  set_physics_process_priority(-1);
  set_physics_process(true);
}

void FruitNapper::exit_tree() {
  if (me == this) me = nullptr;
}

void FruitNapper::physics_process(double dt) {
  if (list.empty()) return;
  MonkePlayer* w = who.get();
  // While the player stays within slack of the last scan position no nap can have run out, so the
  // whole list is skipped. A newly napping fruit forces a scan.
  if (!nap_new && slack > 0.0f && w && glm::length(w->global_position() - at) < slack) return;
  nap_new = false;
  who = list.front()->player;
  w = who.get();
  at = w ? w->global_position() : Vec3(0.0f);
  slack = w ? std::numeric_limits<float>::infinity() : -1.0f;
  const uint64_t frame = tree() ? tree()->physics_frames() : 0;
  // Scans a copy, because _wake_now() removes fruits from the list during the loop.
  std::vector<Fruit*> scan = list;
  for (Fruit* f : scan) {
    if (!f->is_inside_tree() || f->_still_napping()) {
      if (f->player.get() != w) {
        // Fruits that follow a different player cannot share one distance, so a negative slack
        // makes every step scan.
        slack = -1.0f;
      } else if (slack >= 0.0f) {
        // Keeps the smallest remaining distance: gaps of 5 and 8 whose players have moved 0 and 2
        // leave 5 and 6, so slack is 5.
        slack = std::min(slack, f->_nap_gap - glm::length(f->_nap_from - at));
      }
      continue;
    }
    f->_wake_now(dt, frame);
  }
}

}  // namespace vt
