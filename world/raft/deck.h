#pragma once
// DeckNav: the deck of a raft (or any boat) as a walking grid of 0.25 m cells, scanned once per deck
// form from the boat's own collision shapes, so that boarders can climb aboard, walk the deck round
// the motor and reach a player or a hull spot, and so that voyages and sea bosses can tell who stands
// on the deck and how many boarders it holds. Points and boxes are in the boat's frame (the raft
// node's frame: +x the bow, +y up, +z starboard) unless a world point is said. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/math/vec.h"

namespace vt {

class Node3D;

class DeckNav {
 public:
  static constexpr float CELL = 0.25f;
  static constexpr float UP_OK = 0.3f;      // a surface this much above the deck top still is deck
  static constexpr float DOWN_OK = 0.3f;    // and this much below it
  static constexpr float AREA_PER = 2.0f;   // m² of deck a boarder
  static constexpr float HEADROOM = 1.6f;   // higher above the deck top is overhead
  static constexpr float ENCLOSED = 0.35f;  // this close to a wall along x or z is enclosed
  static constexpr float AWAY = 0.5f;       // margin round the walkable area for the aboard test
  static constexpr float ON_DECK_Y = 2.5f;  // the aboard test's height above the deck top
  static constexpr int MAX_FIELDS = 48;

  struct Cell {
    int i = 0, j = 0;
    bool operator==(const Cell& o) const { return i == o.i && j == o.j; }
  };

  // The boat's grid, scanned on first use and again whenever its deck box changes; none for a
  // missing boat. A raft's deck box is its deck_box(); anything else's the box from (-1.2, -0.2,
  // -0.6) of size (2.4, 0.3, 1.2).
  static DeckNav* of(Node3D* boat);
  // Whether a world point stands on or just above the boat's deck.
  static bool aboard(Node3D* boat, const Vec3& p);
  // The grid of a deck box from the solid shapes below the boat (a grid of the deck box's own cells
  // when there are none, or the boat is outside the scene tree). `solid` replaces the deck box grown
  // by 0.3 m as the scanned box when given (a ship's hull).
  static std::unique_ptr<DeckNav> scan(Node3D* boat, const AABB& deck, const AABB* solid = nullptr);
  // Forgets every stored grid (tests).
  static void reset();

  int cap() const;
  bool walkable(const Vec3& l) const;
  bool fits(const Vec3& l, float r) const;
  float floor_at(const Vec3& l) const;
  Vec3 on_deck(const Vec3& l) const;
  float side_at(float x, float s) const;
  Vec3 next_step(const Vec3& from, const Vec3& to, float r);

  Cell cell_of(const Vec3& l) const;
  bool inside(const Cell& c) const { return c.i >= 0 && c.j >= 0 && c.i < nx && c.j < nz; }
  bool walk_at(const Cell& c) const { return inside(c) && walk[size_t(c.i * nz + c.j)] != 0; }
  Vec3 center_of(const Cell& c) const;
  Cell nearest_cell(const Vec3& l) const;
  bool clear_line(const Vec3& a, const Vec3& b, float r) const;
  // Steps from every cell to the target cell over walkable cells (diagonals too, never cutting a
  // corner), -1 where it cannot be reached; stored by target.
  const std::vector<int>& field(const Cell& target);
  size_t fields_held() const { return _fields.size(); }

  AABB deck, hull, bounds;
  float top = 0.0f;
  int nx = 1, nz = 1;
  float x0 = 0.0f, z0 = 0.0f;
  std::vector<uint8_t> walk;
  std::vector<float> floor_y;
  std::vector<float> side_lo, side_hi;
  int cells = 0;
  float area = 0.0f;

 private:
  std::map<int, std::vector<int>> _fields;
};

}  // namespace vt
