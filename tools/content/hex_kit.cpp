// The hex kit ("world/kit/hex_kit.glb"): medieval buildings, walls, fences, rocks, nature pieces
// and small props sized for hexagonal tiles one unit across (callers scale buildings and walls by
// 6.6 and props by 3.2). Each piece is one root node whose mesh has one surface per kind, named by
// the kind; its node extras carry "kinds" (one per surface) and "faces" (collision triangles, three
// points a triangle, flattened). Child nodes are spinning parts (turning about their own z axis,
// placed by their transform) or, with "break" = true, breakable parts in the piece's coordinates.
// Also the two kit textures the house kit does not make: roof tiles and plaster tiles.
#include <algorithm>
#include <cmath>
#include <functional>

#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

// Builds the kit's pieces from boxes, cylinders, prisms and jittered balls, draws two small
// textures pixel by pixel, and passes everything to the content output through make. Builder
// functions fill a Part, which groups triangles by kind and gathers the solid ones for collision;
// builders that need turning or breakable parts take a Piece and add children to it. table() binds
// names to builders, and hex_scene() runs them in that order and turns each result into nodes,
// meshes and extras. In the builders y is up, the ground is y = 0, and fronts with doors face -z.
constexpr float WORLD = 6.6f;  // roof texture coordinates are in metres at the callers' scale

// Scales the colour channels and forces alpha to 1, so a tint is opaque whatever alpha c had.
// Factors above 1 brighten, as in mul(ROCK, 1.06f).
Color mul(const Color& c, float f) { return Color(c.r * f, c.g * f, c.b * f, 1.0f); }

// One mesh: a surface per kind, in the order the kinds first occur, and its collision triangles.
struct Part {
  // A vector keeps the order of first use, and that order is part of the output: mesh_of writes
  // the surfaces and the kinds list in step, so entry i of one describes entry i of the other.
  std::vector<std::pair<std::string, MeshArrays>> surfaces;
  // Each run of three points is one triangle in the part's coordinates. Triangles of different
  // kinds share this one list, so it no longer tells which kind a triangle came from.
  std::vector<Vec3> faces;

  // Finds the surface of a kind, or appends an empty one. The reference points into the vector,
  // and a later push_back may move the elements, so don't hold it across a call that could
  // introduce a new kind.
  MeshArrays& of(const std::string& kind) {
    for (auto& [k, a] : surfaces)
      if (k == kind) return a;
    // The position a kind gets here is final; building a piece's shapes in another order can
    // therefore change its surface order even though it looks the same.
    surfaces.push_back({kind, MeshArrays()});
    return surfaces.back().second;
  }
  // solid: the shape's triangles go into the collision too.
  void add(const std::string& kind, const MeshArrays& prim, const Transform3D& xf, const Color& c, bool solid = true,
           float jitter = 0.0f, uint32_t seed = 0) {
    MeshArrays& a = of(kind);
    // Marks where this shape's indices begin. The loop below copies from here on; starting at 0
    // would add earlier shapes a second time and pull in the ones added as not solid.
    size_t first = a.indices.size();
    append(a, prim, xf, c, -1, jitter, seed);
    if (solid)
      for (size_t i = first; i < a.indices.size(); ++i) faces.push_back(a.positions[a.indices[i]]);
  }
  // Takes two opposite corners, and lo must be below hi on every axis because hi - lo becomes the
  // size. For example y from 0.19 to 0.28 gives a height of 0.09 centred at 0.235.
  void box(const std::string& kind, const Vec3& lo, const Vec3& hi, const Color& c, bool solid = true) {
    add(kind, PrimitiveMeshes::box(hi - lo), place((lo + hi) * 0.5f), c, solid);
  }
  // A box of size s centred on the foot point at, turned about y.
  void block(const std::string& kind, const Vec3& at, const Vec3& s, const Color& c, float turn = 0.0f,
             bool solid = true) {
    // The box is centred on its own origin, so it is lifted by half its height to stand on at: a
    // block 0.2 high placed at y = 0.04 is centred at 0.14 and ends at 0.24. turn is in degrees.
    add(kind, PrimitiveMeshes::box(s), place(at + Vec3(0, s.y / 2, 0), Vec3(1), Vec3(0, turn, 0)), c, solid);
  }
  // An upright cylinder (or cone frustum) standing on at.
  void cyl(const std::string& kind, const Vec3& at, float r_bottom, float r_top, float h, const Color& c,
           int segs = 8, bool solid = true) {
    // The primitive takes the top radius first, the reverse of this method's argument order. With
    // r_top = 0 the shape is a cone, and the top cap is left out because it would have no area.
    add(kind, PrimitiveMeshes::cylinder(r_top, r_bottom, h, segs, 1, r_top > 0.0f, true), place(at + Vec3(0, h / 2, 0)),
        c, solid);
  }
  // A cylinder lying from a to b.
  void rod(const std::string& kind, const Vec3& a, const Vec3& b, float r, const Color& c, int segs = 6,
           bool solid = false) {
    // The template has radius 0.5 and height 1, so a width of r * 2 gives radius r. Unlike the
    // other helpers, rods are not solid by default; posts that should block movement pass true
    // explicitly.
    add(kind, PrimitiveMeshes::cylinder(0.5f, 0.5f, 1.0f, segs, 1, true, true), along(a, b, r * 2, r * 2), c, solid);
  }
  // The seed does two jobs: it drives the vertex jitter and, modulo 90, turns the ball about y.
  // Seed 710 gives 80 degrees and seed 100 gives 10, so lumps with different seeds look different
  // even at equal size. The same seed and sizes repeat the shape.
  void lump(const std::string& kind, const Vec3& centre, const Vec3& size, const Color& c, uint32_t seed,
            float jitter = 0.12f, bool solid = true) {
    add(kind, ball(7, 5), place(centre, size, Vec3(0, float(seed % 90), 0)), c, solid, jitter, seed);
  }
  // A gabled roof whose ridge runs along x over a w (x) by d (z) footprint at height y0: two roof
  // slabs with overhang and the end triangles in the walls' kind.
  void gable(const Vec3& centre, float w, float d, float rise, const Color& roof, const std::string& end_kind,
             const Color& end, float over = 0.05f) {
    // The prism is a filled wedge under both slabs. It is built with its ridge along z, so its
    // width is d and its depth is w, and the 90 degree turn then brings the ridge onto x.
    add(end_kind, PrimitiveMeshes::prism(Vec3(d, rise, w)), place(centre + Vec3(0, rise / 2, 0), Vec3(1), Vec3(0, 90, 0)),
        end);
    const float a = std::atan2(rise, d / 2), t = 0.03f;
    // Slab length is measured along the slope, so the horizontal reach is divided by the cosine.
    // With d = 0.32, rise = 0.2 and over = 0.05 the pitch is about 51.3 degrees and the slab is
    // 0.21 / 0.625 = 0.336 long.
    const float len = (d / 2 + over) / std::cos(a);
    const Vec3 ridge = centre + Vec3(0, rise, 0);
    for (float s : {1.0f, -1.0f}) {
      // down runs from the ridge to the eave and up is the slope's outward normal; s picks the +z
      // or -z side. Moving the slab by up * t / 2 rests its underside on the wedge instead of
      // sinking half its thickness into it.
      Vec3 down(0, -std::sin(a), s * std::cos(a)), up(0, std::cos(a), s * std::sin(a));
      // The kind is fixed to "roof", whatever end_kind is, because mesh_of gives texture
      // coordinates to that kind alone.
      add("roof", PrimitiveMeshes::box(Vec3(w + 2 * over, t, len)),
          place(ridge + down * (len / 2) + up * (t / 2), Vec3(1), Vec3(s * a * 180.0f / PI, 0, 0)), roof);
    }
  }
  // A pointed roof (cone) standing on at.
  void spire(const Vec3& at, float r, float h, const Color& c, int segs = 8) { cyl("roof", at, r, 0.0f, h, c, segs); }
  // Battlements round a square top: merlons along the edges of a w by d rectangle.
  void merlons(const std::string& kind, const Vec3& centre, float w, float d, const Color& c, float m = 0.06f) {
    for (float s : {-1.0f, 1.0f}) {
      // Merlons are m wide and 2 * m apart from centre to centre, so each gap equals a merlon. The
      // 1e-4 keeps a last merlon that falls exactly on the limit from being lost to rounding in
      // the float sum.
      for (float x = -w / 2 + m / 2; x <= w / 2 - m / 2 + 1e-4f; x += 2 * m)
        block(kind, centre + Vec3(x, 0, s * (d / 2 - m / 2)), Vec3(m, m, m), c, 0, false);
      // The x loop has already filled the corners, so these two edges start 2.5 * m in, one gap
      // past the corner merlon. For d = 0.7 and m = 0.06 the first centre is at z = -0.2.
      for (float z = -d / 2 + m * 2.5f; z <= d / 2 - m * 2.5f + 1e-4f; z += 2 * m)
        block(kind, centre + Vec3(s * (w / 2 - m / 2), 0, z), Vec3(m, m, m), c, 0, false);
    }
  }
  void ring_merlons(const std::string& kind, const Vec3& centre, float r, const Color& c, int n = 8, float m = 0.05f) {
    for (int i = 0; i < n; ++i) {
      float a = 2 * PI * float(i) / float(n);
      // The merlon is turned by -a because a positive turn about y carries +x towards -z, while
      // the position runs from +x towards +z. The minus sign keeps one face of each merlon
      // pointing outward.
      block(kind, centre + Vec3(std::cos(a) * r, 0, std::sin(a) * r), Vec3(m, m, m), c, -a * 180.0f / PI, false);
    }
  }
  // A window: glass pane with a dark frame, on the wall face whose outward normal is n.
  void window(const Vec3& at, const Vec3& n, float w = 0.07f, float h = 0.09f) {
    // side is the horizontal direction along the wall. The test and the abs(n) thickness below
    // work for a unit normal along x or z; a slanted normal would give a box skewed in size, not a
    // turned window.
    Vec3 side = std::fabs(n.x) > 0.5f ? Vec3(0, 0, 1) : Vec3(1, 0, 0);
    Vec3 size = side * w + Vec3(0, h, 0) + glm::abs(n) * 0.012f;
    // The frame is a full box behind the pane, 0.012 larger on each side, so what shows of it is a
    // rim. at is the centre of the window, not its foot.
    box("wood", at - size * 0.5f - side * 0.012f - Vec3(0, 0.012f, 0), at + size * 0.5f + side * 0.012f + Vec3(0, 0.012f, 0) - n * 0.004f,
        WOOD_DARK, false);
    // Shifting the pane outward along n brings its face in front of the frame box; without the
    // shift the wood would cover the glass.
    box("glass", at - size * 0.5f + n * 0.004f, at + size * 0.5f + n * 0.004f, GLASS, false);
  }
  // Here at is the middle of the threshold: the box grows upward from at.y by h, unlike window,
  // which is centred on its point. The leaf is decoration and stays out of the collision.
  void door(const Vec3& at, const Vec3& n, float w = 0.09f, float h = 0.14f) {
    Vec3 side = std::fabs(n.x) > 0.5f ? Vec3(0, 0, 1) : Vec3(1, 0, 0);
    Vec3 size = side * w + Vec3(0, h, 0) + glm::abs(n) * 0.016f;
    box("wood", at - Vec3(size.x, 0, size.z) * 0.5f, at + Vec3(size.x * 0.5f, h, size.z * 0.5f), WOOD_DARK, false);
  }
  // The cloth hangs between 70 and 96 per cent of the pole's height, but its reach of 0.09 towards
  // +x is fixed, so a taller flag gets a deeper cloth and not a longer one.
  void flag(const Vec3& at, float h, const Color& team) {
    rod("wood", at, at + Vec3(0, h, 0), 0.008f, WOOD_DARK, 5);
    box("plain", at + Vec3(0.005f, h * 0.7f, -0.004f), at + Vec3(0.09f, h * 0.96f, 0.004f), team, false);
  }
};

// main becomes the root node's mesh and supplies the piece's collision; each child becomes a node
// of its own under that root, so it can turn or vanish without touching the main mesh.
struct Piece {
  std::string name;
  Part main;
  struct Child {
    std::string name;
    Part part;
    // A spinning part is modelled around its own origin and placed by this transform, which keeps
    // its axle at the pivot. Breakable parts are modelled in place and keep the identity.
    Transform3D xf;
    bool breaks = false;
  };
  std::vector<Child> children;
};

// ---------- buildings ----------

// A hexagonal plinth of grass and earth, for pieces that stand on their own patch of ground.
void plinth(Part& p, float r, const Color& top = GRASS) {
  // The disc is 0.04 thick and centred at 0.02, so its top lies at y = 0.04. Builders that call
  // plinth place what stands on it from that height, so changing the thickness means moving their
  // parts too.
  p.add("plain", PrimitiveMeshes::cylinder(r, r, 0.04f, 6, 1, true, true), place(Vec3(0, 0.02f, 0), Vec3(1), Vec3(0, 30, 0)),
        top);
}

// A cottage: walls of plaster with beams, a gabled roof, door, windows, chimney and a team banner.
void home(Part& p, bool tall, const Color& team) {
  // The tall variant is slightly narrower but 0.42 high against 0.24. Later positions are
  // fractions of w, d and h, so both variants share one set of statements.
  const float w = tall ? 0.42f : 0.46f, d = tall ? 0.34f : 0.32f, h = tall ? 0.42f : 0.24f;
  p.block("stone", Vec3(0), Vec3(w + 0.03f, 0.04f, d + 0.03f), ROCK);
  p.block("plaster", Vec3(0, 0.04f, 0), Vec3(w, h, d), WALL);
  for (float x : {-w / 2, w / 2})
    for (float z : {-d / 2, d / 2}) p.block("wood", Vec3(x, 0.04f, z), Vec3(0.03f, h, 0.03f), WOOD_DARK, 0, false);
  // The beam marks the floor between two storeys and sits between the window rows: with h = 0.42
  // it spans y = 0.242 to 0.258, while the windows are centred at 0.145 and 0.355.
  if (tall) p.box("wood", Vec3(-w / 2 - 0.01f, 0.04f + h * 0.48f, -d / 2 - 0.01f), Vec3(w / 2 + 0.01f, 0.04f + h * 0.52f, d / 2 + 0.01f), WOOD_DARK, false);
  p.gable(Vec3(0, 0.04f + h, 0), w, d, 0.2f, mul(ROOF, 1.0f), "plaster", WALL, 0.05f);
  p.door(Vec3(-w * 0.18f, 0.04f, -d / 2 - 0.006f), Vec3(0, 0, -1));
  // The shutters below repeat this x and height expression, so a change to the window's place has
  // to be made there too or they come apart.
  p.window(Vec3(w * 0.22f, 0.04f + h * (tall ? 0.25f : 0.55f), -d / 2 - 0.006f), Vec3(0, 0, -1));
  if (tall)
    for (float x : {-w * 0.22f, w * 0.22f}) p.window(Vec3(x, 0.04f + h * 0.75f, -d / 2 - 0.006f), Vec3(0, 0, -1));
  p.window(Vec3(w / 2 + 0.006f, 0.04f + h * 0.55f, 0), Vec3(1, 0, 0));
  p.window(Vec3(-w / 2 - 0.006f, 0.04f + h * 0.55f, 0), Vec3(-1, 0, 0));
  // The foot is hidden inside the roof. At 0.18 of the depth from the ridge line the slope is
  // 0.128 above the eaves and the chimney starts at 0.06; its top, at 0.26, clears the 0.2 ridge.
  p.block("stone", Vec3(w * 0.28f, 0.04f + h + 0.06f, d * 0.18f), Vec3(0.07f, 0.2f, 0.07f), ROCK_DARK);
  // Shutters and a banner in the team colour.
  p.box("plain", Vec3(w * 0.22f - 0.07f, 0.04f + h * (tall ? 0.25f : 0.55f) - 0.05f, -d / 2 - 0.014f),
        Vec3(w * 0.22f - 0.045f, 0.04f + h * (tall ? 0.25f : 0.55f) + 0.05f, -d / 2 - 0.006f), team, false);
  p.box("plain", Vec3(w * 0.22f + 0.045f, 0.04f + h * (tall ? 0.25f : 0.55f) - 0.05f, -d / 2 - 0.014f),
        Vec3(w * 0.22f + 0.07f, 0.04f + h * (tall ? 0.25f : 0.55f) + 0.05f, -d / 2 - 0.006f), team, false);
  p.box("plain", Vec3(-w / 2 + 0.04f, 0.04f + h * 0.45f, -d / 2 - 0.012f), Vec3(-w / 2 + 0.1f, 0.04f + h * 0.95f, -d / 2 - 0.005f), team, false);
}

void castle(Part& p) {
  const Color team = TEAM_BLUE;
  // This is one filled block, not a ring, so the top of the wall is a floor at y = 0.22. The keep
  // starts at the ground inside it and shows above that height.
  p.block("stone", Vec3(0), Vec3(0.7f, 0.22f, 0.7f), ROCK);  // curtain wall
  p.merlons("stone", Vec3(0, 0.22f, 0), 0.7f, 0.7f, ROCK);
  p.block("stone", Vec3(0, 0, 0.05f), Vec3(0.38f, 0.62f, 0.36f), mul(ROCK, 1.06f));  // the keep
  p.merlons("stone", Vec3(0, 0.62f, 0.05f), 0.38f, 0.36f, ROCK, 0.05f);
  for (float x : {-0.35f, 0.35f})
    for (float z : {-0.35f, 0.35f}) {
      p.cyl("stone", Vec3(x, 0, z), 0.1f, 0.09f, 0.4f, mul(ROCK, 0.95f), 10);
      // The cone's radius of 0.12 exceeds the tower's top radius of 0.09, which leaves an
      // overhanging eave. Its foot height must equal the tower's 0.4.
      p.spire(Vec3(x, 0.4f, z), 0.12f, 0.2f, team, 10);
    }
  p.door(Vec3(0, 0, -0.352f), Vec3(0, 0, -1), 0.16f, 0.16f);
  for (float x : {-0.1f, 0.1f}) p.window(Vec3(x, 0.45f, -0.134f), Vec3(0, 0, -1), 0.05f, 0.08f);
  p.flag(Vec3(0, 0.62f, 0.05f), 0.28f, team);
  p.box("plain", Vec3(-0.06f, 0.3f, -0.136f), Vec3(0.06f, 0.5f, -0.128f), team, false);
}

void church(Part& p) {
  p.block("stone", Vec3(0), Vec3(0.62f, 0.03f, 0.36f), ROCK);
  p.block("plaster", Vec3(0.06f, 0.03f, 0), Vec3(0.46f, 0.3f, 0.3f), WALL);
  p.gable(Vec3(0.06f, 0.33f, 0), 0.46f, 0.3f, 0.2f, ROOF, "plaster", WALL);
  p.block("stone", Vec3(-0.23f, 0.03f, 0), Vec3(0.16f, 0.58f, 0.16f), mul(ROCK, 1.08f));
  // The heights chain together: the tower ends at 0.03 + 0.58 = 0.61, the spire adds 0.3, and the
  // golden shaft starts at 0.91. Changing one of them shifts the ones above.
  p.spire(Vec3(-0.23f, 0.61f, 0), 0.13f, 0.3f, TEAM_BLUE, 4);
  p.cyl("plain", Vec3(-0.23f, 0.91f, 0), 0.006f, 0.006f, 0.08f, GOLD, 4, false);
  p.box("plain", Vec3(-0.26f, 0.96f, -0.004f), Vec3(-0.2f, 0.972f, 0.004f), GOLD, false);
  p.door(Vec3(-0.23f, 0.03f, -0.086f), Vec3(0, 0, -1), 0.07f, 0.15f);
  for (float x : {-0.05f, 0.08f, 0.21f}) p.window(Vec3(x, 0.2f, -0.156f), Vec3(0, 0, -1), 0.05f, 0.13f);
  p.window(Vec3(-0.23f, 0.44f, -0.086f), Vec3(0, 0, -1), 0.06f, 0.06f);
  p.cyl("glass", Vec3(0.295f, 0.18f, 0), 0.06f, 0.06f, 0.004f, GLASS, 10, false);
}

void tavern(Part& p) {
  p.block("stone", Vec3(0), Vec3(0.52f, 0.18f, 0.38f), ROCK);
  // The plaster storey is 0.04 wider and deeper than the stone one, so it juts out 0.02 on each
  // side. That is why upper windows use z = -0.216 and lower ones -0.196.
  p.block("plaster", Vec3(0, 0.18f, 0), Vec3(0.56f, 0.2f, 0.42f), WALL);
  for (float x : {-0.28f, -0.09f, 0.09f, 0.28f}) p.block("wood", Vec3(x, 0.18f, -0.21f), Vec3(0.025f, 0.2f, 0.02f), WOOD_DARK, 0, false);
  p.box("wood", Vec3(-0.29f, 0.17f, -0.22f), Vec3(0.29f, 0.19f, 0.22f), WOOD_DARK, false);
  p.gable(Vec3(0, 0.38f, 0), 0.56f, 0.42f, 0.24f, ROOF, "plaster", WALL);
  p.door(Vec3(0, 0, -0.195f), Vec3(0, 0, -1), 0.1f, 0.15f);
  for (float x : {-0.17f, 0.17f}) p.window(Vec3(x, 0.09f, -0.196f), Vec3(0, 0, -1), 0.08f, 0.07f);
  for (float x : {-0.18f, 0.0f, 0.18f}) p.window(Vec3(x, 0.28f, -0.216f), Vec3(0, 0, -1));
  // The hanging sign: a board on an arm with a tankard painted gold.
  p.rod("wood", Vec3(0.2f, 0.3f, -0.22f), Vec3(0.2f, 0.3f, -0.34f), 0.008f, WOOD_DARK);
  p.box("wood", Vec3(0.196f, 0.19f, -0.33f), Vec3(0.204f, 0.28f, -0.25f), WOOD_LIGHT, false);
  p.box("plain", Vec3(0.19f, 0.21f, -0.31f), Vec3(0.21f, 0.26f, -0.27f), GOLD, false);
  p.block("stone", Vec3(-0.18f, 0.5f, 0.1f), Vec3(0.08f, 0.2f, 0.08f), ROCK_DARK);
  for (float x : {-0.12f, 0.12f}) {
    p.cyl("wood", Vec3(x, 0, -0.3f), 0.035f, 0.035f, 0.07f, WOOD_LIGHT, 8, false);
  }
}

// Takes the whole Piece and not just its Part, because the crates have to be separate children to
// be broken.
void market(Piece& pc) {
  Part& p = pc.main;
  plinth(p, 0.48f, PATH);
  // Two stalls under striped awnings in the team colour and cream.
  for (int k = 0; k < 2; ++k) {
    float x = k == 0 ? -0.2f : 0.2f;
    p.block("wood", Vec3(x, 0.04f, 0), Vec3(0.3f, 0.09f, 0.14f), WOOD_LIGHT);
    for (float dx : {-0.14f, 0.14f})
      for (float dz : {-0.08f, 0.08f}) p.rod("wood", Vec3(x + dx, 0.04f, dz), Vec3(x + dx, 0.3f, dz), 0.01f, WOOD_DARK);
    // Five stripes of 0.068 make an awning 0.34 wide, 0.02 beyond the counter at each end. Even
    // stripes take the team colour, so both outer stripes match.
    for (int s = 0; s < 5; ++s) {
      float x0 = x - 0.17f + float(s) * 0.068f;
      // The tilt of -14 degrees lowers the -z edge, so the awning slopes towards the front.
      p.add("plain", PrimitiveMeshes::box(Vec3(0.068f, 0.012f, 0.24f)), place(Vec3(x0 + 0.034f, 0.31f, 0), Vec3(1), Vec3(-14, 0, 0)),
            s % 2 ? CANVAS : TEAM_BLUE, false);
    }
    // Goods on the counter.
    for (int g = 0; g < 3; ++g)
      p.lump("plain", Vec3(x - 0.08f + float(g) * 0.08f, 0.145f, -0.02f), Vec3(0.05f, 0.03f, 0.05f),
             g == 0 ? BERRY : g == 1 ? WHEAT : GRASS, uint32_t(k * 3 + g), 0.1f, false);
  }
  // Crates stacked beside the stalls break apart.
  for (int c = 0; c < 2; ++c) {
    // The transform stays the identity and the flag is true, so at below is in the market's
    // coordinates. Names carry a number from 1 to keep the two children apart.
    Piece::Child ch{"crate_break_" + std::to_string(c + 1), {}, Transform3D(), true};
    Vec3 at(c == 0 ? -0.05f : 0.36f, 0.04f, c == 0 ? 0.26f : -0.25f);
    ch.part.block("wood", at, Vec3(0.09f, 0.09f, 0.09f), WOOD_LIGHT, float(c) * 20.0f);
    // The dark band is 0.006 wider than the crate, so it shows 0.003 on each side, and it needs
    // the same turn as the crate to stay parallel to it.
    ch.part.block("wood", at + Vec3(0, 0.035f, 0), Vec3(0.096f, 0.014f, 0.096f), WOOD_DARK, float(c) * 20.0f, false);
    pc.children.push_back(std::move(ch));
  }
}

void blacksmith(Part& p) {
  p.block("stone", Vec3(0.08f, 0, 0), Vec3(0.36f, 0.22f, 0.34f), ROCK);
  p.gable(Vec3(0.08f, 0.22f, 0), 0.36f, 0.34f, 0.16f, ROOF, "stone", ROCK);
  // The open forge under a lean-to on wooden posts.
  p.block("wood", Vec3(-0.22f, 0, 0), Vec3(0.24f, 0.02f, 0.34f), WOOD_DARK);
  for (float z : {-0.15f, 0.15f}) p.rod("wood", Vec3(-0.32f, 0, z), Vec3(-0.32f, 0.2f, z), 0.012f, WOOD_DARK, 6, true);
  // The slab rises towards the building on +x. Above the posts at x = -0.32 its middle is at about
  // 0.225 - 0.11 * tan(14 degrees) = 0.198, so posts 0.2 high end inside the slab without a gap.
  p.add("roof", PrimitiveMeshes::box(Vec3(0.28f, 0.025f, 0.38f)), place(Vec3(-0.21f, 0.225f, 0), Vec3(1), Vec3(0, 0, 14)), ROOF);
  p.block("stone", Vec3(-0.2f, 0.02f, 0.08f), Vec3(0.12f, 0.1f, 0.12f), ROCK_DARK);
  p.box("plain", Vec3(-0.24f, 0.12f, 0.04f), Vec3(-0.16f, 0.125f, 0.12f), SIGNAL_ORANGE, false);  // embers
  p.block("stone", Vec3(0.18f, 0.3f, 0.1f), Vec3(0.08f, 0.22f, 0.08f), ROCK_DARK);
  p.block("plain", Vec3(-0.2f, 0.02f, -0.1f), Vec3(0.04f, 0.05f, 0.03f), IRON);  // anvil
  p.block("plain", Vec3(-0.2f, 0.07f, -0.1f), Vec3(0.09f, 0.025f, 0.04f), IRON);
  p.door(Vec3(0.1f, 0, -0.176f), Vec3(0, 0, -1));
  p.flag(Vec3(0.24f, 0.22f, -0.17f), 0.2f, TEAM_BLUE);
}

void barracks(Part& p) {
  // The base is 0.04 wider and deeper than the walls and 0.08 high, so the door's foot and the
  // flagpoles start at y = 0.08, not on the ground.
  p.block("stone", Vec3(0), Vec3(0.66f, 0.08f, 0.34f), ROCK);
  p.block("plaster", Vec3(0, 0.08f, 0), Vec3(0.62f, 0.18f, 0.3f), WALL);
  p.gable(Vec3(0, 0.26f, 0), 0.62f, 0.3f, 0.16f, ROOF, "plaster", WALL);
  p.door(Vec3(0, 0.08f, -0.156f), Vec3(0, 0, -1), 0.1f, 0.14f);
  for (float x : {-0.22f, -0.11f, 0.11f, 0.22f}) p.window(Vec3(x, 0.18f, -0.156f), Vec3(0, 0, -1), 0.05f, 0.06f);
  for (float x : {-0.3f, 0.3f}) p.flag(Vec3(x, 0.08f, -0.19f), 0.34f, TEAM_BLUE);
  // A shield over the door.
  p.box("plain", Vec3(-0.04f, 0.25f, -0.162f), Vec3(0.04f, 0.32f, -0.154f), TEAM_BLUE, false);
}

void target_on(Part& p, const Vec3& at, float turn) {
  // The 90 degree turn about x stands the discs upright, so they face along z when turn is 0.
  Transform3D xf = place(at + Vec3(0, 0.09f, 0), Vec3(1), Vec3(90, turn, 0));
  const Color rings[] = {WHEAT, WHITE, PLASTIC_RED, WHITE, PLASTIC_RED};
  for (int i = 0; i < 5; ++i) {
    // Each disc is 0.012 smaller in radius and 0.002 thicker than the one before, so its face
    // stands 0.001 in front on both sides. Equal thickness would leave the coloured faces in one
    // plane, where they flicker.
    float r = 0.06f - 0.012f * float(i);
    // Just the largest disc goes into the collision; the inner rings lie within its outline and
    // would only add triangles.
    p.add(i == 0 ? "wood" : "plain", PrimitiveMeshes::cylinder(r, r, 0.012f + 0.002f * float(i), 12, 1, true, true), xf, rings[i], i == 0);
  }
  for (float s : {-1.0f, 1.0f})
    p.rod("wood", at + Vec3(s * 0.04f, 0, 0.03f), at + Vec3(s * 0.03f, 0.12f, 0.0f), 0.006f, WOOD_DARK);
}

void archery(Part& p) {
  plinth(p, 0.48f);
  for (float x : {-0.2f, 0.0f, 0.2f}) target_on(p, Vec3(x, 0.04f, 0.22f), 0);
  // A shooting shelter with a roof and a rack of bows.
  for (float x : {-0.2f, 0.2f})
    for (float z : {-0.3f, -0.14f}) p.rod("wood", Vec3(x, 0.04f, z), Vec3(x, 0.24f, z), 0.01f, WOOD_DARK, 6, true);
  p.gable(Vec3(0, 0.24f, -0.22f), 0.44f, 0.2f, 0.08f, ROOF, "wood", WOOD_LIGHT, 0.02f);
  // Gives eight pickets from -0.28 to 0.28. The limit of 0.29 leaves slack for rounding in the
  // repeated float addition, so the last one is not dropped.
  for (float x = -0.28f; x <= 0.29f; x += 0.08f) p.rod("wood", Vec3(x, 0.04f, -0.38f), Vec3(x, 0.12f, -0.38f), 0.008f, WOOD_LIGHT);
  p.rod("wood", Vec3(-0.3f, 0.1f, -0.38f), Vec3(0.3f, 0.1f, -0.38f), 0.007f, WOOD_LIGHT);
  p.flag(Vec3(0.34f, 0.04f, 0.1f), 0.3f, TEAM_BLUE);
}

// One builder serves a tall roofed tower and a low open base. Height moves the ledge, the top and
// the windows, while the radii and the door stay fixed.
void round_tower(Part& p, float h, bool roofed) {
  p.cyl("stone", Vec3(0), 0.2f, 0.17f, h, ROCK, 10);
  p.cyl("stone", Vec3(0, h, 0), 0.2f, 0.2f, 0.05f, mul(ROCK, 1.08f), 10);
  if (roofed) p.spire(Vec3(0, h + 0.05f, 0), 0.23f, 0.3f, TEAM_BLUE, 10);
  else p.ring_merlons("stone", Vec3(0, h + 0.05f, 0), 0.18f, ROCK, 10);
  p.door(Vec3(0, 0, -0.19f), Vec3(0, 0, -1), 0.08f, 0.14f);
  // The wall narrows from 0.2 to 0.17, so its radius is 0.185 at half height and 0.176 at 0.8. The
  // fixed depth of 0.18 puts both panes, which reach out to 0.19, in front of it.
  for (float y : {h * 0.5f, h * 0.8f}) p.window(Vec3(0, y, -0.18f), Vec3(0, 0, -1), 0.04f, 0.07f);
}

void tower_b(Part& p) {
  p.block("stone", Vec3(0), Vec3(0.34f, 0.72f, 0.34f), ROCK);
  // The ledge is 0.06 wider than the shaft and ends at 0.77, the height where the merlons and the
  // flag start.
  p.block("stone", Vec3(0, 0.72f, 0), Vec3(0.4f, 0.05f, 0.4f), mul(ROCK, 1.08f));
  p.merlons("stone", Vec3(0, 0.77f, 0), 0.4f, 0.4f, ROCK);
  p.door(Vec3(0, 0, -0.172f), Vec3(0, 0, -1), 0.09f, 0.14f);
  for (float y : {0.36f, 0.56f}) p.window(Vec3(0, y, -0.172f), Vec3(0, 0, -1), 0.04f, 0.07f);
  p.box("plain", Vec3(-0.07f, 0.5f, -0.178f), Vec3(-0.03f, 0.7f, -0.172f), TEAM_BLUE, false);
  p.box("plain", Vec3(0.03f, 0.5f, -0.178f), Vec3(0.07f, 0.7f, -0.172f), TEAM_BLUE, false);
  p.flag(Vec3(0.12f, 0.77f, 0.12f), 0.25f, TEAM_BLUE);
}

void catapult_tower(Part& p) {
  p.block("stone", Vec3(0), Vec3(0.4f, 0.36f, 0.4f), ROCK);
  p.block("stone", Vec3(0, 0.36f, 0), Vec3(0.46f, 0.04f, 0.46f), mul(ROCK, 1.08f));
  p.merlons("stone", Vec3(0, 0.4f, 0), 0.46f, 0.46f, ROCK);
  p.door(Vec3(0, 0, -0.202f), Vec3(0, 0, -1), 0.09f, 0.14f);
  // The catapult on top: a frame, the throwing arm and its bucket.
  const float y = 0.4f;
  // y is the top of the ledge, 0.36 + 0.04, so the whole machine moves with it if the tower's
  // height changes and y is kept in step.
  p.block("wood", Vec3(0, y, 0), Vec3(0.2f, 0.03f, 0.26f), WOOD_DARK);
  for (float x : {-0.08f, 0.08f}) {
    // Together with the next rod this makes an A shape on each side: feet at z = -0.08 and 0.08,
    // joined at z = 0 where the crossbar passes between the two sides.
    p.rod("wood", Vec3(x, y + 0.03f, -0.08f), Vec3(x, y + 0.16f, 0), 0.012f, WOOD_LIGHT);
    p.rod("wood", Vec3(x, y + 0.03f, 0.08f), Vec3(x, y + 0.16f, 0), 0.012f, WOOD_LIGHT);
  }
  p.rod("wood", Vec3(-0.09f, y + 0.15f, 0), Vec3(0.09f, y + 0.15f, 0), 0.012f, WOOD_DARK);
  p.rod("wood", Vec3(0, y + 0.08f, 0.12f), Vec3(0, y + 0.32f, -0.16f), 0.014f, WOOD_LIGHT);
  p.cyl("wood", Vec3(0, y + 0.3f, -0.17f), 0.035f, 0.045f, 0.035f, WOOD_DARK, 8, false);
  p.lump("stone", Vec3(0, y + 0.345f, -0.17f), Vec3(0.05f), ROCK_DARK, 3, 0.1f, false);
  p.flag(Vec3(0.2f, 0.4f, 0.2f), 0.22f, TEAM_BLUE);
}

void well(Part& p) {
  plinth(p, 0.3f, PATH);
  p.cyl("stone", Vec3(0, 0.04f, 0), 0.13f, 0.13f, 0.09f, ROCK, 10);
  p.cyl("plain", Vec3(0, 0.04f, 0), 0.1f, 0.1f, 0.085f, WATER, 10, false);
  for (float x : {-0.12f, 0.12f}) p.block("wood", Vec3(x, 0.04f, 0), Vec3(0.025f, 0.26f, 0.025f), WOOD_DARK);
  p.rod("wood", Vec3(-0.13f, 0.24f, 0), Vec3(0.13f, 0.24f, 0), 0.012f, WOOD_LIGHT);
  p.gable(Vec3(0, 0.29f, 0), 0.3f, 0.22f, 0.1f, ROOF, "wood", WOOD_DARK, 0.02f);
  // The rope ends at 0.17, exactly the top of the bucket, which stands 0.04 high from 0.13.
  p.rod("plain", Vec3(0, 0.24f, 0), Vec3(0, 0.17f, 0), 0.002f, CANVAS);
  p.cyl("wood", Vec3(0, 0.13f, 0), 0.025f, 0.03f, 0.04f, WOOD_DARK, 8, false);
}

// Four sails on a hub, in the fan's own coordinates: it faces -z and turns about z.
Part windmill_fan() {
  Part f;
  f.cyl("wood", Vec3(0, 0, 0), 0.03f, 0.03f, 0.04f, WOOD_DARK, 8, false);
  for (int k = 0; k < 4; ++k) {
    float a = float(k) * 90.0f + 45.0f;
    // The turn is applied after place in the products below, so each spar and cloth is laid out
    // pointing up and then swung round the hub. The four angles are 45, 135, 225 and 315 degrees.
    Transform3D spoke = Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), deg_to_rad(a)), Vec3(0));
    f.add("wood", PrimitiveMeshes::box(Vec3(0.018f, 0.36f, 0.015f)), spoke * place(Vec3(0, 0.19f, 0)), WOOD_DARK, false);
    // The cloth is offset in x by 0.048, so it lies from 0.0105 to 0.0855 on one side of the spar,
    // and slightly towards -z, in front of it.
    f.add("plain", PrimitiveMeshes::box(Vec3(0.075f, 0.26f, 0.006f)), spoke * place(Vec3(0.048f, 0.23f, -0.006f)), CANVAS, false);
  }
  return f;
}

void windmill(Piece& pc) {
  Part& p = pc.main;
  p.cyl("stone", Vec3(0), 0.19f, 0.13f, 0.56f, WALL, 8);
  p.box("stone", Vec3(-0.2f, 0, -0.2f), Vec3(0.2f, 0.04f, 0.2f), ROCK);
  p.spire(Vec3(0, 0.56f, 0), 0.17f, 0.2f, TEAM_BLUE, 8);
  p.door(Vec3(0, 0, -0.182f), Vec3(0, 0, -1), 0.08f, 0.13f);
  p.window(Vec3(0, 0.32f, -0.16f), Vec3(0, 0, -1), 0.05f, 0.06f);
  p.rod("wood", Vec3(0, 0.5f, -0.1f), Vec3(0, 0.5f, -0.2f), 0.015f, WOOD_DARK);
  // The pivot is the outer end of the axle rod above; both must move together. Sails reach 0.37
  // from the hub, so at y = 0.5 they clear the ground by 0.13.
  Piece::Child fan{"windmill_fan", windmill_fan(), Transform3D(Vec3(0, 0.5f, -0.2f))};
  pc.children.push_back(std::move(fan));
}

// A paddle wheel about its own z axis, radius r.
Part mill_wheel(float r) {
  Part w;
  for (float z : {-0.035f, 0.035f})
    w.add("wood", PrimitiveMeshes::torus(r - 0.015f, r, 12, 4), place(Vec3(0, 0, z), Vec3(1), Vec3(90, 0, 0)), WOOD_DARK, false);
  w.rod("wood", Vec3(0, 0, -0.05f), Vec3(0, 0, 0.05f), 0.02f, WOOD_DARK);
  for (int k = 0; k < 8; ++k) {
    // Spokes are laid out along +y and turned about z in steps of 45 degrees, which keeps the
    // wheel's axle on its local z axis as the spinning children require.
    Transform3D spoke = Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), deg_to_rad(float(k) * 45.0f)), Vec3(0));
    w.add("wood", PrimitiveMeshes::box(Vec3(0.012f, r, 0.012f)), spoke * place(Vec3(0, r / 2, 0)), WOOD_LIGHT, false);
    // The paddles are 0.08 deep, so they span both rims, which sit at z = -0.035 and 0.035, and
    // stick out a little on either side.
    w.add("wood", PrimitiveMeshes::box(Vec3(0.05f, 0.012f, 0.08f)), spoke * place(Vec3(0, r - 0.005f, 0)), WOOD_LIGHT, false);
  }
  return w;
}

void watermill(Piece& pc) {
  Part& p = pc.main;
  plinth(p, 0.46f);
  p.box("plain", Vec3(0.14f, 0.0f, -0.46f), Vec3(0.32f, 0.045f, 0.46f), WATER, false);  // the mill race
  p.block("stone", Vec3(-0.1f, 0.04f, 0), Vec3(0.4f, 0.1f, 0.36f), ROCK);
  p.block("wood", Vec3(-0.1f, 0.14f, 0), Vec3(0.38f, 0.18f, 0.34f), WOOD_LIGHT);
  p.gable(Vec3(-0.1f, 0.32f, 0), 0.38f, 0.34f, 0.18f, ROOF, "wood", WOOD_LIGHT);
  p.door(Vec3(-0.1f, 0.04f, -0.182f), Vec3(0, 0, -1), 0.08f, 0.14f);
  p.window(Vec3(-0.2f, 0.22f, -0.176f), Vec3(0, 0, -1));
  p.rod("wood", Vec3(0.1f, 0.2f, 0), Vec3(0.2f, 0.2f, 0), 0.015f, WOOD_DARK);
  // The wheel's axle runs along x, out of the mill's side into the race.
  Transform3D xf(Basis::from_axis_angle(Vec3(0, 1, 0), deg_to_rad(90.0f)), Vec3(0.23f, 0.2f, 0));
  // The transform's quarter turn about y lays the wheel's z axis along x. Its centre x = 0.23 is
  // the middle of the race from 0.14 to 0.32, and with radius 0.17 at height 0.2 its rim reaches y
  // = 0.03, below the water's surface at 0.045. breaks keeps its default, false.
  pc.children.push_back({"mill_wheel", mill_wheel(0.17f), xf});
  p.flag(Vec3(-0.28f, 0.04f, -0.2f), 0.3f, TEAM_BLUE);
}

void lumbermill(Piece& pc) {
  Part& p = pc.main;
  plinth(p, 0.46f);
  p.box("plain", Vec3(0.2f, 0.0f, -0.46f), Vec3(0.36f, 0.045f, 0.46f), WATER, false);
  // An open shed over the saw bench.
  for (float x : {-0.3f, 0.1f})
    for (float z : {-0.16f, 0.16f}) p.rod("wood", Vec3(x, 0.04f, z), Vec3(x, 0.28f, z), 0.014f, WOOD_DARK, 6, true);
  p.gable(Vec3(-0.1f, 0.28f, 0), 0.46f, 0.38f, 0.12f, ROOF, "wood", WOOD_LIGHT, 0.02f);
  p.block("wood", Vec3(-0.1f, 0.04f, 0), Vec3(0.34f, 0.07f, 0.1f), WOOD_LIGHT);
  p.cyl("plain", Vec3(-0.1f, 0.06f, 0), 0.05f, 0.05f, 0.005f, IRON, 12, false);
  p.rod("wood", Vec3(-0.26f, 0.13f, 0), Vec3(0.05f, 0.13f, 0), 0.025f, WOOD_LIGHT);
  // A pile of logs beside it.
  for (int i = 0; i < 5; ++i) {
    // Three logs below and two above, shifted by half a log so they rest in the grooves. Logs have
    // radius 0.025 and are 0.05 apart, so neighbours touch, and the lower centres at 0.065 rest on
    // the plinth at 0.04.
    float y = i < 3 ? 0.065f : 0.11f, z = i < 3 ? -0.33f + float(i) * 0.05f : -0.305f + float(i - 3) * 0.05f;
    p.rod("wood", Vec3(-0.35f, y, z - 0.02f), Vec3(-0.05f, y, z - 0.02f), 0.025f, i % 2 ? WOOD_DARK : WOOD_LIGHT, 7, true);
  }
  Transform3D xf(Basis::from_axis_angle(Vec3(0, 1, 0), deg_to_rad(90.0f)), Vec3(0.28f, 0.16f, 0.05f));
  // The smaller wheel again dips below the water: 0.16 - 0.14 = 0.02 against a surface at 0.045.
  pc.children.push_back({"mill_wheel", mill_wheel(0.14f), xf});
  p.rod("wood", Vec3(0.1f, 0.16f, 0.05f), Vec3(0.24f, 0.16f, 0.05f), 0.012f, WOOD_DARK);
}

void mine(Part& p) {
  p.lump("stone", Vec3(0, 0.12f, 0.08f), Vec3(0.8f, 0.48f, 0.6f), ROCK, 11, 0.1f);
  p.lump("stone", Vec3(-0.25f, 0.08f, -0.1f), Vec3(0.35f, 0.3f, 0.3f), ROCK_DARK, 12, 0.12f);
  p.lump("plain", Vec3(0.1f, 0.3f, 0.16f), Vec3(0.45f, 0.22f, 0.4f), GRASS, 13, 0.1f, false);
  // The timbered entrance with its dark mouth and a cart rail leading out.
  const float z = -0.2f;
  // A thin dark box stands in for the tunnel and is not solid itself; there is no hole in the rock
  // lumps, whose own triangles still block the way.
  p.box("plain", Vec3(-0.08f, 0, z - 0.01f), Vec3(0.08f, 0.17f, z + 0.04f), CHARCOAL, false);
  for (float x : {-0.095f, 0.095f}) p.block("wood", Vec3(x, 0, z - 0.01f), Vec3(0.03f, 0.19f, 0.03f), WOOD_DARK);
  p.box("wood", Vec3(-0.12f, 0.17f, z - 0.03f), Vec3(0.12f, 0.21f, z + 0.01f), WOOD_DARK);
  for (float x : {-0.035f, 0.035f}) p.box("plain", Vec3(x - 0.006f, 0, -0.46f), Vec3(x + 0.006f, 0.012f, z), IRON, false);
  // Sleepers start at -0.44 and repeat each 0.05 until the entrance. They are 0.008 high against
  // the rails' 0.012, so the rails stay visible on top.
  for (float zz = -0.44f; zz < z; zz += 0.05f) p.box("wood", Vec3(-0.055f, 0, zz), Vec3(0.055f, 0.008f, zz + 0.02f), WOOD_DARK, false);
  // The cart's foot at 0.012 is the top of the rails, so a change in rail height has to be carried
  // over here.
  p.block("wood", Vec3(0.0f, 0.012f, -0.36f), Vec3(0.08f, 0.06f, 0.1f), WOOD_LIGHT);
  p.lump("plain", Vec3(0, 0.08f, -0.36f), Vec3(0.07f, 0.03f, 0.09f), GOLD, 14, 0.15f, false);
}

void bridge(Part& p) {
  // A stone arch across a gap, with a wooden deck and railings; it spans x.
  for (float s : {-1.0f, 1.0f}) p.block("stone", Vec3(s * 0.38f, 0, 0), Vec3(0.16f, 0.16f, 0.24f), ROCK);
  const int n = 9;
  for (int i = 0; i < n; ++i) {
    // t runs from 0 to 1 across nine planks 0.1 apart, and half a sine wave lifts the deck: the
    // ends are at 0.16 and the middle plank, t = 0.5, is at 0.22.
    float t = float(i) / float(n - 1), x = -0.4f + 0.8f * t, y = 0.16f + 0.06f * std::sin(t * PI);
    // A plank 0.095 wide on a pitch of 0.1 leaves a gap of 0.005. Planks are solid, while the
    // posts and handrails are not, so the railing does not stop anyone.
    p.block("wood", Vec3(x, y - 0.02f, 0), Vec3(0.095f, 0.025f, 0.2f), i % 2 ? WOOD_LIGHT : mul(WOOD_LIGHT, 0.9f));
    for (float z : {-0.095f, 0.095f}) p.rod("wood", Vec3(x, y, z), Vec3(x, y + 0.07f, z), 0.007f, WOOD_DARK);
  }
  for (float z : {-0.095f, 0.095f})
    for (int i = 0; i + 1 < n; ++i) {
      float t0 = float(i) / float(n - 1), t1 = float(i + 1) / float(n - 1);
      // Uses the deck's curve raised by 0.07, the post height, so each rail joins two neighbouring
      // post tops. Nine posts need eight rails, hence i + 1 < n.
      p.rod("wood", Vec3(-0.4f + 0.8f * t0, 0.23f + 0.06f * std::sin(t0 * PI), z),
            Vec3(-0.4f + 0.8f * t1, 0.23f + 0.06f * std::sin(t1 * PI), z), 0.007f, WOOD_DARK);
    }
  p.box("stone", Vec3(-0.3f, 0.0f, -0.1f), Vec3(-0.22f, 0.16f, 0.1f), ROCK_DARK);
  p.box("stone", Vec3(0.22f, 0.0f, -0.1f), Vec3(0.3f, 0.16f, 0.1f), ROCK_DARK);
}

void destroyed(Piece& pc) {
  Part& p = pc.main;
  plinth(p, 0.42f, PATH);
  p.block("plaster", Vec3(-0.02f, 0.04f, 0.12f), Vec3(0.44f, 0.2f, 0.04f), mul(WALL, 0.8f));
  p.block("plaster", Vec3(-0.22f, 0.04f, -0.02f), Vec3(0.04f, 0.14f, 0.3f), mul(WALL, 0.75f));
  p.block("plaster", Vec3(0.15f, 0.24f, 0.12f), Vec3(0.12f, 0.06f, 0.04f), mul(WALL, 0.8f));
  for (int i = 0; i < 3; ++i)
    p.rod("wood", Vec3(-0.2f + float(i) * 0.14f, 0.04f, -0.2f + float(i) * 0.05f), Vec3(-0.1f + float(i) * 0.14f, 0.22f - float(i) * 0.04f, 0.1f),
          0.014f, CHARCOAL, 6, true);
  p.add("roof", PrimitiveMeshes::box(Vec3(0.2f, 0.02f, 0.16f)), place(Vec3(0.12f, 0.1f, -0.08f), Vec3(1), Vec3(25, 15, 10)), mul(ROOF, 0.7f));
  // Heaps of rubble fall apart when struck.
  for (int r = 0; r < 2; ++r) {
    Piece::Child ch{"rubble_break_" + std::to_string(r + 1), {}, Transform3D(), true};
    Vec3 at(r == 0 ? 0.14f : -0.08f, 0.05f, r == 0 ? -0.2f : -0.12f);
    // Remainders and integer division spread four stones over two columns and two layers. The
    // seeds run from 40 to 47 over both heaps, so no two stones share a shape.
    for (int k = 0; k < 4; ++k)
      ch.part.lump("stone", at + Vec3(float(k % 2) * 0.05f - 0.025f, float(k / 2) * 0.03f, float(k % 3) * 0.03f - 0.03f),
                   Vec3(0.07f, 0.05f, 0.06f), k % 2 ? ROCK : ROCK_DARK, uint32_t(40 + r * 4 + k));
    pc.children.push_back(std::move(ch));
  }
}

void grain(Piece& pc) {
  Part& p = pc.main;
  p.add("plain", PrimitiveMeshes::cylinder(0.48f, 0.48f, 0.04f, 6, 1, true, true), place(Vec3(0, 0.02f, 0), Vec3(1), Vec3(0, 30, 0)),
        mul(PATH, 0.85f));
  // Rows of wheat, and a small granary of wood on stilts.
  for (int r = 0; r < 6; ++r) {
    // Rows shorten away from the middle to stay on the hexagon: half is 0.38 at z = 0 and 0.215 at
    // z = -0.3. Each row ends at 0.2 * half, at most 0.076, which leaves the +x side free for the
    // granary.
    float z = -0.3f + float(r) * 0.1f, half = 0.38f - std::fabs(z) * 0.55f;
    p.box("plain", Vec3(-half, 0.04f, z - 0.03f), Vec3(half * 0.2f, 0.12f, z + 0.03f), r % 2 ? WHEAT : mul(WHEAT, 0.9f), false);
  }
  for (float x : {0.16f, 0.32f})
    for (float z : {-0.08f, 0.08f}) p.rod("wood", Vec3(x, 0.04f, z), Vec3(x, 0.1f, z), 0.01f, WOOD_DARK, 6, true);
  p.block("wood", Vec3(0.24f, 0.1f, 0), Vec3(0.2f, 0.12f, 0.2f), WOOD_LIGHT);
  p.gable(Vec3(0.24f, 0.22f, 0), 0.2f, 0.2f, 0.09f, THATCH, "wood", WOOD_LIGHT, 0.03f);
  for (int s = 0; s < 2; ++s) {
    Piece::Child ch{"sack_break_" + std::to_string(s + 1), {}, Transform3D(), true};
    ch.part.lump("plain", Vec3(0.16f + float(s) * 0.09f, 0.08f, -0.2f), Vec3(0.07f, 0.08f, 0.06f), BURLAP, uint32_t(60 + s), 0.08f);
    pc.children.push_back(std::move(ch));
  }
}

// A scaffold of poles and planks round a half-built stone wall.
void scaffolding(Part& p) {
  p.block("stone", Vec3(0), Vec3(0.46f, 0.04f, 0.34f), ROCK);
  p.block("stone", Vec3(0, 0.04f, 0.06f), Vec3(0.4f, 0.22f, 0.04f), ROCK);
  p.block("stone", Vec3(-0.18f, 0.04f, -0.06f), Vec3(0.04f, 0.16f, 0.22f), ROCK);
  for (float x : {-0.22f, 0.0f, 0.22f})
    for (float z : {-0.05f, -0.15f}) p.rod("wood", Vec3(x, 0.04f, z), Vec3(x, 0.44f, z), 0.008f, WOOD_LIGHT, 5, true);
  for (float y : {0.2f, 0.38f}) {
    // The plank decks are solid at both heights, so they can carry someone, while the thin guard
    // rails below are added as decoration.
    p.box("wood", Vec3(-0.25f, y, -0.17f), Vec3(0.25f, y + 0.015f, -0.03f), WOOD_LIGHT);
    p.rod("wood", Vec3(-0.24f, y + 0.05f, -0.16f), Vec3(0.24f, y + 0.05f, -0.16f), 0.005f, WOOD_DARK);
  }
  p.rod("wood", Vec3(0.12f, 0.04f, -0.22f), Vec3(0.14f, 0.22f, -0.16f), 0.006f, WOOD_DARK);
  p.block("stone", Vec3(0.1f, 0.04f, -0.25f), Vec3(0.08f, 0.05f, 0.06f), ROCK_DARK);
}

// A building under construction: foundation; framed walls; frame and half a roof.
void stage(Part& p, int s) {
  p.block("stone", Vec3(0), Vec3(0.5f, 0.04f, 0.38f), ROCK);
  // Stage 0 returns early with the bare foundation and its materials. Stages 1 and 2 share the
  // frame that follows, and stage 2 adds to it, so a change to the frame affects both.
  if (s == 0) {
    p.block("stone", Vec3(0, 0.04f, 0), Vec3(0.44f, 0.03f, 0.32f), ROCK_DARK);
    // The lumber waits in a low pile on the ground along the front, and a dressed stone by the far
    // corner: both stand on the ground, and the pile is low enough to step over onto the foundation.
    for (int i = 0; i < 5; ++i) {
      // Rods of radius 0.01 lie 0.02 apart, and the upper two sit in the grooves 0.02 * sin(60
      // degrees) = 0.0173 higher. The pile ends at about 0.037, just under the foundation's 0.04.
      const float y = i < 3 ? 0.01f : 0.01f + 0.0173f, z = i < 3 ? 0.21f + 0.02f * float(i) : 0.22f + 0.02f * float(i - 3);
      p.rod("wood", Vec3(-0.2f, y, z), Vec3(0.2f, y, z), 0.01f, WOOD_LIGHT);
    }
    p.block("stone", Vec3(0.3f, 0.0f, -0.2f), Vec3(0.1f, 0.1f, 0.08f), ROCK);
    return;
  }
  for (float x : {-0.22f, 0.0f, 0.22f})
    for (float z : {-0.16f, 0.16f}) p.rod("wood", Vec3(x, 0.04f, z), Vec3(x, 0.3f, z), 0.012f, WOOD_LIGHT, 6, true);
  for (float z : {-0.16f, 0.16f}) p.rod("wood", Vec3(-0.23f, 0.3f, z), Vec3(0.23f, 0.3f, z), 0.012f, WOOD_LIGHT);
  for (float x : {-0.22f, 0.22f}) p.rod("wood", Vec3(x, 0.3f, -0.17f), Vec3(x, 0.3f, 0.17f), 0.012f, WOOD_LIGHT);
  p.block("plaster", Vec3(-0.11f, 0.04f, 0.16f), Vec3(0.2f, 0.2f, 0.03f), WALL);
  if (s == 2) {
    p.block("plaster", Vec3(0, 0.04f, 0.16f), Vec3(0.44f, 0.26f, 0.03f), WALL);
    p.block("plaster", Vec3(0.22f, 0.04f, 0), Vec3(0.03f, 0.26f, 0.32f), WALL);
    for (float x : {-0.22f, 0.0f, 0.22f}) {
      p.rod("wood", Vec3(x, 0.3f, -0.17f), Vec3(x, 0.44f, 0), 0.01f, WOOD_DARK);
      p.rod("wood", Vec3(x, 0.3f, 0.17f), Vec3(x, 0.44f, 0), 0.01f, WOOD_DARK);
    }
    p.add("roof", PrimitiveMeshes::box(Vec3(0.5f, 0.025f, 0.23f)), place(Vec3(0, 0.38f, 0.085f), Vec3(1), Vec3(-40, 0, 0)), ROOF);
  }
}

// ---------- fences and walls ----------

void fence(Part& p, bool stone, bool gate) {
  const float half = 0.5f;
  if (stone) {
    // Builds the fence as two halves. The start x0 also selects the end x1: a negative start ends
    // at 0, or at -0.09 with a gate, and the other ends at 0.5. With a gate the spans are -0.5 to
    // -0.09 and 0.09 to 0.5.
    for (float x0 : {-half, gate ? 0.09f : 0.0f}) {
      float x1 = x0 < 0 ? (gate ? -0.09f : 0.0f) : half;
      p.box("stone", Vec3(x0, 0, -0.03f), Vec3(x1, 0.09f, 0.03f), ROCK);
      p.box("stone", Vec3(x0, 0.09f, -0.035f), Vec3(x1, 0.105f, 0.035f), mul(ROCK, 1.1f));
    }
    if (gate)
      for (float x : {-0.1f, 0.1f}) p.block("stone", Vec3(x, 0, 0), Vec3(0.05f, 0.14f, 0.07f), mul(ROCK, 1.05f));
  } else {
    // Posts stand at -0.48, -0.32 and so on to 0.48, seven in all. The middle one, near 0, is what
    // the gate test skips; it compares a range because the summed float may not be exactly 0.
    for (float x = -half + 0.02f; x <= half; x += 0.16f) {
      if (gate && std::fabs(x) < 0.1f) continue;
      p.block("wood", Vec3(x, 0, 0), Vec3(0.025f, 0.12f, 0.025f), WOOD_DARK);
    }
    for (float y : {0.045f, 0.095f})
      for (float x0 : {-half, gate ? 0.09f : 0.0f}) {
        float x1 = x0 < 0 ? (gate ? -0.09f : 0.0f) : half;
        p.box("wood", Vec3(x0, y - 0.01f, -0.008f), Vec3(x1, y + 0.01f, 0.008f), WOOD_LIGHT);
      }
  }
  if (gate) {
    // Two wooden leaves, one standing ajar, and the posts they hang on.
    p.box("wood", Vec3(-0.09f, 0.01f, -0.006f), Vec3(0.0f, 0.1f, 0.006f), WOOD_LIGHT);
    p.add("wood", PrimitiveMeshes::box(Vec3(0.09f, 0.09f, 0.012f)), place(Vec3(0.085f - 0.04f * 0.7f, 0.055f, -0.03f), Vec3(1), Vec3(0, 40, 0)),
          WOOD_LIGHT);
    for (float x : {-0.09f, 0.09f}) p.block("wood", Vec3(x, 0, 0.0f), Vec3(0.03f, 0.13f, 0.03f), WOOD_DARK, 0, false);
  }
}

// A run of castle wall from a to b (foot line), with a walkway of merlons on top.
void wall_run(Part& p, const Vec2& a, const Vec2& b, bool gate = false) {
  // Vec2 holds ground coordinates: its y is the world z.
  Vec2 d = b - a;
  float len = glm::length(d);
  // A run with no length has no direction, so it adds nothing.
  if (len < 1e-3f) return;
  // The minus sign is needed because a positive turn about y carries +x towards -z, while atan2
  // measures from +x towards +z.
  float turn = -std::atan2(d.y, d.x) * 180.0f / PI;
  Vec2 m = (a + b) * 0.5f;
  const float h = 0.34f, t = 0.12f;
  Transform3D frame = place(Vec3(m.x, 0, m.y), Vec3(1), Vec3(0, turn, 0));
  auto seg = [&](float x0, float x1, float y0, float y1, float tt, const Color& c) {
    // Works in the run's own frame, where x goes from -len / 2 at a to len / 2 at b. frame is
    // applied last, so a gate or wall is described the same way whatever its direction.
    p.add("stone", PrimitiveMeshes::box(Vec3(x1 - x0, y1 - y0, tt)), frame * place(Vec3((x0 + x1) / 2, (y0 + y1) / 2, 0)), c);
  };
  if (gate) {
    // The gateway is 0.2 wide and 0.2 high: two wall parts beside it, a lintel from 0.2 to 0.34
    // above, and two pillars over the joints. The run must be longer than the pillars' outer
    // edges, 0.34; the corner gate's is 0.5.
    seg(-len / 2, -0.1f, 0, h, t, ROCK);
    seg(0.1f, len / 2, 0, h, t, ROCK);
    seg(-0.1f, 0.1f, 0.2f, h, t, ROCK);
    for (float x : {-0.13f, 0.13f}) seg(x - 0.04f, x + 0.04f, 0, h + 0.1f, t + 0.05f, mul(ROCK, 1.08f));
    // The gate leaf fills the opening and is solid, so this piece is a closed gate for the
    // collision.
    p.add("wood", PrimitiveMeshes::box(Vec3(0.2f, 0.2f, 0.02f)), frame * place(Vec3(0, 0.1f, 0.03f)), WOOD_DARK);
    p.add("plain", PrimitiveMeshes::box(Vec3(0.012f, 0.18f, 0.022f)), frame * place(Vec3(0, 0.1f, 0.031f)), IRON, false);
    // The banner hangs on the run's local -z face. Swapping a and b turns the frame half round and
    // moves it to the other side of the wall.
    p.add("plain", PrimitiveMeshes::box(Vec3(0.08f, 0.12f, 0.01f)), frame * place(Vec3(0, h - 0.02f, -t / 2 - 0.006f)), TEAM_BLUE, false);
  } else {
    seg(-len / 2, len / 2, 0, h, t, ROCK);
  }
  seg(-len / 2, len / 2, h, h + 0.02f, t + 0.02f, mul(ROCK, 1.08f));
  // Merlons are 0.05 wide on a pitch of 0.1. For len = 1 the first begins at -0.465 and the last
  // ends at 0.485, so the gap to the next tile's first merlon at 0.535 is again 0.05 and the
  // rhythm continues across tiles.
  for (float x = -len / 2 + 0.035f; x < len / 2 - 0.02f; x += 0.1f)
    for (float s : {-1.0f, 1.0f})
      p.add("stone", PrimitiveMeshes::box(Vec3(0.05f, 0.05f, 0.03f)), frame * place(Vec3(x + 0.025f, h + 0.045f, s * (t / 2 - 0.005f))),
            ROCK, false);
}

// Both shapes rise above the wall's top at 0.36, to 0.46 when round and 0.42 when square, and are
// thicker than the wall, so they hide the place where two runs overlap.
void wall_tower(Part& p, const Vec2& at, bool round) {
  if (round) {
    p.cyl("stone", Vec3(at.x, 0, at.y), 0.11f, 0.1f, 0.46f, mul(ROCK, 1.05f), 10);
    p.ring_merlons("stone", Vec3(at.x, 0.46f, at.y), 0.09f, ROCK, 8, 0.04f);
  } else {
    p.block("stone", Vec3(at.x, 0, at.y), Vec3(0.17f, 0.42f, 0.17f), mul(ROCK, 1.05f));
    p.merlons("stone", Vec3(at.x, 0.42f, at.y), 0.17f, 0.17f, ROCK, 0.04f);
  }
}

// Corner pieces: two runs meeting at the centre of a tile edge set. "A" turns by 60 degrees, "B" by
// 120; "outside" puts a round tower on the corner, "inside" a square one.
void wall_corner(Part& p, bool a_turn, bool outside, bool gate = false) {
  const float ang = (a_turn ? 120.0f : 60.0f) * PI / 180.0f;
  // Both ends are 0.5 from the centre, on the middles of tile edges. For A, ang is 120 degrees and
  // e1 = (0.25, 0.433), a bend of 60 degrees from the incoming +x; for B it is (-0.25, 0.433), a
  // bend of 120.
  Vec2 c(0, 0), e0(-0.5f, 0), e1(std::cos(PI - ang) * 0.5f, std::sin(PI - ang) * 0.5f);
  // The gate goes into the incoming run alone; the second run is plain in each corner piece.
  wall_run(p, e0, c, gate);
  wall_run(p, c, e1);
  wall_tower(p, c, outside);
}

// ---------- rocks and nature ----------

void rock(Part& p, int k) {
  const Vec3 sizes[] = {{0.3f, 0.22f, 0.26f}, {0.22f, 0.34f, 0.2f}, {0.4f, 0.16f, 0.3f}, {0.18f, 0.14f, 0.16f}, {0.32f, 0.28f, 0.34f}};
  // k is not checked and must be 0 to 4. A sixth rock needs a size here and a higher loop limit in
  // table().
  Vec3 s = sizes[k];
  p.lump("stone", Vec3(0, s.y * 0.45f, 0), s, k % 2 ? ROCK : ROCK_DARK, uint32_t(100 + k), 0.16f);
  // Side stones are placed and sized as fractions of the main one, so they follow if its size
  // changes. Each lump has its own seed, which keeps a small stone from being a scaled copy of the
  // large one.
  if (k == 0 || k == 4) p.lump("stone", Vec3(s.x * 0.4f, s.y * 0.2f, -s.z * 0.2f), s * 0.5f, ROCK, uint32_t(110 + k), 0.18f);
  if (k == 2) p.lump("stone", Vec3(-s.x * 0.35f, s.y * 0.15f, s.z * 0.25f), s * 0.45f, ROCK_DARK, 120, 0.2f);
  if (k == 4) p.lump("plain", Vec3(-s.x * 0.1f, s.y * 0.82f, 0), Vec3(s.x * 0.5f, s.y * 0.12f, s.z * 0.45f), GRASS_DARK, 121, 0.1f, false);
}

// Everything scales with h, including the trunk: its foot radius is 0.12 * h, about 0.05 for h =
// 0.42. The crown uses seed and seed + 1, so trees in one group should have seeds at least two
// apart, as 710, 712 and 714.
void broadleaf(Part& p, const Vec3& at, float h, uint32_t seed) {
  p.cyl("wood", at, 0.03f * h * 4, 0.02f * h * 4, h * 0.45f, WOOD_DARK, 6);
  p.lump("plain", at + Vec3(0, h * 0.62f, 0), Vec3(h * 0.62f, h * 0.5f, h * 0.62f), BROADLEAF, seed, 0.12f);
  p.lump("plain", at + Vec3(h * 0.1f, h * 0.85f, -h * 0.05f), Vec3(h * 0.38f, h * 0.32f, h * 0.38f), mul(BROADLEAF, 1.12f), seed + 1, 0.12f, false);
}

void pine(Part& p, const Vec3& at, float h) {
  p.cyl("wood", at, 0.025f * h * 4, 0.02f * h * 4, h * 0.25f, WOOD_DARK, 6);
  for (int k = 0; k < 3; ++k) {
    // Three overlapping cones, each 0.42 * h high, start at 0.18, 0.42 and 0.66 of h and shrink in
    // radius. The last ends at 1.08 * h, so a pine is a little taller than h: 0.54 for h = 0.5.
    float y = h * (0.18f + 0.24f * float(k)), r = h * (0.3f - 0.07f * float(k));
    p.cyl("plain", at + Vec3(0, y, 0), r, 0.0f, h * 0.42f, mul(PINE, 1.0f + 0.08f * float(k)), 7);
  }
}

void mountain(Part& p) {
  p.add("stone", PrimitiveMeshes::cylinder(0.0f, 0.48f, 0.9f, 7, 2, false, true), place(Vec3(0, 0.45f, 0)), ROCK, true, 0.05f, 200);
  p.add("stone", PrimitiveMeshes::cylinder(0.0f, 0.26f, 0.5f, 6, 1, false, true), place(Vec3(0.22f, 0.25f, 0.12f)), ROCK_DARK, true, 0.05f, 201);
  // Before jitter the cap spans y = 0.69 to 0.91 with foot radius 0.12. The peak is 0.9 high and
  // about 0.112 wide in radius at 0.69, so the snow just encloses it. Raising the mountain means
  // moving the cap as well.
  p.add("plain", PrimitiveMeshes::cylinder(0.0f, 0.12f, 0.22f, 7, 1, false, true), place(Vec3(0, 0.8f, 0)), SNOW, false, 0.03f, 200);
  p.add("plain", PrimitiveMeshes::cylinder(0.4f, 0.5f, 0.12f, 7, 1, true, true), place(Vec3(0, 0.06f, 0)), GRASS, false, 0.04f, 202);
  for (int k = 0; k < 3; ++k) pine(p, Vec3(-0.3f + 0.1f * float(k), 0.1f, -0.3f + 0.05f * float(k)), 0.18f);
}

void hill(Part& p) {
  p.add("plain", ball(9, 5), place(Vec3(0, 0.02f, 0), Vec3(0.9f, 0.36f, 0.8f)), GRASS, true, 0.06f, 300);
  p.lump("stone", Vec3(0.18f, 0.13f, -0.16f), Vec3(0.16f, 0.14f, 0.14f), ROCK, 301);
  p.lump("stone", Vec3(-0.22f, 0.09f, 0.14f), Vec3(0.12f, 0.1f, 0.1f), ROCK_DARK, 302);
}

// ---------- props ----------

void barrel(Part& p, const Vec3& at = Vec3(0), float s = 1.0f) {
  p.add("wood", PrimitiveMeshes::cylinder(0.075f * s, 0.075f * s, 0.2f * s, 10, 1, true, true), place(at + Vec3(0, 0.1f * s, 0)), WOOD_LIGHT);
  // A wider open tube round the middle makes the belly, from 0.05 to 0.15 of the height at s = 1.
  // It is not solid, so the collision is the plain inner cylinder, and the hoops sit above and
  // below it.
  p.add("wood", PrimitiveMeshes::cylinder(0.088f * s, 0.088f * s, 0.1f * s, 10, 1, false, false), place(at + Vec3(0, 0.1f * s, 0)), WOOD_LIGHT,
        false);
  for (float y : {0.03f, 0.17f}) p.add("plain", PrimitiveMeshes::cylinder(0.083f * s, 0.083f * s, 0.015f * s, 10, 1, false, false),
                                       place(at + Vec3(0, y * s, 0)), IRON, false);
}

void bucket(Part& p, bool arrows) {
  p.cyl("wood", Vec3(0), 0.055f, 0.07f, 0.11f, WOOD_LIGHT, 10);
  // The hoops follow the flare of the wood, whose radius is about 0.055 + 0.136 * y, and stay
  // 0.005 outside it. At y = 0.085 that is 0.072 against 0.067.
  for (float y : {0.02f, 0.085f}) p.cyl("plain", Vec3(0, y, 0), 0.06f + y * 0.14f, 0.062f + y * 0.14f, 0.012f, IRON, 10, false);
  if (arrows) {
    for (int k = 0; k < 7; ++k) {
      // Steps of 2.4 radians with a radius growing as a square root spread the shafts evenly
      // instead of lining them up. Arrow 0 has radius 0 and stands in the middle.
      float a = float(k) * 2.4f, r = 0.03f * std::sqrt(float(k) / 7.0f);
      // Doubling the foot's position pushes each tip further out than its foot, so the bundle
      // splays. The tips all end at y = 0.02 * 2 + 0.2 = 0.24.
      Vec3 foot(std::cos(a) * r, 0.02f, std::sin(a) * r), tip = foot * 2.0f + Vec3(0, 0.2f, 0);
      p.rod("wood", foot, tip, 0.004f, WOOD_LIGHT, 4);
      p.add("plain", PrimitiveMeshes::box(Vec3(0.004f, 0.03f, 0.02f)), along(tip - Vec3(0, 0.03f, 0), tip, 1.0f, 1.0f), WHITE, false);
    }
  } else {
    p.cyl("plain", Vec3(0, 0.095f, 0), 0.064f, 0.064f, 0.008f, WATER, 10, false);
    p.add("plain", PrimitiveMeshes::torus(0.055f, 0.06f, 12, 4), place(Vec3(0, 0.11f, 0), Vec3(1, 1, 0.6f), Vec3(90, 0, 0)), IRON, false);
  }
}

// An open crate is a floor with four thin walls, so its collision is hollow; a closed one is a
// single block. s is the outer size, with the foot at y = 0.
void crate(Part& p, const Vec3& s, bool open = false, const Color& c = WOOD_LIGHT) {
  if (open) {
    p.box("wood", Vec3(-s.x / 2, 0, -s.z / 2), Vec3(s.x / 2, 0.015f, s.z / 2), c);
    for (float sx : {-1.0f, 1.0f}) {
      p.box("wood", Vec3(sx * s.x / 2 - 0.008f, 0, -s.z / 2), Vec3(sx * s.x / 2 + 0.008f, s.y, s.z / 2), c);
      p.box("wood", Vec3(-s.x / 2, 0, sx * s.z / 2 - 0.008f), Vec3(s.x / 2, s.y, sx * s.z / 2 + 0.008f), c);
    }
    for (int k = 0; k < 4; ++k)
      p.lump("plain", Vec3(-s.x * 0.2f + float(k % 2) * s.x * 0.4f, s.y * 0.8f, -s.z * 0.2f + float(k / 2) * s.z * 0.4f), Vec3(s.x * 0.35f),
             k % 2 ? PLASTIC_RED : GRASS, uint32_t(400 + k), 0.1f, false);
    p.add("wood", PrimitiveMeshes::box(Vec3(s.x, 0.015f, s.z)), place(Vec3(s.x * 0.2f, s.y + 0.02f, s.z * 0.55f), Vec3(1), Vec3(-60, 0, 0)),
          c, false);
  } else {
    p.block("wood", Vec3(0), s, c);
  }
  // Dark battens on the edges and a cross on the front.
  const float e = 0.012f;
  // The battens stand 0.002 outside the faces and the rims below 0.003, so overlapping dark and
  // light wood never shares a plane on the sides.
  for (float sx : {-1.0f, 1.0f})
    for (float sz : {-1.0f, 1.0f})
      p.block("wood", Vec3(sx * (s.x / 2 - e / 2 + 0.002f), 0, sz * (s.z / 2 - e / 2 + 0.002f)), Vec3(e, s.y, e), WOOD_DARK, 0, false);
  if (!open) {
    for (float y : {0.0f, s.y - e}) p.box("wood", Vec3(-s.x / 2 - 0.003f, y, -s.z / 2 - 0.003f), Vec3(s.x / 2 + 0.003f, y + e, s.z / 2 + 0.003f), WOOD_DARK, false);
    // Angle and length of the front face's diagonal. For 0.32 by 0.12 they are about 20.6 degrees
    // and 0.342; the bars use 0.9 of that so their ends stay within the face.
    float diag = std::atan2(s.y, s.x) * 180.0f / PI, len = std::sqrt(s.x * s.x + s.y * s.y);
    for (float sgn : {-1.0f, 1.0f})
      p.add("wood", PrimitiveMeshes::box(Vec3(len * 0.9f, e, 0.006f)), place(Vec3(0, s.y / 2, -s.z / 2 - 0.004f), Vec3(1), Vec3(0, 0, sgn * diag)),
            WOOD_DARK, false);
  }
}

void ladder(Part& p) {
  for (float x : {-0.045f, 0.045f}) p.rod("wood", Vec3(x, 0, 0), Vec3(x, 0.36f, 0.1f), 0.008f, WOOD_LIGHT, 5, true);
  for (int k = 1; k < 7; ++k) {
    // Rungs sit at sevenths of the rails' length, from 1/7 to 6/7, which leaves the feet and the
    // tops free. The same t is used for height and lean, so the rungs lie on the slanted rails.
    float t = float(k) / 7.0f;
    p.rod("wood", Vec3(-0.045f, 0.36f * t, 0.1f * t), Vec3(0.045f, 0.36f * t, 0.1f * t), 0.006f, WOOD_DARK);
  }
}

void pallet(Part& p) {
  for (float z : {-0.07f, 0.0f, 0.07f}) p.block("wood", Vec3(0, 0, z), Vec3(0.22f, 0.025f, 0.03f), WOOD_DARK);
  // The deck ends at 0.025 + 0.012 = 0.037. lumber and stone_pile build on that height, so a
  // thicker pallet needs their loads raised.
  for (int k = 0; k < 5; ++k) p.block("wood", Vec3(-0.09f + 0.045f * float(k), 0.025f, 0), Vec3(0.035f, 0.012f, 0.18f), WOOD_LIGHT);
}

void lumber(Part& p) {
  pallet(p);
  for (int row = 0; row < 3; ++row)
    for (int k = 0; k < 4 - row; ++k) {
      // Rows hold four, three and two logs. Each row is moved by 0.018, about half the 0.037
      // pitch, so logs rest in the grooves of the row below.
      float y = 0.06f + float(row) * 0.036f, z = -0.055f + float(k) * 0.037f + float(row) * 0.018f;
      p.rod("wood", Vec3(-0.12f, y, z), Vec3(0.12f, y, z), 0.018f, (row + k) % 2 ? WOOD_LIGHT : mul(WOOD_LIGHT, 0.88f), 7, true);
    }
  for (float x : {-0.122f, 0.122f})
    for (int row = 0; row < 2; ++row) p.cyl("plain", Vec3(x, 0.05f + float(row) * 0.036f, 0), 0.012f, 0.012f, 0.002f, WHEAT, 6, false);
}

void stone_pile(Part& p) {
  pallet(p);
  for (int k = 0; k < 6; ++k) {
    // Blocks 0 to 3 form a two by two layer, and 4 and 5 a second layer of two. For those row = 1
    // and i is 0 or 1, giving x = -0.025 and 0.075 at z = 0, across the joint between the blocks
    // below.
    int row = k < 4 ? 0 : 1, i = k < 4 ? k : k - 4;
    p.block("stone", Vec3(-0.05f + float(i % 2) * 0.1f + float(row) * 0.05f - 0.025f * float(row), 0.037f + float(row) * 0.05f,
                          -0.045f + float(i / 2) * 0.09f + float(row) * 0.045f),
            Vec3(0.09f, 0.05f, 0.08f), k % 2 ? ROCK : mul(ROCK, 1.12f));
  }
}

void sack(Part& p) {
  // A squat bag, tied at the neck with the cloth flaring above the cord.
  p.lump("plain", Vec3(0, 0.07f, 0), Vec3(0.16f, 0.13f, 0.13f), BURLAP, 500, 0.05f);
  p.cyl("plain", Vec3(0, 0.118f, 0), 0.026f, 0.04f, 0.045f, mul(BURLAP, 0.92f), 7, false);
  p.cyl("plain", Vec3(0, 0.124f, 0), 0.03f, 0.03f, 0.01f, WOOD_DARK, 7, false);
}

void tent(Part& p) {
  // The prism is not turned as in gable, so its ridge runs along z and the triangular ends face
  // front and back. The dark opening lies 0.001 in front of the end at z = -0.18, so the two do
  // not flicker.
  p.add("plain", PrimitiveMeshes::prism(Vec3(0.34f, 0.22f, 0.36f)), place(Vec3(0, 0.11f, 0)), CANVAS);
  p.add("plain", PrimitiveMeshes::prism(Vec3(0.12f, 0.14f, 0.004f)), place(Vec3(0, 0.07f, -0.181f)), CHARCOAL, false);
  for (float z : {-0.19f, 0.19f}) p.rod("wood", Vec3(0, 0, z), Vec3(0, 0.25f, z), 0.007f, WOOD_DARK);
  p.box("plain", Vec3(-0.004f, 0.2f, -0.19f), Vec3(0.004f, 0.22f, 0.19f), TEAM_BLUE, false);
  for (float s : {-1.0f, 1.0f}) p.rod("plain", Vec3(0, 0.25f, s * 0.19f), Vec3(0, 0, s * 0.3f), 0.002f, CANVAS);
}

void weaponrack(Part& p) {
  for (float x : {-0.11f, 0.11f}) p.block("wood", Vec3(x, 0, 0), Vec3(0.02f, 0.2f, 0.06f), WOOD_DARK);
  for (float y : {0.04f, 0.16f}) p.box("wood", Vec3(-0.12f, y, -0.01f), Vec3(0.12f, y + 0.015f, 0.01f), WOOD_LIGHT);
  for (int k = 0; k < 4; ++k) {
    float x = -0.075f + 0.05f * float(k);
    p.rod("wood", Vec3(x, 0.02f, -0.02f), Vec3(x, 0.26f, -0.02f), 0.005f, WOOD_LIGHT, 4);
    // Odd shafts get a spear point, whose cone runs from the shaft's end at 0.26 up to 0.3; even
    // ones get an axe head set off to one side.
    if (k % 2) p.add("plain", PrimitiveMeshes::cylinder(0.0f, 0.012f, 0.04f, 4, 1, false, true), place(Vec3(x, 0.28f, -0.02f)), IRON, false);
    else p.box("plain", Vec3(x - 0.025f, 0.22f, -0.024f), Vec3(x + 0.006f, 0.27f, -0.016f), IRON, false);  // axe head
  }
  p.cyl("plain", Vec3(0.0f, 0.06f, 0.035f), 0.05f, 0.05f, 0.012f, TEAM_BLUE, 10, false);
}

void wheelbarrow(Part& p) {
  // A cylinder with four sides serves as the tray: wider at the top than at the foot, turned by 45
  // degrees and stretched along z.
  p.add("wood", PrimitiveMeshes::cylinder(0.08f, 0.055f, 0.07f, 4, 1, true, true), place(Vec3(0, 0.09f, 0), Vec3(1, 1, 1.5f), Vec3(0, 45, 0)),
        WOOD_LIGHT);
  // The quarter turn about z puts the wheel's axle along x, and a centre height equal to its
  // radius, 0.035, rests it on the ground.
  p.add("wood", PrimitiveMeshes::cylinder(0.035f, 0.035f, 0.015f, 10, 1, true, true), place(Vec3(0, 0.035f, -0.12f), Vec3(1), Vec3(0, 0, 90)),
        WOOD_DARK);
  for (float x : {-0.045f, 0.045f}) {
    p.rod("wood", Vec3(x * 0.6f, 0.04f, -0.12f), Vec3(x * 1.4f, 0.1f, 0.2f), 0.007f, WOOD_DARK);
    p.rod("wood", Vec3(x, 0.06f, 0.06f), Vec3(x, 0.0f, 0.09f), 0.006f, WOOD_DARK);
  }
  p.lump("stone", Vec3(0, 0.12f, 0.0f), Vec3(0.08f, 0.04f, 0.1f), ROCK, 600, 0.15f, false);
}

// ---------- the table ----------

using Build = std::function<void(Piece&)>;

std::vector<std::pair<std::string, Build>> table() {
  std::vector<std::pair<std::string, Build>> t;
  // Adapts a builder that needs just a Part to the Build signature. f is captured by value because
  // the stored function runs after this call has ended.
  auto main = [&](const std::string& n, std::function<void(Part&)> f) { t.push_back({n, [f](Piece& p) { f(p.main); }}); };
  main("building_castle_blue", castle);
  main("building_church_blue", church);
  main("building_tavern_blue", tavern);
  t.push_back({"building_market_blue", market});
  main("building_blacksmith_blue", blacksmith);
  main("building_barracks_blue", barracks);
  main("building_archeryrange_blue", archery);
  main("building_tower_A_blue", [](Part& p) { round_tower(p, 0.62f, true); });
  main("building_tower_B_blue", tower_b);
  main("building_tower_base_blue", [](Part& p) { round_tower(p, 0.24f, false); });
  main("building_tower_catapult_blue", catapult_tower);
  main("building_well_blue", well);
  t.push_back({"building_windmill_blue", windmill});
  t.push_back({"building_watermill_blue", watermill});
  t.push_back({"building_lumbermill_blue", lumbermill});
  main("building_mine_blue", mine);
  const std::pair<const char*, Color> teams[] = {{"blue", TEAM_BLUE}, {"red", TEAM_RED}, {"green", TEAM_GREEN}, {"yellow", TEAM_YELLOW}};
  for (const auto& [team, c] : teams) {
    // A plain copy for the lambdas to capture by value. teams is local to this function, while the
    // stored builders run after it has returned.
    Color col = c;
    main("building_home_A_" + std::string(team), [col](Part& p) { home(p, false, col); });
    main("building_home_B_" + std::string(team), [col](Part& p) { home(p, true, col); });
  }
  main("building_bridge_A", bridge);
  t.push_back({"building_destroyed", destroyed});
  t.push_back({"building_grain", grain});
  main("building_scaffolding", scaffolding);
  main("building_stage_A", [](Part& p) { stage(p, 0); });
  main("building_stage_B", [](Part& p) { stage(p, 1); });
  main("building_stage_C", [](Part& p) { stage(p, 2); });
  main("fence_stone_straight", [](Part& p) { fence(p, true, false); });
  main("fence_stone_straight_gate", [](Part& p) { fence(p, true, true); });
  main("fence_wood_straight", [](Part& p) { fence(p, false, false); });
  main("fence_wood_straight_gate", [](Part& p) { fence(p, false, true); });
  main("wall_corner_A_gate", [](Part& p) { wall_corner(p, true, true, true); });
  main("wall_corner_A_inside", [](Part& p) { wall_corner(p, true, false); });
  main("wall_corner_A_outside", [](Part& p) { wall_corner(p, true, true); });
  main("wall_corner_B_inside", [](Part& p) { wall_corner(p, false, false); });
  main("wall_corner_B_outside", [](Part& p) { wall_corner(p, false, true); });
  main("wall_straight", [](Part& p) { wall_run(p, Vec2(-0.5f, 0), Vec2(0.5f, 0)); });
  main("wall_straight_gate", [](Part& p) { wall_run(p, Vec2(-0.5f, 0), Vec2(0.5f, 0), true); });
  // The letter comes from k, so rock(p, 0) is rock_single_A and rock(p, 4) is rock_single_E.
  for (int k = 0; k < 5; ++k) main("rock_single_" + std::string(1, char('A' + k)), [k](Part& p) { rock(p, k); });
  main("tree_single_A", [](Part& p) { broadleaf(p, Vec3(0), 0.42f, 700); });
  main("tree_single_B", [](Part& p) { pine(p, Vec3(0), 0.5f); });
  main("trees_A_small", [](Part& p) {
    broadleaf(p, Vec3(-0.12f, 0, 0.05f), 0.34f, 710);
    broadleaf(p, Vec3(0.13f, 0, 0.1f), 0.28f, 712);
    broadleaf(p, Vec3(0.0f, 0, -0.14f), 0.38f, 714);
  });
  main("trees_B_small", [](Part& p) {
    pine(p, Vec3(-0.12f, 0, 0.06f), 0.42f);
    pine(p, Vec3(0.12f, 0, 0.08f), 0.34f);
    pine(p, Vec3(0.0f, 0, -0.13f), 0.5f);
  });
  main("mountain_A_grass", mountain);
  main("hill_single_C", hill);
  main("barrel", [](Part& p) { barrel(p); });
  main("bucket_water", [](Part& p) { bucket(p, false); });
  main("bucket_arrows", [](Part& p) { bucket(p, true); });
  main("crate_A_big", [](Part& p) { crate(p, Vec3(0.2f)); });
  main("crate_B_big", [](Part& p) { crate(p, Vec3(0.2f, 0.18f, 0.2f), false, mul(WOOD_LIGHT, 0.85f)); });
  main("crate_A_small", [](Part& p) { crate(p, Vec3(0.12f)); });
  main("crate_long_A", [](Part& p) { crate(p, Vec3(0.32f, 0.12f, 0.14f)); });
  main("crate_open", [](Part& p) { crate(p, Vec3(0.2f, 0.16f, 0.2f), true); });
  main("ladder", ladder);
  main("pallet", pallet);
  main("resource_lumber", lumber);
  main("resource_stone", stone_pile);
  main("sack", sack);
  main("target", [](Part& p) { target_on(p, Vec3(0), 0); });
  main("tent", tent);
  main("weaponrack", weaponrack);
  main("wheelbarrow", wheelbarrow);
  return t;
}

// Roof surfaces carry texture coordinates in metres at the callers' scale, projected on each face's
// own plane so the tiles run down the slope.
void roof_uvs(MeshArrays& a) {
  a.uvs.resize(a.positions.size());
  for (size_t v = 0; v < a.positions.size(); ++v) {
    // A vertex without a normal is treated as lying on a flat, upward face.
    Vec3 n = v < a.normals.size() ? a.normals[v] : Vec3(0, 1, 0);
    // across is horizontal and lies in the face. For a nearly flat face the cross product with the
    // up vector shrinks towards zero and has no useful direction, so x is used instead.
    Vec3 across = std::fabs(n.y) > 0.99f ? Vec3(1, 0, 0) : safe_normalize(glm::cross(Vec3(0, 1, 0), n));
    // This points downhill. On a slope facing +z, n = (0, cos a, sin a) gives across = (1, 0, 0)
    // and down = (0, -sin a, cos a); on the opposite slope both flip in z and x, and down still
    // leads to the eave.
    Vec3 down = glm::cross(across, n);
    // The dot products are distances in tile units, so the factor turns them into metres: a slab
    // 0.336 long covers about 2.2 m of texture. WORLD must match the scale at which callers place
    // buildings, or the tiles change size.
    a.uvs[v] = Vec2(glm::dot(a.positions[v], across), glm::dot(a.positions[v], down)) * WORLD;
  }
}

// Keeps four decimals, which shortens the faces lists. The step of 0.0001 is 0.66 mm at a scale of
// 6.6.
Json rounded(float f) { return Json(std::round(f * 10000.0f) / 10000.0f); }

MeshData mesh_of(const std::string& name, Part& part, Json& kinds) {
  MeshData m;
  m.name = name;
  kinds = Json::array();
  for (auto& [kind, a] : part.surfaces) {
    a.tangents.clear();
    // Only roofs keep texture coordinates; they are computed here, on the finished surface, so
    // positions and normals already include each shape's placement.
    if (kind == "roof") roof_uvs(a);
    else a.uvs.clear();
    a.name = kind;
    MaterialDesc mat;
    mat.name = kind;
    // Colour comes from the vertices, so one material per kind is enough although a kind holds
    // shapes of many tints.
    mat.vertex_color_as_albedo = true;
    mat.roughness = 1.0f;
    m.add_surface(std::move(a), &mat);
    kinds.push_back(kind);
  }
  return m;
}

SceneDesc hex_scene() {
  SceneDesc sc;
  sc.name = "hex_kit";
  int root = sc.add_node("hex_kit");
  sc.roots = {root};
  int k = 0;
  for (auto& [name, build] : table()) {
    // Each builder starts from an empty Piece, so nothing carries over from the one before.
    Piece pc{name, {}, {}};
    build(pc);
    Json kinds;
    MeshData m = mesh_of(name, pc.main, kinds);
    // Pieces sit in a row so the file opens readably in a viewer; the kit reads meshes and extras.
    int n = sc.add_node(name, Transform3D(Vec3(float(k++) * 1.2f, 0, 0)), root);
    // The size before push_back is the index the mesh is about to get, so this line has to come
    // first. The node is reached by index each time because adding nodes may move the stored ones.
    sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
    sc.meshes.push_back(std::move(m));
    Json faces = Json::array();
    for (const Vec3& p : pc.main.faces)
      for (int c = 0; c < 3; ++c) faces.push_back(rounded(p[c]));
    sc.nodes[size_t(n)].extras = Json{{"kinds", kinds}, {"faces", faces}};
    for (Piece::Child& ch : pc.children) {
      Json ck;
      MeshData cm = mesh_of(ch.name, ch.part, ck);
      int c = sc.add_node(ch.name, ch.xf, n);
      sc.nodes[size_t(c)].mesh = int(sc.meshes.size());
      sc.meshes.push_back(std::move(cm));
      // A child gets its kinds but no faces: the triangles in ch.part.faces stay out of the file,
      // and the piece's collision covers just the main part, not what turns or breaks off.
      sc.nodes[size_t(c)].extras = Json{{"kinds", ck}};
      // The key is written only for breakable children; its absence marks a spinning one.
      if (ch.breaks) sc.nodes[size_t(c)].extras["break"] = true;
    }
  }
  return sc;
}

// A small integer hash in unsigned arithmetic, where overflow wraps by definition. It has no
// state, so the same pixel always gets the same value and the textures come out the same on each
// run.
uint32_t noise(int x, int y) {
  uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return h ^ (h >> 15);
}

// Roof tiles: rows of overlapping rounded tiles with a shadowed lower lip; plaster tiles: soft
// squares with a speckle. Light grey, so the painted colours show through.
Image texture(bool roof) {
  Image img(128, 128, Image::Format::RGBA8);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      float v;
      if (roof) {
        // Tiles are 16 by 16 pixels and odd rows shift by half a tile. The image holds eight rows
        // and eight columns, an even number, so the pattern continues without a seam when the
        // texture repeats.
        int row = y / 16, bx = (x + (row % 2) * 8) % 16;
        float dx = float(bx) - 7.5f, fy = float(y % 16);
        // The lip curves: in the middle of a tile the shadow starts at row 13, and at bx = 15
        // already at row 10, which rounds the lower corners. bx == 0 adds the upright joint.
        // Larger y is the lower end, matching down in roof_uvs.
        bool edge = fy > 12.5f - dx * dx * 0.06f || bx == 0;
        v = edge ? 0.55f : 0.8f + 0.12f * (1.0f - fy / 16.0f);
      } else {
        bool joint = x % 32 < 2 || y % 32 < 2;
        // Halving the coordinates makes the speckle 2 by 2 pixels, with values from 0.86 to 0.93
        // between darker joints 2 pixels wide each 32.
        v = joint ? 0.7f : 0.86f + float(noise(x / 2, y / 2) % 8) / 100.0f;
      }
      // Fine grain on about half the pixels. The brightest results are about 0.95 for roofs and
      // 0.96 for plaster, so nothing is clipped at 1.
      v += noise(x, y) % 2 ? 0.0f : 0.03f;
      img.set_pixel(x, y, Color(v, v, v, 1.0f));
    }
  return img;
}

void make(ContentOut& out) {
  out.scene("world/kit/hex_kit.glb", hex_scene());
  out.png("assets/textures/Roofs_23-128x128.png", texture(true));
  out.png("assets/textures/Tile_20-128x128.png", texture(false));
}

// Constructing this object ties the name to make; nothing else here calls make directly.
const Register reg("hex_kit", make);

}  // namespace
}  // namespace vt::content
