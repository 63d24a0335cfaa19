#pragma once
// A user folder whose player has finished the first run already, as every game test but the
// tutorial's own wants: the game then starts at the hub, not on the sky island. Written as the
// game's own older quests file, which the save game takes in when it finds no save.
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/paths.h"
#include "game/progress/quest_state.h"

namespace vt::testing {

inline constexpr const char* FINISHED_FIRST_RUN = R"({"tutorial_island": {"stage": 0, "flags": {"done": true}}})";

// Into a folder given by path (a child process's user folder), unless it holds a save or quests already.
inline void returning_player_in(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.empty() || std::filesystem::exists(dir / "savegame.json", ec) || std::filesystem::exists(dir / "quests.json", ec))
    return;
  std::filesystem::create_directories(dir, ec);
  std::ofstream(dir / "quests.json") << FINISHED_FIRST_RUN;
}

// Into this process's user folder; the quest records read it afresh.
inline void returning_player() {
  QuestState::reset();
  returning_player_in(std::filesystem::path(Paths::user_dir()));
}

}  // namespace vt::testing
