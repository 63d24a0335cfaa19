#pragma once
// Label3D: text in the world from a font's glyph atlas, as quads of pixel_size metres per pixel.
// The outline is a second draw with its own render priority, so text over water can order its
// backing and its letters separately.
#include <memory>
#include <string>

#include "engine/assets/font.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/geometry_instance_3d.h"

namespace vt {

class Label3D : public GeometryInstance3D {
 public:
  enum class HAlign { LEFT, CENTER, RIGHT };
  enum class VAlign { TOP, CENTER, BOTTOM };

  explicit Label3D(std::string name = "Label3D", std::string text = "");
  ~Label3D() override;
  std::string class_name() const override { return "Label3D"; }

  // Fields are read before each drawn frame; a change of text, font or layout rebuilds the quads,
  // and a frame in which neither they, the font's atlas nor the node's record changed costs a compare.
  std::string text;
  std::string font_path;  // empty: the default font
  int font_size = 32;
  float pixel_size = 0.005f;
  int outline_size = 12;
  Color outline_modulate{0, 0, 0, 1};
  Color modulate_color{1, 1, 1, 1};
  BillboardMode billboard = BillboardMode::DISABLED;
  bool no_depth_test = false;
  bool shaded = false;
  bool double_sided = true;
  bool alpha_cut = false;
  TextureFilter texture_filter = TextureFilter::LINEAR;  // of the glyph atlas; NEAREST keeps pixel fonts crisp
  bool fixed_size = false;
  int render_priority = 0;
  int outline_render_priority = -1;
  HAlign horizontal_alignment = HAlign::CENTER;
  VAlign vertical_alignment = VAlign::CENTER;
  float width = 500.0f;  // pixels; with autowrap, lines break to fit
  bool autowrap = false;

  // Width of the widest line, in pixels of the font and in metres.
  float text_width_pixels();
  float text_width() { return text_width_pixels() * pixel_size; }
  // The lines after wrapping.
  std::vector<std::string> lines();
  std::shared_ptr<Font> font();

  void enter_tree() override;
  void exit_tree() override;
  // Rebuilds and pushes what changed now (normally before each drawn frame).
  void update();

 protected:
  void _sync_base(InstanceRecord& rec) override;
  void _record_changed() override { _dirty = true; }
  AABB _base_aabb() const override { return _mesh ? _mesh->aabb() : AABB(); }

 private:
  // Everything a label's records are built from, besides the node's own instance record.
  struct Look {
    std::string text, font_path;
    int font_size = 0;
    float pixel_size = 0;
    int outline_size = 0;
    Color outline_modulate, modulate_color;
    BillboardMode billboard = BillboardMode::DISABLED;
    bool no_depth_test = false, shaded = false, double_sided = false, alpha_cut = false, fixed_size = false;
    TextureFilter texture_filter = TextureFilter::LINEAR;
    int render_priority = 0, outline_render_priority = 0;
    HAlign horizontal_alignment = HAlign::CENTER;
    VAlign vertical_alignment = VAlign::CENTER;
    float width = 0;
    bool autowrap = false;
    const Font* font = nullptr;
    int atlas_w = 0, atlas_h = 0;
    uint64_t atlas_version = 0;
  };
  bool _look_is(const Look& l, const Font* f) const;
  void _take_look(Look& l, const Font* f) const;
  void _rebuild();
  std::shared_ptr<Font> _font;
  std::string _font_key_path;
  int _font_key_size = 0;
  // What the records were last built from; dirty when the node's record changed since.
  Look _pushed;
  bool _dirty = true;
  bool _pushed_hidden = false;
  std::shared_ptr<Mesh> _mesh, _outline_mesh;
  std::shared_ptr<StandardMaterial3D> _mat, _outline_mat;
  std::shared_ptr<Texture> _atlas;  // the font's shared glyph texture
  std::string _built_key;
  RID _outline_instance = 0;
  int _pre_draw = 0;
};

}  // namespace vt
