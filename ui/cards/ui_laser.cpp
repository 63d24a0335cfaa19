#include "ui/cards/ui_laser.h"

#include <cmath>
#include <limits>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "ui/cards/ui_button.h"

namespace vt {

namespace {

std::vector<ObjectRef<Node>>& registry() {
  static std::vector<ObjectRef<Node>> targets;
  return targets;
}

std::shared_ptr<Mesh> dot_mesh() {
  static std::shared_ptr<Mesh> mesh;
  if (!mesh) {
    MeshData d;
    d.name = "laser_dot";
    MaterialDesc m;
    m.name = "laser_dot";
    m.albedo = Color(1.0f, 0.9f, 0.45f);
    m.unshaded = true;
    d.add_surface(PrimitiveMeshes::sphere(UiLaser::DOT_RADIUS, UiLaser::DOT_RADIUS * 2.0f, 8, 4), &m);
    mesh = Mesh::create(std::move(d));
  }
  return mesh;
}

}  // namespace

UiLaser::UiLaser(std::string name) : Node3D(std::move(name)) { set_process(true); }

void UiLaser::add(Node* target) {
  if (!target) return;
  if (!dynamic_cast<LaserTarget*>(target)) {
    log_warn(strf("UiLaser: %s is no laser target; not registered", target->to_string().c_str()));
    return;
  }
  for (const auto& r : registry())
    if (r.is(target)) return;
  registry().emplace_back(target);
}

void UiLaser::remove(Node* target) {
  auto& reg = registry();
  for (size_t i = 0; i < reg.size(); ++i)
    if (reg[i].is(target)) {
      reg.erase(reg.begin() + std::ptrdiff_t(i));
      return;
    }
}

size_t UiLaser::target_count() { return registry().size(); }

std::optional<Vec3> UiLaser::button_hit(const UiButton* b, const Vec3& origin, const Vec3& dir) {
  if (!b) return std::nullopt;
  const Transform3D& xf = b->global_transform();
  Vec3 n = xf.basis.z();
  float nl = glm::length(n);
  if (nl < 1e-8f) return std::nullopt;
  n /= nl;
  float denom = glm::dot(dir, n);
  if (denom >= 0.0f) return std::nullopt;  // from behind, or along the face
  float t = glm::dot(xf.origin - origin, n) / denom;
  if (!std::isfinite(t) || t < 0.0f) return std::nullopt;
  Vec3 hit = origin + dir * t;
  if (glm::length(hit - origin) > RANGE) return std::nullopt;
  Vec3 local = xf.xform_inv(hit);
  if (std::fabs(local.x) >= b->_box.x * 0.5f || std::fabs(local.y) >= b->_box.y * 0.5f) return std::nullopt;
  return hit;
}

void UiLaser::ready() {
  for (size_t h = 0; h < 2; ++h) {
    if (_dots[h]) continue;
    auto* d = create_child<MeshInstance3D>(h == 0 ? "DotLeft" : "DotRight");
    d->set_mesh(dot_mesh());
    d->set_cast_shadow(ShadowCasting::OFF);
    d->set_top_level(true);
    d->hide();
    _dots[h] = d;
  }
}

void UiLaser::exit_tree() {
  registry().clear();
  _off();
}

void UiLaser::_off() {
  for (auto* d : _dots)
    if (d) d->hide();
  _held = {false, false};
  _on = false;
}

void UiLaser::process(double) {
  std::optional<LaserRig> r = rig ? rig() : std::nullopt;
  bool menu = menu_open && menu_open();
  if (!r || !r->vr || r->controllers.size() < 2 || registry().empty() || menu) {
    _off();
    return;
  }
  _on = true;
  // A snapshot: targets may register or leave while they are called.
  std::vector<ObjectRef<Node>> targets = registry();
  for (int hand = 0; hand < 2; ++hand) {
    const LaserController& c = r->controllers[size_t(hand)];
    Vec3 origin = c.pose.origin;
    Vec3 dir = -c.pose.basis.z();
    float dl = glm::length(dir);
    dir = dl > 1e-8f ? dir / dl : Vec3(0, 0, -1);
    LaserTarget* best = nullptr;
    Vec3 best_hit(0.0f);
    float best_d = std::numeric_limits<float>::infinity();
    for (const auto& ref : targets) {
      Node* n = ref.get();
      if (!n || !n->is_inside_tree()) continue;
      auto* t = dynamic_cast<LaserTarget*>(n);
      std::optional<Vec3> hit = t->laser_pick(origin, dir);
      if (!hit) continue;
      Vec3 off = *hit - origin;
      float d = glm::dot(off, off);
      if (d < best_d) {  // on a tie the earlier registration keeps it
        best_d = d;
        best = t;
        best_hit = *hit;
      }
    }
    bool trigger = c.trigger > PULL;
    for (const auto& ref : targets) {
      Node* n = ref.get();
      if (!n) continue;
      auto* t = dynamic_cast<LaserTarget*>(n);
      if (t->wants_laser_hand())
        t->laser_hand(hand, t == best ? std::optional<Vec3>(best_hit) : std::nullopt, trigger, c.lower_button);
    }
    MeshInstance3D* dot = _dots[size_t(hand)];
    if (!best) {
      if (dot) dot->hide();
      _held[size_t(hand)] = false;
      continue;
    }
    if (dot) {
      dot->set_global_position(best_hit);
      dot->show();
    }
    if (trigger && !_held[size_t(hand)]) {
      best->laser_press(best_hit);
      if (buzz) buzz(hand, BUZZ_AMPLITUDE, BUZZ_SECONDS);
    }
    _held[size_t(hand)] = trigger;
  }
}

}  // namespace vt
