/*
 * Shows a floating card that lists found items by rarity, with spinning icons, a title, an
 * optional note, sparks and a sound. build() creates a fixed pool of rows and effects once;
 * show_loot() fills that pool, sizes the card and starts the clock; step() then animates it until
 * its life runs out. _clock is the state they share: below zero means no card is up. _place()
 * keeps the card near the loot point and turned to the head.
 */
#include "ui/rewards/loot_card.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player.h"
#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/core/time.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/avatar/synth_sfx.h"
#include "game/rules/item_table.h"
#include "ui/cards/text_order.h"
#include "ui/item_models.h"
#include "ui/rewards/reward_fx.h"
#include "world/look/outline.h"

namespace vt {
namespace {

// The text draws last: rays are at +0, the backing at +1, halos at +2 and text at +4. The labels
// skip the depth test, so this order is what keeps them readable over the card.
constexpr int TEXT_P = TextOrder::ABOVE_WATER + 4;

Label3D* card_text(Node* parent, const std::string& name, int font, Color colour, Color rim,
                   Label3D::HAlign align = Label3D::HAlign::CENTER) {
  Label3D* l = parent->create_child<Label3D>(name);
  l->font_size = font;
  l->pixel_size = 0.0007f;
  l->outline_size = 14;
  l->modulate_color = colour;
  l->outline_modulate = rim;
  l->no_depth_test = true;
  l->horizontal_alignment = align;
  l->set_cast_shadow(ShadowCasting::OFF);
  TextOrder::label(l, TEXT_P);
  l->hide();
  return l;
}

// The letters and their rim have separate alphas, and both must fade or the rim would be left
// behind.
void set_alpha(Label3D* l, float a) {
  l->modulate_color.a = a;
  l->outline_modulate.a = a;
}

float back_ease(float k, float c) {
  float m = k - 1.0f;
  return 1.0f + (c + 1.0f) * m * m * m + c * m * m;
}

std::string upper(const std::string& s) {
  std::string o = s;
  // The cast is needed because toupper is undefined for negative char values, which bytes outside
  // ASCII can be.
  for (char& ch : o) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  return o;
}

}  // namespace

// Drops pairs with no positive count, then orders by rarity, highest first. Within one rarity
// coins go last and the others go by falling score; the stable sort leaves ties in the order
// given.
std::vector<ItemPair> LootCard::sorted(const std::vector<ItemPair>& pairs) {
  std::vector<ItemPair> out;
  for (const ItemPair& p : pairs)
    if (p.second > 0) out.push_back(p);
  std::stable_sort(out.begin(), out.end(), [](const ItemPair& a, const ItemPair& b) {
    int ra = ItemTable::rarity_rank(a.first), rb = ItemTable::rarity_rank(b.first);
    if (ra != rb) return ra > rb;
    bool ga = a.first == Inventory::COIN, gb = b.first == Inventory::COIN;
    if (ga != gb) return gb;
    return ItemTable::info(a.first).score > ItemTable::info(b.first).score;
  });
  return out;
}

void LootCard::build(RewardFx* owner) {
  // A plain pointer that step() follows through _place() for the head position, so the owner has
  // to outlive its use here.
  fx = owner;
  rig = create_child<Node3D>("LootCard");
  // The rig ignores its parent's transform, so its position and scale are world values, as
  // _place() and step() assume.
  rig->set_top_level(true);
  rig->hide();
  MeshData unit;
  unit.name = "backing";
  unit.surfaces.push_back(PrimitiveMeshes::quad(Vec2(1.0f)));
  _backing = rig->create_child<MeshInstance3D>("Backing");
  _backing->set_mesh(Mesh::create(std::move(unit)));
  _backing_mat = StandardMaterial3D::create();
  _backing_mat->unshaded = true;
  _backing_mat->albedo_color = Color(0.09f, 0.05f, 0.02f, 0.86f);
  _backing_mat->transparency = Transparency::ALPHA;
  TextOrder::backing(_backing_mat, TextOrder::ABOVE_WATER + 1);
  _backing->set_material_override(_backing_mat);
  _backing->set_cast_shadow(ShadowCasting::OFF);
  _rays = rig->create_child<MeshInstance3D>("Rays");
  _rays->set_mesh(RewardFx::_ray_mesh());
  _rays_mat = RewardFx::glow_material(Color(1, 1, 1, 0));
  TextOrder::backing(_rays_mat, TextOrder::ABOVE_WATER);
  _rays->set_material_override(_rays_mat);
  _rays->set_cast_shadow(ShadowCasting::OFF);
  _rays->hide();
  _title = rig->create_child<Label3D>("Title");
  _title->font_size = 64;
  _title->pixel_size = 0.00085f;
  _title->outline_size = 14;
  _title->outline_modulate = Color(0.25f, 0.08f, 0.0f, 1);
  _title->no_depth_test = true;
  _title->set_cast_shadow(ShadowCasting::OFF);
  TextOrder::label(_title, TEXT_P);
  _title->hide();
  _note = rig->create_child<Label3D>("Note");
  _note->font_size = 44;
  _note->pixel_size = 0.0007f;
  _note->outline_size = 14;
  _note->modulate_color = Color(1.0f, 0.45f, 0.35f, 1);
  _note->outline_modulate = Color(0.2f, 0.02f, 0.0f, 1);
  _note->no_depth_test = true;
  _note->set_cast_shadow(ShadowCasting::OFF);
  TextOrder::label(_note, TEXT_P);
  _note->hide();

  auto dot = RewardFx::_soft_dot();
  MeshData halo;
  halo.name = "halo";
  halo.surfaces.push_back(PrimitiveMeshes::quad(Vec2(2.4f * ICON)));
  // All halos share this mesh and the dot texture, but each row has its own material, because
  // colour and alpha differ by row.
  auto halo_mesh = Mesh::create(std::move(halo));
  for (int k = 0; k < ROWS; ++k) {
    RowParts& r = _row[size_t(k)];
    r.holder = rig->create_child<Node3D>(strf("Row%d", k));
    r.holder->hide();
    r.halo = r.holder->create_child<MeshInstance3D>("Halo");
    r.halo->set_mesh(halo_mesh);
    r.halo_mat = RewardFx::glow_material(Color(1, 1, 1, 0), dot);
    TextOrder::backing(r.halo_mat, TextOrder::ABOVE_WATER + 2);
    r.halo->set_material_override(r.halo_mat);
    r.halo->set_cast_shadow(ShadowCasting::OFF);
    r.halo->set_position(Vec3(ICON_AT.x, ICON_AT.y, -0.02f));
    r.halo->hide();
    r.icon = r.holder->create_child<MeshInstance3D>("Icon");
    r.icon->set_cast_shadow(ShadowCasting::OFF);
    Outline::item(r.icon);
    Color rim(0.1f, 0.05f, 0.0f, 1);
    r.name = card_text(r.holder, "Name", 48, Color(1, 1, 1, 1), rim, Label3D::HAlign::LEFT);
    r.name->set_position(Vec3(-0.17f, 0.008f, 0.0f));
    r.count = card_text(r.holder, "Count", 52, Color(1.0f, 0.95f, 0.75f, 1), rim, Label3D::HAlign::RIGHT);
    r.count->set_position(Vec3(0.25f, 0.0f, 0.0f));
    r.tag = card_text(r.holder, "Tag", 32, Color(1, 1, 1, 1), Color(0.08f, 0.04f, 0.0f, 1), Label3D::HAlign::LEFT);
    r.tag->set_position(Vec3(-0.17f, -0.022f, 0.0f));
  }

  // The sparks hang on this node and not on the rig, so the card's growth, turning and hiding do
  // not touch them.
  _burst = create_child<CPUParticles3D>("LootBurst");
  _burst->set_top_level(true);
  _burst->set_amount(40);
  _burst->one_shot = true;
  _burst->explosiveness = 0.92f;
  _burst->lifetime = 1.0f;
  _burst->emission_shape = CPUParticles3D::EmissionShape::SPHERE;
  _burst->emission_sphere_radius = 0.12f;
  _burst->direction = Vec3(0, 1, 0);
  _burst->spread = 55.0f;
  _burst->initial_velocity_min = 1.2f;
  _burst->initial_velocity_max = 2.8f;
  _burst->gravity = Vec3(0, -4.0f, 0);
  _burst->damping_min = 0.8f;
  _burst->damping_max = 1.6f;
  _burst->scale_amount_min = 0.6f;
  _burst->scale_amount_max = 1.4f;
  _burst->color_ramp = {{0.0f, Color(1, 1, 1, 1)}, {1.0f, Color(1, 1, 1, 0)}};
  MeshData spark;
  spark.name = "spark";
  spark.surfaces.push_back(PrimitiveMeshes::quad(Vec2(0.035f)));
  _burst->set_mesh(Mesh::create(std::move(spark)));
  auto spark_mat = RewardFx::glow_material(Color(1, 1, 1, 1), dot);
  spark_mat->billboard = BillboardMode::ENABLED;
  spark_mat->vertex_color_use_as_albedo = true;
  _burst->set_material_override(spark_mat);
  _burst->set_cast_shadow(ShadowCasting::OFF);
  _burst->emitting = false;

  _chime = create_child<AudioPlayer>("Chime");
  _chime->set_stream(SynthSfx::chime());
  _chime->set_volume_db(-2.0f);
  _fanfare = create_child<AudioPlayer>("Fanfare");
  _fanfare->set_stream(SynthSfx::fanfare());
  _fanfare->set_volume_db(1.0f);
}

// Starts a new card, replacing one still showing. A note alone is enough for a card; with neither
// items nor a note, nothing happens, and the show count and sounds stay untouched.
void LootCard::show_loot(const std::vector<ItemPair>& pairs, const Vec3& at, const std::string& note_text) {
  if (!rig) return;
  if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(at.z)) {
    log_warn("LootCard: loot point is not finite; no card shown");
    return;
  }
  std::vector<ItemPair> list = sorted(pairs);
  if (list.empty() && note_text.empty()) return;
  ++shows;
  _at = at;
  // Items past ROWS are not listed. The list is sorted by rarity, so the rarest is still among the
  // rows shown and _best is right for the whole find.
  _n = std::min(int(list.size()), ROWS);
  _best = 0;
  rows.clear();
  bool has_note = !note_text.empty();
  for (int k = 0; k < ROWS; ++k) {
    RowParts& r = _row[size_t(k)];
    r.holder->set_visible(k < _n);
    if (k >= _n) continue;
    const std::string& id = list[size_t(k)].first;
    int rank = ItemTable::rarity_rank(id);
    _best = std::max(_best, rank);
    r.id = id;
    auto mesh = ItemModels::mesh(id);
    r.icon->set_mesh(mesh);
    AABB box = mesh ? mesh->aabb() : AABB();
    float extent = std::max({box.size.x, box.size.y, box.size.z});
    // Scales the model so its longest side equals ICON: an extent of 0.2 gives ICON / 0.2. The
    // floor keeps a missing or empty mesh from dividing by zero.
    r.fit = ICON / std::max(0.001f, extent);
    r.centre = box.position + box.size * 0.5f;
    Color rc = ItemTable::rarity_color(id);
    std::string name = ItemTable::name_of(id).empty() ? id : ItemTable::name_of(id);
    r.name->text = name;
    r.name->modulate_color = rc;
    r.name->show();
    r.count->text = strf("x%lld", (long long)list[size_t(k)].second);
    r.count->show();
    std::string word = ItemTable::rarity(id);
    r.tag->text = upper(word);
    r.tag->modulate_color = lightened(rc, 0.2f);
    r.tag->set_visible(rank > 0);
    r.halo_on = rank > 0;
    r.halo->set_visible(r.halo_on);
    r.halo_mat->albedo_color = Color(rc.r, rc.g, rc.b, 0.0f);
    // Stacks the rows downwards, centred half a title height below the middle, which leaves room
    // for the title. With two rows and no note they sit half a ROW_H above and below that centre;
    // a note pushes them up or down as one block.
    r.y = -TOP_H / 2 - (float(k) + 0.5f) * ROW_H + float(_n) * ROW_H / 2 - (has_note ? ROW_H / 4 : 0.0f);
    r.holder->set_position(Vec3(0, r.y, 0));
    rows.push_back({id, name, list[size_t(k)].second, word});
  }
  bool is_rare = _best > 0;
  Color top = is_rare ? ItemTable::RARITY_COLORS[size_t(_best)] : Color(1.0f, 0.85f, 0.35f, 1);
  // The clamp keeps a rank above 3 on the last title used here.
  _title->text = TITLES[size_t(std::clamp(_best, 0, 3))];
  _title->modulate_color = lightened(top, 0.15f);
  _title->show();
  // A long title is narrowed to the card, so it never hangs over its edges.
  float title_w = _title->text_width();
  // The factor is stored because step() sets the title's scale anew each time and has to multiply
  // it in. A title twice the allowed width gets 0.5.
  _title_fit = title_w > W - 0.03f ? (W - 0.03f) / title_w : 1.0f;
  _h = TOP_H + float(_n) * ROW_H + (has_note ? 0.6f * ROW_H : 0.0f) + 0.03f;
  // With a note the backing sits a little lower, so the note keeps a margin below it.
  float drop = has_note ? 0.01f : 0.0f;
  _backing->set_transform(Transform3D(Basis::from_scale(Vec3(W, _h, 1)), Vec3(0, -drop, -0.03f)));
  _title->set_position(Vec3(0, _h / 2 - 0.55f * TOP_H, 0));
  _rays->set_position(Vec3(0, 0.2f * _h, -0.07f));
  _rays->set_visible(is_rare);
  _rays_mat->albedo_color = Color(top.r, top.g, top.b, 0.0f);
  note = note_text;
  _note->text = note_text;
  _note->set_visible(has_note);
  // Low enough to clear the last row's name and icon.
  _note->set_position(Vec3(0, -_h / 2 + 0.25f * ROW_H, 0));
  _life = is_rare ? SHOW_RARE : SHOW;
  _clock = 0.0;
  // The scale starts tiny rather than zero because _place() and step() split the basis into
  // rotation and scale, which a zero scale would make impossible.
  rig->set_scale(Vec3(0.01f));
  // Full weight jumps straight to the goal, so the card does not glide over from where the last
  // one stood.
  _place(1.0f);
  rig->show();
  _burst->set_global_position(at);
  _burst->color = is_rare ? lightened(top, 0.3f) : Color(1.0f, 0.82f, 0.3f, 1);
  _burst->emitting = true;
  _burst->restart();
  if (is_rare) {
    ++fanfares;
    _fanfare->play();
  } else {
    ++chimes;
    _chime->play();
  }
  // A step of no time sets the alphas, row scales and icon transforms for the first frame, so
  // nothing is left over from the previous card.
  step(0.0);
}

// Moves the card a share w of the way to its goal, LIFT above the loot and TOWARD nearer the head,
// and turns it about the vertical to face the head. The scale is taken out and put back, since
// step() owns it. When the head is directly above the loot, +z serves as the direction, and when
// it is directly above the card the old turn is kept.
void LootCard::_place(float w) {
  Vec3 head = fx ? fx->_head().origin : Vec3(0.0f);
  Vec3 d = head - _at;
  d.y = 0.0f;
  d = glm::dot(d, d) > 0.0001f ? glm::normalize(d) : Vec3(0, 0, 1);
  Vec3 goal = _at + Vec3(0, LIFT, 0) + d * TOWARD;
  Transform3D xf = rig->global_transform();
  Vec3 pos = xf.origin + (goal - xf.origin) * w;
  Vec3 s = xf.basis.get_scale();
  Basis b = xf.basis.orthonormalized();
  Vec3 to = head - pos;
  to.y = 0.0f;
  if (glm::dot(to, to) > 1e-6f) b = Basis::looking_at(-glm::normalize(to));
  rig->set_global_transform(Transform3D(b * Basis::from_scale(s), pos));
}

void LootCard::step(double dt) {
  if (_clock < 0.0 || !rig) return;
  _clock += dt;
  if (_clock >= _life) {
    // A negative clock makes later steps return at once until show_loot() sets it to zero again.
    _clock = -1.0;
    rig->hide();
    return;
  }
  // a stays 1 until FADE seconds remain and then falls to 0, while k climbs to 1 over the first
  // POP seconds.
  float a = std::clamp(float((_life - _clock) / FADE), 0.0f, 1.0f);
  float k = std::clamp(float(_clock / POP), 0.0f, 1.0f);
  bool is_rare = _best > 0;
  float pop = back_ease(k, is_rare ? 2.2f : 1.6f);
  // During the fade the pop curve gives way to a slight shrink, down to 0.85 as the card vanishes.
  if (a < 1.0f) pop = 1.0f - 0.15f * (1.0f - a);
  Transform3D xf = rig->global_transform();
  // The old scale is stripped first, otherwise each step would multiply onto the last. The floor
  // covers k = 0, where the curve gives zero.
  rig->set_global_transform(Transform3D(xf.basis.orthonormalized() * Basis::from_scale(Vec3(std::max(pop, 0.01f))), xf.origin));
  // The exponential makes the glide independent of frame rate: one step of 0.1 s leaves 0.449 of
  // the distance, and so do two steps of 0.05 s. A step of zero moves nothing.
  _place(float(1.0 - std::exp(-8.0 * dt)));
  // The wobble and spin run on the engine's clock rather than the card's, so their phase does not
  // restart with a new card.
  double ms = double(Time::ticks_msec());
  _backing_mat->albedo_color.a = 0.86f * a;
  set_alpha(_title, a);
  _title->set_scale(Vec3(_title_fit * (1.0f + (is_rare ? 0.05f : 0.02f) * float(std::sin(0.008 * ms)))));
  set_alpha(_note, a);
  if (_rays->visible()) {
    float rk = 0.9f + 0.12f * float(std::sin(0.005 * ms));
    // The rays turn 0.7 radians a second, about nine seconds a round, while their size breathes
    // between 0.78 and 1.02.
    _rays->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), float(0.0007 * ms)) *
                                         Basis::from_scale(Vec3(1.7f * rk, 1.5f * rk, rk)),
                                     Vec3(0, 0.2f * _h, -0.07f)));
    _rays_mat->albedo_color.a = 0.85f * a * k;
  }
  for (int i = 0; i < _n; ++i) {
    RowParts& r = _row[size_t(i)];
    // Each row starts STAGGER after the one above it and takes 0.22 s to grow. The first starts at
    // 0.1 s, so at 0.21 s it is halfway.
    float rt = std::clamp(float((_clock - 0.1 - i * STAGGER) / 0.22), 0.0f, 1.0f);
    float m = rt - 1.0f;
    // The same curve as back_ease() with c = 1.7, held above zero scale.
    r.holder->set_scale(Vec3(std::max(1.0f + 2.7f * m * m * m + 1.7f * m * m, 0.01f)));
    // Adding the row number shifts each icon by one radian, so neighbours do not turn in step.
    Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), float(0.0018 * ms) + float(i)) * RewardFx::upright(r.id);
    Basis b = turn * Basis::from_scale(Vec3(r.fit));
    // Subtracting the turned and scaled centre makes the icon spin about its own middle at
    // ICON_AT, even when the model's origin is at its foot.
    r.icon->set_transform(Transform3D(b, ICON_AT - b.xform(r.centre)));
    r.icon->set_transparency(1.0f - a);
    // The outline is worn only at full opacity and comes off as soon as the fade begins.
    r.icon->set_material_overlay(a >= 1.0f ? Outline::item_mat() : nullptr);
    set_alpha(r.name, a);
    set_alpha(r.count, a);
    set_alpha(r.tag, a);
    if (r.halo_on) {
      float s = float(std::sin(0.006 * ms));
      // The glow pulses between 0.5 and 1, scaled by the card's fade and by the row's own arrival,
      // so a halo does not show before its row.
      r.halo_mat->albedo_color.a = (0.75f + 0.25f * s) * a * rt;
      r.halo->set_scale(Vec3(1.0f + 0.12f * s));
    }
  }
}

}  // namespace vt
