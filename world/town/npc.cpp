/*
 * Makes a speaking figure out of an avatar, a speech label, a voice, a "!" mark and a role sign,
 * and drives them from one process step. setup builds the parts and places them through move_to;
 * until it has run and player is set, process only advances its clock. An awake frame seats, turns
 * and poses the figure, steps the speech, raises the signals and renders audio last. ground and
 * facing are the shared state that the labels, the pose and the distance tests read. Far away and
 * silent, the frame ends after the mark and may start a nap.
 */
#include "world/town/npc.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_generator.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/character_body_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/rigid_body_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "world/town/role_sign.h"

namespace vt {

// --- the shared parts ----------------------------------------------------------------------------

Label3D* NpcParts::speech_label(Node* parent) {
  // Drawn without a depth test, so scenery in front does not hide the words. Bottom alignment
  // makes a wrapped text grow upward, away from the face.
  auto l = std::make_unique<Label3D>("Speech");
  l->billboard = BillboardMode::ENABLED;
  l->no_depth_test = true;
  l->font_size = 48;
  l->pixel_size = 0.0022f;
  l->outline_size = 14;
  l->modulate_color = SPEECH;
  l->outline_modulate = Color(0.05f, 0.03f, 0.02f, 1.0f);
  l->autowrap = true;
  l->width = 620.0f;
  l->vertical_alignment = Label3D::VAlign::BOTTOM;
  l->set_cast_shadow(ShadowCasting::OFF);
  return parent->add_child(std::move(l));
}

Label3D* NpcParts::quest_mark(Node* parent, float view) {
  auto l = std::make_unique<Label3D>("QuestMark", "!");
  l->billboard = BillboardMode::FIXED_Y;
  l->font_size = 160;
  l->outline_size = 28;
  l->pixel_size = 0.003f;
  l->modulate_color = MARK;
  l->outline_modulate = MARK_EDGE;
  l->shaded = false;
  l->set_cast_shadow(ShadowCasting::OFF);
  // A view of 0 sets no range at all; the old man's mark is made that way.
  if (view > 0.0f) l->set_visibility_range(0.0f, view);
  return parent->add_child(std::move(l));
}

AudioPlayer3D* NpcParts::voice(Node* parent, std::shared_ptr<AudioGenerator>& gen, double rate) {
  // The generator is shared: the player streams from it while the caller keeps gen to feed it. The
  // rate has to be the mumble's mix_rate, or the pitch shifts. At 22050 the 0.08 s buffer holds
  // about 1764 frames, so a longer gap between feeds lets it run dry.
  gen = std::make_shared<AudioGenerator>(int(rate), VOICE_BUFFER);
  auto* p = parent->add_child(std::make_unique<AudioPlayer3D>("Voice"));
  p->set_stream(gen);
  p->set_unit_size(VOICE_UNIT);
  p->set_volume_db(VOICE_DB);
  return p;
}

float NpcParts::pop_scale(double t) {
  // Also the resting answer for a label that has not popped yet, since _pop_t starts at 1e9.
  if (t >= POP_TIME) return 1.0f;
  const double u = std::max(0.0, t) / POP_TIME;
  // Falls from 1.22 through 1 a little past 80 % of the time, dips 2 % and settles at the end.
  const double fall = (1.0 - u) * (1.0 - u);
  // The half sine is zero at u = 0.55 and at u = 1, so the dip joins the fall without a jump. At
  // half time only the fall counts: 1 + 0.22 * 0.25 = 1.055.
  const double dip = -0.1 * std::sin(M_PI * std::clamp((u - 0.55) / 0.45, 0.0, 1.0));
  return float(1.0 + (POP_SIZE - 1.0) * (fall + dip * (u > 0.55 ? 1.0 : 0.0)));
}

Vec3 NpcParts::flat_unit(const Vec3& v, const Vec3& fallback) {
  Vec3 f(v.x, 0.0f, v.z);
  const float l = glm::length(f);
  // A vector that is almost vertical has no usable heading; dividing by its tiny length would give
  // noise or NaN, so the fallback is taken.
  return l > 1e-4f ? f / l : fallback;
}

Transform3D NpcParts::head(const Vec3& eye, const Vec3& facing) {
  const Vec3 dir = glm::normalize(facing + Vec3(0.0f, -0.08f, 0.0f));
  return Transform3D(Basis::looking_at(dir), eye);
}

Transform3D NpcParts::hand(int side, const Vec3& at, const Vec3& facing) {
  const Vec3 up(0.0f, 1.0f, 0.0f);
  // facing must be horizontal and not zero: along the up axis the cross product vanishes and
  // cannot be normalized. The two bases below mirror each other across the body, yet both stay
  // right-handed.
  const Vec3 right = glm::normalize(glm::cross(facing, up));
  if (side == 0) return Transform3D(Basis(-up, right, -facing), at);
  return Transform3D(Basis(up, -right, -facing), at);
}

void NpcParts::feed(AudioGenerator* gen, MumbleSynth& mumble) {
  if (!gen) return;
  // Rendering only what the stream has room for keeps the mumble's queue in step with playback;
  // frames rendered beyond that would be consumed without being heard.
  const int n = gen->frames_available();
  if (n > 0) gen->push_buffer(mumble.render(n));
}

// --- the talking NPC -----------------------------------------------------------------------------

QuestNpc::QuestNpc(std::string name) : Node3D(std::move(name)) {
  set_top_level(true);
  set_process(true);
}

QuestNpc::~QuestNpc() = default;

void QuestNpc::enter_tree() {
  Node3D::enter_tree();
  // The callback may outlive the node, so it holds a checked reference and answers false once the
  // node is gone.
  ObjectRef<QuestNpc> me(this);
  Ticker::adopt(this, TICK_NEAR, false, [me] { return me.valid() && me->talking(); });
}

// Call it once: each call adds another set of children, and the members point only to the latest.
// size is stored first because the eye height and every label position depend on it.
void QuestNpc::setup(const Vec3& at, const Vec3& face, HeightAt height_at, float p_size, float voice,
                     std::optional<Color> fur) {
  size = p_size;
  _height_at = std::move(height_at);
  _mumble.voice = voice;
  // A prepared avatar is moved out of pre_avatar. If there is none and create() fails too, the NPC
  // still speaks and signals, just without a figure.
  std::unique_ptr<MonkeAvatar> made = pre_avatar ? std::move(pre_avatar) : MonkeAvatar::create();
  if (made) {
    made->set_top_level(true);
    _avatar = add_child(std::move(made));
    _avatar->set_body_scale(size);
    if (fur) _avatar->set_fur(*fur);
    for (Node* n : _avatar->find_children([](Node* c) { return dynamic_cast<MeshInstance3D*>(c) != nullptr; })) {
      auto* mi = static_cast<MeshInstance3D*>(n);
      mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
      mi->set_visibility_range(0.0f, VIEW);
    }
  }
  _label = NpcParts::speech_label(this);
  _label->set_top_level(true);
  _voice = NpcParts::voice(this, _gen, _mumble.mix_rate);
  _voice->set_top_level(true);
  _quest = NpcParts::quest_mark(this, MARK_VIEW);
  _quest->set_top_level(true);
  _quest->set_visible(marker);
  _setup = true;
  // Runs after the labels and the voice exist so that it can place them. The role sign comes later
  // and is positioned where it is made, from the ground set here.
  move_to(at, face);
  // A name the engine gave (the class name, perhaps numbered) is no role.
  const std::string& n = name();
  const bool generated = n.empty() || n.rfind(class_name(), 0) == 0;
  if (generated) {
    log_warn(strf("QuestNpc at (%.1f, %.1f, %.1f) has no name and gets no role sign: name it before adding it to the tree",
                  ground.x, ground.y, ground.z));
  } else {
    _role = RoleSign::add(this, ground + Vec3(0.0f, eye_y() + 1.3f, 0.0f), RoleSign::text_for(n));
    _role->set_top_level(true);
  }
}

// Starts afresh at a new place: speech is dropped, a player already in range triggers approached
// again, and the next awake frame looks for the floor. The text must be cleared before
// _place_labels, which copies it to the label.
void QuestNpc::move_to(const Vec3& at, const Vec3& face) {
  ground = at;
  _speech.clear();
  facing = NpcParts::flat_unit(face, Vec3(0.0f, 0.0f, 1.0f));
  _was_near = false;
  _place_labels();
  _pose();
  _seated = false;
}

// The quest mark is left out, because process sets its position on each frame it is shown within
// range.
void QuestNpc::_place_labels() {
  if (_label) _label->set_global_position(ground + Vec3(0.0f, eye_y() + 0.28f, 0.0f));
  if (_voice) _voice->set_global_position(head());
  if (_role) _role->set_global_position(ground + Vec3(0.0f, eye_y() + 1.3f, 0.0f));
  if (_label) _label->text = _speech.text;
}

void QuestNpc::say(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  // A napping NPC would not step its speech, so new lines end the nap here and wake the ticker. An
  // empty list returned above, leaving both the nap and any current speech alone.
  if (_nap_gap > 0.0f) {
    _nap_gap = 0.0f;
    Ticker::wake(this);
  }
  if (_quest) _quest->hide();
  _speech.say(lines);
  if (_label && !_speech.line_owed()) _label->text = _speech.text;
}

bool QuestNpc::near() const {
  if (!player) return false;
  return glm::length(player->head_transform().origin - head()) < HEAR;
}

bool QuestNpc::voice_playing() const { return _voice && _voice->playing(); }

// Grows with distance so the mark stays about the same size on screen between 7 m and 63 m: 1 at 7
// m, 5 at 35 m, and 9 from 63 m on.
float QuestNpc::mark_scale(float d) { return std::clamp(d / MARK_NEAR, 1.0f, MARK_GROW); }

// Casts down through up to eight surfaces, from 3 m above p to 4 m below, and picks one. First
// choice is the uncovered floor nearest p.y within 0.35 m, then the highest floor up to 1 m above
// p, then the lowest one overhead. With no floor it returns p.y and floor_found() turns false.
// Without a physics server it returns p.y and leaves floor_found() at its last answer.
float QuestNpc::floor_at(const Vec3& p) {
  PhysicsServer* ps = is_inside_tree() ? PhysicsServer::get() : nullptr;
  if (!ps) return p.y;
  std::optional<float> best, highest, overhead;
  std::optional<float> above;  // the last counted hit, which lies above the next
  Vec3 from = p + Vec3(0.0f, SEAT_UP, 0.0f);
  const Vec3 to = p - Vec3(0.0f, SEAT_DOWN, 0.0f);
  for (int i = 0; i < 8 && from.y > to.y; ++i) {
    RayQuery q;
    q.from = from;
    q.to = to;
    q.mask = 1;
    RayResult r;
    if (!ps->ray(q, r) || !r.hit) break;
    // The next ray starts 1 cm under this hit, or it would report the same surface again.
    from = r.point - Vec3(0.0f, 0.01f, 0.0f);
    const bool moving = dynamic_cast<CharacterBody3D*>(r.collider) || dynamic_cast<RigidBody3D*>(r.collider);
    // Slopes steeper than about 53 degrees and bodies that can move are no floor. They are passed
    // over without being stored in above, so they cover nothing.
    if (r.normal.y < 0.6f || moving) continue;
    const float h = r.point.y;
    // A surface less than 0.5 m under another has no room to stand on. With p.y = 10, a platform
    // at 10.3 and ground at 10.0, the ground is covered and 10.3 is chosen.
    const bool covered = above && *above - h < SEAT_COVER;
    if (!covered && std::fabs(h - p.y) <= SEAT_NEAR && (!best || std::fabs(h - p.y) < std::fabs(*best - p.y))) best = h;
    if (h <= p.y + SEAT_RISE) {
      if (!highest) highest = h;
    } else {
      overhead = h;
    }
    above = h;
    // Hits come in falling order, so nothing further down can be within SEAT_NEAR or replace
    // highest.
    if (h < p.y - SEAT_NEAR && highest) break;
  }
  const std::optional<float> found = best ? best : highest ? highest : overhead;
  _last_floor = found ? *found : std::numeric_limits<float>::quiet_NaN();
  return found ? *found : p.y;
}

void QuestNpc::_seat() {
  const float f = floor_at(ground);
  // With no floor found _seated keeps its value, so an unseated NPC tries again on its next awake
  // frame and a seated one stays where it is.
  if (!floor_found()) return;
  _seated = true;
  if (std::fabs(f - ground.y) > 0.01f) {
    ground.y = f;
    _place_labels();
  }
  _pose();
}

void QuestNpc::_pose() {
  // Recorded even without an avatar, since process compares against these to decide whether to
  // pose again.
  _posed_facing = facing;
  _posed_ground = ground;
  if (!_avatar) return;
  const Vec3 right = glm::normalize(glm::cross(facing, Vec3(0.0f, 1.0f, 0.0f)));
  std::array<Transform3D, 2> hands;
  for (int s = 0; s < 2; ++s) {
    Vec3 at = ground + right * (s == 0 ? -0.3f : 0.3f) * size + facing * 0.22f * size;
    // Each hand takes the height under its own spot, so on a slope the two rest at different
    // levels.
    at.y = (_height_at ? _height_at(at) : ground.y) + 0.05f * size;
    hands[size_t(s)] = NpcParts::hand(s, at, facing);
  }
  _avatar->pose(NpcParts::head(head(), facing), hands);
}

// True while the skip button is held or a hand is near the chest; process turns that into a single
// event. At size 1 a grip counts within 0.4 m of a point 0.15 m below the eye.
bool QuestNpc::_touched() const {
  if (!player || !near()) return false;
  const bool skip = skip_held ? skip_held() : player->talk_held();
  if (skip) return true;
  if (!avatar_of_player) return false;
  const Vec3 chest = head() - Vec3(0.0f, 0.15f * size, 0.0f);
  const float r = POKE + 0.1f * size;
  for (int h = 0; h < 2; ++h)
    if (glm::length(avatar_of_player->grip_transform(h).origin - chest) < r) return true;
  return false;
}

void QuestNpc::_skip_line() { _speech.reveal_all(false); }

void QuestNpc::process(double dt) {
  _clock += dt;
  if (!_setup || !player) return;
  // 1. A nap holds while nothing changed and the player has not moved far enough.
  const Vec3 body = player->global_position();
  if (_nap_gap > 0.0f) {
    // The mark's state and speech are checked as well as distance, because either can change while
    // the player stands still.
    if (marker == _nap_marker && !talking() && glm::length(body - _nap_from) < _nap_gap) return;
    _nap_gap = 0.0f;
  }
  const Vec3 eye = player->head_transform().origin;
  const float d = glm::length(eye - ground);
  // 2. The quest mark.
  const bool mark = marker && !talking();
  if (_quest) {
    _quest->set_visible(mark);
    if (mark && d < MARK_VIEW) {
      const float k = mark_scale(d);
      _quest->set_scale(Vec3(k));
      // The lift grows with the scale so a large mark does not sink into the head: at scale 5 it
      // sits 2.2 m higher than at scale 1.
      _quest->set_global_position(ground + Vec3(0.0f, eye_y() + 0.6f + (k - 1.0f) * 0.55f + 0.05f * k * float(std::sin(3.0 * _clock)), 0.0f));
    }
  }
  // 3. Sleep.
  if (d > SLEEP_DIST && !talking()) {
    _asleep = true;
    // Forgetting nearness lets approached fire again on return, and the counter orders a second
    // floor search after 20 awake frames.
    _was_near = false;
    _reseat = RESEAT_FRAMES;
    if (_voice && _voice->playing()) _voice->stop();
    // A mark in view has to bob and scale each frame, so it rules out a nap.
    if (!(mark && d <= MARK_VIEW)) {
      const float edge = mark ? MARK_VIEW : SLEEP_DIST;
      // The player must travel at least this far before anything can change. At 100 m without a
      // mark the gap is |100 - 45| - 2 = 53; the 2 m are slack, as the nap follows the body while
      // d is measured from the eye.
      const float gap = std::fabs(d - edge) - 2.0f;
      if (gap > 0.0f) {
        _nap_from = body;
        _nap_gap = gap;
        _nap_marker = marker;
        Ticker::nap(this, body, gap, player);
      }
    }
    return;
  }
  _asleep = false;
  // 4. Seat.
  if (!_seated) {
    _seat();
  } else if (_reseat > 0 && --_reseat == 0) {
    _seat();
  }
  // 5. The voice plays while awake.
  if (_voice && !_voice->playing()) _voice->play();
  // 6. Turn toward the player.
  Vec3 to(eye.x - ground.x, 0.0f, eye.z - ground.z);
  // Within 0.1 m horizontally the direction is too unstable to follow, so the old facing stays.
  if (glm::dot(to, to) > 0.01f) {
    // A share per frame, not per second: a player 90 degrees to the side turns the figure about
    // 3.7 degrees in the first frame, then less and less.
    Vec3 f = facing + (glm::normalize(to) - facing) * TURN;
    if (glm::dot(f, f) > 0.0001f) facing = glm::normalize(f);
  }
  // 7. Pose when anything moved.
  const Vec3 df = facing - _posed_facing;
  if (glm::dot(df, df) > 1e-10f || ground != _posed_ground) _pose();
  // 8. Speech.
  _speech.step(dt);
  if (_speech.popped) {
    _speech.popped = false;
    _pop_t = 0.0;
  }
  if (_label) {
    _label->text = _speech.text;
    _pop_t += dt;
    _label->set_scale(Vec3(NpcParts::pop_scale(_pop_t)));
  }
  // 9. Approach.
  const bool n = near();
  if (n && !_was_near) approached.emit();
  _was_near = n;
  // 10. Poke: a half-shown line is shown whole, anything else is a poke.
  const bool touch = _touched();
  // Only the start of a touch counts; a button or hand kept in place does not repeat the event.
  if (touch && !_was_poke) {
    if (_speech.revealing())
      _skip_line();
    else
      poked.emit();
  }
  _was_poke = touch;
  // 11. Audio.
  NpcParts::feed(_gen.get(), _mumble);
}

Vec3 QuestNpc::stand_spot(const Vec3& at, const std::function<float(float, float)>& ground, const std::vector<Box>& avoid,
                          float reach, float clear) {
  constexpr float STEP = 0.4f;
  constexpr float SLOPE = 0.35f * STEP;
  // Accepts a point if the ground 0.4 m away on four sides differs by at most 0.14 m, and if a
  // column 1.2 m tall there stays outside every box grown by clear. It also hands back the height
  // in y.
  auto ok = [&](float x, float z, float& y) {
    y = ground(x, z);
    for (const Vec2& o : {Vec2(STEP, 0), Vec2(-STEP, 0), Vec2(0, STEP), Vec2(0, -STEP)})
      if (std::fabs(ground(x + o.x, z + o.y) - y) > SLOPE) return false;
    for (const Box& b : avoid) {
      const bool inside = x > b.lo.x - clear && x < b.hi.x + clear && z > b.lo.z - clear && z < b.hi.z + clear &&
                          y < b.hi.y + clear && y + 1.2f > b.lo.y - clear;
      if (inside) return false;
    }
    return true;
  };
  for (float r = 0.0f; r <= reach + 1e-4f; r += STEP) {
    // Points on a ring lie at most 0.4 m apart along the arc: one at the centre, 7 at r = 0.4, 13
    // at r = 0.8. Rings go outward, so the first hit is on the nearest one.
    const int n = std::max(1, int(std::ceil(2.0f * float(M_PI) * r / STEP)));
    for (int i = 0; i < n; ++i) {
      const float a = 2.0f * float(M_PI) * float(i) / float(n);
      const float x = at.x + r * std::cos(a), z = at.z + r * std::sin(a);
      float y = 0.0f;
      if (ok(x, z, y)) return Vec3(x, y, z);
    }
  }
  // With no fitting point the centre is returned unchecked, so a caller gets a position either
  // way.
  return Vec3(at.x, ground(at.x, at.z), at.z);
}

}  // namespace vt
