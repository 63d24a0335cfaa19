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

  // Fields are read before each drawn frame; a change of text, font or layout rebuilds the quads.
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
  // Rebuilds and pushes now (normally before each drawn frame).
  void update();

 protected:
  void _sync_base(InstanceRecord& rec) override;
  AABB _base_aabb() const override { return _mesh ? _mesh->aabb() : AABB(); }

 private:
  void _rebuild();
  std::shared_ptr<Font> _font;
  std::string _font_key;
  std::shared_ptr<Mesh> _mesh, _outline_mesh;
  std::shared_ptr<StandardMaterial3D> _mat, _outline_mat;
  std::shared_ptr<Texture> _atlas;  // the font's shared glyph texture
  std::string _built_key;
  RID _outline_instance = 0;
  int _pre_draw = 0;
};

}  // namespace vt
