#pragma once
// The relay protocol that the game's connection service (Net) and the relay server (GameServer)
// speak, and the few room-message types that either of them reads itself. Every message is one
// value in the compact byte serialisation: a dictionary whose key KIND ("k") names an envelope
// kind, or the raw pair [peer id, packed avatar state bytes]. Room messages between players are
// dictionaries whose key TYPE ("t") names their type; the relay carries them inside "to"/"from".
#include <cstddef>

#include "engine/core/json.h"

namespace vt::protocol {

inline constexpr const char* VERSION = "vt-net-2";  // both sides send it in the handshake
inline constexpr int NUMBER = 5;                     // the protocol number of this build
inline constexpr int NUMBER_UNSAID = 2;              // a hello without a number is this old

inline constexpr int DEFAULT_PORT = 7777;
inline constexpr size_t MAX_MESSAGE = 16384;  // bytes of one serialised message, either way
inline constexpr int CLIENT_RATE = 200;       // messages a client takes from one sender a second
inline constexpr int SERVER_RATE = 240;       // messages the relay takes from one connection a second
inline constexpr int ROOM_MAX = 16;           // players in a room (spectators not counted)
inline constexpr size_t MAX_FRIENDS = 200;    // ids kept of a friend list or a presence query
inline constexpr size_t RAW_MAX = 64;         // bytes of the packed avatar state in a raw pair
inline constexpr size_t ROOM_CHARS = 16;      // characters kept of a room name
inline constexpr size_t NAME_CHARS = 12;      // characters kept of a display name
inline constexpr size_t USER_CHARS = 64;      // characters kept of an account id
inline constexpr const char* DEFAULT_NAME = "MONKE";
inline constexpr const char* ANY_ROOM = "*";  // a spectator's hello: the relay's busiest room

inline constexpr const char* KIND = "k";  // key of an envelope's kind
inline constexpr const char* TYPE = "t";  // key of a room message's type

// Envelope kinds, keyed KIND.
namespace kind {
// Client to relay.
inline constexpr const char* HI = "hi";          // "ver", "pv", "room", "name", "user", "fr"; spectators "spec"; "tok"
inline constexpr const char* TO = "to";          // "p" target peer (0: the room), "d" the room message
inline constexpr const char* PING = "ping";      // "n" the sender's ping number
inline constexpr const char* FRIENDS = "fr";     // "l" the friend account ids
inline constexpr const char* PROFILE = "prof";   // "p" the player's profile record
// Both ways.
inline constexpr const char* WHERE = "where";    // asking: "user", "ask" ids, "tok"; answer: "l" id -> {"room", "name"}
inline constexpr const char* INVITE = "inv";     // asking: "to" the friend; to the friend: "from", "name", "room"
inline constexpr const char* DECLINE = "inv_no"; // asking: "to" the inviter; to the inviter: "from", "name"
// Relay to client.
inline constexpr const char* HELLO = "hello";    // "ver", "peer", "peers" [{"peer", "name", "user"}], "mod", "pv"; spectators "spec", "room"
inline constexpr const char* OLD = "old";        // "ver" the relay's, "yours" the client's: refused, then closed
inline constexpr const char* FULL = "full";      // no fields: the room is full or unnamed, then closed
inline constexpr const char* NO_SPECTATOR = "nospec";  // "why": "mod" or "empty", then closed
inline constexpr const char* JOIN = "join";      // "peer", "name", "user" of a newcomer
inline constexpr const char* LEFT = "left";      // "peer" that left
inline constexpr const char* WATCH = "watch";    // "n" spectators in the room
inline constexpr const char* FROM = "from";      // "p" the sender's peer, "d" the room message
inline constexpr const char* AFK = "afk";        // no fields: the idle kick, then closed
inline constexpr const char* PONG = "pong";      // "n" as in the ping
inline constexpr const char* INVITE_SENT = "inv_sent";  // "to" the invited id, "ok" whether anybody got it
inline constexpr const char* MOD = "mod";        // "ok" the moderator login check's result
inline constexpr const char* STATS = "stats";    // "l" [peer, round-trip ms, loss %] per player
inline constexpr const char* BOOST = "boost";    // "b" [{"kind", "mult", "ends_unix", "left"}]
}  // namespace kind

// Room-message types, keyed TYPE, that the transport itself reads.
namespace type {
inline constexpr const char* DIRECT_PING = "_pi";  // "n": a ping over a direct connection
inline constexpr const char* DIRECT_PONG = "_po";  // "n": its answer
// Moderator-only when their fields say so; the relay's gate and the peers' own check read them.
inline constexpr const char* VANISH = "van";       // "on" turning invisible
inline constexpr const char* GIANT = "gm";         // commands of the giant monke
inline constexpr const char* GIANT_STATE = "gms";  // the giant monke's state
inline constexpr const char* EFFECT = "fx";        // "g" ghost look, "s" body scale
inline constexpr const char* PLATFORM = "plat";    // "p" a placed platform (none: removed)
inline constexpr const char* DRONE = "drone";      // "x" the streaming drone's pose (null: hidden)
inline constexpr const char* HIT = "hit";          // "v" the knock on another player
}  // namespace type

// Body scales a potion gives (besides 1, the normal size): any player may announce these.
inline constexpr double POTION_SCALES[7] = {0.125, 0.25, 0.5, 2.0, 4.0, 8.0, 2.5};
// The longest knock any player may send another; longer ones are a moderator's.
inline constexpr double HIT_MAX = 18.5;

// Whether a room message is a moderator's alone: the relay refuses it from anybody it has not
// verified as a moderator, and a client takes it on a direct link only from a listed moderator.
// One rule for both sides, so what the relay passes a client also accepts.
bool mod_only(const Json& d);

// Key that marks a room message as a repeat (an unchanged pose sent again): it is no activity, so
// it never keeps its sender from the idle kick.
inline constexpr const char* REPEAT = "r";

// A whole-number field (a peer id, a port, a count) as an int; def when it is none or lies
// outside the int range.
inline int int_field(const Json& v, int def = 0) {
  auto w = json_whole(v, JsonReals::whole);
  return w && *w >= -2147483647 && *w <= 2147483647 ? static_cast<int>(*w) : def;
}

}  // namespace vt::protocol
