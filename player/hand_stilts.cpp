/*
 * Builds the stilt's geometry from a short table of tubes and discs, and gives the offset from
 * hand to tip. mesh wraps surface once and shares the result, while icon_mesh combines two tilted
 * copies into a new mesh on each call. Both end in _dressed, which runs even for the cached mesh,
 * so one built before the wood material was available still receives it on a later call.
 */
#include "player/hand_stilts.h"

#include <cmath>

#include "engine/assets/surface_tool.h"
#include "engine/render/mesh.h"
#include "game/avatar/gear_look.h"

namespace vt {

bool HandStilts::worn = false;

namespace {

// Discs read only z0, r0, the colour and faces_up; their side count is HandStilts::SIDES, whatever
// sides says.
struct Piece {
  bool disc;
  float z0, z1, r0, r1;
  Color colour;
  int sides;
  bool faces_up;  // discs: +z instead of -z
};

// Depends on position alone, so neighbouring faces agree along their shared edge; z runs through
// both coordinates at four units a metre.
Vec2 uv_tube(const Vec3& p) { return Vec2(p.x + p.z, p.y + p.z) * 4.0f; }

void tube(SurfaceTool& st, const Piece& p) {
  for (int k = 0; k < p.sides; ++k) {
    float a0 = TAU * float(k) / float(p.sides), a1 = TAU * float(k + 1) / float(p.sides);
    Vec3 c00(std::cos(a0) * p.r0, std::sin(a0) * p.r0, p.z0), c10(std::cos(a1) * p.r0, std::sin(a1) * p.r0, p.z0);
    Vec3 c01(std::cos(a0) * p.r1, std::sin(a0) * p.r1, p.z1), c11(std::cos(a1) * p.r1, std::sin(a1) * p.r1, p.z1);
    // Two triangles a side, counter-clockwise seen from outside as long as z0 is above z1. A piece
    // listed with the ends swapped would face inwards.
    for (const Vec3& v : {c00, c01, c11, c00, c11, c10}) {
      st.set_color(p.colour);
      st.set_uv(uv_tube(v));
      st.add_vertex(v);
    }
  }
}

void disc(SurfaceTool& st, const Piece& p) {
  for (int k = 0; k < HandStilts::SIDES; ++k) {
    float a0 = TAU * float(k) / float(HandStilts::SIDES), a1 = TAU * float(k + 1) / float(HandStilts::SIDES);
    Vec3 c(0, 0, p.z0), q0(std::cos(a0) * p.r0, std::sin(a0) * p.r0, p.z0), q1(std::cos(a1) * p.r0, std::sin(a1) * p.r0, p.z0);
    // Swapping the last two corners reverses the winding and so the side the disc faces.
    std::array<Vec3, 3> tri = p.faces_up ? std::array<Vec3, 3>{c, q0, q1} : std::array<Vec3, 3>{c, q1, q0};
    for (const Vec3& v : tri) {
      st.set_color(p.colour);
      st.set_uv(Vec2(v.x, v.y) * 4.0f);
      st.add_vertex(v);
    }
  }
}

}  // namespace

MaterialDesc HandStilts::material() {
  MaterialDesc m;
  m.name = "wood";
  m.vertex_color_as_albedo = true;
  m.roughness = 1.0f;
  return m;
}

std::shared_ptr<Mesh> HandStilts::_dressed(std::shared_ptr<Mesh> mesh) {
  // The gear models' wood, once they lend it; the plain vertex colours until then.
  if (auto wood = GearLook::material_of("wood"); wood && mesh->surface_count() > 0 && mesh->surface_material(0) != wood)
    mesh->set_surface_material(0, wood);
  return mesh;
}

MeshArrays HandStilts::surface() {
  const float L = LEN;
  // Along z, towards the tip, neighbouring pole parts overlap: the lower pole ends at -0.83 and
  // the foot starts at -0.82, so no gap shows. Tubes are open, hence the caps at both ends.
  const Piece pieces[] = {
      {false, 0.07f, 0.015f, 0.05f, 0.05f, STRAP, 6, false},              // top strap
      {false, -0.03f, -0.09f, 0.045f, 0.045f, STRAP, 6, false},           // lower strap
      {false, 0.035f, 0.0f, 0.056f, 0.056f, BUCKLE, 4, false},            // buckle
      {false, 0.06f, -0.45f, 0.026f, 0.023f, WOOD, 6, false},             // upper pole
      {false, -0.45f, -L + 0.07f, 0.023f, 0.02f, WOOD_DARK, 6, false},    // lower pole
      {false, -L + 0.08f, -L + 0.01f, 0.03f, 0.036f, FOOT, 6, false},     // foot
      {true, -L + 0.01f, 0.0f, 0.036f, 0.0f, FOOT, 6, false},             // foot cap, facing -z
      {true, 0.07f, 0.0f, 0.05f, 0.0f, STRAP, 6, true},                   // top cap, facing +z
  };
  SurfaceTool st;
  st.begin();
  for (const Piece& p : pieces) p.disc ? disc(st, p) : tube(st, p);
  st.index();
  st.generate_normals();
  return st.commit("stilt", 0);
}

std::shared_ptr<Mesh> HandStilts::mesh() {
  // Every caller gets this same mesh, so a change to it shows on all wearers.
  static std::shared_ptr<Mesh> cached;
  if (!cached) {
    MeshData md;
    md.name = "stilt";
    MaterialDesc m = material();
    MeshArrays s = surface();
    s.material = -1;
    md.add_surface(std::move(s), &m);
    cached = Mesh::create(std::move(md));
  }
  return _dressed(cached);
}

std::shared_ptr<Mesh> HandStilts::icon_mesh() {
  MeshArrays one = surface();
  SurfaceTool st;
  st.begin();
  // The copies turn 0.35 rad, about 20 degrees, in opposite ways and stand 0.1 m apart, so that
  // both can be told apart in the icon.
  st.append_from(one, Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 0.35f), Vec3(-0.05f, 0, 0)));
  st.append_from(one, Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), -0.35f), Vec3(0.05f, 0, 0)));
  MeshData md;
  md.name = "stilt_icon";
  MaterialDesc m = material();
  md.add_surface(st.commit("stilt_icon"), &m);
  return _dressed(Mesh::create(std::move(md)));
}

Vec3 HandStilts::tip_offset(const Basis& b, float len) {
  // Written as a negation so that a NaN length also gives zero.
  if (!(len > 0.0f)) return Vec3(0);
  // Orthonormalizing removes any scale in the basis: a hand scaled by 2 still gets an offset of
  // exactly len. The identity basis with 0.9 gives (0, 0, -0.9).
  return -b.orthonormalized().z() * len;
}

}  // namespace vt
