/*
 * Brews potions in a pot and sells them from a card that stands beside its keeper. A recipe fruit
 * in the mouth sets the brew and refills the charges, each bottle filled uses one, and the last
 * turns the pot back to water. step() does this work on the physics tick, together with handing
 * out bottles, while process() moves the bubbles and the liquid level to match. Both read recipe
 * and charges, and _set_brew changes the recipe together with the liquid and the light. build()
 * puts the pot in the tree first, because the keeper and the shop are placed from its world
 * transform.
 */
#include "world/town/cauldron.h"

#include <cmath>
#include <limits>

#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "engine/scene3d/omni_light_3d.h"
#include "game/rules/inventory.h"
#include "game/rules/island_quests.h"
#include "game/rules/item_table.h"
#include "game/rules/monke_height.h"
#include "game/rules/potions.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_button.h"
#include "world/fruit/fruit.h"
#include "world/town/craft_merge.h"
#include "world/town/npc.h"
#include "world/town/potion.h"

namespace vt {

namespace {

constexpr float VIEW = 150.0f;  // the pot and its bubbles are drawn out to this

// Keeps the part above the whole number, so 2.3 gives 0.3 and a growing clock becomes a repeating
// sweep from 0 to 1.
float frac(double x) { return float(x - std::floor(x)); }

}  // namespace

// --- the price card -------------------------------------------------------------------------------

PotionShop::PotionShop() : CardStation("PotionShop", SHOW, TIP_NEAR) {}

// An id that is not in stock gives -1, which buy() takes as a refusal.
int64_t PotionShop::price(const std::string& id) {
  for (const Stock& s : STOCK)
    if (id == s.id) return s.price;
  return -1;
}

// Drops the tail so the line fits its button: "Speed Potion" at 30 would read "Speed: 30 gold". A
// name that is nothing but the tail is kept whole.
std::string PotionShop::label(const std::string& id) {
  std::string name = ItemTable::name_of(id);
  const std::string tail = " Potion";
  if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
    name.resize(name.size() - tail.size());
  return strf("%s: %d gold", name.c_str(), int(price(id)));
}

void PotionShop::setup(const Vec3& at, const Vec3& face) {
  stand(at, face, "PotionCard", CARD_SIZE, Transform3D(Basis(), Vec3(0.0f, float(MonkeHeight::panel_y(CARD_SIZE.y)), 0.0f)));
}

bool PotionShop::buy(const std::string& id) {
  const int64_t cost = price(id);
  Inventory* bag = inventory.get();
  if (cost < 0 || !bag) return false;
  // A full bag refuses before the gold goes: nothing paid for is ever lost.
  if (bag->count(Inventory::COIN) < cost || bag->room(id) < 1) return false;
  // The potion is added only after the gold has really been taken. The card is then marked, since
  // the button colours depend on the gold left.
  if (!bag->take(Inventory::COIN, cost)) return false;
  bag->add(id, 1);
  mark();
  bought.emit(id);
  return true;
}

void PotionShop::draw() {
  _card->clear_items();
  _card->text("Potions", Vec2(0.0f, 0.17f), 30);
  Inventory* bag = inventory.get();
  const int64_t gold = bag ? bag->count(Inventory::COIN) : 0;
  float y = 0.09f;
  for (const Stock& s : STOCK) {
    const std::string id = s.id;
    // The colour only shows whether the gold suffices; the button can be pressed either way and
    // buy() checks again. The id is captured by value because the callback outlives this loop.
    _card->button(label(id), Vec2(0.0f, y), Vec2(0.42f, 0.06f), gold >= s.price ? FULL : BTN, [this, id] { buy(id); }, 18);
    y -= 0.075f;
  }
}

// Runs every frame, so the comparison with the last bag keeps it from connecting again each time.
// A change to no bag also marks the card, which then counts the gold as 0.
void PotionShop::_hook_bag() {
  Inventory* bag = inventory.get();
  if (bag == _hooked) return;
  _hooked = bag;
  mark();
  if (bag) bag->changed.connect(this, [this] { mark(); });
}

bool PotionShop::in_vr() const {
  MonkePlayer* p = player.get();
  return p && p->vr;
}

void PotionShop::process(double) {
  MonkePlayer* p = player.get();
  if (!p) return;
  // Hooking before frame() lets a newly set bag show in this same frame if the card is open.
  _hook_bag();
  frame(p->head_transform().origin);
}

// --- the pot ----------------------------------------------------------------------------------------

const std::map<std::string, std::string>& Cauldron::RECIPES() {
  static const std::map<std::string, std::string> r = {{"banana", Potions::SPEED}, {"coconut", Potions::LOWGRAV}};
  return r;
}

const std::vector<std::string>& Cauldron::HINT() {
  static const std::vector<std::string> h = {
      "Grab an empty bottle off me first!",
      "Drop a banana or a coconut in the pot.",
      "Then dip yer bottle in the brew.",
      "Or buy a brew off me for gold!",
  };
  return h;
}

Cauldron::Cauldron() : Node3D("Cauldron") {
  set_physics_process(true);
  set_process(true);
}

Cauldron::~Cauldron() = default;

// The parent owns the pot and the caller gets a borrowed pointer, or null without a parent. The
// references are filled in before add_npc, which hands the player and the avatar on to the keeper.
Cauldron* Cauldron::build(Node* parent, const Vec3& at, MonkePlayer* player, MonkeAvatar* avatar, MonkeSword* sword,
                          HeightAt height_at, Vec2 side) {
  if (!parent) return nullptr;
  auto made = std::make_unique<Cauldron>();
  Cauldron* c = made.get();
  c->player.reset(player);
  c->avatar.reset(avatar);
  c->sword.reset(sword);
  parent->add_child(std::move(made));
  c->set_global_position(at);
  c->_build_model();
  c->add_npc(std::move(height_at), side);
  return c;
}

void Cauldron::_build_model() {
  auto model = ModelScene::load(MODEL);
  if (!model) {
    // Without the model the liquid and bubble pointers stay null, and the later code tests for
    // that. The light, the merge effect and the brewing itself still work.
    log_error(strf("Cauldron: %s didn't load; the pot brews unseen", MODEL));
  } else {
    ModelRoot* root = add_child(std::move(model));
    auto iron = StandardMaterial3D::create();
    iron->name = "cauldron_iron";
    if (auto img = ResourceCache::get().image(IRON)) iron->albedo_texture = Texture::from_image(*img, false);
    iron->albedo_color = Color(0.45f, 0.45f, 0.5f, 1.0f);
    iron->texture_filter = TextureFilter::NEAREST;
    iron->roughness = 0.9f;
    iron->cull_mode = CullMode::DISABLED;  // the open neck is seen from inside
    _liquid_mat = StandardMaterial3D::create();
    _liquid_mat->name = "cauldron_liquid";
    _liquid_mat->texture_filter = TextureFilter::NEAREST;
    _liquid_mat->roughness = 0.4f;
    _liquid_mat->emission_enabled = true;
    auto dress = [](MeshInstance3D* m, const std::shared_ptr<Material>& mat) {
      if (!m) return;
      for (int s = 0; m->mesh() && s < m->mesh()->surface_count(); ++s) m->set_surface_override_material(s, mat);
      m->set_cast_shadow(ShadowCasting::OFF);
      m->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
      m->set_visibility_range(0.0f, VIEW);
    };
    dress(dynamic_cast<MeshInstance3D*>(root->find_child("Pot")), iron);
    _liquid = dynamic_cast<MeshInstance3D*>(root->find_child("Liquid"));
    dress(_liquid, _liquid_mat);
    if (auto* bubble = dynamic_cast<MeshInstance3D*>(root->find_child("Bubble"))) {
      dress(bubble, _liquid_mat);
      bubble->set_name("Bubble0");
      _bubbles[0] = bubble;
      // The model brings one bubble and the others share its mesh. They also share the liquid's
      // material, so one colour change in _set_brew reaches the liquid and every bubble.
      for (int i = 1; i < BUBBLES; ++i) {
        auto b = std::make_unique<MeshInstance3D>("Bubble" + std::to_string(i));
        b->set_mesh(bubble->mesh());
        _bubbles[size_t(i)] = b.get();
        dress(b.get(), _liquid_mat);
        root->add_child(std::move(b));
      }
      for (MeshInstance3D* b : _bubbles) b->hide();
    }
  }
  _light = create_child<OmniLight3D>("Light");
  _light->set_position(Vec3(0.0f, 0.9f, 0.0f));
  _light->range = 4.5f;
  _light->shadow_enabled = false;
  merge = create_child<CraftMerge>();
  merge->build(0.12f, Color(0.7f, 1.0f, 0.6f, 1.0f));
  // Comes last because it colours the material and the light made above.
  _set_brew("");
}

// Does nothing when a keeper already stands or the pot is outside the tree. The keeper faces the
// pot, at the floor's height if a lookup was given and otherwise level with the pot.
void Cauldron::add_npc(HeightAt height_at, Vec2 side) {
  if (npc || !is_inside_tree()) return;
  // The frame as it is now, before the builder turns the pot.
  const Transform3D frame = global_transform();
  Vec3 at = frame.xform(Vec3(side.x, 0.0f, side.y));
  at.y = height_at ? height_at(at) : frame.origin.y;
  auto made = std::make_unique<QuestNpc>(NPC_NAME);
  npc = made.get();
  npc->player = player.get();
  npc->avatar_of_player = avatar.get();
  add_child(std::move(made));
  const Vec3 face = NpcParts::flat_unit(frame.origin - at, Vec3(0, 0, 1));
  const float constant = at.y;
  HeightAt h = height_at ? height_at : HeightAt([constant](const Vec3&) { return constant; });
  npc->setup(at, face, h, 1.0f, 1.15f, Color(0.5f, 0.36f, 0.62f, 1.0f));
  npc->approached.connect(this, [this] { _hint(); });
  auto card = std::make_unique<PotionShop>();
  shop = card.get();
  shop->player = player;
  add_child(std::move(card));
  // This is the facing turned a quarter about the vertical: (0, 0, 1) becomes (1, 0, 0), so the
  // card stands 0.7 to that side of the keeper.
  Vec3 across(face.z, 0.0f, -face.x);
  across = glm::length(across) < 1e-3f ? Vec3(1, 0, 0) : glm::normalize(across);
  shop->setup(at + across * 0.7f, face);
}

// An unknown kind changes nothing and returns false. A known one replaces any brew in the pot and
// sets the charges to CHARGES, so leftover charges are not added on top. Without a starting point
// the effect begins above the rim.
bool Cauldron::add_ingredient(const std::string& kind, std::optional<Vec3> from) {
  auto r = RECIPES().find(kind);
  if (r == RECIPES().end()) return false;
  const Vec3 rim = global_transform().xform(Vec3(0.0f, RIM_Y + 0.3f, 0.0f));
  const Vec3 to = global_transform().xform(Vec3(0.0f, _liquid_y + 0.12f, 0.0f));
  if (merge) merge->play({kind}, {from.value_or(rim)}, to, r->second);
  _set_brew(r->second);
  charges = CHARGES;
  brewed.emit(recipe);
  return true;
}

bool Cauldron::dip(Potion* bottle) {
  if (!bottle || recipe.empty() || charges <= 0) return false;
  // Copied because the last charge clears recipe before the signal and the quest note need the
  // name. With one charge left, the pot is water again by the time filled is emitted, yet it still
  // carries the right brew. A bottle that refuses to fill costs no charge.
  const std::string brew = recipe;
  if (!bottle->fill(brew)) return false;
  if (--charges <= 0) _set_brew("");
  filled.emit(brew);
  IslandQuests::note("brew", brew, 1);
  return true;
}

Potion* Cauldron::give_bottle(int hand) {
  if (!npc || !is_inside_tree()) return nullptr;
  // While his last bottle lies unheld within LEFT_NEAR of him he gives no other, so repeated grips
  // don't pile bottles up at his feet. Refusals leave the cooldown untouched.
  if (Potion* last = _last_bottle.get();
      last && last->active && last->held < 0 && glm::length(last->pos() - npc->ground) < LEFT_NEAR)
    return nullptr;
  PotionSpawner* spawner = nullptr;
  for (Node* n : tree()->nodes_in_group(PotionSpawner::GROUP))
    if ((spawner = dynamic_cast<PotionSpawner*>(n))) break;
  if (!spawner) return nullptr;
  // His bottles are free: losing one loses the player nothing.
  Potion* b = spawner->give(Potions::BOTTLE, hand, false);
  if (!b) return nullptr;
  b->hold(hand);
  _last_bottle.reset(b);
  _cooldown = GAP;
  bottle_given.emit();
  return b;
}

Vec3 Cauldron::surface() const { return global_transform().xform(Vec3(0.0f, SURFACE_Y, 0.0f)); }

Vec3 Cauldron::_local(const Vec3& world) const { return global_transform().affine_inverse().xform(world); }

void Cauldron::_set_brew(const std::string& id) {
  // Read before recipe is overwritten: only a pot that was brewing needs the one extra pass in
  // _animate that hides its bubbles.
  const bool was = !recipe.empty();
  recipe = id;
  if (id.empty()) {
    charges = 0;
    if (was) _bubbling_off = true;
  }
  const bool brew = !id.empty();
  _colour = brew ? Potion::kind_of(id).liquid : WATER;
  if (_liquid_mat) {
    const Color c = _colour;
    _liquid_mat->albedo_texture =
        Texture::from_image(Potion::pixel_image({c, darkened(c, 0.2f), lightened(c, 0.25f)}, 6, 7), false);
    _liquid_mat->emission = brew ? c : Color(0.05f, 0.1f, 0.1f, 1.0f);
    _liquid_mat->emission_energy = brew ? 0.8f : 0.1f;
  }
  if (_light) {
    _light->color = brew ? lightened(_colour, 0.3f) : Color(0.5f, 0.8f, 0.9f, 1.0f);
    _light->energy = brew ? 1.1f : 0.5f;
  }
}

void Cauldron::_hint() {
  // Walking up again within HINT_EVERY of the last hint gets no new speech.
  if (!npc || _clock - _last_hint < HINT_EVERY) return;
  _last_hint = _clock;
  npc->say(HINT());
}

void Cauldron::physics_process(double dt) { step(dt); }

// Fruit is handled before bottles, so a bottle already held in the pot can fill in the same step
// that starts the brew. At most one fruit and one bottle are taken per step.
void Cauldron::step(double dt) {
  _cooldown = std::max(0.0, _cooldown - dt);
  // Fruit: the first recipe fruit falling loose in the mouth.
  for (Fruit* f : Fruit::all) {
    if (!f || f->gone || f->napping() || !f->_body || f->_held >= 0 || !RECIPES().count(f->kind)) continue;
    const Vec3 at = f->body_position();
    const Vec3 l = _local(at);
    // Tested in the pot's own frame, so it holds however the pot is turned: an upright cylinder
    // from a little under the surface to a little over the rim.
    if (std::hypot(l.x, l.z) > MOUTH_R || l.y < SURFACE_Y - 0.25f || l.y > RIM_Y + 0.4f) continue;
    // The kind is copied and the position read before vanish(), so nothing is asked of the fruit
    // afterwards.
    const std::string kind = f->kind;
    f->vanish();
    add_ingredient(kind, at);
    break;
  }
  // Bottles: the first active empty one whose mouth is in the brew, held or loose.
  if (!recipe.empty() && charges > 0) {
    for (Potion* b : Potion::all) {
      if (!b || !b->active || b->kind != Potions::BOTTLE) continue;
      const Vec3 l = _local(b->mouth_pos());
      // The height band is tied to the fixed SURFACE_Y and not to the sinking _liquid_y, so the
      // last charge is as easy to reach as the first.
      if (std::hypot(l.x, l.z) > DIP_R || l.y < SURFACE_Y - 0.3f || l.y > SURFACE_Y + 0.04f) continue;
      dip(b);
      break;
    }
  }
  // Hands: a fresh grip of an empty hand at the keeper's chest takes a bottle.
  MonkePlayer* p = player.get();
  if (!p || !npc) return;
  for (int h = 0; h < 2; ++h) {
    const bool grip = p->grip[size_t(h)];
    const bool fresh = grip && !_was_grip[size_t(h)];
    // Stored before the checks below, so a grip begun during the cooldown or on a fruit doesn't
    // count as fresh later. The hand must open and close again.
    _was_grip[size_t(h)] = grip;
    if (!fresh || Fruit::claimed[size_t(h)] || _cooldown > 0.0) continue;
    const Vec3 chest = npc->ground + Vec3(0.0f, 0.7f * npc->eye_y(), 0.0f);
    // The larger of the two sizes counts: a player of scale 2 beside a keeper of size 1 reaches
    // twice REACH.
    const float reach = REACH * std::max(p->body_scale, npc->size);
    if (glm::length(p->hand_transform(h).origin - chest) <= reach) give_bottle(h);
  }
}

void Cauldron::process(double dt) { _animate(dt); }

void Cauldron::_animate(double dt) {
  _clock += dt;
  const bool live = !recipe.empty();
  // After the brew ends, _bubbling_off lets this run once more to hide the bubbles; then the loop
  // rests until the next brew.
  if (live || _bubbling_off) {
    for (int i = 0; i < BUBBLES; ++i) {
      MeshInstance3D* b = _bubbles[size_t(i)];
      if (!b) continue;
      const double own = double(i) * 0.37, angle = double(i) * 1.1;
      const float phase = frac(_clock * (live ? 0.9 : 0.25) + own);
      // Spreads the bubbles without random numbers, so each keeps its place: for i = 1 the angle
      // is 1.1, its fraction 0.407 and the radius about 0.14.
      const float r = 0.05f + 0.22f * frac(angle * 0.37);
      const float s = live ? std::sin(phase * float(M_PI)) : 0.0f;
      // The sine is zero at both ends of the sweep, so the jump back to the bottom happens while
      // the bubble is tiny. The floor of 1e-4 keeps the scale from reaching zero.
      b->set_transform(Transform3D(Basis::from_scale(Vec3(std::max(s, 1e-4f))),
                                   Vec3(std::cos(float(angle)) * r, SURFACE_Y + phase * 0.06f, std::sin(float(angle)) * r)));
      b->set_visible(live);
    }
    _bubbling_off = false;
  }
  // Each used charge lowers the brew by SINK, so two used give SURFACE_Y - 2 * SINK. Plain water
  // stands at full height.
  const float y = live ? SURFACE_Y - SINK * float(CHARGES - charges) : SURFACE_Y;
  // The node's own height is compared too, so a model whose liquid starts elsewhere is put right
  // even when y has not changed.
  if (y != _liquid_y || (_liquid && std::fabs(_liquid->position().y - y) > 1e-6f)) {
    _liquid_y = y;
    if (_liquid) _liquid->set_position(Vec3(0.0f, y, 0.0f));
  }
}

}  // namespace vt
