/*
 * Runs a seated quest giver as a small state machine: "waiting" until the player is near,
 * "talking" while he speaks and hands over the raft, "offering" while the bow is in his hand, then
 * "done". setup builds the figure, rug, labels and voice, and process does nothing but count time
 * before it. Progress is kept in QuestState flags while goods go through ui, so the give functions
 * check first and report whether they handed something over. Beside the stages, a check once a
 * second gives a raft to a swimmer lost at sea, and on_target counts bullseyes toward the longbow.
 */
#include "world/town/old_man.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_generator.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/physics/collision_object_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/progress/quest_state.h"
#include "game/rules/collections.h"
#include "game/rules/inventory.h"
#include "game/rules/tutorial_quests.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/monke_bow.h"
#include "ui/menu/monke_ui.h"
#include "world/town/role_sign.h"

namespace vt {

const std::vector<std::string> OldMan::INTRO{
    "Ahoy there... who comes to sit with an old monke?",
    "A young sailor, by the look of those long arms.",
    "Mind yourself out there: the islands are not safe.",
};
const std::vector<std::string> OldMan::RAFT_ASK{"Take my old raft, my knees are done with sailing."};
const std::vector<std::string> OldMan::BOW_ASK{"Take my old bow too, it still shoots true."};
const std::vector<std::string> OldMan::RAFT_THANKS{"The raft is in your bag.", "Tap it near the water to set sail."};
const std::vector<std::string> OldMan::RAFT_TO_BOW{"Now take my bow as well, here, grab it."};
const std::vector<std::string> OldMan::THANKS{"Go on, try the target over there."};
const std::vector<std::string> OldMan::BOW_THANKS{
    "The bow is in your bag.",
    "Try the target over there.",
    "Three bullseyes and my longbow is yours.",
};
const std::vector<std::string> OldMan::BULL_LINES{
    "One bullseye! Two more to go.",
    "Two! One more for the longbow.",
    "Three! My longbow is yours, it is in your bag.",
};
const std::vector<std::string> OldMan::MISS_LINE{"Close! Aim for the gold."};

namespace {

// Looks at the node and up to five ancestors, since a ray reports the collider, which may sit
// below the node that is in the group. A null node is no raft.
bool is_raft(Node* n) {
  for (int i = 0; n && i < 6; ++i, n = n->parent())
    if (n->is_in_group("raft")) return true;
  return false;
}

}  // namespace

OldMan::OldMan() : Node3D("OldMan") {
  set_top_level(true);
  set_process(true);
}

OldMan::~OldMan() = default;

// Order matters: ground and facing are settled first because the rug is laid out from them, and
// the rug comes before the first pose because the hands rest on its stored heights.
void OldMan::setup(const Vec3& seat, const Vec3& face, HeightAt height_at) {
  ground = seat;
  // The seat is raised to the highest of four samples around it, so that a slope does not swallow
  // him: with seat.y = 2.0 and samples up to 2.15 he sits at 2.15. It is not lowered below seat.y.
  if (height_at)
    for (const Vec3& o : {Vec3(0.3f, 0, 0), Vec3(-0.3f, 0, 0), Vec3(0, 0, 0.3f), Vec3(0, 0, -0.3f)})
      ground.y = std::max(ground.y, height_at(seat + o));
  facing = NpcParts::flat_unit(face, Vec3(0.0f, 0.0f, 1.0f));
  // His figure wears the plain white fur.
  if (std::unique_ptr<MonkeAvatar> made = MonkeAvatar::create()) {
    made->set_top_level(true);
    _avatar = add_child(std::move(made));
    std::shared_ptr<Texture> white = Texture::load(FUR_TEX, true);
    if (!white) log_warn(strf("OldMan: the fur texture %s is missing; he wears plain white", FUR_TEX));
    for (Node* n : _avatar->find_children([](Node* c) { return dynamic_cast<MeshInstance3D*>(c) != nullptr; })) {
      auto* mi = static_cast<MeshInstance3D*>(n);
      mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
      // Only skinned meshes with a mesh set are recoloured; other parts of the figure keep their
      // materials.
      if (!mi->mesh() || !mi->skin()) continue;
      for (int s = 0; s < mi->mesh()->surface_count(); ++s) {
        auto m = mi->surface_override_material(s) ? mi->surface_override_material(s) : mi->mesh()->surface_material(s);
        if (!m) continue;
        // The material may be shared with other figures, so a copy is changed and set as this
        // instance's override.
        m = m->duplicate();
        if (auto* sm = dynamic_cast<ShaderMaterial*>(m.get())) {
          sm->set_param("albedo", Color(1.0f, 1.0f, 1.0f, 1.0f));
          if (white) {
            sm->set_texture("tex", white);
            sm->set_param("use_tex", true);
          }
        } else if (auto* st = dynamic_cast<StandardMaterial3D*>(m.get())) {
          st->albedo_color = Color(1.0f, 1.0f, 1.0f, 1.0f);
          st->albedo_texture = white;
          st->texture_filter = TextureFilter::NEAREST_MIPMAP;
        }
        mi->set_surface_override_material(s, m);
      }
    }
  }
  _build_rug(height_at);
  speech_label = NpcParts::speech_label(this);
  speech_label->set_top_level(true);
  speech_label->set_global_position(ground + Vec3(0.0f, EYE_Y + 0.28f, 0.0f));
  _voice = NpcParts::voice(this, _gen, _mumble.mix_rate);
  _voice->set_top_level(true);
  _voice->set_global_position(head());
  // Covers both cases: a voice not yet in the tree starts when it enters, one already inside is
  // started by hand.
  _voice->autoplay = true;
  if (_voice->is_inside_tree()) _voice->play();
  _quest = NpcParts::quest_mark(this, 0.0f);
  _quest->set_top_level(true);
  _quest->set_global_position(ground + Vec3(0.0f, EYE_Y + 0.75f, 0.0f));
  _role = RoleSign::add(this, ground + Vec3(0.0f, EYE_Y + 1.15f, 0.0f), SIGN);
  _role->set_top_level(true);
  offer = add_child(std::make_unique<MeshInstance3D>("Offer"));
  offer->set_top_level(true);
  offer->hide();
  _setup = true;
  _pose(false);
}

// Lays a 3 by 3 grid of points over the ground, each lifted by RUG_LIFT, and joins them into one
// mesh. The heights are also kept in _rug_h, row j along facing and column i along right, the same
// order rug_height reads.
void OldMan::_build_rug(const HeightAt& height_at) {
  const Vec3 right = glm::normalize(glm::cross(facing, Vec3(0.0f, 1.0f, 0.0f)));
  MeshArrays a;
  a.name = "rug";
  for (int j = 0; j <= 2; ++j)
    for (int i = 0; i <= 2; ++i) {
      const float u = float(i) / 2.0f, v = float(j) / 2.0f;
      Vec3 p = ground + right * ((u - 0.5f) * RUG_SIZE) + facing * ((v - 0.5f) * RUG_SIZE);
      p.y = (height_at ? height_at(p) : ground.y) + RUG_LIFT;
      _rug_h[size_t(j)][size_t(i)] = p.y;
      a.positions.push_back(p);
      a.normals.push_back(Vec3(0, 1, 0));
      a.uvs.push_back(Vec2(u, v));
    }
  for (uint32_t j = 0; j < 2; ++j)
    for (uint32_t i = 0; i < 2; ++i) {
      // k is the cell's first corner in rows of three, so k + 3 lies one row further. Cell (1, 1)
      // has k = 4 and uses points 4, 5, 7 and 8.
      const uint32_t k = j * 3 + i;
      // Wound so the face points up whichever way he faces.
      a.indices.insert(a.indices.end(), {k, k + 1, k + 3, k + 1, k + 4, k + 3});
    }
  // Wind each triangle upward.
  for (size_t t = 0; t + 2 < a.indices.size(); t += 3) {
    const Vec3& p0 = a.positions[a.indices[t]];
    const Vec3 n = glm::cross(a.positions[a.indices[t + 1]] - p0, a.positions[a.indices[t + 2]] - p0);
    // Swapping two corners reverses the winding, which turns a downward normal up.
    if (n.y < 0.0f) std::swap(a.indices[t + 1], a.indices[t + 2]);
  }
  MeshData d;
  d.name = "rug";
  d.add_surface(std::move(a));
  auto mesh = Mesh::create(std::move(d));
  auto mat = StandardMaterial3D::create();
  mat->albedo_texture = Texture::load(RUG_TEX, true);
  if (!mat->albedo_texture) {
    log_warn(strf("OldMan: the rug texture %s is missing; the rug is plain", RUG_TEX));
    mat->albedo_color = Color(0.62f, 0.2f, 0.26f, 1.0f);
  }
  mat->texture_filter = TextureFilter::NEAREST_MIPMAP;
  // Alpha scissor drops texels below the cutoff instead of blending them, so the rug needs no
  // sorting.
  mat->transparency = Transparency::ALPHA_SCISSOR;
  mat->cull_mode = CullMode::DISABLED;
  // The flat look keeps this one as it is (only matte): its weave's holes must stay holes.
  mat->marks.insert("keep");
  mesh->set_surface_material(0, mat);
  _rug = add_child(std::make_unique<MeshInstance3D>("Rug"));
  _rug->set_top_level(true);
  _rug->set_mesh(mesh);
  _rug->set_cast_shadow(ShadowCasting::OFF);
}

float OldMan::rug_height(float x, float z) const {
  const Vec3 right = glm::normalize(glm::cross(facing, Vec3(0.0f, 1.0f, 0.0f)));
  const Vec3 d(x - ground.x, 0.0f, z - ground.z);
  // Scales the position to 0..2 grid cells; a point beyond the edge takes the height of the edge.
  const float u = std::clamp(glm::dot(d, right) / RUG_SIZE + 0.5f, 0.0f, 1.0f) * 2.0f;
  const float v = std::clamp(glm::dot(d, facing) / RUG_SIZE + 0.5f, 0.0f, 1.0f) * 2.0f;
  // At the far edge u is 2, which would name a third cell; capping at 1 gives fu = 1 there and
  // keeps i + 1 inside the array.
  const int i = std::min(int(u), 1), j = std::min(int(v), 1);
  const float fu = u - float(i), fv = v - float(j);
  const float a = _rug_h[size_t(j)][size_t(i)] * (1 - fu) + _rug_h[size_t(j)][size_t(i + 1)] * fu;
  const float b = _rug_h[size_t(j + 1)][size_t(i)] * (1 - fu) + _rug_h[size_t(j + 1)][size_t(i + 1)] * fu;
  return a * (1 - fv) + b * fv;
}

void OldMan::_pose(bool offering) {
  if (!_avatar) return;
  const Vec3 right = glm::normalize(glm::cross(facing, Vec3(0.0f, 1.0f, 0.0f)));
  std::array<Transform3D, 2> hands;
  std::array<HandCurl, 2> curl{};
  std::array<bool, 2> held{false, false};
  for (int s = 0; s < 2; ++s) {
    Vec3 at = ground + right * (s == 0 ? -0.3f : 0.3f) + facing * 0.22f;
    at.y = rug_height(at.x, at.z) + HAND_Y;
    hands[size_t(s)] = NpcParts::hand(s, at, facing);
  }
  if (offering) {
    // Replaces the resting right hand with one held out in front, its fingers curled, while the
    // left stays down.
    hands[1].origin = ground + right * 0.14f + Vec3(0.0f, 0.44f, 0.0f) + facing * 0.38f;
    curl[1].v = {1.0f, 1.0f, 1.0f};
    held[1] = true;
  }
  _avatar->pose(NpcParts::head(head(), facing), hands, curl, held);
}

// The second argument depends on the state at the time of the call, so callers change state before
// they speak.
void OldMan::_say(const std::vector<std::string>& lines) { _speech.say(lines, state == "talking"); }

bool OldMan::_near() const { return player && glm::length(player->head_transform().origin - head()) < HEAR; }

// More than a query: a raft found in the bag also sets the flag, so the raft still counts as given
// after it leaves the bag.
bool OldMan::raft_done() {
  if (json_truthy(QuestState::flag(QUEST, "raft", false))) return true;
  Inventory* bag = ui ? ui->inventory : nullptr;
  if (bag && bag->count("raft") > 0) {
    QuestState::set_flag(QUEST, "raft", true);
    return true;
  }
  return false;
}

bool OldMan::give_raft() {
  if (raft_done()) return false;
  // The flag stands for the raft in the bag: nothing to give it through, nothing to mark.
  if (!ui) return false;
  ui->give("raft");
  QuestState::set_flag(QUEST, "raft", true);
  return true;
}

// A missing bow no longer counts as lost once krakens_eye has been crafted. Without a bag to look
// in, it does count as lost.
bool OldMan::bow_lost() const {
  if (Collections::times_crafted("krakens_eye") > 0) return false;
  Inventory* bag = ui ? ui->inventory : nullptr;
  return !bag || bag->count("bow") <= 0;
}

bool OldMan::_bow_owned_not_lost() const { return bow && bow->owned && !bow_lost(); }

bool OldMan::give_bow() {
  if (!bow || !ui) return false;
  // Refuses a bow the player owns and still has, unless reset has set force_bow. That permission
  // is used up by one gift.
  if (bow->owned && !bow_lost() && !force_bow) return false;
  force_bow = false;
  bow->owned = true;
  bow->slung = false;
  bow->equip(-1);
  ui->give("bow");
  QuestState::set_flag(QUEST, "bow", true);
  return true;
}

// A stored boolean is the answer. Otherwise any file from OLD_SAVES on disk counts as having the
// bow, and the result is stored so the files are looked at only once.
bool OldMan::bow_saved() {
  const Json stored = QuestState::flag(QUEST, "bow", Json());
  if (stored.is_boolean()) return stored.get<bool>();
  bool old = false;
  for (const char* f : OLD_SAVES) old = old || Paths::exists(Paths::user(f));
  QuestState::set_flag(QUEST, "bow", old);
  return old;
}

// Drops nine vertical rays, one at p and eight on a circle of radius LOST_OUT at 45 degree steps,
// from y = 60 to y = -0.3. One hit on anything but a raft means land is close and the answer is
// false. Ground deeper than 0.3 below zero is not reached and so counts as open sea. Without
// physics the answer is false, so no raft is handed out on a guess.
bool OldMan::lost_at(const Vec3& p, uint32_t swimmer) {
  PhysicsServer* ps = PhysicsServer::get();
  if (!ps) return false;
  for (int k = -1; k < 8; ++k) {
    Vec3 at = p;
    if (k >= 0) {
      const float a = float(k) * float(M_PI) / 4.0f;
      at += Vec3(std::cos(a), 0.0f, std::sin(a)) * LOST_OUT;
    }
    RayQuery q;
    q.from = Vec3(at.x, 60.0f, at.z);
    q.to = Vec3(at.x, -0.3f, at.z);
    // The swimmer's own body stands in the middle ray's way.
    const BodyId skip = swimmer;
    // The exclude list is a view of skip, not a copy, so skip has to live until the ray has been
    // cast. A swimmer id of 0 excludes nothing.
    if (skip) q.exclude = std::span<const BodyId>(&skip, 1);
    RayResult r;
    if (ps->ray(q, r) && r.hit && !is_raft(r.collider)) return false;
  }
  return true;
}

bool OldMan::check_lost_at_sea() {
  // The cheap tests come before the nine rays. As raft_done is among them, this rescue does not
  // repeat once the raft has been given.
  if (!player || !ui || !player->swim.in_water || raft_done()) return false;
  // A rider whose body dips into a wave's crest is on a raft already, not lost.
  if (player->swim.water.aboard && player->swim.water.aboard()) return false;
  if (!lost_at(player->global_position(), player->body_id())) return false;
  if (!give_raft()) return false;
  if (place_raft) {
    // Looking straight up or down leaves no horizontal direction, so the raft then faces -z.
    const Vec3 look = NpcParts::flat_unit(-player->head_transform().basis.z(), Vec3(0, 0, -1));
    place_raft(player->head_transform().origin, look);
  }
  return true;
}

void OldMan::on_target(const Vec3&, bool bull) {
  // Shots count only with an owned bow and until the longbow flag is set; after that he no longer
  // remarks on them.
  if (!bow || !bow->owned || json_truthy(QuestState::flag(QUEST, "longbow", false))) return;
  if (!bull) {
    _say(MISS_LINE);
    return;
  }
  const int n = int(jas_int(QuestState::flag(QUEST, "bullseyes", 0))) + 1;
  QuestState::set_flag(QUEST, "bullseyes", n);
  // Count n uses line n - 1, so the first bullseye gets the first line. The cap matters when ui is
  // missing: no longbow is given, the flag stays unset and n can pass TRIAL.
  _say({BULL_LINES[size_t(std::min(n, TRIAL) - 1)]});
  if (n >= TRIAL && ui) {
    ui->give("old_mans_longbow");
    QuestState::set_flag(QUEST, "longbow", true);
    QuestState::set_flag(QUEST, "longbow_item", true);
  }
}

void OldMan::take(int) {
  offer->hide();
  // Set before speaking, as _say reads the state. The words then depend on whether give_bow really
  // handed one over.
  state = "done";
  _say(give_bow() ? BOW_THANKS : THANKS);
}

// A first press completes a line still being revealed; a press on a complete line cuts short its
// hold.
void OldMan::skip() {
  if (!_speech.talking()) return;
  if (_speech.revealing())
    _speech.reveal_all(true);
  else
    _speech.cut_hold();
}

void OldMan::reset() {
  QuestState::set_flag(QUEST, "raft", false);
  QuestState::set_flag(QUEST, "bow", false);
  QuestState::set_flag(QUEST, "longbow", false);
  QuestState::set_flag(QUEST, "bullseyes", 0);
  // The bow object still says it is owned, so without this give_bow could refuse the next one. The
  // bag is not emptied either: a raft left in it sets its flag again at the next raft_done.
  force_bow = true;
  state = "waiting";
  if (offer) offer->hide();
}

void OldMan::process(double dt) {
  _clock += dt;
  if (!_setup || !player) return;
  _lost_t -= dt;
  // Placed before the sleep test below, because a swimmer lost at sea is usually far from him.
  if (_lost_t <= 0.0) {
    _lost_t = 1.0;
    check_lost_at_sea();
  }
  const Vec3 eye = player->head_transform().origin;
  // Only a silent "waiting" or "done" may sleep; a speech or an offer goes on at any distance.
  // Clearing the near flags lets him remind a returning player.
  if ((state == "waiting" || state == "done") && !talking() && glm::length(eye - ground) > SLEEP_DIST) {
    _was_near = _was_near_done = false;
    return;
  }
  const bool mark = state != "done" && !talking();
  _quest->set_visible(mark);
  if (mark) _quest->set_global_position(ground + Vec3(0.0f, EYE_Y + 0.75f + 0.05f * float(std::sin(3.0 * _clock)), 0.0f));
  // Turn toward the player, a little each frame.
  Vec3 to(eye.x - ground.x, 0.0f, eye.z - ground.z);
  if (glm::dot(to, to) > 0.01f) {
    const Vec3 want = glm::normalize(to);
    // The signed angle about the up axis, from -pi to pi, so he turns the shorter way. Only the
    // share TURN of it is applied each frame, and flat_unit then removes any drift in length.
    const float ang = std::atan2(glm::cross(facing, want).y, glm::dot(facing, want));
    facing = NpcParts::flat_unit(Basis::from_axis_angle(Vec3(0, 1, 0), ang * TURN).xform(facing), facing);
  }
  // Posed before the stages run, so the offered bow below follows this frame's hand.
  _pose(state == "offering");
  _speech.step(dt);
  if (_speech.popped) {
    _speech.popped = false;
    _pop_t = 0.0;
  }
  _pop_t += dt;
  speech_label->text = _speech.text;
  speech_label->set_scale(Vec3(NpcParts::pop_scale(_pop_t)));
  // The skip button, while near.
  const bool near = _near();
  const bool sk = near && (skip_held ? skip_held() : player->talk_held());
  // Acts on the press alone; a button held down skips once.
  if (sk && !_was_skip) skip();
  _was_skip = sk;
  // Once his part is done he reminds the player of the tutorial's step.
  if (state == "done" && near && !_was_near_done && !talking() && !TutorialQuests::finished()) {
    const std::string line = TutorialQuests::line();
    if (!line.empty()) _say({line});
  }
  // Updated in every stage, so a player who is beside him when he finishes gets no reminder until
  // they leave hearing range and come back.
  _was_near_done = near;
  // The stage machine.
  if (state == "waiting") {
    if (near) {
      state = "talking";
      std::vector<std::string> lines = INTRO;
      const auto& ask = raft_done() ? BOW_ASK : RAFT_ASK;
      lines.insert(lines.end(), ask.begin(), ask.end());
      _say(lines);
    }
  } else if (state == "talking") {
    // Passed more than once. With no raft yet, the first pass gives it and speaks the thanks in
    // the same state; when those end, give_raft returns false and the bow branches decide.
    if (!talking() || _speech.last_done) {
      if (give_raft()) {
        // Left set, it would end the thanks on the very next frame.
        _speech.last_done = false;
        std::vector<std::string> lines = RAFT_THANKS;
        if (!_bow_owned_not_lost()) lines.insert(lines.end(), RAFT_TO_BOW.begin(), RAFT_TO_BOW.end());
        _say(lines);
      } else if (!bow || (_bow_owned_not_lost() && !force_bow)) {
        state = "done";
        _say(THANKS);
      } else {
        state = "offering";
        // Mesh and scale are copied from the bow's model on the first offer only; later offers
        // reuse them.
        if (!_offer_made) {
          if (MeshInstance3D* m = bow->model()) {
            offer->set_mesh(m->mesh());
            offer->set_scale(m->global_transform().basis.get_scale());
          }
          _offer_made = true;
        }
        offer->show();
      }
    }
  } else if (state == "offering") {
    if (_avatar) {
      const Transform3D g = _avatar->grip_transform(1);
      // The grip's own scale is stripped and the offer's put back, so the bow keeps its size
      // whatever the scale of the hand.
      offer->set_global_transform(Transform3D(g.basis.orthonormalized() * Basis::from_scale(offer->scale()), g.origin));
    }
    for (int h = 0; h < 2; ++h) {
      const bool g = player->grip[size_t(h)];
      // Needs a fresh grip within SWORD_REACH, so a fist closed beforehand and moved to the bow
      // does not take it. The break stops two hands closing together from taking it twice.
      if (g && !_was_grip[size_t(h)] && avatar_of_player &&
          glm::length(avatar_of_player->grip_transform(h).origin - offer->global_position()) < SWORD_REACH) {
        take(h);
        break;
      }
    }
  }
  // Recorded in each stage that gets this far, so a grip begun before the offer is already known
  // as held.
  for (int h = 0; h < 2; ++h) _was_grip[size_t(h)] = player->grip[size_t(h)];
  NpcParts::feed(_gen.get(), _mumble);
}

}  // namespace vt
