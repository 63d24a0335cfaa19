/*
 * Keeps one connection per peer id in an ordered map that owns them, and passes sends, polls and
 * closing on to them. Ids start at 1 because send() takes 0 to mean everyone.
 */
#include "engine/net/webrtc_mesh.h"

namespace vt {

WebRtcPeer* WebRtcMesh::add_peer(int id, std::unique_ptr<WebRtcPeer> conn) {
  if (!conn || id <= 0) return nullptr;
  // Closes the older connection first; a pointer that peer() gave for it dangles from here on.
  remove_peer(id);
  WebRtcPeer* raw = conn.get();
  _peers[id] = std::move(conn);
  return raw;
}

void WebRtcMesh::remove_peer(int id) {
  auto it = _peers.find(id);
  if (it == _peers.end()) return;
  it->second->close();
  _peers.erase(it);
}

WebRtcPeer* WebRtcMesh::peer(int id) const {
  auto it = _peers.find(id);
  return it == _peers.end() ? nullptr : it->second.get();
}

std::vector<int> WebRtcMesh::peer_ids() const {
  std::vector<int> ids;
  for (auto& [id, p] : _peers) ids.push_back(id);
  return ids;
}

bool WebRtcMesh::connected(int id) const {
  WebRtcPeer* p = peer(id);
  return p && p->channel_open(WebRtcPeer::CHANNEL_RELIABLE) && p->channel_open(WebRtcPeer::CHANNEL_UNRELIABLE);
}

bool WebRtcMesh::send(int id, const Bytes& data, bool reliable) {
  int ch = reliable ? WebRtcPeer::CHANNEL_RELIABLE : WebRtcPeer::CHANNEL_UNRELIABLE;
  if (id != 0) {
    WebRtcPeer* p = peer(id);
    return p && p->send(ch, data);
  }
  bool any = false;
  // send() stands left of || so that one success doesn't skip the remaining peers.
  for (auto& [pid, p] : _peers)
    if (p->channel_open(ch)) any = p->send(ch, data) || any;
  return any;
}

void WebRtcMesh::poll(std::vector<Event>& out) {
  std::vector<WebRtcPeer::Event> ev;
  // Events come grouped by peer, in rising id order.
  for (auto& [id, p] : _peers) {
    ev.clear();
    p->poll(ev);
    for (auto& e : ev) out.push_back(Event{id, std::move(e)});
  }
}

void WebRtcMesh::close() {
  for (auto& [id, p] : _peers) p->close();
  _peers.clear();
}

}  // namespace vt
