/*
 * Lends a fixed pool of slimes to cave rooms. install makes the node and queues one build_one job
 * per slime; wake then takes free slimes from `foes`, sets their level and place, and records them
 * in `placed`, and rest parks them and removes the record. That map decides both which slimes are
 * free and whether the spawner itself processes. A killed slime keeps its record, so it is not
 * lent again until its room rests.
 */
#include "enemies/cave_spawner.h"

#include <algorithm>

#include "enemies/combat.h"
#include "enemies/hit_fx.h"
#include "game/core/train.h"
#include "game/rules/player_health.h"
#include "ui/rewards/health_hud.h"

namespace vt {

CaveSpawner* CaveSpawner::install(Combat& combat, const Vec3& at) {
  // A second call hands back the existing node, so no second pool or signal connection is made.
  if (auto* there = dynamic_cast<CaveSpawner*>(combat.get_node(NAME))) return there;
  auto made = std::make_unique<CaveSpawner>();
  // Filled in before add_child, because entering the tree makes the base class build its own HitFx
  // when `fx` is still empty.
  made->rig = combat.rig;
  made->health = combat.health;
  made->fx = combat.fx;
  CaveSpawner* s = combat.add_child(std::move(made));
  s->set_physics_process(false);
  if (HealthHud* hud = combat.hud) {
    ObjectRef<HealthHud> hr(hud);
    s->killed.connect(s, [hr](Vec3 where, int xp, int) {
      if (HealthHud* h = hr.get()) h->xp_pop(where, xp);
    });
  }
  // A queued job may run much later, so it checks a reference to the spawner instead of trusting a
  // raw pointer.
  ObjectRef<CaveSpawner> ref(s);
  for (int k = 0; k < POOL; ++k) {
    auto job = [ref, k] {
      if (CaveSpawner* c = ref.get()) c->build_one(k);
    };
    if (Train* t = Train::main)
      t->add(s, job, at, 0.0, "cave slimes");
    else
      job();
  }
  return s;
}

void CaveSpawner::enter_tree() {
  FoeSpawner::enter_tree();
  tint_droplets(DROP_ALBEDO, DROP_GLOW);
  // The base class has just switched processing on; with nothing placed, this switches it off
  // again.
  _follow();
}

void CaveSpawner::build_one(int k) {
  auto made = std::make_unique<Slime>("CaveSlime" + std::to_string(k));
  made->player = rig;
  made->health = health;
  Slime* s = add_child(std::move(made));
  s->tint(DEEP, LIGHT);
  s->setup(Vec3(0.0f), 1, uint64_t(9000 + k));
  s->park();
  ObjectRef<CaveSpawner> self(this);
  s->died.connect(this, [self](Slime* d) {
    if (CaveSpawner* c = self.get()) c->_on_died(d);
  });
  // Added last, so wake and targets() see only slimes that are set up, parked and connected.
  foes.push_back(s);
}

void CaveSpawner::wake(CaveRooms* cave, int room) {
  if (!cave) return;
  const int depth = cave->level_of(room);
  const std::vector<Vec3> spots = cave->foe_spots(room);
  int n = std::min(cave->foes_at(depth), int(spots.size()));
  // Caves start one level up: depth 1 gives level 2, and depths 4 and 5 both give level 5, the
  // last slime row.
  const int level = std::clamp(depth + 1, 1, EnemyTable::max_level("slime"));
  for (Slime* s : foes) {
    if (n <= 0) break;
    if (s->alive() || placed.count(s)) continue;
    --n;
    // n was lowered first, so three foes take spots 2, 1 and 0.
    const Vec3 at = spots[size_t(n)];
    s->level = level;
    s->st = EnemyTable::stats("slime", level);
    // The lambda keeps the raw cave pointer, so the cave must stay alive for as long as the slime
    // may ask for its floor.
    s->ground_at = [cave, room](const Vec3& p) { return cave->floor_at(p, room); };
    s->home = at;
    s->revive(at);
    s->set_physics_process(true);
    placed[s] = {cave, room};
  }
  _follow();
}

void CaveSpawner::rest(CaveRooms* cave, int room) {
  for (auto it = placed.begin(); it != placed.end();) {
    if (it->second.cave == cave && it->second.room == room) {
      it->first->park();
      // erase returns the next entry, which keeps the loop valid while it removes.
      it = placed.erase(it);
    } else {
      ++it;
    }
  }
  _follow();
}

void CaveSpawner::_follow() { set_physics_process(!placed.empty()); }

void CaveSpawner::_on_died(Slime* s) {
  death_burst(s->center(), DROPLETS, _rng.randf_range(0.75f, 0.9f));
  // The caves are this peer's own: their kills always pay, and drop nothing special.
  const bool quiet = quiet_kill;
  // pay_kill pays nothing while this flag is set, so it is lowered for one call and then put back.
  quiet_kill = false;
  pay_kill(*s, "slime", s->st.xp, s->level, false);
  quiet_kill = quiet;
}

}  // namespace vt
