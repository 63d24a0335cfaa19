/*
 * Builds a labelled box and turns the start of a hand's touch, or a call to press(), into one
 * pressed signal. Each physics step tests the player hands with touches() and calls press() when
 * contact begins, so hands and other callers share one cooldown and one flash. Both hit tests work
 * in local space and so follow the button's rotation and scale. Set the size before the node first
 * enters the tree, because the mesh is built from it once.
 */
#include "shop/press_button.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/scene_tree.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "player/monke_player.h"

namespace vt {

std::unique_ptr<PressButton> PressButton::make(const std::string& label, Color colour, Vec3 sz) {
  auto b = std::make_unique<PressButton>();
  b->size = sz;
  b->_color = colour;
  b->_text = label;
  return b;
}

void PressButton::enter_tree() {
  Node3D::enter_tree();
  if (!_box) {
    _mat = StandardMaterial3D::create();
    _mat->albedo_color = _color;
    _mat->roughness = 1.0f;
    _mat->marks.insert("keep");
    _box = create_child<MeshInstance3D>("Box");
    MeshData d;
    d.add_surface(PrimitiveMeshes::box(size));
    auto mesh = Mesh::create(std::move(d));
    mesh->set_surface_material(0, _mat);
    _box->set_mesh(mesh);
    _label = create_child<Label3D>("Label", _text);
    _label->font_size = 44;
    _label->pixel_size = 0.0012f;
    _label->outline_size = 8;
    _label->width = size.x / _label->pixel_size;
    _label->autowrap = true;
    _label->set_position(Vec3(0.0f, 0.0f, size.z * 0.5f + 0.002f));
  }
  set_physics_process(true);
}

void PressButton::set_text(const std::string& t) {
  _text = t;
  if (_label) _label->text = t;
}

void PressButton::set_color(Color c) {
  _color = c;
  // Ends a running flash; otherwise the next physics step would paint a lightened shade over the
  // new colour.
  _flash = 0.0;
  if (_mat) _mat->albedo_color = c;
}

Color PressButton::shown_color() const { return _mat ? _mat->albedo_color : _color; }

bool PressButton::touches(const Vec3& world) const {
  const Vec3 l = global_transform().affine_inverse().xform(world);
  const Vec3 h = size * 0.5f + Vec3(GROW);
  return std::fabs(l.x) <= h.x && std::fabs(l.y) <= h.y && std::fabs(l.z) <= h.z;
}

std::optional<Vec3> PressButton::ray_hit(const Vec3& origin, const Vec3& dir) const {
  const Transform3D inv = global_transform().affine_inverse();
  const Vec3 o = inv.xform(origin), d = inv.basis.xform(dir);
  const Vec3 h = size * 0.5f;
  // Narrows the ray to the span inside all three pairs of faces. At the default depth, a ray from
  // local z = 1 along -z crosses z = 0.03 at t = 0.97 and z = -0.03 at 1.03, so it meets the
  // front. Starting t0 at 0 makes an origin inside the box its own hit.
  float t0 = 0.0f, t1 = 1e9f;
  for (int a = 0; a < 3; ++a) {
    if (std::fabs(d[a]) < 1e-9f) {
      if (std::fabs(o[a]) > h[a]) return std::nullopt;
      continue;
    }
    float ta = (-h[a] - o[a]) / d[a], tb = (h[a] - o[a]) / d[a];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    if (t0 > t1) return std::nullopt;
  }
  return global_transform().xform(o + d * t0);
}

void PressButton::press() {
  if (_cooldown > 0.0) return;
  // Set before the signal goes out, so a handler that calls press() again is ignored.
  _cooldown = COOLDOWN;
  _flash = FLASH;
  if (_mat) _mat->albedo_color = lightened(_color, 0.5f);
  pressed.emit();
}

void PressButton::physics_process(double dt) {
  _cooldown = std::max(0.0, _cooldown - dt);
  if (_flash > 0.0 && _mat) {
    _flash = std::max(0.0, _flash - dt);
    const float k = float(_flash / FLASH) * 0.5f;
    _mat->albedo_color = lightened(_color, k);
  }
  if (!is_visible_in_tree()) {
    _touching = false;
    return;
  }
  bool touch = false;
  if (SceneTree* t = tree())
    for (Node* n : t->nodes_in_group("player"))
      if (auto* p = dynamic_cast<MonkePlayer*>(n))
        for (const Vec3& h : p->loco.hand_pos) touch = touch || touches(h);
  // One flag covers all hands: a second hand coming in while the first stays does not press, and a
  // touch begun during the cooldown is used up without firing.
  const bool began = touch && !_touching;
  _touching = touch;
  if (began) press();
}

}  // namespace vt
