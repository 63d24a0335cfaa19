#pragma once
// Per-account standing: whether an account is a bug hunter and how many bugs it reported (kept in
// the "bug_hunters" table, which the operator fills), and the log of moderators opening their menu.
#include <string>

#include "backend/reply.h"
#include "backend/store.h"

namespace vt {

class Players {
 public:
  static constexpr int64_t MAX_BUGS = 100000;
  static constexpr int64_t LOG_GAP = 60;  // seconds between two log lines of one account

  explicit Players(Store& store) : _store(store) {}

  Reply is_bug_hunter(const std::string& uid);
  Reply bug_hunter_count(const std::string& uid);
  // The signed-in account that opened the moderator menu, under the name it shows.
  Reply log_moderator(const std::string& uid, const Json& args);

 private:
  Store& _store;
};

}  // namespace vt
