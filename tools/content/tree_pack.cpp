// The tree pack ("art/trees_pack/"): six Wavefront OBJ trees in metres, standing on y = 0 around the
// vertical axis: two broadleaf trees (Tree_1, Tree_9), two pines (Pine_3, Pine_4) and two bare dead
// trees (DeadTree_1, DeadTree_7). Each has a bark object and, when it is alive, a "Leaves" object,
// each with its own material in the shared .mtl; and the pack's four textures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

constexpr const char* DIR = "art/trees_pack/";

uint32_t noise(uint32_t x, uint32_t y) {
  uint32_t h = x * 73856093u ^ y * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return h ^ (h >> 15);
}
float rnd(uint32_t& s) {
  s = noise(s, 0x2545f491u) + 1u;
  return float(s & 0xffffu) / 65535.0f;
}

struct Model {
  MeshArrays bark, leaves;
};

// A bark limb from a to b, tapering from r0 to r1, with cylindrical texture coordinates.
void limb(MeshArrays& out, const Vec3& a, const Vec3& b, float r0, float r1, int segs = 7) {
  size_t first = out.positions.size();
  append(out, PrimitiveMeshes::cylinder(r1 / std::max(r0, 1e-3f) * 0.5f, 0.5f, 1.0f, segs, 1, r1 > 0.0f, false),
         along(a, b, r0 * 2, r0 * 2), WOOD_DARK);
  for (size_t v = first; v < out.positions.size(); ++v) {
    const Vec3& p = out.positions[v];
    out.uvs.push_back(Vec2(std::atan2(p.z - a.z, p.x - a.x) / PI + 1.0f, p.y * 0.5f));
  }
}

// A jittered clump of foliage with texture coordinates projected on its faces.
void clump(MeshArrays& out, const Vec3& at, const Vec3& size, uint32_t seed, int segs = 8, int rings = 5) {
  size_t first = out.positions.size();
  append(out, ball(segs, rings), place(at, size, Vec3(0, float(seed % 360), 0)), FROND, -1, 0.1f, seed);
  for (size_t v = first; v < out.positions.size(); ++v) {
    const Vec3& p = out.positions[v];
    out.uvs.push_back(Vec2(p.x * 0.45f + p.z * 0.3f, p.y * 0.45f - p.z * 0.2f));
  }
}

// A drooping tier of a pine: a cone, jittered, with texture coordinates by angle and height.
void tier(MeshArrays& out, float y, float r, float h, uint32_t seed) {
  size_t first = out.positions.size();
  append(out, PrimitiveMeshes::cylinder(0.0f, 0.5f, 1.0f, 9, 2, false, true), place(Vec3(0, y + h / 2, 0), Vec3(r * 2, h, r * 2), Vec3(0, float(seed % 40), 0)),
         PINE, -1, 0.06f, seed);
  for (size_t v = first; v < out.positions.size(); ++v) {
    const Vec3& p = out.positions[v];
    out.uvs.push_back(Vec2(std::atan2(p.z, p.x) / PI * 1.5f, (p.y - y) * 0.8f));
  }
}

Model broadleaf(float h, float crown_w, float crown_h, uint32_t seed) {
  Model m;
  const float trunk_top = h * 0.5f, r = h * 0.055f;
  limb(m.bark, Vec3(0, 0, 0), Vec3(0, trunk_top, 0), r, r * 0.65f, 8);
  // A flared foot and three boughs where the crown begins.
  limb(m.bark, Vec3(0, 0, 0), Vec3(0, h * 0.06f, 0), r * 1.35f, r, 8);
  uint32_t s = seed;
  for (int k = 0; k < 3; ++k) {
    float a = float(k) * 2.1f + rnd(s) * 0.6f;
    Vec3 from(0, trunk_top * (0.82f + 0.06f * float(k)), 0);
    Vec3 to(std::cos(a) * crown_w * 0.32f, from.y + h * 0.16f, std::sin(a) * crown_w * 0.32f);
    limb(m.bark, from, to, r * 0.5f, r * 0.25f, 6);
  }
  limb(m.bark, Vec3(0, trunk_top - 0.05f, 0), Vec3(0, h * 0.72f, 0), r * 0.6f, r * 0.3f, 6);
  // The crown: one big clump and a ring of smaller ones round it.
  const float cy = h - crown_h / 2;
  clump(m.leaves, Vec3(0, cy, 0), Vec3(crown_w * 0.8f, crown_h * 0.8f, crown_w * 0.8f), seed + 1, 10, 6);
  for (int k = 0; k < 8; ++k) {
    float a = float(k) * PI / 4.0f + rnd(s) * 0.5f, d = crown_w * (0.26f + 0.1f * rnd(s));
    float y = cy + crown_h * (rnd(s) - 0.55f) * 0.45f;
    float sz = crown_w * (0.42f + 0.12f * rnd(s));
    clump(m.leaves, Vec3(std::cos(a) * d, y, std::sin(a) * d), Vec3(sz, sz * 0.85f, sz), seed + 10 + uint32_t(k));
  }
  clump(m.leaves, Vec3(0, h - crown_h * 0.22f, 0), Vec3(crown_w * 0.5f, crown_h * 0.42f, crown_w * 0.5f), seed + 20);
  return m;
}

Model pine(float h, float w, int tiers, uint32_t seed) {
  Model m;
  const float r = h * 0.04f;
  limb(m.bark, Vec3(0), Vec3(0, h * 0.92f, 0), r, r * 0.2f, 7);
  limb(m.bark, Vec3(0), Vec3(0, h * 0.05f, 0), r * 1.4f, r, 7);
  const float base = h * 0.22f;
  for (int k = 0; k < tiers; ++k) {
    float t = float(k) / float(tiers);
    float y = base + (h - base) * t * 0.84f;
    float rr = w / 2 * (1.0f - t * 0.78f);
    float th = (h - base) / float(tiers) * 1.9f;
    tier(m.leaves, y, rr, th, seed + uint32_t(k));
  }
  return m;
}

// Bare forking branches: each limb splits into two thinner ones, leaning out and up.
void branches(MeshArrays& bark, const Vec3& from, const Vec3& dir, float len, float r, int depth, uint32_t& s) {
  Vec3 to = from + dir * len;
  limb(bark, from, to, r, r * 0.7f, depth > 1 ? 6 : 5);
  if (depth == 0) return;
  for (int k = 0; k < 2; ++k) {
    float a = rnd(s) * 2 * PI;
    Vec3 side(std::cos(a), 0, std::sin(a));
    Vec3 d = safe_normalize(dir * (0.9f + 0.3f * rnd(s)) + side * (0.55f + 0.35f * rnd(s)) + Vec3(0, 0.15f, 0));
    branches(bark, to - dir * (r * 0.5f), d, len * (0.62f + 0.12f * rnd(s)), r * 0.62f, depth - 1, s);
  }
}

Model dead(float h, float lean, int depth, uint32_t seed) {
  Model m;
  const float r = h * 0.05f;
  uint32_t s = seed;
  const float trunk = h * 0.48f;
  limb(m.bark, Vec3(0), Vec3(lean * 0.3f, trunk, 0), r, r * 0.7f, 8);
  limb(m.bark, Vec3(0), Vec3(0, h * 0.05f, 0), r * 1.45f, r, 8);
  Vec3 top(lean * 0.3f, trunk, 0);
  branches(m.bark, top, safe_normalize(Vec3(lean, 1, 0.1f)), h * 0.3f, r * 0.68f, depth, s);
  branches(m.bark, top - Vec3(0, h * 0.1f, 0), safe_normalize(Vec3(-0.8f, 1, -0.3f)), h * 0.24f, r * 0.5f, depth - 1, s);
  // Clip what would poke above the planned height.
  float top_y = 0.0f;
  for (const Vec3& p : m.bark.positions) top_y = std::max(top_y, p.y);
  if (top_y > h)
    for (Vec3& p : m.bark.positions) p.y *= h / top_y;
  return m;
}

void write_object(std::string& obj, const std::string& name, const std::string& material, const MeshArrays& a,
                  size_t& base) {
  obj += "o " + name + "\nusemtl " + material + "\n";
  char line[160];
  for (const Vec3& p : a.positions) std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\n", p.x, p.y, p.z), obj += line;
  for (const Vec2& t : a.uvs) std::snprintf(line, sizeof line, "vt %.4f %.4f\n", t.x, t.y), obj += line;
  for (const Vec3& n : a.normals) std::snprintf(line, sizeof line, "vn %.4f %.4f %.4f\n", n.x, n.y, n.z), obj += line;
  for (size_t i = 0; i + 2 < a.indices.size(); i += 3) {
    obj += "f";
    for (int k = 0; k < 3; ++k) {
      size_t v = base + a.indices[i + size_t(k)] + 1;
      std::snprintf(line, sizeof line, " %zu/%zu/%zu", v, v, v);
      obj += line;
    }
    obj += "\n";
  }
  base += a.positions.size();
}

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Bark: vertical furrows with a little noise; living bark brown, dead bark grey.
Image bark(bool dead_bark) {
  Image img(128, 128, Image::Format::RGBA8);
  const Color base = dead_bark ? hex(0x9a9084) : hex(0x8a5e3c);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      float wob = std::sin(float(y) * 0.09f + float(x / 16) * 1.3f) * 3.0f;
      float f = std::fmod(float(x) + wob + 128.0f, 16.0f);
      float v = f < 3.0f ? 0.55f : 0.85f + 0.12f * std::sin(f * 0.6f);
      v += float(noise(uint32_t(x), uint32_t(y / 2)) % 10) / 100.0f;
      if (dead_bark && noise(uint32_t(x / 4), uint32_t(y / 12)) % 17 == 0) v = 0.6f;
      img.set_pixel(x, y, Color(base.r * v, base.g * v, base.b * v, 1.0f));
    }
  return img;
}

// Foliage: overlapping leaf blots in several greens (broadleaf), or short needle strokes (pine).
Image leaves(bool needles) {
  Image img(128, 128, Image::Format::RGBA8);
  const Color base = needles ? hex(0x2f6b45) : hex(0x4c9a3e);
  img.fill(Color(base.r * 0.7f, base.g * 0.7f, base.b * 0.7f, 1.0f));
  uint32_t s = needles ? 77u : 33u;
  const int n = needles ? 700 : 160;
  for (int k = 0; k < n; ++k) {
    float cx = rnd(s) * 128.0f, cy = rnd(s) * 128.0f, v = 0.8f + 0.35f * rnd(s);
    float a = rnd(s) * PI, len = needles ? 7.0f : 6.0f + 4.0f * rnd(s), wid = needles ? 0.8f : 3.0f + 1.5f * rnd(s);
    Vec2 d(std::cos(a), std::sin(a));
    for (int dy = -10; dy <= 10; ++dy)
      for (int dx = -10; dx <= 10; ++dx) {
        float along_ = float(dx) * d.x + float(dy) * d.y, across = -float(dx) * d.y + float(dy) * d.x;
        float e = (along_ * along_) / (len * len) + (across * across) / (wid * wid);
        if (e > 1.0f) continue;
        int x = (int(cx) + dx + 128) % 128, y = (int(cy) + dy + 128) % 128;
        float vein = std::fabs(across) < 0.5f && !needles ? 0.85f : 1.0f;
        float lit = v * vein * (1.0f - 0.15f * e);
        img.set_pixel(x, y, Color(std::min(base.r * lit, 1.0f), std::min(base.g * lit, 1.0f), std::min(base.b * lit, 1.0f), 1.0f));
      }
  }
  return img;
}

std::vector<uint8_t> jpeg_bytes(const Image& img) {
  // The image writer saves JPEG to a file only; pass through a private temporary one.
  std::filesystem::path tmp = std::filesystem::temp_directory_path() / ("vt_content_bark_" + std::to_string(::getpid()) + ".jpg");
  std::vector<uint8_t> out;
  if (img.save_jpeg(tmp.string(), 90)) {
    std::ifstream in(tmp, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::remove(tmp);
  return out;
}

void make(ContentOut& out) {
  struct Tree {
    const char* name;
    std::function<Model()> make;
  };
  const Tree trees[] = {
      {"Tree_1", [] { return broadleaf(6.2f, 4.4f, 3.6f, 11); }},
      {"Tree_9", [] { return broadleaf(7.6f, 3.6f, 4.6f, 29); }},
      {"Pine_3", [] { return pine(7.0f, 3.6f, 5, 41); }},
      {"Pine_4", [] { return pine(9.0f, 3.2f, 6, 53); }},
      {"DeadTree_1", [] { return dead(5.6f, 0.25f, 3, 61); }},
      {"DeadTree_7", [] { return dead(4.4f, -0.45f, 2, 67); }},
  };
  out.bytes(std::string(DIR) + "trees.mtl",
            bytes_of("# The tree pack's materials; the game picks textures by model and surface.\n"
                     "newmtl Bark\nKd 1 1 1\nnewmtl Leaves\nKd 1 1 1\n"));
  for (const Tree& t : trees) {
    Model m = t.make();
    // A leaning trunk's foot ring dips a little below the ground; it stands flat on it.
    for (Vec3& p : m.bark.positions) p.y = std::max(p.y, 0.0f);
    std::string obj = std::string("# ") + t.name + ", metres, standing on y = 0\nmtllib trees.mtl\n";
    size_t base = 0;
    write_object(obj, "Trunk", "Bark", m.bark, base);
    if (!m.leaves.positions.empty()) write_object(obj, "Leaves", "Leaves", m.leaves, base);
    out.bytes(std::string(DIR) + t.name + ".obj", bytes_of(obj));
  }
  out.png(std::string(DIR) + "Tree_Leaves.png", leaves(false));
  out.png(std::string(DIR) + "Pine_Leaves.png", leaves(true));
  out.png(std::string(DIR) + "Bark_Dead.png", bark(true));
  out.bytes(std::string(DIR) + "Tree_Bark.jpg", jpeg_bytes(bark(false)));
}

const Register reg("tree_pack", make);

}  // namespace
}  // namespace vt::content
