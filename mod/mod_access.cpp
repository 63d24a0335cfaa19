/*
 * Answers what the local account may do, from two account lists on disk and the state of the
 * connection service. Callers ask power() or trusted(); both come down to list_at(), which keeps
 * one parsed copy per path in a static cache.
 */
#include "mod/mod_access.h"

#include <map>
#include <optional>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "net/game_server.h"
#include "net/net.h"

namespace vt {

namespace {

struct ReadList {
  std::optional<int64_t> stamp;
  // Tells an entry not loaded yet from one whose stamp is merely empty; without it a first request
  // could pass for a cache hit.
  bool read = false;
  std::vector<std::string> ids;
};

// The list behind a path, read again only when its stamp changes (the lists are asked each time a
// page is drawn or a button pressed).
std::vector<std::string> list_at(const std::string& path) {
  static std::map<std::string, ReadList> cache;
  ReadList& r = cache[path];
  // The stamp is taken before the text, so a write between the two leaves an older stamp and the
  // next request reads again.
  auto st = Paths::stamp(path);
  if (r.read && st == r.stamp) return r.ids;
  r.read = true;
  r.stamp = st;
  r.ids.clear();
  auto text = Paths::read_text(path);
  if (!text) return r.ids;  // no file: nobody on it
  bool damaged = false;
  r.ids = GameServer::parse_uids(*text, &damaged);
  if (damaged) log_error("ModAccess: " + path + " is no account list ({\"uids\": [...]}); read as an empty list");
  return r.ids;
}

Net* net_now() { return ModAccess::net_override ? ModAccess::net_override : Net::main; }

}  // namespace

std::vector<std::string> ModAccess::parse_uids(const std::string& text) { return GameServer::parse_uids(text); }

bool ModAccess::listed(const std::string& id, const std::vector<std::string>& list) {
  return GameServer::listed(id, list);
}

std::vector<std::string> ModAccess::uids() {
  return list_at(mods_path_override.empty() ? Paths::res(MODS_FILE) : mods_path_override);
}

std::vector<std::string> ModAccess::trusted_uids() {
  return list_at(trusted_path_override.empty() ? Paths::res(TRUSTED_FILE) : trusted_path_override);
}

std::string ModAccess::my_uid() {
  Net* n = net_now();
  return n ? n->my_uid() : "";
}

ModAccess::Power ModAccess::power_on(const Net* n) {
  if (!n) return Power::NONE;
  const std::string id = n->my_uid();
  if (id.empty() || !listed(id, uids())) return Power::NONE;
  // On a dedicated link a listed account with server_mod false gets NONE; the same account on
  // another link gets OWN.
  if (n->link == "dedicated") return n->server_mod ? Power::VERIFIED : Power::NONE;
  return Power::OWN;
}

ModAccess::Power ModAccess::power() { return power_on(net_now()); }

Net* ModAccess::service() { return net_now(); }

bool ModAccess::trusted() {
  if (allowed()) return true;
  const std::string id = my_uid();
  return !id.empty() && listed(id, trusted_uids());
}

}  // namespace vt
