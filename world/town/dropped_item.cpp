/*
 * Keeps a stack of one item lying in the world as a physics body until a hand takes it or its LIFE
 * runs out. spawn() fills the fields, builds the look and places the body; after that
 * physics_process() reads the player's hands and hands them to step(), which ages the item,
 * rescues it from under the ground, moves and fades its look, and last tests the grips. A
 * successful grip goes to _take(), and both ways out end in despawn().
 */
#include "world/town/dropped_item.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/math/rng.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/inventory.h"
#include "game/rules/item_table.h"
#include "player/monke_player.h"
#include "ui/cards/held_float.h"
#include "world/look/outline.h"

namespace vt {

namespace {
void collect_meshes(Node* n, std::vector<MeshInstance3D*>& out) {
  if (auto* m = dynamic_cast<MeshInstance3D*>(n)) out.push_back(m);
  for (const auto& c : n->children()) collect_meshes(c.get(), out);
}
}  // namespace

DroppedItem::DroppedItem() : RigidBody3D("DroppedItem") {
  // Nothing finds it. It lands on the world and is pushed aside by the players' bodies, this one's
  // and the others', so it never comes to rest inside a body where it could be neither seen nor
  // taken, here or in the other players' games.
  set_collision_layer(0);
  set_collision_mask(MonkePlayer::WORLD_MASK | MonkePlayer::BODY_LAYER | MonkePlayer::PLAYERS_LAYER);
  set_mass(MASS);
  // It settles where it lands rather than rolling off down a slope out of reach.
  set_damping(0.3f, 2.0f);
  set_bounce(0.1f);
  set_ccd(true);
  create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(BOX)));
}

// The parent owns the item and the returned pointer is borrowed; without a parent the result is
// null. A count below 1 becomes 1. The fields are set before _build(), which needs item_id for the
// icon mesh, and SharedDrops hears only of items that have a bag.
DroppedItem* DroppedItem::spawn(Node* parent, const std::string& item_id, const Vec3& at, const Vec3& velocity,
                                std::unique_ptr<Node3D> visual, Inventory* bag, int64_t count) {
  if (!parent) return nullptr;
  auto made = std::make_unique<DroppedItem>();
  made->item_id = item_id;
  made->count = std::max<int64_t>(1, count);
  made->inventory.reset(bag);
  // Neighbours do not bob in step.
  made->_phase = float(Rng(uint64_t(made->object_id()) * 2654435761u).randf() * 6.0);
  made->_build(std::move(visual));
  DroppedItem* item = parent->add_child(std::move(made));
  item->set_global_position(at);
  item->set_linear_velocity(velocity);
  if (item->_float) item->_float->set_global_position(at);
  if (bag) SharedDrops::dropped(item, item_id, item->count);
  return item;
}

// A given visual hangs on the body and tumbles with it. Otherwise the icon sits under a top-level
// node that ignores the body's transform, so step() has to place it each time.
void DroppedItem::_build(std::unique_ptr<Node3D> visual) {
  if (visual) {
    Node3D* v = add_child(std::move(visual));
    v->set_position(Vec3(0.0f));
    Outline::items(v);
  } else {
    _float = create_child<Node3D>("Float");
    _float->set_top_level(true);
    auto* model = _float->create_child<MeshInstance3D>("Model");
    model->set_mesh(HeldFloat::item_mesh(item_id));
    model->set_scale(Vec3(BOX));
    model->set_cast_shadow(ShadowCasting::OFF);
    Outline::item(model);
  }
  collect_meshes(this, _meshes);
}

void DroppedItem::enter_tree() {
  RigidBody3D::enter_tree();
  set_physics_process(true);
}

void DroppedItem::exit_tree() { RigidBody3D::exit_tree(); }

void DroppedItem::despawn() {
  if (gone) return;
  // queue_free() deletes later, so the flag stops further steps and a second despawn in the
  // meantime.
  gone = true;
  queue_free();
}

void DroppedItem::physics_process(double dt) {
  if (gone) return;
  // Without a player the hands stay absurdly far away and open, so no grip can reach the item.
  std::array<Vec3, 2> hands{Vec3(1e9f), Vec3(1e9f)};
  std::array<bool, 2> grips{false, false};
  if (MonkePlayer* p = player.get())
    for (int h = 0; h < 2; ++h) {
      hands[size_t(h)] = p->hand_transform(h).origin;
      grips[size_t(h)] = p->grip[size_t(h)];
    }
  step(dt, hands, grips);
}

void DroppedItem::step(double dt, const std::array<Vec3, 2>& hands, const std::array<bool, 2>& grips) {
  if (gone) return;
  age += dt;
  if (age >= LIFE) {
    despawn();
    return;
  }
  _check -= dt;
  if (ground && _check <= 0.0) {
    _check = GROUND_CHECK;
    const Vec3 here = global_position();
    // Where ground() has no height to give, the item is left alone.
    if (auto g = ground(here); g && here.y < *g - SUNK) {
      log_warn(strf("DroppedItem: %s sank through the ground at (%.1f, %.1f, %.1f); set back on it", item_id.c_str(), here.x,
                    here.y, here.z));
      // Half the box plus 2 cm puts its centre high enough to start clear of the ground; the speed
      // is zeroed so the old fall does not drive it back in.
      set_global_position(Vec3(here.x, *g + BOX * 0.5f + 0.02f, here.z));
      set_linear_velocity(Vec3(0.0f));
    }
  }
  const Vec3 at = global_position();
  if (_float) {
    // Speed alone would not do: an item just released, or at the top of a throw, is slow too,
    // hence the minimum age.
    _settled = age > SETTLE_AGE && glm::length(linear_velocity()) < SETTLE_SPEED;
    const float to = _settled ? 1.0f : 0.0f;
    const float stepk = LIFT_RATE * float(dt);
    _lift = _lift < to ? std::min(to, _lift + stepk) : std::max(to, _lift - stepk);
    // Smoothstep of the lift, 0.25 giving about 0.16, so the icon eases up and down. At 0 it sits
    // exactly on the body, without bob.
    const float k = _lift * _lift * (3.0f - 2.0f * _lift);
    const float bob = std::sin(float(age) * 2.2f + _phase) * BOB * k;
    _float->set_global_transform(
        Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), float(age) * SPIN), at + Vec3(0, (FLOAT_Y + bob) * k, 0)));
  }
  const double left = LIFE - age;
  if (left < FADE) {
    // Runs from 0 to 1 over the last FADE seconds; the item can still be taken meanwhile.
    _fade = float(1.0 - left / FADE);
    for (MeshInstance3D* m : _meshes) {
      m->set_material_overlay(nullptr);
      m->set_transparency(_fade);
    }
  }
  Inventory* bag = inventory.get();
  const bool can = player.valid() && bag && !(ghosted && ghosted());
  for (int h = 0; h < 2; ++h) {
    const bool grip = grips[size_t(h)];
    const bool fresh = grip && !_grip_was[size_t(h)];
    // Remembered even when taking is not possible, so a fist closed earlier does not count later:
    // the hand has to open and grip again within reach.
    _grip_was[size_t(h)] = grip;
    if (!can || !fresh) continue;
    const Vec3 hand = hands[size_t(h)];
    // The raised icon can be well above the body, so reaching either one counts.
    const bool near = glm::length(hand - at) <= GRAB || (_float && glm::length(hand - _float->global_position()) <= GRAB);
    if (!near) continue;
    _take();
    return;
  }
}

// Into the bag as far as it has room; the rest goes to the tray, or stays lying here.
void DroppedItem::_take() {
  Inventory* bag = inventory.get();
  if (!bag) return;
  // With 5 lying here and room for 2, rest is 3. If the tray accepts those 3 the item goes; if
  // not, count becomes 3 and a later grip tries again with them.
  const int64_t put = bag->add(item_id, count);
  int64_t rest = count - put;
  if (rest > 0 && tray && tray(item_id, rest)) rest = 0;
  if (rest > 0) {
    count = rest;
    // count is already overwritten here, so the former total is rebuilt as put + rest.
    log_info(strf("DroppedItem: the bag took %lld of %lld '%s'; the rest stays on the ground", (long long)put,
                  (long long)(put + rest), item_id.c_str()));
    return;
  }
  despawn();
}

}  // namespace vt
