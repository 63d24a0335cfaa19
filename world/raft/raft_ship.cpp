// The raft's pirate-ship form: a ship model fitted round the raft with its own hull collider, a deck
// found in the model, a deck slab, a sail that can be stood on, mast points and the ship's wheel.
// It is built hidden and switched off; set_ship turns it on (nothing does while the shop is off).
#include <algorithm>
#include <cmath>
#include <map>

#include "engine/core/log.h"
#include "engine/math/geometry.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/kinematic_body_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "world/raft/hull.h"
#include "world/raft/raft.h"
#include "world/raft/ship_wheel.h"
#include "world/sea/sea.h"

namespace vt {

namespace {

// Climbs from n to root, putting each Node3D's transform in front of the product, so the result
// takes points from n's own space into root's. Root's transform is left out, and nodes that are
// not Node3D add nothing.
Transform3D chain(const Node* n, const Node* root) {
  Transform3D xf;
  for (const Node* p = n; p && p != root; p = p->parent())
    if (auto* n3 = dynamic_cast<const Node3D*>(p)) xf = n3->transform() * xf;
  return xf;
}

// Starts from a zero-size box at the first point, so the frame's origin is not pulled into the
// result. No points give a default box.
AABB box_of(const std::vector<Vec3>& pts) {
  if (pts.empty()) return AABB();
  AABB b(pts[0], Vec3(0));
  for (const Vec3& p : pts) b = b.expand(p);
  return b;
}

// Every triangle corner of a mesh node's surfaces, carried by xf.
std::vector<Vec3> faces(const MeshInstance3D* mi, const Transform3D& xf) {
  std::vector<Vec3> out;
  if (!mi || !mi->mesh()) return out;
  for (const MeshArrays& a : mi->mesh()->data().surfaces) {
    if (!a.indices.empty()) {
      for (uint32_t i : a.indices)
        if (i < a.positions.size()) out.push_back(xf.xform(a.positions[i]));
    } else {
      for (const Vec3& p : a.positions) out.push_back(xf.xform(p));
    }
  }
  // Drops a trailing partial triangle, since callers read the list three corners at a time.
  out.resize(out.size() / 3 * 3);
  return out;
}

// Tests only the horizontal sides, so a flat box of zero height still counts as usable. The
// getters below use it to tell whether a box has been measured.
bool empty_box(const AABB& b) { return !(b.size.x > 0.0f && b.size.z > 0.0f); }

}  // namespace

const std::array<const char*, 7>& Raft::ENGINE_PARTS() {
  static const std::array<const char*, 7> parts{"Body", "Cube", "DriveChain", "fueltank", "heatsink",
                                                "Rotate Forwards Backwards", "Thingy"};
  return parts;
}

// Each key's material is made once and then shared, so changing a returned material changes it for
// every holder. An unknown key gets the near-black, two-sided look, cached under its own name.
std::shared_ptr<Material> Raft::_ship_mat(const std::string& key) {
  static std::map<std::string, std::shared_ptr<Material>> made;
  if (auto it = made.find(key); it != made.end()) return it->second;
  auto m = StandardMaterial3D::create();
  m->name = "ship_" + key;
  m->roughness = 0.9f;
  m->texture_filter = TextureFilter::NEAREST;
  if (key == "hull") {
    m->albedo_texture = Texture::load("res://assets/textures/wood_128.png");
    m->albedo_color = Color(0.55f, 0.36f, 0.24f, 1.0f);
    m->uv_scale = Vec3(3.0f, 1.0f, 1.0f);
  } else if (key == "trim") {
    m->albedo_texture = Texture::load("res://assets/textures/ground/metal.png");
    m->albedo_color = Color(0.7f, 0.6f, 0.35f, 1.0f);
  } else if (key == "sail") {
    m->albedo_color = Color(0.92f, 0.88f, 0.76f, 1.0f);
    m->cull_mode = CullMode::DISABLED;
  } else {
    m->albedo_color = Color(0.1f, 0.1f, 0.1f, 1.0f);
    m->cull_mode = CullMode::DISABLED;
  }
  made[key] = m;
  return m;
}

// Falls back to the raft's own deck while the ship is off, and also when the deck search in
// _ship_colliders gave up before finding one.
AABB Raft::deck_box() const { return ship && !empty_box(_ship_deck) ? _ship_deck : _deck; }

AABB Raft::solid_box() const { return ship && !empty_box(_ship_solid) ? _ship_solid : _solid; }

std::vector<Vec3> Raft::ship_hull_tris() const {
  if (!_ship_vis) return {};
  auto* boat = dynamic_cast<const MeshInstance3D*>(_ship_vis->find_child("boat", true));
  return boat ? faces(boat, chain(boat, this)) : std::vector<Vec3>{};
}

// The radius around the raft's origin that holds the hull's box at any yaw, plus half a metre.
// With x from -3 to 2 and z from -1 to 1 it is sqrt(9 + 1) + 0.5, about 3.66.
float Raft::ship_foot() const {
  if (empty_box(_ship_solid)) return SHIP_FOOT;
  const float x = std::max(std::fabs(_ship_solid.position.x), std::fabs(_ship_solid.end().x));
  const float z = std::max(std::fabs(_ship_solid.position.z), std::fabs(_ship_solid.end().z));
  return std::sqrt(x * x + z * z) + 0.5f;
}

// The order matters: the colliders are cut from the meshes that _ship_visual places, and
// _ship_parts then sets everything to match the ship flag.
void Raft::prebuild_ship() {
  if (!_built || _ship_vis) return;
  _ship_visual();
  _ship_colliders();
  _ship_parts();
}

void Raft::_ship_visual() {
  if (_ship_vis || !_model) return;
  const AABB d = empty_box(_deck) ? AABB(Vec3(-1.2f, -0.2f, -0.6f), Vec3(2.4f, 0.3f, 1.2f)) : _deck;
  auto* group = _model->create_child<Node3D>("PirateShip");
  // Set before the load, so a failed load leaves an empty group behind: later calls return at once
  // instead of trying the file again, and _ship_colliders finds no "boat" in it.
  _ship_vis = group;
  group->set_visible(ship);
  group->set_transform(Transform3D(Basis::from_scale(Vec3(1.0f / MODEL_SCALE)), Vec3(0)));
  std::unique_ptr<ModelRoot> loaded = ModelScene::load(SHIP_PATH);
  if (!loaded) {
    log_warn(std::string("Raft: ") + SHIP_PATH + " could not be loaded; the ship form has no model");
    return;
  }
  Node3D* model = group->add_child(std::move(loaded));
  // The boxes of all meshes and of the hull, in the model's own frame.
  std::vector<Vec3> all, hull;
  model->walk([&](Node* n) {
    auto* mi = dynamic_cast<MeshInstance3D*>(n);
    if (!mi || !mi->mesh()) return;
    // Measured without the model's own transform, because that transform is worked out from these
    // boxes and set below.
    const std::vector<Vec3> f = faces(mi, chain(mi, model));
    all.insert(all.end(), f.begin(), f.end());
    if (mi->name() == "boat") hull = f;
  });
  const AABB box = box_of(all);
  const AABB hb = hull.empty() ? box : box_of(hull);
  // The model's z is matched to the deck's x and its x to the deck's z, and the smaller ratio wins
  // so that neither side overshoots. A 2.4 by 1.2 deck and a model 10 long in z and 4 wide in x
  // give min(4.7 / 10, 1.7 / 4) = 0.425, before SHIP_SCALE. The 0.01 floor avoids dividing by
  // zero.
  const float fit = std::min((d.size.x + 2.3f) / std::max(box.size.z, 0.01f), (d.size.z + 0.5f) / std::max(box.size.x, 0.01f)) *
                    SHIP_SCALE;
  const Basis basis = Basis::from_axis_angle(Vec3(0, 1, 0), SHIP_YAW) * Basis::from_scale(Vec3(fit));
  const Vec3 hull_foot(hb.position.x + hb.size.x * 0.5f, hb.position.y, hb.position.z + hb.size.z * 0.5f);
  // Subtracting the turned and scaled hull_foot puts the bottom centre of the hull, not the
  // model's origin, at the chosen spot below the deck.
  const Vec3 at = Vec3(d.position.x + d.size.x * 0.5f + 0.2f, d.position.y - 0.25f - SHIP_SINK, 0.0f) - basis.xform(hull_foot);
  model->set_transform(Transform3D(basis, at));
  // Every surface wears the ship's texture, both faces, pixel-sharp.
  auto tex = Texture::load(SHIP_TEXTURE);
  model->walk([&](Node* n) {
    auto* mi = dynamic_cast<MeshInstance3D*>(n);
    if (!mi || !mi->mesh()) return;
    mi->set_cast_shadow(ShadowCasting::OFF);
    for (int s = 0; s < mi->mesh()->surface_count(); ++s) {
      auto m = StandardMaterial3D::create();
      m->name = "pirate_ship";
      m->albedo_texture = tex;
      m->cull_mode = CullMode::DISABLED;
      m->texture_filter = TextureFilter::NEAREST;
      m->roughness = 0.9f;
      mi->set_surface_override_material(s, m);
    }
  });
  wheel = group->create_child<ShipWheel>();
  wheel->raft = this;
}

// Each early return leaves what was built so far. A hull with no usable deck keeps its collider
// and solid box, but gets no slab, mast points, sail body or wheel seat, and deck_box goes on
// answering with the raft's deck.
void Raft::_ship_colliders() {
  if (_ship_cs || !_ship_vis || !_wood) return;
  auto* boat = dynamic_cast<MeshInstance3D*>(_ship_vis->find_child("boat", true));
  if (!boat) return;
  const std::vector<Vec3> tris = faces(boat, chain(boat, this));
  if (tris.empty()) return;
  _ship_cs = _wood->create_child<CollisionShape3D>("ShipHull", Shape3D::triangle_mesh(tris, true));
  _ship_solid = box_of(tris);

  // The deck's height: the most common height of a 0.1 m grid of rays down on the hull.
  const AABB& sb = _ship_solid;
  const int nx = int(std::floor(sb.size.x / 0.1f)), nz = int(std::floor(sb.size.z / 0.1f));
  if (nx <= 0 || nz <= 0) return;
  // Cells are stored at i * nz + j. A cell whose ray misses the hull stays at minus infinity,
  // which fails both flat and usable below, so the deck can't spread past the hull's outline.
  std::vector<float> h(size_t(nx * nz), -INFINITY);
  const float from_y = sb.end().y + 1.0f;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < nz; ++j) {
      const Vec3 o(sb.position.x + (float(i) + 0.5f) * 0.1f, from_y, sb.position.z + (float(j) + 0.5f) * 0.1f);
      float best = INFINITY;
      for (size_t t = 0; t + 2 < tris.size(); t += 3)
        if (auto d = ray_triangle(o, Vec3(0, -1, 0), tris[t], tris[t + 1], tris[t + 2])) best = std::min(best, *d);
      if (std::isfinite(best)) h[size_t(i * nz + j)] = from_y - best;
    }
  std::map<int, int> bins;
  int best_bin = 0, best_n = 0;
  std::vector<int> order;
  for (float v : h) {
    if (!std::isfinite(v)) continue;
    // Heights fall into 2 cm bins: 1.23 * 50 = 61.5 rounds to 62, which reads back as 1.24.
    const int b = int(std::lround(v * 50.0f));
    if (!bins.count(b)) order.push_back(b);
    ++bins[b];
  }
  // Walks the bins in the order they were first met, with a strict comparison, so a tie goes to
  // the earliest one found in the grid.
  for (int b : order)
    if (bins[b] > best_n) best_n = bins[b], best_bin = b;
  if (best_n == 0) return;
  const float top = float(best_bin) / 50.0f;
  auto flat = [&](int i, int j) { return std::fabs(h[size_t(i * nz + j)] - top) <= 0.04f; };
  // A ray stops at the topmost surface, so a cell more than 1 m above the deck is taken as
  // something overhead hiding the deck and doesn't stop the growth. Heights between 4 cm and 1 m
  // above it, such as a rail, do.
  auto usable = [&](int i, int j) { return flat(i, j) || h[size_t(i * nz + j)] > top + 1.0f; };
  // The seed: the flat cell nearest the grid's middle.
  int si = -1, sj = -1;
  float sd = INFINITY;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < nz; ++j) {
      if (!flat(i, j)) continue;
      const float di = float(i) - float(nx - 1) * 0.5f, dj = float(j) - float(nz - 1) * 0.5f;
      if (di * di + dj * dj < sd) sd = di * di + dj * dj, si = i, sj = j;
    }
  if (si < 0) return;
  int i0 = si, i1 = si, j0 = sj, j1 = sj;
  // Tests the whole new edge across the rectangle's present extent, so every cell inside stays
  // usable as it grows.
  auto column = [&](int i) {
    for (int j = j0; j <= j1; ++j)
      if (!usable(i, j)) return false;
    return true;
  };
  auto row = [&](int j) {
    for (int i = i0; i <= i1; ++i)
      if (!usable(i, j)) return false;
    return true;
  };
  // Each pass tries to push all four sides out by one cell, and the loop ends when a full pass
  // moves none. Growing the sides in turn keeps the rectangle from running out along one axis
  // first.
  for (bool grew = true; grew;) {
    grew = false;
    if (i0 > 0 && column(i0 - 1)) --i0, grew = true;
    if (i1 + 1 < nx && column(i1 + 1)) ++i1, grew = true;
    if (j0 > 0 && row(j0 - 1)) --j0, grew = true;
    if (j1 + 1 < nz && row(j1 + 1)) ++j1, grew = true;
  }
  // The box's top face lies exactly at the deck height. Both end cells count, hence the + 1: i0 =
  // 5 and i1 = 14 make ten cells, a side of 1.0 m starting 0.5 m into the hull's box.
  const Vec3 lo(sb.position.x + float(i0) * 0.1f, top - 0.14f, sb.position.z + float(j0) * 0.1f);
  const Vec3 size(float(i1 - i0 + 1) * 0.1f, 0.14f, float(j1 - j0 + 1) * 0.1f);
  _ship_deck = AABB(lo, size);
  // The slab fills from the hull's lowest point up to the deck, rather than being a thin sheet. A
  // deck at 0.9 over a bottom at -0.4 gives a box 1.3 high centred at 0.25.
  const float slab_h = std::max(top - sb.position.y, 0.05f);
  _ship_slab = _wood->create_child<CollisionShape3D>("ShipDeckSlab", Shape3D::box(Vec3(size.x, slab_h, size.z)));
  _ship_slab->set_position(Vec3(lo.x + size.x * 0.5f, sb.position.y + slab_h * 0.5f, lo.z + size.z * 0.5f));
  // Mast points: upright triangles reaching into the band just above the deck, inside it.
  _masts.clear();
  for (size_t t = 0; t + 2 < tris.size(); t += 3) {
    const Vec3 a = tris[t], b = tris[t + 1], c = tris[t + 2];
    const float ylo = std::min({a.y, b.y, c.y}), yhi = std::max({a.y, b.y, c.y});
    if (yhi < top + 0.1f || ylo > top + 0.9f) continue;
    const Vec3 n = glm::cross(b - a, c - a);
    // Slivers go first, as normalizing a zero normal would divide by zero. A normal with |y| under
    // 0.3 belongs to a face within about 17 degrees of upright.
    if (glm::length(n) < 1e-9f || std::fabs(glm::normalize(n).y) >= 0.3f) continue;
    const Vec3 m = (a + b + c) / 3.0f;
    // The 0.15 m inset keeps the hull's sides at the deck's edge from counting as masts. Each
    // triangle adds its own point, so one mast can give several.
    if (m.x > lo.x + 0.15f && m.x < lo.x + size.x - 0.15f && m.z > lo.z + 0.15f && m.z < lo.z + size.z - 0.15f)
      _masts.push_back(Vec2(m.x, m.z));
  }
  // The sail, a body of its own that can be stood on.
  if (auto* cloth = dynamic_cast<MeshInstance3D*>(_ship_vis->find_child("cloth", true))) {
    const std::vector<Vec3> sail = faces(cloth, chain(cloth, this));
    if (!sail.empty()) {
      _sail_body = create_child<KinematicBody3D>("Sail");
      _sail_body->set_collision_layer(1);
      _sail_body->set_collision_mask(0);
      _sail_body->set_meta("surface", std::string(SAIL_SURFACE));
      _sail_body->create_child<CollisionShape3D>("SailCloth", Shape3D::triangle_mesh(sail, true));
    }
  }
  // Comes last because the wheel is seated from the finished deck box and mast points. The wheel
  // is null if the model didn't load.
  if (wheel) wheel->seat(_ship_deck, _masts);
}

// Switches between the two forms as one step, so that the raft's deck box and the ship's hull are
// not solid together. Safe to call repeatedly, as it only applies the current flags.
void Raft::_ship_parts() {
  // Asking for the ship is not enough: without a hull collider the raft keeps its planks and its
  // own deck box, so there is still something to stand on.
  const bool real = ship && _ship_cs;
  if (!_deck_cs && _wood) _deck_cs = dynamic_cast<CollisionShape3D*>(_wood->find_child("Box0", false));
  for (CollisionShape3D* s : {_ship_cs, _ship_slab})
    if (s) s->set_disabled(!real);
  if (_sail_body)
    for (const auto& c : _sail_body->children())
      if (auto* s = dynamic_cast<CollisionShape3D*>(c.get())) s->set_disabled(!real);
  // The sail is a separate body, so it must also be off while the raft itself is not shown.
  if (_sail_body) _sail_body->set_physics_disabled(!real || !_shown);
  if (_deck_cs) _deck_cs->set_disabled(real);
  if (_model)
    if (auto* planks = dynamic_cast<Node3D*>(_model->find_child("Raft", true))) planks->set_visible(!real);
}

// Before the raft is built only the flag is recorded. Docking then moves the raft only with nobody
// aboard and when the berth is over 0.1 m away; if no berth is found it stays where it is.
void Raft::set_ship(bool on, bool dock) {
  ship = on;
  if (!_built) return;
  if (on && !_ship_vis) {
    _ship_visual();
    _ship_colliders();
  }
  if (_ship_vis) _ship_vis->set_visible(on);
  _ship_parts();
  if (hull) hull->place();
  if (on && dock && !aboard && is_inside_tree()) {
    const Vec3 here = global_position();
    if (auto spot = ship_berth(here); spot && glm::distance(*spot, here) > 0.1f) put_at(*spot, _yaw, true);
  }
}

// The metal body's shapes follow the visible parts, so a hidden engine can't be bumped into. Part
// names absent from the model are skipped.
void Raft::show_engine(bool on) {
  engine_shown = on;
  if (!_model) return;
  for (const char* name : ENGINE_PARTS())
    if (auto* n = dynamic_cast<Node3D*>(_model->find_child(name, true))) n->set_visible(on);
  if (_metal)
    for (const auto& c : _metal->children())
      if (auto* s = dynamic_cast<CollisionShape3D*>(c.get())) s->set_disabled(!on);
}

// With h above zero, probes a 5 by 5 grid reaching h to each side: h = 4 gives offsets -4, -2, 0,
// 2 and 4. One shallow point rejects the place. With h at zero or less only the point itself is
// probed.
bool Raft::_deep_wide(const Vec3& at, float h) {
  PhysicsServer* ps = PhysicsServer::get();
  const std::vector<uint32_t> own = _own_bodies();
  auto deep = [&](const Vec3& p) {
    const float water = _water(p);
    // With no physics server every point counts as deep.
    if (!ps) return true;
    RayQuery q;
    q.from = Vec3(p.x, water + 40.0f, p.z);
    q.to = Vec3(p.x, water - 6.0f, p.z);
    q.mask = 1;
    // Without this the ray from above would strike the raft itself and report its own place as
    // shallow.
    q.exclude = std::span<const BodyId>(own.data(), own.size());
    RayResult r;
    // No hit within 6 m below the surface means deep. Anything struck higher than SHIP_DRAFT under
    // the water blocks, including things standing above it.
    return !(ps->ray(q, r) && r.hit && r.point.y > water - SHIP_DRAFT);
  };
  if (h <= 0.0f) return deep(at);
  for (int i = -2; i <= 2; ++i)
    for (int j = -2; j <= 2; ++j)
      if (!deep(at + Vec3(float(i), 0.0f, float(j)) * (h / 2.0f))) return false;
  return true;
}

std::optional<Vec3> Raft::ship_berth(const Vec3& p) {
  const float foot = ship_foot();
  if (_deep_wide(p, foot)) return p;
  Vec3 away(0.0f);
  // Probes eight points 45 degrees apart on the footprint's rim and sums the directions opposite
  // the shallow ones. Shallows at 0 and 90 degrees give (-1, 0, -1), pointing away from both.
  for (int k = 0; k < 8; ++k) {
    const float a = float(k) * 0.25f * 3.14159265f;
    const Vec3 d(std::cos(a), 0.0f, std::sin(a));
    if (!_deep_wide(p + d * foot, 0.0f)) away -= d;
  }
  // Shallows on opposite sides cancel out, as does finding none on the rim, and a near-zero vector
  // can't be normalized; backing out the way the raft came in is tried instead.
  if (away.x * away.x + away.z * away.z < 0.01f) away = -fwd_dir();
  away = glm::normalize(Vec3(away.x, 0.0f, away.z));
  // Nearer rings are tried first, and on each ring the straight line before turns of up to 1.2
  // radians either way, so the first hit is on the nearest ring that works. The vortex test
  // precedes the 25 rays of _deep_wide.
  for (float r : {4.0f, 7.0f, 10.0f, 14.0f, 19.0f, 25.0f, 32.0f, 40.0f, 50.0f, 65.0f, 80.0f})
    for (float turn : {0.0f, -0.4f, 0.4f, -0.8f, 0.8f, -1.2f, 1.2f}) {
      const Vec3 d = Basis::from_axis_angle(Vec3(0, 1, 0), turn).xform(away);
      const Vec3 c = p + d * r;
      if (Sea::vortex_k(c) <= 0.0f && _deep_wide(c, foot)) return c;
    }
  return std::nullopt;
}

void Raft::_swell_jump(float dt) {
  const float rise = (_wave_dy - _last_lift) / std::max(dt, 0.001f);
  // Updated before the early return below, so the lift is tracked even when no jump is possible
  // and a later call doesn't see the built-up difference as one sudden rise.
  _last_lift = _wave_dy;
  _jump_cd = std::max(0.0f, _jump_cd - dt);
  if (!ship || _air || _on_land || _wave_k < 0.5f || _jump_cd > 0.0f) return;
  // Needs both pace, forward or astern, and a fast-lifting swell: a lift going from 0.10 to 0.15
  // in 0.02 s is a rise of 2.5 per second.
  if (std::fabs(speed) > 0.6f * top_speed() && rise > JUMP_RISE) {
    _air = true;
    _vy = JUMP_VY;
    _pitch_v += 0.6f;
    _jump_cd = JUMP_CD;
  }
}

}  // namespace vt
