// The computer desk ("world/computer.glb") and its wood ("assets/textures/computer_wood.png",
// 128 x 128, tiling planks). The scene's root "Computer" holds "Model" (scale MODEL_SCALE, at the
// monitor's centre) with the monitor, the keyboard frame "Keyboard" and one "Key_<label>" per key,
// and "Table" and "Chair". In the model's frame the screen faces +x with its right along -z, its
// top-left corner at (0.7, 0.867, 0.953), 1.906 wide and 1.734 high; the keys lie in rows in front
// of it (towards +x), each row running along -z.
//
// Sized for a monke (eyes about 0.5 m above the floor): the table top stands below the eyes, so a
// player at its front edge looks down on the keyboard and straight at the screen, which rises from
// the table on a low foot. The chair is a monke's (seat and back below the table top), pulled out
// to the desk's left end and turned towards it, so the walk to the keyboard and the view of the
// screen from the front stay open.
#include <algorithm>
#include <cmath>

#include "engine/math/noise.h"
#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

constexpr float MODEL_SCALE = 0.45f;
constexpr float TABLE_TOP = 0.28f;   // metres: at a monke's chest, below its eyes and above its flat-mode hands
constexpr float TABLE_FRONT = 1.15f; // metres along +x: the edge a player stands at
constexpr float DESK_Y = -1.05f;     // the table top in model units (the monitor's foot stands on it)
constexpr float MODEL_Y = TABLE_TOP - DESK_Y * MODEL_SCALE;  // metres: the monitor's centre
constexpr float KEY = 0.18f;         // key pitch, model units
constexpr float KEY_GAP = 0.07f;     // between neighbouring keys: wide enough that the pulled-together
                                     // keys keep their wells apart without being pushed
constexpr float KEY_H = 0.07f;
constexpr float FRAME_H = 0.08f;     // the keyboard frame's slab, model units, on the table
constexpr float KEY_Y = DESK_Y + FRAME_H + 0.015f;  // key centres, a little proud of the frame
constexpr float ROW0_X = 1.45f;      // the row nearest the monitor
// The chair, metres: seat and back at monke scale, its place in the desk's frame and its turn.
constexpr float SEAT_H = 0.17f, SEAT_W = 0.3f, BACK_TOP = 0.38f;
constexpr float CHAIR_X = 1.62f, CHAIR_Z = -0.78f, CHAIR_TURN_DEG = -35.0f;

MeshData plain(MeshArrays a, const std::string& name, const Color& c) {
  a.uvs.clear();
  a.tangents.clear();
  a.colors.clear();
  a.name = name;
  MeshData m;
  m.name = name;
  MaterialDesc mat;
  mat.name = name;
  mat.albedo = c;
  m.add_surface(std::move(a), &mat);
  return m;
}

int mesh_node(SceneDesc& sc, const std::string& name, MeshData mesh, int parent, const Transform3D& xf = Transform3D()) {
  int n = sc.add_node(name, xf, parent);
  sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
  sc.meshes.push_back(std::move(mesh));
  return n;
}

void box(MeshArrays& a, const Vec3& lo, const Vec3& hi, const Color& c) {
  append(a, PrimitiveMeshes::box(hi - lo), Transform3D((lo + hi) * 0.5f), c);
}

struct KeySpot {
  std::string label;
  int row;
  float col;    // key pitches from the left edge
  float width;  // in key pitches
};

std::vector<KeySpot> layout() {
  std::vector<KeySpot> keys;
  auto row = [&](int r, float start, const std::string& letters) {
    for (size_t i = 0; i < letters.size(); ++i) keys.push_back({std::string(1, letters[i]), r, start + float(i), 1.0f});
  };
  keys.push_back({"OPT1", 0, 0.0f, 1.5f});
  keys.push_back({"OPT2", 0, 1.5f, 1.5f});
  keys.push_back({"OPT3", 0, 3.0f, 1.5f});
  keys.push_back({"UP", 0, 9.0f, 1.5f});
  row(1, 0.0f, "1234567890");
  keys.push_back({"DEL", 1, 10.0f, 1.5f});
  row(2, 0.5f, "QWERTYUIOP");
  row(3, 0.75f, "ASDFGHJKL");
  keys.push_back({"ENTER", 3, 9.75f, 1.75f});
  row(4, 1.25f, "ZXCVBNM");
  keys.push_back({"DOWN", 4, 9.0f, 1.5f});
  keys.push_back({"SPACE", 5, 3.0f, 5.0f});
  // Spacing pushes keys towards +x and +z, each pair once a pass: listed nearest the monitor first
  // and from the row's right end (its -z end), a push never has to travel down a row twice.
  std::stable_sort(keys.begin(), keys.end(), [](const KeySpot& a, const KeySpot& b) {
    if (a.row != b.row) return a.row < b.row;
    return a.col + a.width > b.col + b.width;
  });
  return keys;
}

SceneDesc desk() {
  SceneDesc sc;
  sc.name = "computer";
  int root = sc.add_node("Computer");
  sc.roots = {root};

  int model = sc.add_node("Model", Transform3D(Basis::from_scale(Vec3(MODEL_SCALE)), Vec3(0, MODEL_Y, 0)), root);
  // The monitor: a bezel behind the screen's rectangle, standing on a low foot on the table.
  MeshArrays mon;
  box(mon, Vec3(0.45f, -0.98f, -1.06f), Vec3(0.69f, 0.98f, 1.06f), PLASTIC_DARK);
  box(mon, Vec3(0.3f, -0.8f, -0.8f), Vec3(0.46f, 0.8f, 0.8f), PLASTIC_DARK);
  box(mon, Vec3(0.25f, DESK_Y + 0.05f, -0.14f), Vec3(0.45f, -0.9f, 0.14f), IRON_DARK);
  box(mon, Vec3(0.05f, DESK_Y, -0.55f), Vec3(0.75f, DESK_Y + 0.05f, 0.55f), PLASTIC_DARK);
  // A dark glass face just behind the terminal's own drawing.
  box(mon, Vec3(0.69f, -0.88f, -0.965f), Vec3(0.697f, 0.88f, 0.965f), LENS);
  mesh_node(sc, "Monitor", vertex_coloured(std::move(mon), "Monitor", "Plastic"), model);

  // The frame's stand-in: the set-up rebuilds it with wells, between this slab's bottom and top.
  std::vector<KeySpot> keys = layout();
  const float left_z = 11.5f * KEY * 0.5f;
  mesh_node(sc, "Keyboard",
            plain(PrimitiveMeshes::box(Vec3(6 * KEY + 0.1f, FRAME_H, 12 * KEY + 0.1f)), "Keyboard", PLASTIC_DARK), model,
            Transform3D(Vec3(ROW0_X + 2.5f * KEY, DESK_Y + FRAME_H * 0.5f, 0)));
  for (const KeySpot& k : keys) {
    float w = k.width * KEY - KEY_GAP, d = KEY - KEY_GAP;
    float z = left_z - (k.col + k.width * 0.5f) * KEY;
    float x = ROW0_X + float(k.row) * KEY;
    mesh_node(sc, "Key_" + k.label, plain(PrimitiveMeshes::box(Vec3(d, KEY_H, w)), "Key_" + k.label, WHITE), model,
              Transform3D(Vec3(x, KEY_Y, z)));
  }

  // The table: a top and four legs; the chair a seat, a back and legs. Metres.
  int table = sc.add_node("Table", Transform3D(), root);
  MeshArrays top, legs;
  box(top, Vec3(-0.15f, TABLE_TOP - 0.04f, -0.8f), Vec3(TABLE_FRONT, TABLE_TOP, 0.8f), WOOD_LIGHT);
  for (float x : {-0.1f, TABLE_FRONT - 0.1f})
    for (float z : {-0.74f, 0.69f}) box(legs, Vec3(x, 0, z), Vec3(x + 0.05f, TABLE_TOP - 0.04f, z + 0.05f), WOOD_DARK);
  mesh_node(sc, "Top", vertex_coloured(std::move(top), "Top", "Wood"), table);
  mesh_node(sc, "Legs", vertex_coloured(std::move(legs), "Legs", "Wood"), table);
  // Seated, a monke's hands come to the table top; its back is on the far side from the desk.
  int chair = sc.add_node("Chair", Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), deg_to_rad(CHAIR_TURN_DEG)),
                                                Vec3(CHAIR_X, 0, CHAIR_Z)), root);
  MeshArrays seat;
  const float h = SEAT_W * 0.5f, leg = 0.035f;
  box(seat, Vec3(-h, SEAT_H - 0.03f, -h), Vec3(h, SEAT_H, h), WOOD_LIGHT);
  box(seat, Vec3(h - 0.03f, SEAT_H, -h), Vec3(h, BACK_TOP, h), WOOD_LIGHT);
  for (float x : {-h + 0.01f, h - 0.01f - leg})
    for (float z : {-h + 0.01f, h - 0.01f - leg}) box(seat, Vec3(x, 0, z), Vec3(x + leg, SEAT_H - 0.03f, z + leg), WOOD_DARK);
  mesh_node(sc, "Seat", vertex_coloured(std::move(seat), "Seat", "Wood"), chair);
  return sc;
}

// Planks along x with a grain of stretched noise, a dark seam every 32 pixels and a few knots.
Image wood() {
  const int N = 128;
  Image img(N, N, Image::Format::RGB8);
  GradientNoise grain(31, 1.0f, 3);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      float u = TAU * float(x) / float(N), v = TAU * float(y) / float(N);
      float g = grain.get_3d(std::cos(u) * 0.6f, std::sin(u) * 0.6f, std::cos(v) * 5.0f + std::sin(v) * 5.0f);
      int plank = y / 32;
      float shade = 0.55f + 0.3f * g + 0.08f * float(plank % 2);
      if (y % 32 == 0 || y % 32 == 31) shade = 0.12f;
      float t = std::clamp(shade, 0.0f, 1.0f);
      img.set_pixel(x, y, Color(WOOD_DARK.r + (WOOD_LIGHT.r - WOOD_DARK.r) * t, WOOD_DARK.g + (WOOD_LIGHT.g - WOOD_DARK.g) * t,
                                WOOD_DARK.b + (WOOD_LIGHT.b - WOOD_DARK.b) * t, 1.0f));
    }
  return img;
}

void make(ContentOut& out) {
  out.scene("world/computer.glb", desk());
  out.png("assets/textures/computer_wood.png", wood());
}

const Register reg("computer", make);

}  // namespace
}  // namespace vt::content
