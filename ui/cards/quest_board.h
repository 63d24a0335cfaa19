#pragma once
// QuestBoard: the wooden notice board headed "QUESTS". It lists up to six island quests of the
// quest book, those on offer above those under way; a fingertip or the laser selects a row and the
// one button takes the quest ("TAKE") or tracks it ("TRACK"). A host places it and fills
// `fingertips`; it refreshes whenever a quest changes.
//
// Its static side is the notice board's paper and wood art: the signs' pixel font, the seeded
// 32 x 32 tiles, their materials and quads, the pixel-art patches, ink labels and clipped texts. The
// world-space cards draw their backing and lettering with these too.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/assets/image.h"
#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/core/signal.h"
#include "ui/cards/ui_laser.h"

namespace vt {

class AudioPlayer3D;

class QuestBoard : public Node3D, public LaserTarget {
 public:
  static constexpr float W = 1.9f, H = 1.2f, Y = 1.5f;
  static constexpr float ROW_H = 0.11f, ROW_W = 1.72f, ROW0 = 0.17f;
  static constexpr int SLOTS = 6;
  static constexpr std::array<float, 4> COLS{-0.84f, -0.16f, 0.26f, 0.56f};
  static constexpr std::array<int, 4> COL_CH{16, 9, 7, 7};
  static constexpr Vec2 BTN{0.6f, 0.14f};
  static constexpr float BTN_Y = -0.515f;
  static constexpr float NEAR = 3.0f;
  static constexpr float TOUCH_DEPTH = 0.13f;
  static constexpr double FLASH = 0.2;
  static constexpr Color INK{0.12f, 0.07f, 0.03f, 1.0f};
  static constexpr Color CREAM{1.0f, 0.95f, 0.78f, 1.0f};
  static constexpr Color TEAL{0.05f, 0.42f, 0.45f, 1.0f};
  static constexpr Color YELLOW{1.0f, 0.8f, 0.2f, 1.0f};
  static constexpr Color WOOD_D{0.26f, 0.15f, 0.08f, 1.0f};
  static constexpr Color FRAME_TINT{0.75f, 0.55f, 0.38f, 1.0f};

  QuestBoard();
  ~QuestBoard() override;
  std::string class_name() const override { return "QuestBoard"; }

  // The two index fingertips in world space (none while a hand is not tracked). The host fills it.
  std::function<std::array<std::optional<Vec3>, 2>()> fingertips;
  // The frame's wood material; empty: the light wood sheet.
  std::function<std::shared_ptr<Material>(const Color& tint)> wood;
  std::array<std::string, SLOTS> note_qid{};
  std::array<bool, SLOTS> taken{};
  int selected = 0;
  Signal<std::string> tracked;

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;
  void refresh();
  void poke(int i);
  void press();
  void pin();
  std::optional<Vec3> laser_pick(const Vec3& from, const Vec3& dir) override;
  void laser_press(const Vec3& hit) override;
  // The row (0..5) or the button (SLOTS) a point in the board's frame touches; -1 for none.
  int item_at(const Vec3& local) const;
  bool button_shown() const;
  std::string button_text() const;
  std::string cell(int row, int col) const;
  bool row_shown(int row) const;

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

 private:
  void _build();
  void _paint();
  float _row_y(int i) const { return Y + ROW0 - float(i) * ROW_H; }
  bool _built = false;
  std::array<MeshInstance3D*, SLOTS> _rows{};
  std::array<std::array<Label3D*, 4>, SLOTS> _cells{};
  MeshInstance3D* _button = nullptr;
  Label3D* _button_label = nullptr;
  AudioPlayer3D* _rustle = nullptr;
  double _flash = 0.0;
  std::array<int, 2> _touching{-1, -1};
  std::optional<Transform3D> _pinned;
  int _quest_conn = -1;
};

}  // namespace vt
