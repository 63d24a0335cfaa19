// The stump's minion plots, the site's part of them: making the plots with their workers and the
// minion chest, placing them on every rebuild, switching them on while the player is inside (with
// the catch-up of the time away), the fur, the hand that empties the minion chest and the whip
// cracked at producer pieces. All of it is switched off with the minions.
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "game/rules/item_hooks.h"
#include "game/rules/monke_height.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "world/stump/stump_minion.h"
#include "world/stump/stump_site.h"

namespace vt {

namespace {

constexpr Vec3 CHEST_AT{-0.548f, 0.02f, 0.668f};
constexpr Vec3 CHEST_BOX{0.5f, 0.17f, 0.34f};
constexpr float CHEST_REACH = 0.6f;
constexpr float WHIP_SPEED = 2.0f;
constexpr float WHIP_REACH = 0.8f;
constexpr double WHIP_COOLDOWN = 0.5;

std::shared_ptr<Material> dirt() {
  static std::shared_ptr<Material> m = [] {
    auto d = StandardMaterial3D::create();
    d->albedo_color = StumpMinion::DIRT;
    d->roughness = 1.0f;
    d->specular_disabled = true;
    return d;
  }();
  return m;
}

void run_on_train(const Object* owner, std::function<void()> job, const std::string& name) {
  if (Train::main)
    Train::main->add(owner, std::move(job), std::nullopt, 0.0, name);
  else
    job();
}

}  // namespace

void StumpSite::_make_plots() {
  if (plot || !ItemHooks::minions()) return;
  const float side = StumpMinion::plot_size() * 0.96f;
  MeshData d;
  d.add_surface(PrimitiveMeshes::box(Vec3(side, 0.02f, side)));
  auto floor = Mesh::create(std::move(d));
  floor->set_surface_material(0, dirt());
  for (size_t i = 0; i < StumpMinion::ORDER.size(); ++i) {
    const std::string kind = StumpMinion::ORDER[i];
    Node3D* p = i == 0 ? create_child<Node3D>("MinionPlot") : plot->create_child<Node3D>(StumpMinion::plot_name(kind));
    if (i == 0) plot = p;
    auto* f = p->create_child<MeshInstance3D>("Dirt");
    f->set_mesh(floor);
    f->set_position(Vec3(0.0f, 0.01f, 0.0f));
    f->set_cast_shadow(ShadowCasting::OFF);
    plots.push_back(p);
  }
  // The chest the workers fill, on the first plot.
  auto* chest = plot->create_child<Node3D>("MinionChest");
  chest->set_position(CHEST_AT);
  chest->set_rotation_euler(Vec3(0.0f, PI * 0.25f, 0.0f));
  Vec3 size = CHEST_BOX;
  if (!StumpMinion::kit_prop(chest, "Crate", "crate_A_small", float(MonkeHeight::HIP), &size)) {
    auto* box = chest->create_child<MeshInstance3D>("Crate");
    MeshData b;
    b.add_surface(PrimitiveMeshes::box(CHEST_BOX));
    auto mesh = Mesh::create(std::move(b));
    mesh->set_surface_material(0, _wood);
    box->set_mesh(mesh);
    box->set_position(Vec3(0.0f, CHEST_BOX.y * 0.5f, 0.0f));
  }
  auto* body = chest->create_child<StaticBody3D>("ChestBody");
  body->set_collision_layer(1);
  body->set_meta("surface", std::string("wood"));
  body->create_child<CollisionShape3D>("Shape", Shape3D::box(size))->set_position(Vec3(0.0f, size.y * 0.5f, 0.0f));
  minion_chest = chest;
  // The workers come a frame at a time on the work train.
  ObjectRef<StumpSite> self(this);
  for (size_t i = 0; i < StumpMinion::ORDER.size(); ++i) {
    const std::string kind = StumpMinion::ORDER[i];
    run_on_train(this, [self, i, kind] {
      StumpSite* s = self.get();
      if (!s || i >= s->plots.size()) return;
      auto m = std::make_unique<StumpMinion>(i == 0 ? "Minion" : StumpMinion::minion_name(kind));
      m->set_position(Vec3(0.0f, 0.02f, 0.0f));
      m->now = [self] { return self.valid() ? self.get()->_now() : Stump::now(); };
      StumpMinion* made = s->plots[i]->add_child(std::move(m));
      made->setup(kind);
      made->set_running(s->_plot_on && int(i) < StumpMinion::plots_for(1));
      s->minions.push_back(made);
      if (i == 0) s->minion = made;
      if (kind == "combat") s->fighter = made;
    }, "stump_minion_" + kind);
  }
  run_on_train(this, [self] {
    if (StumpSite* s = self.get()) {
      s->_fur_seen = {-1, -1, -1};
      s->_sync_fur();
    }
  }, "stump_minion_fur");
  plot->set_visible(false);
  _plot_on = false;
}

void StumpSite::_place_plots() {
  if (!plot) return;
  const int size = Stump::size();
  const Vec3 first = StumpMinion::slot_center(0, size);
  plot->set_position(first + Vec3(0.0f, floor_height(), 0.0f));
  const int working = StumpMinion::plots_for(1);
  for (size_t i = 1; i < plots.size(); ++i) {
    plots[i]->set_position(StumpMinion::slot_center(int(i), size) - first);
    plots[i]->set_visible(int(i) < working);
  }
}

void StumpSite::set_minions_on(bool on) {
  if (!ItemHooks::minions()) return;
  if (!plot) _make_plots();
  if (!plot) return;
  const bool was = _plot_on;
  _plot_on = on;
  plot->set_visible(on);
  const int working = StumpMinion::plots_for(1);
  for (StumpMinion* m : minions) {
    int index = 0;
    for (size_t i = 0; i < plots.size(); ++i)
      if (m->parent() == plots[i]) index = int(i);
    m->set_running(on && index < working);
  }
  if (on) {
    _sync_fur();
    if (!was) {
      std::vector<MinionKind> kinds;
      for (int i = 0; i < working; ++i)
        if (const StumpMinion::Kind* k = StumpMinion::kind_row(StumpMinion::ORDER[size_t(i)]))
          kinds.push_back({k->kind, k->item, k->cycle});
      Stump::minion_catch_up(kinds, _now());
    }
    for (StumpMinion* m : minions) m->refresh_label();
  } else if (was) {
    Stump::minion_left(_now());
  }
}

void StumpSite::_sync_fur() {
  Settings* s = Settings::get();
  if (!s || s->fur == _fur_seen) return;
  _fur_seen = s->fur;
  const Color c = Settings::fur_color(s->fur);
  for (StumpMinion* m : minions) m->set_fur(c);
}

void StumpSite::_minion_tick(double t) {
  if (!ItemHooks::minions() || !plot) return;
  _sync_fur();
  const bool in = player_inside();
  if (in != _plot_on) set_minions_on(in);
}

int64_t StumpSite::open_minion_chest() {
  if (!ItemHooks::minions() || !inventory) return 0;
  return Stump::minion_chest_take(*inventory);
}

Json* StumpSite::_producer_near(const Vec3& p) {
  const Vec3 l = global_transform().affine_inverse().xform(p);
  for (Json& piece : Stump::data()["pieces"]) {
    if (!Stump::maker(jstr(piece, "kind"))) continue;
    const Vec3 c = Stump::cell_pos(jint(piece, "x"), jint(piece, "z")) + Vec3(0.0f, floor_height(), 0.0f);
    if (glm::length(l - c) <= WHIP_REACH) return &piece;
  }
  return nullptr;
}

int64_t StumpSite::whip_at(const Vec3& p) {
  if (!ItemHooks::minions() || !inventory) return 0;
  Json* piece = _producer_near(p);
  return piece ? Stump::whip(*inventory, *piece, _now()) : 0;
}

void StumpSite::_minion_physics(double dt) {
  if (!ItemHooks::minions()) return;
  _whip_cd = std::max(0.0, _whip_cd - dt);
  if (player && inventory && minion_chest && _plot_on) {
    const Vec3 at = minion_chest->global_position();
    for (int hand = 0; hand < 2; ++hand)
      if (glm::length(player->loco.hand_pos[size_t(hand)] - at) <= CHEST_REACH) {
        if (!Stump::data()["minion_chest"].empty()) open_minion_chest();
        break;
      }
  }
  auto* whip = dynamic_cast<MonkeSword*>(sword);
  if (!whip || !inventory || _whip_cd > 0.0 || !whip->held()) return;
  if ((whip->whip != "whip" && whip->whip != "spiked_whip") || whip->speed < WHIP_SPEED) return;
  if (Json* piece = _producer_near(whip->tip())) {
    _whip_cd = WHIP_COOLDOWN;
    Stump::whip(*inventory, *piece, _now());
  }
}

}  // namespace vt
