/*
 * Fills elliptical zones with slimes and runs their deaths and returns. build makes the field's
 * slimes, the giant and a pool of minis at once, and later steps only revive them, so their order
 * stays the same. The lists slimes, spots, level_of, zone_of and dead_t share one index. A death
 * arrives through the died signal and passes through splitting, the burst, the giant's count and
 * the pay-out in turn. A mirrored field neither counts kills nor brings slimes back by itself.
 */
#include "enemies/slime_spawner.h"

#include <algorithm>
#include <cmath>

#include "engine/core/atomic_file.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/object_file.h"
#include "engine/core/paths.h"
#include "engine/physics/physics_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/special_drops.h"
#include "game/save/save_game.h"
#include "world/hub/hub_map.h"

namespace vt {

namespace {
// The answer for ground a slime may not stand on. Test it with isnan, since it equals nothing,
// itself included.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
}

SlimeSpawner::SlimeSpawner(std::string name) : FoeSpawner(std::move(name)) {}

// The box is turned with its node, so its corners are taken into the world first. The bits of i
// pick one: 5 is 101 in binary and gives (1, 0, 1). Without a fall, a point near the spawn serves.
Vec3 SlimeSpawner::waterfall_foot(const HubMap& map) {
  if (!map._fall) return map.spawn + Vec3(6, 0, 6);
  const AABB box = map._fall->aabb();
  const Transform3D xf = map._fall->global_transform();
  // The lowest height and the mean x and z of the box's eight corners in the world.
  Vec3 sum(0.0f);
  float low = std::numeric_limits<float>::infinity();
  for (int i = 0; i < 8; ++i) {
    const Vec3 c = xf.xform(box.position + box.size * Vec3(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)));
    sum += c;
    low = std::min(low, c.y);
  }
  return Vec3(sum.x / 8.0f, low, sum.z / 8.0f);
}

// Gives the dry standing height under a point, or NaN. The water test also covers four neighbours
// DRY_MARGIN away, all at the height found under the point itself, so a slime keeps clear of the
// shore too.
float SlimeSpawner::ground_at(const Vec3& at) const {
  if (!map) return NaN;
  PhysicsServer* s = space ? space : PhysicsServer::get();
  auto hit = map->_ground_under(s, at);
  if (!hit) return NaN;
  const float y = hit->position.y;
  const Vec3 p(at.x, y, at.z);
  const Vec3 around[5] = {p, p + Vec3(DRY_MARGIN, 0, 0), p - Vec3(DRY_MARGIN, 0, 0), p + Vec3(0, 0, DRY_MARGIN),
                          p - Vec3(0, 0, DRY_MARGIN)};
  for (const Vec3& q : around)
    if (map->water_y(q) > y - WET_PAD) return NaN;
  if (std::isfinite(map->fall_y(p, DRY_MARGIN))) return NaN;
  return y;
}

// Dividing by the half axes turns the ellipse into a unit circle. The edge belongs to the zone,
// and an index out of range is in no zone.
bool SlimeSpawner::in_zone(int zone, const Vec3& at) {
  if (zone < 0 || zone >= int(ZONES.size())) return false;
  const Zone& z = ZONES[size_t(zone)];
  const float dx = (at.x - z.cx) / z.rx, dz = (at.z - z.cz) / z.rz;
  return dx * dx + dz * dz <= 1.0f;
}

std::vector<std::pair<Vec3, float>> SlimeSpawner::grass_clearings() {
  std::vector<std::pair<Vec3, float>> out;
  for (const Zone& z : ZONES) {
    // Circles of the short radius along the long axis, close enough that they overlap.
    const bool along_x = z.rx >= z.rz;
    const float lng = along_x ? z.rx : z.rz, shrt = along_x ? z.rz : z.rx;
    const float r = shrt + CLEAR_MARGIN;
    const float reach = lng - shrt;
    // With half axes 10 and 4 and a margin of 1, r is 5 and reach is 6, so n is 4 with centres at
    // -6, -2, 2 and 6. A round zone has a reach of 0 and gets one circle, a case the loop handles
    // apart to avoid dividing by 0.
    const int n = std::max(1, int(std::ceil(2.0f * reach / r)) + 1);
    for (int i = 0; i < n; ++i) {
      const float t = n == 1 ? 0.0f : -reach + 2.0f * reach * float(i) / float(n - 1);
      out.push_back({Vec3(z.cx + (along_x ? t : 0.0f), 0.0f, z.cz + (along_x ? 0.0f : t)), r});
    }
  }
  return out;
}

float SlimeSpawner::ground_in_zone(const Vec3& at, int zone) const { return in_zone(zone, at) ? ground_at(at) : NaN; }

GroundProbe SlimeSpawner::zone_probe(int zone) const {
  // A slime may call the probe after the spawner is gone; the reference then gives null, and the
  // NaN refuses the hop.
  ObjectRef<SlimeSpawner> self(const_cast<SlimeSpawner*>(this));
  return [self, zone](const Vec3& at) {
    SlimeSpawner* s = self.get();
    return s ? s->ground_in_zone(at, zone) : NaN;
  };
}

bool SlimeSpawner::_steep(const Vec3& at, float y, int zone) const {
  const Vec3 d[4] = {Vec3(STEEP_PROBE, 0, 0), Vec3(-STEEP_PROBE, 0, 0), Vec3(0, 0, STEEP_PROBE), Vec3(0, 0, -STEEP_PROBE)};
  for (const Vec3& o : d) {
    const float g = ground_in_zone(at + o, zone);
    // Neighbours outside the zone or on wet ground give NaN and are skipped, so a spot by the edge
    // isn't called steep for that alone.
    if (!std::isnan(g) && std::fabs(g - y) > STEEP_RISE) return true;
  }
  PhysicsServer* s = space ? space : PhysicsServer::get();
  if (map) {
    auto hit = map->_ground_under(s, at);
    if (hit && glm::length(hit->normal) > 0.5f) {
      const float cosang = glm::dot(glm::normalize(hit->normal), Vec3(0, 1, 0));
      if (cosang < std::cos(deg_to_rad(STEEP_DEG))) return true;
    }
  }
  return false;
}

// Connects the slime's death to on_died through a checked reference, in case the spawner is gone
// by then. The slime has no stats yet, so setup has to follow.
Slime* SlimeSpawner::_make(const std::string& name) {
  auto s = std::make_unique<Slime>(name);
  s->player = rig;
  s->health = health;
  Slime* raw = add_child(std::move(s));
  ObjectRef<SlimeSpawner> self(this);
  raw->died.connect(this, [self](Slime* d) {
    if (SlimeSpawner* f = self.get()) f->on_died(d);
  });
  return raw;
}

// Returns at once when slimes are already in place. The fixed seed gives the same spots and levels
// over the same ground, so an added or removed draw shifts all that follow. `count` is one limit
// for all zones, and the earlier ones fill first.
void SlimeSpawner::build(int count) {
  if (!slimes.empty()) return;
  centre = map ? waterfall_foot(*map) : Vec3(6, 0, 6);
  Rng rng(SEED);
  std::vector<int> zones;
  for (int zi = 0; zi < int(ZONES.size()); ++zi) {
    const Zone& z = ZONES[size_t(zi)];
    int here = 0;
    for (int a = 0; a < ATTEMPTS && here < z.slimes && int(spots.size()) < count; ++a) {
      const float ang = rng.randf_range(0.0f, TAU);
      // The root spreads the points evenly over the area; without it they would crowd at the
      // middle. Half of the draws land beyond 0.71 of the way to the rim.
      const float k = std::sqrt(rng.randf());
      const Vec3 p(z.cx + std::cos(ang) * z.rx * k, 0.0f, z.cz + std::sin(ang) * z.rz * k);
      const float y = ground_in_zone(Vec3(p.x, 0.0f, p.z), zi);
      if (std::isnan(y)) continue;
      const Vec3 at(p.x, y, p.z);
      if (_steep(at, y, zi)) continue;
      bool apart = true;
      for (const Vec3& s : spots)
        if (glm::length(s - at) < APART) apart = false;
      if (!apart) continue;
      spots.push_back(at);
      zones.push_back(zi);
      ++here;
    }
  }
  for (size_t i = 0; i < spots.size(); ++i) {
    const Zone& z = ZONES[size_t(zones[i])];
    Slime* s = _make("Slime" + std::to_string(i));
    s->ground_at = zone_probe(zones[i]);
    const int lvl = int(rng.randi_range(z.lo, z.hi));
    s->setup(spots[i], lvl, 1000 + i);
    slimes.push_back(s);
    level_of.push_back(lvl);
    zone_of.push_back(zones[i]);
    dead_t.push_back(0.0);
  }
  // The giant takes the first spot of its zone, else the first spot of all; the origin marks that
  // none was found.
  giant_spot = Vec3(0.0f);
  for (size_t i = 0; i < spots.size(); ++i)
    if (zones[i] == GIANT_ZONE) {
      giant_spot = spots[i];
      break;
    }
  if (giant_spot == Vec3(0.0f) && !spots.empty()) giant_spot = spots.front();
  giant = _make("GiantSlime");
  // kind_id comes before setup, which reads the stats by it. setup also revives, so park follows
  // to put the giant away.
  giant->kind_id = "giant_slime";
  giant->ground_at = zone_probe(GIANT_ZONE);
  giant->tint(GIANT_DEEP, GIANT_LIGHT);
  giant->setup(giant_spot, 1, 777);
  giant->park();
  all.assign(slimes.begin(), slimes.end());
  all.push_back(giant);
  high_kills = load_count();
  // The count is kept between sessions, so a giant already earned stands there from the start.
  if (high_kills >= GIANT_AFTER) {
    giant->revive(giant_spot);
    giant->set_physics_process(true);
  }
  for (int lv = 3; lv <= 5; ++lv) {
    FoeStats m = EnemyTable::stats("slime", lv);
    m.size *= 0.6f;
    // Whole-number division with a floor of 1: 10 hit points become 3, and 2 become 1 instead of
    // 0.
    m.hp = std::max(1, m.hp / 3);
    m.xp = std::max(1, m.xp / 3);
    m.hop *= 0.8f;
    mini_stats[size_t(lv - 3)] = m;
  }
  for (int i = 0; i < MINIS; ++i) {
    Slime* m = _make("MiniSlime" + std::to_string(i));
    m->mini = true;
    m->setup(centre, 1, 7000 + i);
    m->park();
    minis.push_back(m);
    all.push_back(m);
  }
  print(strf("slimes: %d in %d zones", int(slimes.size()), int(ZONES.size())));
}

// Null and repeated foes are ignored. An appended slime shares the targets and the death handling,
// but it isn't in slimes, so it neither splits nor returns through respawn_step.
void SlimeSpawner::append(Slime* s) {
  if (!s || std::find(all.begin(), all.end(), s) != all.end()) return;
  all.push_back(s);
  own.push_back(s);
  ObjectRef<SlimeSpawner> self(this);
  s->died.connect(this, [self](Slime* d) {
    if (SlimeSpawner* f = self.get()) f->on_died(d);
  });
  // It is this peer's own foe: it runs here even while the field mirrors the host's slimes.
  s->set_net_mirrored(false);
}

bool SlimeSpawner::own_foe(const HitTarget* t) const {
  return std::find(own.begin(), own.end(), t) != own.end();
}

std::vector<HitTarget*> SlimeSpawner::targets() {
  std::vector<HitTarget*> out;
  out.reserve(all.size() + sea_targets.size());
  for (Slime* s : all) out.push_back(s);
  for (HitTarget* t : sea_targets) out.push_back(t);
  return out;
}

std::vector<HitTarget*> SlimeSpawner::shared_foes() {
  // Only the field's own slimes, which every peer builds in the same order: an appended foe exists
  // on some peers only, so a place for it in this list would name different foes on different peers.
  std::vector<HitTarget*> out;
  out.reserve(all.size());
  for (Slime* s : all)
    if (!own_foe(s)) out.push_back(s);
  return out;
}

void SlimeSpawner::set_net_mirror(bool on) {
  FoeSpawner::set_net_mirror(on);
  for (Slime* s : all)
    if (!own_foe(s)) s->net_mirror = on;
}

int SlimeSpawner::foe_form(const HitTarget& t) const {
  for (const Slime* m : minis)
    if (m == &t) return m->alive() ? std::clamp(m->level, SPLIT_FROM, 5) : -1;
  return -1;
}

bool SlimeSpawner::set_foe_form(HitTarget& t, int form) {
  if (form < SPLIT_FROM || form > 5) return false;
  auto it = std::find(minis.begin(), minis.end(), &t);
  if (it == minis.end()) return false;
  Slime* m = *it;
  // build fills mini_stats from level 3 and this reads it from SPLIT_FROM, so the two have to
  // agree. An unchanged form returns early and leaves the home as it was.
  const FoeStats& ms = mini_stats[size_t(form - SPLIT_FROM)];
  if (m->level == form && m->st.size == ms.size && m->st.hp == ms.hp) return true;
  m->st = ms;
  m->level = form;
  // The parent's zone is the one whose levels hold the form: a mini that runs here later (its host
  // gone) keeps to the ground its parent roamed.
  for (int zi = 0; zi < int(ZONES.size()); ++zi)
    if (form >= ZONES[size_t(zi)].lo && form <= ZONES[size_t(zi)].hi) m->ground_at = zone_probe(zi);
  m->home = m->global_position();
  return true;
}

bool SlimeSpawner::holds_ground(const Vec3& p) const {
  for (const Zone& z : ZONES) {
    const float dx = (p.x - z.cx) / (z.rx + ROAM), dz = (p.z - z.cz) / (z.rz + ROAM);
    if (dx * dx + dz * dz <= 1.0f) return true;
  }
  return false;
}

double SlimeSpawner::least_down(const HitTarget& t) const {
  for (Slime* s : slimes)
    if (s == &t) return RESPAWN;
  return 0.0;
}

std::optional<FoeSpawner::Comeback> SlimeSpawner::comeback(const HitTarget& t) const {
  for (size_t i = 0; i < slimes.size(); ++i)
    if (slimes[i] == &t) return Comeback{spots[i], RESPAWN, AWAY, 0};
  if (giant && &t == giant) return Comeback{giant_spot, std::numeric_limits<double>::infinity(), 0.0f, GIANT_AFTER};
  return std::nullopt;
}

bool SlimeSpawner::wakes(const HitTarget& dead, const HitTarget& t) const {
  if (!giant || &t != giant) return false;
  // Only the field's own strong slimes, whose levels every peer builds alike: a mini's kill counts
  // on the host too, so a peer that leaves them out counts no more than the host did.
  for (size_t i = 0; i < slimes.size(); ++i)
    if (slimes[i] == &dead) return level_of[i] >= GIANT_FROM && slimes[i]->kind_id == "slime";
  return false;
}

void SlimeSpawner::respawn_step(double dt) {
  if (net_mirror()) return;
  const Vec3 at = me();
  for (size_t i = 0; i < slimes.size(); ++i) {
    Slime* s = slimes[i];
    if (s->alive()) continue;
    dead_t[i] += dt;
    // Both must hold: enough time down, and a distance from me() above AWAY. The time keeps adding
    // up while the spot is too near, so the slime can return as soon as the distance is there.
    if (dead_t[i] < RESPAWN || glm::length(spots[i] - at) <= AWAY) continue;
    dead_t[i] = 0.0;
    s->level = level_of[i];
    s->st = EnemyTable::stats("slime", level_of[i]);
    s->revive(spots[i]);
    s->set_physics_process(true);
  }
}

// Takes up to two dead minis from the pool and returns how many it found, so fewer or none come
// out when the others are alive. They start on opposite sides of the parent and hop apart.
int SlimeSpawner::split(Slime& s) {
  const float a = _rng.randf_range(0.0f, TAU);
  const Vec3 side(std::cos(a), 0.0f, std::sin(a));
  const FoeStats& ms = mini_stats[size_t(std::clamp(s.level, 3, 5) - 3)];
  const Vec3 at = s.global_position();
  int made = 0;
  for (Slime* m : minis) {
    if (made >= 2) break;
    if (m->alive()) continue;
    const float sign = made == 0 ? 1.0f : -1.0f;
    // Stats and probe are set first because revive and hop_to read them. The hop comes last, since
    // revive puts the slime at rest.
    m->st = ms;
    m->level = s.level;
    m->ground_at = s.ground_at;
    m->home = s.home;
    m->net_mirror = net_mirror();
    m->revive(at + side * (MINI_SIDE * sign));
    m->set_physics_process(true);
    m->hop_to(m->global_position() + side * (MINI_HOP * sign), MINI_HOP_H);
    ++made;
  }
  return made;
}

void SlimeSpawner::on_died(Slime* s) {
  if (!s) return;
  const bool field = std::find(slimes.begin(), slimes.end(), s) != slimes.end();
  // Only the field's own slimes split; a mini carries its parent's level and would otherwise split
  // again.
  if (field && s->level >= SPLIT_FROM) split(*s);
  for (size_t i = 0; i < slimes.size(); ++i)
    if (slimes[i] == s) dead_t[i] = 0.0;
  death_burst(s->center(), s == giant ? 90 : DROPLETS, _rng.randf_range(0.9f, 1.1f));
  // The giant's count is kept where the field runs (alone, or the room's foe host): every death
  // there is a confirmed kill, this player's own or one a guest's forwarded hit made (a quiet kill).
  // A mirror's copy dying is only a guess of the host's hit points and never moves it.
  if (!s->net_mirror) _count_kill(*s);
  if (quiet_kill || s->net_mirror) return;
  _pay(*s);
}

void SlimeSpawner::confirmed_kill(HitTarget& t) {
  // The host counted this kill toward its giant already; the hitter is only paid.
  if (auto* s = dynamic_cast<Slime*>(&t)) _pay(*s);
}

// The giant's death sets the count back to 0. Strong slimes raise it, minis included, and it goes
// on rising while the giant stands.
void SlimeSpawner::_count_kill(Slime& s) {
  if (&s == giant) {
    high_kills = 0;
    save_count(0);
  } else if (s.level >= GIANT_FROM && s.kind_id == "slime") {
    ++high_kills;
    save_count(high_kills);
    if (high_kills >= GIANT_AFTER && giant && !giant->alive()) {
      giant->revive(giant_spot);
      giant->set_physics_process(true);
    }
  }
}

// quiet_kill is down while pay_kill runs and is then restored, so the caller finds it unchanged.
// The slime ball is a separate roll after the pay-out.
void SlimeSpawner::_pay(Slime& s) {
  const bool quiet = quiet_kill;
  quiet_kill = false;
  pay_kill(s, s.kind_id, s.st.xp, s.level);
  quiet_kill = quiet;
  if (_rng.randf() < SLIME_BALL_DROP) {
    SpecialDrops::common("slime_ball", 1, s.center());
    ++slime_balls;
  }
}

// The save game's number is used when it owns the progress, otherwise the count file. A missing
// file or value gives 0, and the file's number is held between 0 and 1000000.
int SlimeSpawner::load_count() {
  if (SaveGame::owns) return int(std::max<int64_t>(0, SaveGame::giant_kills));
  auto j = read_object_file(Paths::user(COUNT_FILE), "SlimeSpawner", "giant count 0");
  if (!j) return 0;
  auto n = json_whole((*j)["high_kills"], JsonReals::clamp);
  return int(std::max<int64_t>(0, std::min<int64_t>(n.value_or(0), 1000000)));
}

void SlimeSpawner::save_count(int n) {
  n = std::max(0, n);
  if (SaveGame::set_giant_kills(n)) return;
  Json j = Json::object();
  j["high_kills"] = n;
  AtomicFile::write(Paths::user(COUNT_FILE), j.dump());
}

}  // namespace vt
