/*
 * Puts the hollow stump into the world: it measures the model once, scales it to the stump rules'
 * radius, and lays out collision, light, desk, furnace and pieces from those measures.
 * enter_tree() creates the lasting nodes once, and rebuild() can then be repeated whenever size,
 * seating or pieces change. About once a second process() calls tick(), which advances furnaces
 * and makers to the current time and refreshes their looks. Touch in physics_process() and the
 * laser both lead to open_piece(), which shows a record on the one shared card. The piece records
 * live in the stump rules; the nodes here are looks that are thrown away and remade from them.
 */
#include "world/stump/stump_site.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/omni_light_3d.h"
#include "game/rules/furnace_logic.h"
#include "game/rules/inventory.h"
#include "game/rules/item_hooks.h"
#include "game/rules/monke_height.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "ui/cards/furnace_card.h"
#include "ui/cards/stall_card.h"
#include "ui/terminal/computer.h"
#include "world/town/craft_merge.h"
#include "world/town/role_sign.h"

namespace vt {

namespace {

constexpr const char* PUBLIC_NAME = "PublicFurnace";

float deg(float d) { return d * PI / 180.0f; }

// A missing image is logged and gives nullptr, which textured() answers with a plain tinted
// material.
std::shared_ptr<Texture> tile(const char* path, const char* what) {
  if (!Paths::exists(path)) {
    log_warn(strf("StumpSite: %s is missing; the %s is plain colour", path, what));
    return nullptr;
  }
  return Texture::load(path);
}

// The mean of a tile's channels, so a tinted texture keeps the colour asked of it on average.
float mean_of(const char* path) {
  // Samples every fourth pixel in both directions. The result is used as a divisor, hence the
  // floor of 0.05 for a black image and 0.5 for one that is missing or empty.
  auto img = Paths::exists(path) ? ResourceCache::get().image(path) : nullptr;
  if (!img || img->empty()) return 0.5f;
  double sum = 0.0;
  int n = 0;
  for (int y = 0; y < img->height(); y += 4)
    for (int x = 0; x < img->width(); x += 4) {
      const Color c = img->get_pixel(x, y);
      sum += (c.r + c.g + c.b) / 3.0;
      ++n;
    }
  return n ? std::max(0.05f, float(sum / n)) : 0.5f;
}

std::shared_ptr<StandardMaterial3D> textured(const char* path, const char* what, Color tint, float repeats, bool world,
                                             TextureFilter filter = TextureFilter::NEAREST_MIPMAP) {
  auto m = StandardMaterial3D::create();
  m->albedo_color = tint;
  m->specular_disabled = true;
  m->roughness = 0.9f;
  if (auto tex = tile(path, what)) {
    m->albedo_texture = tex;
    m->texture_filter = filter;
    m->triplanar = true;
    m->triplanar_world = world;
    m->uv_scale = Vec3(repeats);
  }
  return m;
}

// The lit mouth: 3 by 2 cells of fire, each a bright core in an orange rim.
std::shared_ptr<Texture> glow_texture() {
  // Made on the first call and shared from then on. Each cell is 16 pixels wide: pixel 2 lies
  // 0.6875 from the centre and is rim, pixel 3 lies 0.5625 away and is core, so a 3 pixel rim
  // surrounds a core of 10 by 10.
  static std::shared_ptr<Texture> tex;
  if (tex) return tex;
  const int W = 48, H = 32;
  Image img(W, H, Image::Format::RGB8);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float u = (float(x) + 0.5f) / float(W) * 3.0f, v = (float(y) + 0.5f) / float(H) * 2.0f;
      const float cu = std::fabs((u - std::floor(u)) * 2.0f - 1.0f), cv = std::fabs((v - std::floor(v)) * 2.0f - 1.0f);
      img.set_pixel(x, y, std::max(cu, cv) < 0.62f ? StumpSite::GLOW_CORE : StumpSite::GLOW);
    }
  tex = Texture::from_image(img, true);
  return tex;
}

// Each call creates its own mesh. _update_glows() relies on that when it swaps a mouth's material,
// as a shared mesh would light every furnace together.
MeshInstance3D* box_mesh(Node3D* parent, const std::string& name, const Vec3& size, const Vec3& at,
                         std::shared_ptr<Material> mat) {
  auto* mi = parent->create_child<MeshInstance3D>(name);
  MeshData d;
  d.add_surface(PrimitiveMeshes::box(size));
  auto mesh = Mesh::create(std::move(d));
  mesh->set_surface_material(0, std::move(mat));
  mi->set_mesh(mesh);
  mi->set_position(at);
  return mi;
}

// The first hit on layer 1 going down from `from` to `to` that is not part of `own`.
std::optional<float> ground_hit(PhysicsServer* ps, const Vec3& from, const Vec3& to, const Node* own) {
  Vec3 a = from;
  for (int i = 0; i < 16; ++i) {
    RayQuery q;
    q.from = a;
    q.to = to;
    q.mask = 1;
    RayResult hit;
    if (!ps->ray(q, hit) || !hit.hit) return std::nullopt;
    if (!hit.collider || !own->is_ancestor_of(hit.collider)) return hit.point.y;
    a = hit.point - Vec3(0.0f, 0.01f, 0.0f);
    if (a.y <= to.y) return std::nullopt;
  }
  return std::nullopt;
}

// Reads heights and radii from the first mesh of the scene, in model units. Surfaces whose
// material is named CENTER form the hollow: their lowest vertex is the floor, the highest the top,
// and the lowest one above -0.3 the ceiling. Without a usable scene ok stays false, and callers
// work with the struct's defaults.
StumpModel measure() {
  StumpModel m;
  auto scene = Paths::exists(StumpSite::MODEL) ? ResourceCache::get().scene(StumpSite::MODEL) : nullptr;
  if (!scene || scene->meshes.empty()) {
    log_error(strf("StumpSite: the stump model %s is missing or holds no mesh; the stump stands without it",
                   StumpSite::MODEL));
    return m;
  }
  const MeshData& data = scene->meshes[0];
  float floor_y = 1e9f, top_y = -1e9f, ceil_y = 1e9f, outer = 0.0f;
  bool any_center = false;
  for (int s = 0; s < data.surface_count(); ++s) {
    const MaterialDesc* mat = data.surface_material(s);
    const bool center = mat && mat->name == StumpSite::CENTER;
    m.center.push_back(center);
    m.colors.push_back(mat ? mat->albedo : Color(0.6f, 0.4f, 0.2f, 1.0f));
    const MeshArrays& a = data.surfaces[size_t(s)];
    for (const Vec3& p : a.positions) {
      outer = std::max(outer, std::hypot(p.x, p.z));
      if (!center) continue;
      any_center = true;
      floor_y = std::min(floor_y, p.y);
      top_y = std::max(top_y, p.y);
      if (p.y > -0.3f) ceil_y = std::min(ceil_y, p.y);
    }
    // Faces become a flat list of triangle corners, three per triangle, whether or not the surface
    // is indexed. The collision shape is made from this list.
    if (a.indices.empty()) {
      for (const Vec3& p : a.positions) m.faces.push_back(p);
    } else {
      for (uint32_t i : a.indices) m.faces.push_back(a.positions[i]);
    }
  }
  if (!any_center) {
    log_error(strf("StumpSite: the stump model %s has no \"%s\" part; its floor is guessed", StumpSite::MODEL,
                   StumpSite::CENTER));
    floor_y = -0.6f, top_y = 0.35f, ceil_y = -0.25f;
  }
  // The radii need a second pass because the floor and top heights are known only after every
  // surface has been read. Vertices within 0.02 of a height count as its rim.
  float floor_r = 0.0f, top_r = 0.0f;
  for (int s = 0; s < data.surface_count(); ++s) {
    if (!m.center[size_t(s)]) continue;
    for (const Vec3& p : data.surfaces[size_t(s)].positions) {
      const float r = std::hypot(p.x, p.z);
      if (std::fabs(p.y - floor_y) <= 0.02f) floor_r = std::max(floor_r, r);
      if (std::fabs(p.y - top_y) <= 0.02f) top_r = std::max(top_r, r);
    }
  }
  m.outer_r = outer > 0.0f ? outer : 1.0f;
  m.floor_y = floor_y;
  m.top_y = top_y;
  m.ceil_y = ceil_y < 1e8f ? ceil_y : top_y;
  // scale_k() divides by this radius, so a missing or tiny floor is replaced by 1.
  m.floor_r = floor_r > 0.01f ? floor_r : 1.0f;
  m.top_r = top_r > 0.0f ? top_r : m.outer_r;
  m.mesh = Mesh::create(data);
  m.ok = true;
  return m;
}

}  // namespace

StumpSite::~StumpSite() = default;

// ------------------------------------------------------------------ measures

const StumpModel& StumpSite::model() {
  // Measured on first use and kept for the rest of the run, so the model file is read once and its
  // errors are logged once.
  static const StumpModel m = measure();
  return m;
}

// The scale at which the model's floor gets exactly the rules' radius: a floor of 0.8 in the model
// and a radius of 1.6 give 2. The other measures are multiplied by the same factor and so grow
// with the stump.
float StumpSite::scale_k() { return float(Stump::radius()) / model().floor_r; }
float StumpSite::outer_radius() { return model().outer_r * scale_k(); }
float StumpSite::top_radius() { return model().top_r * scale_k(); }
float StumpSite::top_y() { return (model().top_y - GROUND_Y) * scale_k(); }
float StumpSite::floor_height() { return (model().floor_y - GROUND_Y) * scale_k(); }

// Takes the first surface that is not part of the hollow. The colours were saved by measure(),
// because rebuild() overwrites the mesh's materials with the bark. Both lists are filled together,
// so one index fits both.
Color StumpSite::bark_color() {
  const StumpModel& m = model();
  for (size_t i = 0; i < m.colors.size(); ++i)
    if (!m.center[i]) return m.colors[i];
  return Color(0.45f, 0.25f, 0.15f, 1.0f);
}

// The offset puts the model's GROUND_Y at local height 0. top_y() and floor_height() use the same
// formula and must change with it, or the floor's collision and the things standing on it part
// ways.
Transform3D StumpSite::model_xform() const {
  const float k = scale_k();
  return Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), DOOR_YAW) * Basis::from_scale(Vec3(k)), Vec3(0.0f, -GROUND_Y * k, 0.0f));
}

Transform3D StumpSite::computer_xform() {
  const float a = deg(COMPUTER_ANGLE);
  const Vec3 d(std::sin(a), 0.0f, std::cos(a));
  const Vec3 at = d * float(Stump::radius() * COMPUTER_R + COMPUTER_MID) + Vec3(0.0f, floor_height(), 0.0f);
  return Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), a + deg(90.0f)), at);
}

// Asks for the ground from 30 m above the spawn. Without a callback, or when it finds nothing, the
// spawn's own height is used.
Vec3 StumpSite::fixed_spot(const Vec3& spawn, const std::function<std::optional<float>(const Vec3&)>& ground) {
  Vec3 p = spawn + Vec3(SPOT.x, 0.0f, SPOT.y);
  p.y = spawn.y + 30.0f;
  if (ground)
    if (auto h = ground(p)) return Vec3(p.x, *h, p.z);
  return Vec3(p.x, spawn.y, p.z);
}

// An upright cylinder around the centre, with the rim and both end heights excluded. A centre that
// is not finite contains no point.
bool StumpSite::in_safe_zone(const Vec3& p, const Vec3& centre) {
  if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z)) return false;
  if (std::hypot(p.x - centre.x, p.z - centre.z) >= outer_radius()) return false;
  return p.y > centre.y - SAFE_BELOW && p.y < centre.y + SAFE_ABOVE;
}

StumpSite* StumpSite::add_to(Node* parent, const Vec3& at, MonkePlayer* who, MonkeAvatar* av, Inventory* inv) {
  auto s = std::make_unique<StumpSite>(NAME);
  s->player = who;
  s->avatar = av;
  s->inventory = inv;
  // The position is set before joining the tree, because enter_tree() already runs the first
  // rebuild.
  s->set_position(at);
  return parent->add_child(std::move(s));
}

double StumpSite::_now() const { return clock ? clock() : Stump::now(); }

// ------------------------------------------------------------------ set-up

void StumpSite::_make_materials() {
  const Color bark = bark_color();
  // The bark's colour over the texture's light and dark: darker furrows, lighter ridges.
  const float m = mean_of(BARK_TEX);
  const float gain = (0.35f + 1.3f * m) / m;
  // Smoothly filtered: the hollow's walls and floor are seen from close by, where blocky texels of a
  // soft furrow step into bands.
  auto b = textured(BARK_TEX, "stump's bark", Color(bark.r * gain, bark.g * gain, bark.b * gain, 1.0f), 5.0f, false,
                    TextureFilter::LINEAR_MIPMAP);
  // Drawn from both sides, since the same surfaces are seen from outside and from within the
  // hollow.
  b->cull_mode = CullMode::DISABLED;
  _bark = b;
  _stone = textured(STONE_TEX, "furnace's stone", STONE_TINT, 0.8f, true);
  auto cold = StandardMaterial3D::create();
  cold->albedo_color = MOUTH_COLD;
  cold->roughness = 1.0f;
  cold->specular_disabled = true;
  _cold = cold;
  auto glow = StandardMaterial3D::create();
  glow->unshaded = true;
  glow->albedo_texture = glow_texture();
  glow->texture_filter = TextureFilter::NEAREST;
  glow->marks.insert("keep");
  _glow = glow;
  _wood = textured(WOOD_TEX, "stump's wood", Color(0.72f, 0.52f, 0.34f, 1.0f), 0.8f, true);
  auto marker = StandardMaterial3D::create();
  marker->albedo_color = Color(1.0f, 0.9f, 0.3f, 0.55f);
  marker->unshaded = true;
  marker->transparency = Transparency::ALPHA;
  _marker = marker;
}

void StumpSite::enter_tree() {
  Node3D::enter_tree();
  // A site that leaves the tree and comes back keeps its nodes. What exit_tree() undid is the
  // laser registration, so that alone is renewed.
  if (_set_up) {
    UiLaser::add(this);
    return;
  }
  _set_up = true;
  Stump::ensure();
  // Has to come before the nodes below, as the build cursor takes its material from here.
  _make_materials();
  _model = create_child<MeshInstance3D>("StumpModel");
  pieces_node = create_child<Node3D>("Pieces");
  _cursor = box_mesh(this, "BuildCursor", Vec3(float(0.9 * Stump::CELL), 0.04f, float(0.9 * Stump::CELL)), Vec3(0.0f),
                     _marker);
  _cursor->set_visible(false);
  auto card = std::make_unique<FurnaceCard>();
  // The cards' callbacks hold this weak reference instead of the raw pointer, and fall back to
  // empty answers once the site is gone.
  ObjectRef<StumpSite> self(this);
  card->site.bag = [self]() -> Inventory* { return self.valid() ? self.get()->inventory : nullptr; };
  card->site.furnaces = [self] {
    return self.valid() ? self.get()->_furnaces() : std::vector<std::pair<Node3D*, FurnaceRecord*>>{};
  };
  card->site.merge = [self](const std::vector<std::string>& ids, const std::vector<Vec3>& from, const Vec3& to,
                            const std::string& out) {
    if (StumpSite* s = self.get())
      if (s->_merge) s->_merge->play(ids, from, to, out);
  };
  card->site.now = [self] { return self.valid() ? self.get()->_now() : Stump::now(); };
  card->set_visible(false);
  furnace_card = add_child(std::move(card));
  auto merge = std::make_unique<CraftMerge>();
  merge->set_top_level(true);
  _merge = add_child(std::move(merge));
  _merge->build(0.08f, Color(1.0f, 0.55f, 0.2f, 1.0f));
  if (ItemHooks::stump_build()) {
    auto* stall = create_child<Node3D>("StallSign");
    auto sc = std::make_unique<StallCard>();
    sc->site.bag = [self]() -> Inventory* { return self.valid() ? self.get()->inventory : nullptr; };
    sc->site.build_mode = [self] { return self.valid() && self.get()->build_mode; };
    sc->site.build_kind = [self] { return self.valid() ? self.get()->build_kind : std::string(); };
    sc->site.set_build_mode = [self](bool on, const std::string& kind) {
      if (StumpSite* s = self.get()) s->set_build_mode(on, kind);
    };
    sc->site.move_cursor = [self](int dx, int dz) {
      if (StumpSite* s = self.get()) s->move_cursor(dx, dz);
    };
    sc->site.place = [self] { return self.valid() && self.get()->build_place(); };
    sc->site.rotate = [self] { return self.valid() && self.get()->build_rotate(); };
    sc->site.remove = [self] { return self.valid() && self.get()->build_remove(); };
    sc->site.head = [self]() -> std::optional<Vec3> {
      StumpSite* s = self.get();
      if (!s || !s->player) return std::nullopt;
      return s->player->head_transform().origin;
    };
    stall_card = stall->add_child(std::move(sc));
  }
  UiLaser::add(this);
  _light = create_child<OmniLight3D>("StumpLight");
  _light->color = LIGHT;
  _light->shadow_enabled = false;
  if (ItemHooks::minions()) set_minions_on(false);
  set_process(true);
  set_physics_process(true);
  // This first rebuild leaves out the static body. A later one, such as that of adopt_computer(),
  // must follow before the stump can be walked on.
  _setting_up = true;
  rebuild();
  _setting_up = false;
}

void StumpSite::exit_tree() {
  UiLaser::remove(this);
  Node3D::exit_tree();
}

// ------------------------------------------------------------------ seating and rebuilding

void StumpSite::seat(PhysicsServer* space) {
  if (!space) return;
  // Half the diagonal of the largest floor, 1.42 standing for the square root of 2, plus half a
  // metre. A floor 4 m wide gives 2 * 1.42 + 0.5 = 3.34 m. Using the largest size keeps the seat
  // valid as the stump grows.
  const float r = float(Stump::SIZES.back() * Stump::CELL * 0.5 * 1.42 + 0.2 + 0.3);
  const Transform3D xf = global_transform();
  float best = -std::numeric_limits<float>::infinity();
  for (float x = -r; x <= r + 1e-4f; x += 0.25f)
    for (float z = -r; z <= r + 1e-4f; z += 0.25f) {
      if (x * x + z * z > r * r) continue;
      const Vec3 p = xf.xform(Vec3(x, 0.0f, z));
      if (auto h = ground_hit(space, p + Vec3(0.0f, 40.0f, 0.0f), p - Vec3(0.0f, 40.0f, 0.0f), this)) best = std::max(best, *h);
    }
  ground_top = best;
  base_y = global_position().y;
}

// Lays out everything that depends on the stump's size and may be called repeatedly; before the
// set-up it does nothing. The order matters: the height comes before whatever is placed or probed
// in world space, and the pieces before the glows that light their mouths.
void StumpSite::rebuild() {
  if (!_set_up) return;
  const StumpModel& m = model();
  const Transform3D mx = model_xform();
  // 1. The model and its one material.
  if (m.ok) {
    _model->set_mesh(m.mesh);
    for (int s = 0; s < m.mesh->surface_count(); ++s) m.mesh->set_surface_material(s, _bark);
  }
  _model->set_transform(mx);
  // 2. Clear of the ground: never below where it was put.
  if (std::isfinite(ground_top)) {
    Vec3 p = global_position();
    // The floor's world height is p.y + floor_height(), which this keeps at least FLOOR_CLEAR
    // above the highest ground. Starting from base_y instead of the present height stops repeated
    // rebuilds from adding up.
    p.y = std::max(base_y, ground_top + FLOOR_CLEAR - floor_height());
    set_global_position(p);
  }
  // 3. The walkable body, from both sides.
  if (m.ok) {
    std::vector<Vec3> faces;
    faces.reserve(m.faces.size());
    // The scale is baked into the corners, so the body itself stays unscaled under the site.
    for (const Vec3& p : m.faces) faces.push_back(mx.xform(p));
    // The body is made by the first rebuild after the set-up, once the creator has placed and
    // seated the site: in the hub's world a static body moved after it was made kept colliding
    // where it was first put.
    if (!_body && !_setting_up) {
      _body = create_child<StaticBody3D>("StumpBody");
      _body->set_collision_layer(1);
      _body->set_meta("surface", std::string("wood"));
      _body->create_child<CollisionShape3D>("Shape");
    }
    if (_body) {
      if (auto* shape = dynamic_cast<CollisionShape3D*>(_body->get_node("Shape"))) shape->set_shape(Shape3D::triangle_mesh(faces, true));
      // A solid under the floor down into the ground: where the stump stands high over falling
      // ground, nothing walks, falls or is put into the hollow under its floor.
      auto* under = dynamic_cast<CollisionShape3D*>(_body->get_node("Under"));
      if (!under) under = _body->create_child<CollisionShape3D>("Under");
      const float depth = UNDER_DEPTH;
      under->set_shape(Shape3D::cylinder(float(Stump::radius()), depth));
      // The cylinder's top ends 1 cm below the floor, which leaves the floor's own triangles as
      // the surface that is touched.
      under->set_position(Vec3(0.0f, floor_height() - depth * 0.5f - 0.01f, 0.0f));
    }
  }
  // 4-6. The computer desk inside.
  if (computer) {
    // The old world transform is taken before the desk is moved, so that moved() can tell the
    // computer where it came from.
    const Transform3D was = computer->global_transform();
    if (computer->parent() != this) computer->reparent(this);
    computer->set_transform(computer_xform());
    computer->set_visible(true);
    if (auto* c = dynamic_cast<Computer*>(computer)) c->moved(was);
  }
  // 5. Placed pieces (only while building is on).
  _make_pieces();
  // 7. The light of the hollow.
  _light->set_position(Vec3(0.0f, floor_height() + (m.ceil_y - m.floor_y) * scale_k() * 0.6f, 0.0f));
  _light->range = float(Stump::radius() * 2.2);
  _light->energy = 1.4f;
  // 8. The public furnace at its own spot.
  if (_furnace.valid() && public_auto) {
    _furnace.get()->set_position(Vec3(-(outer_radius() + 2.6f), 0.0f, 0.0f));
    // Seated after the move, since its rays start from the new position. public_auto off leaves a
    // furnace where its creator put it.
    seat_public_furnace();
  }
  // 9. Glows.
  _update_glows();
  // 10. The stall and the minion plots.
  _place_stall();
  _place_plots();
  // 11. The mirror and the wardrobe follow.
  for (const char* name : {"StumpMirror", "StumpWardrobe"})
    if (auto* f = dynamic_cast<StumpFixture*>(get_node(name))) f->place();
}

void StumpSite::adopt_computer(Node3D* terminal) {
  computer = terminal;
  rebuild();
}

Node3D* StumpSite::add_public_furnace(const Vec3& local) {
  auto* f = create_child<Node3D>(PUBLIC_NAME);
  // The furnace is modelled at FURNACE_BOX size and scaled as a whole to the height in
  // MonkeHeight. Children are therefore given in unscaled box units.
  const float s = float(MonkeHeight::FURNACE) / FURNACE_BOX.y;
  f->set_position(local);
  f->set_scale(Vec3(s));
  box_mesh(f, "Body", FURNACE_BOX, Vec3(0.0f, FURNACE_BOX.y * 0.5f, 0.0f), _stone);
  auto* mouth = f->create_child<MeshInstance3D>("Mouth");
  MeshData d;
  d.add_surface(PrimitiveMeshes::quad(Vec2(0.44f, 0.32f)));
  auto mesh = Mesh::create(std::move(d));
  mesh->set_surface_material(0, _cold);
  mouth->set_mesh(mesh);
  // The quad sits 11 mm in front of the stone in box units, so the two faces do not flicker
  // against each other.
  mouth->set_position(Vec3(0.0f, 0.4f, FURNACE_BOX.z * 0.5f + 0.011f));
  _mouth = mouth;
  _furnace_body = f->create_child<StaticBody3D>("FurnaceBody");
  _furnace_body->set_collision_layer(1);
  _furnace_body->set_meta("surface", std::string("stone"));
  _furnace_body->create_child<CollisionShape3D>("Shape", Shape3D::box(FURNACE_BOX))
      ->set_position(Vec3(0.0f, FURNACE_BOX.y * 0.5f, 0.0f));
  // The sign rides with the furnace at its own size.
  Label3D* sign = RoleSign::add(f, f->global_transform().xform(Vec3(0.0f, 0.95f / s, 0.0f)), "FURNACE");
  // Dividing by s cancels the furnace's scale: at s = 2 the local height 0.475 becomes 0.95 again,
  // and the text keeps its normal size.
  sign->set_position(Vec3(0.0f, 0.95f / s, 0.0f));
  sign->set_scale(Vec3(1.0f / s));
  _furnace = ObjectRef<Node3D>(f);
  _update_glows();
  return f;
}

// Probes the ground under the centre and four corners, set in to 95 percent of the half width, and
// takes the lowest hit. On a slope the uphill side is buried rather than the downhill side left
// hanging. Does nothing outside the tree, without physics, or when no ray hits.
void StumpSite::seat_public_furnace() {
  Node3D* f = _furnace.get();
  if (!f || !is_inside_tree()) return;
  PhysicsServer* ps = PhysicsServer::get();
  if (!ps) return;
  const float h = FURNACE_BOX.x * 0.5f * f->scale().x * 0.95f;
  const Transform3D xf = f->global_transform();
  const Vec3 ax = glm::normalize(xf.basis.x()), az = glm::normalize(xf.basis.z());
  float low = std::numeric_limits<float>::infinity();
  for (const Vec3& off : {Vec3(0.0f), ax * h + az * h, ax * h - az * h, -ax * h + az * h, -ax * h - az * h}) {
    const Vec3 p = xf.origin + off;
    if (auto h = ground_hit(ps, p + Vec3(0.0f, 30.0f, 0.0f), p - Vec3(0.0f, 30.0f, 0.0f), this)) low = std::min(low, *h);
  }
  if (!std::isfinite(low)) return;
  Vec3 p = xf.origin;
  p.y = low - SEAT_SINK;
  f->set_global_position(p);
}

// ------------------------------------------------------------------ furnaces

FurnaceRecord* StumpSite::_record_of(Node3D* n) const {
  if (!n) return nullptr;
  if (n == _furnace.get()) return &public_furnace();
  for (const PieceNode& pn : _pieces)
    if (pn.node.get() == n)
      for (Json& p : Stump::data()["pieces"])
        if (jint(p, "x") == pn.x && jint(p, "z") == pn.z) return &p;
  return nullptr;
}

std::vector<std::pair<Node3D*, FurnaceRecord*>> StumpSite::_furnaces() {
  std::vector<std::pair<Node3D*, FurnaceRecord*>> out;
  for (const PieceNode& pn : _pieces)
    if (Node3D* n = pn.node.get())
      if (pn.kind == "furnace")
        if (FurnaceRecord* r = _record_of(n)) out.emplace_back(n, r);
  if (Node3D* f = _furnace.get()) out.emplace_back(f, &public_furnace());
  return out;
}

// Compares material pointers: a mouth counts as lit when it carries this site's glow material
// itself, not one that looks like it.
bool StumpSite::mouth_lit(MeshInstance3D* mouth) const {
  return mouth && mouth->mesh() && mouth->mesh()->surface_material(0) == _glow;
}

// Sets lit or cold from the record each time, so it can be repeated freely and also lights mouths
// that _make_pieces() has just remade cold.
void StumpSite::_update_glows() {
  for (auto& [node, rec] : _furnaces()) {
    auto* mouth = dynamic_cast<MeshInstance3D*>(node->get_node("Mouth"));
    if (!mouth || !mouth->mesh()) continue;
    const bool lit = FurnaceLogic::smelting(*rec);
    mouth->mesh()->set_surface_material(0, lit ? _glow : _cold);
  }
}

// Brings everything to time t. Records advance before the glows and the card are refreshed, so
// both show the new state.
void StumpSite::tick(double t) {
  if (ItemHooks::stump_build())
    for (Json& p : Stump::data()["pieces"]) {
      if (Stump::maker(jstr(p, "kind")))
        Stump::tick(p, t);
      else if (jstr(p, "kind") == "furnace")
        FurnaceLogic::advance(p, t);
    }
  FurnaceLogic::advance(public_furnace(), t);
  _update_glows();
  _place_stall();
  if (furnace_card && furnace_card->is_visible_in_tree()) furnace_card->refresh();
  if (ItemHooks::stump_build() && player) {
    const bool in = player_inside();
    // Enter and leave are called when the player's place and the rules' state differ, thus once
    // per crossing. The other avatars in the group are handed over on entering; the player's own
    // is left out.
    if (in && !Stump::inside()) {
      std::vector<Stump::Avatar> all;
      const Node3D* own = avatar;
      if (SceneTree* t = tree())
        for (Node* n : t->nodes_in_group("monke_avatar"))
          if (auto* a = dynamic_cast<Node3D*>(n))
            if (a != own) all.push_back({a, ""});
      Stump::enter(all);
    } else if (!in && Stump::inside()) {
      Stump::leave();
    }
  }
  _minion_tick(t);
}

// Measured in the site's own space, so turning or moving the stump does not matter. The 0.3 m
// margin lets the player count as inside while standing in the wall or doorway.
bool StumpSite::player_inside() const {
  if (!player) return false;
  const Vec3 l = global_transform().affine_inverse().xform(player->global_position());
  return std::hypot(l.x, l.z) < Stump::radius() + 0.3 && l.y > -1.0f;
}

void StumpSite::process(double dt) {
  _clock += dt;
  if (_clock < 1.0) return;
  // Reset to zero rather than reduced by one second: a long frame causes one tick, not several.
  // The tick is given the clock's time, not a step length, so the rules can work out the elapsed
  // time themselves.
  _clock = 0.0;
  tick(_now());
}

// ------------------------------------------------------------------ opening

Node3D* StumpSite::openable_at(const Vec3& p, float reach) const {
  for (const PieceNode& pn : _pieces) {
      Node3D* n = pn.node.get();
      if (!n || (pn.kind != "furnace" && pn.kind != "chest")) continue;
      const Vec3 at = n->global_position();
      if (glm::length(p - at) <= reach + 0.35f && p.y > at.y - 0.1f && p.y < at.y + 0.8f) return n;
    }
  if (Node3D* f = _furnace.get()) {
    const Vec3 at = f->global_position();
    if (glm::length(p - at) <= reach + 0.6f && p.y < at.y + 1.2f) return f;
  }
  return nullptr;
}

void StumpSite::open_piece(Node3D* n) {
  if (!n || !furnace_card) return;
  FurnaceRecord* rec = _record_of(n);
  if (!rec) return;
  // Remembered so that physics_process() does not open the card again every frame while the hand
  // stays on the piece.
  _open = ObjectRef<Node3D>(n);
  // The public furnace is recognised by its node, so its record does not need a kind.
  const bool furnace = n == _furnace.get() || jstr(*rec, "kind") == "furnace";
  const double top = furnace ? MonkeHeight::FURNACE : MonkeHeight::HIP;
  // The panel is 0.42 m high and y is its centre: the usual panel height, or higher if its lower
  // edge would otherwise come closer than PANEL_GAP to the piece's top. The 0.21 is half the
  // panel.
  const float y = float(std::max(MonkeHeight::panel_y(0.42), top + MonkeHeight::PANEL_GAP + 0.21));
  const Transform3D xf = n->global_transform();
  // The piece's node is scaled; without orthonormalizing, the card would take over that scale and
  // the distance along b.z() would be wrong.
  const Basis b = xf.basis.orthonormalized();
  const Vec3 at = xf.origin + Vec3(0.0f, y, 0.0f) + b.z() * (furnace ? 0.3f : 0.5f);
  furnace_card->set_global_transform(Transform3D(b, at));
  if (!furnace)
    furnace_card->open_chest(*rec);
  else
    furnace_card->open(*rec);
}

void StumpSite::physics_process(double dt) {
  if (!player) return;
  for (int hand = 0; hand < 2; ++hand) {
    Node3D* n = openable_at(player->loco.hand_pos[size_t(hand)], TOUCH);
    if (n && n != _open.get()) open_piece(n);
  }
  // When a rebuild has replaced the opened node, the reference empties and the other branch closes
  // a card still showing.
  if (Node3D* open = _open.get()) {
    if (glm::length(player->global_position() - open->global_position()) > WALK_AWAY) {
      _open = ObjectRef<Node3D>();
      if (furnace_card) furnace_card->close();
    }
  } else if (furnace_card && furnace_card->is_visible_in_tree()) {
    furnace_card->close();
  }
  _minion_physics(dt);
}

// Picks the piece nearest along the ray among those whose middle lies within 0.35 m of it, and
// remembers it for laser_press(). With dir of unit length, a middle 2 m ahead and 0.2 m to the
// side gives t = 2 and is accepted; one behind the origin or beyond RANGE is skipped.
std::optional<Vec3> StumpSite::laser_pick(const Vec3& origin, const Vec3& dir) {
  _picked = ObjectRef<Node3D>();
  if (!Stump::data().is_object() || Stump::data().empty()) return std::nullopt;
  std::vector<std::pair<Node3D*, float>> cands;
  for (const PieceNode& pn : _pieces)
    if (Node3D* n = pn.node.get()) {
      if (pn.kind == "furnace") cands.emplace_back(n, float(MonkeHeight::FURNACE));
      if (pn.kind == "chest") cands.emplace_back(n, float(MonkeHeight::HIP));
    }
  if (Node3D* f = _furnace.get()) cands.emplace_back(f, float(MonkeHeight::FURNACE));
  std::optional<Vec3> best;
  float bt = 1e9f;
  for (auto& [n, h] : cands) {
    const Vec3 c = n->global_position() + Vec3(0.0f, h * 0.5f, 0.0f);
    const float t = glm::dot(c - origin, dir);
    if (t < 0.0f || t > UiLaser::RANGE) continue;
    const Vec3 at = origin + dir * t;
    if (glm::length(at - c) > 0.35f || t >= bt) continue;
    bt = t;
    best = at;
    _picked = ObjectRef<Node3D>(n);
  }
  return best;
}

// Acts on the piece found by the last laser_pick(); the hit point itself is not used. If that node
// has been freed in between, nothing opens.
void StumpSite::laser_press(const Vec3& hit) {
  if (Node3D* n = _picked.get()) open_piece(n);
}

// ------------------------------------------------------------------ building (switched off)

void StumpSite::_make_pieces() {
  if (!pieces_node) return;
  // The children are copied to a list first, because removing them changes the container being
  // walked. Freeing is queued, so a rebuild started from within a node's own callback does not
  // delete it mid-call.
  std::vector<Node*> old;
  for (const auto& c : pieces_node->children()) old.push_back(c.get());
  for (Node* n : old) pieces_node->remove_child(n).release()->queue_free();
  _pieces.clear();
  if (!ItemHooks::stump_build()) return;
  for (const Json& p : Stump::data()["pieces"]) {
    const std::string kind = jstr(p, "kind");
    auto* n = pieces_node->create_child<Node3D>(strf("Piece_%s_%lld_%lld", kind.c_str(), static_cast<long long>(jint(p, "x")),
                                                     static_cast<long long>(jint(p, "z"))));
    _pieces.push_back({ObjectRef<Node3D>(n), jint(p, "x"), jint(p, "z"), kind});
    // rot counts quarter turns: 3 gives 270 degrees.
    n->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), float(jint(p, "rot")) * PI * 0.5f),
                                 Stump::cell_pos(jint(p, "x"), jint(p, "z")) + Vec3(0.0f, floor_height(), 0.0f)));
    _dress_piece(n, kind);
  }
}

// A placed piece's look: a furnace of stone with its mouth, the rest as simple wooden shapes.
void StumpSite::_dress_piece(Node3D* n, const std::string& kind) {
  auto* body = n->create_child<StaticBody3D>("PieceBody");
  body->set_collision_layer(1);
  if (kind == "furnace") {
    const float s = float(MonkeHeight::FURNACE) / 0.7f;
    n->set_scale(Vec3(s));
    box_mesh(n, "Body", Vec3(0.6f, 0.7f, 0.6f), Vec3(0.0f, 0.35f, 0.0f), _stone);
    // The name is what _update_glows() looks up. The box reaches from 0.295 to 0.315, so it stands
    // 15 mm proud of the stone's front at 0.3.
    auto* mouth = box_mesh(n, "Mouth", Vec3(0.3f, 0.22f, 0.02f), Vec3(0.0f, 0.25f, 0.305f), _cold);
    (void)mouth;
    body->set_meta("surface", std::string("stone"));
    body->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(0.6f, 0.7f, 0.6f)))->set_position(Vec3(0.0f, 0.35f, 0.0f));
    return;
  }
  // Kinds other than chest and bench share a plain upright block. Bodies are centred at half their
  // height, so each stands on its cell's floor.
  const Vec3 size = kind == "chest" ? Vec3(0.6f, 0.4f, 0.4f) : kind == "bench" ? Vec3(0.7f, 0.34f, 0.3f) : Vec3(0.3f, 0.5f, 0.3f);
  if (kind == "chest") n->set_scale(Vec3(float(MonkeHeight::to_hip(0.4))));
  box_mesh(n, "Body", size, Vec3(0.0f, size.y * 0.5f, 0.0f), _wood);
  body->set_meta("surface", std::string("wood"));
  body->create_child<CollisionShape3D>("Shape", Shape3D::box(size))->set_position(Vec3(0.0f, size.y * 0.5f, 0.0f));
}

void StumpSite::_place_stall() {
  if (!stall_card) return;
  // The depth is given in model units and multiplied by scale_k(), which keeps the stall at the
  // same place in the hollow as the stump grows.
  if (auto* stall = dynamic_cast<Node3D*>(get_node("StallSign"))) stall->set_position(Vec3(0.0f, floor_height(), -0.56f * scale_k()));
  stall_card->set_position(Vec3(0.0f, float(MonkeHeight::EYE), 0.0f));
}

// The pointer holds until the next rebuild(), which remakes the piece nodes. Empty cells give
// nullptr.
Node3D* StumpSite::piece_node(int64_t x, int64_t z) const {
  for (const PieceNode& pn : _pieces)
    if (pn.x == x && pn.z == z) return pn.node.get();
  return nullptr;
}

void StumpSite::set_build_mode(bool on, const std::string& kind) {
  if (!ItemHooks::stump_build()) return;
  build_mode = on;
  build_kind = kind;
  if (_cursor) {
    _cursor->set_visible(build_mode);
    // The cursor is 4 cm thick and centred 3 cm up, so its underside clears the floor by 1 cm.
    _cursor->set_position(Stump::cell_pos(cursor_x, cursor_z) + Vec3(0.0f, floor_height() + 0.03f, 0.0f));
  }
}

void StumpSite::move_cursor(int dx, int dz) {
  if (!ItemHooks::stump_build()) return;
  // Cells are numbered from the middle: size 5 gives h = 2 and a range of -2 to 2. A step past the
  // edge leaves the cursor on the last cell.
  const int h = Stump::size() / 2;
  cursor_x = std::clamp(cursor_x + dx, -h, h);
  cursor_z = std::clamp(cursor_z + dz, -h, h);
  if (_cursor) _cursor->set_position(Stump::cell_pos(cursor_x, cursor_z) + Vec3(0.0f, floor_height() + 0.03f, 0.0f));
}

bool StumpSite::build_place(int rot) {
  if (!ItemHooks::stump_build()) return false;
  // The rules decide whether the piece fits and get the bag and the time. A refusal changes
  // nothing here, so the costly rebuild is left to success; rotating and removing work the same
  // way.
  const bool ok = Stump::place(build_kind, cursor_x, cursor_z, rot, _now(), inventory);
  if (ok) rebuild();
  return ok;
}

bool StumpSite::build_rotate() {
  if (!ItemHooks::stump_build()) return false;
  const bool ok = Stump::rotate(cursor_x, cursor_z);
  if (ok) rebuild();
  return ok;
}

bool StumpSite::build_remove() {
  if (!ItemHooks::stump_build()) return false;
  const bool ok = Stump::remove(cursor_x, cursor_z);
  if (ok) rebuild();
  return ok;
}

}  // namespace vt
