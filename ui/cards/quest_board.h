#pragma once
// The notice board's paper and wood art: the signs' pixel font, the seeded 32 x 32 tiles, their
// materials and quads, the pixel-art patches, ink labels and clipped texts. The world-space cards
// draw their backing and lettering with these too.
#include <memory>
#include <string>

#include "engine/assets/image.h"
#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {

class QuestBoard : public Node3D {
 public:
  static constexpr int TEX_PX = 160;  // texels per metre of the art sheets
  static constexpr int TILE = 32;
  static constexpr const char* FONT_PATH = "res://data/fonts/signs_pixel.ttf";
  static constexpr Color LIT_TINT{1.0f, 0.86f, 0.45f, 1.0f};
  enum Kind { PAPER = 0, LIGHT_WOOD = 1, DARK_WOOD = 2 };

  // The pixel font's path, looked for once; empty when the file is missing (labels keep the
  // default font then).
  static const std::string& font();
  // The tile of a kind (0 paper, 1 light wood, 2 dark wood; others count as paper), made once.
  static std::shared_ptr<Texture> tile(int kind);
  static Image tile_image(int kind);
  // Repeats of a tile across a size.
  static float rep_for(float size) { return size * float(TEX_PX) / float(TILE); }
  static Vec2 rep_for(Vec2 size) { return Vec2(rep_for(size.x), rep_for(size.y)); }
  // Unshaded, nearest filtering with mipmaps, the tile repeated max(rep, 0.25) times per axis;
  // cached by kind and by rep rounded to quarters.
  static std::shared_ptr<StandardMaterial3D> sheet(int kind, Vec2 rep);
  // A flat rectangle of the kind's sheet, casting no shadow; tinted warm when lit.
  static std::unique_ptr<MeshInstance3D> quad(Vec2 size, int kind = PAPER, bool lit = false);
  // A pixel-art patch material: rounded, ragged-edged, alpha-tested, unshaded, seeded.
  static std::shared_ptr<StandardMaterial3D> ptile(Vec2i px, Color fill, Color edge, int edge_px, int round_px,
                                                   int seed, float ragged = 0.45f);
  static Image ptile_image(Vec2i px, Color fill, Color edge, int edge_px, int round_px, int seed,
                           float ragged = 0.45f);
  // A label of that font whose text is size metres tall; outline 4 unless the outline colour is
  // fully transparent.
  static std::unique_ptr<Label3D> ink(const std::string& font, int px, float size, Color colour, Color outline);
  // A rectangle of size with material at `at` under parent, casting no shadow.
  static MeshInstance3D* put(Node* parent, Vec2 size, Vec3 at, std::shared_ptr<Material> material);
  // s when it has at most n characters, else its first n - 1 and ".".
  static std::string clip(const std::string& s, int n);
};

}  // namespace vt
