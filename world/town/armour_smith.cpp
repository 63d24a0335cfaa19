#include "world/town/armour_smith.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/input/input.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/train.h"
#include "game/rules/collections.h"
#include "game/rules/item_table.h"
#include "game/rules/stump.h"
#include "game/save/save_game.h"
#include "player/monke_avatar.h"
#include "ui/cards/held_float.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_button.h"
#include "world/town/craft_merge.h"
#include "world/town/role_sign.h"

namespace vt {

namespace {

constexpr Color INK = Panel3D::INK;
constexpr Color KEEPER_GREY{0.42f, 0.4f, 0.42f, 1.0f};
constexpr Color WOOD_TINT{0.95f, 0.8f, 0.62f, 1.0f};

std::string short_name(const std::string& id, size_t n = 9) {
  std::string name = ItemTable::name_of(id);
  return name.size() > n ? name.substr(0, n) : name;
}

std::string cap_first(std::string s) {
  if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// A slot's name or count, drawn over the slot's face rather than behind it.
void on_face(Label3D* l) {
  Vec3 p = l->position();
  p.z = UiButton::LABEL_Z + 0.001f;
  l->set_position(p);
}

std::string stack_sig(const ItemStack& s) {
  return s.empty() ? std::string() : s.id + "*" + std::to_string(s.count);
}

std::shared_ptr<StandardMaterial3D> plain(Color c, float roughness = 0.9f) {
  auto m = StandardMaterial3D::create();
  m->albedo_color = c;
  m->roughness = roughness;
  return m;
}

// The table's wood: the game's 128-pixel tile, world-projected so legs and top share the grain.
std::shared_ptr<StandardMaterial3D> wood_material() {
  static std::shared_ptr<StandardMaterial3D> m;
  if (m) return m;
  m = StandardMaterial3D::create();
  m->albedo_color = WOOD_TINT;
  m->specular_disabled = true;
  m->roughness = 1.0f;
  if (auto tex = Texture::load(ArmourSmith::WOOD)) {
    m->albedo_texture = tex;
    m->texture_filter = TextureFilter::NEAREST_MIPMAP;
    m->triplanar = true;
    m->triplanar_world = true;
    m->uv_scale = Vec3(0.6f);
  } else {
    log_warn(strf("ArmourSmith: %s is missing; the table is plain wood colour", ArmourSmith::WOOD));
    m->albedo_color = Color(0.62f, 0.45f, 0.3f, 1.0f);
  }
  return m;
}

MeshInstance3D* box(Node3D* parent, const std::string& name, Vec3 size, Vec3 at, std::shared_ptr<Material> mat) {
  auto* mi = parent->create_child<MeshInstance3D>(name);
  MeshData d;
  d.add_surface(PrimitiveMeshes::box(size));
  auto mesh = Mesh::create(std::move(d));
  mesh->set_surface_material(0, std::move(mat));
  mi->set_mesh(mesh);
  mi->set_position(at);
  return mi;
}

Label3D* billboard_label(Node3D* parent, const std::string& name, int font, int outline, Color c) {
  auto* l = parent->create_child<Label3D>(name);
  l->font_size = font;
  l->outline_size = outline;
  l->modulate_color = c;
  l->billboard = BillboardMode::ENABLED;
  return l;
}

}  // namespace

const std::array<ArmourSmith::StatusLook, 4> ArmourSmith::STATUS = {{
    {"ready", "CAN CRAFT NOW", "READY", GO},
    {"need", "Unlocked - fetch the goods", "need items", FULL},
    {"locked", "LOCKED", "LOCKED", GREY},
    {"made", "Made before", "made", MADE},
}};

const ArmourSmith::StatusLook& ArmourSmith::status_look(const std::string& status) {
  for (const auto& s : STATUS)
    if (status == s.status) return s;
  return STATUS[2];
}

ArmourSmith::ArmourSmith() : Node3D("ArmourSmith") {}

ArmourSmith::~ArmourSmith() = default;

// ------------------------------------------------------------------ building

void ArmourSmith::setup(const Vec3& at, const Vec3& face, HeightAt height_at) {
  ground = at;
  Vec3 f(face.x, 0.0f, face.z);
  facing = glm::length(f) < 0.01f ? Vec3(0, 0, 1) : glm::normalize(f);
  _table_pos = ground + facing * TABLE_AT;
  _build_keeper();
  _build_table(height_at);
  _build_bench();
  _build();
  _built = true;
  _mirror();
  _pose_keeper();
  if (Inventory* bag = inventory.get()) {
    _watched.reset(bag);
    bag->changed.connect(this, [this] { _dirty = true; });
  }
  // Cheap first opening: the cards are laid out while hidden, on the work train where there is one.
  if (!inventory) return;
  for (int c = 0; c < 3; ++c) {
    if (Train* train = Train::main) {
      train->add(this, [this, c] {
        if (_cards[size_t(c)] && !_cards[size_t(c)]->visible() && !_laid[size_t(c)]) _lay(c);
      }, std::nullopt, 0.0, "smith panels");
    } else {
      _stale.push_back(c);
    }
  }
}

Vec3 ArmourSmith::left() const {
  // The customer faces the keeper (along -facing); their left is the keeper's right.
  return glm::normalize(glm::cross(Vec3(0, 1, 0), facing)) * -1.0f;
}

void ArmourSmith::_build_keeper() {
  auto made = MonkeAvatar::create();
  if (!made) return;
  _keeper = add_child(std::move(made));
  _keeper->set_name("Keeper");
  _keeper->set_fur(KEEPER_GREY);
}

void ArmourSmith::_build_table(const HeightAt& height_at) {
  _table = create_child<Node3D>("Table");
  const Basis b = Basis::looking_at(-facing);  // its front (+z) faces along the facing
  float low = _table_pos.y;
  bool found = false;
  const Vec3 xs = b.x(), zs = b.z();
  for (const Vec2 off : {Vec2(0, 0), Vec2(0.6f, 0.35f), Vec2(-0.6f, 0.35f), Vec2(0.6f, -0.35f), Vec2(-0.6f, -0.35f)}) {
    const Vec3 p = _table_pos + xs * off.x + zs * off.y;
    if (height_at)
      if (auto h = height_at(p)) {
        low = found ? std::min(low, *h) : *h;
        found = true;
      }
  }
  const float y = (found ? low : _table_pos.y) - 0.01f;
  _table->set_global_transform(Transform3D(b, Vec3(_table_pos.x, y, _table_pos.z)));
  auto wood = wood_material();
  box(_table, "Top", Vec3(1.3f, 0.1f, 0.8f), Vec3(0, HIP - 0.05f, 0), wood);
  // One box from the floor to the top, so nobody walks through the table.
  auto* body = _table->create_child<StaticBody3D>("Body");
  body->set_collision_layer(1);
  body->set_meta("surface", std::string("wood"));
  body->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(1.3f, HIP, 0.8f)))->set_position(Vec3(0, HIP * 0.5f, 0));
  const float leg = HIP - 0.1f;
  int i = 0;
  for (float sx : {-0.55f, 0.55f})
    for (float sz : {-0.3f, 0.3f}) box(_table, "Leg" + std::to_string(i++), Vec3(0.1f, leg, 0.1f), Vec3(sx, leg * 0.5f, sz), wood);
}

void ArmourSmith::_build_bench() {
  _bench = _table->create_child<Node3D>("Bench");
  auto rim = StandardMaterial3D::create();
  rim->albedo_color = Color(0.85f, 0.62f, 0.25f, 1.0f);
  rim->metallic = 0.8f;
  rim->roughness = 0.35f;
  rim->emission_enabled = true;
  rim->emission = Color(1.0f, 0.6f, 0.2f, 1.0f);
  rim->emission_energy = 0.6f;
  auto slate = plain(Color(0.16f, 0.14f, 0.13f, 1.0f), 0.9f);
  for (int g = 0; g < 9; ++g) {
    // Cell 0 is far left as a customer sees it: the customer stands on the table's front side.
    const Vec3 at(float(g % 3 - 1) * CELL_PITCH, TOP_Y, float(g / 3 - 1) * CELL_PITCH);
    auto* tile = _bench->create_child<Node3D>("Tile" + std::to_string(g));
    tile->set_position(at);
    box(tile, "Rim", Vec3(CELL + 0.02f, 0.012f, CELL + 0.02f), Vec3(0, 0.0f, 0), rim);
    box(tile, "Inlay", Vec3(CELL, 0.012f, CELL), Vec3(0, 0.002f, 0), slate);
    auto icon = HeldFloat::icon(CELL);
    icon->set_name("Icon");
    icon->hide();
    _bench_icons[size_t(g)] = tile->add_child(std::move(icon));
    Label3D* n = billboard_label(tile, "Count", 40, 8, FULL);
    n->set_position(Vec3(0.054f, 0.05f, 0.054f));
    n->pixel_size = 0.0015f;
    _bench_counts[size_t(g)] = n;
  }
}

Transform3D ArmourSmith::_card_xf(const Vec3& at) const {
  const Vec3 viewer = _table_pos + facing * 1.7f + Vec3(0, EYE_Y, 0);
  Vec3 d = at - viewer;
  if (glm::length(d) < 1e-4f) d = facing;
  return Transform3D(Basis::looking_at(d) * Basis::from_scale(Vec3(CARD_SCALE)), at);
}

void ArmourSmith::_build() {
  const Vec3 up(0, PANEL_Y, 0);
  const Vec3 toward = facing;  // toward the customer, who stands in front of the keeper
  const std::array<Vec3, 3> at = {_table_pos + left() * SIDE_OUT + toward * 0.45f + up, _table_pos + up,
                                  _table_pos - left() * SIDE_OUT + toward * 0.45f + up};
  const std::array<Vec2, 3> sizes = {BAG_SIZE, MID_SIZE, REC_SIZE};
  const std::array<const char*, 3> names = {"BagCard", "CraftCard", "RecipesCard"};
  for (int c = 0; c < 3; ++c) {
    auto* p = create_child<Panel3D>(names[size_t(c)]);
    p->setup_beige(sizes[size_t(c)]);
    _card_home[size_t(c)] = _card_xf(at[size_t(c)]);
    p->set_global_transform(_card_home[size_t(c)]);
    p->hide();
    _cards[size_t(c)] = p;
  }
  _footer = _cards[1]->create_child<Label3D>("Footer");
  _footer->font_size = 22;
  _footer->pixel_size = Panel3D::PX;
  _footer->outline_size = 0;
  _footer->modulate_color = INK;
  _footer->double_sided = false;
  Panel3D::pixel_font(_footer);
  _footer->set_position(Vec3(0, -MID_SIZE.y * 0.5f + 0.035f, 0.002f));

  _countdown = billboard_label(this, "Countdown", 64, 24, Color(1.0f, 0.85f, 0.3f, 1.0f));
  _countdown->pixel_size = 0.007f;
  _countdown->outline_modulate = Color(0.12f, 0.05f, 0.02f, 1.0f);
  _countdown->no_depth_test = true;
  _countdown->set_position(_table_pos - global_position() + Vec3(0, 3.0f, 0));
  _countdown->hide();

  // The town's role sign over the table.
  // Over the middle card as drawn, so the card never hides it.
  RoleSign::add(this, _table_pos + Vec3(0, std::max(1.29f, PANEL_Y + MID_SIZE.y * CARD_SCALE * 0.5f + 0.12f), 0), SIGN);

  _chip = create_child<HeldFloat>("Chip");
  _chip->build(SLOT);
  _merge = create_child<CraftMerge>();
  _merge->set_name("Merge");
  _merge->build(0.14f);
  _bench_merge = create_child<CraftMerge>();
  _bench_merge->set_name("BenchMerge");
  _bench_merge->build(CELL);
}

void ArmourSmith::enter_tree() {
  set_process(true);
  UiLaser::add(this);
  if (!_listener) _listener = Input::add_listener(this, [this](InputEvent& ev) { _mouse_input(ev); }, Input::Pass::INPUT, -1);
  if (!_section) {
    _section = true;
    ObjectRef<ArmourSmith> self(this);
    SaveGame::register_section(SAVE_KEY, SaveSection{
                                             [self](const Json& v) {
                                               if (ArmourSmith* s = self.get()) s->_load_held(v);
                                             },
                                             [self]() -> Json {
                                               ArmourSmith* s = self.get();
                                               return s ? s->_save_held() : Json::object();
                                             },
                                             nullptr, nullptr,
                                             [](const Json& v) -> std::string {
                                               if (v.is_object() && v.empty()) return "";
                                               const bool ok = v.is_object() && jget(v, "id").is_string() &&
                                                               json_whole(jget(v, "count"), JsonReals::whole).value_or(0) > 0;
                                               return ok ? "" : "is not an item stack";
                                             },
                                             "the table's hand starts empty"});
  }
}

void ArmourSmith::exit_tree() {
  // Leaving the game (or the station going) puts the hand's stack back; nothing held is lost.
  stow();
  UiLaser::remove(this);
  if (_listener) Input::remove_listener(_listener);
  _listener = 0;
  if (_section) {
    _section = false;
    SaveGame::unregister_section(SAVE_KEY);
  }
}

// A save written while a stack is in the hand keeps it here; the next start gives it back.
Json ArmourSmith::_save_held() const { return held.empty() ? Json::object() : held.to_json(); }

void ArmourSmith::_load_held(const Json& v) {
  ItemStack s = ItemStack::from_json(v);
  if (s.empty()) return;
  if (!ItemTable::has(s.id)) {
    log_warn(strf("ArmourSmith: the saved hand held an unknown item '%s'; dropped", text_cut(s.id, 40).c_str()));
    return;
  }
  // Held until the loaded bag is in place, so saves in between keep it; handed back after the
  // restore, which would otherwise write the loaded bag over it.
  held = s;
  _show_chip();
  ObjectRef<ArmourSmith> self(this);
  SaveGame::after_bag_restored([self] {
    ArmourSmith* me = self.get();
    if (!me || me->held.empty()) return;
    if (me->give) {
      const ItemStack back = me->held;
      me->held.clear();
      me->_show_chip();
      me->give(back.id, back.count);
      return;
    }
    me->stow();
  });
}

// ------------------------------------------------------------------ the held-stack rules

ItemStack* ArmourSmith::cell(int key) {
  Inventory* bag = inventory.get();
  if (!bag) return nullptr;
  if (is_bag(key) && size_t(key) < bag->slots.size()) return &bag->slots[size_t(key)];
  if (is_grid(key) && size_t(key - GRID_KEY) < bag->grid.size()) return &bag->grid[size_t(key - GRID_KEY)];
  return nullptr;
}

void ArmourSmith::_changed() {
  if (held.count <= 0) held.clear();
  _show_chip();
  _dirty = true;
  if (Inventory* bag = inventory.get()) {
    bag->recount();
    bag->changed.emit();
  }
}

void ArmourSmith::_show_chip() {
  if (!_chip) return;
  if (held.empty())
    _chip->drop();
  else
    _chip->show_item(held.id, int(std::min<int64_t>(held.count, 1 << 30)));
}

bool ArmourSmith::pick_up(int key) {
  ItemStack* c = cell(key);
  if (!held.empty() || !c || c->empty()) return false;
  held = *c;
  c->clear();
  _changed();
  return true;
}

void ArmourSmith::put_all(int key) {
  ItemStack* c = cell(key);
  if (held.empty() || !c) return;
  const int64_t top = cap(key);
  if (c->empty() || c->id == held.id) {
    const int64_t have = c->empty() ? 0 : c->count;
    const int64_t n = std::clamp<int64_t>(top - have, 0, held.count);
    if (n <= 0) return;
    *c = ItemStack{held.id, have + n};
    held.count -= n;
  } else {
    if (held.count > top) return;
    std::swap(*c, held);
  }
  _changed();
}

bool ArmourSmith::put_one(int key) {
  ItemStack* c = cell(key);
  if (held.empty() || !c) return false;
  if (c->empty())
    *c = ItemStack{held.id, 1};
  else if (c->id == held.id && c->count < cap(key))
    ++c->count;
  else
    return false;
  --held.count;
  _changed();
  return true;
}

int64_t ArmourSmith::gather(int key) {
  Inventory* bag = inventory.get();
  if (held.empty() || !bag) return 0;
  const int64_t top = cap(key);
  std::vector<std::pair<int64_t, int>> from;  // count, key
  for (int i = 0; i < Inventory::SLOTS && size_t(i) < bag->slots.size(); ++i)
    if (i != key && !bag->slots[size_t(i)].empty() && bag->slots[size_t(i)].id == held.id)
      from.emplace_back(bag->slots[size_t(i)].count, i);
  if (is_grid(key))
    for (int g = 0; g < Inventory::GRID_CELLS; ++g) {
      const int k = GRID_KEY + g;
      const ItemStack& s = bag->grid[size_t(g)];
      if (k != key && !s.empty() && s.id == held.id) from.emplace_back(s.count, k);
    }
  std::sort(from.begin(), from.end());
  int64_t moved = 0;
  for (const auto& [n, k] : from) {
    if (held.count >= top) break;
    ItemStack* c = cell(k);
    const int64_t take = std::min(c->count, top - held.count);
    c->count -= take;
    if (c->count <= 0) c->clear();
    held.count += take;
    moved += take;
  }
  if (moved > 0) _changed();
  return moved;
}

void ArmourSmith::stow() {
  Inventory* bag = inventory.get();
  if (held.empty() || !bag) return;
  int64_t rest = bag->put(held.id, held.count);
  for (int g = 0; g < Inventory::GRID_CELLS && rest > 0; ++g) {
    ItemStack& c = bag->grid[size_t(g)];
    if (!c.empty() && c.id != held.id) continue;
    const int64_t have = c.empty() ? 0 : c.count;
    const int64_t n = std::min(rest, Inventory::GRID_STACK - have);
    if (n <= 0) continue;
    c = ItemStack{held.id, have + n};
    rest -= n;
  }
  if (rest > 0 && tray && tray(held.id, rest)) rest = 0;
  if (rest > 0) log_warn(strf("ArmourSmith: no room for %lld '%s'; they stay in the hand", (long long)rest, held.id.c_str()));
  held.count = rest;
  _changed();
}

bool ArmourSmith::select(int key) {
  Inventory* bag = inventory.get();
  ItemStack* c = cell(key);
  if (!bag || !c) return false;
  const bool again = key == _last_key && _time - _last_t < DOUBLE && _last_picked;
  _last_key = key;
  _last_t = _time;
  _last_picked = false;
  if (again && !(smelt_mode && is_bag(key)) && gather(key) > 0) return false;
  if (smelt_mode && held.empty() && is_bag(key) && !c->empty()) {
    if (Stump::furnace_put(*bag, Stump::table_furnace(), key, now())) {
      bag->changed.emit();
      _dirty = true;
    }
    return false;
  }
  if (held.empty()) {
    _last_picked = pick_up(key);
    return _last_picked;
  }
  put_all(key);
  return false;
}

void ArmourSmith::pointer(int hand, int over, bool trig, bool btn) {
  Ptr& p = _ptr[size_t(std::clamp(hand, 0, 2))];
  if (trig && !p.trig) {
    p.source = NONE;
    if (over != NONE) {
      _tapped_frame[over] = _frame;
      p.source = select(over) ? over : NONE;
    }
  }
  if (!trig && p.trig) {
    if (p.source != NONE && over != NONE && over != p.source) put_all(over);
    p.source = NONE;
  }
  if (btn && !p.btn) p.laid.clear();
  if (btn && over != NONE && !p.laid.count(over)) {
    p.laid.insert(over);
    put_one(over);
  }
  p.trig = trig;
  p.btn = btn;
}

// ------------------------------------------------------------------ making

const RecipeRow* ArmourSmith::make_target() const {
  if (!inventory) return nullptr;
  const RecipeRow* first = nullptr;
  for (const RecipeRow* r : Crafting::matches(*inventory.get())) {
    if (!Crafting::unlocked(*r) || Crafting::spent(*r)) continue;
    if (r->id == selected) return r;
    if (!first) first = r;
  }
  return first;
}

bool ArmourSmith::make() {
  Inventory* bag = inventory.get();
  const RecipeRow* r = make_target();
  if (!bag || !r) return false;
  if (!held.empty() && held.id != r->out) return false;
  std::vector<std::string> ids;
  std::vector<Vec3> from, bench_from;
  for (int g = 0; g < Inventory::GRID_CELLS; ++g) {
    const ItemStack& s = bag->grid[size_t(g)];
    if (s.empty()) continue;
    ids.push_back(s.id);
    if (UiButton* b = slot_button(GRID_KEY + g)) from.push_back(_button_front(b, 0.04f));
    if (_bench_icons[size_t(g)]) bench_from.push_back(_bench_icons[size_t(g)]->global_position());
  }
  ItemStack out = Crafting::craft_out(*bag, r->id);
  if (out.empty()) return false;
  if (_merge && _cards[1]) {
    const Transform3D xf = _cards[1]->global_transform();
    const Vec3 to = xf.origin + xf.basis.y() * 0.105f + xf.basis.z() * 0.06f;
    _merge->pulse = (vr && vr()) ? pulse : nullptr;
    _merge->play(ids, from.size() == ids.size() ? from : std::vector<Vec3>(ids.size(), xf.origin), to, out.id);
  }
  if (_bench_merge && _bench)
    _bench_merge->play(ids, bench_from, _table->global_transform().xform(Vec3(0, TOP_Y + 0.6f * CELL, 0)), out.id);
  // The product comes into the hand, past any stack cap: the player puts it down.
  if (held.empty())
    held = out;
  else
    held.count += out.count;
  if (UiButton* b = button_labelled("CRAFT"))
    if (_chip) _chip->place(b->global_transform().basis, b->global_position());
  _changed();
  return true;
}

int64_t ArmourSmith::take_out() {
  Inventory* bag = inventory.get();
  if (!bag) return 0;
  FurnaceRecord& rec = Stump::table_furnace();
  const double t = now();
  Stump::advance(rec, t);
  const std::string bar = ItemStack::from_json(jget(rec, "out")).id;
  const int64_t n = Stump::furnace_take(*bag, rec, t);
  if (n > 0 && _merge) {
    UiButton* in = button_labelled("IN");
    UiButton* outb = button_labelled("TAKE");
    if (in && outb) _merge->play({Stump::smelted_from(bar)}, {_button_front(in, 0.02f)}, _button_front(outb, 0.05f), bar);
  }
  _dirty = true;
  return n;
}

void ArmourSmith::armour_button(const std::string& slot) {
  Inventory* bag = inventory.get();
  if (!bag) return;
  if (!held.empty() && ItemTable::info(held.id).slot == slot) {
    if (bag->add(held.id, 1) != 1) return;
    --held.count;
    bag->equip(held.id);
    _changed();
    return;
  }
  bag->unequip(slot);
  _dirty = true;
}

// ------------------------------------------------------------------ recipes

ItemCounts ArmourSmith::_have() const { return inventory ? Crafting::have_counts(*inventory.get()) : ItemCounts{}; }

std::vector<const RecipeRow*> ArmourSmith::recipes_in_tab() const {
  std::vector<const RecipeRow*> out;
  for (const RecipeRow& r : Crafting::recipes())
    if (tab == "all" || Crafting::group(r) == tab) out.push_back(&r);
  return out;
}

std::vector<std::string> ArmourSmith::tabs_shown() const {
  bool other = false;
  for (const RecipeRow& r : Crafting::recipes())
    if (Crafting::group(r) == "other") other = true;
  std::vector<std::string> out;
  for (const char* t : TABS)
    if (other || std::string(t) != "other") out.emplace_back(t);
  return out;
}

std::vector<const RecipeRow*> ArmourSmith::pager_list() const {
  const ItemCounts have = _have();
  std::vector<const RecipeRow*> out;
  for (const RecipeRow* r : Crafting::sort_for_pager(recipes_in_tab(), have)) {
    const std::string st = Crafting::status(*r, have);
    if (filter == "ready" && st != "ready") continue;
    if (filter == "locked" && st != "locked") continue;
    if (filter == "made" && Collections::times_crafted(r->id) <= 0) continue;
    out.push_back(r);
  }
  return out;
}

const RecipeRow* ArmourSmith::pager_recipe() const {
  auto list = pager_list();
  if (list.empty()) return nullptr;
  return list[size_t(std::clamp(cursor, 0, int(list.size()) - 1))];
}

std::string ArmourSmith::time_left_text(double seconds) {
  char buf[32];
  const double h = seconds / 3600.0;
  if (h < 1.0)
    std::snprintf(buf, sizeof buf, "%d min", std::max(1, int(std::lround(seconds / 60.0))));
  else if (h < 10.0)
    std::snprintf(buf, sizeof buf, "%.1f h", h);
  else
    std::snprintf(buf, sizeof buf, "%.0f h", h);
  return buf;
}

Json ArmourSmith::pager_info() const {
  auto list = pager_list();
  if (list.empty()) return Json{{"of", 0}};
  const int at = std::clamp(cursor, 0, int(list.size()) - 1);
  const RecipeRow& r = *list[size_t(at)];
  const ItemCounts have = _have();
  const std::string st = Crafting::status(r, have);
  std::string name = ItemTable::name_of(r.out);
  if (r.n > 1) name += "  x" + std::to_string(r.n);
  Json lines = Json::array();
  for (const auto& [id, need] : r.needs) {
    auto it = have.find(id);
    const int64_t h = it == have.end() ? 0 : it->second;
    lines.push_back(Json{{"id", id}, {"name", ItemTable::name_of(id)}, {"have", std::min<int64_t>(h, 9999)}, {"need", need},
                         {"ok", h >= need}});
  }
  std::string unlock;
  if (r.lock.is_null()) {
    unlock = "No lock: free to make";
  } else if (!Crafting::unlocked(r)) {
    unlock = "Unlock: " + Collections::requirement(r);
    const std::string col = r.lock.is_object() ? jstr(r.lock, "col") : "";
    if (!col.empty()) {
      const int lvl = Collections::lock_level(jget(r.lock, "lvl"), 1);
      const int64_t goal = Collections::tier(col, lvl - 1);
      const int64_t n = Collections::count(col);
      double rate = Collections::rate(col);
      if (rate <= 0) rate = Collections::FAST_RATE;
      const double left = std::max(0.0, double(goal - n) / rate * 3600.0);
      char buf[200];
      std::snprintf(buf, sizeof buf, "\n%s %lld / %lld gathered (~%s of gathering left)", ItemTable::name_of(col).c_str(),
                    (long long)n, (long long)goal, time_left_text(left).c_str());
      unlock += buf;
    }
  } else {
    unlock = "Unlocked (" + Collections::requirement(r) + ")";
  }
  const int64_t made = Collections::times_crafted(r.id);
  if (r.once && made > 0)
    unlock = "One per pirate: you made yours. Buy more at the Bazaar.";
  else if (r.once)
    unlock += "\nOne per pirate: you can only ever make one";
  std::string station = "At: Crafting Table";
  if (r.kind == "compact") station += "  (compact)";
  return Json{{"id", r.id},   {"out", r.out},       {"name", name},       {"status", st},     {"made", made},
              {"lines", lines}, {"unlock", unlock}, {"at", at + 1},       {"of", int(list.size())}, {"station", station}};
}

void ArmourSmith::pager_step(int d) {
  const int n = int(pager_list().size());
  cursor = n == 0 ? 0 : std::clamp(cursor + d, 0, n - 1);
  _dirty = true;
}

void ArmourSmith::set_tab(const std::string& t) {
  tab = t;
  cursor = 0;
  _dirty = true;
}

void ArmourSmith::set_filter(const std::string& f) {
  filter = f;
  cursor = 0;
  _dirty = true;
}

bool ArmourSmith::tap_recipe(const std::string& id) {
  Inventory* bag = inventory.get();
  if (!bag) return false;
  stow();
  const bool ok = Crafting::autofill(*bag, id);
  if (ok) {
    selected = id;
    auto list = pager_list();
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i]->id == id) cursor = int(i);
    bag->recount();
    bag->changed.emit();
  }
  _dirty = true;
  return ok;
}

// ------------------------------------------------------------------ the smelter

double ArmourSmith::now() const { return clock ? clock() : Stump::now(); }

double ArmourSmith::smelt_left() const {
  const FurnaceRecord& rec = Stump::table_furnace();
  const ItemStack in = ItemStack::from_json(jget(rec, "in"));
  if (in.empty()) return 0.0;
  const double per = Stump::smelt_time(in.id, true);
  return std::max(0.0, double(in.count) * per - (now() - jas_num(jget(rec, "t"))));
}

std::string ArmourSmith::countdown_text() {
  FurnaceRecord& rec = Stump::table_furnace();
  Stump::advance(rec, now());
  const ItemStack in = ItemStack::from_json(jget(rec, "in"));
  const ItemStack out = ItemStack::from_json(jget(rec, "out"));
  char buf[160];
  if (!in.empty()) {
    const int secs = int(std::ceil(smelt_left()));
    std::snprintf(buf, sizeof buf, "%s  %d:%02d", ItemTable::name_of(in.id).c_str(), secs / 60, secs % 60);
    return buf;
  }
  if (!out.empty()) {
    std::snprintf(buf, sizeof buf, "%s x%lld READY!", ItemTable::name_of(out.id).c_str(), (long long)out.count);
    return buf;
  }
  return "";
}

std::string ArmourSmith::_smelt_sig() const {
  const FurnaceRecord& rec = Stump::table_furnace();
  const ItemStack in = ItemStack::from_json(jget(rec, "in"));
  const ItemStack out = ItemStack::from_json(jget(rec, "out"));
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s:%lld:%lld", in.id.c_str(), (long long)in.count, (long long)out.count);
  return buf;
}

// ------------------------------------------------------------------ cards

std::string ArmourSmith::card_signature(int card) const { return _sig(card); }

std::string ArmourSmith::_sig(int card) const {
  const Inventory* bag = inventory.get();
  std::string s;
  auto add = [&s](const std::string& part) {
    s += part;
    s += '|';
  };
  if (card == 0) {
    add(smelt_mode ? "smelt" : "grid");
    if (bag) {
      add(std::to_string(bag->defence()));
      for (const char* slot : Inventory::ARMOUR_SLOTS) {
        auto it = bag->armour.find(slot);
        add(it == bag->armour.end() ? "" : it->second);
      }
      for (const ItemStack& st : bag->slots) add(stack_sig(st));
    }
  } else if (card == 1) {
    if (bag)
      for (const ItemStack& st : bag->grid) add(stack_sig(st));
    const RecipeRow* t = make_target();
    add(t ? t->id : "");
    add(_smelt_sig());
    const FurnaceRecord& rec = Stump::table_furnace();
    add(json_text(jget(rec, "in")));
    add(json_text(jget(rec, "out")));
  } else {
    add(tab + " " + filter + " " + std::to_string(cursor) + " " + selected);
    const ItemCounts have = _have();
    for (const RecipeRow* r : recipes_in_tab()) add(Crafting::status(*r, have));
    if (const RecipeRow* r = pager_recipe()) {
      for (const auto& [id, need] : r->needs) {
        auto it = have.find(id);
        add(std::to_string(it == have.end() ? 0 : it->second));
      }
      const std::string col = r->lock.is_object() ? jstr(r->lock, "col") : "";
      if (!col.empty()) add(std::to_string(Collections::count(col)));
      add(std::to_string(Collections::times_crafted(r->id)));
    }
  }
  return s;
}

void ArmourSmith::_lay(int card) {
  Panel3D* p = _cards[size_t(card)];
  if (!p) return;
  _laid_sig[size_t(card)] = _sig(card);
  _laid[size_t(card)] = true;
  ++_layouts;
  UiLaser::move_hover(_hovered, nullptr);
  p->clear_items();
  _keys[size_t(card)].clear();
  if (card == 0)
    _lay_bag();
  else if (card == 1)
    _lay_mid();
  else
    _lay_rec();
}

void ArmourSmith::_lay_bag() {
  Panel3D* p = _cards[0];
  const Inventory* bag = inventory.get();
  const Vec2 sz = BAG_SIZE;
  p->text("Bag", Vec2(-sz.x * 0.5f + 0.06f, sz.y * 0.5f - 0.045f), 30);
  p->button(smelt_mode ? "Tap: SMELT" : "Tap: GRID", Vec2(0, sz.y * 0.5f - 0.05f), Vec2(0.3f, 0.07f),
            smelt_mode ? GO : FULL, [this] {
              smelt_mode = !smelt_mode;
              _dirty = true;
            }, BAG_SMALL);
  if (!bag) return;
  for (int i = 0; i < Inventory::SLOTS; ++i) {
    const ItemStack& s = bag->slots[size_t(i)];
    const Vec2 at((float(i % 10) - 4.5f) * PITCH, 0.2f - float(i / 10) * PITCH);
    Color c = s.empty() ? BTN : FULL;
    if (smelt_mode && !s.empty() && Stump::smelt_row(s.id)) c = GO;
    UiButton* b = p->button("", at, Vec2(SLOT), c, nullptr, 14);
    _keys[0].push_back({b, i});
    if (s.empty()) {
      if (b->_icon) b->_icon->hide();
      continue;
    }
    // The name along the slot's foot and the count in its top corner, at the card's reading size;
    // the item between them.
    if (MeshInstance3D* icon = Panel3D::icon_on(b, SLOT * 0.6f)) {
      icon->set_mesh(HeldFloat::item_mesh(s.id));
      HeldFloat::spin(icon, s.id, 0.0f, i, 0.0f);
    }
    Label3D* name = p->text(short_name(s.id), at + Vec2(0, -SLOT * 0.31f), BAG_SMALL);
    // Cut to the slot's width, so it never runs into the next slot.
    while (name->text.size() > 1 && name->text_width() > SLOT * 0.96f) name->text.pop_back();
    on_face(name);
    if (s.count > 1) on_face(p->text(std::to_string(s.count), at + Vec2(SLOT * 0.28f, SLOT * 0.3f), BAG_SMALL));
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "Armour  (defence %lld)   tap: take off, drop: wear", (long long)bag->defence());
  // Between the last row of slots (down to -0.21) and the armour buttons (from -0.24).
  p->text(buf, Vec2(0, -0.226f), BAG_SMALL);
  for (int k = 0; k < 4; ++k) {
    const std::string slot = Inventory::ARMOUR_SLOTS[size_t(k)];
    auto it = bag->armour.find(slot);
    const bool worn = it != bag->armour.end() && !it->second.empty();
    p->button(cap_first(slot) + "\n" + (worn ? short_name(it->second, 12) : std::string("-")),
              Vec2(-0.33f + 0.22f * float(k), -0.285f), Vec2(0.2f, 0.09f), worn ? FULL : BTN,
              [this, slot] { armour_button(slot); }, BAG_SMALL);
  }
}

void ArmourSmith::_lay_mid() {
  Panel3D* p = _cards[1];
  const Vec2 sz = MID_SIZE;
  p->text("Crafting Table", Vec2(0, sz.y * 0.5f - 0.05f), 32);
  const Inventory* bag = inventory.get();
  if (!bag) return;
  for (int g = 0; g < Inventory::GRID_CELLS; ++g) {
    const ItemStack& s = bag->grid[size_t(g)];
    const Vec2 at((float(g % 3) - 1.0f) * 0.155f, 0.26f - float(g / 3) * 0.155f);
    UiButton* b = p->button("", at, Vec2(0.14f), s.empty() ? BTN : FULL, nullptr, CARD_SMALL);
    _keys[1].push_back({b, GRID_KEY + g});
    if (s.empty()) {
      if (b->_icon) b->_icon->hide();
      continue;
    }
    if (MeshInstance3D* icon = Panel3D::icon_on(b, 0.1f)) {
      icon->set_mesh(HeldFloat::item_mesh(s.id));
      HeldFloat::spin(icon, s.id, 0.0f, g, 0.0f);
    }
    on_face(p->text(short_name(s.id), at + Vec2(0, -0.05f), CARD_SMALL));
    if (s.count > 1) on_face(p->text(std::to_string(s.count), at + Vec2(0.04f, 0.045f), 26));
  }
  if (const RecipeRow* t = make_target())
    p->button("CRAFT  " + ItemTable::name_of(t->out), Vec2(0, -0.2f), Vec2(0.52f, 0.1f), GO, [this] { make(); }, 24);
  else
    p->button("CRAFT\n(tap a recipe)", Vec2(0, -0.2f), Vec2(0.52f, 0.1f), GREY, nullptr, 22);
  p->text("SMELTER", Vec2(0, -0.28f), 24);
  const FurnaceRecord& rec = Stump::table_furnace();
  const ItemStack in = ItemStack::from_json(jget(rec, "in"));
  const ItemStack out = ItemStack::from_json(jget(rec, "out"));
  char buf[96];
  if (in.empty()) {
    p->button("IN: drop ore\n(Tap: SMELT)", Vec2(-0.14f, -0.34f), Vec2(0.26f, 0.075f), BTN, nullptr, CARD_SMALL);
  } else {
    std::snprintf(buf, sizeof buf, "IN: %s x%lld", short_name(in.id).c_str(), (long long)in.count);
    p->button(buf, Vec2(-0.14f, -0.34f), Vec2(0.26f, 0.075f), GO, nullptr, CARD_SMALL);
  }
  if (out.empty()) {
    p->button("OUT: -", Vec2(0.14f, -0.34f), Vec2(0.26f, 0.075f), BTN, nullptr, CARD_SMALL);
  } else {
    std::snprintf(buf, sizeof buf, "TAKE %s x%lld", short_name(out.id).c_str(), (long long)out.count);
    p->button(buf, Vec2(0.14f, -0.34f), Vec2(0.26f, 0.075f), FULL, [this] { take_out(); }, CARD_SMALL);
  }
}

void ArmourSmith::_lay_rec() {
  Panel3D* p = _cards[2];
  const Vec2 sz = REC_SIZE;
  p->text("Recipes", Vec2(0, sz.y * 0.5f - 0.045f), 30);
  const std::vector<std::string> tabs = tabs_shown();
  const float tw = (sz.x - 0.04f) / float(tabs.size());
  for (size_t i = 0; i < tabs.size(); ++i) {
    const std::string t = tabs[i];
    p->button(cap_first(t), Vec2(-sz.x * 0.5f + 0.02f + tw * (float(i) + 0.5f), sz.y * 0.5f - 0.105f), Vec2(tw - 0.008f, 0.05f),
              t == tab ? FULL : BTN, [this, t] { set_tab(t); }, CARD_SMALL);
  }
  const float fw = (sz.x - 0.04f) / float(FILTERS.size());
  for (size_t i = 0; i < FILTERS.size(); ++i) {
    const std::string f = FILTERS[i];
    p->button(FILTER_NAMES[i], Vec2(-sz.x * 0.5f + 0.02f + fw * (float(i) + 0.5f), sz.y * 0.5f - 0.16f), Vec2(fw - 0.008f, 0.045f),
              f == filter ? GO : BTN, [this, f] { set_filter(f); }, CARD_SMALL);
  }
  const auto list = pager_list();
  const int n = int(list.size());
  const int cur = n == 0 ? 0 : std::clamp(cursor, 0, n - 1);
  const int first = std::max(0, std::min(cur - 1, n - LIST_ROWS));
  const ItemCounts have = _have();
  for (int row = 0; row < LIST_ROWS && first + row < n; ++row) {
    const int idx = first + row;
    const RecipeRow* r = list[size_t(idx)];
    const StatusLook& look = status_look(Crafting::status(*r, have));
    const bool current = idx == cur;
    const std::string text = std::string(current ? "> " : "") + ItemTable::name_of(r->out) + "  -  " + look.tag;
    const std::string id = r->id;
    const bool open_row = Crafting::unlocked(*r);
    p->button(text, Vec2(0, sz.y * 0.5f - 0.22f - 0.06f * float(row)), Vec2(sz.x - 0.06f, 0.052f),
              current ? lightened(look.colour, 0.15f) : look.colour,
              [this, idx, id, open_row] {
                cursor = idx;
                _dirty = true;
                if (open_row) tap_recipe(id);
              }, CARD_SMALL);
  }
  const Vec2 dc(0, -0.125f);
  p->card(Vec2(0.58f, 0.37f), dc, Color(0.97f, 0.92f, 0.8f, 1.0f));
  const Json info = pager_info();
  if (n == 0) {
    p->text("Nothing here yet, matey.\nTry another tab or filter.", dc, 22);
  } else {
    const std::string st = jstr(info, "status");
    const StatusLook& look = status_look(st);
    const std::string id = jstr(info, "id");
    const bool open_row = st != "locked";
    UiButton* ib = p->button("", dc + Vec2(-0.22f, 0.13f), Vec2(0.09f), look.colour, [this, id, open_row] {
      if (open_row) tap_recipe(id);
    }, 14);
    if (MeshInstance3D* icon = Panel3D::icon_on(ib, 0.07f)) {
      icon->set_mesh(HeldFloat::item_mesh(jstr(info, "out")));
      HeldFloat::spin(icon, jstr(info, "out"), 0.0f, 0, 0.0f);
    }
    p->text(jstr(info, "name"), dc + Vec2(0.05f, 0.15f), 26);
    std::string line = look.text;
    const int64_t made = jas_int(jget(info, "made"));
    if (st == "made")
      line += "  x" + std::to_string(made);
    else if (made > 0)
      line += "   (made x" + std::to_string(made) + ")";
    Label3D* sl = p->text(line, dc + Vec2(0.05f, 0.105f), CARD_SMALL);
    sl->modulate_color = st == "ready" ? Color(0.2f, 0.5f, 0.15f, 1.0f) : st == "locked" ? Color(0.55f, 0.2f, 0.12f, 1.0f) : INK;
    float y = 0.05f;
    for (const Json& l : info["lines"]) {
      char buf[160];
      const bool ok = json_truthy(jget(l, "ok"));
      std::snprintf(buf, sizeof buf, "%s%s  %lld / %lld", ok ? "[ok] " : "[  ] ", jstr(l, "name").c_str(),
                    (long long)jas_int(jget(l, "have")), (long long)jas_int(jget(l, "need")));
      Label3D* ll = p->text(buf, dc + Vec2(0, y), CARD_SMALL, Label3D::HAlign::LEFT, 0.52f);
      ll->modulate_color = ok ? Color(0.2f, 0.45f, 0.15f, 1.0f) : Color(0.6f, 0.22f, 0.12f, 1.0f);
      y -= 0.03f;
    }
    p->text(jstr(info, "station"), dc + Vec2(0, y - 0.005f), CARD_SMALL, Label3D::HAlign::LEFT, 0.52f);
    p->text(jstr(info, "unlock"), dc + Vec2(0, y - 0.06f), CARD_SMALL, Label3D::HAlign::LEFT, 0.52f);
  }
  const float py = -sz.y * 0.5f + 0.04f;
  p->button("<", Vec2(-0.2f, py), Vec2(0.08f, 0.05f), cur <= 0 ? GREY : BTN, [this] { pager_step(-1); }, 28);
  p->button(">", Vec2(0.2f, py), Vec2(0.08f, 0.05f), cur >= n - 1 ? GREY : BTN, [this] { pager_step(1); }, 28);
  char buf[32];
  if (n == 0)
    std::snprintf(buf, sizeof buf, "0 / 0");
  else
    std::snprintf(buf, sizeof buf, "%d / %d", cur + 1, n);
  p->text(buf, Vec2(0, py), 22);
}

void ArmourSmith::relayout_now() {
  _mirror();
  for (int c = 0; c < 3; ++c)
    if (!_laid[size_t(c)] || _sig(c) != _laid_sig[size_t(c)]) _lay(c);
  _stale.clear();
  _dirty = false;
}

void ArmourSmith::_mirror() {
  const Inventory* bag = inventory.get();
  for (int g = 0; g < 9; ++g) {
    MeshInstance3D* icon = _bench_icons[size_t(g)];
    Label3D* count = _bench_counts[size_t(g)];
    if (!icon || !count) continue;
    const ItemStack s = bag ? bag->grid[size_t(g)] : ItemStack{};
    if (s.empty()) {
      icon->hide();
      count->text.clear();
      continue;
    }
    icon->set_mesh(HeldFloat::item_mesh(s.id));
    icon->set_meta("item", s.id);
    icon->show();
    count->text = s.count > 1 ? std::to_string(s.count) : std::string();
  }
}

UiButton* ArmourSmith::slot_button(int key) const {
  for (const auto& list : _keys)
    for (const Keyed& k : list)
      if (k.key == key) return k.button;
  return nullptr;
}

UiButton* ArmourSmith::button_labelled(const std::string& starts) const {
  for (Panel3D* p : _cards) {
    if (!p) continue;
    for (UiButton* b : p->buttons())
      if (b->label().rfind(starts, 0) == 0) return b;
  }
  return nullptr;
}

int ArmourSmith::_key_of(const UiButton* b) const {
  if (!b) return NONE;
  for (const auto& list : _keys)
    for (const Keyed& k : list)
      if (k.button == b) return k.key;
  return NONE;
}

Vec3 ArmourSmith::_button_front(const UiButton* b, float ahead) const {
  const Transform3D xf = b->global_transform();
  Vec3 z = xf.basis.z();
  const float l = glm::length(z);
  return xf.origin + (l > 1e-6f ? z / l : Vec3(0, 0, 1)) * ahead;
}

std::vector<UiButton*> ArmourSmith::_visible_buttons() const {
  std::vector<UiButton*> out;
  for (Panel3D* p : _cards)
    if (p && p->visible())
      for (UiButton* b : p->buttons())
        if (b->visible()) out.push_back(b);
  return out;
}

// ------------------------------------------------------------------ opening and the frame

bool ArmourSmith::card_visible() const { return _cards[1] && _cards[1]->visible(); }

void ArmourSmith::open(bool on) {
  if (on == _open) return;
  _open = on;
  if (!on) {
    for (Panel3D* p : _cards)
      if (p) p->hide();
    _to_open.clear();
    UiLaser::move_hover(_hovered, nullptr);
    stow();
    if (_chip) _chip->drop();
    return;
  }
  _mirror();
  _to_open = {1, 0, 2};
  _dirty = true;
}

void ArmourSmith::_pose_keeper() {
  if (!_keeper) return;
  const Vec3 eye = ground + Vec3(0, EYE_Y, 0);
  Vec3 look = facing + Vec3(0, -0.08f, 0);
  const Transform3D head(Basis::looking_at(look), eye);
  const Vec3 side = glm::normalize(glm::cross(facing, Vec3(0, 1, 0)));
  std::array<Transform3D, 2> hands;
  for (int h = 0; h < 2; ++h) {
    const Vec3 p = ground + side * (h == 0 ? -0.3f : 0.3f) + facing * 0.22f + Vec3(0, 0.05f, 0);
    // Palms down on the floor, fingers forward.
    hands[size_t(h)] = Transform3D(Basis::looking_at(facing, Vec3(0, 1, 0)), p);
  }
  _keeper->pose(head, hands);
}

void ArmourSmith::_near_step(const Vec3& head_at) {
  Vec3 to(head_at.x - ground.x, 0.0f, head_at.z - ground.z);
  if (glm::length(to) > 0.05f) {
    to = glm::normalize(to);
    const Quat a = Basis::looking_at(facing).get_quaternion();
    const Quat b = Basis::looking_at(to).get_quaternion();
    Vec3 f = -Basis(quat_slerp(a, b, 0.04f)).z();
    f.y = 0.0f;
    if (glm::length(f) > 1e-3f) facing = glm::normalize(f);
  }
  _pose_keeper();
  _fingertips();
}

void ArmourSmith::_fingertips() {
  if (!is_inside_tree() || !_cards[1]) return;
  if (!_avatars_taken) {
    _avatars_taken = true;
    for (Node* n : tree()->nodes_in_group(MonkeAvatar::GROUP))
      if (auto* a = dynamic_cast<MonkeAvatar*>(n); a && a != _keeper) _avatars.emplace_back(a);
  }
  const Vec3 centre = _cards[1]->global_position();
  if (_frame % 10 == 0) {
    _close_avatars.clear();
    for (const auto& ref : _avatars)
      if (MonkeAvatar* a = ref.get(); a && glm::length(a->global_position() - centre) < 3.1f + a->tip_reach())
        _close_avatars.push_back(ref);
  }
  const std::vector<UiButton*> buttons = _visible_buttons();
  for (const auto& ref : _close_avatars) {
    MonkeAvatar* a = ref.get();
    if (!a || glm::length(a->global_position() - centre) > 1.6f + a->tip_reach()) continue;
    // At the desk the own hands ride with the view and would poke whatever the turning view sweeps
    // them through: there the mouse is the pointer.
    if (a->is_self && !(vr && vr())) continue;
    auto& inside = _inside[a];
    for (int h = 0; h < 2; ++h) {
      const Vec3 tip = a->index_tip(h);
      if (glm::length(tip - centre) > 1.6f) {
        inside[size_t(h)] = nullptr;
        continue;
      }
      const bool one = vr && vr() && lower_button && lower_button(h);
      UiButton* now_in = nullptr;
      if (UiButton* was = inside[size_t(h)]; was && was->visible() && was->inside(tip) && _key_of(was) != NONE) {
        now_in = was;
        if (_chip && !held.empty()) _chip->place(was->global_transform().basis, tip);
      } else {
        for (UiButton* b : buttons) {
          if (!b->poke_test(tip)) continue;
          now_in = b;
          const int key = _key_of(b);
          if (key != NONE) {
            auto t = _tapped_frame.find(key);
            if (t == _tapped_frame.end() || t->second != _frame) {
              if (one)
                put_one(key);
              else
                select(key);
            }
            if (_chip && !held.empty()) _chip->place(b->global_transform().basis, tip);
          }
          break;
        }
      }
      inside[size_t(h)] = now_in;
    }
  }
}

UiButton* ArmourSmith::_under_mouse(std::optional<Vec3>* hit) const {
  Vec3 from, dir;
  if (!UiButton::mouse_ray(const_cast<ArmourSmith*>(this), from, dir)) return nullptr;
  const UiLaser::ButtonPick pick = UiLaser::nearest_button(_visible_buttons(), from, dir, MOUSE_RAY);
  if (hit && pick.button) *hit = pick.hit;
  return pick.button;
}

// The mouse's presses come as events, so that a click shorter than a frame still counts. A press
// over one of the table's buttons is the table's: over a slot it holds that button down for the
// mouse's pointer, over another button the left button clicks it.
void ArmourSmith::_mouse_input(InputEvent& ev) {
  if (ev.type != InputEvent::Type::MOUSE_BUTTON || !card_visible() || (vr && vr())) return;
  const int which = ev.button == MouseButton::LEFT ? 0 : ev.button == MouseButton::RIGHT ? 1 : -1;
  if (which < 0) return;
  UiButton* b = _under_mouse(nullptr);
  const int over = _key_of(b);
  if (ev.pressed) {
    if (ev.handled || !b) return;
    ev.handled = true;
    if (over == NONE) {
      if (which == 0) b->click();
      return;
    }
    _mouse_down[size_t(which)] = true;
  } else {
    if (!_mouse_down[size_t(which)]) return;
    _mouse_down[size_t(which)] = false;
  }
  pointer(2, over, _mouse_down[0], _mouse_down[1]);
}

void ArmourSmith::_mouse_step() {
  std::optional<Vec3> hit;
  UiButton* hb = _under_mouse(&hit);
  pointer(2, _key_of(hb), _mouse_down[0], _mouse_down[1]);
  if (_chip && !held.empty() && hb && hit) _chip->place(hb->global_transform().basis, *hit);
}

void ArmourSmith::process(double dt) {
  _time += dt;
  ++_frame;
  if (!_built) return;
  // 1. The countdown over the table and the smelter's signature.
  const std::string cd = countdown_text();
  if (_countdown) {
    _countdown->text = cd;
    _countdown->set_visible(!cd.empty());
    const bool ready = cd.size() >= 6 && cd.compare(cd.size() - 6, 6, "READY!") == 0;
    _countdown->modulate_color = ready ? Color(0.55f, 1.0f, 0.5f, 1.0f) : Color(1.0f, 0.85f, 0.3f, 1.0f);
  }
  const std::string ss = _smelt_sig();
  if (ss != _smelt_seen) {
    _smelt_seen = ss;
    _dirty = true;
  }
  const bool showing = card_visible();
  if (showing && _footer) _footer->text = "Smelts on a real clock - " + (cd.empty() ? std::string("empty") : cd);
  // 2. Stale cards.
  if (_dirty && showing) {
    _dirty = false;
    _mirror();
    for (int c = 0; c < 3; ++c)
      if ((!_laid[size_t(c)] || _sig(c) != _laid_sig[size_t(c)]) &&
          std::find(_stale.begin(), _stale.end(), c) == _stale.end())
        _stale.push_back(c);
  }
  // 3. One card a frame: opening first, else one stale layout.
  if (!_to_open.empty()) {
    const int c = _to_open.front();
    _to_open.erase(_to_open.begin());
    if (Panel3D* p = _cards[size_t(c)]) {
      if (!_laid[size_t(c)] || _sig(c) != _laid_sig[size_t(c)]) {
        _lay(c);
        _stale.erase(std::remove(_stale.begin(), _stale.end(), c), _stale.end());
      }
      p->show();
    }
  } else if (!_stale.empty()) {
    const int c = _stale.front();
    _stale.erase(_stale.begin());
    if (!_laid[size_t(c)] || _sig(c) != _laid_sig[size_t(c)]) _lay(c);
  }
  // 4. The mouse in flat mode.
  if (showing && !(vr && vr()))
    _mouse_step();
  else
    _mouse_down = {false, false};
  // 5. The chip wobbles; the bench's icons spin.
  if (_chip) _chip->animate(float(_time));
  for (int g = 0; g < 9; ++g)
    if (MeshInstance3D* icon = _bench_icons[size_t(g)]; icon && icon->visible())
      HeldFloat::spin(icon, icon->get_meta_string("item"), float(_time), g, 0.0f);
  // 6. Near or not.
  std::optional<Transform3D> h = head ? head() : std::nullopt;
  bool near = false;
  if (h)
    // Measured from where the cards stand as built, so cards fitted to the head stay open.
    for (int c = 0; c < 3; ++c) near = near || (_cards[size_t(c)] && glm::length(h->origin - _card_home[size_t(c)].origin) < SHOW);
  if (near != _open) open(near);
  // 7. At the desk each card keeps whole in the window and readable however near the player
  // stands: it turns to the head and shrinks about its own middle, so the three keep their places
  // and the one the view is on reads as from FIT straight ahead; they read over the player's hands
  // and what they hold. A headset's player leans back, his fingers press the cards where they
  // stand, and a hand before them stays before them.
  if (near) {
    const bool in_vr = vr && vr();
    for (int c = 0; c < 3; ++c) {
      Panel3D* p = _cards[size_t(c)];
      if (!p) continue;
      const Transform3D& home = _card_home[size_t(c)];
      const Transform3D xf = in_vr ? home : Panel3D::desk_fit(home.origin, home.basis.z(), h->origin, FIT, SHOW) * home;
      if (!(xf == p->global_transform())) p->set_global_transform(xf);
      p->set_over_hands(!in_vr);
    }
    // What floats before the cards (the hand's stack, the making's burst) is drawn with them, or the
    // cards drawn over the hands would hide it.
    if (_chip) _chip->set_over_hands(!in_vr);
    if (_merge) _merge->set_over_hands(!in_vr);
  }
  if (near) _near_step(h->origin);
}

// ------------------------------------------------------------------ the pointer

std::optional<Vec3> ArmourSmith::laser_pick(const Vec3& origin, const Vec3& dir) {
  if (!card_visible() || glm::length(origin - _cards[1]->global_position()) > LASER_FROM) return std::nullopt;
  const UiLaser::ButtonPick pick = UiLaser::nearest_button(_visible_buttons(), origin, dir);
  UiLaser::move_hover(_hovered, pick.button);
  return pick.hit;
}

void ArmourSmith::laser_press(const Vec3& hit) {
  if (_hovered && _key_of(_hovered) == NONE) _hovered->click();
}

void ArmourSmith::laser_hand(int hand, std::optional<Vec3> hit, bool trigger_held, bool lower_button_held) {
  // The mouse is stepped by the table itself in flat mode.
  if (!(vr && vr())) return;
  const int key = hit ? _key_of(_hovered) : NONE;
  if (hit && _hovered && _chip && !held.empty()) _chip->place(_hovered->global_transform().basis, *hit);
  pointer(hand, key, trigger_held, lower_button_held);
}

}  // namespace vt
