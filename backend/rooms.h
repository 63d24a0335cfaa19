#pragma once
// Rooms for direct play and the signalling mailboxes between their players.
// A player is in at most one room and keeps its place with a heartbeat; the service names every
// message's sender itself, so a player speaks only for its own account and its own peer id, and
// only to players of its own room.
#include <cstdint>
#include <string>

#include "backend/reply.h"
#include "backend/store.h"

namespace vt {

class Rooms {
 public:
  static constexpr int64_t MAX_PLAYERS = 16;
  static constexpr int64_t MEMBER_STALE = 45;  // three missed heartbeats of 15 s
  static constexpr int64_t LEFT_GRACE = 30;    // a farewell may still go out this long after leaving
  static constexpr int64_t MAIL_STALE = 120;
  static constexpr int64_t MAX_MAIL = 256;     // waiting messages per mailbox
  static constexpr size_t MAX_PAYLOAD = 16384;
  static constexpr int64_t MAX_LOBBIES = 64;   // public rooms per mode and region

  explicit Rooms(Store& store) : _store(store) {}

  Reply join_room(const std::string& uid, const Json& args);
  Reply join_public(const std::string& uid, const Json& args);
  Reply leave_room(const std::string& uid);
  Reply room_heartbeat(const std::string& uid);
  Reply rtc_send(const std::string& uid, const Json& args);
  // The messages waiting for uid, oldest first. With "p_ref" (the taker's reference for this take)
  // a repeat of the reference gets the same messages, and "p_done" names the last take the taker
  // has stored; a take of its own made after that one and never stored comes along with the next.
  // Without "p_ref" the messages are gone once answered.
  Reply rtc_take(const std::string& uid, const Json& args);

 private:
  Store& _store;
  // Puts uid into room (leaving any other), within one transaction.
  Reply enter(const std::string& uid, const std::string& room, const std::string& name);
  int64_t members(const std::string& room);
};

}  // namespace vt
