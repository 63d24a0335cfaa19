/*
 * Plans a stand's props and boxes as plain data, then turns that data into nodes. plan works in
 * the stand's own axes, f ahead and right to the side, and sets each piece on the floor; build
 * makes a static body per collider and hands the items to PropKit. Pieces are tested for clearance
 * one by one, so a stand may come out partial or empty.
 */
#include "world/town/town_props.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/core/node3d.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "game/rules/monke_height.h"

namespace vt {

TownProps::Plan TownProps::plan(const Vec3& centre, const Vec3& facing_in, const HeightAt& floor,
                                std::optional<Vec3> keep_clear, const std::string& kind) {
  Vec3 f(facing_in.x, 0.0f, facing_in.z);
  // A facing that is near zero or mostly vertical gives no usable heading, so +Z stands in.
  f = glm::length(f) < 0.5f ? Vec3(0, 0, 1) : glm::normalize(f);
  const Vec3 right = glm::cross(f, Vec3(0, 1, 0));
  const float yaw = std::atan2(f.x, f.z);
  auto spot = [&](float r, float fw) {
    Vec3 p = centre + right * r + f * fw;
    float y = floor ? floor(p) : p.y;
    // The lowest of five samples, sunk by another 0.01, lets a foot on uneven ground dig in rather
    // than hover.
    if (floor)
      for (const Vec3& o : {Vec3(SAMPLE, 0, 0), Vec3(-SAMPLE, 0, 0), Vec3(0, 0, SAMPLE), Vec3(0, 0, -SAMPLE)})
        y = std::min(y, floor(p + o));
    p.y = y - 0.01f;
    return p;
  };
  auto clear = [&](const Vec3& p) {
    if (!keep_clear) return true;
    const Vec2 d(p.x - keep_clear->x, p.z - keep_clear->z);
    return glm::length(d) > CLEAR_R;
  };
  Plan out;
  auto prop = [&](const std::string& piece, float size, const Vec3& at, float turn, const std::string& fit) {
    if (!clear(at)) return;
    out.items.push_back(PropKit::item(piece, size, Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), yaw + turn), at), fit));
  };
  auto body = [&](const Vec3& at, const Vec3& size) {
    if (clear(at)) out.colliders.push_back({at, size, yaw});
  };
  if (kind == "market") {
    // The extra 0.01 cancels what spot sinks, so the planks lie HIP above their floor height.
    const float crate = float(MonkeHeight::HIP) + 0.01f;
    prop("crate", crate, spot(-0.22f, 0.5f), 0.0f, "max");
    prop("crate", crate, spot(0.22f, 0.5f), 0.0f, "max");
    for (float fw : {0.46f, 0.54f}) prop("plank", 0.66f, spot(0.0f, fw) + Vec3(0, crate, 0), 0.0f, "max");
    body(spot(0.0f, 0.5f), Vec3(0.66f, 0.19f, 0.18f));
  } else {
    const float h = float(MonkeHeight::ANVIL);
    const Vec3 at = spot(0.8f, -0.05f);
    prop("rpg:anvil", h, at, float(M_PI) / 2.0f, "h");
    // The body takes yaw without the prop's quarter turn, so its size is given along the stand's
    // axes.
    body(at, Vec3(0.69f * h, h, 1.53f * h));
  }
  return out;
}

Node3D* TownProps::build(Node* parent, const Vec3& centre, const Vec3& facing, const HeightAt& floor,
                         std::optional<Vec3> keep_clear, const std::string& kind) {
  Plan p = plan(centre, facing, floor, keep_clear, kind);
  auto* root = parent->add_child(std::make_unique<Node3D>("TownProps_" + kind));
  root->set_top_level(true);
  for (size_t i = 0; i < p.colliders.size(); ++i) {
    const Collider& c = p.colliders[i];
    auto* body = root->create_child<StaticBody3D>("Counter" + std::to_string(i));
    body->set_collision_layer(1);
    body->set_meta("surface", std::string("wood"));
    // The spot is the box's foot, hence the lift by half its height: 0.095 for the counter's 0.19.
    body->create_child<CollisionShape3D>("Box", Shape3D::box(c.size))
        ->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), c.yaw), c.at + Vec3(0, c.size.y / 2.0f, 0)));
  }
  PropKit::dress(root, "Dressing", std::move(p.items), centre);
  return root;
}

}  // namespace vt
