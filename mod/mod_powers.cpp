// The wrist menu's second half: every player's movement tuning, and the moderator powers behind
// the menu's buttons (flying, spinning, no collisions, long arms, vanishing and the ghost look,
// hand platforms).
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/geometry_instance_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/xr/xr_controller_3d.h"
#include "engine/xr/xr_origin_3d.h"
#include "game/rules/potions.h"
#include "mod/mod_access.h"
#include "mod/mod_menu.h"
#include "net/replication/monke_net.h"
#include "net/replication/remote_monke.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"

namespace vt {

// Giant wins over tiny, and both win over the potions: with giant and tiny both set the scale is
// 3.0, whatever a potion asks for.
float ModMenu::scale_factor() const {
  if (giant) return GIANT_SCALE;
  if (tiny) return TINY_SCALE;
  return float(Potions::scale_target());
}

// Builds the whole combination anew from the toggles and the potions' present values, so calling
// it repeatedly never adds a bonus twice. A changed toggle or bonus has no effect on the tuning
// until this runs.
void ModMenu::_apply_move() {
  if (!player) return;
  MoveTuning::Combination c;
  c.scale = scale_factor();
  c.speed = speed;
  c.no_cap = no_cap;
  c.low_grav = low_grav;
  c.mars_grav = mars_grav;
  c.speed_bonus = float(Potions::speed_bonus());
  c.glove_speed = float(Potions::glove_speed);
  c.cap_bonus = float(Potions::cap_bonus());
  c.lowgrav_brew = Potions::low_gravity();
  player->tuning.combination = c;
  player->retune();
}

// One scale goes to the body, the tuning, the own avatar and the room in turn, so a change of
// giant or tiny should come through here; _apply_move alone would leave the body and avatar at the
// old size.
void ModMenu::_apply_scale() {
  if (!player) return;
  const float f = scale_factor();
  player->set_body_scale(f);
  _apply_move();
  if (auto* av = dynamic_cast<MonkeAvatar*>(_my_avatar())) av->set_body_scale(f);
  _send_fx();
}

bool ModMenu::reaches_room() const { return ModAccess::reaches_others(); }

void ModMenu::_send_fx() {
  if (!net) return;
  // Only a scale a potion gives (or none) and no ghost look reach the room from an unverified
  // moderator: the rest would be refused by every receiver anyway.
  const float f = scale_factor();
  // In the first branch an unverified player has neither giant nor tiny set, so f is the potion
  // scale already. With tiny on and no verified login, the second branch sends the potion scale
  // instead of 0.4.
  if (reaches_room() || (!ghost && !giant && !tiny)) net->send_fx(f, ghost);
  else net->send_fx(float(Potions::scale_target()), false);
}

Node3D* ModMenu::_my_avatar() const {
  SceneTree* t = tree();
  if (!t) return nullptr;
  for (Node* n : t->nodes_in_group("monke_avatar")) {
    // Avatars hanging under a RemoteMonke belong to other players; the first one left in the group
    // is taken as the own.
    if (dynamic_cast<RemoteMonke*>(n->parent())) continue;
    if (auto* a = dynamic_cast<Node3D*>(n)) return a;
  }
  return nullptr;
}

// While the key is held, the velocity is replaced on each call, not added to, so earlier momentum
// is lost. Flight follows the gaze, up and down included.
void ModMenu::apply_fly(double dt) {
  if (!player || !fly) return;
  bool held = false;
  if (player->vr) {
    if (player->xr_origin)
      if (auto* c = dynamic_cast<XRController3D*>(player->xr_origin->find_child("RightHand", false)))
        held = c->is_button_pressed("by_button");
  } else {
    held = Input::is_key_pressed(FLAT_FLY_KEY);
  }
  if (!held) return;
  const Transform3D head = player->head_transform();
  Vec3 fwd = -head.basis.z();
  fwd = glm::length(fwd) > 1e-6f ? glm::normalize(fwd) : Vec3(0, 0, -1);
  const int hz = std::max(1, tree() ? tree()->physics_ticks_per_second() : 60);
  // Speed grows with the body: 9 at scale 1, 27 for the giant, 3.6 when tiny. The upward part is
  // one tick's share of gravity, put in beforehand to balance the pull, or level flight would sag.
  player->velocity = fwd * FLY_SPEED * player->body_scale +
                     Vec3(0.0f, MonkePlayer::GRAVITY * player->gravity_scale / float(hz), 0.0f);
}

void ModMenu::_spin(double dt) {
  if (!player || !spin) return;
  const float deg = SPIN_DEG * float(dt);
  if (player->vr) {
    // A turn about the up axis through the head, carried like any other move of the rig.
    const Basis r = Basis::from_axis_angle(Vec3(0.0f, 1.0f, 0.0f), glm::radians(deg));
    const Vec3 head = player->head_transform().origin;
    // The offset head - r * head keeps the head in place: a point p goes to r * p + head - r *
    // head, which is head again for p = head. A bare rotation would swing the player around the
    // world's origin.
    player->carry(Transform3D(r, head - r.xform(head)));
  }
  else player->look_yaw += glm::radians(deg);
}

void ModMenu::_set_noclip(bool on) {
  noclip = on;
  if (!player) return;
  if (on) {
    // Saved once, since a second call with on set would otherwise store the 0 written below and
    // the player would never collide again.
    if (!_mask_saved) {
      _saved_mask = player->collision_mask();
      _mask_saved = true;
    }
    player->set_collision_mask(0);
  } else if (_mask_saved) {
    player->set_collision_mask(_saved_mask);
  }
}

void ModMenu::_set_long_arms(bool on) {
  long_arms = on;
  // reach_mult belongs to the class and not to one player, so it is set even while player is null.
  MonkePlayer::reach_mult = on ? LONG_ARMS : 1.0f;
  if (player) player->set_stilts(player->stilt_len > 0.0f);  // re-seats the hands at the new reach
}

void ModMenu::_fade() {
  Node3D* av = _my_avatar();
  if (!av) return;
  const float t = (vanish || ghost) ? FADE : 0.0f;
  // Writes the value to each geometry node below the avatar, so 0 also overwrites a transparency
  // that something else had set there.
  av->walk([t](Node* n) {
    if (auto* g = dynamic_cast<GeometryInstance3D*>(n)) g->set_transparency(t);
  });
}

// ------------------------------------------------------------------ platforms

Transform3D ModMenu::plat_transform(const Transform3D& hand, int hand_index) {
  // The hands mirror each other, so the sideways axis is flipped for the right one. An unturned
  // left hand at the origin gives n = (1, 0, 0), a platform centre at (0.09, 0, 0) and an up axis
  // pointing back at the hand.
  Vec3 n = hand.basis.x() * (hand_index == 0 ? 1.0f : -1.0f);
  n = glm::length(n) > 1e-6f ? glm::normalize(n) : Vec3(1, 0, 0);
  const Vec3 up = -n;
  Vec3 z = hand.basis.z();
  // Takes out the part of the hand's z that runs along up, leaving the platform's z at a right
  // angle to it while it still follows the hand's turn.
  z -= up * glm::dot(z, up);
  if (glm::length(z) < 1e-4f) z = glm::cross(up, Vec3(1, 0, 0));
  z = glm::normalize(z);
  Basis b(glm::cross(up, z), up, z);
  Transform3D t;
  t.basis = b.orthonormalized();
  t.origin = hand.origin + n * PLAT_DROP;
  return t;
}

std::shared_ptr<Mesh> ModMenu::plat_shape_mesh() {
  // Built at the first call and shared from then on; a change to this mesh or its material shows
  // on every platform.
  static std::shared_ptr<Mesh> mesh;
  if (!mesh) {
    MeshData d;
    d.name = "ModPlatform";
    d.add_surface(PrimitiveMeshes::box(Vec3(0.3f, 0.03f, 0.3f)));
    mesh = Mesh::create(std::move(d));
    auto mat = StandardMaterial3D::create();
    mat->albedo_color = Color(0.35f, 0.8f, 1.0f, 0.75f);
    mat->transparency = Transparency::ALPHA;
    mesh->set_surface_material(0, mat);
  }
  return mesh;
}

std::unique_ptr<MeshInstance3D> ModMenu::plat_mesh() {
  auto m = std::make_unique<MeshInstance3D>("PlatformMesh");
  m->set_mesh(plat_shape_mesh());
  return m;
}

// Makes both bodies ahead, hidden and with their shapes disabled, so a grip merely switches one
// on. The menu's node owns them through add_child; the pool holds plain pointers. The shape's size
// must stay equal to the box in plat_shape_mesh, or hands would meet something other than what is
// seen.
void ModMenu::_make_plat_pool() {
  static std::shared_ptr<Shape3D> shape = Shape3D::box(Vec3(0.3f, 0.03f, 0.3f));
  for (int h = 0; h < 2; ++h) {
    if (_plat_pool[size_t(h)]) continue;
    auto body = std::make_unique<StaticBody3D>(h == 0 ? "PlatformL" : "PlatformR");
    body->set_meta("surface", std::string("plastic"));
    body->set_collision_layer(MonkePlayer::WORLD_MASK);
    body->set_collision_mask(0);
    auto cs = std::make_unique<CollisionShape3D>("Shape");
    cs->set_shape(shape);
    cs->set_disabled(true);
    body->add_child(std::move(cs));
    body->add_child(plat_mesh());
    // Top level frees the body from the menu's own transform, so a placed platform stays put in
    // the world.
    body->set_top_level(true);
    body->set_visible(false);
    _plat_pool[size_t(h)] = add_child(std::move(body));
  }
}

bool ModMenu::_grip(int hand) const { return player && player->grip[size_t(hand)]; }

void ModMenu::_spawn_plat(int h) {
  StaticBody3D* b = _plat_pool[size_t(h)];
  if (!b || !player) return;
  const Transform3D t = plat_transform(player->hand_transform(h), h);
  // Placed before its shape is enabled, so it is not solid for a moment where it last stood. The
  // pose is taken once; the platform does not follow the hand afterwards.
  b->set_global_transform(t);
  b->set_visible(true);
  if (auto* cs = dynamic_cast<CollisionShape3D*>(b->find_child("Shape", false))) cs->set_disabled(false);
  _plat_shown[size_t(h)] = b;
  if (net && reaches_room()) net->send_plat(h, std::optional<Transform3D>(t));
}

void ModMenu::_drop_plat(int h) {
  StaticBody3D* b = _plat_pool[size_t(h)];
  if (!_plat_shown[size_t(h)] || !b) return;
  b->set_visible(false);
  if (auto* cs = dynamic_cast<CollisionShape3D*>(b->find_child("Shape", false))) cs->set_disabled(true);
  _plat_shown[size_t(h)] = nullptr;
  // Sent without asking reaches_room, so the room hears of the removal even if the right to place
  // platforms ended in between.
  if (net) net->send_plat(h, std::optional<Transform3D>());
}

void ModMenu::_platforms_tick() {
  if (!player) return;
  for (int h = 0; h < 2; ++h) {
    const bool g = _grip(h);
    // The shown pointer limits a grip to one platform: holding on spawns no second. The drop below
    // does not look at the toggle, so a platform still out when the power is switched off goes at
    // release.
    if (platforms && g && !_plat_shown[size_t(h)]) _spawn_plat(h);
    else if (_plat_shown[size_t(h)] && !g) _drop_plat(h);
  }
}

}  // namespace vt
