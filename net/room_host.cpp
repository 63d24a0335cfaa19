#include "net/room_host.h"

#include <algorithm>
#include <vector>

#include "engine/core/log.h"
#include "net/net.h"

namespace vt {

bool RoomHost::_silent(int peer, double now) const {
  // Its silence counts from when it first stood next in line here: none can speak as host before.
  double& h = _heard[peer];
  if (_reached.insert(peer).second) h = std::max(h, now);
  return now - h > SILENT;
}

int RoomHost::host(double now) const {
  if (!net || net->my_peer == 0 || !net->in_world()) return 0;
  // The relay's ids are in the order it let players in: the smallest present id came first.
  for (int p : net->peers())  // ascending
    if (p < net->my_peer && !_refused.count(p) && !_silent(p, now)) return p;
  return net->my_peer;
}

bool RoomHost::is_host(double now) const { return net && net->my_peer != 0 && host(now) == net->my_peer; }

bool RoomHost::silent_before_host(int peer, double now) const {
  if (!net || _refused.count(peer) || peer == net->my_peer) return false;
  const std::vector<int> present = net->peers();
  if (std::find(present.begin(), present.end(), peer) == present.end()) return false;
  return peer < host(now) && _silent(peer, now);
}

void RoomHost::heard(int peer, double now) { _heard[peer] = now; }

void RoomHost::refuse(int peer, const std::string& why) {
  if (!_refused.insert(peer).second) return;
  log_warn(strf("RoomHost: peer %d sent an impossible %s state (%s); it hosts the room's %ss no more", peer,
                _what.c_str(), why.c_str(), _what.c_str()));
}

void RoomHost::left(int peer) {
  _heard.erase(peer);
  _reached.erase(peer);
  _refused.erase(peer);  // the relay never hands its id out again
}

void RoomHost::left_room() {
  _heard.clear();
  _reached.clear();
  _refused.clear();
}

}  // namespace vt
