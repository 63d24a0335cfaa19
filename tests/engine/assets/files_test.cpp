/*
 * Checks the image, OBJ, font, WAV and resource cache code by writing small files into the
 * fixture's folder, loading them back and comparing them with the source object or with values
 * worked out by hand. The damage tests use fixed random seeds, so a failing round repeats exactly,
 * and they accept success or failure as long as the result is consistent. Log lines accumulate
 * over a whole test, so one warned() call covers everything that ran before it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "asset_test_dir.h"
#include "engine/assets/font.h"
#include "engine/assets/gltf_writer.h"
#include "engine/assets/image.h"
#include "engine/assets/obj_loader.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/assets/resource_cache.h"
#include "engine/assets/wav_writer.h"
#include "engine/math/rng.h"

namespace vt {
namespace {

class Files : public AssetTest {};

TEST_F(Files, PngRoundTripPerFormatAndJpegApproximately) {
  for (Image::Format f : {Image::Format::RGB8, Image::Format::RGBA8, Image::Format::LA8}) {
    Image img(7, 5, f);
    // Red follows x and green follows y, so swapped axes or flipped rows change the picture. Width
    // 7 makes an RGB row 21 bytes long, which exposes any assumption that rows are padded to four.
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) img.set_pixel(x, y, Color(x / 6.0f, y / 4.0f, 0.5f, (x + y) / 10.0f));
    ASSERT_TRUE(img.save_png(file("a.png")));
    Image back;
    ASSERT_TRUE(back.load(file("a.png")));
    // An exact match is fair because PNG is lossless and the source already holds its colours in 8
    // bits.
    EXPECT_TRUE(back.same_pixels(img)) << int(f);
  }
  Image flat(16, 16, Image::Format::RGB8);
  flat.fill(Color(0.2f, 0.6f, 0.9f, 1));
  ASSERT_TRUE(flat.save_jpeg(file("a.jpg"), 95));
  Image j;
  ASSERT_TRUE(j.load(file("a.jpg")));
  Color c = j.get_pixel(8, 8);
  // JPEG is lossy even for a flat colour; 0.03 allows about 7 steps of 255.
  EXPECT_NEAR(c.r, 0.2f, 0.03f);
  EXPECT_NEAR(c.b, 0.9f, 0.03f);
}

TEST_F(Files, ImageHalvingAndMipmaps) {
  Image img(5, 3, Image::Format::RGBA8);
  img.fill(Color(1, 1, 1, 1));
  img.set_pixel(0, 0, Color(0, 0, 0, 1));
  Image h = img.halved();
  // Halving rounds down, so 5x3 becomes 2x1 and the odd last column and row are lost.
  EXPECT_EQ(h.width(), 2);
  EXPECT_EQ(h.height(), 1);
  // One black and three white pixels in the first 2x2 block average to 3/4.
  EXPECT_NEAR(h.get_pixel(0, 0).r, 0.75f, 0.01f);
  img.generate_mipmaps();
  // The count leaves out the full-size image, and level 1 is the first halved one. A side that
  // reaches 1 stays there.
  ASSERT_EQ(img.mipmap_count(), 2);  // 2x1, 1x1
  EXPECT_EQ(img.mipmap(2).width(), 1);
  // The image is opaque throughout, so alpha 0 can only be the answer for a position outside it.
  EXPECT_EQ(img.get_pixel(-1, 0).a, 0.0f);
}

TEST_F(Files, CorruptImageLogsAndStaysEmpty) {
  // The signature is a genuine one, so checking only the leading bytes would not reject this file.
  std::ofstream(file("bad.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n garbage";
  Image img;
  EXPECT_FALSE(img.load(file("bad.png")));
  EXPECT_TRUE(img.empty());
  EXPECT_TRUE(warned("Image:"));
  // Seeded damage of a real PNG: each load is a clean image or a clean failure.
  Image src(9, 7, Image::Format::RGBA8);
  src.fill(Color(0.1f, 0.7f, 0.3f, 0.5f));
  std::vector<uint8_t> png = src.png_bytes();
  Rng rng(99);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bytes = png;
    // The new byte can equal the old one, so some rounds may load an undamaged file. Every fourth
    // round is also cut to a random length of at least one byte.
    bytes[size_t(rng.randi_range(0, int64_t(bytes.size()) - 1))] = uint8_t(rng.randi());
    if (round % 4 == 0) bytes.resize(size_t(rng.randi_range(1, int64_t(bytes.size()))));
    Image back;
    if (back.load_from_memory(bytes.data(), bytes.size()))
      EXPECT_EQ(back.data().size(), size_t(back.width() * back.height() * Image::channels(back.format())));
    else
      EXPECT_TRUE(back.empty());
  }
}

TEST_F(Files, ObjWithMaterialsAndObjects) {
  std::ofstream(file("kit.mtl")) << "newmtl bark\nKd 0.4 0.2 0.1\nnewmtl leaf\nKd 0.1 0.8 0.2\nd 0.5\n";
  // The library path climbs two folders although kit.mtl lies beside the model. Leaf's "d 0.5"
  // arriving as transparency below shows that the file was still found.
  std::ofstream(file("kit.obj")) << "mtllib ../../kit.mtl\n"
                                    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
                                    "o trunk\nusemtl bark\nf 1/1/1 2/2/1 3/3/1 4/4/1\n"
                                    "o crown\nusemtl leaf\nf 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 99/1/1\n";
  MeshData m;
  ASSERT_TRUE(ObjLoader::load(file("kit.obj"), m));
  ASSERT_EQ(m.surface_count(), 2);
  EXPECT_EQ(m.surfaces[0].name, "trunk");
  EXPECT_EQ(m.surface_material(0)->name, "bark");
  EXPECT_EQ(m.surfaces[0].vertex_count(), 4u);
  // The quad becomes two triangles, six indices that share its four vertices.
  EXPECT_EQ(m.surfaces[0].indices.size(), 6u);
  EXPECT_TRUE(approx_equal(m.surfaces[0].normals[0], Vec3(0, 0, 1)));
  // V is flipped to image rows: the top-right corner samples the image's first row.
  for (size_t i = 0; i < 4; ++i)
    if (m.surfaces[0].positions[i] == Vec3(1, 1, 0)) { EXPECT_EQ(m.surfaces[0].uvs[i], Vec2(1, 0)); }
  EXPECT_EQ(m.surfaces[1].name, "crown");
  EXPECT_TRUE(m.surface_material(1)->transparent);
  EXPECT_EQ(m.surfaces[1].indices.size(), 3u);  // the face with a bad index is dropped
  EXPECT_TRUE(warned("bad indices"));
  // Damaged text never yields a surface that indexes outside itself.
  std::string obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\nf -1 -2 -3\nf 3 2 1 9\n";
  Rng rng(7);
  // The starting text already has a face that counts back from the last vertex and one that names
  // vertex 9 of 3, so index checks are exercised even where no damage lands.
  for (int round = 0; round < 200; ++round) {
    std::string text = obj;
    // Replacements come from characters the format itself uses, so the damage tends to give
    // plausible but wrong numbers, not plain syntax errors.
    for (int k = 0; k < 3; ++k) text[size_t(rng.randi_range(0, int64_t(text.size()) - 1))] = "0123456789 -/\nfv."[rng.randi_range(0, 15)];
    MeshData d;
    ObjLoader::load_from_text(text, "", d);
    for (const MeshArrays& a : d.surfaces) EXPECT_TRUE(a.is_valid());
  }
}

// Big signs' letters all find room, each glyph in its own cell: a 160-pixel font's printable
// characters once filled a 4096-pixel atlas that grew only downwards.
TEST_F(Files, ABigFontsGlyphsAllFitTheAtlasApart) {
  for (int px : {16, 160, 400}) {
    SCOPED_TRACE(px);
    Font font;
    ASSERT_TRUE(font.load("", px));
    std::vector<const Font::Glyph*> inked;
    for (uint32_t c = '!'; c <= '~'; ++c) {
      const Font::Glyph* g = font.glyph(c);
      ASSERT_NE(g, nullptr) << char(c);
      EXPECT_GT(g->size.x * g->size.y, 0) << char(c) << " has a place";
      // The pointers are kept while later glyphs are added, so Font must not move its glyph
      // records when the atlas grows.
      inked.push_back(g);
    }
    // For 16 and 160 pixels the limit equals a 4096x4096 atlas, for 400 pixels an 8192x8192 one.
    EXPECT_LE(font.atlas().width() * font.atlas().height(), 16 * 2048 * 2048 / (px < 200 ? 4 : 1));
    for (size_t i = 0; i < inked.size(); ++i)
      for (size_t j = i + 1; j < inked.size(); ++j) {
        const Font::Glyph &a = *inked[i], &b = *inked[j];
        // Two cells are apart if one ends at or before the other's start on either axis; touching
        // edges are allowed.
        const bool apart = a.atlas_pos.x + a.size.x <= b.atlas_pos.x || b.atlas_pos.x + b.size.x <= a.atlas_pos.x ||
                           a.atlas_pos.y + a.size.y <= b.atlas_pos.y || b.atlas_pos.y + b.size.y <= a.atlas_pos.y;
        EXPECT_TRUE(apart) << char(a.codepoint) << " and " << char(b.codepoint);
      }
    // Placed ink is the glyph's own.
    const Font::Glyph* w = font.glyph('W');
    const Image alone = font.render_glyph('W');
    EXPECT_EQ(font.atlas().get_pixel(w->atlas_pos.x + alone.width() / 2, w->atlas_pos.y + alone.height() / 2).a,
              alone.get_pixel(alone.width() / 2, alone.height() / 2).a);
  }
  EXPECT_FALSE(warned("glyph atlas"));
}

TEST_F(Files, DefaultFontRastersAKnownGlyph) {
  Font font;
  ASSERT_TRUE(font.load("", 24));
  Image a = font.render_glyph('A');
  EXPECT_GT(a.width(), 10);
  EXPECT_LT(a.width(), 24);
  EXPECT_GT(a.height(), 12);
  // 'A' has ink at its apex in the top middle and is open in the middle of its base.
  int apex = 0;
  for (int x = 0; x < a.width(); ++x) apex = std::max(apex, int(a.get_pixel(x, 0).a * 255));
  EXPECT_GT(apex, 100);
  EXPECT_LT(a.get_pixel(a.width() / 2, a.height() - 1).a, 0.2f);
  // A space has no ink and gives an empty image, which is why the atlas test starts at '!'.
  EXPECT_TRUE(font.render_glyph(' ').empty());
  // Widths add up; a newline starts a new line.
  float w_a = font.text_width("A"), w_ab = font.text_width("AB");
  EXPECT_GT(w_a, 10.0f);
  EXPECT_GT(w_ab, w_a);
  // The width of a text is that of its widest line, not the sum of its lines.
  EXPECT_FLOAT_EQ(font.text_width("AB\nA"), w_ab);
  // Atlas placement matches the stand-alone raster.
  const Font::Glyph* g = font.glyph('A');
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->size.x, a.width());
  EXPECT_EQ(font.atlas().get_pixel(g->atlas_pos.x + a.width() / 2, g->atlas_pos.y).a, a.get_pixel(a.width() / 2, 0).a);
  // A broken font file falls back to the default.
  std::ofstream(file("bad.ttf")) << "not a font";
  Font fallback;
  // Loading still returns true, because the font is usable; only path() and the log reveal the
  // replacement.
  EXPECT_TRUE(fallback.load(file("bad.ttf"), 16));
  EXPECT_EQ(fallback.path(), Font::default_font_path());
  EXPECT_TRUE(warned("Font:"));
}

TEST_F(Files, WavHeaderAndData) {
  std::vector<int16_t> s = {0, 1000, -1000, 32767};
  std::vector<uint8_t> b = WavWriter::bytes_16(s, 1, 22050);
  // A 44-byte header is followed by four samples of two bytes.
  ASSERT_EQ(b.size(), 44u + 8u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The sample rate is stored low byte first at offset 24: 22050 is 0x5622, so the bytes are 0x22,
  // 0x56 and zeros.
  EXPECT_EQ(b[24] | (b[25] << 8) | (b[26] << 16), 22050);
  EXPECT_EQ(int16_t(b[44 + 2] | (b[45 + 2] << 8)), 1000);
  // RIFF chunks are aligned to even sizes, so three one-byte samples take four bytes.
  std::vector<uint8_t> odd = WavWriter::bytes_8({128, 255, 0}, 1, 11025);
  EXPECT_EQ(odd.size(), 44u + 4u);  // padded to even
}

TEST_F(Files, CacheSharesAndLoadsInTheBackground) {
  SceneDesc s;
  int n = s.add_node("Raft");
  s.meshes.push_back(MeshData());
  s.meshes[0].add_surface(PrimitiveMeshes::box());
  s.nodes[size_t(n)].mesh = 0;
  ASSERT_TRUE(GltfWriter::write(s, "user://raft.glb"));
  ResourceCache cache;
  ASSERT_TRUE(cache.request("user://raft.glb"));
  ResourceCache::Status st = ResourceCache::Status::LOADING;
  // Poll with a bound, as a frame loop would.
  for (int i = 0; i < 2000 && st == ResourceCache::Status::LOADING; ++i) {
    st = cache.status("user://raft.glb");
    if (st == ResourceCache::Status::LOADING) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(st, ResourceCache::Status::LOADED);
  auto a = cache.scene("user://raft.glb");
  auto b = cache.scene("user://raft.glb");
  ASSERT_NE(a, nullptr);
  // Equal pointers show that both callers share one loaded scene.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->path, "user://raft.glb");
  EXPECT_EQ(a->find_node("Raft"), 0);
  // A missing file fails once, with a log line, and stays failed.
  EXPECT_EQ(cache.image("user://none.png"), nullptr);
  EXPECT_EQ(cache.status("user://none.png"), ResourceCache::Status::FAILED);
  EXPECT_EQ(cache.scene("user://none.png"), nullptr);
  // A request for a missing file is accepted, since its absence only shows during loading; wait()
  // then reports the failure. An extension the cache does not handle is refused at once, as the
  // next line checks.
  EXPECT_TRUE(cache.request("user://late.png") && cache.wait("user://late.png") == ResourceCache::Status::FAILED);
  EXPECT_FALSE(cache.request("user://x.txt"));
}

}  // namespace
}  // namespace vt
