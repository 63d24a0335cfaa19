/*
 * Draws pixel art from seeded noise and uses it to build a quest board worked by fingertip or
 * laser. Entering the tree builds the parts once and then calls refresh(), which copies the quest
 * book into note_qid, taken and the cell labels and ends in _paint(), where visibility and colours
 * are set. Both kinds of input turn a point into a row or the button through item_at() and then
 * call poke() or press(). A press changes the quest book first and refreshes afterwards. The art
 * helpers are static, and sheets, tiles and quad meshes are cached and shared, so changing one
 * changes it for all its users.
 */
#include "ui/cards/quest_board.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/assets/font.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/math/rng.h"
#include "engine/render/mesh.h"
#include "engine/render/texture.h"

namespace vt {

namespace {

// Alpha is left alone, so shading never changes how a pixel passes the alpha test.
Color scaled(Color c, float k) { return Color(c.r * k, c.g * k, c.b * k, c.a); }

std::shared_ptr<Mesh> quad_mesh(Vec2 size) {
  // Few distinct sizes exist; one mesh each, keyed to a tenth of a millimetre.
  static std::map<std::pair<int, int>, std::shared_ptr<Mesh>> meshes;
  // A side of 1.74 m becomes 17400. Rounding keeps float noise in a size from creating a second
  // mesh.
  std::pair<int, int> key{int(std::lround(size.x * 10000.0f)), int(std::lround(size.y * 10000.0f))};
  auto& m = meshes[key];
  if (!m) {
    MeshData d;
    d.name = "art_quad";
    d.add_surface(PrimitiveMeshes::quad(size));
    m = Mesh::create(std::move(d));
  }
  return m;
}

}  // namespace

// The flag is set before the lookup, so a missing file is searched for and warned about only once.
const std::string& QuestBoard::font() {
  static bool looked = false;
  static std::string path;
  if (!looked) {
    looked = true;
    if (Paths::exists(Paths::globalize(FONT_PATH))) {
      path = FONT_PATH;
    } else {
      log_warn(strf("QuestBoard: no pixel font at \"%s\"; labels keep the default font", FONT_PATH));
    }
  }
  return path;
}

// The seed depends on the kind alone, so each kind gives the same picture on every run.
Image QuestBoard::tile_image(int kind) {
  if (kind < PAPER || kind > DARK_WOOD) kind = PAPER;
  static constexpr Color BASE[3] = {{0.93f, 0.85f, 0.66f}, {0.55f, 0.36f, 0.2f}, {0.36f, 0.22f, 0.12f}};
  Rng rng(uint64_t(911 + kind));
  Image img(TILE, TILE, Image::Format::RGB8);
  for (int y = 0; y < TILE; ++y)
    for (int x = 0; x < TILE; ++x) {
      Color c = BASE[kind];
      if (kind == PAPER) {
        float d = rng.randf() * 0.07f;
        // About one texel in forty becomes a darker fleck. The strongest darkening is 0.07 + 0.15,
        // which leaves a factor of 0.78.
        if (rng.randf() < 0.025f) d += 0.15f;
        c = scaled(c, 1.0f - d);
      } else {
        // The grain is a wave along y whose phase is bent by x, so the streaks wander instead of
        // running straight.
        float grain = 0.06f * std::sin(0.9f * float(y) + 1.5f * std::sin(0.4f * float(x)));
        c = scaled(c, 1.0f - (grain + rng.randf() * 0.06f));
        // Rows 0, 8, 16 and 24 become dark seams. The tile is 32 high, a multiple of 8, so the
        // spacing stays even where it repeats.
        if (y % 8 == 0) c = scaled(c, 0.65f);
      }
      img.set_pixel(x, y, c);
    }
  return img;
}

std::shared_ptr<Texture> QuestBoard::tile(int kind) {
  if (kind < PAPER || kind > DARK_WOOD) kind = PAPER;
  static std::shared_ptr<Texture> tiles[3];
  if (!tiles[kind]) tiles[kind] = Texture::from_image(tile_image(kind), true);
  return tiles[kind];
}

std::shared_ptr<StandardMaterial3D> QuestBoard::sheet(int kind, Vec2 rep) {
  if (kind < PAPER || kind > DARK_WOOD) kind = PAPER;
  // The floor of 0.25 makes each rounded key part at least 1, so the UV scale can't become zero.
  Vec2 r(std::max(rep.x, 0.25f), std::max(rep.y, 0.25f));
  std::tuple<int, int, int> key{kind, int(std::lround(r.x * 4.0f)), int(std::lround(r.y * 4.0f))};
  static std::map<std::tuple<int, int, int>, std::shared_ptr<StandardMaterial3D>> sheets;
  auto& m = sheets[key];
  if (!m) {
    m = StandardMaterial3D::create();
    m->name = "art_sheet";
    m->unshaded = true;
    m->albedo_texture = tile(kind);
    m->texture_filter = TextureFilter::NEAREST_MIPMAP;
    m->texture_repeat = true;
    // The scale comes from the key and not from r, so a cached sheet doesn't depend on which
    // caller asked first. A quad of 1.8 x 1.16 m wants 9 x 5.8 repeats; 5.8 * 4 rounds to 23,
    // which gives 5.75.
    m->uv_scale = Vec3(float(std::get<1>(key)) / 4.0f, float(std::get<2>(key)) / 4.0f, 1.0f);
  }
  return m;
}

std::unique_ptr<MeshInstance3D> QuestBoard::quad(Vec2 size, int kind, bool lit) {
  auto q = std::make_unique<MeshInstance3D>("ArtQuad");
  q->set_mesh(quad_mesh(size));
  std::shared_ptr<StandardMaterial3D> m = sheet(kind, rep_for(size));
  if (lit) {
    // The lit look is a tinted copy, cached beside the plain one.
    static std::map<const Material*, std::shared_ptr<StandardMaterial3D>> lit_sheets;
    // The raw pointer is a lasting key because the map in sheet() keeps each plain material alive.
    // Tinting a duplicate keeps the warm colour off the unlit quads that share the original.
    auto& l = lit_sheets[m.get()];
    if (!l) {
      l = std::static_pointer_cast<StandardMaterial3D>(m->duplicate());
      l->albedo_color = LIT_TINT;
    }
    m = l;
  }
  q->set_material_override(m);
  q->set_cast_shadow(ShadowCasting::OFF);
  return q;
}

// Works pixel by pixel: cut the rounded corners, drop some of the outermost pixels at random, then
// colour what is left as rim or fill. The radius is limited to half the shorter side so that
// opposite corners can't overlap.
Image QuestBoard::ptile_image(Vec2i px, Color fill, Color edge, int edge_px, int round_px, int seed, float ragged) {
  int w = std::max(px.x, 1), h = std::max(px.y, 1);
  Image img(w, h, Image::Format::RGBA8);
  Rng rng{static_cast<uint64_t>(static_cast<int64_t>(seed))};
  int r = std::clamp(round_px, 0, std::min(w, h) / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Distance into a rounded corner, measured from the corner circle's centre.
      int cx = x < r ? r - 1 - x : (x >= w - r ? x - (w - r) : -1);
      // -1 means the pixel is outside the corner bands on that axis; only a pixel inside both
      // bands belongs to a corner. With a radius of 0 no pixel does.
      int cy = y < r ? r - 1 - y : (y >= h - r ? y - (h - r) : -1);
      bool in_corner = cx >= 0 && cy >= 0;
      float cd = in_corner ? std::sqrt(float(cx * cx + cy * cy)) : 0.0f;
      // Random draws happen for every pixel in the same order, so one seed gives one picture.
      float drop = rng.randf();
      float shade = rng.randf() * 0.07f;
      // With radius 3, pixel (0, 0) has cx = cy = 2 and cd = 2.83, above 2.5, so it is cut. Pixel
      // (1, 0) has cd = 2.24 and stays, though as an outer pixel it may still be dropped below.
      if (in_corner && cd > float(r) - 0.5f) {
        img.set_pixel(x, y, Color(0, 0, 0, 0));
        continue;
      }
      bool outer = x == 0 || y == 0 || x == w - 1 || y == h - 1 || (in_corner && cd > float(r) - 1.5f);
      // At the default of 0.45 a little under half of the outer pixels vanish; 0 keeps them all.
      if (outer && drop < ragged) {
        img.set_pixel(x, y, Color(0, 0, 0, 0));
        continue;
      }
      int border = std::min(std::min(x, y), std::min(w - 1 - x, h - 1 - y));
      // An edge_px of 0 gives no rim, since border is never negative and the corner test then
      // matches only pixels already cut.
      bool rim = border < edge_px || (in_corner && cd > float(r) - 0.5f - float(edge_px));
      Color c = rim ? edge : fill;
      if (!rim && y == h - 1 - edge_px) c = scaled(c, 0.88f);
      c = scaled(c, 1.0f - shade);
      // This overrides the alpha of fill and edge, so only cut corners and dropped outer pixels
      // are transparent.
      c.a = 1.0f;
      img.set_pixel(x, y, c);
    }
  return img;
}

// Each call draws a new texture and material with no cache, so a caller that needs a patch
// repeatedly should keep the result, as _paint() does. Pixels are either fully opaque or fully
// clear, which is why a cut-off of 0.5 separates them.
std::shared_ptr<StandardMaterial3D> QuestBoard::ptile(Vec2i px, Color fill, Color edge, int edge_px, int round_px,
                                                      int seed, float ragged) {
  auto m = StandardMaterial3D::create();
  m->name = "art_patch";
  m->unshaded = true;
  m->albedo_texture = Texture::from_image(ptile_image(px, fill, edge, edge_px, round_px, seed, ragged), true);
  m->texture_filter = TextureFilter::NEAREST_MIPMAP;
  m->texture_repeat = false;
  m->transparency = Transparency::ALPHA_SCISSOR;
  m->alpha_scissor_threshold = 0.5f;
  return m;
}

std::unique_ptr<Label3D> QuestBoard::ink(const std::string& font, int px, float size, Color colour, Color outline) {
  auto l = std::make_unique<Label3D>("Ink");
  l->font_path = font;
  l->font_size = std::max(px, 1);
  // Dividing by the font size keeps the height in metres independent of px: 0.18 m at 32 gives
  // 0.005625 m per font pixel. px only sets how finely the glyphs are drawn.
  l->pixel_size = size / float(std::max(px, 1));
  l->modulate_color = colour;
  l->outline_modulate = outline;
  l->outline_size = outline.a > 0.0f ? 4 : 0;
  l->double_sided = false;
  l->autowrap = false;
  l->texture_filter = TextureFilter::NEAREST;
  return l;
}

MeshInstance3D* QuestBoard::put(Node* parent, Vec2 size, Vec3 at, std::shared_ptr<Material> material) {
  if (!parent) return nullptr;
  auto* q = parent->create_child<MeshInstance3D>("ArtPut");
  q->set_mesh(quad_mesh(size));
  q->set_material_override(std::move(material));
  q->set_position(at);
  q->set_cast_shadow(ShadowCasting::OFF);
  return q;
}

// Counts characters, not bytes, so a multi-byte letter is never split. With n = 16, "Gather
// driftwood logs" becomes "Gather driftwoo.", again 16 characters.
std::string QuestBoard::clip(const std::string& s, int n) {
  std::vector<uint32_t> cps = Font::decode_utf8(s);
  if (int(cps.size()) <= n) return s;
  // Cut at a character boundary: the byte offset of the (n - 1)-th character.
  size_t keep = size_t(std::max(n - 1, 0)), at = 0, seen = 0;
  while (at < s.size() && seen < keep) {
    unsigned char c = static_cast<unsigned char>(s[at]);
    // The lead byte tells the sequence length. A sequence broken off at the end can push the
    // offset past the string, hence the min() below.
    at += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    ++seen;
  }
  return s.substr(0, std::min(at, s.size())) + ".";
}

}  // namespace vt

// --- the board itself ------------------------------------------------------------------------------

#include "engine/audio/audio_player_3d.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "game/progress/quest_state.h"
#include "game/rules/quest_book.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/paper_sfx.h"

namespace vt {

namespace {

std::shared_ptr<Mesh> box_mesh(const Vec3& size, std::shared_ptr<Material> m) {
  MeshData d;
  d.name = "board_box";
  d.add_surface(PrimitiveMeshes::box(size));
  auto mesh = Mesh::create(std::move(d));
  mesh->set_surface_material(0, std::move(m));
  return mesh;
}

// Turns "120 gold" into "120g", which fits the seven characters of the reward column where the
// long form would be clipped.
std::string short_reward(std::string s) {
  const std::string gold = " gold";
  for (size_t at = s.find(gold); at != std::string::npos; at = s.find(gold, at)) s.replace(at, gold.size(), "g");
  return s;
}

// Numbers are written out as text, so a numeric reward still shows. A missing field or another
// JSON type gives an empty string.
std::string text_of(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return "";
}

}  // namespace

QuestBoard::QuestBoard() : Node3D("QuestBoard") {
  set_process(true);
  add_to_group(Panel3D::CARDS);
}

QuestBoard::~QuestBoard() = default;

void QuestBoard::enter_tree() {
  Node3D::enter_tree();
  // The parts survive leaving the tree, so they are built only on the first entry. This must come
  // before refresh(), which does nothing until they exist.
  if (!_built) _build();
  UiLaser::add(this);
  QuestState::events().changed.connect(this, [this](const std::string&) { refresh(); });
  refresh();
}

void QuestBoard::exit_tree() {
  UiLaser::remove(this);
  Node3D::exit_tree();
}

// The origin is on the ground: a post 2.22 m tall centred at 1.11 starts at y = 0. The wood hook
// is read only here, so the host has to set it before the board enters the tree.
void QuestBoard::_build() {
  _built = true;
  // The frame: two posts, the board and a cap, with box colliders on one wooden body.
  std::shared_ptr<Material> frame = wood ? wood(FRAME_TINT) : nullptr;
  if (!frame) frame = sheet(LIGHT_WOOD, Vec2(rep_for(1.0f)));
  auto* body = create_child<StaticBody3D>("BoardBody");
  body->set_collision_layer(1);
  body->set_meta("surface", std::string("wood"));
  struct Part {
    Vec3 size, at;
  };
  const Part parts[] = {{Vec3(0.12f, 2.22f, 0.12f), Vec3(-0.87f, 1.11f, -0.12f)},
                        {Vec3(0.12f, 2.22f, 0.12f), Vec3(0.87f, 1.11f, -0.12f)},
                        {Vec3(W, H, 0.06f), Vec3(0.0f, Y, -0.06f)},
                        {Vec3(2.14f, 0.07f, 0.24f), Vec3(0.0f, 2.16f, -0.06f)}};
  for (const Part& p : parts) {
    auto* mi = create_child<MeshInstance3D>("Frame");
    mi->set_mesh(box_mesh(p.size, frame));
    mi->set_position(p.at);
    body->create_child<CollisionShape3D>("Box", Shape3D::box(p.size))->set_position(p.at);
  }
  // The paper, the title bar and its title.
  auto paper = quad(Vec2(1.8f, 1.16f), PAPER);
  // The flat layers are stacked by depth, paper at 0.02, plates at 0.025 and lettering at 0.03, so
  // that they don't fight for the same depth.
  paper->set_position(Vec3(0.0f, Y, 0.02f));
  add_child(std::move(paper));
  const std::string& f = font();
  put(this, Vec2(1.74f, 0.2f), Vec3(0.0f, 1.93f, 0.025f), ptile(Vec2i(70, 8), YELLOW, Color(0.7f, 0.42f, 0.06f, 1.0f), 1, 3, 12));
  auto title = ink(f, 32, 0.18f, Color(0.22f, 0.1f, 0.03f, 1.0f), Color(1.0f, 0.95f, 0.7f, 1.0f));
  title->text = "QUESTS";
  title->set_position(Vec3(0.0f, 1.93f, 0.03f));
  add_child(std::move(title));
  // Column heads and the rule under them.
  const char* heads[] = {"QUEST", "GIVER", "ISLAND", "REWARD"};
  for (int c = 0; c < 4; ++c) {
    auto h = ink(f, 16, 0.06f, WOOD_D, Color(0, 0, 0, 0));
    h->text = heads[c];
    h->horizontal_alignment = Label3D::HAlign::LEFT;
    h->set_position(Vec3(COLS[size_t(c)] + 0.01f, 1.79f, 0.03f));
    add_child(std::move(h));
  }
  auto rule = StandardMaterial3D::create();
  rule->unshaded = true;
  rule->albedo_color = WOOD_D;
  put(this, Vec2(ROW_W, 0.012f), Vec3(0.0f, 1.74f, 0.025f), rule);
  // Six rows of four cells.
  for (int i = 0; i < SLOTS; ++i) {
    // The strips and the button start without a material; _paint() assigns one according to the
    // selection.
    _rows[size_t(i)] = put(this, Vec2(ROW_W, 0.104f), Vec3(0.0f, _row_y(i), 0.025f), nullptr);
    for (int c = 0; c < 4; ++c) {
      auto cell = ink(f, 16, 0.075f, INK, Color(0, 0, 0, 0));
      cell->horizontal_alignment = Label3D::HAlign::LEFT;
      cell->set_position(Vec3(COLS[size_t(c)] + 0.01f, _row_y(i), 0.03f));
      _cells[size_t(i)][size_t(c)] = add_child(std::move(cell));
    }
  }
  // The centre is at y = 0.985, so the button reaches up to 1.055, while the lowest row's touch
  // area ends at 1.065. The two stay 1 cm apart.
  _button = put(this, BTN, Vec3(0.0f, Y + BTN_Y, 0.025f), nullptr);
  auto label = ink(f, 24, 0.11f, CREAM, Color(0.02f, 0.15f, 0.16f, 1.0f));
  label->set_position(Vec3(0.0f, Y + BTN_Y, 0.03f));
  _button_label = add_child(std::move(label));
  _rustle = PaperSfx::player(this);
  if (_rustle) _rustle->set_position(Vec3(0.0f, Y, 0.05f));
}

void QuestBoard::refresh() {
  if (!_built) return;
  // Read the selected id before the rows are cleared. An id, unlike an index, still finds the
  // quest when its row moves. The clamp is needed because selected is public.
  const std::string keep = note_qid[size_t(std::clamp(selected, 0, SLOTS - 1))];
  const Json& all = QuestBook::all();
  int todo = 0;
  if (all.is_array())
    for (const Json& row : all) todo += QuestBook::tab_of(row) == QuestBook::TODO;
  // An empty qid marks a free row; row_shown() and everything built on it rely on that.
  note_qid.fill("");
  taken.fill(false);
  int used = 0;
  // Quests under way reserve their rows first, although they are listed below the offers. With two
  // under way at most four offers fit; with six or more, none do.
  const int offer_room = SLOTS - std::min(todo, SLOTS);
  // Takes the next free row without checking, so both loops test used < SLOTS before calling it.
  auto fill = [&](const Json& row, bool under_way) {
    const size_t i = size_t(used++);
    note_qid[i] = text_of(row, "qid");
    taken[i] = under_way;
    const std::array<std::string, 4> texts{text_of(row, "title"), text_of(row, "giver"), text_of(row, "island"),
                                           short_reward(text_of(row, "reward"))};
    for (int c = 0; c < 4; ++c) _cells[i][size_t(c)]->text = clip(texts[size_t(c)], COL_CH[size_t(c)]);
  };
  if (all.is_array()) {
    int offered = 0;
    for (const Json& row : all)
      if (used < SLOTS && offered < offer_room && QuestBook::tab_of(row) == QuestBook::NEW) {
        fill(row, false);
        ++offered;
      }
    for (const Json& row : all)
      if (used < SLOTS && QuestBook::tab_of(row) == QuestBook::TODO) fill(row, true);
  }
  for (int i = used; i < SLOTS; ++i)
    for (Label3D* l : _cells[size_t(i)]) l->text.clear();
  // The selection: the remembered quest, else the tracked one, else the first row.
  selected = 0;
  // On the first call there is no remembered id, so the tracked quest is picked if it is on the
  // board.
  const std::string track = QuestBook::tracked();
  bool found = false;
  for (int i = 0; i < SLOTS && !keep.empty(); ++i)
    if (note_qid[size_t(i)] == keep) selected = i, found = true;
  for (int i = 0; i < SLOTS && !found && !track.empty(); ++i)
    if (note_qid[size_t(i)] == track) selected = i, found = true;
  _paint();
}

bool QuestBoard::row_shown(int i) const { return i >= 0 && i < SLOTS && !note_qid[size_t(i)].empty(); }

bool QuestBoard::button_shown() const { return row_shown(selected); }

std::string QuestBoard::button_text() const { return row_shown(selected) && taken[size_t(selected)] ? "TRACK" : "TAKE"; }

std::string QuestBoard::cell(int row, int col) const {
  if (row < 0 || row >= SLOTS || col < 0 || col > 3) return "";
  return _cells[size_t(row)][size_t(col)] ? _cells[size_t(row)][size_t(col)]->text : "";
}

// Uses the row, cell and button pointers unchecked, so it may run only after _build(). The patches
// are made once and shared by all boards.
void QuestBoard::_paint() {
  static const auto clear = ptile(Vec2i(64, 4), Color(0, 0, 0, 0), Color(0, 0, 0, 0), 0, 0, 21, 0.0f);
  static const auto stripe = ptile(Vec2i(64, 4), Color(0.78f, 0.6f, 0.36f, 1.0f), Color(0.78f, 0.6f, 0.36f, 1.0f), 0, 0, 22);
  static const auto teal = ptile(Vec2i(64, 4), TEAL, Color(0.02f, 0.22f, 0.24f, 1.0f), 1, 0, 23);
  static const auto btn = ptile(Vec2i(24, 6), TEAL, Color(0.02f, 0.2f, 0.22f, 1.0f), 1, 3, 31);
  static const auto btn_down = ptile(Vec2i(24, 6), YELLOW, Color(0.7f, 0.42f, 0.06f, 1.0f), 1, 3, 32);
  for (int i = 0; i < SLOTS; ++i) {
    const bool shown = row_shown(i);
    MeshInstance3D* r = _rows[size_t(i)];
    // Unselected even rows hide their strip and show the bare paper, which gives the alternating
    // stripes.
    r->set_visible(shown && (i == selected || i % 2 == 1));
    r->set_material_override(i == selected ? teal : i % 2 == 1 ? stripe : clear);
    for (Label3D* l : _cells[size_t(i)]) {
      l->set_visible(shown);
      l->modulate_color = i == selected ? CREAM : INK;
      l->outline_modulate = i == selected ? Color(0.02f, 0.15f, 0.16f, 1.0f) : Color(0, 0, 0, 0);
      l->outline_size = i == selected ? 4 : 0;
    }
  }
  const bool b = button_shown();
  _button->set_visible(b);
  _button_label->set_visible(b);
  _button->set_material_override(_flash > 0.0 ? btn_down : btn);
  _button_label->text = button_text();
}

void QuestBoard::poke(int i) {
  if (!row_shown(i)) return;
  selected = i;
  if (_rustle) _rustle->play();
  _paint();
}

// The id is copied because refresh() rewrites note_qid. The flash is set before refresh() so that
// its repaint already shows the pressed button. The signal goes out last, for taking as well as
// tracking, when the board is up to date.
void QuestBoard::press() {
  if (!row_shown(selected)) return;
  _flash = FLASH;
  if (_rustle) _rustle->play();
  const std::string qid = note_qid[size_t(selected)];
  if (taken[size_t(selected)])
    QuestBook::track(qid);
  else
    QuestBook::accept(qid);
  refresh();
  tracked.emit(qid);
}

// Points on or behind the face don't count, nor do those 0.13 m or more in front. Row areas are as
// tall as the row spacing, so they leave no gaps: y = 1.60 is 0.07 from row 0 but 0.04 from row 1,
// giving 1. Empty rows can't be hit.
int QuestBoard::item_at(const Vec3& local) const {
  if (local.z <= 0.0f || local.z >= TOUCH_DEPTH) return -1;
  if (button_shown() && std::fabs(local.x) <= BTN.x / 2 && std::fabs(local.y - (Y + BTN_Y)) <= BTN.y / 2) return SLOTS;
  for (int i = 0; i < SLOTS; ++i)
    if (row_shown(i) && std::fabs(local.x) <= ROW_W / 2 && std::fabs(local.y - _row_y(i)) <= ROW_H / 2) return i;
  return -1;
}

void QuestBoard::process(double dt) {
  if (_pinned && global_transform() != *_pinned) set_global_transform(*_pinned);
  if (_flash > 0.0) {
    _flash -= dt;
    // Repaint once when the flash runs out, otherwise the button would keep its pressed colour.
    if (_flash <= 0.0) _paint();
  }
  if (!fingertips) return;
  const auto tips = fingertips();
  const Transform3D inv = global_transform().affine_inverse();
  for (int h = 0; h < 2; ++h) {
    int item = -1;
    if (tips[size_t(h)] && glm::length(*tips[size_t(h)] - global_position()) <= NEAR) item = item_at(inv.xform(*tips[size_t(h)]));
    // Acts only when a finger arrives on a different item, so a resting finger triggers once while
    // sliding to the next row selects that one. Leaving the board or losing tracking stores -1,
    // which allows the same item to be touched again. Each hand is followed separately.
    if (item >= 0 && item != _touching[size_t(h)]) {
      if (item == SLOTS)
        press();
      else
        poke(item);
    }
    _touching[size_t(h)] = item;
  }
}

// From here on process() puts the board back at this transform whenever it has moved, so a
// deliberate move needs another pin() before the next frame.
void QuestBoard::pin() { _pinned = global_transform(); }

std::optional<Vec3> QuestBoard::laser_pick(const Vec3& from, const Vec3& dir) {
  const Transform3D g = global_transform();
  if (glm::length(from - g.origin) > 5.0f) return std::nullopt;
  const Vec3 n = safe_normalize(g.basis.z(), Vec3(0, 0, 1));
  const float into = glm::dot(dir, n);
  // The ray runs parallel to the face or comes from behind. This also keeps the division below
  // away from zero.
  if (into >= 0.0f) return std::nullopt;
  const float t = glm::dot(g.origin - from, n) / into;
  // t counts lengths of dir, which need not be a unit vector. From 2 m in front with dir (0, 0,
  // -2), t is 1 and the distance is 2 m.
  if (t < 0.0f || t * glm::length(dir) > UiLaser::RANGE) return std::nullopt;
  const Vec3 hit = from + dir * t;
  // Just in front of the face, where a fingertip would touch.
  Vec3 local = g.affine_inverse().xform(hit);
  // The hit lies in the plane z = 0, which item_at() would reject.
  local.z = 0.01f;
  if (item_at(local) < 0) return std::nullopt;
  return hit;
}

// Works out the item again from the hit point, so it needs no state from laser_pick(). It bypasses
// _touching, so every laser press acts, even on the same item.
void QuestBoard::laser_press(const Vec3& hit) {
  Vec3 local = global_transform().affine_inverse().xform(hit);
  local.z = 0.01f;
  const int item = item_at(local);
  if (item == SLOTS)
    press();
  else if (item >= 0)
    poke(item);
}

}  // namespace vt
