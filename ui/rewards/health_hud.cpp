/*
 * Draws the hit point and level card and runs the timed pops that float in the world. enter_tree()
 * builds everything once, hooks the health and experience signals to refresh() and the pops, and
 * hands the pop labels to a root outside the card on a deferred call. Each pop method sets a
 * countdown and turns processing on; process() moves and fades whatever is still counting and
 * turns itself off when nothing is left. A short warm-up first shows the labels and sparks
 * invisibly, sharing those labels with the real pops, so the countdowns decide what may be hidden.
 */
#include "ui/rewards/health_hud.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player.h"
#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/avatar/synth_sfx.h"
#include "game/progress/player_xp.h"
#include "game/rules/player_health.h"
#include "ui/cards/panel_3d.h"

namespace vt {
namespace {


// Text sits at z 0.002, in front of the bar fills at 0.0008, so the two never share a depth.
Label3D* ink_text(Node* parent, const std::string& t, int size, Vec2 at) {
  Label3D* l = parent->create_child<Label3D>("Text");
  l->text = t;
  l->font_size = size;
  l->pixel_size = Panel3D::PX;
  l->outline_size = 0;
  l->modulate_color = Panel3D::INK;
  l->double_sided = false;
  l->set_cast_shadow(ShadowCasting::OFF);
  Panel3D::pixel_font(l);
  l->set_position(Vec3(at.x, at.y, 0.002f));
  return l;
}

}  // namespace

// Centres this card GAP below the lower edge of the given one: a height of 0.48 gives y = -0.24 -
// 0.012 - 0.044 = -0.296. Ownership moves to the card. Without a parent the raw pointer itself is
// wrapped, so the object must then come from new and have no other owner.
void HealthHud::attach(Node3D* card, float card_height) {
  if (!card) return;
  set_position(Vec3(0, -card_height / 2 - GAP - H / 2, 0));
  std::unique_ptr<Node> me = parent() ? parent()->remove_child(this) : std::unique_ptr<Node>(this);
  card->add_child_node(std::move(me));
}

// Builds a hidden label that ignores its parent's transform, faces the viewer and draws through
// walls. The callers place it in world coordinates.
Label3D* HealthHud::_pop(const std::string& name, int size, Color colour) {
  Label3D* l = _pops->create_child<Label3D>(name);
  l->set_top_level(true);
  l->billboard = BillboardMode::ENABLED;
  l->no_depth_test = true;
  l->fixed_size = false;
  l->pixel_size = 0.001f;
  l->font_size = size;
  l->modulate_color = colour;
  l->outline_size = 14;
  l->outline_modulate = Color(0.2f, 0.1f, 0.0f, 0.9f);
  l->set_cast_shadow(ShadowCasting::OFF);
  l->hide();
  return l;
}

// The guard matters when the card is moved to another parent: a second entry would otherwise build
// the children again and connect every signal twice.
void HealthHud::enter_tree() {
  if (_set_up) return;
  _set_up = true;
  add_child(Panel3D::rounded_quad(Vec2(W, H), Panel3D::BEIGE, Vec3(0, 0, -0.002f), Panel3D::RADIUS));
  float mid = BAR_X + BAR.x / 2;
  add_child(Panel3D::rounded_quad(BAR + Vec2(0.012f), Color(0.3f, 0.12f, 0.12f, 1), Vec3(mid, TOP_Y, 0.0004f), 0.014f));
  _hp_fill = add_child(Panel3D::rounded_quad(BAR, RED, Vec3(mid, TOP_Y, 0.0008f), 0.011f));
  add_child(Panel3D::rounded_quad(XBAR + Vec2(0.012f), Color(0.3f, 0.24f, 0.1f, 1), Vec3(mid, BOTTOM_Y, 0.0004f), 0.009f));
  _xp_fill = add_child(Panel3D::rounded_quad(XBAR, GOLD, Vec3(mid, BOTTOM_Y, 0.0008f), 0.006f));
  ink_text(this, "HP", 14, Vec2(-W / 2 + 0.016f, TOP_Y));
  ink_text(this, "XP", 14, Vec2(-W / 2 + 0.016f, BOTTOM_Y));
  _hp_value = ink_text(this, "", 24, Vec2(W / 2 - 0.06f, TOP_Y));
  _level_value = ink_text(this, "", 22, Vec2(W / 2 - 0.06f, BOTTOM_Y));

  auto pops = std::make_unique<Node3D>("RewardPops");
  _pops = pops.get();
  _xp_pop = _pop("XpPop", 48, GOLD);
  _level_pop = _pop("LevelPop", 80, Color(1.0f, 0.92f, 0.45f, 1));
  _reward_pop = _pop("RewardPop", 72, Color(1.0f, 0.97f, 0.85f, 1));
  _down_pop = _pop("DownPop", 36, Color(1.0f, 0.9f, 0.86f, 1));
  _burst = _pops->create_child<CPUParticles3D>("LevelBurst");
  _burst->set_top_level(true);
  _burst->set_amount(48);
  _burst->one_shot = true;
  _burst->lifetime = 1.4f;
  _burst->explosiveness = 0.95f;
  _burst->emission_shape = CPUParticles3D::EmissionShape::SPHERE;
  _burst->emission_sphere_radius = 0.08f;
  _burst->direction = Vec3(0, 1, 0);
  _burst->spread = 180.0f;
  _burst->initial_velocity_min = 0.6f;
  _burst->initial_velocity_max = 1.3f;
  _burst->gravity = Vec3(0, -1.2f, 0);
  _burst->damping_min = 0.6f;
  _burst->damping_max = 1.0f;
  _burst->scale_amount_min = 0.6f;
  _burst->scale_amount_max = 1.2f;
  _burst->color_ramp = {{0.0f, Color(1.0f, 0.95f, 0.5f, 1)}, {1.0f, Color(1.0f, 0.55f, 0.1f, 0)}};
  MeshData spark;
  spark.name = "spark";
  spark.surfaces.push_back(PrimitiveMeshes::quad(Vec2(0.025f)));
  _burst->set_mesh(Mesh::create(std::move(spark)));
  auto m = StandardMaterial3D::create();
  m->unshaded = true;
  m->vertex_color_use_as_albedo = true;
  m->transparency = Transparency::ALPHA;
  m->billboard = BillboardMode::ENABLED;
  m->no_depth_test = true;
  m->render_priority = -1;
  _burst->set_material_override(m);
  _burst->set_cast_shadow(ShadowCasting::OFF);
  _burst->emitting = false;
  // These placeholder texts carry the digits and letters the later pops are made of; _warm() shows
  // them at zero alpha, and the real pops overwrite them.
  _level_pop->text = "LEVEL 0123456789!";
  _xp_pop->text = "+0123456789 XP";
  _reward_pop->text = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-%:.,!'()/ ";
  _down_pop->text = DOWN_TEXT;
  ObjectRef<HealthHud> self(this);
  // The shared pointer lets a copyable closure carry the sole owner of the pops. If this card is
  // gone before the call runs, the pops are freed along with the closure.
  std::shared_ptr<std::unique_ptr<Node3D>> hold = std::make_shared<std::unique_ptr<Node3D>>(std::move(pops));
  call_deferred([self, hold] {
    HealthHud* h = self.get();
    if (!h || !*hold) return;
    Node* root = h->pop_root ? h->pop_root : (h->tree() ? h->tree()->root() : nullptr);
    if (!root) return;
    root->add_child_node(std::move(*hold));
    // Zero asks process() for the warm-up. Processing has to be turned on here because
    // enter_tree() ends by turning it off, and this call comes later.
    h->_warm_frames = 0;
    h->set_process(true);
  });

  _chime1 = create_child<AudioPlayer>("Chime1");
  _chime1->set_stream(SynthSfx::chime());
  _chime1->set_volume_db(-6.0f);
  _chime2 = create_child<AudioPlayer>("Chime2");
  _chime2->set_stream(SynthSfx::chime());
  _chime2->set_volume_db(-9.0f);
  _chime2->set_pitch_scale(1.5f);

  // The health record is hooked up only here, so one assigned after the first entry would not
  // drive the card or the knocked-out line.
  if (health) {
    health->changed.connect(this, [this](int) { refresh(); });
    health->respawned.connect(this, [this] { down_pop(); });
  }
  PlayerXp::events().changed.connect(this, [this] { refresh(); });
  PlayerXp::events().leveled_up.connect(this, [this](int l) { level_pop(l); });
  PlayerXp::load_saved();
  refresh();
  set_process(false);
}

void HealthHud::refresh() {
  // Before enter_tree() there are no labels, so an early call does nothing. Without a health
  // record the card reads as full health.
  if (!_hp_value) return;
  // At the desk the card reads over the player's own hands and what they hold: a desk hand never
  // reaches into it, and it hangs where the right hand and its sword stand before the eyes.
  set_over_hands(!player.is_vr());
  int max_hp = PlayerHealth::max_hp();
  int hp = health ? health->hp : max_hp;
  _hp_value->text = strf("%d/%d", hp, max_hp);
  _level_value->text = strf("Lv %d", PlayerXp::level);
  _set_bar(_hp_fill, BAR, TOP_Y, RED, 0.011f, max_hp > 0 ? float(hp) / float(max_hp) : 0.0f);
  _set_bar(_xp_fill, XBAR, BOTTOM_Y, GOLD, 0.006f, float(PlayerXp::progress()));
}

// Resizes the fill and keeps its left end fixed. The quad is centred on its position, so half the
// width is added to BAR_X: at f = 0.5 the 0.17 bar is 0.085 wide and centred 0.0425 right of
// BAR_X. A value that is not finite counts as empty, and 0.001 or less hides the fill.
void HealthHud::_set_bar(MeshInstance3D* fill, Vec2 full, float y, Color colour, float radius, float f) {
  f = std::clamp(std::isfinite(f) ? f : 0.0f, 0.0f, 1.0f);
  fill->set_visible(f > 0.001f);
  // A nearly empty bar shows as a rounded square, not a sliver.
  float w = std::max(full.x * f, full.y);
  Panel3D::reshape_quad(fill, Vec2(w, full.y), colour, radius);
  fill->set_position(Vec3(BAR_X + w / 2, y, 0.0008f));
}

// There is one experience label, so a new pop replaces one still rising and restarts its time. It
// starts 0.15 above the point and climbs 0.35 a second, 0.42 over its life.
void HealthHud::xp_pop(const Vec3& point, int64_t amount) {
  if (!_xp_pop) return;
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) {
    log_warn("HealthHud: experience pop at a point that is not finite; not shown");
    return;
  }
  _xp_pop->text = strf("+%lld XP", (long long)amount);
  _xp_start = point + Vec3(0, 0.15f, 0);
  _xp_pop->set_global_position(_xp_start);
  _xp_pop->modulate_color.a = 1.0f;
  _xp_pop->outline_modulate.a = 0.9f;
  _xp_pop->show();
  _xp_left = XP_LIFE;
  set_process(true);
}

void HealthHud::level_pop(int level) {
  if (!_level_pop) return;
  _level_pop->text = strf("LEVEL %d!", level);
  // The reward text is only stored here; process() puts it on its label on the next step.
  _reward = PlayerXp::reward_text(level);
  _level_left = LEVEL_LIFE;
  ++chimes;
  _chime1->play();
  _chime_delay = SECOND_CHIME;
  _place_level(0.0);
  _level_pop->modulate_color.a = 1.0f;
  _level_pop->outline_modulate.a = 0.9f;
  _level_pop->show();
  _reward_pop->hide();
  // Stage 1 makes the next step show the rewards and the step after that fire the sparks, so the
  // work of a level-up is spread over several frames.
  _stage = 1;
  if (player.is_vr() && player.pulse) {
    ++buzzes;
    player.pulse(0, 0.6, 0.25);
    player.pulse(1, 0.6, 0.25);
  }
  set_process(true);
}

void HealthHud::down_pop() {
  if (!_down_pop) return;
  _down_pop->text = DOWN_TEXT;
  _down_left = DOWN_LIFE;
  _place_down();
  _down_pop->modulate_color.a = 1.0f;
  _down_pop->outline_modulate.a = 0.9f;
  _down_pop->show();
  set_process(true);
}

// Before the eyes and a little under them, turned with the head as it looks about.
void HealthHud::_place_down() {
  // Without a head slot the line stays where it last was.
  if (!player.head) return;
  Transform3D h = player.head();
  Vec3 fwd = -h.basis.z();
  fwd.y = 0.0f;
  // Looking straight up or down leaves almost no level direction, and normalizing that would give
  // garbage, so -z stands in.
  fwd = glm::length(fwd) > 0.01f ? glm::normalize(fwd) : Vec3(0, 0, -1);
  _down_pop->set_global_position(h.origin + fwd * 0.9f - Vec3(0, 0.12f, 0));
}

// Floats the level and reward labels 0.9 ahead of the head, rising slowly with age. The size grows
// from 0.6 to 1 in the first sixth of a second, with a sine bump on the way: at half of that time
// it is 0.6 + 0.2 + 0.15 = 0.95.
void HealthHud::_place_level(double age) {
  if (!player.head) return;
  Transform3D h = player.head();
  Vec3 fwd = -h.basis.z();
  fwd.y = 0.0f;
  fwd = glm::length(fwd) > 0.01f ? glm::normalize(fwd) : Vec3(0, 0, -1);
  Vec3 at = h.origin + fwd * 0.9f + Vec3(0, 0.08f + 0.03f * float(age), 0);
  float k = std::min(1.0f, 6.0f * float(age));
  float s = 0.6f + 0.4f * k + 0.15f * std::sin(k * PI);
  _level_pop->set_global_transform(Transform3D(Basis::from_scale(Vec3(s)), at));
  _reward_pop->set_global_transform(Transform3D(Basis::from_scale(Vec3(s)), at - Vec3(0, 0.15f, 0)));
}

// Puts all the pops one unit before the camera with zero alpha and zero-sized sparks, so they are
// shown without being seen. A level-up already running cancels this, since it uses the same labels
// and sparks.
void HealthHud::_warm() {
  if (!is_inside_tree() || _level_left > 0) {
    _warm_frames = -1;
    return;
  }
  Camera3D* cam = tree()->current_camera();
  Vec3 at = cam ? cam->global_transform().xform(Vec3(0, 0, -1)) : Vec3(0.0f);
  for (Label3D* l : {_xp_pop, _level_pop, _reward_pop, _down_pop}) {
    l->set_global_position(at);
    l->modulate_color.a = 0.0f;
    l->outline_modulate.a = 0.0f;
    l->show();
  }
  _burst->scale_amount_min = 0.0f;
  _burst->scale_amount_max = 0.0f;
  _burst->set_global_position(at);
  _burst->emitting = true;
  _burst->restart();
}

void HealthHud::process(double dt) {
  // This must come before the countdown blocks: they give a running experience or knocked-out pop
  // its alpha back in the same step.
  if (_warm_frames == 0) _warm();
  // The count goes 1, 2, 3 while the warm-up is up, and the fourth step ends it. -1 means no
  // warm-up is pending.
  if (_warm_frames >= 0 && ++_warm_frames > WARM_FRAMES) {
    _warm_frames = -1;
    warmed = true;
    _burst->emitting = false;
    _burst->scale_amount_min = 0.6f;
    _burst->scale_amount_max = 1.2f;
    // Only labels whose countdown is not running are hidden, so a pop that began during the
    // warm-up stays up.
    if (_xp_left <= 0) _xp_pop->hide();
    if (_level_left <= 0) {
      _level_pop->hide();
      _reward_pop->hide();
    }
    if (_down_left <= 0) _down_pop->hide();
  }
  if (_down_left > 0) {
    _down_left -= dt;
    _place_down();
    // Full strength until 0.6 s remain, then a straight fade: 0.3 s left gives 0.5, and 0.45 for
    // the outline.
    float a = std::clamp(float(_down_left / 0.6), 0.0f, 1.0f);
    _down_pop->modulate_color.a = a;
    _down_pop->outline_modulate.a = 0.9f * a;
    if (_down_left <= 0) _down_pop->hide();
  }
  if (_xp_left > 0) {
    _xp_left -= dt;
    double age = XP_LIFE - _xp_left;
    _xp_pop->set_global_position(_xp_start + Vec3(0, 0.35f * float(age), 0));
    float a = std::clamp(float(_xp_left / 0.4), 0.0f, 1.0f);
    _xp_pop->modulate_color.a = a;
    _xp_pop->outline_modulate.a = 0.9f * a;
    if (_xp_left <= 0) _xp_pop->hide();
  }
  if (_level_left > 0) {
    if (_stage == 1) {
      _reward_pop->text = _reward;
      _reward_pop->set_visible(!_reward.empty());
      _stage = 2;
    } else if (_stage == 2) {
      // The sparks start from where _place_level() last put the label, so they burst around the
      // text.
      _burst->set_global_position(_level_pop->global_position());
      _burst->emitting = true;
      _burst->restart();
      _stage = 0;
    }
    _level_left -= dt;
    _place_level(LEVEL_LIFE - _level_left);
    float a = std::clamp(float(_level_left / 0.5), 0.0f, 1.0f);
    for (Label3D* l : {_level_pop, _reward_pop}) {
      l->modulate_color.a = a;
      l->outline_modulate.a = 0.9f * a;
    }
    // Once it has run down, the delay stays at or below zero, so the second chime plays once per
    // level-up.
    if (_chime_delay > 0) {
      _chime_delay -= dt;
      if (_chime_delay <= 0) {
        ++chimes;
        _chime2->play();
      }
    }
    if (_level_left <= 0) {
      _level_pop->hide();
      _reward_pop->hide();
    }
  }
  // Every pop method turns processing back on, so an idle card costs no step.
  if (_xp_left <= 0 && _level_left <= 0 && _down_left <= 0 && _warm_frames < 0) set_process(false);
}

}  // namespace vt
