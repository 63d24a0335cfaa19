#pragma once
// SignalChannel: how a direct room is joined and how its connection offers, answers and candidates
// travel: through the backend's room and mailbox procedures, or through files on this machine.
// Mailbox rows are {"from": the sender's account id as the channel knows it, "payload": message}.
#include <string>

#include "engine/core/json.h"
#include "engine/core/pending.h"

namespace vt {

// What a join asks the room service for: the private room of a code, or a public lobby.
struct RoomAsk {
  bool lobby = false;  // a public lobby; else the private room of code
  std::string code;    // as typed
  std::string name;    // the player's display name
  std::string mode;    // a public lobby's game mode
  std::string region;
  bool competitive = false;

  static RoomAsk private_room(const std::string& code, const std::string& name) {
    RoomAsk a;
    a.code = code;
    a.name = name;
    return a;
  }
  static RoomAsk public_lobby(const std::string& name, const std::string& mode, const std::string& region,
                              bool competitive) {
    RoomAsk a;
    a.lobby = true;
    a.name = name;
    a.mode = mode;
    a.region = region;
    a.competitive = competitive;
    return a;
  }
};

class SignalChannel {
 public:
  // service_kicks: whether a "kick" row can come from the room service itself.
  explicit SignalChannel(bool service_kicks) : _service_kicks(service_kicks) {}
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
  virtual Pending<Json> join(const RoomAsk& ask) = 0;
  virtual void leave() = 0;
  virtual void heartbeat() = 0;
  virtual void send(const std::string& to, const Json& payload) = 0;
  // Every waiting row of the own mailbox, taken out of it.
  virtual Pending<Json> take() = 0;
  // Whether a "kick" row can come from the room service itself. A row that names a player's account
  // as its sender is never a room-service kick.
  bool carries_service_kicks() const { return _service_kicks; }

 private:
  bool _service_kicks;
};

}  // namespace vt
