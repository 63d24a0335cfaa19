#pragma once
// ModAccess: who the local account is to the game. A moderator (the list "data/mod_accounts.json")
// gets the wrist menu's powers; a trusted player ("data/trusted_accounts.json") only its fun page.
// Stateless: every answer reads the lists (cached by the files' stamps) and the connection
// service's state at the moment of asking, so powers follow a change of room at once.
//
// Powers are never granted on the client's word alone. On a dedicated link a listed moderator has
// powers only once the relay has verified the login (and the relay grants them only to an entry
// naming the whole account id). Outside a dedicated link (no room, a direct room) nobody checked the
// login: a listed moderator's powers act on the own game only, never on other players.
#include <string>
#include <vector>

namespace vt {

class Net;

class ModAccess {
 public:
  static constexpr const char* MODS_FILE = "data/mod_accounts.json";
  static constexpr const char* TRUSTED_FILE = "data/trusted_accounts.json";

  // What the local account may do now.
  enum class Power {
    NONE,    // not a moderator (or no account, or a relay that has not verified it yet)
    OWN,     // a listed moderator where no relay checks logins: its powers act on its own game
    VERIFIED // a moderator whose login the relay verified: its powers reach the room too
  };

  // The ids of a list text: the strings of at least 8 characters of "uids", in file order; empty
  // when the text is not such an object.
  static std::vector<std::string> parse_uids(const std::string& text);
  // The moderator and trusted lists. A missing file is an empty list; a damaged one too, with one
  // line naming it (said again only when the file changes).
  static std::vector<std::string> uids();
  static std::vector<std::string> trusted_uids();
  // An entry equal to the id, or one of at least 8 characters that the id begins with; ids shorter
  // than 8 characters never match.
  static bool listed(const std::string& id, const std::vector<std::string>& list);

  // The local account id; empty without a connection service.
  static std::string my_uid();
  static Power power();
  static Power power_on(const Net* net);
  // Moderator powers of the local account (on its own game at least).
  static bool allowed() { return power() != Power::NONE; }
  // Whether those powers may reach other players (the relay verified the login).
  static bool reaches_others() { return power() == Power::VERIFIED; }
  // The fun page: a moderator, or a listed trusted player.
  static bool trusted();

  // Where the lists are read from (tests point them at their own files; empty: the game's data).
  static inline std::string mods_path_override;
  static inline std::string trusted_path_override;
  // The connection service asked (tests give their own; none: Net::main).
  static inline Net* net_override = nullptr;
  static Net* service();
};

}  // namespace vt
