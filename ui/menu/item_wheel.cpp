/*
 * Builds and animates a ring of item wedges that floats under a pivot beside the wheel node.
 * show_slots brings in the data and rebuilds the wedges only when their number changes,
 * set_selected marks one of them, and _paint turns both into colours and the centre caption.
 * process eases the pivot toward the node's transform, grows or shrinks it with the node's
 * visibility and turns the models. Slots, wedges and the selection share one index. The pivot is
 * made in ready, and show_slots and process do nothing before that.
 */
#include "ui/menu/item_wheel.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/text.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/item_table.h"
#include "ui/cards/held_float.h"

namespace vt {

namespace {
constexpr float WHEEL_TAU = 6.2831853f;
constexpr float TEXT_PX = 0.00045f;
const Color YELLOW{1.0f, 0.9f, 0.3f, 1};

// The depth test is off, so render_priority settles the stacking: rim 1, hub and wedges 10, text
// outline 11, text 12, models 13.
std::shared_ptr<StandardMaterial3D> over_all(const Color& c, int priority) {
  auto m = StandardMaterial3D::create();
  m->unshaded = true;
  m->albedo_color = c;
  m->no_depth_test = true;
  m->cull_mode = CullMode::DISABLED;
  m->render_priority = priority;
  return m;
}

Label3D* wheel_text(Node* parent, int size, const Color& c, float wrap) {
  auto* l = parent->create_child<Label3D>("text");
  l->font_size = size;
  l->pixel_size = TEXT_PX;
  l->outline_size = 4;
  l->modulate_color = c;
  l->no_depth_test = true;
  l->shaded = false;
  l->double_sided = false;
  l->render_priority = 12;
  l->outline_render_priority = 11;
  if (wrap > 0) {
    l->autowrap = true;
    // wrap is a length in scene units while the label's width is in font pixels: 0.075 / 0.00045
    // is about 167 pixels. A wrap of 0 leaves the text on one line.
    l->width = wrap / TEXT_PX;
  }
  return l;
}

std::shared_ptr<Mesh> disc(float r, float thick, int segs) {
  MeshData d;
  d.add_surface(PrimitiveMeshes::cylinder(r, r, thick, segs, 1, true, true));
  return Mesh::create(std::move(d));
}

// Angles run clockwise from straight up, because the direction is (sin, cos): 0 is +Y and a
// quarter turn is +X. Each step adds its inner vertex and then its outer one, so step s owns
// vertices 2s and 2s + 1.
std::shared_ptr<Mesh> wedge_mesh(float a0, float a1) {
  MeshArrays a;
  const int steps = 16;
  for (int s = 0; s <= steps; ++s) {
    float t = a0 + (a1 - a0) * float(s) / steps;
    Vec2 dir(std::sin(t), std::cos(t));
    a.positions.push_back(Vec3(dir * ItemWheel::R_IN, 0));
    a.positions.push_back(Vec3(dir * ItemWheel::R_OUT, 0));
    a.normals.push_back(Vec3(0, 0, 1));
    a.normals.push_back(Vec3(0, 0, 1));
  }
  for (int s = 0; s < steps; ++s) {
    uint32_t i = uint32_t(2 * s);
    // Both triangles run counter-clockwise seen from +Z, which agrees with the normals above.
    a.indices.insert(a.indices.end(), {i, i + 3, i + 1, i, i + 2, i + 3});
  }
  MeshData d;
  d.add_surface(std::move(a));
  return Mesh::create(std::move(d));
}
}  // namespace

// The nodes belong to the tree under root. The material is one per wedge, so that _paint can
// recolour a wedge alone, and id remembers the item last shown, so that show_slots can skip an
// unchanged model.
struct ItemWheel::Wedge {
  Node3D* root = nullptr;
  MeshInstance3D* mesh = nullptr;
  std::shared_ptr<StandardMaterial3D> mat;
  Label3D* category = nullptr;
  Label3D* name = nullptr;
  Node3D* holder = nullptr;
  MeshInstance3D* model = nullptr;
  std::string id;
  Vec2 dir{0, 1};
};

ItemWheel::ItemWheel() : Node3D("ItemWheel") {}

ItemWheel::~ItemWheel() = default;

// The returned reference stays good while the cache grows, since a std::map does not move its
// entries. Wedges that show the same item share these materials.
const std::vector<std::shared_ptr<Material>>& ItemWheel::wheel_materials(const std::string& id) {
  static std::map<std::string, std::vector<std::shared_ptr<Material>>> cache;
  auto it = cache.find(id);
  if (it != cache.end()) return it->second;
  std::vector<std::shared_ptr<Material>> out;
  auto mesh = HeldFloat::item_mesh(id);
  for (int i = 0; i < mesh->surface_count(); ++i) {
    auto own = mesh->surface_material(i);
    // The mesh's own material is copied before it is changed, so that other users of the item mesh
    // keep their depth test and priority. A surface without one gets a plain standard material.
    std::shared_ptr<Material> m = own ? own->duplicate() : StandardMaterial3D::create();
    m->no_depth_test = true;
    // With the depth test off, back faces could paint over front ones, so they are culled.
    m->cull_mode = CullMode::BACK;
    m->render_priority = MODEL_PRIORITY;
    out.push_back(m);
  }
  return cache.emplace(id, std::move(out)).first->second;
}

void ItemWheel::enter_tree() {
  set_top_level(true);
  set_process(true);
}

void ItemWheel::ready() {
  // The guard keeps a second ready from building another pivot.
  if (!_pivot) _build();
}

void ItemWheel::exit_tree() {
  // The pivot lives beside the wheel and goes when the wheel is freed.
  if (is_queued_for_deletion() && _pivot && !_pivot->is_queued_for_deletion()) _pivot->queue_free();
}

void ItemWheel::_build() {
  // As a sibling the pivot has a visibility of its own, so process can go on showing it for the
  // closing pop after the wheel node is hidden. Without a parent it has to sit under the wheel
  // itself.
  Node* host = parent() ? parent() : this;
  _pivot = host->create_child<Node3D>("ItemWheelPivot");
  _pivot->set_top_level(true);
  _pivot->hide();
  auto* hub = _pivot->create_child<MeshInstance3D>("hub");
  hub->set_mesh(disc(R_IN - 0.004f, 0.003f, 32));
  // The cylinder stands along Y, so a quarter turn about X brings its flat face into the plane of
  // the wedges.
  hub->set_basis(Basis::from_axis_angle(Vec3(1, 0, 0), WHEEL_TAU / 4));
  hub->set_material_override(over_all(Color(0.04f, 0.06f, 0.12f), 10));
  auto* rim = _pivot->create_child<MeshInstance3D>("rim");
  rim->set_mesh(disc(R_OUT + 0.008f, 0.002f, 48));
  rim->set_transform(Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), WHEEL_TAU / 4), Vec3(0, 0, -0.003f)));
  rim->set_material_override(over_all(Color(0.03f, 0.04f, 0.08f), 1));
  _centre = wheel_text(_pivot, 22, YELLOW, 2 * R_IN - 0.006f);
  _centre->set_position(Vec3(0, 0, 0.003f));
  _centre->text = "ITEMS";
}

// With four slots the centres sit at 0, 90, 180 and 270 degrees clockwise from the top, and each
// half width is (1.5708 - 0.06) / 2 = 0.755 rad, which leaves GAP between neighbours. New wedges
// start with an empty id, so show_slots gives them their models next.
void ItemWheel::_rebuild(int n) {
  for (auto& w : _wedges) _pivot->remove_child(w->root);
  _wedges.clear();
  for (int i = 0; i < n; ++i) {
    auto w = std::make_unique<Wedge>();
    float a = WHEEL_TAU * i / n, half = (WHEEL_TAU / n - GAP) / 2;
    w->dir = Vec2(std::sin(a), std::cos(a));
    w->root = _pivot->create_child<Node3D>("wedge");
    w->mesh = w->root->create_child<MeshInstance3D>("mesh");
    w->mesh->set_mesh(wedge_mesh(a - half, a + half));
    w->mat = over_all(FULL, 10);
    w->mesh->set_material_override(w->mat);
    Vec2 c = w->dir * ((R_IN + R_OUT) / 2);
    w->category = wheel_text(w->root, 16, YELLOW, 0);
    w->category->set_position(Vec3(c.x, c.y + 0.022f, 0.002f));
    w->name = wheel_text(w->root, 22, Color(1, 1, 1), R_OUT - R_IN);
    w->name->set_position(Vec3(c.x, c.y - 0.002f, 0.002f));
    w->holder = w->root->create_child<Node3D>("holder");
    w->holder->set_position(Vec3(c.x, c.y - 0.026f, 0.01f));
    w->model = w->holder->create_child<MeshInstance3D>("model");
    w->model->set_cast_shadow(ShadowCasting::OFF);
    w->model->set_scale(Vec3(MODEL));  // its size before its first turn
    w->holder->hide();
    _wedges.push_back(std::move(w));
  }
}

void ItemWheel::show_slots(const std::vector<WheelSlot>& slots) {
  if (!_pivot) return;
  if (slots.size() != _wedges.size()) _rebuild(int(slots.size()));
  _slots = slots;
  for (size_t i = 0; i < slots.size(); ++i) {
    Wedge& w = *_wedges[i];
    w.category->text = text_upper(slots[i].category);
    const std::string& id = slots[i].item;
    std::string name = id.empty() ? "(none)" : ItemTable::name_of(id);
    // An id for which the table has no name is shown as it stands.
    w.name->text = name.empty() ? id : name;
    w.holder->set_visible(!id.empty());
    // An emptied slot only hides its holder and clears w.id, so the same item coming back later
    // passes this test and is set again.
    if (!id.empty() && id != w.id) {
      w.model->set_mesh(HeldFloat::item_mesh(id));
      const auto& mats = wheel_materials(id);
      for (size_t s = 0; s < mats.size(); ++s) w.model->set_surface_override_material(int(s), mats[s]);
    }
    w.id = id;
  }
  // Clearing _sel first makes set_selected see a change, so the wedge pops again, or the choice is
  // dropped if its index no longer exists. When keep is -1 that call returns early, and the _paint
  // after it does the work.
  int keep = _sel;
  _sel = -1;
  set_selected(keep);
  _paint();
}

// Returns true only when a different, existing wedge becomes the chosen one. An index out of range
// counts as -1, which clears the choice.
bool ItemWheel::set_selected(int i) {
  if (i < -1 || i >= int(_wedges.size())) i = -1;
  if (i == _sel) return false;
  _sel = i;
  // Starts above the resting SEL_SCALE, 1.22 against 1.1, and process eases it back down.
  if (i >= 0) _wedges[size_t(i)]->root->set_scale(Vec3(SEL_POP));
  _paint();
  return i >= 0;
}

void ItemWheel::_paint() {
  for (size_t i = 0; i < _wedges.size(); ++i) {
    Wedge& w = *_wedges[i];
    bool chosen = int(i) == _sel;
    bool has = i < _slots.size() && !_slots[i].item.empty();
    // The choice outranks the contents: a chosen empty wedge is painted PICK too, while the centre
    // still reads ITEMS.
    w.mat->albedo_color = chosen ? PICK : has ? FULL : EMPTY;
    w.name->modulate_color = chosen ? Color(0, 0, 0) : Color(1, 1, 1);
    w.name->outline_modulate = chosen ? PICK : Color(0, 0, 0);
    w.category->outline_modulate = chosen ? PICK : Color(0, 0, 0);
    w.category->modulate_color = chosen ? Color(0.1f, 0.1f, 0.1f) : YELLOW;
  }
  if (_centre) {
    bool has = _sel >= 0 && size_t(_sel) < _slots.size() && !_slots[size_t(_sel)].item.empty();
    std::string t = has ? _wedges[size_t(_sel)]->name->text : "ITEMS";
    _centre->text = t;
  }
}

std::string ItemWheel::centre_text() const { return _centre ? _centre->text : ""; }
std::string ItemWheel::name_text(int i) const {
  return i >= 0 && size_t(i) < _wedges.size() ? _wedges[size_t(i)]->name->text : "";
}

void ItemWheel::process(double dt) {
  if (!_pivot) return;
  bool open = visible();
  // A hidden wheel keeps running until _pop is back at 0. _snap then makes the next opening start
  // at the wheel's place instead of sliding over from where it last closed.
  if (!open && _pop <= 0) {
    _idle = true;
    _pivot->hide();
    _snap = true;
    return;
  }
  _idle = false;
  _clock += dt;
  float rate = open ? 1.0f / POP_IN : 1.0f / POP_OUT;
  // A frame of 0.012 s adds 0.012 / 0.12 = 0.1 while opening and takes off 0.012 / 0.08 = 0.15
  // while closing.
  _pop = std::clamp(_pop + (open ? 1.0f : -1.0f) * rate * float(dt), 0.0f, 1.0f);
  _pivot->set_visible(_pop > 0);
  Transform3D to = global_transform();
  Transform3D at = _pivot->global_transform();
  // The pivot's basis still carries the pop scale of the last frame, which has to come off before
  // a rotation can be read from it.
  Quat qa = at.basis.orthonormalized().get_quaternion(), qb = to.basis.orthonormalized().get_quaternion();
  Transform3D next = to;
  if (!_snap) {
    // The exponential keeps the follow speed independent of the frame rate: at 0.016 s, f is 1 -
    // exp(-0.288), about 0.25 of the remaining way.
    float f = 1.0f - std::exp(-FOLLOW * float(dt));
    next = Transform3D(Basis(quat_slerp(qa, qb, f)), at.origin + (to.origin - at.origin) * f);
  } else {
    next = Transform3D(to.basis.orthonormalized(), to.origin);
  }
  _snap = false;
  float u = _pop - 1;
  // Opening overshoots and settles: _pop 0.5 gives 1 - 0.3375 + 0.425 = 1.0875, and _pop 1 gives
  // exactly 1. Closing follows the square. The floor on the next line keeps the scale off zero,
  // which would leave no rotation to read in the next frame.
  float sc = open ? 1 + 2.7f * u * u * u + 1.7f * u * u : _pop * _pop;
  sc = std::max(sc, 0.001f);
  _pivot->set_global_transform(Transform3D(next.basis * Basis::from_scale(Vec3(sc)), next.origin));
  float f = 1.0f - std::exp(-20.0f * float(dt));
  for (size_t i = 0; i < _wedges.size(); ++i) {
    Wedge& w = *_wedges[i];
    bool chosen = int(i) == _sel;
    float cur = w.root->scale().x, want = chosen ? SEL_SCALE : 1.0f;
    w.root->set_scale(Vec3(cur + (want - cur) * f));
    float t = float(_clock);
    // Setting the basis replaces the scale as well, so MODEL goes in again each frame, a quarter
    // larger for the chosen wedge.
    w.model->set_basis(HeldFloat::turn(w.id, t, int(i)) * Basis::from_scale(Vec3(MODEL * (chosen ? 1.25f : 1.0f))));
  }
}

}  // namespace vt
