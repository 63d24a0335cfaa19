// The harbour kit ("world/kit/custom_kit.glb"): twelve buildings, ten props and nineteen walkway
// pieces, each one mesh of one surface whose vertices name their material layer, all painted over
// one atlas ("world/kit/custom_kit_tex.png", 4 x 4 tiles of 128 px, one per layer). The root
// carries the per-layer factors "k"; each piece carries its collision "boxes". Walkway pieces keep
// the measures the walkway builder lays them by: boardwalk pieces 1.6 wide with the deck top at
// 0.45, dock pieces 2.6 wide with the deck top at 0, the straights 2.0 long along z.
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/piece_kit.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

// Each value is also a tile number in the atlas, counted four to a row, and an index into the
// root's "k" array. COBBLE_L is 6, so its tile is row 1, column 2. Inserting or reordering names
// moves tiles and factors together, but pattern needs a case for a new name or it paints the flat
// 0.9. The _L names stay apart from palette colours such as CLAY and ROPE, which a same-named
// enumerator here would hide.
enum Layer { WOOD, SHINGLE_L, STONE, CLAY_L, METAL, BARK, COBBLE_L, PLAIN, TILE, STRAW_L, CANVAS_L, ROPE_L, WEAVE, GRASS_L };
// Must equal the number of enumerators above, because make writes one factor for each index below
// it. The atlas has sixteen tiles, so sixteen is the ceiling without a larger image.
constexpr int LAYER_COUNT = 14;
constexpr Color SETT = hex(0x8f8778), KERB_STONE = hex(0xb3aa99);

using P = LayeredPiece;
// Basis::from_axis_angle is given radians in this code while place is given degrees, so angles
// written in degrees need this factor only on the first route.
const float DEG = PI / 180.0f;

// Scales the three colour channels and sets alpha to 1, whatever alpha came in. Nothing is
// clamped, so f should stay between 0 and 1.
Color darker(const Color& c, float f) { return Color(c.r * f, c.g * f, c.b * f, 1.0f); }

// A gabled roof with its ridge along x (or z), eaves at y0, the ridge h above them.
void roof(P& p, const Vec3& c, float w, float d, float h, const Color& col, int layer, bool along_z = false) {
  Vec3 size = along_z ? Vec3(w, h, d) : Vec3(d, h, w);
  Basis b = along_z ? Basis() : Basis::from_axis_angle(Vec3(0, 1, 0), PI / 2);
  // The prism is placed by its middle, so it is lifted by h / 2 to bring its underside to c.y. The
  // captain's house passes c.y 3.8 and h 2.0, which puts the middle at 4.8 and the ridge at 5.8.
  p.add(PrimitiveMeshes::prism(size), Transform3D(b, c + Vec3(0, h / 2, 0)), col, layer);
}

// A four-sided pointed roof.
void spire(P& p, const Vec3& base, float r, float h, const Color& col, int layer, int sides = 4) {
  // A cylinder with a zero top radius makes the point, and only the underside is capped. The turn
  // of PI / sides is half a segment, 45 degrees for four sides. r reaches to a corner, not to a
  // flat: the watchtower's 2.4 puts the flats about 1.70 from the centre, just past its 1.6
  // half-width.
  p.add(PrimitiveMeshes::cylinder(0.0f, r, h, sides, 1, false, true),
        Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), PI / float(sides)), base + Vec3(0, h / 2, 0)), col, layer);
}

// c.y is the sill and c.x the middle; c.z is not read, and face_z says where the wall's front
// plane is. h is the height of the leaf, and the surround adds 0.06 above it and on both sides.
void door(P& p, const Vec3& c, float w, float h, float face_z) {
  p.block(Vec3(c.x - w / 2 - 0.06f, c.y, face_z - 0.04f), Vec3(c.x + w / 2 + 0.06f, c.y + h + 0.06f, face_z + 0.04f), WOOD_DARK, WOOD);
  // The leaf ends 0.06 in front of the wall and the surround 0.04, so the two never share a front
  // plane and cannot flicker against each other.
  p.block(Vec3(c.x - w / 2, c.y, face_z), Vec3(c.x + w / 2, c.y + h, face_z + 0.06f), darker(WOOD_DARK, 0.6f), WOOD);
}

// Unlike door, x and y give the middle of the pane. A 0.6 pane centred at y 2.6 covers 2.3 to 2.9,
// and its frame adds 0.06 all round.
void window(P& p, float x, float y, float face_z, float w = 0.6f, float h = 0.6f) {
  p.block(Vec3(x - w / 2 - 0.06f, y - h / 2 - 0.06f, face_z - 0.02f), Vec3(x + w / 2 + 0.06f, y + h / 2 + 0.06f, face_z + 0.05f), WHITE, WOOD);
  // The pane's front is 0.02 ahead of the frame's on the +z side, which keeps it visible over the
  // solid frame block behind it.
  p.block(Vec3(x - w / 2, y - h / 2, face_z), Vec3(x + w / 2, y + h / 2, face_z + 0.07f), LENS, PLAIN);
}

// A barrel standing on the ground: staves and two hoops.
void barrel(P& p, const Vec3& at, float r, float h, const Color& wood) {
  // Heights and radii are fractions of h and r, one pair for each ring. Four tapered sections join
  // the five rings, so both arrays must keep five entries for the loop below.
  const float ys[] = {0.0f, 0.2f, 0.5f, 0.8f, 1.0f}, rs[] = {0.85f, 0.96f, 1.0f, 0.96f, 0.85f};
  for (int i = 0; i < 4; ++i) {
    float y0 = ys[i] * h, y1 = ys[i + 1] * h;
    // The top radius is passed before the bottom one. Only the last section gets a top cap and
    // only the first a bottom cap; caps at the inner joints would be hidden triangles.
    p.add(PrimitiveMeshes::cylinder(rs[i + 1] * r, rs[i] * r, y1 - y0, 10, 1, i == 3, i == 0),
          Transform3D(at + Vec3(0, (y0 + y1) / 2, 0)), wood, WOOD);
  }
  // The hoops sit at heights where the staves are 0.96 of r, and their own radius is 0.99 of r, so
  // they stand out by 0.03 of r. They need no caps because the staves fill them.
  for (float y : {0.2f, 0.8f})
    p.add(PrimitiveMeshes::cylinder(r * 0.99f, r * 0.99f, 0.06f * h, 10, 1, false, false), Transform3D(at + Vec3(0, y * h, 0)),
          IRON_DARK, METAL);
  // This lid is centred on the rim and 0.02 thick, so it rises 0.01 above the top cap and shows as
  // a darker disc inside it.
  p.add(PrimitiveMeshes::cylinder(rs[4] * r * 0.9f, rs[4] * r * 0.9f, 0.02f, 10), Transform3D(at + Vec3(0, h, 0)), WOOD_DARK, WOOD);
}

// A crate of light boards with a dark frame.
void crate(P& p, const Vec3& at, float s, const Color& board = WOOD_LIGHT) {
  // at is the middle of the underside and s the height. The corner posts and rails are centred on
  // the edge at s / 2, so the frame reaches half a bar further: a crate with s = 1 is 1.12 wide
  // over the frame but exactly 1 high.
  const float h = s / 2;
  // The boards are a solid box held inside the frame on the sides and top, so the frame reads as
  // raised.
  p.block(at + Vec3(-h * 0.94f, 0, -h * 0.94f), at + Vec3(h * 0.94f, s * 0.97f, h * 0.94f), board, WOOD);
  const float f = s * 0.12f;
  for (float x : {-1.0f, 1.0f})
    for (float z : {-1.0f, 1.0f}) p.block(at + Vec3(x * h - f / 2, 0, z * h - f / 2), at + Vec3(x * h + f / 2, s, z * h + f / 2), WOOD_DARK, WOOD);
  // The rails are centred half a bar in from the floor and from the top, which keeps them between
  // 0 and s instead of sinking into whatever the crate stands on.
  for (float y : {f / 2, s - f / 2})
    for (float z : {-1.0f, 1.0f}) {
      p.block(at + Vec3(-h, y - f / 2, z * h - f / 2), at + Vec3(h, y + f / 2, z * h + f / 2), WOOD_DARK, WOOD);
      // The sign z is used here for the x side, so one loop lays the front and back rails and the
      // left and right ones.
      p.block(at + Vec3(z * h - f / 2, y - f / 2, -h), at + Vec3(z * h + f / 2, y + f / 2, h), WOOD_DARK, WOOD);
    }
  // A diagonal brace on the front and back.
  for (float z : {-1.0f, 1.0f})
    p.beam(at + Vec3(-h + f, f, z * (h + 0.01f)), at + Vec3(h - f, s - f, z * (h + 0.01f)), f * 0.7f, WOOD_DARK, WOOD);
}

void bananas(P& p, const Vec3& at, float s) {
  for (int i = 0; i < 5; ++i) {
    // Five steps of 1.25 radians make 6.25, just short of a full turn, so the fruit is spread
    // almost evenly round the stalk.
    float a = float(i) * 1.25f;
    // Odd-numbered fruit sits 0.12 of s higher than even, which breaks the ring into two tiers.
    // All offsets scale with s, so one number sizes the whole bunch.
    Vec3 c = at + Vec3(std::cos(a) * s * 0.25f, s * 0.3f + float(i % 2) * s * 0.12f, std::sin(a) * s * 0.25f);
    p.add(ball(6, 4), place(c, Vec3(s * 0.22f, s * 0.55f, s * 0.22f), Vec3(float(i) * 70.0f, 0, 35.0f)), BANANA, PLAIN);
  }
  p.post(at + Vec3(0, s * 0.55f, 0), s * 0.35f, s * 0.05f, GRASS_DARK, BARK, false, 5);
}

// ---- buildings ----

P stilt_hut() {
  P p{"stilt_hut"};
  // Everything above the stilts is measured from this height, so raising the hut means changing
  // one number. The braces below use fixed heights and would not follow.
  const float deck = 1.6f;
  for (float x : {-1.5f, 1.5f})
    for (float z : {-1.5f, 1.5f}) p.post(Vec3(x, 0, z), deck, 0.14f, WOOD_DARK, BARK);
  p.beam(Vec3(-1.5f, 0.4f, -1.5f), Vec3(1.5f, 1.3f, -1.5f), 0.08f, WOOD_DARK, WOOD);
  p.beam(Vec3(-1.5f, 0.4f, 1.5f), Vec3(1.5f, 1.3f, 1.5f), 0.08f, WOOD_DARK, WOOD);
  p.block(Vec3(-1.8f, deck, -1.8f), Vec3(1.8f, deck + 0.18f, 1.8f), WOOD_LIGHT, WOOD);
  p.block(Vec3(-1.3f, deck + 0.18f, -1.3f), Vec3(1.3f, deck + 2.1f, 1.3f), WOOD_WEATHERED, WOOD);
  door(p, Vec3(0, deck + 0.18f, 0), 0.8f, 1.4f, 1.3f);
  window(p, -0.1f, deck + 1.3f, -1.36f);
  roof(p, Vec3(0, deck + 2.1f, 0), 3.4f, 3.4f, 1.5f, STRAW, STRAW_L);
  // A ladder down the front.
  for (float x : {-0.35f, 0.35f}) p.beam(Vec3(x, 0, 2.6f), Vec3(x, deck + 0.1f, 1.8f), 0.07f, WOOD_DARK, WOOD);
  for (int i = 1; i < 5; ++i) {
    // The four rungs stand at fifths of the deck height and step inwards with the rails from z 2.6
    // towards 1.8. The first is at y 0.32 and z 2.44.
    float t = float(i) / 5.0f;
    p.beam(Vec3(-0.35f, t * deck, 2.6f - t * 0.8f), Vec3(0.35f, t * deck, 2.6f - t * 0.8f), 0.06f, WOOD_DARK, WOOD);
  }
  // box takes a centre and a size, where block takes two opposite corners. Here the centre deck +
  // 0.09 and height 0.18 give 1.6 to 1.78, the same as the visible floor. If a block moves, its
  // box has to be moved by hand.
  p.box(Vec3(0, deck + 0.09f, 0), Vec3(3.6f, 0.18f, 3.6f), "wood");
  // The walls run from 1.78 to 3.70, so the middle is 2.74, or deck + 1.14. The stilts, ladder and
  // roof get no collision.
  p.box(Vec3(0, deck + 1.14f, 0), Vec3(2.6f, 1.92f, 2.6f), "wood");
  return p;
}

P shanty() {
  P p{"shanty"};
  p.block(Vec3(-1.5f, 0, -1.2f), Vec3(1.5f, 2.2f, 1.2f), WOOD_WEATHERED, WOOD);
  // Patches of odd boards.
  p.block(Vec3(-1.2f, 0.3f, 1.2f), Vec3(-0.5f, 1.1f, 1.26f), WOOD_LIGHT, WOOD);
  p.block(Vec3(0.9f, 1.2f, 1.2f), Vec3(1.4f, 1.9f, 1.25f), darker(WOOD_WEATHERED, 0.8f), WOOD);
  door(p, Vec3(0.3f, 0, 0), 0.8f, 1.6f, 1.2f);
  // A tin roof sloping to the back.
  p.add(PrimitiveMeshes::box(Vec3(3.5f, 0.08f, 3.0f)), place(Vec3(0, 2.45f, 0), Vec3(1), Vec3(0, -12.0f, 0)), IRON, METAL);
  p.post(Vec3(1.0f, 2.4f, -0.6f), 0.8f, 0.08f, IRON_DARK, METAL, false);
  window(p, -1.0f, 1.4f, 1.22f, 0.5f, 0.4f);
  p.box(Vec3(0, 1.1f, 0), Vec3(3.0f, 2.2f, 2.4f), "wood");
  return p;
}

P cliff_leanto() {
  P p{"cliff_leanto"};
  p.block(Vec3(-2.0f, 0, -1.5f), Vec3(2.0f, 2.8f, -1.0f), ROCK, STONE);
  p.block(Vec3(-2.2f, 0, -1.7f), Vec3(-1.6f, 3.0f, -0.9f), ROCK_DARK, STONE);
  p.block(Vec3(1.6f, 0, -1.7f), Vec3(2.2f, 3.0f, -0.9f), ROCK_DARK, STONE);
  for (float x : {-1.8f, 1.8f}) p.post(Vec3(x, 0, 1.2f), 1.9f, 0.1f, WOOD_DARK, BARK);
  p.add(PrimitiveMeshes::box(Vec3(4.3f, 0.1f, 3.0f)), place(Vec3(0, 2.35f, 0.05f), Vec3(1), Vec3(0, 17.0f, 0)), SHINGLE, SHINGLE_L);
  crate(p, Vec3(-1.0f, 0, -0.3f), 0.7f);
  barrel(p, Vec3(1.0f, 0, -0.3f), 0.35f, 0.9f, WOOD_LIGHT);
  // Only the rock slab at the back collides. The posts, roof, crate and barrel are left without
  // boxes.
  p.box(Vec3(0, 1.4f, -1.25f), Vec3(4.0f, 2.8f, 0.5f), "stone");
  return p;
}

P captain_house() {
  P p{"captain_house"};
  p.block(Vec3(-2.5f, 0, -2.0f), Vec3(2.5f, 1.2f, 2.0f), ROCK, STONE);
  p.block(Vec3(-2.4f, 1.2f, -1.9f), Vec3(2.4f, 3.8f, 1.9f), WALL, CLAY_L);
  // The door stands on the ground against the stone base, whose front is at z 2.0. Its surround
  // ends at 1.76, leaving 0.14 below the balcony's underside at 1.9.
  door(p, Vec3(0, 0, 0), 0.9f, 1.7f, 2.0f);
  for (float x : {-1.5f, 1.5f}) {
    window(p, x, 2.6f, 1.9f);
    window(p, x, 2.6f, -1.97f);
  }
  window(p, -1.5f, 0.7f, 2.0f, 0.5f, 0.4f);
  window(p, 1.5f, 0.7f, 2.0f, 0.5f, 0.4f);
  // A balcony over the door.
  p.block(Vec3(-1.0f, 1.9f, 1.9f), Vec3(1.0f, 2.0f, 2.6f), WOOD_DARK, WOOD);
  for (float x : {-0.95f, 0.95f}) p.beam(Vec3(x, 2.0f, 2.55f), Vec3(x, 2.5f, 2.55f), 0.06f, WOOD_DARK, WOOD);
  p.beam(Vec3(-1.0f, 2.5f, 2.55f), Vec3(1.0f, 2.5f, 2.55f), 0.07f, WOOD_DARK, WOOD);
  roof(p, Vec3(0, 3.8f, 0), 4.6f, 5.6f, 2.0f, ROOF, SHINGLE_L);
  p.block(Vec3(1.4f, 4.4f, -0.6f), Vec3(1.9f, 6.0f, -0.1f), ROCK_DARK, STONE);
  p.box(Vec3(0, 0.6f, 0), Vec3(5.0f, 1.2f, 4.0f), "stone");
  p.box(Vec3(0, 2.5f, 0), Vec3(4.8f, 2.6f, 3.8f), "wood");
  return p;
}

P tavern() {
  P p{"tavern"};
  // The floor runs 0.9 past the front wall, from z 2.5 to 3.4, to form a porch. Its top at 0.3 is
  // the base height for the walls, the door and both barrels.
  p.block(Vec3(-3.4f, 0, -2.8f), Vec3(3.4f, 0.3f, 3.4f), WOOD_DARK, WOOD);
  p.block(Vec3(-3.0f, 0.3f, -2.5f), Vec3(3.0f, 3.4f, 2.5f), CLAY, CLAY_L);
  for (float x : {-3.0f, 3.0f})
    for (float z : {-2.5f, 2.5f}) p.block(Vec3(x - 0.15f, 0.3f, z - 0.15f), Vec3(x + 0.15f, 3.4f, z + 0.15f), WOOD_DARK, WOOD);
  p.block(Vec3(-3.0f, 1.9f, 2.45f), Vec3(3.0f, 2.05f, 2.6f), WOOD_DARK, WOOD);
  door(p, Vec3(0, 0.3f, 0), 1.2f, 1.8f, 2.5f);
  for (float x : {-2.0f, 2.0f}) window(p, x, 1.4f, 2.5f, 0.8f, 0.6f);
  for (float x : {-2.0f, 0.0f, 2.0f}) window(p, x, 2.7f, 2.5f, 0.6f, 0.5f);
  roof(p, Vec3(0, 3.4f, 0), 5.8f, 7.2f, 2.2f, SHINGLE, SHINGLE_L);
  p.block(Vec3(-2.6f, 0.3f, -3.2f), Vec3(-1.6f, 6.4f, -2.4f), ROCK, STONE);
  // The sign on an arm beside the door, and barrels by the wall.
  p.beam(Vec3(1.4f, 2.3f, 2.6f), Vec3(1.4f, 2.3f, 3.5f), 0.08f, WOOD_DARK, WOOD);
  p.block(Vec3(1.36f, 1.5f, 2.9f), Vec3(1.44f, 2.2f, 3.45f), GOLD, WOOD);
  barrel(p, Vec3(-2.5f, 0.3f, 3.0f), 0.3f, 0.8f, WOOD_LIGHT);
  barrel(p, Vec3(-1.8f, 0.3f, 3.05f), 0.3f, 0.8f, WOOD_LIGHT);
  p.box(Vec3(0, 0.15f, 0.3f), Vec3(6.8f, 0.3f, 6.2f), "wood");
  // This follows the chimney block exactly: y from 0.3 to 6.4 has its middle at 3.35 and a height
  // of 6.1.
  p.box(Vec3(-2.1f, 3.35f, -2.8f), Vec3(1.0f, 6.1f, 0.8f), "stone");
  p.box(Vec3(0, 1.85f, 0), Vec3(6.0f, 3.1f, 5.0f), "wood");
  return p;
}

// The part both market stalls share; each adds its own roof afterwards. The counter top at 1.0 is
// where the goods stand, and the posts end at 2.4, the height the thatch starts from.
void stall_base(P& p) {
  p.block(Vec3(-1.4f, 0, 0.2f), Vec3(1.4f, 0.9f, 0.9f), WOOD_LIGHT, WOOD);
  p.block(Vec3(-1.5f, 0.9f, 0.1f), Vec3(1.5f, 1.0f, 1.0f), WOOD_DARK, WOOD);
  for (float x : {-1.5f, 1.5f})
    for (float z : {-0.9f, 1.0f}) p.post(Vec3(x, 0, z), 2.4f, 0.07f, WOOD_DARK, WOOD);
  crate(p, Vec3(-0.8f, 1.0f, 0.55f), 0.4f);
  bananas(p, Vec3(0.6f, 1.0f, 0.55f), 0.5f);
  // The box covers the counter from the floor to y 1.0 and z 0.1 to 1.0. The posts have none.
  p.box(Vec3(0, 0.5f, 0.55f), Vec3(3.0f, 1.0f, 0.9f), "wood");
}

P market_stall_awning() {
  P p{"market_stall_awning"};
  stall_base(p);
  // A striped awning sloping down to the front.
  for (int i = 0; i < 6; ++i) {
    // Six strips of 0.5667 make 3.4, so they run edge to edge from x = -1.7 to 1.7. Changing the
    // count means changing the width, and the half width 0.2833 with it.
    float x0 = -1.7f + float(i) * 0.5667f;
    p.add(PrimitiveMeshes::box(Vec3(0.5667f, 0.05f, 2.4f)), place(Vec3(x0 + 0.2833f, 2.55f, 0.1f), Vec3(1), Vec3(0, -14.0f, 0)),
          i % 2 ? SAILCLOTH : CANVAS_RED, CANVAS_L);
  }
  return p;
}

P market_stall_thatch() {
  P p{"market_stall_thatch"};
  stall_base(p);
  roof(p, Vec3(0, 2.4f, 0.05f), 2.8f, 3.6f, 1.1f, STRAW, STRAW_L);
  return p;
}

P dock_crane() {
  P p{"dock_crane"};
  p.block(Vec3(-1.2f, 0, -1.2f), Vec3(1.2f, 0.4f, 1.2f), WOOD_DARK, WOOD);
  p.post(Vec3(0, 0.4f, 0), 4.6f, 0.2f, WOOD_LIGHT, WOOD, false);
  p.beam(Vec3(0, 4.6f, 0), Vec3(0, 4.0f, 3.6f), 0.18f, WOOD_LIGHT, WOOD);
  p.beam(Vec3(0, 1.5f, 0), Vec3(0, 4.1f, 3.0f), 0.1f, WOOD_DARK, WOOD);
  for (float a : {0.0f, 90.0f, 180.0f, 270.0f}) {
    // Angles are in degrees in the list, so they are converted for sin and cos. The four feet land
    // 1.1 from the mast, just inside the base's half-width of 1.2.
    float r = a * DEG;
    p.beam(Vec3(std::sin(r) * 1.1f, 0.4f, std::cos(r) * 1.1f), Vec3(0, 2.0f, 0), 0.1f, WOOD_DARK, WOOD);
  }
  // The rope hangs from 4.0 down to 1.9. At z 3.55 the jib beam's centre line is at about 4.01, so
  // the rope meets it; moving the jib means setting this height again.
  p.post(Vec3(0, 1.9f, 3.55f), 2.1f, 0.03f, ROPE, ROPE_L, false, 4);
  p.add(PrimitiveMeshes::torus(0.08f, 0.16f, 8, 4), place(Vec3(0, 1.8f, 3.55f), Vec3(1), Vec3(90.0f, 0, 0)), IRON_DARK, METAL);
  // The crate's base is at 1.0, which puts its top at 1.7, just under the hook's centre at 1.8, so
  // the load appears to hang from it.
  crate(p, Vec3(0, 1.0f, 3.55f), 0.7f);
  // The winch drum.
  p.add(PrimitiveMeshes::cylinder(0.25f, 0.25f, 0.7f, 8), place(Vec3(0, 1.2f, -0.45f), Vec3(1), Vec3(0, 0, 90.0f)), ROPE, ROPE_L);
  p.box(Vec3(0, 0.2f, 0), Vec3(2.4f, 0.4f, 2.4f), "wood");
  // The mast box matches the post from 0.4 to 5.0. The jib, struts and hanging crate have no
  // collision, so things can pass through them.
  p.box(Vec3(0, 2.7f, 0), Vec3(0.4f, 4.6f, 0.4f), "wood");
  return p;
}

P watchtower() {
  P p{"watchtower"};
  const float top = 5.0f;
  // The legs go on past the deck to 6.1, the top of the parapet, where the thinner roof posts take
  // over.
  for (float x : {-1.2f, 1.2f})
    for (float z : {-1.2f, 1.2f}) p.post(Vec3(x, 0, z), top + 1.1f, 0.14f, WOOD_DARK, BARK);
  // Two tiers of diagonals, each 1.9 high: 0.8 to 2.7 and 2.9 to 4.8. Both stay clear of the deck
  // at 5.0.
  for (float y : {0.8f, 2.9f}) {
    p.beam(Vec3(-1.2f, y, -1.2f), Vec3(1.2f, y + 1.9f, -1.2f), 0.08f, WOOD_DARK, WOOD);
    p.beam(Vec3(1.2f, y, 1.2f), Vec3(-1.2f, y + 1.9f, 1.2f), 0.08f, WOOD_DARK, WOOD);
    p.beam(Vec3(-1.2f, y, 1.2f), Vec3(-1.2f, y + 1.9f, -1.2f), 0.08f, WOOD_DARK, WOOD);
    p.beam(Vec3(1.2f, y, -1.2f), Vec3(1.2f, y + 1.9f, 1.2f), 0.08f, WOOD_DARK, WOOD);
  }
  p.block(Vec3(-1.6f, top, -1.6f), Vec3(1.6f, top + 0.2f, 1.6f), WOOD_LIGHT, WOOD);
  for (float s : {-1.0f, 1.0f}) {
    p.block(Vec3(-1.6f, top + 0.2f, s * 1.55f - 0.05f), Vec3(1.6f, top + 1.1f, s * 1.55f + 0.05f), WOOD_WEATHERED, WOOD);
    p.block(Vec3(s * 1.55f - 0.05f, top + 0.2f, -1.6f), Vec3(s * 1.55f + 0.05f, top + 1.1f, 1.6f), WOOD_WEATHERED, WOOD);
  }
  for (float x : {-1.5f, 1.5f})
    for (float z : {-1.5f, 1.5f}) p.post(Vec3(x, top + 1.1f, z), 1.1f, 0.06f, WOOD_DARK, WOOD, false);
  // The roof posts start at top + 1.1 and are 1.1 long, so the spire's base has to be at top + 2.2
  // to rest on them.
  spire(p, Vec3(0, top + 2.2f, 0), 2.4f, 1.6f, ROOF, SHINGLE_L);
  p.box(Vec3(0, top + 0.1f, 0), Vec3(3.2f, 0.2f, 3.2f), "wood");
  // One box stands for the legs, the braces and the open space between them, so nothing can walk
  // under the tower.
  p.box(Vec3(0, (top + 0.2f) / 2, 0), Vec3(2.6f, top, 2.6f), "wood");
  return p;
}

P banana_shed() {
  P p{"banana_shed"};
  p.block(Vec3(-2.0f, 0, -1.6f), Vec3(2.0f, 0.15f, 1.6f), WOOD_DARK, WOOD);
  for (float x : {-1.9f, 0.0f, 1.9f})
    for (float z : {-1.5f, 1.5f}) p.post(Vec3(x, 0.15f, z), 2.3f, 0.09f, WOOD_DARK, BARK);
  p.block(Vec3(-2.0f, 0.15f, -1.6f), Vec3(2.0f, 1.2f, -1.5f), WOOD_WEATHERED, WOOD);
  roof(p, Vec3(0, 2.45f, 0), 3.8f, 4.8f, 1.3f, STRAW, STRAW_L);
  p.beam(Vec3(-1.9f, 2.3f, 0), Vec3(1.9f, 2.3f, 0), 0.08f, WOOD_DARK, WOOD);
  for (float x : {-1.2f, 0.0f, 1.2f}) bananas(p, Vec3(x, 1.5f, 0), 0.7f);
  crate(p, Vec3(-1.2f, 0.15f, 0.9f), 0.6f);
  crate(p, Vec3(1.2f, 0.15f, 0.9f), 0.6f);
  p.box(Vec3(0, 0.075f, 0), Vec3(4.0f, 0.15f, 3.2f), "wood");
  // The whole space between floor and eaves, 0.15 to 2.45, is one solid box although the shed
  // looks open at the front.
  p.box(Vec3(0, 1.3f, 0), Vec3(4.0f, 2.3f, 3.2f), "wood");
  return p;
}

P lighthouse() {
  P p{"lighthouse"};
  p.add(PrimitiveMeshes::cylinder(2.2f, 2.4f, 1.0f, 10), Transform3D(Vec3(0, 0.5f, 0)), ROCK, STONE);
  // Heights and radii of the five rings between the four painted bands, narrowing from 1.8 to
  // 1.08. Even bands are white and odd ones red, so the order is white to 3.2, red to 4.4, white
  // to 6.6 and red to 7.8.
  const float ys[] = {1.0f, 3.2f, 4.4f, 6.6f, 7.8f}, rs[] = {1.8f, 1.55f, 1.42f, 1.2f, 1.08f};
  for (int i = 0; i < 4; ++i)
    p.add(PrimitiveMeshes::cylinder(rs[i + 1], rs[i], ys[i + 1] - ys[i], 10, 1, false, false),
          Transform3D(Vec3(0, (ys[i] + ys[i + 1]) / 2, 0)), i % 2 ? CANVAS_RED : WHITE, PLAIN);
  p.add(PrimitiveMeshes::cylinder(1.6f, 1.6f, 0.2f, 10), Transform3D(Vec3(0, 7.9f, 0)), IRON_DARK, METAL);
  // The lamp room is 1.3 high and centred at 8.65, so it stands on the gallery at 8.0 and ends at
  // 9.3. The eight bars and the roof use the same two heights and have to move with it.
  p.add(PrimitiveMeshes::cylinder(0.9f, 0.9f, 1.3f, 8), Transform3D(Vec3(0, 8.65f, 0)), LAMP, PLAIN);
  for (int i = 0; i < 8; ++i) {
    float a = float(i) * PI / 4;
    p.post(Vec3(std::cos(a) * 0.92f, 8.0f, std::sin(a) * 0.92f), 1.3f, 0.05f, IRON_DARK, METAL, false, 4);
  }
  spire(p, Vec3(0, 9.3f, 0), 1.2f, 1.1f, CANVAS_RED, METAL, 8);
  door(p, Vec3(0, 1.0f, 0), 0.8f, 1.5f, 1.77f);
  p.box(Vec3(0, 0.5f, 0), Vec3(4.6f, 1.0f, 4.6f), "stone");
  // A single square box stands for the tapering tower: its half-width 1.3 lies between the foot
  // radius 1.8 and the top radius 1.08. It runs from 1.0 to 8.0.
  p.box(Vec3(0, 4.5f, 0), Vec3(2.6f, 7.0f, 2.6f), "stone");
  return p;
}

P shipwreck_house() {
  P p{"shipwreck_house"};
  p.block(Vec3(-2.2f, 0, -1.4f), Vec3(2.2f, 1.6f, 1.4f), ROCK, STONE);
  door(p, Vec3(0.4f, 0, 0), 0.8f, 1.4f, 1.4f);
  window(p, -1.3f, 1.0f, 1.4f, 0.5f, 0.4f);
  // An upturned hull for a roof: planks on ribs, keel on top.
  const int n = 8;
  for (int i = 0; i <= n; ++i) {
    float a = PI * float(i) / float(n), a1 = PI * float(i + 1) / float(n);
    if (i == n) break;
    // Points on a half ellipse, 1.7 wide to each side and 1.5 high, whose ends rest on the walls
    // at y 1.6. Each plank spans two neighbouring points.
    Vec3 q0(std::cos(a) * 1.7f, 1.6f + std::sin(a) * 1.5f, 0), q1(std::cos(a1) * 1.7f, 1.6f + std::sin(a1) * 1.5f, 0);
    Vec3 mid = (q0 + q1) * 0.5f;
    float len = glm::length(q1 - q0);
    float ang = std::atan2(q1.y - q0.y, q1.x - q0.x);
    // A plank lies along its chord, turned about z, and is 0.04 longer than the chord so that
    // neighbours overlap at the bends. The first goes from (1.7, 1.6) to about (1.57, 2.17): a
    // length of 0.59 and an angle of about 103 degrees.
    p.add(PrimitiveMeshes::box(Vec3(len + 0.04f, 0.1f, 5.0f)), Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), ang), mid),
          i % 2 ? WOOD_DARK : darker(WOOD_DARK, 0.8f), WOOD);
  }
  p.block(Vec3(-0.12f, 3.05f, -2.7f), Vec3(0.12f, 3.3f, 2.7f), darker(WOOD_DARK, 0.7f), WOOD);
  // The bow's stem rising at the front, and a broken mast.
  p.beam(Vec3(0, 3.1f, 2.5f), Vec3(0, 4.0f, 3.1f), 0.2f, darker(WOOD_DARK, 0.7f), WOOD);
  p.beam(Vec3(-1.0f, 2.6f, -1.0f), Vec3(-1.8f, 4.8f, -1.6f), 0.16f, WOOD_WEATHERED, WOOD);
  p.box(Vec3(0, 0.8f, 0), Vec3(4.4f, 1.6f, 2.8f), "stone");
  p.box(Vec3(0, 2.3f, 0), Vec3(3.4f, 1.4f, 5.0f), "wood");
  return p;
}

// ---- props ----

P rum_barrel() {
  P p{"rum_barrel"};
  barrel(p, Vec3(0), 0.36f, 0.95f, WOOD_LIGHT);
  p.add(PrimitiveMeshes::cylinder(0.05f, 0.05f, 0.14f, 6), place(Vec3(0, 0.3f, 0.37f), Vec3(1), Vec3(90.0f, 0, 0)), WOOD_DARK, WOOD);
  // The three boxes stack without a gap, from 0 to 0.96 for a barrel 0.95 high. Their width of
  // 0.66 is a little less than the barrel's 0.72 at its widest.
  for (float y : {0.16f, 0.48f, 0.8f}) p.box(Vec3(0, y, 0), Vec3(0.66f, 0.32f, 0.66f), "wood");
  return p;
}

P cargo_crate() {
  P p{"cargo_crate"};
  crate(p, Vec3(0), 1.0f);
  // A painted mark on the front.
  p.block(Vec3(-0.25f, 0.3f, 0.5f), Vec3(0.25f, 0.7f, 0.52f), CANVAS_RED, PLAIN);
  p.box(Vec3(0, 0.5f, 0), Vec3(1.0f, 1.0f, 1.0f), "wood");
  return p;
}

P rope_coil() {
  P p{"rope_coil"};
  for (int i = 0; i < 3; ++i) {
    // The outer radii are 0.45, 0.34 and 0.23, and each ring is 0.1 thick, which leaves 0.01
    // between neighbours. With the centre at y 0.05 they rest on the ground.
    float r = 0.45f - float(i) * 0.11f;
    p.add(PrimitiveMeshes::torus(r - 0.1f, r, 14, 5), Transform3D(Vec3(0, 0.05f, 0)), darker(ROPE, 1.0f - 0.08f * float(i)), ROPE_L);
  }
  p.add(PrimitiveMeshes::torus(0.2f, 0.3f, 12, 5), Transform3D(Vec3(0, 0.14f, 0)), darker(ROPE, 0.9f), ROPE_L);
  p.beam(Vec3(0.4f, 0.05f, 0), Vec3(0.85f, 0.04f, 0.3f), 0.09f, ROPE, ROPE_L);
  return p;  // lies flat; nothing to bump into
}

P hanging_net() {
  P p{"hanging_net"};
  for (float x : {-1.2f, 1.2f}) p.post(Vec3(x, 0, 0), 2.4f, 0.08f, WOOD_DARK, BARK);
  p.beam(Vec3(-1.3f, 2.35f, 0), Vec3(1.3f, 2.35f, 0), 0.1f, WOOD_DARK, WOOD);
  for (int i = 0; i <= 8; ++i) {
    // The sag lifts the lower ends of the strands in the middle: the outer ones end at 0.6 and the
    // centre one, at i = 4, at 0.75.
    float x = -1.0f + float(i) * 0.25f, sag = 0.15f * std::sin(float(i) / 8.0f * PI);
    p.beam(Vec3(x, 2.3f, 0.02f), Vec3(x + 0.05f, 0.6f + sag, 0.05f), 0.025f, ROPE, WEAVE);
  }
  for (int j = 0; j < 7; ++j) {
    float y = 0.7f + float(j) * 0.25f;
    p.beam(Vec3(-1.0f, y, 0.04f), Vec3(1.05f, y, 0.04f), 0.025f, ROPE, WEAVE);
  }
  for (float x : {-0.7f, 0.1f, 0.8f}) p.add(ball(8, 5), place(Vec3(x, 0.6f, 0.08f), Vec3(0.22f)), FLOAT_ORANGE, PLAIN);
  // The two posts are the only collision; the net between them can be walked through.
  p.box(Vec3(-1.2f, 1.2f, 0), Vec3(0.16f, 2.4f, 0.16f), "wood");
  p.box(Vec3(1.2f, 1.2f, 0), Vec3(0.16f, 2.4f, 0.16f), "wood");
  return p;
}

P signpost() {
  P p{"signpost"};
  p.post(Vec3(0), 2.2f, 0.07f, WOOD_DARK, WOOD);
  auto arrow = [&](float y, float turn, const Color& c) {
    Basis b = Basis::from_axis_angle(Vec3(0, 1, 0), turn * DEG);
    // The outline is a plan view in x and z, 0.06 thick with the tip at x 0.9. The slab's limits
    // of -0.13 and 0.13 are the board's height.
    std::vector<Vec2> o = {{0.0f, -0.03f}, {0.75f, -0.03f}, {0.9f, 0.0f}, {0.75f, 0.03f}, {0.0f, 0.03f}};
    // slab takes no transform, so the board is built at the origin in a scratch piece and its mesh
    // is then added to p with the turn and height.
    P tmp;
    tmp.slab(o, -0.13f, 0.13f, c, WOOD);
    // Stand the board up: its slab thickness runs along y, turned to run up the post.
    p.add(tmp.m, Transform3D(b * Basis::from_axis_angle(Vec3(1, 0, 0), 0.0f), Vec3(0, y, 0)), c, WOOD);
  };
  arrow(1.85f, 20.0f, WOOD_LIGHT);
  arrow(1.5f, 160.0f, WOOD_LIGHT);
  p.box(Vec3(0, 1.1f, 0), Vec3(0.14f, 2.2f, 0.14f), "wood");
  return p;
}

P banana_crate() {
  P p{"banana_crate"};
  const float s = 0.8f, h = 0.45f;
  p.block(Vec3(-s / 2, 0, -s / 2), Vec3(s / 2, 0.05f, s / 2), WOOD_DARK, WOOD);
  for (float z : {-1.0f, 1.0f}) {
    p.block(Vec3(-s / 2, 0, z * s / 2 - 0.03f), Vec3(s / 2, h, z * s / 2 + 0.03f), WOOD_LIGHT, WOOD);
    p.block(Vec3(z * s / 2 - 0.03f, 0, -s / 2), Vec3(z * s / 2 + 0.03f, h, s / 2), WOOD_LIGHT, WOOD);
  }
  for (float x : {-0.2f, 0.2f})
    for (float z : {-0.2f, 0.2f}) bananas(p, Vec3(x, 0.1f, z), 0.45f);
  // The crate and its fruit collide as one solid block up to the rim at 0.45; fruit above that has
  // no collision.
  p.box(Vec3(0, h / 2, 0), Vec3(s, h, s), "wood");
  return p;
}

P cannon() {
  P p{"cannon"};
  p.block(Vec3(-0.35f, 0.2f, -0.7f), Vec3(0.35f, 0.45f, 0.6f), WOOD_DARK, WOOD);
  for (float x : {-0.42f, 0.42f})
    for (float z : {-0.45f, 0.4f})
      p.add(PrimitiveMeshes::cylinder(0.22f, 0.22f, 0.08f, 10), place(Vec3(x, 0.22f, z), Vec3(1), Vec3(0, 0, 90.0f)), WOOD_DARK, WOOD);
  // The wide end with radius 0.2 is the breech and the narrow end points forwards along +z. At 82
  // degrees from upright the muzzle is raised by 8 degrees.
  p.add(PrimitiveMeshes::cylinder(0.13f, 0.2f, 1.6f, 10), place(Vec3(0, 0.62f, 0.1f), Vec3(1), Vec3(82.0f, 0, 0)), IRON_DARK, METAL);
  p.add(ball(8, 5), place(Vec3(0.0f, 0.18f, -0.95f), Vec3(0.3f)), IRON_DARK, METAL);
  p.add(ball(8, 5), place(Vec3(0.3f, 0.15f, -0.95f), Vec3(0.3f)), IRON_DARK, METAL);
  // The ring's place is worked out from the barrel: half its length, 0.8, along (0, cos 82, sin
  // 82) from (0, 0.62, 0.1) gives y 0.731 and z 0.892. Changing the barrel's tilt, length or
  // centre means working it out again.
  p.add(PrimitiveMeshes::torus(0.12f, 0.18f, 10, 4), place(Vec3(0, 0.731f, 0.892f), Vec3(1), Vec3(82.0f, 0, 0)), IRON_DARK, METAL);
  p.box(Vec3(0, 0.45f, 0), Vec3(0.9f, 0.9f, 1.8f), "metal");
  return p;
}

P anchor() {
  P p{"anchor"};
  p.beam(Vec3(0, 0.2f, 0), Vec3(0, 1.6f, 0), 0.12f, IRON_DARK, METAL);
  p.beam(Vec3(-0.45f, 1.4f, 0), Vec3(0.45f, 1.4f, 0), 0.1f, WOOD_DARK, WOOD);
  p.add(PrimitiveMeshes::torus(0.06f, 0.15f, 10, 4), place(Vec3(0, 1.72f, 0), Vec3(1), Vec3(90.0f, 0, 0)), IRON_DARK, METAL);
  for (float s : {-1.0f, 1.0f}) {
    p.beam(Vec3(0, 0.2f, 0), Vec3(s * 0.55f, 0.55f, 0), 0.11f, IRON_DARK, METAL);
    p.add(PrimitiveMeshes::prism(Vec3(0.3f, 0.3f, 0.06f)), place(Vec3(s * 0.6f, 0.62f, 0), Vec3(1), Vec3(0, 0, -s * 30.0f)), IRON_DARK, METAL);
  }
  p.box(Vec3(0, 0.9f, 0), Vec3(1.3f, 1.8f, 0.3f), "metal");
  return p;
}

P bunting() {
  P p{"bunting"};
  for (float x : {-2.0f, 2.0f}) p.post(Vec3(x, 0, 0), 2.6f, 0.06f, WOOD_DARK, WOOD);
  const Color flags[] = {CANVAS_RED, BANANA, FLAG_BLUE, WHITE, GRASS};
  for (int i = 0; i < 10; ++i) {
    float x0 = -2.0f + float(i) * 0.4f, x1 = x0 + 0.4f;
    // A parabola for the hanging line: 2.5 at the posts, where x is -2 or 2, and 2.15 in the
    // middle. Both the cord and the flags use it, so they stay together.
    auto y = [](float x) { return 2.5f - 0.35f * (1.0f - (x / 2.0f) * (x / 2.0f)); };
    p.beam(Vec3(x0, y(x0), 0), Vec3(x1, y(x1), 0), 0.02f, ROPE, ROPE_L);
    float xm = (x0 + x1) / 2;
    // The half turn points the prism's ridge downwards. At 0.36 high and centred 0.2 below the
    // cord, its top edge hangs 0.02 under it.
    p.add(PrimitiveMeshes::prism(Vec3(0.3f, 0.36f, 0.02f)), place(Vec3(xm, y(xm) - 0.2f, 0), Vec3(1), Vec3(0, 0, 180.0f)), flags[i % 5],
          CANVAS_L);
  }
  p.box(Vec3(-2.0f, 1.3f, 0), Vec3(0.12f, 2.6f, 0.12f), "wood");
  p.box(Vec3(2.0f, 1.3f, 0), Vec3(0.12f, 2.6f, 0.12f), "wood");
  return p;
}

P palm_rug() {
  P p{"palm_rug"};
  // The three layers stack at 0.03, 0.04 and 0.05, so each shows as a border round the next and no
  // two tops share a plane.
  p.block(Vec3(-1.0f, 0, -0.7f), Vec3(1.0f, 0.03f, 0.7f), STRAW, WEAVE);
  p.block(Vec3(-0.8f, 0.03f, -0.5f), Vec3(0.8f, 0.04f, 0.5f), RUG_TEAL, WEAVE);
  p.block(Vec3(-0.6f, 0.04f, -0.3f), Vec3(0.6f, 0.05f, 0.3f), CANVAS_RED, WEAVE);
  for (int i = 0; i < 9; ++i) {
    float z = -0.64f + float(i) * 0.16f;
    // The s * 0.06 term shifts each tassel outwards from the rug's edge: 1.0 to 1.12 on the right
    // and -1.12 to -1.0 on the left.
    for (float s : {-1.0f, 1.0f}) p.block(Vec3(s * 1.0f - 0.06f + s * 0.06f, 0, z - 0.02f), Vec3(s * 1.0f + 0.06f + s * 0.06f, 0.02f, z + 0.02f), STRAW, WEAVE);
  }
  p.box(Vec3(0, 0.025f, 0), Vec3(2.0f, 0.05f, 1.4f), "grass");
  return p;
}

// ---- walkway pieces ----

// A road piece along z from -len/2 to len/2: cobble or tile field between raised kerbs. rise
// lifts the far end (a slope); step lifts the far half by a step.
P path(const std::string& name, int field, const Color& fc, float len, float rise, float step) {
  // Callers give at most one of rise and step. With both, the piece would be cut in eight and the
  // step would come after the first eighth, not at the middle.
  P p{name};
  const float fh = 1.3f, kw = 0.65f;
  // Height of the base line at z: 0 at the -z end and rise at the +z end. With a rise of 0.6 over
  // 4.0 the middle is at 0.3.
  auto h = [&](float z) { return rise * (z + len / 2) / len; };
  // A slope is cut into eight slabs, each climbing 0.075 for a rise of 0.6. A step needs two, and
  // a flat piece one.
  const int n = rise != 0.0f ? 8 : (step != 0.0f ? 2 : 1);
  for (int i = 0; i < n; ++i) {
    float z0 = -len / 2 + len * float(i) / float(n), z1 = -len / 2 + len * float(i + 1) / float(n);
    float y0 = h(z0) + (step != 0.0f && i > 0 ? step : 0.0f), y1 = h(z1) + (step != 0.0f && i > 0 ? step : 0.0f);
    float top = std::max(y0, y1);
    auto quad = [&](float xa, float xb, float ta, float tb, const Color& c, int layer) {
      // A slab whose top follows the slope: from y0 at z0 to y1 at z1.
      MeshArrays s = PrimitiveMeshes::box(Vec3(xb - xa, 1.0f, z1 - z0));
      for (Vec3& v : s.positions) {
        float z = v.z + (z0 + z1) / 2;
        // The box has corners only at its two ends, so comparing z with the middle is enough to
        // choose y0 or y1. ta and tb raise the left and right edges, which every call here sets to
        // the same value.
        float yt = (z < (z0 + z1) / 2 ? y0 : y1) + (v.x < 0 ? ta : tb);
        // Top corners go to the computed height, while bottom corners are all put at -0.2, so the
        // sides reach below ground however high the top is. Only positions are changed, not
        // normals.
        v = Vec3(v.x + (xa + xb) / 2, v.y > 0 ? yt : -0.2f, z);
      }
      p.add(s, Transform3D(), c, layer);
    };
    quad(-fh, fh, 0.06f, 0.06f, fc, field);
    quad(-fh - kw, -fh, 0.14f, 0.14f, KERB_STONE, TILE);
    quad(fh, fh + kw, 0.14f, 0.14f, KERB_STONE, TILE);
    (void)top;
  }
  // The underside stays at -0.13 whatever rise and step are, since half their sum is added to the
  // centre and the whole to the height. A flat piece gets -0.13 to 0.07, which is 0.01 above the
  // field.
  p.box(Vec3(0, (rise + step) / 2 - 0.03f, 0), Vec3(2 * (fh + kw), 0.2f + rise + step, len), "cobble");
  return p;
}

// A ring sector of road between radii ra and rb, from angle a0 to a1 around (cx, cz).
void sector(P& p, float cx, float cz, float ra, float rb, float a0, float a1, float top, const Color& c, int layer) {
  // The arc is drawn as straight-sided quads, so eight of them over a quarter turn bend by 11.25
  // degrees at each joint.
  const int segs = 8;
  for (int i = 0; i < segs; ++i) {
    float t0 = a0 + (a1 - a0) * float(i) / segs, t1 = a0 + (a1 - a0) * float(i + 1) / segs;
    std::vector<Vec2> o = {{cx + std::cos(t0) * ra, cz + std::sin(t0) * ra}, {cx + std::cos(t0) * rb, cz + std::sin(t0) * rb},
                           {cx + std::cos(t1) * rb, cz + std::sin(t1) * rb}, {cx + std::cos(t1) * ra, cz + std::sin(t1) * ra}};
    float area = 0;
    // Twice the signed area of the quad, whose sign tells which way the corners run.
    for (size_t k = 0; k < 4; ++k) area += o[k].x * o[(k + 1) % 4].y - o[(k + 1) % 4].x * o[k].y;
    // Exchanging the second and fourth corners reverses the winding, so slab gets the same winding
    // even if a1 is less than a0. The callers here pass rising angles.
    if (area < 0) std::swap(o[1], o[3]);
    p.slab(o, -0.2f, top, c, layer);
  }
}

P path_curve(const std::string& name, int field, const Color& fc) {
  P p{name};
  // A quarter turn of radius 4 about (4, 0): from heading -z at x = 0 to heading +x.
  const float r = 4.0f, cx = r, cz = 0.0f;
  // PI is the end at (0, 0) and PI / 2 the end at (4, 4). Field and kerbs use the same 1.3 and
  // 0.65 widths as path, so their edges line up with a straight piece at both ends.
  sector(p, cx, cz, r - 1.3f, r + 1.3f, PI / 2, PI, 0.06f, fc, field);
  sector(p, cx, cz, r + 1.3f, r + 1.95f, PI / 2, PI, 0.14f, KERB_STONE, TILE);
  sector(p, cx, cz, r - 1.95f, r - 1.3f, PI / 2, PI, 0.14f, KERB_STONE, TILE);
  p.box(Vec3(1.3f, 0.0f, 1.3f), Vec3(3.9f, 0.28f, 3.9f), "cobble", 45.0f);
  return p;
}

P path_junction(const std::string& name, int field, const Color& fc) {
  P p{name};
  const float fh = 1.3f, kw = 0.65f, L = 2.0f;
  p.slab({{-fh - kw, -L}, {-fh - kw, L}, {fh + kw, L}, {fh + kw, -L}}, -0.2f, 0.06f, fc, field);
  p.slab({{fh, -fh}, {fh, fh}, {L + 1.3f, fh}, {L + 1.3f, -fh}}, -0.2f, 0.06f, fc, field);
  // Kerbs round the three mouths.
  p.block(Vec3(-fh - kw, -0.2f, -L), Vec3(-fh, 0.14f, L), KERB_STONE, TILE);
  // The kerb on the branch side is split at z -1.3 and 1.3, leaving a mouth as wide as the field;
  // the opposite kerb runs unbroken.
  p.block(Vec3(fh, -0.2f, -L), Vec3(fh + kw, 0.14f, -fh), KERB_STONE, TILE);
  p.block(Vec3(fh, -0.2f, fh), Vec3(fh + kw, 0.14f, L), KERB_STONE, TILE);
  p.block(Vec3(fh + kw, -0.2f, -fh - kw), Vec3(L + 1.3f, 0.14f, -fh), KERB_STONE, TILE);
  p.block(Vec3(fh + kw, -0.2f, fh), Vec3(L + 1.3f, 0.14f, fh + kw), KERB_STONE, TILE);
  p.box(Vec3(0.65f, -0.03f, 0), Vec3(5.2f, 0.34f, 4.0f), "cobble");
  return p;
}

P path_end(const std::string& name, int field, const Color& fc) {
  P p{name};
  const float fh = 1.3f, kw = 0.65f;
  // The open end is at z -1.0, where another piece joins. The straight part stops at 0 and the
  // half disc takes over towards +z.
  p.block(Vec3(-fh, -0.2f, -1.0f), Vec3(fh, 0.06f, 0.0f), fc, field);
  p.block(Vec3(-fh - kw, -0.2f, -1.0f), Vec3(-fh, 0.14f, 0.0f), KERB_STONE, TILE);
  p.block(Vec3(fh, -0.2f, -1.0f), Vec3(fh + kw, 0.14f, 0.0f), KERB_STONE, TILE);
  // With an inner radius of 0 two corners of each quad meet at the centre, so the quads become the
  // triangles of a fan.
  sector(p, 0, 0, 0.0f, fh, 0.0f, PI, 0.06f, fc, field);
  sector(p, 0, 0, fh, fh + kw, 0.0f, PI, 0.14f, KERB_STONE, TILE);
  p.box(Vec3(0, -0.03f, 0.4f), Vec3(3.9f, 0.34f, 2.9f), "cobble");
  return p;
}

P boardwalk_straight() {
  P p{"boardwalk_straight"};
  const float w = 0.8f, top = 0.45f, len = 2.0f;
  for (int i = 0; i < 8; ++i) {
    // Eight planks of 0.25 fill the 2.0 length, with 0.01 left free at each end, so gaps are 0.02
    // wide, also across the joint to the next piece. The even count keeps light and dark
    // alternating from piece to piece.
    float z0 = -len / 2 + float(i) * 0.25f;
    p.block(Vec3(-w, top - 0.06f, z0 + 0.01f), Vec3(w, top, z0 + 0.24f), i % 2 ? WOOD_LIGHT : darker(WOOD_LIGHT, 0.9f), WOOD);
  }
  for (float x : {-0.6f, 0.6f}) p.block(Vec3(x - 0.06f, top - 0.22f, -len / 2), Vec3(x + 0.06f, top - 0.06f, len / 2), WOOD_DARK, WOOD);
  for (float x : {-0.6f, 0.6f}) p.post(Vec3(x, 0, 0), top - 0.22f, 0.07f, WOOD_DARK, BARK, true, 5);
  // No box is added to this piece, nor to the other boardwalk pieces and the dock decks, so their
  // "boxes" lists go out empty.
  return p;
}

P boardwalk_corner() {
  P p{"boardwalk_corner"};
  const float w = 0.8f, top = 0.45f;
  for (int i = 0; i < 6; ++i) {
    float z0 = -w + float(i) * (2 * w / 6);
    p.block(Vec3(-w, top - 0.06f, z0 + 0.01f), Vec3(w, top, z0 + 2 * w / 6 - 0.01f), i % 2 ? WOOD_LIGHT : darker(WOOD_LIGHT, 0.9f), WOOD);
  }
  for (float x : {-0.6f, 0.6f}) p.block(Vec3(x - 0.06f, top - 0.22f, -w), Vec3(x + 0.06f, top - 0.06f, w), WOOD_DARK, WOOD);
  // A post under each corner, where the straight has just a pair at its middle.
  for (float x : {-0.6f, 0.6f})
    for (float z : {-0.6f, 0.6f}) p.post(Vec3(x, 0, z), top - 0.22f, 0.07f, WOOD_DARK, BARK, true, 5);
  return p;
}

// Stairs whose walking direction (-z) climbs to the deck: the bottom step at z = +0.95, the top
// meeting the deck's end at z = -0.95.
P boardwalk_stairs() {
  P p{"boardwalk_stairs"};
  const float w = 0.8f, top = 0.45f;
  for (int i = 0; i < 3; ++i) {
    // The treads climb by 0.15 to 0.45, and their front edges are at z 0.95, 0.32 and -0.31. The
    // last one ends at -0.94.
    float y = top * float(i + 1) / 3.0f, z1 = 0.95f - float(i) * 0.63f;
    // Treads are 0.08 narrower on each side to make room for the side beams, which are 0.08 thick
    // and centred 0.04 in from the edge.
    p.block(Vec3(-w + 0.08f, y - 0.05f, z1 - 0.63f), Vec3(w - 0.08f, y, z1), WOOD_LIGHT, WOOD);
  }
  for (float x : {-w + 0.04f, w - 0.04f}) {
    p.beam(Vec3(x, 0.02f, 0.95f), Vec3(x, top - 0.04f, -0.95f), 0.08f, WOOD_DARK, WOOD);
    p.post(Vec3(x, 0, -0.8f), top - 0.1f, 0.05f, WOOD_DARK, BARK, true, 5);
  }
  return p;
}

// Shared by the three dock decks. The top is at y 0 and everything else hangs below it. planks
// sets the board width: 8 over 2.0, 10 over 2.6 and 13 over 3.4 all come to about 0.25 or 0.26, so
// boards match between pieces.
void dock_deck(P& p, float w, float len, int planks) {
  for (int i = 0; i < planks; ++i) {
    float z0 = -len / 2 + len * float(i) / float(planks), z1 = -len / 2 + len * float(i + 1) / float(planks);
    p.block(Vec3(-w / 2, -0.08f, z0 + 0.01f), Vec3(w / 2, 0.0f, z1 - 0.01f), i % 2 ? WOOD_WEATHERED : darker(WOOD_WEATHERED, 0.88f), WOOD);
  }
  for (float x : {-w / 2 + 0.15f, w / 2 - 0.15f}) p.block(Vec3(x - 0.08f, -0.3f, -len / 2), Vec3(x + 0.08f, -0.08f, len / 2), WOOD_DARK, WOOD);
}

P dock_straight() {
  P p{"dock_straight"};
  dock_deck(p, 2.6f, 2.0f, 8);
  // The piles reach from -3.0 up to the deck top, so they are 3.0 long.
  for (float x : {-1.15f, 1.15f}) p.post(Vec3(x, -3.0f, 0), 3.0f, 0.14f, WOOD_DARK, BARK);
  return p;
}

P dock_corner() {
  P p{"dock_corner"};
  dock_deck(p, 2.6f, 2.6f, 10);
  for (float x : {-1.15f, 1.15f})
    for (float z : {-1.15f, 1.15f}) p.post(Vec3(x, -3.0f, z), 3.0f, 0.14f, WOOD_DARK, BARK);
  return p;
}

P dock_end() {
  P p{"dock_end"};
  dock_deck(p, 3.4f, 3.4f, 13);
  for (float x : {-1.55f, 0.0f, 1.55f})
    for (float z : {-1.55f, 1.55f}) p.post(Vec3(x, -3.0f, z), 3.0f, 0.15f, WOOD_DARK, BARK);
  // Mooring bollards at the far corners (the piece faces back to the shore: the far side is +z).
  for (float x : {-1.45f, 1.45f}) {
    p.post(Vec3(x, 0.0f, 1.45f), 0.5f, 0.13f, WOOD_DARK, WOOD, false);
    // The rope ring's inner radius 0.1 is less than the bollard's 0.13, so it bites into the wood
    // and shows no gap.
    p.add(PrimitiveMeshes::torus(0.1f, 0.18f, 8, 4), Transform3D(Vec3(x, 0.35f, 1.45f)), ROPE, ROPE_L);
  }
  return p;
}

P mooring_post() {
  P p{"mooring_post"};
  p.post(Vec3(0, -1.0f, 0), 2.2f, 0.16f, WOOD_DARK, BARK);
  p.add(PrimitiveMeshes::cylinder(0.2f, 0.2f, 0.1f, 6), Transform3D(Vec3(0, 1.25f, 0)), WOOD_DARK, WOOD);
  for (float y : {0.55f, 0.7f}) p.add(PrimitiveMeshes::torus(0.14f, 0.24f, 8, 4), Transform3D(Vec3(0, y, 0)), ROPE, ROPE_L);
  // The post is sunk 1.0 below the origin and reaches 1.2 above it; the box covers the same span.
  p.box(Vec3(0, 0.1f, 0), Vec3(0.34f, 2.2f, 0.34f), "wood");
  return p;
}

// The order here is the order of nodes and meshes in the scene, so inserting a piece shifts the
// mesh index of those after it. A new piece needs a unique name, as that becomes its node and mesh
// name.
std::vector<P> all_pieces() {
  std::vector<P> out = {stilt_hut(), shanty(), cliff_leanto(), captain_house(), tavern(), market_stall_awning(), market_stall_thatch(),
                        dock_crane(), watchtower(), banana_shed(), lighthouse(), shipwreck_house(),
                        rum_barrel(), cargo_crate(), rope_coil(), hanging_net(), signpost(), banana_crate(), cannon(), anchor(),
                        bunting(), palm_rug()};
  struct Road {
    const char* kind;
    int layer;
    Color colour;
  };
  // Both road kinds share the same shapes and differ in layer and colour. The names are joined
  // from parts, giving for example path_cobble_straight and path_tile_slope.
  for (const Road& r : {Road{"cobble", COBBLE_L, SETT}, Road{"tile", TILE, TERRACOTTA}}) {
    std::string b = std::string("path_") + r.kind + "_";
    out.push_back(path(b + "straight", r.layer, r.colour, 4.0f, 0.0f, 0.0f));
    out.push_back(path_curve(b + "curve", r.layer, r.colour));
    out.push_back(path_junction(b + "junction", r.layer, r.colour));
    out.push_back(path_end(b + "end", r.layer, r.colour));
    out.push_back(path(b + "step", r.layer, r.colour, 4.0f, 0.0f, 0.3f));
    out.push_back(path(b + "slope", r.layer, r.colour, 4.0f, 0.6f, 0.0f));
  }
  for (P (*f)() : {boardwalk_straight, boardwalk_corner, boardwalk_stairs, dock_straight, dock_corner, dock_end, mooring_post}) out.push_back(f());
  return out;
}

// ---- the atlas ----

uint32_t hash2(int x, int y) {
  // Unsigned arithmetic wraps round by definition, so large products are fine. The result depends
  // on x and y alone, which makes the texture come out the same on each run.
  uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return h ^ (h >> 15);
}

// Light patterns (128 px tiles), tinted by the vertex colours.
float pattern(int layer, int x, int y) {
  // Grain from 0 to 0.99, constant over blocks of 2 by 2 pixels so that it does not look like
  // single-pixel noise.
  float n = float(hash2(x / 2, y / 2) % 100) / 100.0f;
  switch (layer) {
    // Four boards of 32 pixels with a 2 pixel joint. y / 32 shifts the wave for each board, so the
    // grain does not run on across a joint.
    case WOOD: return (y % 32 < 2) ? 0.62f : 0.86f + 0.06f * std::sin(float(x) * 0.2f + float(y / 32) * 1.7f) + n * 0.04f;
    case SHINGLE_L: {
      int row = y / 16, bx = (x + (row % 2) * 12) % 24;
      return (y % 16 < 2 || bx < 2) ? 0.6f : 0.84f + n * 0.1f;
    }
    case STONE: {
      // Odd courses are shifted by 24 pixels, half a stone, so the upright joints do not line up.
      int row = y / 32, bx = (x + (row % 2) * 24) % 48;
      return (y % 32 < 3 || bx < 3) ? 0.55f : 0.8f + float(hash2(x / 8, y / 8) % 14) / 100.0f;
    }
    case CLAY_L: return 0.86f + n * 0.08f;
    // The hash uses y alone, so each pixel row has one brightness and the metal looks brushed
    // sideways.
    case METAL: return 0.82f + float(hash2(0, y) % 12) / 100.0f;
    case BARK: return 0.72f + 0.18f * std::fabs(std::sin(float(x) * 0.45f + float(hash2(x / 6, 0) % 7)));
    case COBBLE_L: {
      // Rounded setts, four a tile, with dark joints.
      float fx = float(x % 32) - 15.5f, fy = float((y + (x / 32 % 2) * 16) % 32) - 15.5f;
      float d = std::sqrt(fx * fx + fy * fy);
      return d > 14.0f ? 0.55f : 0.9f - d * 0.008f + n * 0.05f;
    }
    case PLAIN: return 0.94f;
    case TILE: return (x % 32 < 2 || y % 32 < 2) ? 0.62f : 0.88f + n * 0.06f;
    case STRAW_L: return 0.72f + 0.2f * float(hash2(x / 2, y / 12) % 10) / 10.0f;
    case CANVAS_L: return ((x / 2 + y / 2) % 2) ? 0.9f : 0.84f;
    case ROPE_L: return ((x + y) % 12 < 6) ? 0.92f : 0.7f;
    // The dark line is on the top row of odd cells and on the left column of even ones, so strands
    // seem to pass over and under each other.
    case WEAVE: return (((x / 8) + (y / 8)) % 2 ? (y % 8 < 1 ? 0.65f : 0.9f) : (x % 8 < 1 ? 0.65f : 0.82f));
    case GRASS_L: return 0.75f + 0.2f * float(hash2(x, y / 3) % 10) / 10.0f;
    default: return 0.9f;
  }
}

Image atlas(std::vector<float>& averages) {
  Image img(512, 512, Image::Format::RGBA8);
  // One slot for each of the sixteen tiles, including the two with no layer, because the loop
  // below adds to all of them.
  averages.assign(16, 0.0f);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      int layer = (y / 128) * 4 + x / 128;
      float v = std::min(1.0f, pattern(layer, x % 128, y % 128));
      img.set_pixel(x, y, Color(v, v, v, 1.0f));
      // Adds each pixel's share of its tile's 128 x 128 pixels, so after the loops each slot holds
      // that tile's mean brightness, taken before rounding to 8 bits.
      averages[size_t(layer)] += v / (128.0f * 128.0f);
    }
  return img;
}

void make(ContentOut& out) {
  std::vector<float> avg;
  // The atlas has to be made first, because this call also fills avg, which the factors below are
  // worked out from.
  out.png("world/kit/custom_kit_tex.png", atlas(avg));
  SceneDesc sc;
  sc.name = "custom_kit";
  int root = sc.add_node("custom_kit");
  sc.roots = {root};
  // Per-layer factors: bring each tile's average back to white so the vertex colour reads true.
  Json k = Json::array();
  for (int i = 0; i < LAYER_COUNT; ++i) {
    // The inverse of the mean, held to 1.6 at most and rounded to three decimals. PLAIN has a mean
    // of 0.94, which gives 1.064. The floor of 0.3 keeps the division away from zero; a mean below
    // 0.625 reaches the cap.
    double f = std::round(std::min(1.6, 1.0 / std::max(0.3, double(avg[size_t(i)]))) * 1000.0) / 1000.0;
    k.push_back(Json::array({f, f, f}));
  }
  sc.nodes[size_t(root)].extras = Json{{"k", k}};
  // The list is a temporary that lives until the loop ends, so its pieces can be changed and their
  // meshes moved out.
  for (P& p : all_pieces()) {
    MeshData m;
    m.name = p.name;
    p.m.tangents.clear();
    p.m.name = p.name;
    MaterialDesc mat;
    mat.name = "custom_kit";
    mat.vertex_color_as_albedo = true;
    // Takes the mesh arrays out of the piece, so the name and tangents have to be set before this.
    // The boxes are a separate member and can still be read below.
    m.add_surface(std::move(p.m), &mat);
    int n = sc.add_node(p.name, Transform3D(), root);
    // The mesh index is the present size of the list, so it must be read before the push_back at
    // the end of the loop.
    sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
    // The triangle count is read from m, so this has to come before m is moved into the scene.
    sc.nodes[size_t(n)].extras = Json{{"boxes", p.boxes}, {"tris", m.surfaces[0].draw_count() / 3}};
    sc.meshes.push_back(std::move(m));
  }
  out.scene("world/kit/custom_kit.glb", sc);
}

// Built during static initialisation, which registers make under this name; nothing else here
// calls it.
const Register reg("custom_kit", make);

}  // namespace
}  // namespace vt::content
