/*
 * Shows the player what they gained: a popup that reveals batches of items ahead of the head,
 * copies that fly from a point to the player, and gain texts that rise and fade. Callers queue or
 * start these through unlock, fly, say and special_drop, and step then moves them on by dt, also
 * passing it to the special reveal and the loot card. setup has to run first, because it builds
 * the nodes the effects draw with. Flying copies, gain texts and tone voices come from fixed pools
 * used in rotation, so a burst of rewards reuses old entries instead of creating nodes.
 */
#include "ui/rewards/reward_fx.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/image.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player.h"
#include "engine/audio/audio_sample.h"
#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/core/time.h"
#include "engine/math/rng.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/inventory.h"
#include "game/rules/item_table.h"
#include "game/rules/recipe_unlocks.h"
#include "ui/cards/text_order.h"
#include "ui/item_models.h"
#include "ui/rewards/loot_card.h"
#include "ui/rewards/special_reveal.h"
#include "world/look/outline.h"

namespace vt {
namespace {


// The generator is seeded from the clock on the first call and then shared, so flight scatter and
// blip pitch draw from one running sequence.
Rng& random_source() {
  static Rng rng(Time::ticks_usec() ^ 0x5eedu);
  return rng;
}

float rand_range(float lo, float hi) { return random_source().randf_range(lo, hi); }


Label3D* make_text(Node* parent, const std::string& name, int font, float px, int outline, Color colour,
                   Color rim) {
  Label3D* l = parent->create_child<Label3D>(name);
  l->font_size = font;
  l->pixel_size = px;
  l->outline_size = outline;
  l->modulate_color = colour;
  l->outline_modulate = rim;
  l->no_depth_test = true;
  l->set_cast_shadow(ShadowCasting::OFF);
  TextOrder::label(l, TextOrder::TEXT);
  return l;
}

// Fill and outline carry separate alphas, so both must change together or the rim would stay
// visible around a faded text.
void set_alpha(Label3D* l, float a) {
  l->modulate_color.a = a;
  l->outline_modulate.a = a;
}

// The pop that grows from 0.35 and overshoots once before it settles.
float back_ease(float k, float c) {
  // Gives 0 at k = 0 and exactly 1 at k = 1, passing above 1 on the way. With c = 1.7 and k = 0.5,
  // m is -0.5 and the result is 1 - 0.3375 + 0.425 = 1.0875. A larger c overshoots more: the peak
  // is about 1.10 for 1.7 and 1.20 for 2.6.
  float m = k - 1.0f;
  return 1.0f + (c + 1.0f) * m * m * m + c * m * m;
}

}  // namespace

RewardFx::RewardFx(std::string name) : Node3D(std::move(name)) {}

RewardFx::~RewardFx() {
  // Another instance may have taken over main through its own setup, so the pointer is cleared
  // only while it still names this one.
  if (main == this) main = nullptr;
}

Color RewardFx::item_color(const std::string& id) {
  const ItemRow& row = ItemTable::info(id);
  // A colour of pure black counts as not set. Such items, and ids with no valid row, get a pale
  // yellow so their texts and tints stay visible.
  if (!row.valid() || (row.color.r == 0 && row.color.g == 0 && row.color.b == 0)) return {1.0f, 0.93f, 0.6f, 1.0f};
  return row.color;
}

Basis RewardFx::upright(const std::string& id) {
  // A coin faces the viewer.
  if (id == Inventory::COIN) return Basis::from_axis_angle(Vec3(1, 0, 0), PI / 2);
  return Basis();
}

Transform3D RewardFx::_head() const {
  // With no head callback, or a pose that is not finite, the identity stands in, so the position
  // maths below never takes in NaN from the head.
  if (!player.head) return Transform3D();
  Transform3D h = player.head();
  return h.is_finite() ? h : Transform3D();
}

std::shared_ptr<StandardMaterial3D> RewardFx::glow_material(Color tint, std::shared_ptr<Texture> tex) {
  auto m = StandardMaterial3D::create();
  m->unshaded = true;
  // Vertex colours count only when there is no texture: the ray mesh fades through its vertices,
  // the halo through its image. This test must stay above the line that moves tex away, or it
  // would see an empty pointer.
  m->vertex_color_use_as_albedo = !tex;
  m->albedo_color = tint;
  m->albedo_texture = std::move(tex);
  m->transparency = Transparency::ADDITIVE;
  m->cull_mode = CullMode::DISABLED;
  // Glow layers overlap, so they leave depth alone; otherwise a nearly invisible edge could hide
  // what is drawn behind it later.
  m->depth_write_disabled = true;
  return m;
}

std::shared_ptr<Mesh> RewardFx::_ray_mesh() {
  MeshArrays a;
  // Each call adds one entry to all three arrays, which keeps them the same length. The mesh has
  // no indices, so every three calls make one triangle.
  auto vert = [&](Vec3 p, Color c) {
    a.positions.push_back(p);
    a.normals.push_back(Vec3(0, 0, 1));
    a.colors.push_back(c);
  };
  const Color mid{1, 1, 1, 0.9f}, rim{1, 1, 1, 0.0f};
  for (int r = 0; r < 14; ++r) {
    float ang = 2 * PI * float(r) / 14.0f;
    bool even = r % 2 == 0;
    // half is an angle in radians, not a width, so a ray spreads towards its tip. Long and short
    // rays alternate, and the rim alpha of 0 makes each fade out from the centre.
    float len = even ? 0.26f : 0.19f, half = even ? 0.09f : 0.06f;
    vert(Vec3(0.0f), mid);
    vert(Vec3(std::cos(ang - half), std::sin(ang - half), 0) * len, rim);
    vert(Vec3(std::cos(ang + half), std::sin(ang + half), 0) * len, rim);
  }
  // The glow disc under the rays.
  for (int s = 0; s < 20; ++s) {
    float a0 = 2 * PI * float(s) / 20.0f;
    float a1 = 2 * PI * float(s + 1) / 20.0f;
    vert(Vec3(0.0f), Color(1, 1, 1, 0.55f));
    vert(Vec3(std::cos(a0), std::sin(a0), 0) * 0.13f, rim);
    vert(Vec3(std::cos(a1), std::sin(a1), 0) * 0.13f, rim);
  }
  MeshData d;
  d.name = "rays";
  d.surfaces.push_back(std::move(a));
  return Mesh::create(std::move(d));
}

std::shared_ptr<Texture> RewardFx::_soft_dot() {
  Image img(32, 32, Image::Format::RGBA8);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      float dx = float(x) + 0.5f - 16.0f, dy = float(y) + 0.5f - 16.0f;
      // v falls from nearly 1 at the centre to 0 at a radius of 16 pixels, and squaring it softens
      // the edge. Pixel (0, 0) is about 21.9 away and clamps to 0, so the corners of the square do
      // not show.
      float v = std::clamp(1.0f - std::sqrt(dx * dx + dy * dy) / 16.0f, 0.0f, 1.0f);
      img.set_pixel(x, y, Color(1, 1, 1, v * v));
    }
  }
  return Texture::from_image(img, false);
}

// Plays the frequencies one after another in equal shares of secs. Four notes over 0.75 s get
// 0.1875 s each. No notes or no length gives an empty buffer.
std::vector<int16_t> RewardFx::tone(const std::vector<double>& freqs, double secs, double volume) {
  std::vector<int16_t> out;
  if (freqs.empty() || secs <= 0) return out;
  int n = int(secs * RATE);
  int parts = int(freqs.size());
  double part_len = double(n) / parts;
  out.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    // Rounding in the division could push the last samples one note too far, so the index is
    // capped at the final note.
    int p = std::min(int(std::floor(i / part_len)), parts - 1);
    // local restarts with each note and drives the envelope, while t runs through the whole sound
    // and drives the sine waves.
    double local = (i - p * part_len) / RATE;
    double t = double(i) / RATE;
    double d = parts == 1 ? 30.0 : (p == parts - 1 ? 4.0 : 9.0);
    // The attack ramps up over 2.5 ms (local * 400 reaches 1) so a note does not start with a
    // click. The decay rate d is smallest for the last note of a sequence, which therefore rings
    // longest.
    double env = std::min(local * 400.0, 1.0) * std::exp(-local * d);
    double f = freqs[size_t(p)];
    double s = (std::sin(2 * M_PI * f * t) + 0.3 * std::sin(2 * M_PI * 2 * f * t)) * env * volume;
    // The overtone can lift the sum to nearly 1.3 times volume, so it is clamped before the
    // conversion, where a value out of range would not fit int16_t.
    out[size_t(i)] = int16_t(std::clamp(s, -1.0, 1.0) * 32767.0);
  }
  return out;
}

void RewardFx::setup(RewardRig rig) {
  player = std::move(rig);
  main = this;
  RewardPresenter::main = this;
  RecipeUnlocks::watch();
  // A repeated setup replaces the rig and the main pointers but keeps the nodes already built.
  if (!_built) _build();
}

void RewardFx::_build() {
  _built = true;
  set_process(true);
  _popup = create_child<Node3D>("Popup");
  // Top level frees the popup from this node's own transform; _step_reveal places it in world
  // space from the head pose.
  _popup->set_top_level(true);
  _popup->hide();
  _rays = _popup->create_child<MeshInstance3D>("Rays");
  _rays->set_mesh(_ray_mesh());
  _rays_mat = glow_material(Color(1, 1, 1, 1));
  _rays_mat->render_priority = -1;
  _rays->set_material_override(_rays_mat);
  _rays->set_cast_shadow(ShadowCasting::OFF);
  _rays->set_position(Vec3(0, 0.02f, -0.06f));
  _model = _popup->create_child<MeshInstance3D>("Model");
  _model->set_position(Vec3(0, 0.03f, 0));
  _model->set_cast_shadow(ShadowCasting::OFF);
  Outline::item(_model);
  _name = make_text(_popup, "Name", 64, 0.0009f, 18, Color(1, 1, 1, 1), Color(0.2f, 0.08f, 0.0f, 1));
  _name->set_position(Vec3(0, -0.15f, 0.02f));
  _title = make_text(_popup, "Title", 56, 0.0008f, 18, Color(1.0f, 0.82f, 0.3f, 1), Color(0.25f, 0.06f, 0.0f, 1));
  _title->set_position(Vec3(0, 0.235f, 0.02f));
  _subtitle = make_text(_popup, "Subtitle", 48, 0.00078f, 14, Color(0.95f, 0.95f, 0.9f, 1), Color(0.1f, 0.06f, 0.02f, 1));
  _subtitle->set_position(Vec3(0, -0.222f, 0.02f));

  // The glowing gold orb a gold copy shows.
  MeshData orb;
  orb.name = "gold_orb";
  orb.surfaces.push_back(PrimitiveMeshes::sphere(0.5f, 1.0f, 10, 5));
  _orb = Mesh::create(std::move(orb));
  auto gold = StandardMaterial3D::create();
  gold->albedo_color = Color(1.0f, 0.82f, 0.25f, 1);
  gold->emission_enabled = true;
  gold->emission = Color(1.0f, 0.7f, 0.15f, 1);
  gold->emission_energy = 2.2f;
  gold->metallic = 0.6f;
  gold->roughness = 0.2f;
  _orb->set_surface_material(0, gold);

  auto dot = _soft_dot();
  MeshData square;
  square.name = "halo";
  square.surfaces.push_back(PrimitiveMeshes::quad(Vec2(2.6f)));
  auto halo_mesh = Mesh::create(std::move(square));
  auto halo_mat = glow_material(Color(1.0f, 0.75f, 0.2f, 0.8f), dot);
  halo_mat->billboard = BillboardMode::ENABLED;
  for (int i = 0; i < POOL; ++i) {
    MeshInstance3D* c = create_child<MeshInstance3D>(strf("Copy%d", i));
    c->set_top_level(true);
    c->set_cast_shadow(ShadowCasting::OFF);
    Outline::item(c);
    c->hide();
    // The halo is a child of its copy, so it follows the copy's position, scale and visibility.
    // fly switches it on for gold and off for other items, since a slot may have carried either
    // before.
    MeshInstance3D* h = c->create_child<MeshInstance3D>("Halo");
    h->set_mesh(halo_mesh);
    h->set_material_override(halo_mat);
    h->set_cast_shadow(ShadowCasting::OFF);
    h->no_outline = true;
    h->hide();
    _copies[size_t(i)] = c;
    _halos[size_t(i)] = h;
  }
  for (int i = 0; i < GAINS; ++i) {
    Label3D* l = make_text(this, strf("Gain%d", i), 56, 0.0018f, 16, Color(1, 1, 1, 1), Color(0, 0, 0, 1));
    l->set_top_level(true);
    l->billboard = BillboardMode::ENABLED;
    l->hide();
    _gains[size_t(i)].label = l;
  }

  // The order of these entries must match the values of Tone, because _play uses that enum to
  // index _tones. Frequencies, lengths and volumes share the same index.
  const std::vector<double> freqs[3] = {{1320.0}, {523.25, 659.25, 783.99, 1046.5}, {1760.0}};
  const double secs[3] = {0.09, 0.75, 0.05}, vols[3] = {0.35, 0.4, 0.25};
  for (int t = 0; t < 3; ++t) {
    auto sample = AudioSample::from_pcm16(tone(freqs[t], secs[t], vols[t]), RATE);
    for (int v = 0; v < VOICES; ++v) {
      AudioPlayer* p = create_child<AudioPlayer>(strf("Tone%d_%d", t, v));
      p->set_stream(sample);
      _tones[size_t(t)][size_t(v)] = p;
    }
  }

  special = create_child<SpecialReveal>("SpecialReveal");
  special->build(this);
  loot_card = create_child<LootCard>("LootCard");
  loot_card->build(this);
}

void RewardFx::_play(Tone t, float pitch) {
  ++tones_played[size_t(t)];
  int& v = _next_voice[size_t(t)];
  AudioPlayer* p = _tones[size_t(t)][size_t(v)];
  // The voice moves on with each play, so quick repeats overlap across VOICES players before the
  // first one is used again.
  v = (v + 1) % VOICES;
  if (!p) return;
  p->set_pitch_scale(pitch);
  p->play();
}

// ---------------------------------------------------------------------------------------------
// Reveals

void RewardFx::unlock(const std::vector<std::string>& ids, const std::string& title, const std::string& subtitle) {
  // An empty batch must not reach the queue, because _show_item reads element 0 as soon as a batch
  // starts.
  if (ids.empty()) return;
  // One title pair is pushed for each batch, and _next_batch pops one of each, so the two queues
  // stay in step.
  _titles.emplace_back(title, subtitle);
  std::vector<std::string> ordered = ids;
  // The best item comes last, where it is shown longest and with the chime.
  std::stable_sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
    return ItemTable::info(a).score < ItemTable::info(b).score;
  });
  queue.push_back(std::move(ordered));
  // A negative _index means nothing is on show, so the batch starts at once; otherwise it waits
  // until the current one has faded.
  if (_index < 0) _next_batch();
}

void RewardFx::_next_batch() {
  if (queue.empty() || !_built) {
    // Going idle resets _index, which makes _step_reveal return early and lets the next unlock
    // start directly.
    _index = -1;
    _batch.clear();
    if (_popup) _popup->hide();
    return;
  }
  _batch = std::move(queue.front());
  queue.pop_front();
  std::pair<std::string, std::string> titles;
  if (!_titles.empty()) {
    titles = std::move(_titles.front());
    _titles.pop_front();
  }
  _title->text = titles.first;
  _title->set_visible(!titles.first.empty());
  _subtitle->text = titles.second;
  _subtitle->set_visible(!titles.second.empty());
  _fading = false;
  Vec3 goal = _goal();
  // A new batch jumps straight to its goal. Only later steps glide, so the popup does not sweep in
  // from where the last batch ended.
  _popup->set_global_transform(Transform3D(_popup->global_transform().basis, goal));
  _face_head(_popup, goal);
  _popup->show();
  _show_item(0);
}

void RewardFx::_show_item(int i) {
  _index = i;
  _clock = 0.0;
  const std::string& id = _batch[size_t(i)];
  _model->set_mesh(ItemModels::mesh(id));
  _name->text = ItemTable::name_of(id).empty() ? id : ItemTable::name_of(id);
  _name->modulate_color = lightened(item_color(id), 0.35f);
  _play(i == int(_batch.size()) - 1 ? CHIME : TICK);
}

Vec3 RewardFx::_goal() const {
  Transform3D h = _head();
  Vec3 fwd = -h.basis.z();
  // Limiting the vertical part flattens steep looks: (0, -0.8, -0.6) becomes (0, -0.5, -0.6)
  // before it is normalized. The length test then guards the division against a degenerate head
  // basis.
  fwd.y = std::clamp(fwd.y, -0.5f, 0.5f);
  if (glm::dot(fwd, fwd) < 1e-8f) fwd = Vec3(0, 0, -1);
  fwd = glm::normalize(fwd);
  return h.origin + fwd * 0.8f + Vec3(0, AHEAD.y, 0);
}

void RewardFx::_face_head(Node3D* n, const Vec3& at) {
  Vec3 to = at - _head().origin;
  to.y = 0.0f;
  // With the head right above or below there is no level direction to normalize, so the old facing
  // is kept. The position is not written either; _next_batch and _step_reveal have already moved
  // the popup before they call this.
  if (glm::dot(to, to) <= 1e-6f) return;
  // Its front (+z, the side of the texts) towards the head, level.
  Transform3D xf = n->global_transform();
  // The new rotation replaces the whole basis, so the scale is read first and multiplied back in.
  Vec3 s = xf.basis.get_scale();
  n->set_global_transform(Transform3D(Basis::looking_at(glm::normalize(to)) * Basis::from_scale(s), at));
}

Color RewardFx::rays_tint() const { return _rays_mat ? _rays_mat->albedo_color : Color(); }

void RewardFx::_step_reveal(double dt) {
  if (_index < 0) return;
  _clock += dt;
  bool last = _index == int(_batch.size()) - 1;
  if (!_fading && _clock >= (last ? LAST : STEP)) {
    if (last) {
      _fading = true;
      _clock = 0.0;
    } else {
      _show_item(_index + 1);
      // _show_item has moved _index on, so last is worked out again; the pop, ray size and tint
      // below depend on it.
      last = _index == int(_batch.size()) - 1;
    }
  }
  if (_fading && _clock >= FADE) {
    _next_batch();
    // _next_batch may have cleared _batch and set _index to -1, so the code below must not index
    // with them in this step.
    return;
  }
  Vec3 pos = _popup->global_position();
  // The exponential makes the glide independent of frame rate: about 9.5% of the gap closes in a
  // 1/60 s step, and about 95% within half a second, if the goal holds still.
  pos += (_goal() - pos) * float(1.0 - std::exp(-6.0 * dt));
  _popup->set_global_position(pos);
  _face_head(_popup, pos);

  double ms = double(Time::ticks_msec());
  float k = std::clamp(float(_clock / 0.22), 0.0f, 1.0f);
  float pop = 0.35f + 0.65f * back_ease(k, last ? 2.6f : 1.7f);
  float a = 1.0f;
  if (_fading) {
    float f = std::clamp(float(_clock / FADE), 0.0f, 1.0f);
    a = 1.0f - f;
    // _clock restarted with the fade, so the pop from above would play again. This replaces it
    // with a swell from 1.0 to 1.3 while alpha falls to 0.
    pop = 1.0f + 0.3f * f;
  }
  const std::string& id = _batch[size_t(_index)];
  Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), float(0.35 * std::sin(0.0025 * ms))) * upright(id);
  _model->set_transform(Transform3D(turn * Basis::from_scale(Vec3(MODEL_SIZE * pop)), Vec3(0, 0.03f, 0)));
  _model->set_transparency(1.0f - a);
  // The outline overlay is dropped as soon as alpha goes below 1 instead of fading with the model.
  _model->set_material_overlay(a >= 1.0f ? Outline::item_mat() : nullptr);
  set_alpha(_name, a);
  set_alpha(_title, a);
  set_alpha(_subtitle, a);
  float ts = (0.7f + 0.3f * k) * float(1.0 + 0.04 * std::sin(0.008 * ms));
  _title->set_scale(Vec3(ts));
  _name->set_scale(Vec3(0.8f + 0.2f * k));
  float rs = (last ? 1.15f : 0.85f) * (0.6f + 0.4f * k) * pop;
  _rays->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), float(0.0006 * ms)) *
                                       Basis::from_scale(Vec3(rs)),
                                   Vec3(0, 0.02f, -0.06f)));
  _rays_mat->albedo_color = last ? Color(1.0f, 0.85f, 0.35f, a) : Color(0.8f, 0.9f, 1.0f, 0.7f * a);
}

// ---------------------------------------------------------------------------------------------
// Flights and gain texts

void RewardFx::fly(const std::string& id, int64_t count, const Vec3& from) {
  if (count <= 0 || !_built) return;
  if (!is_finite(from)) {
    log_warn(strf("RewardFx: flight of '%s' from a point that is not finite; not shown", text_cut(id, 40).c_str()));
    return;
  }
  // A non-empty _flight_id also tells _step_flights that there is work to do.
  _flight_id = id;
  // Only the number of copies is capped; the text below still gives the full count. Clamping in 64
  // bits first keeps a huge count from overflowing int.
  int n = int(std::clamp<int64_t>(count, 1, MAX_COPIES));
  bool gold = id == Inventory::COIN;
  for (int k = 0; k < n; ++k) {
    // Slots are taken in rotation, so a long burst can take over a copy that is still in the air,
    // and its new record replaces the old flight.
    int i = _next_copy;
    _next_copy = (_next_copy + 1) % POOL;
    MeshInstance3D* c = _copies[size_t(i)];
    c->set_mesh(gold ? _orb : ItemModels::mesh(id));
    _halos[size_t(i)]->set_visible(gold);
    FlyRecord r;
    // A negative time is a delay: copy 0 leaves at once and copy 2 waits 2 * STAGGER, hidden until
    // its time reaches 0.
    r.t = -k * STAGGER;
    r.from = from + Vec3(rand_range(-0.15f, 0.15f), rand_range(0.0f, 0.15f), rand_range(-0.15f, 0.15f));
    r.id = id;
    r.side = Vec3(rand_range(-0.6f, 0.6f), 0.0f, rand_range(-0.6f, 0.6f));
    c->set_global_transform(Transform3D(Basis::from_scale(Vec3(0.001f)), r.from));
    c->hide();
    _records[size_t(i)] = r;
  }
  std::string name = ItemTable::name_of(id).empty() ? id : ItemTable::name_of(id);
  say(strf("+%lld %s", (long long)count, name.c_str()), item_color(id), from);
}

void RewardFx::say(const std::string& text, Color colour, const Vec3& point) {
  if (!_built) return;
  if (!is_finite(point)) {
    log_warn("RewardFx: gain text at a point that is not finite; not shown");
    return;
  }
  Gain& g = _gains[size_t(_next_gain)];
  _next_gain = (_next_gain + 1) % GAINS;
  g.label->text = text;
  g.label->modulate_color = lightened(colour, 0.25f);
  g.label->outline_modulate = Color(colour.r * 0.25f, colour.g * 0.25f, colour.b * 0.25f, 1.0f);
  g.start = point + Vec3(0, 0.4f, 0);
  g.label->set_global_position(g.start);
  // Setting the clock to 0 brings the label back to life, since _step_gains skips those at
  // GAIN_LAST or beyond. A label still rising is simply reused.
  g.clock = 0.0;
  g.label->show();
}

void RewardFx::_step_flights(double dt) {
  if (_flight_id.empty()) return;
  Transform3D h = _head();
  Vec3 fwd = -h.basis.z();
  // The target is worked out anew each step, so copies follow a player who moves during the
  // flight.
  Vec3 target = h.origin + Vec3(0, -0.4f, 0) + fwd * 0.1f;
  bool any = false;
  for (int i = 0; i < POOL; ++i) {
    std::optional<FlyRecord>& rec = _records[size_t(i)];
    if (!rec) continue;
    MeshInstance3D* c = _copies[size_t(i)];
    rec->t += dt;
    if (rec->t < 0.0) {
      any = true;
      continue;
    }
    float s = rec->id == Inventory::COIN ? 0.6f * MINI : MINI;
    Vec3 at;
    float scale;
    if (rec->t < FLY_TIME) {
      float u = float(rec->t / FLY_TIME);
      // Eases from 0 to 1 with a slow start: halfway through the time, u = 0.5 gives 0.25 * 1.3 =
      // 0.325 of the curve.
      float e = u * u * (1.6f - 0.6f * u);
      // The control point sits 40% of the way along and is raised by 0.6 plus a quarter of the
      // distance, so a flight of 2 units is lifted by 1.1. The random side offset spreads the
      // copies apart.
      Vec3 ctrl = rec->from + (target - rec->from) * 0.4f +
                  Vec3(0, 0.6f + 0.25f * glm::length(target - rec->from), 0) + rec->side;
      float w = 1.0f - e;
      // A quadratic Bezier curve: the three weights add up to 1, so the copy starts exactly at
      // from and ends exactly at target.
      at = rec->from * (w * w) + ctrl * (2 * w * e) + target * (e * e);
      scale = s * std::min(6.0f * u, 1.0f);
    } else if (rec->t < FLY_TIME + POP_TIME) {
      // The pop spans several steps, and done keeps the blip to one per copy.
      if (!rec->done) {
        rec->done = true;
        _play(BLIP, rand_range(0.9f, 1.2f));
      }
      float q = float((rec->t - FLY_TIME) / POP_TIME);
      at = target;
      // The copy swells to about 1.21 times its size a quarter of the way in, then shrinks to a
      // tenth before it is hidden.
      scale = s * (1.0f + 0.8f * std::sin(PI * q)) * (1.0f - 0.9f * q);
    } else {
      c->hide();
      rec.reset();
      continue;
    }
    any = true;
    Vec3 to = at - h.origin;  // its front (+z) towards the head
    to.y = 0.0f;
    Basis face = glm::dot(to, to) > 1e-8f ? Basis::looking_at(glm::normalize(to)) : Basis();
    // At u = 0 the scale is 0; the small floor keeps the basis invertible.
    c->set_global_transform(Transform3D(face * upright(rec->id) * Basis::from_scale(Vec3(std::max(scale, 0.0001f))), at));
    c->show();
  }
  // Copies still waiting to start also set any, so the id is cleared only once no record is left.
  if (!any) _flight_id.clear();
}

void RewardFx::_step_gains(double dt) {
  for (Gain& g : _gains) {
    if (g.clock >= GAIN_LAST) continue;
    g.clock += dt;
    g.label->set_global_position(g.start + Vec3(0, 0.4f * float(std::min(g.clock, GAIN_LAST)), 0));
    // The text stays opaque for the first 37.5% of its life, because 1.6 - 1.6 * 0.375 is 1, then
    // fades evenly to 0 at GAIN_LAST.
    set_alpha(g.label, std::clamp(float(1.6 - 1.6 * g.clock / GAIN_LAST), 0.0f, 1.0f));
    if (g.clock >= GAIN_LAST) g.label->hide();
  }
}

void RewardFx::step(double dt) {
  // special and loot_card are created in _build, so nothing may be stepped before it.
  if (!_built) return;
  _step_reveal(dt);
  _step_flights(dt);
  _step_gains(dt);
  special->step(dt);
  loot_card->step(dt);
}

void RewardFx::process(double dt) { step(dt); }

// ---------------------------------------------------------------------------------------------
// Special treasures

bool RewardFx::receive(const std::string& id, Inventory* into, bool* in_tray) {
  // Cleared first, so the caller reads a definite answer whether the bag, the tray or neither
  // takes the item.
  if (in_tray) *in_tray = false;
  // The bag is tried first, and the tray callback is asked only when there is no bag or it added
  // nothing, so an item is not handed to both.
  if (into && into->add(id, 1) >= 1) return true;
  if (tray && tray(id, 1)) {
    if (in_tray) *in_tray = true;
    return true;
  }
  return false;
}

void RewardFx::reveal_found(const std::string& id, bool in_tray) {
  unlock({id}, RARE_TITLE, in_tray ? TRAY_SUBTITLE : RARE_SUBTITLE);
}

void RewardFx::special_drop(const std::string& id, const Vec3& at, Inventory* given) {
  special_drop(id, at, given, std::nullopt);
}

void RewardFx::special_drop(const std::string& id, const Vec3& at, Inventory* given, std::optional<Vec3> towards) {
  // A null given means the player's own bag. That may be null as well, and receive then goes on to
  // the tray.
  Inventory* into = given ? given : bag;
  // A treasure dropped at a point that is not finite cannot hover anywhere: it goes to the bag.
  if (special && is_finite(at) && (!towards || is_finite(*towards)) && special->drop(id, at, into, towards, false)) return;
  // No slot to hover in: straight into the bag, and only what was received is revealed.
  bool in_tray = false;
  // Reached when the special reveal did not take the drop. The popup is queued only after the item
  // has found a place, so a treasure that was refused is never announced as found.
  if (receive(id, into, &in_tray)) {
    reveal_found(id, in_tray);
    return;
  }
  log_warn(strf("RewardFx: no bag and no tray could take the treasure '%s'; it is not shown as found",
                text_cut(id, 40).c_str()));
  // say checks the point itself, so for a drop at a point that is not finite this only adds a log
  // line and no text appears.
  say("Bag full!", BAG_FULL, at);
}

}  // namespace vt
