/*
 * Builds the combat node in dependency order: health first, then hit feedback, then the smash and
 * the slime field, which can use both. Each piece becomes a child of "Combat", except the
 * vignette, which hangs under the camera, and raw pointers to them stay in the node's fields for
 * later spawners to copy. The last step ties the processing of bone rigs to their visibility, for
 * rigs already in the tree and those added later.
 */
#include "enemies/combat.h"

#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/scene3d/skeleton_3d.h"
#include "enemies/hit_fx.h"
#include "enemies/slime_spawner.h"
#include "game/rules/player_health.h"
#include "ui/loading/hurt_vignette.h"
#include "ui/rewards/health_hud.h"

namespace vt {

Combat* Combat::of(Node* parent) {
  if (!parent) return nullptr;
  return dynamic_cast<Combat*>(parent->get_node("Combat"));
}

Combat* Combat::install(CombatSetup s) {
  if (!s.parent) return nullptr;
  Combat* c = s.parent->add_child(std::make_unique<Combat>());
  c->rig = s.rig;
  c->hud = s.hud;
  // The health: the one made earlier moves under "Combat", else a new one with its vignette.
  if (s.health) {
    // Reparenting keeps the same object, so pointers to the earlier health stay valid.
    s.health->reparent(c);
    c->health = s.health;
    c->vignette = s.vignette;
  } else {
    auto h = std::make_unique<PlayerHealth>();
    h->player = ObjectRef<Node3D>(s.player);
    if (s.camera) {
      c->vignette = s.camera->add_child(std::make_unique<HurtVignette>());
      h->vignette = ObjectRef<Node>(c->vignette);
    }
    c->health = c->add_child(std::move(h));
  }
  auto fx = std::make_unique<HitFx>();
  fx->rig = s.rig;
  c->fx = c->add_child(std::move(fx));
  HitFx::main = c->fx;
  // Called after health and fx are stored, since the builder receives this node and may read them.
  // With an empty slot, smash stays null.
  if (make_smash) c->smash = make_smash(*c);
  if (s.map) {
    auto field = std::make_unique<SlimeSpawner>();
    field->rig = s.rig;
    field->health = c->health;
    field->fx = c->fx;
    field->map = s.map;
    SlimeSpawner* f = c->add_child(std::move(field));
    f->build(s.slimes);
    c->spawner = f;
    if (HealthHud* hud = s.hud) {
      // The signal can outlive the HUD, so the handler looks it up at each kill.
      ObjectRef<HealthHud> hr(hud);
      f->killed.connect(f, [hr](Vec3 at, int xp, int) {
        if (HealthHud* h = hr.get()) h->xp_pop(at, xp);
      });
    }
  }
  c->_watch_rigs();
  return c;
}

void Combat::enter_tree() {}

void Combat::_watch_rigs() {
  // Outside a tree there is nothing to walk, and no watch is set up.
  SceneTree* t = tree();
  if (!t) return;
  // A bone rig that is hidden costs nothing: its processing follows its visibility.
  auto watch = [](Node* n) {
    auto* sk = dynamic_cast<Skeleton3D*>(n);
    if (!sk || sk->has_meta("_sleep_watch")) return;
    // The mark stops a rig that is met again, for example when it re-enters the tree, from being
    // connected twice.
    sk->set_meta("_sleep_watch", true);
    ObjectRef<Skeleton3D> ref(sk);
    auto update = [ref] {
      Skeleton3D* k = ref.get();
      if (!k || !k->is_inside_tree()) return;
      const bool shown = k->is_visible_in_tree();
      k->set_process(shown);
      k->set_physics_process(shown);
    };
    sk->visibility_changed.connect(sk, update);
    // The signal reports changes only, so one deferred call applies the visibility the rig starts
    // with.
    sk->call_deferred(update);
  };
  t->root()->walk([&](Node* n) { watch(n); });
  // The walk covers rigs present now; this connection covers the ones added afterwards.
  t->node_added.connect(this, watch);
}

}  // namespace vt
