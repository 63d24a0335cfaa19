#pragma once
// PresenceService: friends and invitations for Net. It asks a relay server where the saved friends
// are (on the room's own link, or over a one-shot link when outside a dedicated room), follows a
// friend into the friend's room, and sends, takes, accepts and declines invitations through the
// relay. The answers land in Net's `presence` and `invites`.
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/pending.h"

namespace vt {

class Net;

class PresenceService {
 public:
  explicit PresenceService(Net& net) : _net(net) {}

  std::vector<std::string> friend_ids() const;
  void sync_friends();
  Json friends_server() const;
  Pending<Json> refresh(std::vector<std::string> ids, bool use_friends);
  Pending<bool> join_friend(const std::string& uid);
  Pending<bool> join_room(const std::string& room_name, const Json& server);
  bool invite(const std::string& uid);
  Pending<bool> accept_invite(const std::string& uid);
  void decline_invite(const std::string& uid);

  // The relay's answers: a "where" list, an invitation.
  void take_presence(const Json& l);
  void take_invite(const Json& m);

 private:
  Task _presence_task(std::vector<std::string> ids, Pending<Json> out);
  Task _friend_task(std::string uid, Pending<bool> out);

  Net& _net;
  bool _running = false;
};

}  // namespace vt
