/*
 * Plays one stump plot: a small worker rests at home, walks to a target, works it and walks back,
 * earning goods when the work ends. setup builds the avatar, the props of one kind and the label,
 * and fills trees and spots so that one index, target, picks both the thing to work and the place
 * to stand. Each step then runs the state machine, has animate_props regrow or revive what was
 * used up, and has _pose place head and hands from the same clock, so that hits, props and
 * gestures keep time.
 */
#include "world/stump/stump_minion.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "enemies/slime.h"
#include "game/rules/item_table.h"
#include "game/rules/stump.h"
#include "player/monke_avatar.h"
#include "ui/cards/text_order.h"
#include "world/kit/hex_kit.h"
#include "world/kit/tree_pack.h"
#include "world/look/look.h"
#include "world/town/npc.h"
#include "world/trees/tree_gen.h"

namespace vt {

namespace {

constexpr Color COPPER{0.72f, 0.42f, 0.24f, 1.0f};
constexpr Color GOO{0.38f, 0.86f, 0.42f, 1.0f};
constexpr Color YELLOW{1.0f, 0.86f, 0.22f, 1.0f};
constexpr Color BROWN{0.42f, 0.27f, 0.13f, 1.0f};
constexpr Color ROCK{0.5f, 0.5f, 0.52f, 1.0f};
constexpr float GRAVITY = 6.0f;  // the ore chip's fall

// Three decimals decide which colours count as equal. The unshaded flag is part of the key, or a
// lit and an unlit white would share one material.
std::string colour_key(const Color& c, bool unshaded) {
  return strf("%.3f %.3f %.3f %.3f %d", c.r, c.g, c.b, c.a, unshaded ? 1 : 0);
}

// Plain colours, one material per colour for every minion.
std::shared_ptr<Material> plain(const Color& c, bool unshaded = false) {
  // The cache lasts as long as the program and its materials are shared. Editing one in place
  // would recolour every part that uses it; swap the override instead, as MiniSkeleton::animate
  // does.
  static std::map<std::string, std::shared_ptr<Material>> cache;
  auto& m = cache[colour_key(c, unshaded)];
  if (!m) {
    auto s = StandardMaterial3D::create();
    s->albedo_color = c;
    s->roughness = 1.0f;
    s->specular_disabled = true;
    s->unshaded = unshaded;
    m = s;
  }
  return m;
}

// Radius 1 and height 2, so a node's scale is the ball's radius along each axis.
std::shared_ptr<Mesh> ball_mesh() {
  static std::shared_ptr<Mesh> m = [] {
    MeshData d;
    d.add_surface(PrimitiveMeshes::sphere(1.0f, 2.0f, 8, 4));
    return Mesh::create(std::move(d));
  }();
  return m;
}

std::shared_ptr<Mesh> box_mesh() {
  static std::shared_ptr<Mesh> m = [] {
    MeshData d;
    d.add_surface(PrimitiveMeshes::box(Vec3(1.0f)));
    return Mesh::create(std::move(d));
  }();
  return m;
}

MeshInstance3D* ball(Node3D* parent, const std::string& name, float r, const Vec3& at, const Color& c,
                     const Vec3& stretch = Vec3(1.0f)) {
  auto* mi = parent->create_child<MeshInstance3D>(name);
  mi->set_mesh(ball_mesh());
  mi->set_material_override(plain(c));
  mi->set_position(at);
  // Each axis gets its own radius: r = 0.22 with a y stretch of 0.08 is a disc reaching about
  // 0.018 above and below its centre.
  mi->set_scale(stretch * r);
  mi->set_cast_shadow(ShadowCasting::OFF);
  return mi;
}

MeshInstance3D* block(Node3D* parent, const std::string& name, const Vec3& size, const Vec3& at, const Color& c) {
  auto* mi = parent->create_child<MeshInstance3D>(name);
  mi->set_mesh(box_mesh());
  mi->set_material_override(plain(c));
  mi->set_position(at);
  // The mesh is a cube with edges of 1, so size is the full edge length, not half of it.
  mi->set_scale(size);
  mi->set_cast_shadow(ShadowCasting::OFF);
  return mi;
}

float frac(double x) { return float(x - std::floor(x)); }

// How many whole numbers x * rate passed between two clock readings.
int swings(double before, double now, double rate) {
  // Example at a rate of 2: from 0.4 to 0.6 seconds the products are 0.8 and 1.2, which gives 1. A
  // long frame can give more than 1, so callers must not treat the result as a yes or no.
  return int(std::floor(now * rate)) - int(std::floor(before * rate));
}

std::string capitalised(const std::string& s) {
  if (s.empty()) return s;
  std::string out = s;
  // toupper is undefined for negative values, which a plain char can hold, hence the cast.
  out[0] = char(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

}  // namespace

// ------------------------------------------------------------------ the skeleton of the bones plot

void MiniSkeleton::setup(uint64_t seed) {
  _rng.set_seed(seed);
  // A second setup only reseeds; building again would add each part twice.
  if (!_parts.empty()) return;
  _lit = plain(Color(1.0f, 1.0f, 1.0f, 1.0f), true);
  // A body of about a metre at scale 1; the plot scales it down.
  auto* pelvis = _add_part("pelvis", Vec3(0.0f, 0.42f, 0.0f));
  block(pelvis, "Bone", Vec3(0.22f, 0.08f, 0.1f), Vec3(0.0f), BONE);
  for (int s = 0; s < 2; ++s) {
    // A bone of 0.38 centred at 0.2 runs from 0.01 to 0.39, so its top just enters the pelvis,
    // whose underside is at 0.38.
    auto* leg = _add_part(s ? "leg_r" : "leg_l", Vec3(s ? 0.07f : -0.07f, 0.2f, 0.0f));
    block(leg, "Bone", Vec3(0.05f, 0.38f, 0.05f), Vec3(0.0f), BONE);
  }
  auto* ribs = _add_part("ribs", Vec3(0.0f, 0.66f, 0.0f));
  // From top to bottom the ribs are 0.24, 0.21 and 0.18 wide, at heights 0.12, 0.04 and -0.04
  // within the part.
  for (int i = 0; i < 3; ++i) block(ribs, strf("Rib%d", i), Vec3(0.24f - 0.03f * float(i), 0.04f, 0.14f), Vec3(0.0f, 0.12f - 0.08f * float(i), 0.0f), BONE);
  block(ribs, "Spine", Vec3(0.04f, 0.34f, 0.04f), Vec3(0.0f, 0.02f, -0.06f), BONE);
  for (int s = 0; s < 2; ++s) {
    auto* arm = _add_part(s ? "arm_r" : "arm_l", Vec3(s ? 0.17f : -0.17f, 0.64f, 0.0f));
    block(arm, "Bone", Vec3(0.045f, 0.34f, 0.045f), Vec3(0.0f), BONE);
  }
  auto* skull = _add_part("skull", Vec3(0.0f, 0.93f, 0.0f));
  ball(skull, "Bone", 0.1f, Vec3(0.0f), BONE, Vec3(1.0f, 1.05f, 1.1f));
  // The names must begin with "Eye": animate skips those when it swaps materials, otherwise the
  // dark eyes would turn bone-coloured after the first flash.
  for (int s = 0; s < 2; ++s) ball(skull, s ? "EyeR" : "EyeL", 0.025f, Vec3(s ? 0.04f : -0.04f, 0.01f, 0.09f), Color(0.1f, 0.08f, 0.08f, 1.0f));
  revive();
}

Node3D* MiniSkeleton::_add_part(const std::string& name, const Vec3& at) {
  auto* n = create_child<Node3D>(name);
  n->set_position(at);
  // The rest transform is read after set_position, because revive and the idle sway put the part
  // back to it.
  _parts.push_back({name, n, n->transform()});
  return n;
}

void MiniSkeleton::revive() {
  state = State::IDLE;
  // Clearing off matters as much as the transform: a part still marked off would be hidden again
  // by the next animate.
  for (Part& p : _parts) {
    p.off = false;
    p.flying = 0.0;
    p.node->set_transform(p.rest);
    p.node->show();
  }
  show();
}

void MiniSkeleton::die() {
  state = State::DEAD;
  hide();
}

// An unknown name also reads as false. The names in PARTS must therefore match those given to
// _add_part, or _work would choose the unknown one at every hit and break_off would do nothing.
bool MiniSkeleton::is_off(const std::string& part) const {
  for (const Part& p : _parts)
    if (p.name == part) return p.off;
  return false;
}

// dir is in the skeleton's own frame and the speeds are in its units, before the plot's scale.
// After 0.7 seconds a part is about 0.86 below its start (2.2 * 0.7 - 4.9 * 0.49), so the skull,
// from 0.93, ends near the ground and is hidden there. A part already off is left alone.
void MiniSkeleton::break_off(const std::string& part, const Vec3& dir) {
  for (Part& p : _parts)
    if (p.name == part && !p.off) {
      p.off = true;
      p.flying = 0.7;
      p.vel = dir * 1.2f + Vec3(0.0f, 2.2f, 0.0f);
      p.spin = Vec3(_rng.randf_range(-9.0f, 9.0f), _rng.randf_range(-9.0f, 9.0f), _rng.randf_range(-9.0f, 9.0f));
    }
}

void MiniSkeleton::flash() { _flash = 0.15; }

void MiniSkeleton::animate(double dt) {
  // Time stands still for a dead skeleton: neither the sway clock nor the flash runs on until
  // revive.
  if (!alive()) return;
  _clock += dt;
  // Read before the countdown, so even a frame longer than the flash shows it once.
  const bool lit = _flash > 0.0;
  _flash = std::max(0.0, _flash - dt);
  // Materials are swapped only on the frame where the flash starts or ends.
  const bool relit = lit != _was_lit;
  _was_lit = lit;
  for (Part& p : _parts) {
    if (relit)
      for (const auto& c : p.node->children())
        if (auto* mi = dynamic_cast<MeshInstance3D*>(c.get()))
          if (mi->name().rfind("Eye", 0) != 0) mi->set_material_override(lit ? _lit : plain(BONE));
    if (p.off) {
      if (p.flying <= 0.0) {
        p.node->hide();
        continue;
      }
      p.flying -= dt;
      p.vel.y -= 9.8f * float(dt);
      Transform3D t = p.node->transform();
      t.origin += p.vel * float(dt);
      // spin packs two things into one vector: its direction is the axis, its length the radians
      // per second. A zero spin has no axis, and dividing by its length would spoil the transform.
      const float s = glm::length(p.spin);
      if (s > 0.0f) t.basis = Basis::from_axis_angle(p.spin / s, s * float(dt)) * t.basis;
      p.node->set_transform(t);
      if (p.flying <= 0.0) p.node->hide();
      continue;
    }
    // A rattling idle sway of the upper body.
    if (p.name == "ribs" || p.name == "skull" || p.name.rfind("arm", 0) == 0) {
      // Built from the rest transform on each frame, so the sway cannot drift. Legs and pelvis are
      // not in the test above and stand still.
      Transform3D t = p.rest;
      t.origin.y += 0.01f * std::sin(float(_clock) * 3.0f);
      t.basis = Basis::from_axis_angle(Vec3(0, 0, 1), 0.05f * std::sin(float(_clock) * 2.1f)) * t.basis;
      p.node->set_transform(t);
    }
  }
}

// ------------------------------------------------------------------ statics

StumpMinion::~StumpMinion() = default;

// Null for an unknown kind; _produce and refresh_label then do nothing.
const StumpMinion::Kind* StumpMinion::kind_row(const std::string& kind) {
  for (const Kind& k : KINDS)
    if (kind == k.kind) return &k;
  return nullptr;
}

// Levels below 1 count as 1 and levels above 3 as 3.
int StumpMinion::plots_for(int level) { return PLOTS_AT[size_t(std::clamp(level - 1, 0, 2))]; }

// Slots fill the front row from left to right, then go back along the left edge. For size 6, h and
// front are both 3: slots 0, 1 and 2 have x0 = -3, -1 and 1 at z0 = 2, while slots 3 and 4 keep x0
// = -3 with z0 = 0 and -2. The added 0.5 moves from a cell's corner to its middle.
Vec3 StumpMinion::slot_center(int i, int size) {
  const int h = size / 2;
  const int front = (2 * h + 1) / 2;
  int x0 = -h + 2 * i, z0 = h - 1;
  if (i >= front) {
    x0 = -h;
    z0 = h - 1 - 2 * (i - front + 1);
  }
  return Vec3((float(x0) + 0.5f) * CELL, 0.0f, (float(z0) + 0.5f) * CELL);
}

std::string StumpMinion::plot_name(const std::string& kind) {
  return kind == "combat" ? "SlimePlot" : capitalised(kind) + "Plot";
}

std::string StumpMinion::minion_name(const std::string& kind) {
  return kind == "combat" ? "Fighter" : capitalised(kind) + "Minion";
}

// Goes 45% of the way from LABEL to the lightened item colour, so the tint shows but LABEL keeps
// the larger share. A channel at 1.0 with a goal of 0.6 becomes 0.82.
Color StumpMinion::label_color(const std::string& item) {
  const Color to = lightened(ItemTable::info(item).color, 0.35f);
  return Color(LABEL.r + (to.r - LABEL.r) * 0.45f, LABEL.g + (to.g - LABEL.g) * 0.45f, LABEL.b + (to.b - LABEL.b) * 0.45f, 1.0f);
}

// On failure it returns null before creating a node and leaves size untouched, so a caller can
// preset size for its own fallback shape, as _make_rock does.
Node3D* StumpMinion::kit_prop(Node3D* parent, const std::string& name, const std::string& piece, float h, Vec3* size,
                              bool largest) {
  if (!HexKit::has(piece)) return nullptr;
  auto mesh = HexKit::mesh(piece);
  const AABB box = HexKit::aabb(piece);
  if (!mesh || box.size.y <= 1e-4f) return nullptr;
  auto* n = parent->create_child<Node3D>(name);
  auto* mi = n->create_child<MeshInstance3D>("Mesh");
  mi->set_mesh(mesh);
  mi->set_cast_shadow(ShadowCasting::OFF);
  // A box 2 wide, 1 high and 1 deep with h = 0.42 gets k = 0.42, or 0.21 with largest. The height
  // check above keeps this division from blowing up on a flat piece.
  const float k = h / (largest ? std::max({box.size.x, box.size.y, box.size.z}) : box.size.y);
  mi->set_scale(Vec3(k));
  const Vec3 c = box.center();
  // Puts the middle of the box's underside on the node's origin. The offsets carry k because a
  // node's scale does not act on its own position.
  mi->set_position(Vec3(-c.x * k, -box.position.y * k, -c.z * k));
  if (size) *size = box.size * k;
  return n;
}

const StumpMinion::Kind* StumpMinion::_row() const { return kind_row(kind); }

// ------------------------------------------------------------------ set-up

void StumpMinion::setup(const std::string& k) {
  // Later calls are ignored, even with another kind, so the props are built once.
  if (_set_up) return;
  _set_up = true;
  kind = k;
  fights = kind == "combat" || kind == "bones";
  // Minions of one kind get the same seed; setting the low bit keeps it from being 0.
  _rng.set_seed(uint64_t(std::hash<std::string>{}(kind)) | 1u);
  _make_avatar();
  if (kind == "wood") _make_trees();
  else if (kind == "combat") _make_slimes();
  else if (kind == "bones") _make_skeletons();
  else if (kind == "banana" || kind == "coconut") _make_palm();
  else if (kind == "ore") _make_rock();
  else if (kind == "slime") _make_puddle();
  // Must follow the builders, as it needs one countdown per target. For combat and bones, the
  // slimes or skels line up index by index with trees, spots and respawn.
  respawn.assign(trees.size(), 0.0);
  _make_label();
  target = 0;
  spot = spots.empty() ? home : spots[0];
  pos = home;
  state = State::REST;
  clock = 0.0;
  _face(_target_pos());
  _pose(0.0);
}

void StumpMinion::_make_avatar() {
  auto made = MonkeAvatar::create();
  // Without an avatar the job still runs and produces; _pose returns early.
  if (!made) return;
  made->set_name("Rig");
  avatar = add_child(std::move(made));
  // Workers are no players: no fingertip presses, no hiding inside the stump.
  avatar->remove_from_group(MonkeAvatar::GROUP);
  avatar->set_body_scale(SCALE);
}

void StumpMinion::_make_label() {
  auto l = std::make_unique<Label3D>("NameTag");
  l->billboard = BillboardMode::ENABLED;
  l->font_size = 40;
  l->outline_size = 12;
  l->pixel_size = 0.0024f;
  l->set_visibility_range(0.0f, 12.0f);
  label = add_child(std::move(l));
  TextOrder::label(label);
  // 0 differs from a level of 1 or more, so refresh_label writes the first text.
  _label_level = 0;
  refresh_label();
}

void StumpMinion::refresh_label() {
  if (!label || !_row()) return;
  const int lv = Stump::minion_level(kind);
  // _produce calls this after each batch, so text and colour are rebuilt only when the level
  // differs.
  if (lv == _label_level) return;
  _label_level = lv;
  label->text = strf("%s\nLv %d", _row()->name, lv);
  label->modulate_color = label_color(_row()->item);
}

void StumpMinion::_make_trees() {
  const std::array<Vec3, 2> at = {Vec3(0.44f, 0.0f, -0.48f), Vec3(-0.08f, 0.0f, -0.56f)};
  const float model_h = TreePack::model_height("Tree_1");
  for (int i = 0; i < 2; ++i) {
    auto* t = create_child<Node3D>(strf("MiniTree%d", i));
    t->set_position(at[size_t(i)]);
    // _work writes the same yaw, target * 2.1, while it rocks a tree. The two must agree, or the
    // tree would twist at the first chop.
    t->set_rotation_euler(Vec3(0.0f, float(i) * 2.1f, 0.0f));
    std::vector<std::unique_ptr<MeshInstance3D>> built;
    if (TreePack::has_style("temperate") && model_h > 0.05f) {
      TreePack::Row row;
      row.model = "Tree_1";
      row.transform = Transform3D(Basis::from_scale(Vec3(TREE_H / model_h)), Vec3(0.0f));
      row.seed = 11 + i;
      built = TreePack::build_now({row}, "temperate");
    }
    // With nothing built, plain shapes are used and the warning is logged for the first tree only.
    // The trunk is 0.55 of TREE_H high and centred at half of that, so it stands on the ground.
    if (built.empty()) {
      if (i == 0) log_warn("StumpMinion: the tree pack's \"Tree_1\" is missing; the woodcutter chops plain trees");
      block(t, "Trunk", Vec3(0.08f, TREE_H * 0.55f, 0.08f), Vec3(0.0f, TREE_H * 0.275f, 0.0f), Color(0.45f, 0.3f, 0.18f, 1.0f));
      ball(t, "Crown", 0.28f, Vec3(0.0f, TREE_H * 0.72f, 0.0f), Color(0.3f, 0.6f, 0.25f, 1.0f));
    }
    for (auto& m : built) {
      m->set_cast_shadow(ShadowCasting::OFF);
      t->add_child(std::move(m));
    }
    trees.push_back(t);
    // The worker's place is 0.42 from the tree toward +z, so it works facing -z.
    spots.push_back(at[size_t(i)] + Vec3(0.0f, 0.0f, 0.42f));
  }
}

void StumpMinion::_make_slimes() {
  const std::array<Vec3, SLIMES> at = {Vec3(0.4f, 0.0f, -0.44f), Vec3(-0.16f, 0.0f, -0.52f), Vec3(0.44f, 0.0f, 0.12f)};
  for (int i = 0; i < SLIMES; ++i) {
    auto s = std::make_unique<Slime>(strf("MiniSlime%d", i));
    s->set_scale(Vec3(SLIME_K));
    Slime* sl = add_child(std::move(s));
    // Out of this group, the slime is not found by code that looks enemies up there.
    sl->remove_from_group("enemy");
    sl->set_physics_process(false);
    sl->set_position(at[size_t(i)]);
    // The slime must be parented and placed first, since setup is given its world position.
    // Physics is switched off on both sides of the call, so it ends up off however setup leaves
    // it; animate_props drives the slime instead.
    sl->setup(sl->global_position(), 1, uint64_t(31 + i));
    sl->set_physics_process(false);
    slimes.push_back(sl);
    trees.push_back(sl);
    spots.push_back(at[size_t(i)] + Vec3(0.0f, 0.0f, 0.38f));
  }
}

void StumpMinion::_make_skeletons() {
  const std::array<Vec3, SKELS> at = {Vec3(0.36f, 0.0f, -0.4f), Vec3(-0.2f, 0.0f, -0.48f)};
  for (int i = 0; i < SKELS; ++i) {
    auto* sk = create_child<MiniSkeleton>(strf("MiniSkeleton%d", i));
    sk->set_position(at[size_t(i)]);
    sk->set_scale(Vec3(SKEL_K));
    // Facing the minion's home.
    const Vec3 d = home - at[size_t(i)];
    // The signs differ from those in _face because a skeleton's front is +z, where its eyes sit,
    // while the minion looks along -z.
    sk->set_rotation_euler(Vec3(0.0f, std::atan2(d.x, d.z), 0.0f));
    sk->setup(uint64_t(41 + i));
    skels.push_back(sk);
    trees.push_back(sk);
    spots.push_back(at[size_t(i)] + Vec3(0.0f, 0.0f, 0.42f));
  }
}

void StumpMinion::_make_palm() {
  const bool coconut = kind == "coconut";
  const Vec3 at(0.28f, 0.0f, -0.36f);
  _palm = create_child<Node3D>("MiniPalm");
  _palm->set_position(at);
  TreeRecord rec = TreeGen::generate("palm", coconut ? 1 : 0, 1.0f);
  rec.shadow.reset();
  std::vector<Vec3> tops;
  if (rec.mesh) {
    auto* mi = _palm->create_child<MeshInstance3D>("Palm");
    mi->set_mesh(rec.mesh);
    mi->set_scale(Vec3(PALM_SCALE));
    mi->set_cast_shadow(ShadowCasting::OFF);
    // The fruit nodes hang on _palm, which is not scaled itself, so the centres take PALM_SCALE
    // here.
    for (const TreeBall& b : rec.coconuts) tops.push_back(b.centre * PALM_SCALE);
  }
  const float top = std::max(0.4f, rec.height * PALM_SCALE);
  // Tops the list up to three hanging points around the stem at 92% of the height. Without a mesh
  // or coconuts all three come from here; with more than three coconuts the resize below drops the
  // rest.
  for (int i = 0; int(tops.size()) < 3; ++i) {
    const float a = float(i) * 2.1f;
    tops.push_back(Vec3(0.07f * std::cos(a), top * 0.92f, 0.07f * std::sin(a)));
  }
  tops.resize(3);
  for (int i = 0; i < 3; ++i) {
    auto* f = _palm->create_child<Node3D>(strf("Fruit%d", i));
    f->set_position(tops[size_t(i)]);
    if (coconut) {
      ball(f, "Nut", 0.042f, Vec3(0.0f), BROWN);
    } else {
      for (int b = 0; b < 3; ++b) {
        // 2.094 radians is a third of a turn, so the three bananas spread evenly around the bunch.
        const float a = float(b) * 2.094f;
        auto* m = ball(f, strf("Banana%d", b), 0.016f, Vec3(0.018f * std::cos(a), -0.01f, 0.018f * std::sin(a)), YELLOW,
                       Vec3(1.0f, 3.0f, 1.0f));
        m->set_rotation_euler(Vec3(0.35f * std::sin(a), 0.0f, 0.35f * std::cos(a)));
      }
    }
    fruit.push_back(f);
    // fruit, growth and fruit_at share one index. A growth of 1 means ripe, so the first job finds
    // fruit at once.
    growth.push_back(1.0f);
    fruit_at.push_back(tops[size_t(i)]);
  }
  Look::flatten(_palm);
  trees.push_back(_palm);
  spots.push_back(at + Vec3(-0.05f, 0.0f, 0.36f));
}

void StumpMinion::_make_rock() {
  const Vec3 at(0.24f, 0.0f, -0.36f);
  _rock = create_child<Node3D>("OreRock");
  _rock->set_position(at);
  // These are the measures of the fallback ball, about 0.42 across and 0.38 high. kit_prop
  // overwrites them when the piece exists, and the flecks follow whichever shape was made.
  Vec3 size(0.42f, 0.38f, 0.42f);
  if (!kit_prop(_rock, "Stone", "rock_single_C", 0.42f, &size, true))
    ball(_rock, "Stone", 0.21f, Vec3(0.0f, 0.19f, 0.0f), ROCK, Vec3(1.0f, 0.9f, 1.0f));
  // Copper flecks set into the rock's sides.
  for (int i = 0; i < 6; ++i) {
    const float a = float(i) * 1.05f + 0.3f, up = 0.35f + 0.15f * float(i % 3);
    // The radius of a unit sphere at height up, drawn in to 85%. For up = 0.5 that is 0.866 *
    // 0.85, or about 0.74 of the half width.
    const float out = std::sqrt(std::max(0.0f, 1.0f - up * up)) * 0.85f;
    ball(_rock, strf("Fleck%d", i), 0.022f, Vec3(size.x * 0.5f * out * std::cos(a), size.y * up, size.z * 0.5f * out * std::sin(a)),
         COPPER);
  }
  // A child of the minion and not of the rock, so the rock's jitter does not shake a chip in
  // flight.
  chip = create_child<Node3D>("Chip");
  block(chip, "Bit", Vec3(0.035f), Vec3(0.0f), COPPER);
  chip->hide();
  Look::flatten(_rock);
  Look::flatten(chip);
  trees.push_back(_rock);
  spots.push_back(at + Vec3(-0.05f, 0.0f, 0.42f));
}

void StumpMinion::_make_puddle() {
  const Vec3 at(0.24f, 0.0f, -0.32f);
  _pool = create_child<Node3D>("SlimePuddle");
  _pool->set_position(at);
  ball(_pool, "Pool", 0.22f, Vec3(0.0f, 0.01f, 0.0f), GOO, Vec3(1.0f, 0.08f, 1.0f));
  ball(_pool, "Centre", 0.12f, Vec3(0.0f, 0.018f, 0.0f), darkened(GOO, 0.35f), Vec3(1.0f, 0.08f, 1.0f));
  for (int i = 0; i < 3; ++i) {
    const float a = float(i) * 2.3f + 0.5f;
    bubbles.push_back(ball(_pool, strf("Bubble%d", i), 0.022f, Vec3(0.1f * std::cos(a), 0.03f, 0.1f * std::sin(a)), lightened(GOO, 0.3f)));
  }
  Look::flatten(_pool);
  trees.push_back(_pool);
  spots.push_back(at + Vec3(-0.05f, 0.0f, 0.42f));
}

// ------------------------------------------------------------------ the job cycle

void StumpMinion::set_running(bool on) {
  _running = on;
  set_process(on);
}

void StumpMinion::set_fur(const Color& c) {
  if (avatar) avatar->set_fur(c);
}

// step does not look at _running itself, so it can also be driven directly.
void StumpMinion::process(double dt) {
  if (_running) step(dt);
}

Vec3 StumpMinion::_target_pos() const {
  if (trees.empty()) return spot + Vec3(0.0f, 0.0f, -1.0f);
  // Targets are children of this node, so their positions share one local frame with pos, spot and
  // home.
  return trees[size_t(std::clamp(target, 0, int(trees.size()) - 1))]->position();
}

void StumpMinion::_face(const Vec3& at) {
  const Vec3 d = at - pos;
  // Yaw 0 looks along -z, and a point toward +x gives -90 degrees. A point at the minion's own
  // place has no direction, so the old yaw stays.
  if (d.x * d.x + d.z * d.z > 1e-8f) yaw = std::atan2(-d.x, -d.z);
}

bool StumpMinion::_walk(const Vec3& to, double dt) {
  const Vec3 d(to.x - pos.x, 0.0f, to.z - pos.z);
  const float step = WALK * float(dt);
  const float left = glm::length(d);
  // Lands exactly on the goal instead of overshooting: with 0.02 left and a step of 0.03 it
  // arrives. This also catches left = 0 before the division below.
  if (left <= step) {
    pos = Vec3(to.x, pos.y, to.z);
    return true;
  }
  pos += d / left * step;
  _face(to);
  return false;
}

int StumpMinion::grown() const {
  int n = 0;
  for (float g : growth) n += g >= 1.0f;
  return n;
}

bool StumpMinion::_pick_target() {
  const int n = int(trees.size());
  // Begins with the current target and wraps around: with target 1 of 3, and 1 and 2 dead, it
  // tries 1, 2 and then 0. Call it for fighting kinds only, since the others fill neither slimes
  // nor skels. On failure target keeps its value.
  for (int k = 0; k < n; ++k) {
    const int i = (target + k) % n;
    const bool alive = kind == "combat" ? slimes[size_t(i)]->alive() : skels[size_t(i)]->alive();
    if (alive) {
      target = i;
      return true;
    }
  }
  return false;
}

void StumpMinion::_next_target() {
  if (!trees.empty()) target = (target + 1) % int(trees.size());
}

void StumpMinion::_produce(int64_t n) {
  const Kind* row = _row();
  if (!row || n <= 0) return;
  Stump::minion_produce(row->item, n);
  // When now is set it supplies the time in place of the stump's clock. The label is refreshed
  // last, after the batch is recorded.
  Stump::minion_made_add(kind, n, now ? now() : Stump::now());
  made += n;
  refresh_label();
}

void StumpMinion::step(double dt) {
  if (dt <= 0.0) return;
  _t += dt;
  // The state changes at most once per step, and time left over is not carried into the next
  // state.
  switch (state) {
    case State::REST:
      clock += dt;
      if (clock >= REST_TIME) {
        // This break leaves only the switch. clock stays past REST_TIME, so the choice is tried
        // again on each step, while animate_props below keeps counting the respawns down.
        if (fights && !_pick_target()) break;  // every target is dead: wait at home
        spot = spots.empty() ? home : spots[size_t(target)];
        state = State::WALK_OUT;
        clock = 0.0;
      }
      break;
    case State::WALK_OUT:
      clock += dt;
      if (_walk(spot, dt)) {
        state = State::CHOP;
        clock = 0.0;
        _prev_work = 0.0;
        _face(_target_pos());
      }
      break;
    case State::CHOP:
      _work(dt);
      break;
    case State::WALK_BACK:
      clock += dt;
      if (_walk(home, dt)) {
        state = State::REST;
        clock = 0.0;
        ++trips;
      }
      break;
  }
  animate_props(dt);
  _pose(dt);
}

void StumpMinion::_work(double dt) {
  // before and t bracket this step, so swings finds the hits that fall inside it and counts none
  // twice.
  const double before = clock;
  clock += dt;
  const double t = clock;
  bool done = false;
  if (kind == "wood") {
    Node3D* tree = trees[size_t(target)];
    chops += swings(before, t, CHOP_RATE);
    const float roll = float(std::sin(t * TAU * CHOP_RATE) * 0.04);
    tree->set_rotation_euler(Vec3(0.0f, float(target) * 2.1f, roll));
    if (t >= CHOP_TIME) {
      // The job can end in mid-sway, so the roll is cleared.
      tree->set_rotation_euler(Vec3(0.0f, float(target) * 2.1f, 0.0f));
      _produce(WOOD_PER_CHOP);
      done = true;
    }
  } else if (kind == "combat") {
    Slime* s = slimes[size_t(target)];
    const int hits = swings(before, t, CHOP_RATE);
    chops += hits;
    if (hits > 0 && s->alive()) s->jolt();
    // The fight ends when time is up or the slime is found dead. Only one still alive here earns
    // goods and starts a respawn countdown.
    if (t >= FIGHT_TIME || !s->alive()) {
      if (s->alive()) {
        s->park();
        respawn[size_t(target)] = RESPAWN;
        ++kills;
        _produce(GOO_PER_KILL);
      }
      done = true;
    }
  } else if (kind == "bones") {
    MiniSkeleton* sk = skels[size_t(target)];
    const int hits = swings(before, t, CHOP_RATE);
    chops += hits;
    // Each hit knocks off the first part in PARTS that is still on; once all are off, a hit only
    // flashes.
    for (int h = 0; h < hits && sk->alive(); ++h) {
      sk->flash();
      for (const char* part : MiniSkeleton::PARTS)
        if (!sk->is_off(part)) {
          // Away from the minion, in the skeleton's own frame.
          const Vec3 away(-std::sin(yaw), 0.0f, -std::cos(yaw));
          // Only the rotation is undone, hence orthonormalized: the skeleton's scale would
          // otherwise change the length of away, and with it the speed break_off gives the part.
          sk->break_off(part, sk->transform().basis.orthonormalized().xform_inv(away));
          break;
        }
    }
    if (t >= FIGHT_TIME || !sk->alive()) {
      if (sk->alive()) {
        sk->die();
        respawn[size_t(target)] = RESPAWN;
        ++kills;
        _produce(1);
      }
      done = true;
    }
  } else if (kind == "banana" || kind == "coconut") {
    if (t < SHAKE_T) {
      // The sway grows from 0 to 0.06 radians by SHAKE_T. The hands in _pose shake at the same 17
      // radians per second.
      _palm->set_rotation_euler(Vec3(0.0f, 0.0f, float(std::sin(17.0 * t) * 0.06 * t / SHAKE_T)));
    } else {
      _palm->set_rotation_euler(Vec3(0.0f));
      // dropping stays set through the whole fall, so the fruit is chosen once and animate_props
      // leaves it alone.
      if (dropping < 0) {
        for (size_t i = 0; i < growth.size() && dropping < 0; ++i)
          if (growth[i] >= 1.0f) dropping = int(i);
        // Returning from here skips the end of the job. The last 40% of the shake repeats until
        // animate_props has ripened a fruit.
        if (dropping < 0) {
          clock = SHAKE_T * 0.6;  // nothing ripe: shake again
          _prev_work = clock;
          animate_props(0.0);
          return;
        }
      }
      Node3D* f = fruit[size_t(dropping)];
      // The fall is a straight line in the minion's frame, from the hanging point to 0.1 in front
      // of the worker, and is turned back into the palm's frame for set_position. u stops at 1, so
      // a landed fruit stays put.
      const Vec3 from = _palm->transform().xform(fruit_at[size_t(dropping)]);
      const Vec3 to = spot + Vec3(-std::sin(yaw), 0.0f, -std::cos(yaw)) * 0.1f + Vec3(0.0f, 0.03f, 0.0f);
      const float u = float(std::clamp((t - SHAKE_T) / FALL_T, 0.0, 1.0));
      const Vec3 p = from + (to - from) * u;
      f->set_position(_palm->transform().affine_inverse().xform(p));
      if (t >= SHAKE_T + PICK_T) {
        // The fruit returns to its hanging point at 0.05, the smallest scale animate_props gives.
        // Clearing dropping lets it grow again.
        growth[size_t(dropping)] = 0.0f;
        f->set_position(fruit_at[size_t(dropping)]);
        f->set_scale(Vec3(0.05f));
        dropping = -1;
        ++chops;
        _produce(1);
        done = true;
      }
    }
  } else if (kind == "ore") {
    // The jitter is added to the fixed place and not to the current one, so the rock cannot
    // wander. That place must match the one in _make_rock.
    const Vec3 jitter(_rng.randf_range(-1.0f, 1.0f) * 0.006f, 0.0f, _rng.randf_range(-1.0f, 1.0f) * 0.006f);
    _rock->set_position(Vec3(0.24f, 0.0f, -0.36f) + jitter);
    const int hits = swings(before, t, MINE_RATE);
    chops += hits;
    // One chip serves all hits, so a new hit relaunches it even in flight. Starting 0.3 up with a
    // rise of 1.4 against GRAVITY, it peaks near 0.46 and lands after about 0.63 seconds.
    if (hits > 0 && chip) {
      const Vec3 out = glm::normalize(Vec3(pos.x - _rock->position().x, 0.0f, pos.z - _rock->position().z) + Vec3(1e-4f));
      const Vec3 side(-out.z, 0.0f, out.x);
      chip->set_position(_rock->position() + Vec3(0.0f, 0.3f, 0.0f) + out * 0.1f);
      chip_v = out * 0.8f + Vec3(0.0f, 1.4f, 0.0f) + side * _rng.randf_range(-0.4f, 0.4f);
      chip_spin = Vec3(_rng.randf_range(-12.0f, 12.0f), _rng.randf_range(-12.0f, 12.0f), _rng.randf_range(-12.0f, 12.0f));
      chip->show();
    }
    if (t >= MINE_T) {
      _rock->set_position(Vec3(0.24f, 0.0f, -0.36f));
      _produce(1);
      done = true;
    }
  } else if (kind == "slime") {
    chops += swings(before, t, SCOOP_RATE);
    if (t >= SCOOP_T) {
      _produce(1);
      done = true;
    }
  } else {
    // A kind without a job of its own ends at once and earns nothing.
    done = true;
  }
  _prev_work = clock;
  if (done) {
    // Wood thus alternates between its two trees. For fighters this is only the first candidate,
    // which _pick_target checks after the rest.
    _next_target();
    state = State::WALK_BACK;
    clock = 0.0;
  }
}

void StumpMinion::animate_props(double dt) {
  const float fdt = float(dt);
  // Dead targets count down and stand up again where they stood; living ones idle.
  for (size_t i = 0; i < slimes.size(); ++i) {
    Slime* s = slimes[i];
    if (!s->alive()) {
      respawn[i] -= dt;
      if (respawn[i] <= 0.0) {
        // revive is given a world position, while the slime's own is local to the minion. Physics
        // goes off again afterwards, as in _make_slimes.
        s->revive(global_transform().xform(s->position()));
        s->set_physics_process(false);
      }
    } else {
      s->animate(dt);
    }
  }
  for (size_t i = 0; i < skels.size(); ++i) {
    MiniSkeleton* k = skels[i];
    if (!k->alive()) {
      respawn[i] -= dt;
      if (respawn[i] <= 0.0) k->revive();
    } else {
      k->animate(dt);
    }
  }
  for (size_t i = 0; i < growth.size(); ++i) {
    // _work moves this one by hand until it is picked.
    if (int(i) == dropping) continue;
    if (growth[i] < 1.0f) growth[i] = std::min(1.0f, growth[i] + fdt / float(REGROW_T));
    // The floor of 0.05 keeps the scale away from 0, which would leave a transform without an
    // inverse.
    fruit[i]->set_scale(Vec3(std::max(0.05f, growth[i])));
  }
  if (chip && chip->visible()) {
    chip_v.y -= GRAVITY * fdt;
    Transform3D t = chip->transform();
    t.origin += chip_v * fdt;
    const float s = glm::length(chip_spin);
    if (s > 0.0f) t.basis = Basis::from_axis_angle(chip_spin / s, s * fdt) * t.basis;
    chip->set_transform(t);
    // Hiding the chip also ends its flight, because this block runs only while it is visible.
    if (t.origin.y < 0.0f) chip->hide();
  }
  if (_pool) {
    const bool scooping = state == State::CHOP;
    // While scooping, the pulse uses the job clock and the same phase as the hands in _pose, so
    // the puddle swells as they rise. Otherwise it breathes slowly on _t, which runs through all
    // states.
    const float k = scooping ? 1.0f + 0.08f * std::sin(float(clock * TAU * SCOOP_RATE)) : 1.0f + 0.02f * std::sin(float(_t) * 2.0f);
    _pool->set_scale(Vec3(k, 1.0f, k));
    for (size_t i = 0; i < bubbles.size(); ++i) {
      const float ph = float(_t) * 1.7f + float(i) * 2.1f;
      Vec3 p = bubbles[i]->position();
      // Keeps each bubble between 0.02 and 0.04 high, with neighbours 2.1 radians apart in phase.
      p.y = 0.02f + 0.02f * (0.5f + 0.5f * std::sin(ph));
      bubbles[i]->set_position(p);
    }
  }
}

// ------------------------------------------------------------------ the pose

void StumpMinion::_pose(double dt) {
  if (!avatar || !avatar->model) return;
  const float k = avatar->body_scale;
  const float s = std::fabs(avatar->model->transform().basis.get_scale().x);
  const Vec3 up(0.0f, 1.0f, 0.0f);
  // At yaw 0, f is -z and r, below, is +x.
  const Vec3 f(-std::sin(yaw), 0.0f, -std::cos(yaw));
  const Vec3 r = glm::cross(f, up);
  const bool walking = state == State::WALK_OUT || state == State::WALK_BACK;
  const float bob = walking ? std::fabs(std::sin(9.0f * float(_t))) * 0.06f * k : 0.0f;
  // Hand points in the body's frame (right, up, forward) at body scale 1.
  Vec3 hl(-0.26f, 0.1f, 0.2f), hr(0.26f, 0.1f, 0.2f);
  float lean = 0.0f;
  const double t = clock;
  if (walking) {
    const float sw = std::sin(9.0f * float(_t)) * 0.12f;
    hl = Vec3(-0.24f, 0.12f, 0.18f + sw);
    hr = Vec3(0.24f, 0.12f, 0.18f - sw);
    // Gatherers walk home with both hands held together in front; woodcutters and fighters swing
    // theirs.
    const bool gatherer = kind != "wood" && !fights;
    if (state == State::WALK_BACK && gatherer) {
      hl = Vec3(-0.09f, 0.36f, 0.26f);
      hr = Vec3(0.09f, 0.36f, 0.26f);
    }
  } else if (state == State::CHOP) {
    if (kind == "wood" || kind == "ore") {
      const double rate = kind == "wood" ? CHOP_RATE : MINE_RATE;
      const float ph = frac(t * rate);
      // A slow lift and a quick drop: h climbs over the first 65% of a swing and falls over the
      // last 35%. It reaches 0 as the phase wraps, which is when swings counts a hit, with the
      // hands down from 0.65 to 0.15 and the lean at its full 0.4.
      const float h = ph < 0.65f ? ph / 0.65f : 1.0f - (ph - 0.65f) / 0.35f;
      const Vec3 c(0.0f, 0.15f + 0.5f * h, 0.36f - 0.16f * h);
      hl = c + Vec3(-0.05f, 0.0f, 0.0f);
      hr = c + Vec3(0.05f, 0.0f, 0.0f);
      lean = 0.4f * (1.0f - h);
    } else if (fights) {
      // Positive half-waves push the left hand and negative ones the right, so the hands take
      // turns from one counted hit to the next.
      const float p = std::sin(PI * float(t * CHOP_RATE));
      hl = Vec3(-0.14f, 0.28f, 0.2f + 0.25f * std::max(0.0f, p));
      hr = Vec3(0.14f, 0.28f, 0.2f + 0.25f * std::max(0.0f, -p));
      lean = 0.2f;
    } else if (kind == "banana" || kind == "coconut") {
      const float j = 0.03f * std::sin(17.0f * float(t));
      // Switches at the same moment as _work: hands up while the palm shakes, then low and leaning
      // forward while the fruit falls.
      if (t < SHAKE_T) {
        hl = Vec3(-0.1f, 0.62f + j, 0.24f);
        hr = Vec3(0.1f, 0.62f - j, 0.24f);
      } else {
        hl = Vec3(-0.09f, 0.2f, 0.3f);
        hr = Vec3(0.09f, 0.2f, 0.3f);
        lean = 0.35f;
      }
    } else if (kind == "slime") {
      // At sc = 1 the hands are 0.16 higher and the back is straight; at 0 they are down in the
      // puddle with the full lean.
      const float sc = 0.5f + 0.5f * std::sin(float(t * TAU * SCOOP_RATE));
      hl = Vec3(-0.1f, 0.04f + 0.16f * sc, 0.32f + 0.06f * sc);
      hr = Vec3(0.1f, 0.04f + 0.16f * sc, 0.32f + 0.06f * sc);
      lean = 0.4f * (1.0f - sc);
    }
  }
  // A lean eases in and out rather than snapping.
  _lean += (lean - _lean) * std::min(1.0f, float(dt) * 12.0f);
  // A frame of 1/60 second closes 0.2 of the gap, and the cap above stops frames longer than 1/12
  // from overshooting. setup poses with a dt of 0, which would close nothing, so the lean is taken
  // whole.
  if (dt <= 0.0) _lean = lean;
  const Vec3 feet = pos + up * bob;
  // The extra 0.08 radians tilts the gaze slightly down even when the body is upright.
  const Vec3 look = glm::normalize(f * std::cos(_lean + 0.08f) - up * std::sin(_lean + 0.08f));
  // A lean of 0.4 lowers the eye by 10% and moves it 0.042 * k forward.
  const Vec3 eye = feet + up * (MonkeAvatar::EYE.y * s * (1.0f - 0.25f * _lean)) + f * (-MonkeAvatar::EYE.z * s + 0.35f * _lean * k * 0.3f);
  const Transform3D g = global_transform();
  const Basis gb = g.basis.orthonormalized();
  // Everything above is in the minion's local frame. Points go through the full transform, while
  // directions use gb, which carries no scale.
  const Transform3D head(gb * Basis::looking_at(look), g.xform(eye));
  auto hand = [&](int side, const Vec3& b) {
    const Vec3 local = feet + r * (b.x * k) + up * (b.y * k) + f * (b.z * k);
    const Transform3D h = NpcParts::hand(side, local, f);
    return Transform3D(gb * h.basis, g.xform(h.origin));
  };
  HandCurl fist;
  fist.v = {1.0f, 1.0f, 1.0f};
  avatar->pose(head, {hand(0, hl), hand(1, hr)}, {fist, fist});
  // Tied to the eye, so the tag bobs and dips with the head.
  if (label) label->set_position(eye + up * LABEL_UP);
}

}  // namespace vt
