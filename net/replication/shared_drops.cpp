#include "net/replication/shared_drops.h"

namespace vt {

SharedDrops* SharedDrops::me = nullptr;

SharedDrops::SharedDrops() : Node3D("SharedDrops") {
  if (!me) me = this;
}
SharedDrops::~SharedDrops() {
  if (me == this) me = nullptr;
}
int SharedDrops::dropped(SharedDropNode* node, const std::string& item, int64_t count) {
  return me ? me->own(node, item, count) : 0;
}
int SharedDrops::own(SharedDropNode*, const std::string&, int64_t) { return 0; }
void SharedDrops::build(bool) {}
bool SharedDrops::on_packet(int, const Json&) { return false; }
void SharedDrops::peer_joined(int) {}
void SharedDrops::peer_left(int) {}
void SharedDrops::clear() {}
void SharedDrops::step(double) {}
const SharedDrops::Ghost* SharedDrops::ghost(int, int64_t) const { return nullptr; }
int64_t SharedDrops::released(const std::string&) const { return 0; }
void SharedDrops::enter_tree() {}
void SharedDrops::exit_tree() {}
void SharedDrops::physics_process(double dt) { step(dt); }

}  // namespace vt
