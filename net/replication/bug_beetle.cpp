#include "net/replication/bug_beetle.h"

namespace vt {

BugBeetle::BugBeetle() : BugBeetle(0) {}
BugBeetle::BugBeetle(uint64_t seed) : Node3D("BugBeetle"), _rng(seed) {}
BugBeetle::~BugBeetle() = default;
int BugBeetle::tier_of(double) { return 0; }
int BugBeetle::valid_tier(const Json&) { return 1; }
void BugBeetle::set_tier(const Json& v) { tier = valid_tier(v); }
void BugBeetle::crawl(const Transform3D&, float, double, float, const HeadShape&) {}
BugBeetle::SurfacePoint BugBeetle::surface(const Vec3&, const Vec3&, const Vec3&) { return {}; }
bool BugBeetle::allowed(const Vec3&) { return true; }
std::shared_ptr<Material> BugBeetle::material(const std::string&) { return nullptr; }
std::shared_ptr<Mesh> BugBeetle::ball() { return nullptr; }
std::shared_ptr<Mesh> BugBeetle::stick() { return nullptr; }

}  // namespace vt
