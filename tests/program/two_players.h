#pragma once
// What the two-player tests share beyond the games' harness: the names of the variables through
// which the first process tells the second its role, the servers and the marker folder.
#include "game_player.h"

namespace vt::two_players {

using namespace vt::testing::game;

constexpr const char* ROLE = "VT_TWO_PLAYERS_ROLE";
constexpr const char* RELAY = "VT_TWO_PLAYERS_RELAY";
constexpr const char* BACKEND = "VT_TWO_PLAYERS_BACKEND";
constexpr const char* SHARED = "VT_TWO_PLAYERS_DIR";

}  // namespace vt::two_players
