#pragma once
// SignalChannel: how a direct room is joined and how its connection offers, answers and candidates
// travel: through the backend's room and mailbox procedures, or through files on this machine.
// Mailbox rows are {"from": the sender's account id as the channel knows it, "payload": message}.
#include <string>

#include "engine/core/json.h"
#include "engine/core/pending.h"

namespace vt {

class SignalChannel {
 public:
  // Kinds of the mailbox messages, keyed "kind"; every one but KICK names its sender's "peer".
  static constexpr const char* OFFER = "offer";    // "name", "sdp"
  static constexpr const char* ANSWER = "answer";  // "name", "sdp"
  static constexpr const char* ICE = "ice";        // "media", "index", "cand"
  static constexpr const char* BYE = "bye";        // the sender left the room
  static constexpr const char* KICK = "kick";      // "reason": the room service sends this player away

  // The two characters that start a public lobby's room name for a game mode ("store",
  // "casual", "classic" or any other) and the competitive flag.
  static std::string lobby_prefix(const std::string& mode, bool competitive) {
    if (mode == "store") return "S:";
    if (mode == "casual") return "C:";
    if (mode == "classic") return competitive ? "B:" : "K:";
    return competitive ? "G:" : "F:";
  }

  virtual ~SignalChannel() = default;
  // RoomJoinResult: {"ok", "room", "peer_id", "peers": [{"peer_id", "user_id", "name"}], "reason"}.
  virtual Pending<Json> join_code(const std::string& code, const std::string& name) = 0;
  virtual Pending<Json> join_public(const std::string& name, const std::string& mode, const std::string& region,
                                    bool competitive) = 0;
  virtual void leave() = 0;
  virtual void heartbeat() = 0;
  virtual void send(const std::string& to, const Json& payload) = 0;
  // Every waiting row of the own mailbox, taken out of it.
  virtual Pending<Json> take() = 0;
  // Whether a "kick" row can come from the room service itself. A row that names a player's account
  // as its sender is never a room-service kick.
  virtual bool carries_service_kicks() const = 0;
};

}  // namespace vt
