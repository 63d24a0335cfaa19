#pragma once
// CaveSpawner: the mine caves' foes. One pool of seven purple slimes shared by every cave, placed
// into a cave room when the player wakes that room and parked again when it rests; deeper rooms
// hold more and stronger slimes. The pool lives on this peer alone (the land-foe sync leaves it
// out), and its kills are always paid.
#include <map>
#include <string>
#include <vector>

#include "enemies/foe_spawner.h"
#include "enemies/slime.h"

namespace vt {

class Combat;

// What the pool needs of a mine cave.
class CaveRooms {
 public:
  virtual ~CaveRooms() = default;
  // The depth index (1 to 5) of a room.
  virtual int level_of(int room) const = 0;
  // The room's foe spots (four points).
  virtual std::vector<Vec3> foe_spots(int room) const = 0;
  // The floor height under a point of the room, NaN off its floor.
  virtual float floor_at(const Vec3& at, int room) const = 0;
  // How many foes a room of a depth holds.
  virtual int foes_at(int depth) const = 0;
};

class CaveSpawner : public FoeSpawner {
 public:
  static constexpr int POOL = 7;
  static constexpr Color DEEP{0.22f, 0.12f, 0.3f, 1.0f};
  static constexpr Color LIGHT{0.62f, 0.42f, 0.85f, 1.0f};
  static constexpr Color DROP_ALBEDO{0.55f, 0.35f, 0.8f, 1.0f};
  static constexpr Color DROP_GLOW{0.25f, 0.1f, 0.4f, 1.0f};
  static constexpr const char* NAME = "CaveSlimes";

  CaveSpawner() : FoeSpawner(NAME) {}
  std::string class_name() const override { return "CaveSpawner"; }

  // The node "CaveSlimes" under "Combat" with its player, health and feedback; its slimes are
  // built by seven work-train jobs "cave slimes" queued at `at` (at once without a work train).
  static CaveSpawner* install(Combat& combat, const Vec3& at);

  std::vector<HitTarget*> targets() override { return {foes.begin(), foes.end()}; }
  bool synced() const override { return false; }

  void build_one(int k);
  void wake(CaveRooms* cave, int room);
  void rest(CaveRooms* cave, int room);

  std::vector<Slime*> foes;
  struct Placed {
    CaveRooms* cave = nullptr;
    int room = -1;
  };
  std::map<Slime*, Placed> placed;

  void enter_tree() override;

 private:
  void _follow();
  void _on_died(Slime* s);
};

}  // namespace vt
