#pragma once
// What a place apart from the open world offers the save game (the dungeon of group "pyramid",
// a cave of group "mine_caves", a run of group "voyage_runs"): whether the player is in it now.
// While one answers true, a save records no position.
namespace vt {

class AwayPlace {
 public:
  virtual ~AwayPlace() = default;
  virtual bool holds_player() const = 0;
};

}  // namespace vt
