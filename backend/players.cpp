/*
 * Looks up one account's bug-hunter standing and appends to the moderator log, with the store as
 * the only state. Both lookups follow one pattern: a step that finds no row gives a plain false or
 * 0, and q.ok() then tells that apart from a failed read, which answers 500.
 */
#include "backend/players.h"

#include "backend/params.h"
#include "engine/core/text.h"
#include "engine/core/time.h"

namespace vt {

Reply Players::is_bug_hunter(const std::string& uid) {
  Stmt q = _store.prepare("SELECT 1 FROM bug_hunters WHERE uid = ? AND bugs > 0");
  q.bind(1, uid);
  bool yes = q.step();
  if (!q.ok()) return Reply::error(500, "lookup failed");
  return Reply::json(Json(yes));
}

Reply Players::bug_hunter_count(const std::string& uid) {
  Stmt q = _store.prepare("SELECT bugs FROM bug_hunters WHERE uid = ?");
  q.bind(1, uid);
  int64_t n = q.step() ? q.col_int(0) : 0;
  if (!q.ok()) return Reply::error(500, "lookup failed");
  return Reply::json(Json(std::clamp<int64_t>(n, 0, MAX_BUGS)));
}

Reply Players::log_moderator(const std::string& uid, const Json& args) {
  auto name = Params::text(args, "p_name", 256);
  if (!name) return Reply::error(400, "bad p_name");
  int64_t now = static_cast<int64_t>(Time::unix_time());
  // One line per account and LOG_GAP: a client that calls in a loop cannot grow the log without end.
  bool ok = _store.transact([&] {
    // Inside the gap the SELECT yields no row and nothing is inserted: after a line at 1000, a
    // call at 1059 adds none and one at 1060 does.
    return _store
        .prepare("INSERT INTO moderator_log(uid, name, at) SELECT ?, ?, ? "
                 "WHERE NOT EXISTS (SELECT 1 FROM moderator_log WHERE uid = ? AND at > ?)")
        .bind(1, uid)
        .bind(2, text_cut(*name, 24))
        .bind(3, now)
        .bind(4, uid)
        .bind(5, now - LOG_GAP)
        .exec();
  });
  if (!ok) return Reply::error(500, "could not log");
  return Reply::empty();
}

}  // namespace vt
