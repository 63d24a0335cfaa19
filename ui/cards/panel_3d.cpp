/*
 * Draws cards out of reusable nodes and turns fingertip and mouse input into button presses. A
 * redraw starts with clear_items, which parks the present nodes in per-kind spare lists; card,
 * text and button then take from those lists before making anything new, and a deferred pass hides
 * what was left over. _items holds the present drawing in draw order, and both kinds of press look
 * for their buttons there. desk_fit stands apart: it computes a transform from its arguments
 * alone.
 */
#include "ui/cards/panel_3d.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "ui/cards/held_float.h"
#include "ui/cards/quest_board.h"

namespace vt {

namespace {

// Indexed by the Pool enum, so the order here has to match CARD, TEXT, BUTTON. clear_items also
// finds a node's pool by these names.
constexpr const char* POOL_NAMES[3] = {"card", "text", "button"};

// A rounded patch keeps what it shows, so an unchanged look is never written again.
class RoundedPatch : public MeshInstance3D {
 public:
  RoundedPatch() : MeshInstance3D("Patch") {}
  std::string class_name() const override { return "RoundedPatch"; }
  Panel3D::PatchLook look;
};

// The tried flag remembers a failed load too, so a missing shader is looked for and warned about
// once, not on each new patch.
std::shared_ptr<Shader> panel_shader() {
  static bool tried = false;
  static std::shared_ptr<Shader> shader;
  if (!tried) {
    tried = true;
    shader = Shader::load(Panel3D::SHADER_PATH);
    if (!shader) log_warn(strf("Panel3D: no rounded-panel shader at \"%s\"; patches are drawn square", Panel3D::SHADER_PATH));
  }
  return shader;
}

// Sizes are keyed in steps of 0.0001, so 0.16 becomes 1600 and sizes that round alike share one
// mesh. The map holds on to each mesh it makes.
std::shared_ptr<Mesh> patch_mesh(Vec2 size) {
  static std::map<std::pair<int, int>, std::shared_ptr<Mesh>> meshes;
  std::pair<int, int> key{int(std::lround(size.x * 10000.0f)), int(std::lround(size.y * 10000.0f))};
  auto& m = meshes[key];
  if (!m) {
    MeshData d;
    d.name = "panel_patch";
    d.add_surface(PrimitiveMeshes::quad(Vec2(std::max(size.x, 1e-4f), std::max(size.y, 1e-4f))));
    m = Mesh::create(std::move(d));
  }
  return m;
}

// The radius is held to half the shorter side: a patch 0.16 by 0.03 gets at most 0.015.
void paint_patch(RoundedPatch* p, Vec2 size, Color fill, float radius) {
  float r = std::clamp(radius, 0.0f, std::min(size.x, size.y) * 0.5f);
  Color rim = darkened(fill, 0.42f);
  if (p->look.size != size) {
    p->set_mesh(patch_mesh(size));
  }
  // Each patch has a material of its own, because fill, rim, size and radius are set on the
  // material and differ between patches.
  auto mat = p->material_override();
  if (!mat) {
    if (auto sh = panel_shader()) {
      mat = ShaderMaterial::create(sh);
    } else {
      mat = StandardMaterial3D::create();
      static_cast<StandardMaterial3D*>(mat.get())->unshaded = true;
    }
    p->set_material_override(mat);
  }
  if (mat->kind() == Material::Kind::SHADER) {
    auto* sm = static_cast<ShaderMaterial*>(mat.get());
    if (p->look.fill != fill) sm->set_param("fill", fill);
    if (p->look.rim != rim) sm->set_param("rim", rim);
    if (p->look.size != size) sm->set_param("size", size);
    if (p->look.radius != r) sm->set_param("radius", r);
  } else {
    static_cast<StandardMaterial3D*>(mat.get())->albedo_color = fill;
  }
  // Recorded last, since the comparisons above need the look of the previous call.
  p->look = {size, fill, rim, r};
}

}  // namespace

// These boards are plain children outside _items, so clear_items leaves them standing. Each call
// adds another set, so call it once per card.
void Panel3D::setup_beige(Vec2 panel_size) {
  size = panel_size;
  auto frame = QuestBoard::quad(panel_size + Vec2(FRAME_GROW), QuestBoard::DARK_WOOD);
  frame->set_name("Frame");
  frame->set_position(Vec3(0, 0, -0.003f));
  add_child(std::move(frame));
  auto paper = QuestBoard::quad(panel_size, QuestBoard::PAPER);
  paper->set_name("Paper");
  paper->set_position(Vec3(0, 0, -0.002f));
  add_child(std::move(paper));
  // Seen from behind a card is a board: its wooden back hides the texts, buttons and item models on
  // its face, which would otherwise float in the air there, the texts mirrored.
  auto back = QuestBoard::quad(panel_size + Vec2(FRAME_GROW), QuestBoard::DARK_WOOD);
  back->set_name("Back");
  back->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), PI), Vec3(0, 0, -0.003f)));
  add_child(std::move(back));
}

void Panel3D::pixel_font(Label3D* label) {
  if (!label) return;
  const std::string& f = QuestBoard::font();
  if (!f.empty()) label->font_path = f;
  label->texture_filter = TextureFilter::NEAREST;
}

std::unique_ptr<MeshInstance3D> Panel3D::rounded_quad(Vec2 size, Color fill, Vec3 position, float radius) {
  auto p = std::make_unique<RoundedPatch>();
  // Values no real look has, so the first paint writes every parameter. A starting size of zero
  // would match a zero-sized patch and leave it without a mesh.
  p->look.size = Vec2(-1.0f);
  p->look.fill = Color(-1, -1, -1, -1);
  p->look.rim = Color(-1, -1, -1, -1);
  p->look.radius = -1.0f;
  paint_patch(p.get(), size, fill, radius);
  p->set_position(position);
  p->set_cast_shadow(ShadowCasting::OFF);
  return p;
}

void Panel3D::reshape_quad(MeshInstance3D* patch, Vec2 size, Color fill, float radius) {
  if (auto* p = dynamic_cast<RoundedPatch*>(patch)) paint_patch(p, size, fill, radius);
}

Panel3D::PatchLook Panel3D::patch_look(const MeshInstance3D* patch) {
  if (auto* p = dynamic_cast<const RoundedPatch*>(patch)) return p->look;
  return PatchLook{};
}

// Takes the most recently parked spare. One that has died or been moved to another parent is
// dropped from the list and the next is tried; null tells the adder to make a new node.
Node3D* Panel3D::_take(Pool pool) {
  auto& spares = _spares[size_t(pool)];
  while (!spares.empty()) {
    ObjectRef<Node3D> ref = spares.back();
    spares.pop_back();
    Node3D* n = ref.get();
    if (!n || n->parent() != this) continue;
    // As good as new: no transform, shown, and only the kind and surface tags. Texts and patches
    // have no per-frame work of their own; a button's reset starts its animation.
    n->set_transform(Transform3D());
    n->show();
    n->remove_meta_if([](const std::string& k) { return k != KIND && k != "surface"; });
    return n;
  }
  return nullptr;
}

MeshInstance3D* Panel3D::card(Vec2 size, Vec2 position, Color fill, float z) {
  auto* n = static_cast<MeshInstance3D*>(_take(CARD));
  if (n) {
    reshape_quad(n, size, fill, CARD_RADIUS);
  } else {
    auto made = rounded_quad(size, fill, Vec3(0.0f), CARD_RADIUS);
    made->set_meta(KIND, std::string(POOL_NAMES[CARD]));
    n = add_child(std::move(made));
  }
  n->set_position(Vec3(position.x, position.y, z));
  _items.emplace_back(n);
  return n;
}

Label3D* Panel3D::text(const std::string& t, Vec2 position, int font, Label3D::HAlign alignment, float width) {
  auto* l = static_cast<Label3D*>(_take(TEXT));
  if (l) {
    // _take leaves a label's wrapping as its last use set it, so the defaults are put back here.
    l->width = float(TEXT_WIDTH);
    l->autowrap = false;
    l->set_scale(Vec3(1.0f));
  } else {
    l = create_child<Label3D>("Text");
    l->set_meta(KIND, std::string(POOL_NAMES[TEXT]));
  }
  l->text = t;
  l->font_size = font;
  l->pixel_size = PX;
  l->outline_size = 0;
  l->modulate_color = INK;
  l->double_sided = false;
  l->horizontal_alignment = alignment;
  pixel_font(l);
  Vec3 at(position.x, position.y, 0.002f);
  // The width comes in metres and the label wants font pixels: 0.18 / 0.0009 = 200. For wrapped
  // left-aligned text, position names the middle of the column, so at x = 0 that label is anchored
  // at -0.09.
  if (width > 0.0f) {
    l->autowrap = true;
    l->width = width / PX;
    if (alignment == Label3D::HAlign::LEFT) at.x -= width * 0.5f;
  }
  l->set_position(at);
  _items.emplace_back(l);
  return l;
}

UiButton* Panel3D::button(const std::string& t, Vec2 position, Vec2 bsize, Color colour,
                          std::function<void()> callback, int font) {
  Vec3 box(bsize.x, bsize.y, UiButton::DEPTH);
  auto* b = static_cast<UiButton*>(_take(BUTTON));
  if (b) {
    b->reset(box, t, colour, font);
  } else {
    b = create_child<UiButton>("Button");
    b->set_meta(KIND, std::string(POOL_NAMES[BUTTON]));
    b->setup(box, t, colour, font);
    b->make_card();
  }
  b->set_position(Vec3(position.x, position.y, 0.0f));
  if (callback) b->clicked.connect(b, std::move(callback));
  _items.emplace_back(b);
  return b;
}

// The icon stays with the button through pooling, so a later call may find one of another size and
// refits it. Null for a missing button or one without its visual.
MeshInstance3D* Panel3D::icon_on(UiButton* b, float s) {
  if (!b || !b->_visual) return nullptr;
  if (!b->_icon) {
    b->_icon = b->_visual->add_child(HeldFloat::icon(s));
    b->_icon->set_name("Icon");
  }
  b->_icon->set_meta(HeldFloat::ICON_SIZE, s);
  b->_icon->set_position(Vec3(0, 0.08f * s, 0.45f * s));
  b->_icon->show();
  return b->_icon;
}

UiButton* Panel3D::poke(const std::vector<Vec3>& fingertips, float reach) {
  if (fingertips.empty()) return nullptr;
  Vec3 centre = global_position();
  // A copy of the list, so a handler that redraws the card cannot disturb the loop.
  std::vector<UiButton*> list = buttons();
  for (const Vec3& tip : fingertips) {
    if (glm::length(tip - centre) > reach) continue;
    for (UiButton* b : list)
      if (b->poke_test(tip)) return b;
  }
  return nullptr;
}

bool Panel3D::mouse_press(InputEvent& ev, float length) {
  if (ev.handled || !ev.is_mouse_button(MouseButton::LEFT) || !ev.pressed) return false;
  // The ray may meet a button of some other card. The event is then left unhandled, so that card
  // can still take it.
  UiButton* hit = UiButton::under_mouse(this, length);
  if (!hit) return false;
  for (UiButton* b : buttons())
    if (b == hit) {
      b->click();
      ev.handled = true;
      return true;
    }
  return false;
}

void Panel3D::clear_items() {
  // Parked backwards because _take pops from the end: texts A, B are pushed as B, A, and the next
  // drawing's first text gets A again.
  for (size_t i = _items.size(); i-- > 0;) {
    Node3D* n = _items[i].get();
    if (!n) continue;
    std::string kind = n->get_meta_string(KIND);
    int pool = kind == POOL_NAMES[CARD] ? CARD : kind == POOL_NAMES[TEXT] ? TEXT : kind == POOL_NAMES[BUTTON] ? BUTTON : -1;
    if (n->parent() != this || pool < 0) {
      // Moved elsewhere by a user, or never ours to pool.
      n->queue_free();
      continue;
    }
    if (pool == BUTTON) static_cast<UiButton*>(n)->park();
    _spares[size_t(pool)].emplace_back(n);
  }
  _items.clear();
  // Several clears before the pass runs share one deferred call. Hiding waits so that nodes taken
  // back by the redraw, which have left the spare lists by then, stay shown.
  if (!_hide_queued) {
    if (!tree() && !SceneTree::get()) {
      _hide_spares();  // no frame will end: hide now
    } else {
      _hide_queued = true;
      call_deferred([this] { _hide_spares(); });
    }
  }
}

void Panel3D::_hide_spares() {
  _hide_queued = false;
  for (auto& list : _spares)
    for (auto& ref : list)
      if (Node3D* n = ref.get()) {
        n->hide();
        n->set_process(false);
      }
}

std::vector<UiButton*> Panel3D::buttons() const {
  std::vector<UiButton*> out;
  for (const auto& ref : _items)
    if (auto* b = dynamic_cast<UiButton*>(ref.get())) out.push_back(b);
  return out;
}

std::vector<Node3D*> Panel3D::items() const {
  std::vector<Node3D*> out;
  for (const auto& ref : _items)
    if (Node3D* n = ref.get()) out.push_back(n);
  return out;
}

// Counts list entries, including those whose node has since died; an unknown kind gives 0.
size_t Panel3D::spare_count(const std::string& kind) const {
  for (int p = 0; p < 3; ++p)
    if (kind == POOL_NAMES[p]) return _spares[size_t(p)].size();
  return 0;
}

Transform3D Panel3D::desk_fit(const Vec3& pivot, const Vec3& normal, const Vec3& head, float fit, float turn) {
  const Vec3 to = head - pivot;
  // Straight above or below the pivot there is no way to face: the card stays as built.
  if (glm::length(Vec2(to.x, to.z)) < 1e-3f || glm::length(normal) < 1e-6f || fit <= 0.0f) return Transform3D();
  // Turned in yaw and pitch, never rolled: the head sees the card face on, as from straight ahead.
  // The turn grows as the head nears, so from `turn` and farther the card stands exactly as built
  // and nothing jumps when the head crosses it.
  const float steps = 64.0f;
  const float d = glm::length(to);
  // With turn no less than fit, a card that needs shrinking has near below 1, so the early return
  // cannot skip the shrink.
  turn = std::max(turn, fit);
  // Steps rounded up: the card never looks smaller than from `fit`.
  const float s = std::ceil(std::clamp(d / fit, FIT_LEAST, 1.0f) * steps) / steps;
  const float near = std::ceil(std::clamp(d / turn, 0.0f, 1.0f) * steps) / steps;
  if (near >= 1.0f) return Transform3D();
  // looking_at points -z along its argument, hence the minus signs. The transposed basis undoes
  // the built facing first, then the other turns the card's face to the head.
  const Basis full = Basis::looking_at(-to) * Basis::looking_at(-glm::normalize(normal)).transposed();
  const float t = std::clamp((1.0f - near) / (1.0f - FIT_TURNED), 0.0f, 1.0f);
  const Basis b = Basis(quat_slerp(Quat(1.0f, 0.0f, 0.0f, 0.0f), full.get_quaternion(), t)) * Basis::from_scale(Vec3(s));
  // This offset keeps the pivot fixed: b takes it to b.xform(pivot), and the origin adds back the
  // difference.
  return Transform3D(b, pivot - b.xform(pivot));
}

}  // namespace vt
