#pragma once
// The pyramid dungeon's plan: one integer seed gives a grid of chunks (rooms and hallways), their
// links, floors, room shapes, hallway routes, task, chest, vase, light and foe spots, the socket
// chambers, the key and its locked gate. Pure data, the same on every peer and build: peers only
// exchange seeds, so every draw (also those whose value is thrown away) is part of the protocol.
// This code is built without floating-point contraction, and every threshold that decides the
// shape of a layout is tested on integers (centimetres, millimetres) or on exact values.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/math/rng.h"
#include "engine/math/vec.h"

namespace vt::pyramid {

// Side d faces -z, +x, +z, -x for d = 0, 1, 2, 3.
Vec2i step_of(int d);
Vec3 normal_of(int d);   // n(d): outward normal of side d
Vec3 tangent_of(int d);  // t(d): along the wall of side d
inline int opposite(int d) { return (d + 2) % 4; }

// A wall mount: where it stands and the way it faces (into the room or the corridor).
struct Mount {
  Vec3 origin{0.0f};
  Vec3 forward{0.0f, 0.0f, -1.0f};
};

struct FoeSlot {
  Vec3 at{0.0f};
  int level = 1;
  int crew = 1;
};

struct StairBlock {
  Vec3 at{0.0f};
  float height = 0.0f;
};
struct GallerySpan {
  int side = 0;
  float from = 0.0f, to = 0.0f;
};
struct TierLedge {
  int side = 0;
  float from = 0.0f, to = 0.0f, depth = 0.0f;
};
struct TiersPlan {
  std::vector<StairBlock> stair;  // the 3.3 m block first, then the 1.6 m one; empty: no stair
  Vec2i stair_corner{0, 0};
  std::vector<GallerySpan> t1;  // two spans per side, in side order
  float beam_x = 0.0f;
  std::vector<TierLedge> ledges;  // the two beam ledges, then the secret corner ledge
  Vec3 secret{0.0f};
  int secret_side = 1;
  Vec3 pilaster{0.0f};
  std::vector<Mount> torches;
};

struct Rect {
  float x0 = 0.0f, z0 = 0.0f, x1 = 0.0f, z1 = 0.0f;
};

// The socket of a puzzle chamber. Besides the room's own spots it carries what the puzzles read
// of it: the seed they lay out from (the layout's; 0 when absent), the room size (the chamber's;
// 16 x 8 x 16 when absent), and the block and plate cells (the blocks chamber's drawn spots; the
// block puzzle itself lays out its own pieces from the seed).
struct SocketSpec {
  static constexpr Vec3 DEFAULT_SIZE{16.0f, 8.0f, 16.0f};
  std::string kind;
  Rect area;  // x0, z0 .. x1, z1 chunk-local
  Vec3 cue{0.0f};
  Vec3 fallback{0.0f};
  Mount emitter, receiver;   // beam only
  std::vector<Vec3> mirrors; // beam only: 16 spots
  int64_t seed = 0;
  Vec3 size = DEFAULT_SIZE;
  std::vector<Vec2i> blocks;
  std::vector<Vec2i> plates;
};

struct HallNook {
  int j = 0;
  int d = 0;
  std::string kind;  // "cranny" or "nook"
};
struct ChestSpot {
  Vec3 at{0.0f};
  int side = 0;
};

// A hallway rasterised onto 40 x 40 tiles of 0.5 m: tile key tx * 40 + tz.
struct HallGrid {
  std::map<int, std::pair<float, float>> open;    // floor, ceiling
  std::map<int, std::pair<float, float>> window;  // sill, top of the opening
  std::vector<Rect> rects;                        // for the map
};

// Room slots and hallway slots in one record; a hallway leaves the room fields empty.
struct Slots {
  std::vector<Vec3> tasks;
  std::vector<Vec3> pillars;
  Vec3 chest{0.0f};
  int chest_side = 0;
  int hidden = -1;
  float hidden_depth = 0.0f;
  std::vector<int> lifts;
  int way_out = -1;
  std::vector<Mount> lights;
  std::vector<Vec3> vases;
  int corner_kit = 0;
  std::vector<std::string> task_kinds;
  std::optional<SocketSpec> socket;
  std::optional<Vec3> keeper;
  std::optional<TiersPlan> tiers;
  int lock = -1;               // locked chamber: the side the key opens
  std::optional<Vec3> key;     // key chunk: where the key lies
  std::vector<FoeSlot> foes;
  // Hallways.
  std::vector<Vec2i> route;
  std::vector<float> levels;
  std::vector<std::string> feats;
  std::vector<HallNook> nooks;
  std::vector<std::pair<int, int>> windows;
  std::vector<ChestSpot> chests;
  std::vector<Rect> map;
};

struct LayoutChunk {
  int i = 0;
  Vec2i cell{0, 0};
  std::vector<std::pair<int, int>> links;  // side -> chunk, in insertion order; -1 the sealed entrance
  int from = -1;
  int depth = 0;
  std::string kind;
  Vec3 size{0.0f};
  std::vector<std::pair<int, Vec3>> anchors;
  Slots slots;
  double y = 0.0;
  double rise = 0.0;
  int far = -1;
  std::string socket_kind;
  bool wing = false;

  bool has_link(int d) const;
  int link(int d) const;  // the chunk through side d; -2 without a link
  bool hallway() const { return kind == "hallway"; }
  // Half depth towards side d and half length along its wall.
  float half_depth(int d) const;
  float half_length(int d) const;
};

struct KeyPlan {
  int at = -1;
  Vec3 spot{0.0f};
  int door = -1;
  int side = -1;
  bool empty() const { return at < 0; }
};

class PyramidLayout {
 public:
  static constexpr float CELL = 20.0f;
  static constexpr int CHUNKS = 12;
  static constexpr int BEAT = 3;
  static constexpr int MAX_LOOPS = 2;
  static constexpr int MAX_WINGS = 2;
  static constexpr float ROOM_W[3] = {12.0f, 14.0f, 16.0f};
  static constexpr float CHAMBER_W = 16.0f;
  static constexpr float SOCKET_AREA = 7.0f;
  static constexpr float HIDE_W = 1.6f;
  static constexpr float KEEPER_OFF = 3.2f;
  static constexpr float FROM_CLEAR = 8.2f;
  static constexpr float DOOR_CLEAR = 6.8f;
  static constexpr int FOES_MAX = 12;
  static constexpr int CREW_FOES = 2;
  static constexpr int CREW_MAX = 4;
  // Heights of the generation search in whole centimetres, so no rounding decides a fit.
  static constexpr int RISE_CM = 90, CLIMB_CM = 360, LEDGE_CM = 120, PIT_CM = 120, HALL_CEIL_CM = 400,
                       SLAB_CM = 60, STACK_GAP_CM = 30, TALL_CM = 1400;
  static constexpr float RISE = 0.9f, LEDGE = 1.2f, PIT = 1.2f, HALL_CEIL = 4.0f, NOOK_CEIL = 2.6f,
                         CRAWL = 1.0f, MACRO = 4.0f, SUB = 0.5f;
  static constexpr int GN = 40;
  static constexpr int HALL_LEN_MIN = 7, HALL_LEN_MAX = 11;
  static constexpr float WINDOW_SILL = 0.8f, WINDOW_H = 1.0f;

  int64_t seed_ = 0;
  std::vector<LayoutChunk> chunks;
  int exit_i = -1;
  KeyPlan key;
  std::map<int, HallGrid> grids;
  bool valid = false;  // false only when no path could be grown

  static PyramidLayout generate(int64_t seed, int count = CHUNKS);

  // Queries of the finished layout.
  int solo_foes(const LayoutChunk& c) const;
  int foes_for(const LayoutChunk& c, int crew) const;
  bool walkable(int i, Vec3 l, float r) const;
  static bool clear_of_stair(const LayoutChunk& c, Vec3 l, float r);
  static HallGrid hall_grid(const LayoutChunk& c);

  // One number over every field, to hold the layout of a seed the same across builds.
  uint64_t digest() const;
};

// Seeded sub-generators: the stable hash of (seed, chunk index, word).
uint32_t sub_seed(int64_t seed, int64_t index, const char* word);
// The one shuffle of the layout: from the last index down to 1, swap k with a draw in [0, k].
template <typename T>
void shuffle(std::vector<T>& list, Rng& g) {
  for (int64_t k = static_cast<int64_t>(list.size()) - 1; k >= 1; --k) {
    int64_t j = g.randi_range(0, k);
    std::swap(list[static_cast<size_t>(k)], list[static_cast<size_t>(j)]);
  }
}

namespace tiers {
constexpr float TALL = 14.0f, T1 = 5.0f, D1 = 1.8f, T2 = 9.6f, D2 = 1.4f, DECK = 0.5f, GAP = 2.6f,
                RING = 1.7f, STEP_W = 1.3f, FRIEZE = 3.2f;
constexpr float STEPS[2] = {1.6f, 3.3f};
TiersPlan plan(const LayoutChunk& c, int64_t seed);
}  // namespace tiers

}  // namespace vt::pyramid
