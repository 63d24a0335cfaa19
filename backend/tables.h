#pragma once
// The readable tables under /rest/v1/: "app_config" (the published settings, among them the
// minimum client build) and "game_servers" (relay servers that sent a heartbeat lately), read
// with the query forms select=, <column>=<op>.<value>, order=<column>.<asc|desc> and limit=.
#include <map>
#include <string>

#include "backend/reply.h"
#include "backend/store.h"

namespace vt {

class Tables {
 public:
  // A server drops off the list when its heartbeats stop for this long (three missed beats).
  static constexpr int64_t SERVER_STALE = 60;
  static constexpr int64_t MAX_ROWS = 1000;

  using Query = std::multimap<std::string, std::string>;

  explicit Tables(Store& store) : _store(store) {}

  // Puts the minimum client build into app_config unless the operator already set one.
  bool seed(int64_t min_version);
  Reply get(const std::string& table, const Query& query);
  // rpc server_heartbeat: lists (or refreshes) the calling relay server.
  Reply server_heartbeat(const Json& args, const std::string& remote_addr);

 private:
  Store& _store;
};

}  // namespace vt
