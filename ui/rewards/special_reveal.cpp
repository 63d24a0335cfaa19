/*
 * Carries dropped treasures from where they fell into the player's keeping, using a fixed set of
 * reusable slots. `build` has to come first, because `drop` fills in nodes that it creates. `drop`
 * claims a free slot and works out the landing point; `step` then places everything from the
 * slot's clock and decides when the treasure is due. `collect` hands it to the bag or the tray,
 * frees the slot and starts the flight and the reveal. A refused hand-over leaves the slot live
 * with its clock set back.
 */
#include "ui/rewards/special_reveal.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/math/rng.h"
#include "engine/physics/physics_server.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/avatar/synth_sfx.h"
#include "game/rules/inventory.h"
#include "game/rules/special_drops.h"
#include "ui/item_models.h"
#include "ui/rewards/reward_fx.h"
#include "world/look/outline.h"

namespace vt {
namespace {


// One generator serves all slots; it is seeded from the clock on the first call, so the scatter is
// not the same in each run.
float rand_range(float lo, float hi) {
  static Rng rng(Time::ticks_usec() ^ 0x7ea5u);
  return rng.randf_range(lo, hi);
}

}  // namespace

// Call once: a second call would add another set of child nodes. The nodes are top level, so the
// positions given to them later are world positions, wherever the owner stands.
void SpecialReveal::build(RewardFx* owner) {
  fx = owner;
  MeshData beam;
  beam.name = "beam";
  beam.surfaces.push_back(PrimitiveMeshes::cylinder(0.015f, 0.075f, BEAM_H, 10, 1, false, false));
  auto beam_mesh = Mesh::create(std::move(beam));
  MeshData spark;
  spark.name = "spark";
  spark.surfaces.push_back(PrimitiveMeshes::quad(Vec2(0.05f)));
  auto spark_mesh = Mesh::create(std::move(spark));
  for (int i = 0; i < SLOTS; ++i) {
    TreasureSlot& s = _slots[size_t(i)];
    s.treasure = create_child<MeshInstance3D>("Treasure");
    s.treasure->set_top_level(true);
    s.treasure->set_cast_shadow(ShadowCasting::OFF);
    Outline::item(s.treasure);
    s.treasure->hide();
    s.pillar = create_child<MeshInstance3D>("Pillar");
    s.pillar->set_top_level(true);
    s.pillar->set_mesh(beam_mesh);
    // One material per slot, because `drop` tints it and `step` changes its alpha; the beam mesh
    // itself is shared.
    s.pillar_mat = RewardFx::glow_material(Color(1, 1, 1, 0));
    s.pillar_mat->vertex_color_use_as_albedo = false;
    s.pillar->set_material_override(s.pillar_mat);
    s.pillar->set_cast_shadow(ShadowCasting::OFF);
    s.pillar->hide();
    s.sparks = create_child<CPUParticles3D>("Sparks");
    s.sparks->set_top_level(true);
    s.sparks->set_amount(18);
    s.sparks->lifetime = 1.1f;
    s.sparks->emission_shape = CPUParticles3D::EmissionShape::SPHERE;
    s.sparks->emission_sphere_radius = 0.25f;
    s.sparks->direction = Vec3(0, 1, 0);
    s.sparks->spread = 30.0f;
    s.sparks->initial_velocity_min = 0.3f;
    s.sparks->initial_velocity_max = 0.9f;
    s.sparks->gravity = Vec3(0.0f);
    s.sparks->scale_amount_min = 0.5f;
    s.sparks->scale_amount_max = 1.3f;
    s.sparks->set_mesh(spark_mesh);
    auto spark_mat = RewardFx::glow_material(Color(1, 1, 1, 1));
    spark_mat->billboard = BillboardMode::ENABLED;
    s.sparks->set_material_override(spark_mat);
    s.sparks->set_cast_shadow(ShadowCasting::OFF);
    s.sparks->emitting = false;
    s.sound = create_child<AudioPlayer3D>("Sound");
    s.sound->set_top_level(true);
    s.sound->set_stream(SynthSfx::fanfare());
    s.sound->set_volume_db(2.0f);
    s.sound->set_unit_size(6.0f);
  }
  // No drop builds a mesh in the middle of play.
  for (const std::string& id : SpecialDrops::all_ids()) ItemModels::mesh(id);
}

int SpecialReveal::free_slot() const {
  for (int i = 0; i < SLOTS; ++i)
    if (!_slots[size_t(i)].live) return i;
  return -1;
}

// Returns false with the slot untouched when all slots are live or a point is not finite. A null
// `bag` is allowed: `collect` then falls back to the owner's bag.
bool SpecialReveal::drop(const std::string& id, const Vec3& at, Inventory* bag, std::optional<Vec3> towards,
                         bool quiet) {
  int i = free_slot();
  if (i < 0) return false;
  if (!is_finite(at) || (towards && !is_finite(*towards))) {
    log_warn(strf("SpecialReveal: drop of '%s' at a point that is not finite refused", id.c_str()));
    return false;
  }
  TreasureSlot& s = _slots[size_t(i)];
  s.id = id;
  s.inv = bag;
  s.from = at;
  s.t = 0.0;
  s.live = true;
  Vec3 land = at;
  if (!towards) {
    land += Vec3(rand_range(-0.4f, 0.4f), 0.0f, rand_range(-0.4f, 0.4f));
  } else {
    // Height is dropped so the hop goes level. Within 5 cm there is no usable direction, so -z
    // stands in. From (0,1,0) towards (0,1.6,3) f is (0,0,1) and the landing lies 0.7 m along z,
    // up to 0.2 m aside.
    Vec3 f = *towards - at;
    f.y = 0.0f;
    f = glm::length(f) > 0.05f ? glm::normalize(f) : Vec3(0, 0, -1);
    Vec3 right = glm::cross(f, Vec3(0, 1, 0));
    land += f * 0.7f + right * rand_range(-0.2f, 0.2f);
  }
  // Used when the ray finds no ground: a drop at height 1.0 then gets a floor of 0.4 and hovers at
  // 0.78.
  float floor = at.y - 0.6f;
  if (is_inside_tree()) {
    if (PhysicsServer* ps = PhysicsServer::get()) {
      RayQuery q;
      q.from = land + Vec3(0, 1.2f, 0);
      q.to = land - Vec3(0, 4.0f, 0);
      q.mask = FLOOR_LAYER;
      RayResult r;
      if (ps->ray(q, r) && r.hit) floor = r.point.y;
    }
  }
  s.to = Vec3(land.x, floor + HOVER, land.z);
  Color c = RewardFx::item_color(id);
  s.treasure->set_mesh(ItemModels::mesh(id));
  // Placed before it is shown, or the treasure would appear where this slot's last one was taken.
  s.treasure->set_global_transform(Transform3D(Basis::from_scale(Vec3(0.01f)), at));
  s.treasure->show();
  s.pillar_mat->albedo_color = Color(c.r, c.g, c.b, 0.0f);
  s.pillar->show();
  s.sparks->color = lightened(c, 0.4f);
  s.sparks->set_global_position(at);
  s.sparks->emitting = true;
  s.sound->set_global_position(at);
  if (!quiet) {
    ++fanfares;
    s.sound->play();
  }
  return true;
}

// Returns true once the item is really kept. On false the treasure stays, and the clock goes back
// to POP_T, so a timed try comes again after about 13.4 s instead of at the next step.
bool SpecialReveal::collect(int i, bool by_hand, bool due_to_time) {
  if (i < 0 || i >= SLOTS) return false;
  TreasureSlot& s = _slots[size_t(i)];
  if (!s.live) return false;
  Inventory* bag = s.inv ? s.inv : (fx ? fx->bag : nullptr);
  Vec3 at = s.treasure->global_position();
  bool in_tray = false;
  if (bag && bag->room(s.id) < 1) {
    // A hand at the treasure can make room; a treasure the player leaves behind waits in the tray.
    bool to_tray = !by_hand && fx && fx->tray && !due_to_time;
    if (!to_tray || !fx->tray(s.id, 1)) {
      s.t = POP_T;
      if (by_hand && fx) fx->say("Bag full!", RewardFx::BAG_FULL, at);
      return false;
    }
    in_tray = true;
    // Cleared so that the item, now in the tray, is not added to the bag as well.
    bag = nullptr;
  }
  if (!bag && !in_tray) {
    // No bag at all: the tray keeps it when there is one; with nowhere to keep it, it stays.
    if (!(fx && fx->tray && fx->tray(s.id, 1))) {
      s.t = POP_T;
      return false;
    }
    in_tray = true;
  }
  // Freed before the bag and the effects are called, so a nested `collect` of this slot returns
  // false and cannot give the item twice.
  s.live = false;
  s.treasure->hide();
  s.pillar->hide();
  s.sparks->emitting = false;
  if (bag) bag->add(s.id, 1);
  ++collected;
  if (fx) {
    fx->fly(s.id, 1, at);
    fx->reveal_found(s.id, in_tray);
  }
  return true;
}

void SpecialReveal::step(double dt) {
  const RewardRig* rig = fx ? &fx->player : nullptr;
  bool present = rig && rig->present();
  std::optional<std::array<bool, 2>> grips = present && rig->grips ? rig->grips() : std::nullopt;
  for (int i = 0; i < SLOTS; ++i) {
    TreasureSlot& s = _slots[size_t(i)];
    if (!s.live) continue;
    s.t += dt;
    float t = float(s.t);
    Vec3 at;
    float scale;
    if (s.t < POP_T) {
      // u runs from 0 to 1 over the hop. At 0.3 s u is 0.5: halfway across, 1.1 m above the
      // straight line and already at full size.
      float u = float(s.t / POP_T);
      at = s.from + (s.to - s.from) * u + Vec3(0, 1.1f * std::sin(PI * u), 0);
      scale = SIZE * std::min(1.0f, 0.2f + 1.6f * u);
    } else {
      at = s.to + Vec3(0, 0.05f * std::sin(2.4f * t), 0);
      scale = SIZE * (1.0f + 0.08f * std::sin(6.0f * t));
    }
    Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), 2.2f * t) * RewardFx::upright(s.id);
    s.treasure->set_global_transform(Transform3D(turn * Basis::from_scale(Vec3(scale)), at));
    s.pillar->set_global_position(s.to + Vec3(0, 0.14f + BEAM_H / 2, 0));
    Color c = s.pillar_mat->albedo_color;
    // Fades in between 0.25 s and 0.75 s, then pulses between 0.22 and 0.42.
    c.a = std::clamp((t - 0.25f) * 2.0f, 0.0f, 1.0f) * (0.32f + 0.1f * std::sin(5.0f * t));
    s.pillar_mat->albedo_color = c;
    s.sparks->set_global_position(at);
    if (s.t < POP_T) continue;
    bool far = present && glm::length(rig->body() - s.to) > FAR;
    bool grabbed = false;
    if (present && !far && grips && rig->hand) {
      for (int h = 0; h < 2 && !grabbed; ++h) {
        // A grip counts at the step it closes; a hand that arrives already closed takes nothing.
        if (!(*grips)[size_t(h)] || _grip_was[size_t(h)]) continue;
        std::optional<Transform3D> hand = rig->hand(h);
        if (hand && glm::length(hand->origin - at) <= GRAB) grabbed = true;
      }
    }
    bool timed = s.t > AUTO_T;
    // Time is passed as the reason just when it is the sole one: a player who is also far away
    // still gets the tray if the bag is full.
    if (timed || far || grabbed) collect(i, grabbed, timed && !far && !grabbed);
  }
  // Updated after the loop, so that each slot compares against the same earlier grip state.
  if (grips) _grip_was = *grips;
}

}  // namespace vt
