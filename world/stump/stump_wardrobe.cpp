#include "world/stump/stump_wardrobe.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "game/avatar/cosmetics.h"
#include "game/core/train.h"
#include "game/rules/inventory.h"
#include "net/replication/monke_net.h"
#include "player/monke_avatar.h"
#include "shop/press_button.h"

namespace vt {

namespace {


// Natural, case-insensitive order: "Display2" before "Display10".
bool natural_less(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t i2 = i, j2 = j;
      while (i2 < a.size() && std::isdigit(static_cast<unsigned char>(a[i2]))) ++i2;
      while (j2 < b.size() && std::isdigit(static_cast<unsigned char>(b[j2]))) ++j2;
      const long long x = std::stoll(a.substr(i, i2 - i)), y = std::stoll(b.substr(j, j2 - j));
      if (x != y) return x < y;
      i = i2, j = j2;
      continue;
    }
    const int ca = std::tolower(static_cast<unsigned char>(a[i])), cb = std::tolower(static_cast<unsigned char>(b[j]));
    if (ca != cb) return ca < cb;
    ++i, ++j;
  }
  return a.size() - i < b.size() - j;
}

bool starts(const std::string& s, const char* p) {
  const size_t n = std::strlen(p);
  if (s.size() < n) return false;
  for (size_t k = 0; k < n; ++k)
    if (std::tolower(static_cast<unsigned char>(s[k])) != std::tolower(static_cast<unsigned char>(p[k]))) return false;
  return true;
}

std::shared_ptr<StandardMaterial3D> wood() {
  auto m = StandardMaterial3D::create();
  m->albedo_color = Color(0.62f, 0.4f, 0.25f, 1.0f);
  m->specular_disabled = true;
  m->roughness = 1.0f;
  if (Paths::exists(StumpSite::WOOD_TEX)) {
    m->albedo_texture = Texture::load(StumpSite::WOOD_TEX);
    m->texture_filter = TextureFilter::NEAREST_MIPMAP;
    m->triplanar = true;
    m->uv_scale = Vec3(2.0f);
  }
  return m;
}

void queue(Node* owner, const char* name, std::function<void()> fn) {
  if (Train* t = Train::main)
    t->add(owner, std::move(fn), std::nullopt, 0.0, name);
  else
    fn();
}

}  // namespace

StumpWardrobe* StumpWardrobe::install(StumpSite* site, MonkeAvatar* avatar, MonkeNet* net, Inventory* bag) {
  if (!site) return nullptr;
  auto made = std::make_unique<StumpWardrobe>();
  made->site = site;
  made->avatar = avatar;
  made->net = net;
  made->inventory = bag;
  StumpWardrobe* w = site->add_child(std::move(made));
  w->place();
  ObjectRef<StumpWardrobe> ref(w);
  queue(w, "wardrobe_model", [ref] {
    StumpWardrobe* s = ref.get();
    if (!s) return;
    s->build_model();
    queue(s, "wardrobe_ui", [ref] {
      StumpWardrobe* s2 = ref.get();
      if (!s2) return;
      s2->build_ui();
      queue(s2, "wardrobe_shelf", [ref] {
        if (StumpWardrobe* s3 = ref.get()) s3->build_shelf();
      });
    });
  });
  w->set_physics_process(true);
  return w;
}

void StumpWardrobe::place() {
  if (!site) return;
  const float a = ANGLE * PI / 180.0f;
  const Vec3 d(std::sin(a), 0.0f, std::cos(a));
  set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), a + PI),
                            d * float(OUT * Stump::radius()) + Vec3(0.0f, site->floor_y(), 0.0f)));
}

void StumpWardrobe::set_open(bool open) {
  const float rest = -90.0f;
  if (_door0) _door0->set_rotation_euler(Vec3(0.0f, (open ? rest - OPEN_DEG : rest) * PI / 180.0f, 0.0f));
  if (_door1) _door1->set_rotation_euler(Vec3(0.0f, (open ? rest + OPEN_DEG : rest) * PI / 180.0f, 0.0f));
}

int StumpWardrobe::pages() const {
  const int n = int(Cosmetics::ids().size());
  const int per = std::max<int>(1, int(_spots.size()));
  return std::max(1, (n + per - 1) / per);
}

void StumpWardrobe::build_model() {
  if (_model) return;
  if (!Paths::exists(SCENE)) return;  // no model: an empty wardrobe, and nothing fails
  std::unique_ptr<ModelRoot> scene = ModelScene::load(SCENE);
  if (!scene) return;
  scene->set_name("Model");
  scene->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), -PI * 0.5f) * Basis::from_scale(Vec3(SCALE)),
                                   Vec3(0.0f, 2.0f * SCALE, 0.0f)));
  if (Node* anim = scene->find_child("AnimationPlayer", true)) anim->parent()->remove_child(anim);
  _model = add_child(std::move(scene));
  auto mat = wood();
  _model->walk([&](Node* n) {
    auto* mi = dynamic_cast<MeshInstance3D*>(n);
    if (!mi || !mi->mesh()) return;
    for (int s = 0; s < mi->mesh()->surface_count(); ++s) mi->mesh()->set_surface_material(s, mat);
    mi->set_cast_shadow(ShadowCasting::OFF);
    if (mi->name() == "Cube") {
      std::vector<Vec3> faces;
      for (int s = 0; s < mi->mesh()->surface_count(); ++s) {
        const MeshArrays& a = mi->mesh()->surface_arrays(s);
        if (a.indices.empty())
          faces.insert(faces.end(), a.positions.begin(), a.positions.end());
        else
          for (uint32_t i : a.indices) faces.push_back(a.positions[i]);
      }
      auto* body = mi->create_child<StaticBody3D>("WardrobeBody");
      body->set_collision_layer(1);
      body->set_meta("surface", std::string("wood"));
      body->create_child<CollisionShape3D>("Shape", Shape3D::triangle_mesh(faces, true));
    }
  });
  _door0 = dynamic_cast<Node3D*>(_model->find_child("Cube_001", true));
  _door1 = dynamic_cast<Node3D*>(_model->find_child("Cube_002", true));
  _sign = create_child<Label3D>("Sign", TXT_LOCKED);
  _sign->font_size = 40;
  _sign->pixel_size = 0.0018f;
  _sign->outline_size = 10;
  _sign->modulate_color = Color(1.0f, 0.86f, 0.45f, 1.0f);
  _sign->set_position(Vec3(0.0f, 4.0f * SCALE + 0.12f, 0.05f));
  apply_state();
}

void StumpWardrobe::build_ui() {
  if (!_model || _ui) return;
  _ui = create_child<Node3D>("UI");
  std::vector<Node3D*> displays, slots;
  Node3D* left = nullptr;
  Node3D* right = nullptr;
  _model->walk([&](Node* n) {
    auto* n3 = dynamic_cast<Node3D*>(n);
    if (!n3) return;
    if (starts(n->name(), "Display")) displays.push_back(n3);
    if (starts(n->name(), "ButtonSlot")) slots.push_back(n3);
    if (n->name() == "Left") left = n3;
    if (n->name() == "Right") right = n3;
  });
  auto by_name = [](Node3D* a, Node3D* b) { return natural_less(a->name(), b->name()); };
  std::sort(displays.begin(), displays.end(), by_name);
  std::sort(slots.begin(), slots.end(), by_name);
  const Transform3D to_me = global_transform().affine_inverse();
  const size_t pairs = std::min(displays.size(), slots.size());
  for (size_t i = 0; i < pairs; ++i) {
    _spots.push_back(to_me.xform(displays[i]->global_position()));
    auto b = PressButton::make("", ITEM_BTN, Vec3(0.24f, 0.06f, 0.04f));
    b->set_position(to_me.xform(slots[i]->global_position()));
    PressButton* pb = _ui->add_child(std::move(b));
    const int idx = int(i);
    ObjectRef<StumpWardrobe> self(this);
    pb->pressed.connect(this, [self, idx] {
      if (StumpWardrobe* w = self.get()) w->press_item(idx);
    });
    _items.push_back(pb);
  }
  for (int side : {-1, 1}) {
    Node3D* at = side < 0 ? left : right;
    if (!at) continue;
    auto b = PressButton::make(side < 0 ? "<" : ">", PressButton::COLOR, Vec3(0.09f, 0.09f, 0.04f));
    b->set_position(to_me.xform(at->global_position()));
    PressButton* pb = _ui->add_child(std::move(b));
    ObjectRef<StumpWardrobe> self(this);
    pb->pressed.connect(this, [self, side] {
      if (StumpWardrobe* w = self.get()) w->turn_page(side);
    });
    (side < 0 ? _left : _right) = pb;
  }
  if (inventory) {
    ObjectRef<StumpWardrobe> self(this);
    inventory->changed.connect(this, [self] {
      if (StumpWardrobe* w = self.get()) w->refresh();
    });
  }
  apply_state();
}

void StumpWardrobe::build_shelf() {
  if (_spots.empty() || _shelf) return;
  _shelf = create_child<Node3D>("Shelf");
  for (const std::string& id : Cosmetics::ids()) {
    auto* h = _shelf->create_child<Node3D>(id);
    h->set_visible(false);
    h->set_position(_spots[0]);
    std::unique_ptr<Node3D> item = Cosmetics::build(id);
    if (!item) continue;
    AABB box;
    bool any = false;
    item->walk([&](Node* n) {
      if (auto* mi = dynamic_cast<MeshInstance3D*>(n); mi && mi->mesh()) {
        const AABB b = mi->mesh()->aabb();
        box = any ? box.merge(b) : b;
        any = true;
      }
    });
    const float longest = any ? std::max({box.size.x, box.size.y, box.size.z}) : 0.0f;
    const float k = longest > 1e-5f ? ITEM_SIZE / longest : 1.0f;
    const Vec3 centre = any ? box.position + box.size * 0.5f : Vec3(0.0f);
    Node3D* it = h->add_child(std::move(item));
    const Basis b = Basis::from_axis_angle(Vec3(0, 1, 0), PI) * Basis::from_scale(Vec3(k));
    it->set_transform(Transform3D(b, -b.xform(centre)));
  }
  apply_state();
}

Node3D* StumpWardrobe::holder(const std::string& id) const {
  return _shelf ? dynamic_cast<Node3D*>(_shelf->find_child(id, false)) : nullptr;
}

void StumpWardrobe::apply_state() {
  allowed = Cosmetics::allowed();
  if (!_model) return;
  set_open(allowed);
  if (_sign) _sign->text = allowed ? TXT_OPEN : TXT_LOCKED;
  if (_ui) _ui->set_visible(allowed);
  refresh();
}

void StumpWardrobe::refresh() {
  if (!_ui) return;
  page = std::clamp(page, 0, pages() - 1);
  const std::vector<std::string> ids = Cosmetics::ids();
  if (_shelf)
    for (const auto& c : _shelf->children())
      if (auto* h = dynamic_cast<Node3D*>(c.get())) h->set_visible(false);
  const WornArmour armour = avatar ? avatar->armour : WornArmour{};
  WornArmour bag_armour = armour;
  if (inventory) {
    bag_armour.clear();
    for (const auto& [slot, id] : inventory->armour)
      if (!id.empty()) bag_armour[slot] = id;
  }
  const WornCosmetics worn = Cosmetics::worn_ids();
  const size_t per = _spots.size();
  for (size_t i = 0; i < _items.size(); ++i) {
    PressButton* b = _items[i];
    const size_t idx = size_t(page) * per + i;
    if (idx >= ids.size()) {
      b->set_visible(false);
      continue;
    }
    b->set_visible(true);
    const std::string& id = ids[idx];
    if (Node3D* h = holder(id)) {
      h->set_position(_spots[i]);
      h->set_visible(true);
    }
    const bool on = std::find(worn.begin(), worn.end(), id) != worn.end();
    const bool hid = Cosmetics::blocked(id, bag_armour);
    if (on && hid) {
      b->set_text("Hidden by armour");
      b->set_color(TAKE_OFF);
    } else if (on) {
      b->set_text("Take it off");
      b->set_color(TAKE_OFF);
    } else if (hid) {
      b->set_text("Armour hides it");
      b->set_color(HIDDEN);
    } else {
      b->set_text("Wear it, matey");
      b->set_color(WEAR);
    }
  }
  if (_left && _right) _right->set_text(strf(">\n%d/%d", page + 1, pages()));
}

void StumpWardrobe::press_item(int i) {
  if (!allowed) return;
  const std::vector<std::string> ids = Cosmetics::ids();
  const size_t idx = size_t(page) * _spots.size() + size_t(i);
  if (idx >= ids.size()) return;
  const std::string& id = ids[idx];
  WornArmour bag_armour;
  if (inventory)
    for (const auto& [slot, a] : inventory->armour)
      if (!a.empty()) bag_armour[slot] = a;
  const WornCosmetics worn = Cosmetics::worn_ids();
  const bool on = std::find(worn.begin(), worn.end(), id) != worn.end();
  if (!on && Cosmetics::blocked(id, bag_armour)) return;
  Cosmetics::toggle(id);
  wear();
  refresh();
}

void StumpWardrobe::turn_page(int step) {
  const int n = pages();
  page = ((page + step) % n + n) % n;
  refresh();
}

void StumpWardrobe::wear() {
  const WornCosmetics ids = Cosmetics::allowed() ? Cosmetics::worn_ids() : WornCosmetics{};
  if (avatar) avatar->set_cosmetics(Json(ids));
  if (net) net->send_cosmetics(ids);
}

void StumpWardrobe::physics_process(double dt) {
  if (Cosmetics::allowed() != allowed) {
    apply_state();
    if (allowed) wear();
  }
  if (!_ui || !allowed) return;
  bool near = false;
  if (SceneTree* t = tree())
    for (Node* n : t->nodes_in_group("player"))
      if (auto* p = dynamic_cast<Node3D*>(n)) near = near || glm::length(p->global_position() - global_position()) < NEAR;
  if (near == _near) return;
  _near = near;
  for (const auto& c : _ui->children())
    if (auto* b = dynamic_cast<PressButton*>(c.get())) b->set_physics_process(near);
}

}  // namespace vt

namespace vt {

void StumpWardrobe::enter_tree() {
  Node3D::enter_tree();
  UiLaser::add(this);
}

void StumpWardrobe::exit_tree() {
  UiLaser::remove(this);
  Node3D::exit_tree();
}

std::optional<Vec3> StumpWardrobe::laser_pick(const Vec3& origin, const Vec3& dir) {
  _picked = nullptr;
  if (!_ui || !allowed || !_ui->is_visible_in_tree()) return std::nullopt;
  std::optional<Vec3> best;
  float bd = UiLaser::RANGE;
  for (const auto& c : _ui->children()) {
    auto* b = dynamic_cast<PressButton*>(c.get());
    if (!b || !b->is_visible_in_tree()) continue;
    if (auto h = b->ray_hit(origin, dir)) {
      const float d = glm::length(*h - origin);
      if (d < bd) {
        bd = d;
        best = h;
        _picked = b;
      }
    }
  }
  return best;
}

void StumpWardrobe::laser_press(const Vec3& hit) {
  if (_picked) _picked->press();
}

}  // namespace vt
