#include "net/replication/monke_hold.h"

#include "net/replication/remote_monke.h"

namespace vt {

float PeerTouch::local_scale() const { return 1.0f; }
bool PeerTouch::safe(const Vec3&) const { return false; }
bool PeerTouch::knocked() const { return false; }
Vec3 PeerTouch::hand_at(int) const { return Vec3(0.0f); }
bool PeerTouch::grip(int) const { return false; }
void PeerTouch::_send(int, const Json&) const {}
void PeerTouch::_warn(int, const std::string&) {}

void MonkeHold::tick(double, const Remotes&) {}
bool MonkeHold::on_packet(int, const Json&, RemoteMonke*, const Remotes&) { return false; }
void MonkeHold::peer_left(int, const Remotes&) {}
void MonkeHold::clear() {}
std::optional<std::pair<int, int>> MonkeHold::grab_target(const Vec3&, const Remotes&) const { return std::nullopt; }
void MonkeHold::_end(int, const Remotes&, bool) {}

}  // namespace vt
