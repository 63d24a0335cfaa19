#pragma once
// The kingdom islands' analytic ground: one height function of island-local (x, z) computed from
// the spec alone (a wobbly coast with its beach and under-sea skirt, the wilds, capes, plateaus,
// ramps, swell, coves, channels and levelled pads), and the surface kind of a ground point.
//
// `IslandGround` is the spec's terrain rows read once into plain numbers; every query takes it and
// only reads, so the heightfield workers call them from several threads at once without a lock.
// Reading a spec never fails: a missing key takes its default; a key of the wrong shape or type is
// logged once, naming the island and the key, and left out.
//
// The arithmetic is double throughout and built without floating-point contraction, so every peer
// computes the same heights (their digests are compared in the tests).
#include <string>
#include <vector>

#include "world/islands/spec.h"

namespace vt {

struct IslandGround {
  struct Land {  // a plateau over a rounded rectangle (or a crag)
    double x, z, hx, hz, yaw, top, fall, corner;
    bool town = false;
    double dome = 0.0;
    bool crag = false;
    double reach = 0.0;  // beyond it in x or z the row cannot raise the ground
  };
  struct Lobe {  // a cape
    double x, z, hx, hz, yaw, low, hills, rough;
  };
  struct Ramp {
    double ax, az, ya, bx, bz, yb, width;
    std::string kind = "path";
    bool pin = false;
  };
  struct Cove {
    double x, z, r, depth = 1.2;
  };
  struct Inlet {
    double ax, az, bx, bz, halfwidth, depth;
  };
  struct Pad {
    double x, z, r, y;
  };
  struct Path {
    std::vector<Xz> points;
    double width = 2.0;
    std::string kind = "path";
    bool has_box = false;
    double bx = 0, bz = 0, bw = 0, bd = 0;  // the bounding rectangle ("_pbox")
  };
  struct Wilds {
    bool has = false;
    double x = 0, z = 0, r = 0, sx = 1, sz = 1;
    double c2 = 0.09, c3 = 0.07, c5 = 0.04;
    double low = 3.2, rough = 0.8, hills = 7.0;
  };

  std::string id;
  double radius = 0.0;
  int64_t seed = 0;
  double low = 3.0, rough = 0.45, beach = 10.0, swell = 0.11;
  double c2 = 0.1, c3 = 0.06, c5 = 0.03;
  Wilds wilds;
  std::vector<Land> lands;
  std::vector<Lobe> lobes;
  std::vector<Ramp> ramps;
  std::vector<Cove> coves;
  std::vector<Inlet> inlets;
  std::vector<Pad> pads;  // "_pads" (which end with the yards)
  std::vector<Path> paths;

  // Reads the spec's terrain keys (logging each bad key once per island and key).
  static IslandGround from(const IslandSpec& spec);
};

class IslandTerrain {
 public:
  static constexpr double SEA_FLOOR = -3.0;  // a flat spot must lie above SEA_FLOOR + 1
  static constexpr double SEA_BED = -9.0;    // the depth the under-sea skirt reaches
  static constexpr double SKIRT = 42.0;      // metres from the coast at which it reaches SEA_BED
  static constexpr double BEACH = 1.7;       // the height the beach rises towards
  static constexpr double PEAK_RIM = 0.5;    // a crag's rim as a fraction of its top
  static constexpr double FLAT_DEG = 5.0;
  static constexpr double FLAT_R = 1.0;
  static constexpr double CELL = 1.5;        // heightfield cell on an island with an edited model
  static constexpr double CELL_GEN = 2.0;    // otherwise
  static constexpr double BASE_LIP = -8.0;   // where the skirt meets the ground

  // The shared small terrain functions.
  static double lumps(double x, double z);
  static double smax(double a, double b, double k = 1.2);
  static double shelf(double d, double top, double k);
  // Signed distance to the rectangle at (px, pz) of size (w, d) with corners bent to radius
  // corner: negative inside.
  static double rect(double x, double z, double px, double pz, double w, double d, double corner = 2.5);
  static double smoothstep(double e0, double e1, double v);

  // The main land mass's coast distance: positive inland, negative at sea.
  static double coast_d(const IslandGround& g, double x, double z);
  static double under_y(double out);
  static double ground_y(const IslandGround& g, double x, double z);
  // Reads the spec each call: for a few queries (dock fitting), not for grids.
  static double ground_y(const IslandSpec& spec, double x, double z);
  static double wild_y(const IslandGround& g, double x, double z);
  static double lobe_y(const IslandGround& g, const IslandGround::Lobe& row, int i, double x, double z);
  static double land_dist(const IslandGround::Land& row, double x, double z);
  // (t, d): where along the ramp's centre line the nearest point lies (0 to 1), and how far it is.
  static Xz ramp_at(const IslandGround::Ramp& row, double x, double z);
  static bool in_wilds(const IslandGround& g, double x, double z);
  // The surface kind of a ground point of height y whose unit normal rises by ny.
  static std::string kind_at(const IslandGround& g, double x, double z, double y, double ny, bool roads = true);
  static std::string path_at(const IslandGround& g, double x, double z);

  // A point in a row's own frame turned by yaw degrees: its coordinates along the row's local x
  // and z axes.
  static Xz local(double x, double z, double cx, double cz, double yaw_deg);
};

}  // namespace vt
