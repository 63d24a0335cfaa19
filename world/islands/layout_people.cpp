// Where the island's people stand: each NPC row's spot moved to flat ground, then to the nearest
// good spot clear of buildings and props. Computed with the rest of the layout on its worker, so
// every peer stands the same people in the same places; the people's builder only reads the rows.
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/text.h"
#include "world/islands/pieces.h"
#include "world/islands/layout.h"

namespace vt {

namespace {
constexpr double PI_D = 3.14159265358979323846;
}

Xz IslandLayout::_flat_spot(double x, double z) const {
  if (slope_at(x, z) < IslandTerrain::FLAT_DEG) return {x, z};
  for (int ring = 1; ring <= 40; ++ring) {
    const double r = ring * 0.5;
    for (int i = 0; i < 16; ++i) {
      const double a = i * 22.5 * PI_D / 180.0;
      const double px = x + std::cos(a) * r, pz = z + std::sin(a) * r;
      if (ground_at(px, pz) > IslandTerrain::SEA_FLOOR + 1.0 && slope_at(px, pz) < IslandTerrain::FLAT_DEG) return {px, pz};
    }
  }
  return {x, z};
}

bool IslandLayout::npc_spot_ok(double x, double z) const {
  if (!_prop_rects) {
    _prop_rects.emplace();
    for (const PlacedPiece& p : pl.placed) {
      if (!p.prop) continue;
      const AABB box = pl.kit.aabb ? pl.kit.aabb(p.piece) : IslandPieces::aabb(p.piece);
      Vec2 lo(1e30f), hi(-1e30f);
      for (int c = 0; c < 8; ++c) {
        const Vec3 corner(c & 1 ? box.end().x : box.position.x, c & 2 ? box.end().y : box.position.y,
                          c & 4 ? box.end().z : box.position.z);
        const Vec3 w = p.xf.xform(corner);
        lo = glm::min(lo, Vec2(w.x, w.z));
        hi = glm::max(hi, Vec2(w.x, w.z));
      }
      const float grow = float(NPC_PROP_CLEAR);
      _prop_rects->push_back({lo - Vec2(grow), hi + Vec2(grow)});
    }
    // An empty list still answers: one rectangle that holds nothing.
    if (_prop_rects->empty()) _prop_rects->push_back({Vec2(1.0f), Vec2(-1.0f)});
  }
  if (!pl.spot_ok(x, z)) return false;
  for (const auto& [lo, hi] : *_prop_rects)
    if (x >= lo.x && x <= hi.x && z >= lo.y && z <= hi.y) return false;
  return true;
}

Vec2 IslandLayout::npc_near_spot(double x, double z) const {
  std::optional<Vec2> first;
  for (int ring = 1; ring <= 12; ++ring) {
    for (int i = 0; i < 16; ++i) {
      const double a = 2.0 * PI_D * i / 16.0 + 0.7 * ring;
      const double px = x + std::cos(a) * 0.5 * ring, pz = z + std::sin(a) * 0.5 * ring;
      if (!npc_spot_ok(px, pz)) continue;
      if (slope_at(px, pz) < IslandTerrain::FLAT_DEG) return Vec2(float(px), float(pz));
      if (!first) first = Vec2(float(px), float(pz));
    }
    if (first && ring > 6) return *first;
  }
  if (first) return *first;
  return pl.prop_spot(x, z, false);
}

void IslandLayout::_place_people() {
  npc_spots.clear();
  const Json& npcs = jget(spec, "npcs");
  if (!npcs.is_array()) return;
  for (const Json& n : npcs) {
    const std::string nid = jstr(n, "id");
    if (!n.is_object() || nid.empty() || !jis_number(jget(n, "x")) || !jis_number(jget(n, "z"))) {
      log_error(strf("KingdomIsland %s: an \"npcs\" row of the wrong shape is left out: %s", id.c_str(),
                     text_cut(json_text(n), 80).c_str()));
      continue;
    }
    NpcSpot s;
    s.id = nid;
    s.x = jnum(n, "x");
    s.z = jnum(n, "z");
    if (jis_number(jget(n, "y"))) {
      // A given height is exact: the NPC stands there whatever the ground (a deck, a roof).
      s.y = jnum(n, "y");
      s.fixed = true;
    } else {
      const Xz f = _flat_spot(s.x, s.z);
      s.x = f.x;
      s.z = f.z;
      if (!npc_spot_ok(s.x, s.z)) {
        const Vec2 p = npc_near_spot(s.x, s.z);
        s.x = p.x;
        s.z = p.y;
      }
      s.y = pl.support_y(s.x, s.z);
    }
    npc_spots.push_back(s);
  }
}

}  // namespace vt
