/*
 * Sets up the hub's torches and lanterns in one pass over a placed map. Door torches go up first,
 * then markers under "Torches" get a torch scene, then lantern posts are dropped onto the ground
 * with physics rays and handed to one Lanterns node. That node needs its posts and its ground
 * probe before build runs, because build turns them into instances, colliders and light pools.
 */
#include "world/lights/hub_lights.h"

#include <cmath>
#include <limits>

#include "engine/core/log.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/static_body_3d.h"
#include "world/hub/hub_map.h"
#include "world/lights/hub_torches.h"
#include "world/lights/lanterns.h"

namespace vt {
namespace {

constexpr Vec2 SQUARE{58.0f, 10.0f};
constexpr float STAKE = 1.25f;  // the placed torch's mount above its marker on the ground

std::vector<PostAt> posts() {
  std::vector<PostAt> out;
  // Round the square, between the torches.
  for (int k = 0; k < 8; ++k) {
    // Eight posts stand 45 degrees apart, turned by 0.2 plus a half step; k = 0 gives about 0.593
    // radians, so that post stands near (67.95, 16.70).
    float a = 0.2f + PI / 8.0f + float(k) * PI / 4.0f;
    out.push_back({SQUARE + Vec2(std::cos(a), std::sin(a)) * 12.0f, SQUARE});
  }
  // Up the path from the arrival meadow.
  for (Vec2 p : {Vec2(49.5f, 50.0f), Vec2(51.5f, 37.5f), Vec2(56.0f, 24.0f)}) out.push_back({p + Vec2(1.6f, 0.0f), p});
  return out;
}

PoolGround ground_ignoring(Lanterns* lanterns) {
  ObjectRef<Lanterns> at(lanterns);
  return [at](float x, float z, float from_y) {
    PhysicsServer* space = PhysicsServer::get();
    Lanterns* l = at.get();
    if (!space || !l) return std::numeric_limits<float>::quiet_NaN();
    const Transform3D xf = l->global_transform();
    RayQuery q;
    q.from = xf.xform(Vec3(x, from_y, z));
    q.to = xf.xform(Vec3(x, from_y - 8.0f, z));
    // Looked up at each call, since build creates the body only after this probe is handed over;
    // without the exclusion a ray could land on a lamp, post or arm.
    BodyId ex[1] = {l->body ? l->body->body_id() : 0};
    if (ex[0]) q.exclude = std::span<const BodyId>(ex, 1);
    RayResult hit;
    if (!space->ray(q, hit) || !hit.hit) return std::numeric_limits<float>::quiet_NaN();
    return xf.affine_inverse().xform(hit.point).y;
  };
}

}  // namespace

HubLights install_hub_lights(MapView* view, DayNight* day_night) {
  HubLights out;
  if (!view || !view->is_inside_tree()) {
    log_error("install_hub_lights: the hub view must stand in the tree; no lights are put up");
    return out;
  }
  out.door_torches = HubTorches::build(view);
  if (Node* markers = view->find_child("Torches", false))
    for (const auto& c : markers->children()) {
      auto* marker = dynamic_cast<Node3D*>(c.get());
      if (!marker || marker->find_child("Torch", false) || marker->find_child("Model", false)) continue;
      auto torch = Torch::load();
      if (!torch) break;  // one warning for the missing scene, no torches
      torch->set_position(Vec3(0, STAKE, 0));
      // The scene brings its own light; a marker's light is only a placeholder.
      if (auto* old = dynamic_cast<Node3D*>(marker->find_child("Light", false))) old->hide();
      marker->add_child(std::move(torch));
      ++out.placed_torches;
    }
  auto* lanterns = view->create_child<Lanterns>("Lanterns");
  lanterns->day_night = day_night;
  PhysicsServer* space = PhysicsServer::get();
  for (const PostAt& p : posts()) {
    auto hit = view->map && space ? view->map->_ground_under(space, Vec3(p.at.x, 40.0f, p.at.y)) : std::nullopt;
    if (!hit) continue;
    float y = hit->position.y;
    Vec2 d = p.toward - p.at;
    // Vec2's y holds z here, and atan2(x, z) is the turn that brings +z onto d: a path post has d
    // = (-1.6, 0), so its yaw is -90 degrees and its arm points along -x.
    lanterns->add_post(Vec3(p.at.x, y, p.at.y), std::atan2(d.x, d.y));
  }
  lanterns->pool_ground = ground_ignoring(lanterns);
  lanterns->build();
  out.lanterns = lanterns;
  return out;
}

}  // namespace vt
