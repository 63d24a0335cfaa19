#include "net/replication/monke_lift.h"

#include "net/replication/remote_monke.h"

namespace vt {

bool MonkeLift::size_ok(float bigger, float smaller) { return bigger >= RATIO * smaller - 0.001f; }
void MonkeLift::tick(double, const Remotes&) {}
bool MonkeLift::on_packet(int, const Json&, RemoteMonke*, const Remotes&) { return false; }
void MonkeLift::peer_left(int, const Remotes&) {}
void MonkeLift::clear() {}
int MonkeLift::grab_target(const Vec3&, const Remotes&) const { return 0; }
bool MonkeLift::can_be_lifted(const RemoteMonke*, int) const { return false; }
void MonkeLift::_release(int, const Vec3&, const Remotes&) {}
void MonkeLift::_drop(int, const Remotes&) {}
void MonkeLift::_let_go(const Vec3&) {}
void MonkeLift::_carried(double, const Remotes&) {}

}  // namespace vt
