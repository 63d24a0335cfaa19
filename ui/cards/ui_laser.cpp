/*
 * Each frame process finds the mode, copies the registry, asks the targets for their hits, passes
 * the hand state to those that want it, moves the dot and presses on a fresh trigger pull. With
 * the mouse, the frame does the hover and the dot, while the press comes from the input listener
 * added in enter_tree. The registry is shared by the whole process and exit_tree empties it, so
 * targets must register again after a pointer has left the tree.
 */
#include "ui/cards/ui_laser.h"

#include <cmath>
#include <limits>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "ui/cards/ui_button.h"

namespace vt {

namespace {

// An entry does not keep its place by being alive: users of the list must test get() for null, and
// target_count includes entries whose node is gone.
std::vector<ObjectRef<Node>>& registry() {
  static std::vector<ObjectRef<Node>> targets;
  return targets;
}

// Built on the first call and then shared by both dots.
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
  // Checking the type here is what lets _pick and _hands use their cast result without a null
  // test.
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

// Meets the ray with the button's z = 0 plane, then tests the outline in the button's own space.
// From 2 m in front, looking straight at it, denom is -1 and the dot product above it -2, so t is
// 2. Range is measured as a distance, so dir need not be of unit length.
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

UiLaser::ButtonPick UiLaser::nearest_button(const std::vector<UiButton*>& buttons, const Vec3& origin,
                                            const Vec3& dir, float reach) {
  ButtonPick best;
  float bd = reach;
  for (UiButton* b : buttons)
    if (auto h = button_hit(b, origin, dir)) {
      const float d = glm::length(*h - origin);
      // Strictly nearer, so the first of two equal hits stays and a hit at exactly reach is
      // refused.
      if (d < bd) {
        bd = d;
        best = {b, h};
      }
    }
  return best;
}

void UiLaser::move_hover(UiButton*& hovered, UiButton* to) {
  if (to == hovered) return;
  if (hovered) hovered->hover(false);
  hovered = to;
  if (to) to->hover(true);
}

void UiLaser::enter_tree() {
  // A non-zero _mouse means the listener is already there; a second one would handle each click
  // twice.
  if (!_mouse)
    _mouse = Input::add_listener(this, [this](InputEvent& ev) { _mouse_input(ev); }, Input::Pass::INPUT);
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
  if (_mouse) {
    Input::remove_listener(_mouse);
    _mouse = 0;
  }
  _off();
}

void UiLaser::_off() {
  for (auto* d : _dots)
    if (d) d->hide();
  _held = {false, false};
  _on = false;
}

// Every live target in the tree is asked, even after a near hit, because laser_pick also keeps the
// target's hover state and must hear of a miss. Squared distances are enough for the comparison.
UiLaser::Pick UiLaser::_pick(const std::vector<ObjectRef<Node>>& targets, const Vec3& origin, const Vec3& dir) {
  Pick best;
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
      best.target = t;
      best.hit = *hit;
    }
  }
  return best;
}

// Only the nearest target is given the hit point; the others that want hands get none, so they can
// tell the ray is not theirs while still seeing the buttons.
void UiLaser::_hands(const std::vector<ObjectRef<Node>>& targets, int hand, const Pick& best, bool trigger,
                     bool lower) {
  for (const auto& ref : targets) {
    Node* n = ref.get();
    if (!n) continue;
    auto* t = dynamic_cast<LaserTarget*>(n);
    if (t->wants_laser_hand())
      t->laser_hand(hand, t == best.target ? std::optional<Vec3>(best.hit) : std::nullopt, trigger, lower);
  }
}

void UiLaser::_show_dot(int hand, const Pick& best) {
  MeshInstance3D* dot = _dots[size_t(hand)];
  if (!dot) return;
  if (!best.target) {
    dot->hide();
    return;
  }
  dot->set_global_position(best.hit);
  dot->show();
}

UiLaser::Mode UiLaser::_mode() const {
  std::optional<LaserRig> r = rig ? rig() : std::nullopt;
  if (!r || registry().empty() || (menu_open && menu_open())) return Mode::OFF;
  if (!r->vr) return Mode::MOUSE;
  // process reads controllers 0 and 1 without a size check, so VR with fewer than two must count
  // as off.
  return r->controllers.size() >= 2 ? Mode::CONTROLLERS : Mode::OFF;
}

void UiLaser::process(double) {
  Mode mode = _mode();
  if (mode == Mode::OFF) {
    _off();
    return;
  }
  _on = true;
  // A snapshot: targets may register or leave while they are called.
  std::vector<ObjectRef<Node>> targets = registry();
  if (mode == Mode::MOUSE) {
    // The mouse is the right hand's pointer: hover and the held button every frame, the press on
    // the click itself (see the input listener).
    if (_dots[0]) _dots[0]->hide();
    _held = {false, false};
    Vec3 origin, dir;
    Pick best;
    if (UiButton::mouse_ray(this, origin, dir)) best = _pick(targets, origin, dir);
    _hands(targets, MOUSE_HAND, best, Input::is_mouse_button_pressed(MouseButton::LEFT), false);
    _show_dot(MOUSE_HAND, best);
    return;
  }
  std::optional<LaserRig> r = rig();
  for (int hand = 0; hand < 2; ++hand) {
    const LaserController& c = r->controllers[size_t(hand)];
    Vec3 origin = c.pose.origin;
    Vec3 dir = -c.pose.basis.z();
    float dl = glm::length(dir);
    dir = dl > 1e-8f ? dir / dl : Vec3(0, 0, -1);
    Pick best = _pick(targets, origin, dir);
    bool trigger = c.trigger > PULL;
    _hands(targets, hand, best, trigger, c.lower_button);
    _show_dot(hand, best);
    if (!best.target) {
      // Clearing the flag off target means a trigger kept pulled presses once the ray reaches a
      // target. Sliding straight from one target to another keeps it set and does not press again.
      _held[size_t(hand)] = false;
      continue;
    }
    if (trigger && !_held[size_t(hand)]) {
      best.target->laser_press(best.hit);
      if (buzz) buzz(hand, BUZZ_AMPLITUDE, BUZZ_SECONDS);
    }
    _held[size_t(hand)] = trigger;
  }
}

// The ray is cast afresh for the click rather than taken from the last frame. A click that hits no
// target stays unhandled and goes on to other listeners.
void UiLaser::_mouse_input(InputEvent& ev) {
  if (ev.handled || !ev.is_mouse_button(MouseButton::LEFT) || !ev.pressed) return;
  if (_mode() != Mode::MOUSE) return;
  Vec3 origin, dir;
  if (!UiButton::mouse_ray(this, origin, dir)) return;
  std::vector<ObjectRef<Node>> targets = registry();
  Pick best = _pick(targets, origin, dir);
  if (!best.target) return;
  best.target->laser_press(best.hit);
  ev.handled = true;
}

}  // namespace vt
