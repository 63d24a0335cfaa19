#include "engine/scene3d/label_3d.h"

#include <map>
#include <set>

#include "engine/assets/surface_tool.h"
#include "engine/core/log.h"
#include "engine/render/rendering_server.h"

namespace vt {

namespace {
// Half the blank margin the font leaves round each glyph (Font::GLYPH_PAD).
constexpr float QUAD_MARGIN = float(Font::GLYPH_PAD) * 0.5f;

std::shared_ptr<Font> cached_font(const std::string& path, int size) {
  static std::map<std::pair<std::string, int>, std::weak_ptr<Font>> cache;
  auto key = std::make_pair(path, size);
  if (auto f = cache[key].lock()) return f;
  auto f = std::make_shared<Font>();
  if (!f->load(path, size)) {
    log_warn(strf("Label3D: cannot load font \"%s\"", path.c_str()));
    return nullptr;
  }
  cache[key] = f;
  return f;
}

// Labels in the tree. When one label's letters grow its font's atlas, labels updated earlier in
// the same frame hold quads for the old layout; one late pass that frame lays them all out again.
std::set<Label3D*>& live_labels() {
  static std::set<Label3D*> labels;
  return labels;
}
bool g_relayout_pending = false;

void relayout_all_later() {
  if (g_relayout_pending) return;
  g_relayout_pending = true;
  auto id = std::make_shared<int>(0);
  *id = RenderingServer::get().add_pre_draw(nullptr, [id] {
    g_relayout_pending = false;
    RenderingServer::get().remove_pre_draw(*id);
    for (Label3D* l : std::vector<Label3D*>(live_labels().begin(), live_labels().end())) l->update();
  });
}

// One texture per font, shared by every label that uses it and uploaded once per change of its
// atlas. Each font counts its own changes, so entries are keyed by the font itself.
std::shared_ptr<Texture> atlas_texture(const std::shared_ptr<Font>& f) {
  struct Entry {
    std::weak_ptr<Font> font;
    std::weak_ptr<Texture> texture;
    uint64_t version = 0;
  };
  static std::map<const Font*, Entry> cache;
  if (f->atlas().empty()) return nullptr;
  for (auto it = cache.begin(); it != cache.end();)
    it = it->second.font.expired() || it->second.texture.expired() ? cache.erase(it) : std::next(it);
  Entry& e = cache[f.get()];
  std::shared_ptr<Texture> tex = e.font.lock() == f ? e.texture.lock() : nullptr;
  if (!tex) {
    // Mipmapped: a letter drawn smaller than the font's size averages its strokes instead of
    // skipping texels, so "+" keeps its upright and "E" its foot far away.
    tex = Texture::from_image(f->atlas(), true);
    e = {f, tex, f->atlas_version()};
  } else if (e.version != f->atlas_version()) {
    tex->update(f->atlas());
    e.version = f->atlas_version();
  }
  return tex;
}

std::string encode_utf8(const std::vector<uint32_t>& cps, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) {
    uint32_t c = cps[i];
    if (c < 0x80) {
      s += char(c);
    } else if (c < 0x800) {
      s += char(0xC0 | (c >> 6));
      s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += char(0xE0 | (c >> 12));
      s += char(0x80 | ((c >> 6) & 0x3F));
      s += char(0x80 | (c & 0x3F));
    } else {
      s += char(0xF0 | (c >> 18));
      s += char(0x80 | ((c >> 12) & 0x3F));
      s += char(0x80 | ((c >> 6) & 0x3F));
      s += char(0x80 | (c & 0x3F));
    }
  }
  return s;
}
}  // namespace

Label3D::Label3D(std::string name, std::string t) : GeometryInstance3D(std::move(name)), text(std::move(t)) {}

Label3D::~Label3D() {
  live_labels().erase(this);
  if (_outline_instance && RenderingServer::alive()) RenderingServer::get().free(_outline_instance);
}

std::shared_ptr<Font> Label3D::font() {
  int size = std::clamp(font_size, 1, 1024);
  if (!_font || size != _font_key_size || font_path != _font_key_path) {
    _font = cached_font(font_path, size);
    _font_key_path = font_path;
    _font_key_size = size;
  }
  return _font;
}

std::vector<std::string> Label3D::lines() {
  std::vector<std::string> out;
  auto f = font();
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!autowrap || !f || width <= 0) {
      out.push_back(para);
    } else {
      // Greedy word wrap on spaces; a word wider than the line stands alone.
      std::vector<uint32_t> cps = Font::decode_utf8(para);
      size_t line_start = 0, last_space = std::string::npos;
      for (size_t i = 0; i <= cps.size(); ++i) {
        bool end = i == cps.size();
        if (!end && cps[i] != ' ') continue;
        std::string candidate = encode_utf8(cps, line_start, i);
        if (f->text_width(candidate) > width && last_space != std::string::npos) {
          out.push_back(encode_utf8(cps, line_start, last_space));
          line_start = last_space + 1;
        }
        last_space = i;
        if (end) out.push_back(encode_utf8(cps, line_start, cps.size()));
      }
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

float Label3D::text_width_pixels() {
  auto f = font();
  if (!f) return 0.0f;
  float w = 0.0f;
  for (const std::string& l : lines()) w = std::max(w, f->text_width(l));
  return w;
}

void Label3D::_rebuild() {
  auto f = font();
  if (!f) return;
  // The atlas size is part of the key: when any label's letters grow the shared atlas, every quad's
  // texture coordinates change with it.
  auto make_key = [&] {
    return strf("%s|%s|%d|%g|%d|%d|%d|%g|%d|%dx%d", text.c_str(), font_path.c_str(), font_size, pixel_size,
                outline_size, int(horizontal_alignment), int(vertical_alignment), width, int(autowrap),
                f->atlas().width(), f->atlas().height());
  };
  std::string key = make_key();
  bool glyphs_changed = key != _built_key;
  std::vector<std::string> ls;
  if (glyphs_changed) {
    ls = lines();
    // Rasterise every letter first, so growing the atlas cannot leave earlier quads pointing at
    // the old layout; then build the quads, then upload.
    Vec2i atlas_before(f->atlas().width(), f->atlas().height());
    for (const std::string& l : ls)
      for (uint32_t cp : Font::decode_utf8(l)) f->glyph(cp);
    if (Vec2i(f->atlas().width(), f->atlas().height()) != atlas_before) relayout_all_later();
    key = make_key();
  }
  if (glyphs_changed) {
    SurfaceTool text_st, outline_st;
    text_st.begin();
    outline_st.begin();
    float lh = f->line_height();
    float total_h = lh * float(ls.size());
    float y0 = vertical_alignment == VAlign::TOP ? 0.0f
               : vertical_alignment == VAlign::CENTER ? total_h * 0.5f
                                                      : total_h;
    int quads = 0;
    for (size_t li = 0; li < ls.size(); ++li) {
      float lw = f->text_width(ls[li]);
      float x = horizontal_alignment == HAlign::LEFT ? 0.0f : horizontal_alignment == HAlign::CENTER ? -lw * 0.5f : -lw;
      float baseline = y0 - f->ascent() - lh * float(li);
      for (uint32_t cp : Font::decode_utf8(ls[li])) {
        const Font::Glyph* g = f->glyph(cp);
        if (!g) continue;
        if (g->size.x > 0 && g->size.y > 0) {
          // The quad reaches QUAD_MARGIN pixels past the ink into the glyph's blank margin: a
          // minified letter spreads that far, and a quad cut at the ink would shave its edge strokes.
          const float m = QUAD_MARGIN;
          float gx = x + float(g->bearing.x) - m, gy = baseline + float(g->bearing.y) + m;
          float qw = float(g->size.x) + 2 * m, qh = float(g->size.y) + 2 * m;
          Vec2 du = (g->uv1 - g->uv0) / Vec2(glm::max(g->size, Vec2i(1))) * m;
          Vec2 u0 = g->uv0 - du, u1 = g->uv1 + du;
          auto quad = [&](SurfaceTool& st, float ox, float oy) {
            Vec3 p[4] = {{gx + ox, gy - qh + oy, 0}, {gx + qw + ox, gy - qh + oy, 0},
                         {gx + qw + ox, gy + oy, 0}, {gx + ox, gy + oy, 0}};
            Vec2 uv[4] = {{u0.x, u1.y}, {u1.x, u1.y}, {u1.x, u0.y}, {u0.x, u0.y}};
            const int idx[6] = {0, 1, 2, 0, 2, 3};
            for (int k : idx) {
              st.set_normal(Vec3(0, 0, 1));
              st.set_uv(uv[k]);
              st.add_vertex(p[k] * pixel_size);
            }
          };
          quad(text_st, 0, 0);
          if (outline_size > 0) {
            // Eight shifted copies make the outline ring.
            float o = float(outline_size) * 0.5f;
            const float dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {0.7f, 0.7f}, {-0.7f, 0.7f}, {0.7f, -0.7f}, {-0.7f, -0.7f}};
            for (auto& d : dirs) quad(outline_st, d[0] * o, d[1] * o);
          }
          ++quads;
        }
        x += g->advance;
      }
    }
    _mesh.reset();
    _outline_mesh.reset();
    if (quads > 0) {
      MeshData md;
      md.name = "label";
      md.add_surface(text_st.commit("text"));
      _mesh = Mesh::create(std::move(md));
      if (outline_size > 0) {
        MeshData od;
        od.name = "label_outline";
        od.add_surface(outline_st.commit("outline"));
        _outline_mesh = Mesh::create(std::move(od));
      }
    }
    _built_key = key;
  }
  _atlas = atlas_texture(f);
  auto setup = [&](std::shared_ptr<StandardMaterial3D>& m, const Color& c, int prio) {
    if (!m) m = StandardMaterial3D::create();
    m->albedo_color = c;
    m->albedo_texture = _atlas;
    m->unshaded = !shaded;
    m->transparency = alpha_cut ? Transparency::ALPHA_SCISSOR : Transparency::ALPHA;
    m->billboard = billboard;
    m->no_depth_test = no_depth_test;
    m->cull_mode = double_sided ? CullMode::DISABLED : CullMode::BACK;
    m->fixed_size = fixed_size;
    // The atlas has mipmaps: minified text is always filtered across them; the label's own
    // filter says only how a letter drawn larger than its raster looks.
    m->texture_filter = texture_filter == TextureFilter::NEAREST || texture_filter == TextureFilter::NEAREST_MIPMAP ||
                                texture_filter == TextureFilter::PIXEL_MIPMAP
                            ? TextureFilter::PIXEL_MIPMAP
                            : TextureFilter::SHARP_MIPMAP;
    m->texture_repeat = false;
    m->render_priority = prio;
  };
  setup(_mat, modulate_color, render_priority);
  Color oc = outline_modulate;
  oc.a *= modulate_color.a;  // fading the text fades its outline
  setup(_outline_mat, oc, outline_render_priority);
}

void Label3D::_sync_base(InstanceRecord& rec) {
  rec.base = _mesh ? _mesh->rid() : 0;
  rec.material_override = material_override() ? material_override()->rid() : (_mat ? _mat->rid() : 0);
}

bool Label3D::_look_is(const Look& l, const Font* f) const {
  return l.text == text && l.font_path == font_path && l.font_size == font_size && l.pixel_size == pixel_size &&
         l.outline_size == outline_size && l.outline_modulate == outline_modulate && l.modulate_color == modulate_color &&
         l.billboard == billboard && l.no_depth_test == no_depth_test && l.shaded == shaded &&
         l.double_sided == double_sided && l.alpha_cut == alpha_cut && l.fixed_size == fixed_size &&
         l.texture_filter == texture_filter && l.render_priority == render_priority &&
         l.outline_render_priority == outline_render_priority && l.horizontal_alignment == horizontal_alignment &&
         l.vertical_alignment == vertical_alignment && l.width == width && l.autowrap == autowrap && l.font == f &&
         (!f || (l.atlas_w == f->atlas().width() && l.atlas_h == f->atlas().height() &&
                 l.atlas_version == f->atlas_version()));
}

void Label3D::_take_look(Look& l, const Font* f) const {
  l.text = text;
  l.font_path = font_path;
  l.font_size = font_size;
  l.pixel_size = pixel_size;
  l.outline_size = outline_size;
  l.outline_modulate = outline_modulate;
  l.modulate_color = modulate_color;
  l.billboard = billboard;
  l.no_depth_test = no_depth_test;
  l.shaded = shaded;
  l.double_sided = double_sided;
  l.alpha_cut = alpha_cut;
  l.fixed_size = fixed_size;
  l.texture_filter = texture_filter;
  l.render_priority = render_priority;
  l.outline_render_priority = outline_render_priority;
  l.horizontal_alignment = horizontal_alignment;
  l.vertical_alignment = vertical_alignment;
  l.width = width;
  l.autowrap = autowrap;
  l.font = f;
  l.atlas_w = f ? f->atlas().width() : 0;
  l.atlas_h = f ? f->atlas().height() : 0;
  l.atlas_version = f ? f->atlas_version() : 0;
}

void Label3D::update() {
  // Nothing it is built from changed (a change of visibility anywhere above marks the record):
  // the records stand as they are.
  if (!_dirty && (_pushed_hidden || _look_is(_pushed, font().get()))) return;
  RenderingServer& rs = RenderingServer::get();
  if (!is_visible_in_tree()) {
    // A hidden label (a closed menu holds hundreds) keeps what it built and lays its text out
    // again once shown: it only has to stay out of the picture.
    if (InstanceRecord* m = rs.instance_get(_instance)) m->visible = false;
    if (InstanceRecord* o = rs.instance_get(_outline_instance)) o->visible = false;
    _pushed_hidden = true;
    _dirty = false;
    return;
  }
  _rebuild();
  _sync();
  InstanceRecord* main = rs.instance_get(_instance);
  InstanceRecord* out = rs.instance_get(_outline_instance);
  if (!main || !out) return;
  *out = *main;
  out->base = _outline_mesh ? _outline_mesh->rid() : 0;
  out->material_override = _outline_mat ? _outline_mat->rid() : 0;
  out->overlay = 0;
  out->visible = main->visible && outline_size > 0 && _outline_mesh;
  rs.instance_set_base(_outline_instance, out->base);
  // Taken after the build: its own letters may have grown the atlas.
  _take_look(_pushed, font().get());
  _dirty = false;
  _pushed_hidden = false;
}

void Label3D::enter_tree() {
  RenderingServer& rs = RenderingServer::get();
  if (!_outline_instance) _outline_instance = rs.instance_create();
  GeometryInstance3D::enter_tree();
  _dirty = true;
  update();
  _pre_draw = rs.add_pre_draw(this, [this] { update(); });
  live_labels().insert(this);
}

void Label3D::exit_tree() {
  live_labels().erase(this);
  RenderingServer& rs = RenderingServer::get();
  rs.remove_pre_draw(_pre_draw);
  _pre_draw = 0;
  rs.free(_outline_instance);
  _outline_instance = 0;
  GeometryInstance3D::exit_tree();
}

}  // namespace vt
