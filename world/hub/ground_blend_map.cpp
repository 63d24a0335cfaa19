/*
 * Looks at the ground triangles of four kinds from above and turns them into a weight image with
 * one colour channel per kind, which four blend materials share. The constructor builds the
 * materials, add() gathers world-space triangles by slot, and bake() then rasterises them and
 * hands the result out, so all adding must come before the bake. When the constructor could read a
 * stored image, add() ignores its input and bake() only hands that image out.
 */
#include "world/hub/ground_blend_map.h"

#include <cmath>
#include <limits>

#include "engine/core/atomic_file.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/render/texture.h"

namespace vt {
namespace {

// A material parameter as a colour, whichever of colour or 3-vector it was given as; white else.
Color tint_of(const Material* m) {
  auto* sm = dynamic_cast<const ShaderMaterial*>(m);
  if (!sm) return Color(1, 1, 1, 1);
  ShaderValue v = sm->get_param("tint");
  if (auto* c = std::get_if<Color>(&v)) return *c;
  if (auto* q = std::get_if<Vec4>(&v)) return Color(q->x, q->y, q->z, q->w);
  if (auto* t = std::get_if<Vec3>(&v)) return Color(t->x, t->y, t->z, 1.0f);
  return Color(1, 1, 1, 1);
}

// Falls back to 0.25 when the material is no shader material, lacks the parameter or holds
// something other than a float.
float near_scale_of(const Material* m) {
  auto* sm = dynamic_cast<const ShaderMaterial*>(m);
  if (!sm || !sm->params().count("near_scale")) return 0.25f;
  ShaderValue v = sm->get_param("near_scale");
  if (auto* f = std::get_if<float>(&v)) return *f;
  return 0.25f;
}

// The cache: a weight image "<path>.png" beside its rectangle in "<path>.json".
bool read_cache(const std::string& path, Image& img, Vec4& rect) {
  if (path.empty() || !Paths::exists(path + ".png")) return false;
  auto text = Paths::read_text(path + ".json");
  auto j = text ? json_try_parse(*text) : std::nullopt;
  const Json& r = j ? jget(*j, "map_rect") : Json();
  if (!r.is_array() || r.size() != 4) return false;
  // Loaded into a local first, so a failed read leaves the caller's image and rectangle untouched.
  Image im;
  if (!im.load(Paths::globalize(path + ".png")) || im.empty()) return false;
  img = std::move(im);
  rect = Vec4(float(jas_num(r[0])), float(jas_num(r[1])), float(jas_num(r[2])), float(jas_num(r[3])));
  return true;
}

}  // namespace

GroundBlendMap::GroundBlendMap(const std::array<std::shared_ptr<Material>, 4>& looks, bool local,
                               float pixels_per_metre, const std::string& cache_path)
    : _ppm(pixels_per_metre > 0.0f ? pixels_per_metre : 2.0f), _cache(cache_path) {
  // While saving is on the stored map is not read, so bake() computes a new one instead of
  // returning the old.
  if (!_cache.empty() && !saving) _cached = read_cache(_cache, _weights, _rect);
  auto shader = Shader::load(SHADER_PATH);
  auto base = ShaderMaterial::create(shader);
  base->name = "ground_blend";
  Vec4 near(0.25f);
  for (size_t k = 0; k < KINDS.size(); ++k) {
    const Material* src = looks[k].get();
    auto* sm = dynamic_cast<const ShaderMaterial*>(src);
    if (sm) base->set_param(std::string("t_") + KINDS[k], sm->get_param("tex"));
    base->set_param(std::string("tint_") + KINDS[k], tint_of(src));
    near[int(k)] = near_scale_of(src);
  }
  base->set_param("near_scale", near);
  base->set_param("far_scale", near / 4.0f);
  base->set_param("local_map", local);
  // The copies are taken after the shared parameters are set and differ only in "own", a one-hot
  // vector: slot 2 gets (0, 0, 1, 0).
  for (size_t i = 0; i < mats.size(); ++i) {
    auto m = std::static_pointer_cast<ShaderMaterial>(base->duplicate());
    Vec4 own(0.0f);
    own[int(i)] = 1.0f;
    m->set_param("own", own);
    mats[i] = m;
  }
}

void GroundBlendMap::add(int slot, const MeshArrays& a, const Transform3D& xf) {
  if (_cached || slot < 0 || slot >= int(_tris.size())) return;
  auto& out = _tris[size_t(slot)];
  size_t n = a.draw_count();
  for (size_t i = 0; i + 2 < n; i += 3)
    for (size_t k = 0; k < 3; ++k) {
      // Without indices the positions are taken in order, three to a triangle.
      size_t v = a.indices.empty() ? i + k : a.indices[i + k];
      if (v < a.positions.size()) out.push_back(xf.xform(a.positions[v]));
    }
}

void GroundBlendMap::bake() {
  if (_cached) {
    _hand_out();
    return;
  }
  float x0 = std::numeric_limits<float>::max(), z0 = x0, x1 = -x0, z1 = -x0;
  size_t points = 0;
  for (const auto& t : _tris)
    for (const Vec3& p : t) {
      x0 = std::min(x0, p.x), z0 = std::min(z0, p.z), x1 = std::max(x1, p.x), z1 = std::max(z1, p.z);
      ++points;
    }
  if (points == 0) return;  // nothing to weigh: the materials keep no weights
  // A margin of 4 m on every side. The pixel counts are then rounded up to multiples of 4 so that
  // both halvings below divide evenly: 51 m at 2 pixels per metre is 102, which becomes 104.
  x0 -= 4.0f, z0 -= 4.0f, x1 += 4.0f, z1 += 4.0f;
  const int w = int(std::ceil((x1 - x0) * _ppm / 4.0f)) * 4;
  const int h = int(std::ceil((z1 - z0) * _ppm / 4.0f)) * 4;
  std::vector<float> top(size_t(w) * size_t(h), -std::numeric_limits<float>::infinity());
  // 255 marks a pixel no ground has covered; slots are 0 to 3.
  std::vector<uint8_t> kind(size_t(w) * size_t(h), 255);
  for (int slot = 0; slot < 4; ++slot) {
    const auto& tris = _tris[size_t(slot)];
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      const Vec3 &a = tris[i], &b = tris[i + 1], &c = tris[i + 2];
      Vec3 n = glm::cross(b - a, c - a);
      float len = glm::length(n);
      // The limit is a tilt of about 70 degrees from level; the absolute value accepts either
      // winding.
      if (len <= 0.0f || std::fabs(n.y) < 0.35f * len) continue;  // steep faces are walls, not ground
      Vec2 p[3] = {{(a.x - x0) * _ppm, (a.z - z0) * _ppm}, {(b.x - x0) * _ppm, (b.z - z0) * _ppm}, {(c.x - x0) * _ppm, (c.z - z0) * _ppm}};
      float den = (p[1].y - p[2].y) * (p[0].x - p[2].x) + (p[2].x - p[1].x) * (p[0].y - p[2].y);
      if (std::fabs(den) < 1e-9f) continue;
      int ix0 = std::max(0, int(std::floor(std::min({p[0].x, p[1].x, p[2].x}))));
      int ix1 = std::min(w - 1, int(std::ceil(std::max({p[0].x, p[1].x, p[2].x}))));
      int iy0 = std::max(0, int(std::floor(std::min({p[0].y, p[1].y, p[2].y}))));
      int iy1 = std::min(h - 1, int(std::ceil(std::max({p[0].y, p[1].y, p[2].y}))));
      for (int y = iy0; y <= iy1; ++y)
        for (int x = ix0; x <= ix1; ++x) {
          // Pixels are tested at their centres with barycentric weights. Dividing by the signed
          // area makes the winding cancel out, and the slack of 0.02 lets neighbouring triangles
          // overlap slightly, so rounding leaves no gaps along shared edges.
          float px = float(x) + 0.5f, py = float(y) + 0.5f;
          float l0 = ((p[1].y - p[2].y) * (px - p[2].x) + (p[2].x - p[1].x) * (py - p[2].y)) / den;
          float l1 = ((p[2].y - p[0].y) * (px - p[2].x) + (p[0].x - p[2].x) * (py - p[2].y)) / den;
          float l2 = 1.0f - l0 - l1;
          if (l0 < -0.02f || l1 < -0.02f || l2 < -0.02f) continue;
          float hy = l0 * a.y + l1 * b.y + l2 * c.y;
          size_t at = size_t(y) * size_t(w) + size_t(x);
          // The highest surface wins, as seen from above; at equal height the one drawn first,
          // from the lower slot, stays.
          if (hy > top[at]) top[at] = hy, kind[at] = uint8_t(slot);
        }
    }
  }
  Image img(w, h, Image::Format::RGBA8);
  auto& px = img.data();
  for (int y = 0; y < h; ++y) {
    uint8_t* row = &kind[size_t(y) * size_t(w)];
    int first = -1;
    for (int x = 0; x < w && first < 0; ++x)
      if (row[x] != 255) first = x;
    if (first < 0) continue;  // a row with no ground stays empty
    // Gaps take the kind to their left, and pixels before the first ground take that first kind:
    // 255, 255, 1, 255, 3 becomes 1, 1, 1, 1, 3. So each pixel of the row has exactly one full
    // channel.
    uint8_t last = row[first];
    for (int x = 0; x < w; ++x) {
      if (row[x] != 255) last = row[x];
      else row[x] = last;
      px[(size_t(y) * size_t(w) + size_t(x)) * 4 + row[x]] = 255;
    }
  }
  img.halve();
  img.halve();
  _weights = std::move(img);
  // The size comes from the rounded pixel counts, not from the bounds, so that the image and
  // rectangle match: the 104 pixels above span 52 m, not 51.
  _rect = Vec4(x0, z0, float(w) / _ppm, float(h) / _ppm);
  if (saving && !_cache.empty()) {
    Json j = {{"map_rect", {_rect.x, _rect.y, _rect.z, _rect.w}}};
    // The rectangle is written only once the image is saved; read_cache() needs both.
    bool ok = _weights.save_png(Paths::globalize(_cache + ".png")) &&
              AtomicFile::write(Paths::globalize(_cache + ".json"), json_text(j));
    print(strf("bake %s: %s", _cache.c_str(), ok ? "ok" : "failed"));
  }
  _hand_out();
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  for (auto& t : _tris) std::vector<Vec3>().swap(t);
}

void GroundBlendMap::_hand_out() {
  if (_weights.empty()) return;
  auto tex = Texture::from_image(_weights, false);
  for (auto& m : mats) {
    m->set_texture("weights", tex);
    m->set_param("map_rect", _rect);
  }
}

}  // namespace vt
