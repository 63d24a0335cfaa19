#include "net/replication/leave_beams.h"

namespace vt {

LeaveBeams::LeaveBeams() : Node3D("LeaveBeams") {}
LeaveBeams::~LeaveBeams() = default;
void LeaveBeams::fire(const Vec3&) {}
LeaveBeams::Look LeaveBeams::look_at(double) { return {}; }
std::shared_ptr<Mesh> LeaveBeams::tube() { return nullptr; }
int LeaveBeams::running() const { return 0; }
void LeaveBeams::process(double) {}

}  // namespace vt
