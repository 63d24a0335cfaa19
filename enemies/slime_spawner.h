#pragma once
// SlimeSpawner: the hub island's slime field. Up to nine blue slimes in three elliptic zones,
// placed once from a fixed seed on dry, gentle ground, with levels rising from the low zone by the
// village to the high zone; slimes of level 3 and up split into two small slimes when they die,
// and every tenth kill of a level-4-or-higher slime wakes the giant green slime in the high zone,
// whose kill count survives restarts. Its death handler also pays for the slimes others append (the
// tutorial's big slime), and its targets carry the voyages' hit targets.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "enemies/foe_spawner.h"
#include "enemies/slime.h"

namespace vt {

class HubMap;
class PhysicsServer;

class SlimeSpawner : public FoeSpawner {
 public:
  struct Zone {
    const char* name;
    float cx, cz;  // centre
    float rx, rz;  // radii along x and z
    int lo, hi;    // level range
    int slimes;
  };
  static constexpr std::array<Zone, 3> ZONES = {{
      {"low", 29.6f, -12.6f, 12.8f, 12.8f, 1, 1, 3},
      {"mid", 8.0f, -49.9f, 12.8f, 12.8f, 2, 3, 3},
      {"high", 36.7f, -69.9f, 33.6f, 7.8f, 4, 5, 3},
  }};
  static constexpr int CAP = 9;
  static constexpr float SLIME_BALL_DROP = 0.6f;
  static constexpr float DRY_MARGIN = 0.4f;
  static constexpr float WET_PAD = 0.02f;
  static constexpr int SPLIT_FROM = 3;
  static constexpr int MINIS = 6;
  static constexpr int GIANT_AFTER = 10;
  static constexpr int GIANT_FROM = 4;
  static constexpr int GIANT_ZONE = 2;
  static constexpr uint64_t SEED = 4242;
  static constexpr int ATTEMPTS = 240;
  static constexpr float STEEP_PROBE = 0.7f;
  static constexpr float STEEP_RISE = 0.147f;
  static constexpr float STEEP_DEG = 12.0f;
  static constexpr float APART = 1.6f;
  static constexpr float AWAY = 4.0f;  // a dead slime respawns only with the player this far away
  static constexpr float MINI_SIDE = 0.12f;
  static constexpr float MINI_HOP = 0.45f;
  static constexpr float MINI_HOP_H = 0.12f;
  static constexpr Color GIANT_DEEP{0.12f, 0.62f, 0.12f, 1.0f};
  static constexpr Color GIANT_LIGHT{0.55f, 1.0f, 0.4f, 1.0f};
  static constexpr const char* COUNT_FILE = "giant_slime.json";

  explicit SlimeSpawner(std::string name = "SlimeSpawner");
  std::string class_name() const override { return "SlimeSpawner"; }

  HubMap* map = nullptr;
  PhysicsServer* space = nullptr;  // none: PhysicsServer::get()

  // Places and creates the field.
  void build(int count = CAP);
  // The bottom centre of the hub waterfall (the map's spawn + (6, 0, 6) without one).
  static Vec3 waterfall_foot(const HubMap& map);
  float ground_at(const Vec3& at) const;
  float ground_in_zone(const Vec3& at, int zone) const;
  static bool in_zone(int zone, const Vec3& at);
  // The ground the zones' slimes roam, as round clearings (centre on the ground plane, radius) that
  // cover every zone with a margin: grass half a metre tall would hide a slime a fifth of that.
  static std::vector<std::pair<Vec3, float>> grass_clearings();
  static constexpr float CLEAR_MARGIN = 1.5f;
  // A living slime of the field keeps to its zones, with room for a chase beyond the edge
  // (Slime::LEASH), a pounce and a blow; a field slime comes back only after RESPAWN, the giant and
  // the minis whenever a kill wakes them.
  static constexpr float ROAM = 16.0f;
  bool holds_ground(const Vec3& p) const override;
  double least_down(const HitTarget& t) const override;
  // A field slime is back at its spot RESPAWN after its death once the field's player is AWAY
  // from it; the giant at its spot with the GIANT_AFTER-th strong field kill; a mini only when a
  // slime splits, so never by time.
  std::optional<Comeback> comeback(const HitTarget& t) const override;
  bool wakes(const HitTarget& dead, const HitTarget& t) const override;
  // Releases up to two parked minis beside a dying slime; returns how many.
  int split(Slime& s);
  void on_died(Slime* s);
  void confirmed_kill(HitTarget& t) override;
  // Appends a slime whose death this field pays (the tutorial's big slime). It is hit and paid like
  // the field's own but stays this peer's: never in the shared list, never run as a mirror.
  void append(Slime* s);
  bool own_foe(const HitTarget* t) const;
  static int load_count();
  static void save_count(int n);

  std::vector<HitTarget*> targets() override;
  std::vector<HitTarget*> shared_foes() override;
  void set_net_mirror(bool on) override;
  // A mini's form is its parent's level (3 to 5): its size, hit points and hop follow from it.
  int foe_form(const HitTarget& t) const override;
  bool set_foe_form(HitTarget& t, int form) override;

  std::vector<Slime*> slimes;  // the field slimes in build order
  std::vector<Vec3> spots;
  std::vector<int> level_of, zone_of;
  std::vector<double> dead_t;
  Vec3 centre{0.0f};
  Slime* giant = nullptr;
  Vec3 giant_spot{0.0f};
  std::vector<Slime*> minis;
  std::array<FoeStats, 3> mini_stats{};  // for parent levels 3, 4, 5
  std::vector<Slime*> all;               // field slimes, giant, minis, then what others append
  std::vector<Slime*> own;               // what others appended: this peer's alone
  std::vector<HitTarget*> sea_targets;
  int high_kills = 0;
  int slime_balls = 0;  // given by kills (read by tests)

  // The ground probe of one zone, as the slimes keep it.
  GroundProbe zone_probe(int zone) const;

 protected:
  void respawn_step(double dt) override;

 private:
  // The giant's count, where the field runs; and the pay-out of a kill of this player's.
  void _count_kill(Slime& s);
  void _pay(Slime& s);
  Slime* _make(const std::string& name);
  bool _steep(const Vec3& at, float y, int zone) const;
};

}  // namespace vt
