// Plain primitive items: the gold coin, the wood log, the coconut with its painted shell, the fish,
// and the potion bottles and reagent vials.
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/math/rng.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "ui/item_models.h"

namespace vt {
namespace {

constexpr float PI_F = 3.14159265358979f;
// Height of the cork's centre. The cork is 0.026 tall and so starts at 0.102, a little inside the
// neck, which ends at 0.105.
constexpr float CORK_Y = 0.115f;

std::shared_ptr<StandardMaterial3D> plain(const Color& c, float roughness, float metallic) {
  auto m = StandardMaterial3D::create();
  m->albedo_color = c;
  m->roughness = roughness;
  m->metallic = metallic;
  return m;
}

MeshArrays moved(MeshArrays a, const Vec3& by) {
  for (Vec3& p : a.positions) p += by;
  return a;
}

// Appends b's triangles to a (both indexed or both plain).
void join(MeshArrays& a, const MeshArrays& b) {
  // Taken before the append: if a holds 20 vertices, b's index 3 must become 23. With plain meshes
  // the index loop has nothing to do.
  uint32_t base = uint32_t(a.positions.size());
  auto cat = [](auto& x, const auto& y) { x.insert(x.end(), y.begin(), y.end()); };
  cat(a.positions, b.positions);
  cat(a.normals, b.normals);
  cat(a.uvs, b.uvs);
  cat(a.tangents, b.tangents);
  for (uint32_t i : b.indices) a.indices.push_back(base + i);
}

// floor rounds downwards, so negative sines also land between 0 and 1: -0.25 gives 0.75.
float fract01(double v) { return float(v - std::floor(v)); }

// Shared by all bottles and vials; _bottle copies the arrays before shaping them but hands out the
// same two materials.
struct BottleParts {
  MeshArrays body, shoulder, neck, liquid, cork;
  std::shared_ptr<StandardMaterial3D> glass, cork_mat;
};

// The bottle's part meshes and its glass and cork, made once.
const BottleParts& bottle_parts() {
  static const BottleParts parts = [] {
    BottleParts b;
    b.body = PrimitiveMeshes::cylinder(0.034f, 0.034f, 0.09f, 8, 1);
    b.shoulder = PrimitiveMeshes::cylinder(0.014f, 0.034f, 0.025f, 8, 1);
    b.neck = PrimitiveMeshes::cylinder(0.014f, 0.014f, 0.04f, 8, 1);
    b.liquid = PrimitiveMeshes::cylinder(0.029f, 0.029f, 0.07f, 8, 1);
    b.cork = PrimitiveMeshes::cylinder(0.0125f, 0.0105f, 0.026f, 6, 1);
    b.glass = plain(Color(0.82f, 0.92f, 1.0f, 0.3f), 0.2f, 0.0f);
    // Without a blend mode the albedo's alpha of 0.3 would have no effect.
    b.glass->transparency = Transparency::ALPHA;
    b.glass->metallic_specular = 0.9f;
    b.glass->texture_filter = TextureFilter::NEAREST;
    b.glass->name = "bottle_glass";
    Image img(4, 4, Image::Format::RGB8);
    const Color browns[3] = {{0.62f, 0.42f, 0.22f}, {0.5f, 0.33f, 0.17f}, {0.7f, 0.5f, 0.28f}};
    // A fixed seed gives the cork the same speckles in each run.
    Rng rng(3);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) img.set_pixel(x, y, browns[rng.randi_range(0, 2)]);
    b.cork_mat = plain(Color(1, 1, 1, 1), 1.0f, 0.0f);
    b.cork_mat->albedo_texture = Texture::from_image(img, false);
    b.cork_mat->texture_filter = TextureFilter::NEAREST;
    b.cork_mat->name = "bottle_cork";
    return b;
  }();
  return parts;
}

}  // namespace

// The outcome of the first call is kept for the life of the program, a failure included: the
// warning is logged once, and a later call or reset() does not retry.
std::shared_ptr<Texture> ItemModels::bark_texture() {
  static const std::shared_ptr<Texture> tex = []() -> std::shared_ptr<Texture> {
    std::shared_ptr<const Image> img = ResourceCache::get().image(ItemModels::BARK);
    if (!img || img->empty()) {
      log_warn(std::string("item models: no bark texture at ") + ItemModels::BARK + "; the log is plain");
      return nullptr;
    }
    return Texture::from_image(*img);
  }();
  return tex;
}

ItemMesh ItemModels::_coin() {
  auto m = plain(Color(1.0f, 0.78f, 0.18f), 0.28f, 0.85f);
  // Having its own emission also makes the self-lit pass skip the coin, so its gold colour and
  // dark amber glow stay as set here.
  m->emission_enabled = true;
  m->emission = Color(0.45f, 0.3f, 0.0f);
  m->emission_energy = 1.0f;
  ItemMesh out;
  out.add(PrimitiveMeshes::cylinder(0.5f, 0.5f, 0.14f, 16, 1), m);
  return _normalised(std::move(out));
}

ItemMesh ItemModels::_log() {
  auto bark = plain(Color(0.75f, 0.6f, 0.48f), 0.9f, 0.0f);
  // May be null; the log then shows the plain tint.
  bark->albedo_texture = bark_texture();
  bark->uv_scale = Vec3(2.0f, 1.0f, 1.0f);
  ItemMesh out;
  out.add(PrimitiveMeshes::cylinder(0.18f, 0.2f, 1.0f, 8, 1), bark);
  // The cut faces are thin discs centred at 0.501, so they stand 0.003 proud of the bark's ends at
  // 0.5 and do not flicker against them. Their radius of 0.15 leaves a ring of bark visible around
  // the wood.
  MeshArrays ends = moved(PrimitiveMeshes::cylinder(0.15f, 0.15f, 0.004f, 8, 1), Vec3(0, 0.501f, 0));
  join(ends, moved(PrimitiveMeshes::cylinder(0.15f, 0.15f, 0.004f, 8, 1), Vec3(0, -0.501f, 0)));
  out.add(ends, plain(Color(0.86f, 0.68f, 0.42f), 0.9f, 0.0f));
  return _normalised(std::move(out));
}

Image ItemModels::coconut_image() {
  Image img(64, 32, Image::Format::RGB8);
  Vec3 eyes[3];
  for (int k = 0; k < 3; ++k) {
    float a = 2.0f * PI_F * (float(k) / 3.0f + 0.08f);
    // The three eyes sit a third of a turn apart, about 17 degrees from the top pole. They are
    // some 30 degrees from one another, so their rims do not meet.
    eyes[k] = glm::normalize(Vec3(0.3f * std::cos(a), 0.954f, 0.3f * std::sin(a)));
  }
  const Color dark(0.36f, 0.22f, 0.12f), light(0.52f, 0.34f, 0.19f);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      // Each texel centre is mapped to a direction on the sphere, rows running from the top pole
      // down and columns round it. Measuring the eyes against directions keeps them round on the
      // shell, although the texture is squeezed near the pole.
      float phi = PI_F * (float(y) + 0.5f) / 32.0f, lam = 2.0f * PI_F * (float(x) + 0.5f) / 64.0f;
      Vec3 d(std::sin(phi) * std::cos(lam), std::cos(phi), std::sin(phi) * std::sin(lam));
      float h = fract01(std::sin(12.9898 * x + 0.7 * y) * 43758.5453);
      // Depends on the column alone, which gives fibres running from pole to pole; h varies per
      // texel and roughens them at 30 percent.
      float f = fract01(std::sin(78.233 * x) * 12543.13);
      float t = 0.7f * f + 0.3f * h;
      Color c(dark.r + (light.r - dark.r) * t, dark.g + (light.g - dark.g) * t, dark.b + (light.b - dark.b) * t, 1.0f);
      auto darken = [&](float a) { c = darkened(c, a); };
      // y / 3 is an integer division, so the dark stripes shift one column every three rows:
      // columns 0, 3, 6 in row 0 and 2, 5, 8 in row 3.
      if ((x + y / 3) % 3 == 0) darken(0.12f);
      if (y < 3) darken(0.2f);
      for (const Vec3& e : eyes) {
        float dt = glm::dot(d, e);
        // These are cosines: above 0.985 is within about 10 degrees of the eye's centre, and above
        // 0.975 within about 13 degrees, which forms the soft rim.
        if (dt > 0.985f) {
          c = Color(0.1f, 0.06f, 0.035f, 1.0f);
        } else if (dt > 0.975f) {
          const Color rim(0.14f, 0.08f, 0.05f);
          c = Color(c.r + (rim.r - c.r) * 0.6f, c.g + (rim.g - c.g) * 0.6f, c.b + (rim.b - c.b) * 0.6f, 1.0f);
        }
      }
      img.set_pixel(x, y, c);
    }
  return img;
}

// One material serves all callers, so a change made to it shows on each coconut that uses it.
std::shared_ptr<Material> ItemModels::coconut_material() {
  static const std::shared_ptr<Material> mat = [] {
    auto m = plain(Color(1, 1, 1, 1), 0.95f, 0.0f);
    m->albedo_texture = Texture::from_image(coconut_image());
    // Emission on in black keeps the self-lit pass off the painted shell.
    m->emission_enabled = true;
    m->emission = Color(0, 0, 0, 1);
    m->name = "coconut";
    return m;
  }();
  return mat;
}

ItemMesh ItemModels::_coconut() {
  ItemMesh out;
  out.add(PrimitiveMeshes::sphere(0.5f, 0.92f, 12, 6), coconut_material());
  return _normalised(std::move(out));
}

ItemMesh ItemModels::_fish(const Color& c, bool shiny) {
  auto m = plain(c, shiny ? 0.35f : 0.6f, shiny ? 0.6f : 0.0f);
  // The shiny fish brings its own faint glow and so skips the self-lit pass; the others get their
  // brightened colour there.
  if (shiny) {
    m->emission_enabled = true;
    m->emission = Color(c.r * 0.35f, c.g * 0.35f, c.b * 0.35f, 1.0f);
  }
  ItemMesh out;
  MeshArrays body = PrimitiveMeshes::sphere(0.5f, 1.0f, 6, 3);
  for (Vec3& p : body.positions) p *= Vec3(1.0f, 0.55f, 0.28f);
  // Normals are divided by the stretch factors, not multiplied, to stay perpendicular to the
  // flattened body.
  for (Vec3& n : body.normals) n = safe_normalize(n / Vec3(1.0f, 0.55f, 0.28f));
  body.tangents.clear();
  out.add(body, m);
  MeshArrays fin;
  // The tail's tip at x = 0.42 lies inside the body's half length of 0.5, so no gap shows where
  // they join.
  const Vec3 a(0.42f, 0, 0), b(0.78f, 0.26f, 0), d(0.78f, -0.26f, 0);
  // Both faces, so the tail shows from either side: counter-clockwise seen from +z, then reversed.
  for (const Vec3& p : {a, d, b}) {
    fin.positions.push_back(p);
    fin.normals.push_back(Vec3(0, 0, 1));
  }
  for (const Vec3& p : {a, b, d}) {
    fin.positions.push_back(p);
    fin.normals.push_back(Vec3(0, 0, -1));
  }
  out.add(fin, m);
  return _normalised(std::move(out));
}

// Assembles the shared parts with their heights scaled by squat, which must not be zero. The
// result keeps the bottle's own small dimensions; callers normalise it.
ItemMesh ItemModels::_bottle(std::optional<Color> liquid, const Color& glow, float squat) {
  const BottleParts& b = bottle_parts();
  ItemMesh out;
  auto put = [&](const MeshArrays& a, float offset, std::shared_ptr<Material> m) {
    MeshArrays s = a;
    // The offset is scaled as well as the part, so the pieces still touch: at 0.75 the neck's
    // centre moves from 0.085 to 0.06375.
    for (Vec3& p : s.positions) p = Vec3(p.x, p.y * squat + offset * squat, p.z);
    for (Vec3& n : s.normals) n = safe_normalize(Vec3(n.x, n.y / squat, n.z));
    s.tangents.clear();
    out.add(s, std::move(m));
  };
  put(b.body, 0.0f, b.glass);
  put(b.shoulder, 0.0575f, b.glass);
  put(b.neck, 0.085f, b.glass);
  put(b.cork, CORK_Y, b.cork_mat);
  if (liquid) {
    auto m = plain(*liquid, 1.0f, 0.0f);
    m->emission_enabled = true;
    m->emission = Color(glow.r, glow.g, glow.b, 1.0f);
    m->emission_energy = 0.5f;
    // The liquid spans -0.04 to 0.03 inside a body from -0.045 to 0.045, which leaves a thin glass
    // floor and some air on top.
    put(b.liquid, -0.005f, m);
  }
  return out;
}

}  // namespace vt
