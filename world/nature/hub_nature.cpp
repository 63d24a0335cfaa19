/*
 * Sorts the hub view's meshes by name into ground, surfaces on top and village floors, collects
 * circles of bare ground, and hands them all to a GrassField. install_hub_nature creates that
 * field under main and sets its target and settings before growing it, then adds the fireflies
 * and, given a head, the light. hub_clearings only reads the scene, so the circles can be had
 * without growing anything.
 */
#include "world/nature/hub_nature.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/settings.h"
#include "world/hub/hub_map.h"
#include "world/nature/ambient.h"
#include "world/nature/grass_field.h"
#include "world/trees/palm_gen.h"

namespace vt {
namespace {

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, so each character passes as
  // unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Searching backwards from position 0 can match only at the start, so the rest of the name is not
// scanned.
bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

std::vector<MeshInstance3D*> meshes_under(Node* n) {
  std::vector<MeshInstance3D*> out;
  if (!n) return out;
  for (Node* c : n->find_children([](Node* c) { return dynamic_cast<MeshInstance3D*>(c) != nullptr; }))
    out.push_back(static_cast<MeshInstance3D*>(c));
  return out;
}

// Radii of bare ground: a palm's per unit of its size, the old man's, his target's, the desk's, and
// each placed prop's.
constexpr float PALM_CLEARING = 0.55f, OLD_MAN_CLEARING = 0.9f, TARGET_CLEARING = 0.8f;
constexpr float DESK_CLEARING = 1.8f, PROP_CLEARING = 0.7f;

}  // namespace

std::vector<std::pair<Vec3, float>> hub_clearings(MapView* view, const HubStations& stations) {
  std::vector<std::pair<Vec3, float>> out;
  // Without a map even the stations' own grounds are left out. Otherwise a palm of size 2 clears
  // 0.55 * 2 = 1.1 m.
  if (!view || !view->map) return out;
  // Every palm that can be felled, by its size.
  if (view->tree())
    for (Node* n : view->tree()->nodes_in_group("chop_trees"))
      if (auto* t = dynamic_cast<PalmTree*>(n)) out.push_back({t->global_position(), PALM_CLEARING * t->size});
  if (stations.old_man) out.push_back({*stations.old_man, OLD_MAN_CLEARING});
  if (stations.archery_target) out.push_back({*stations.archery_target, TARGET_CLEARING});
  if (auto* c = dynamic_cast<Node3D*>(view->find_child("Computer"))) out.push_back({c->global_position(), DESK_CLEARING});
  // Only direct children get a prop circle, so the desk's children add theirs to the wide one
  // round the desk.
  for (const char* group : {"Computer", "Vases", "FruitBaskets", "Torches"})
    if (Node* g = view->find_child(group))
      for (const auto& c : g->children())
        if (auto* n3 = dynamic_cast<Node3D*>(c.get())) out.push_back({n3->global_position(), PROP_CLEARING});
  out.insert(out.end(), stations.grounds.begin(), stations.grounds.end());
  return out;
}

void grow_hub_grass(GrassField* field, MapView* view, const HubStations& stations) {
  if (!field || !view || !view->map) {
    log_error("grass: the hub has no map; no grass grows");
    return;
  }
  HubMap* map = view->map;
  std::vector<MeshInstance3D*> ground, on_top;
  for (MeshInstance3D* mi : meshes_under(view)) {
    std::string n = lower(mi->name());
    if (starts(n, "plane") || starts(n, "sandy")) ground.push_back(mi);
    else if (starts(n, "path") || starts(n, "cube")) on_top.push_back(mi);
  }
  std::vector<GrassField::Floor> floors;
  // Unlike the prefixes above, this name must match exactly, case included. Without a Village the
  // list stays empty, since meshes_under accepts null.
  for (MeshInstance3D* mi : meshes_under(view->find_child("Village")))
    if (mi->name() == "Mesh") floors.push_back({mi, mi->global_transform()});
  for (const auto& [p, r] : hub_clearings(view, stations)) field->add_blocker(p, r);
  // A key with no surface row counts as grass; one that has a row but is neither sand nor grass
  // gives an empty kind.
  auto kind = [](const Material* m) -> std::string {
    std::string key = HubMap::_mat_key(m);
    if (key == "sand") return "sand";
    if (key == "grass" || !HubMap::surface_row(key)) return "grass";
    return "";
  };
  auto wet = [map](const Vec3& p, float margin) { return map->is_wet(p, margin); };
  field->build(ground, on_top, kind, wet, floors);
}

HubNature install_hub_nature(MapView* view, Node* main, Node3D* player, Node3D* head, const HubStations& stations) {
  HubNature out;
  if (!main) return out;
  auto* grass = main->create_child<GrassField>("Grass");
  grass->target = player;
  if (Settings* s = Settings::get()) {
    grass->high = s->grass == "DENSE";
    grass->off = s->grass == "OFF";
  }
  // Grown only once the field is in the tree with its flags set. If there is no map, the field
  // still exists and is returned, but unbuilt.
  grow_hub_grass(grass, view, stations);
  out.grass = grass;
  out.fireflies = FireflyField::install(main, view ? view->map : nullptr, player);
  if (head) {
    out.orb = main->create_child<LightOrb>("LightOrb");
    out.orb->head = head;
    out.orb->snap();
  }
  return out;
}

}  // namespace vt
