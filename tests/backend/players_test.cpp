// Per-account standing (bug hunters) and the moderator log of the relay servers.
#include <gtest/gtest.h>

#include "backend_process.h"

using namespace vt;
using namespace vt::test;

TEST(BackendPlayers, BugHuntersComeFromTheOperatorsTable) {
  BackendProcess b;
  ASSERT_TRUE(b.start());
  Session hunter = b.signup(), other = b.signup(), many = b.signup();
  EXPECT_EQ(b.rpc("is_bug_hunter", Json::object(), hunter.access).body, Json(false));
  // The table is written directly in the database while the backend is down; the restart then
  // shows that the stored rows are what counts.
  ASSERT_TRUE(b.stop());
  ASSERT_TRUE(db_exec(b.db_path(), "INSERT INTO bug_hunters(uid, bugs) VALUES('" + hunter.uid + "', 7), ('" +
                                       many.uid + "', 250000)"));
  ASSERT_TRUE(b.start());
  // Sessions outlive the restart.
  EXPECT_EQ(b.rpc("is_bug_hunter", Json::object(), hunter.access).body, Json(true));
  EXPECT_EQ(b.rpc("bug_hunter_count", Json::object(), hunter.access).body, Json(7));
  // The stored 250000 comes back as 100000: the reported count is capped, while 7 above passes
  // unchanged.
  EXPECT_EQ(b.rpc("bug_hunter_count", Json::object(), many.access).body, Json(100000));
  EXPECT_EQ(b.rpc("is_bug_hunter", Json::object(), other.access).body, Json(false));
  // An account without a row gets false and 0 rather than an error; only the missing login below
  // is refused.
  EXPECT_EQ(b.rpc("bug_hunter_count", Json::object(), other.access).body, Json(0));
  EXPECT_EQ(b.rpc("is_bug_hunter", Json::object(), "").status, 401);
}

TEST(BackendPlayers, ModeratorLogTakesASignedInPlayerOncePerMinute) {
  BackendProcess b;
  ASSERT_TRUE(b.start());
  Session s = b.signup(), other = b.signup();
  struct Case {
    const char* what;
    Json args;
    std::string bearer;
    int status;
  } cases[] = {
      {"no login", Json{{"p_name", "MODDY"}}, "", 401},
      {"dead login", Json{{"p_name", "MODDY"}}, "dead", 401},
      {"name of the wrong type", Json{{"p_name", 5}}, s.access, 400},
      {"first open", Json{{"p_name", "A MODERATOR WITH A VERY LONG NAME"}}, s.access, 204},
      {"again at once: answered, not logged", Json{{"p_name", "AGAIN"}}, s.access, 204},
      {"another player", Json{{"p_name", "SOLO"}}, other.access, 204},
  };
  // The cases share one backend and run in order: "again at once" means something only because
  // "first open" has just logged the same account.
  for (const Case& c : cases) EXPECT_EQ(b.rpc("log_moderator", c.args, c.bearer).status, c.status) << c.what;
  // Three of the six calls are refused and the immediate repeat adds no row, which leaves one row
  // for each of the two players.
  EXPECT_EQ(db_int(b.db_path(), "SELECT COUNT(*) FROM moderator_log"), 2);
  // The name sent has 33 characters and is stored cut to 24.
  EXPECT_EQ(db_int(b.db_path(), "SELECT LENGTH(name) FROM moderator_log WHERE uid = '" + s.uid + "'"), 24);
  // A minute later the same account is logged again.
  ASSERT_TRUE(b.stop());
  // Moving the stored times back 61 seconds puts the entries just past the one-minute limit
  // without the test having to wait.
  ASSERT_TRUE(db_exec(b.db_path(), "UPDATE moderator_log SET at = at - 61"));
  ASSERT_TRUE(b.start());
  // The count below is 2: the first entry, now aged, and this one.
  EXPECT_EQ(b.rpc("log_moderator", Json{{"p_name", "LATER"}}, s.access).status, 204);
  EXPECT_EQ(db_int(b.db_path(), "SELECT COUNT(*) FROM moderator_log WHERE uid = '" + s.uid + "'"), 2);
}
