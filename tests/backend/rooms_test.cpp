// Rooms for direct play and the signalling mailboxes: peer ids, limits, and who may say what.
#include <gtest/gtest.h>

#include "backend_process.h"

using namespace vt;
using namespace vt::test;

namespace {

// Each test gets its own fixture and so its own backend process, which means room codes and peer
// ids never carry over between tests. The helpers return only the answer's body; tests that care
// about the HTTP status call b.rpc directly.
class Rooms : public ::testing::Test {
 protected:
  BackendProcess b;
  void SetUp() override { ASSERT_TRUE(b.start()); }
  // Code and name are Json rather than strings, so a test can also send null.
  Json join(const Session& s, const Json& code, const Json& name = "Monke") {
    return b.rpc("join_room", Json{{"p_code", code}, {"p_name", name}}, s.access).body;
  }
  Json send(const Session& from, const std::string& to, const Json& payload) {
    return b.rpc("rtc_send", Json{{"p_to", to}, {"p_payload", payload}}, from.access).body;
  }
  Json take(const Session& s) { return b.rpc("rtc_take", Json::object(), s.access).body; }
  Json take(const Session& s, const std::string& ref, const std::string& done = "") {
    Json args{{"p_ref", ref}};
    // An empty done leaves p_done out of the request altogether instead of sending an empty
    // string.
    if (!done.empty()) args["p_done"] = done;
    return b.rpc("rtc_take", args, s.access).body;
  }
};

}  // namespace

TEST_F(Rooms, CodeRoomsGiveLowestFreePeerIdsAndListTheOthers) {
  Session a = b.signup(), c = b.signup(), d = b.signup(), e = b.signup();
  Json ja = join(a, "abc", "Alpha");
  EXPECT_TRUE(jbool(ja, "ok"));
  EXPECT_EQ(jstr(ja, "room"), "P:ABC");
  // Ids handed to players start at 2; the first one in does not get 1.
  EXPECT_EQ(jint(ja, "peer_id"), 2);
  EXPECT_EQ(jget(ja, "peers").size(), 0u);

  Json jc = join(c, " Abc ", "A very long monke name");
  // " Abc " is trimmed and upper-cased, so it leads to the same room as "abc".
  EXPECT_EQ(jstr(jc, "room"), "P:ABC");
  EXPECT_EQ(jint(jc, "peer_id"), 3);
  ASSERT_EQ(jget(jc, "peers").size(), 1u);
  // The list holds those who were there before and leaves out the player who is joining.
  EXPECT_EQ(jget(jc, "peers")[0], (Json{{"peer_id", 2}, {"user_id", a.uid}, {"name", "Alpha"}}));

  Json jd = join(d, "ABC", nullptr);
  EXPECT_EQ(jint(jd, "peer_id"), 4);
  ASSERT_EQ(jget(jd, "peers").size(), 2u);
  // "A very long monke name" is cut to its first 12 characters, and the space at the end is kept.
  EXPECT_EQ(jstr(jget(jd, "peers")[1], "name"), "A very long ");

  // A freed id is given out again; a player is only ever in one room.
  EXPECT_TRUE(jbool(b.rpc("leave_room", Json::object(), a.access).body, "ok"));
  EXPECT_FALSE(jbool(b.rpc("room_heartbeat", Json::object(), a.access).body, "in_room", true));
  EXPECT_TRUE(jbool(b.rpc("room_heartbeat", Json::object(), c.access).body, "in_room"));
  // The room still holds 3 and 4, so the lowest free id is the 2 that was just given up.
  EXPECT_EQ(jint(join(e, "abc"), "peer_id"), 2);
  // Joining a second room takes e out of the first. That is why a, coming back below, sees two
  // others and not three.
  EXPECT_EQ(jstr(join(e, "other"), "room"), "P:OTHER");
  EXPECT_EQ(jget(join(a, "abc"), "peers").size(), 2u);

  for (const Json& bad : {Json(""), Json("   "), Json("a b"), Json("no!"), Json(5)}) {
    HttpResult r = b.rpc("join_room", Json{{"p_code", bad}, {"p_name", "x"}}, a.access);
    // Either form of refusal will do: a plain 400, or a normal answer whose reason is bad_code.
    EXPECT_TRUE(r.status == 400 || jstr(r.body, "reason") == "bad_code") << bad;
  }
  EXPECT_EQ(b.rpc("join_room", Json{{"p_code", "abc"}}, "").status, 401);
}

TEST_F(Rooms, NamesAreCutByCharacters) {
  Session a = b.signup(), c = b.signup();
  std::string long_name;
  for (int i = 0; i < 14; ++i) long_name += "\xc3\x84";  // two bytes each
  join(a, "NAMES", long_name);
  Json peers = jget(join(c, "NAMES"), "peers");
  ASSERT_EQ(peers.size(), 1u);
  // The 14 letters take 28 bytes. The expected 24 bytes are 12 whole letters; a limit counted in
  // bytes would have kept only 6.
  EXPECT_EQ(jstr(peers[0], "name"), long_name.substr(0, 24));
  EXPECT_EQ(b.rpc("join_room", Json{{"p_code", "NAMES"}, {"p_name", "tab\tname"}}, a.access).status, 400);
}

TEST_F(Rooms, ARoomHoldsSixteenPlayers) {
  std::vector<Session> s;
  // One session more than the room holds, so the last join has to meet the limit.
  for (int i = 0; i < 17; ++i) s.push_back(b.signup());
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(jbool(join(s[i], "FULL"), "ok")) << i;
  Json last = join(s[16], "FULL");
  EXPECT_FALSE(jbool(last, "ok", true));
  EXPECT_EQ(jstr(last, "reason"), "full");
}

TEST_F(Rooms, PublicLobbiesByModeAndRegion) {
  struct Case {
    const char* mode;
    bool competitive;
    const char* prefix;
  } cases[] = {{"store", false, "S:"}, {"casual", false, "C:"}, {"classic", false, "K:"},
               {"classic", true, "B:"}, {"hunt", false, "F:"},   {"hunt", true, "G:"}};
  for (const Case& c : cases) {
    Session x = b.signup(), y = b.signup();
    Json args{{"p_name", "M"}, {"p_mode", c.mode}, {"p_region", "EU"}, {"p_competitive", c.competitive}};
    // The two calls run in the order written, so x opens the lobby and y then finds exactly one
    // peer in it.
    Json jx = b.rpc("join_public", args, x.access).body, jy = b.rpc("join_public", args, y.access).body;
    ASSERT_TRUE(jbool(jx, "ok")) << c.mode;
    std::string room = jstr(jx, "room");
    EXPECT_EQ(room.substr(0, 2), c.prefix);
    EXPECT_LE(room.size(), 16u);
    EXPECT_EQ(jstr(jy, "room"), room) << "players of one lobby kind meet";
    EXPECT_EQ(jget(jy, "peers").size(), 1u);
  }
  Session z = b.signup();
  // The casual lobby for EU still has its two players from the loop, so an empty list here shows
  // that the region alone separates them.
  Json other = b.rpc("join_public", Json{{"p_mode", "casual"}, {"p_region", "US"}, {"p_competitive", false}}, z.access).body;
  EXPECT_EQ(jget(other, "peers").size(), 0u) << "regions keep apart";
  // p_competitive must be a real boolean; the string "yes" is refused.
  EXPECT_EQ(b.rpc("join_public", Json{{"p_mode", "casual"}, {"p_competitive", "yes"}}, z.access).status, 400);
}

TEST_F(Rooms, SignalsReachRoomMatesInOrderAndOnlyInTheSendersOwnName) {
  Session a = b.signup(), c = b.signup(), outsider = b.signup(), stranger = b.signup();
  // Signals have to carry the sender's own peer id, so both ids are kept: pa for valid messages,
  // pc for the forged one.
  int64_t pa = jint(join(a, "SIG"), "peer_id");
  int64_t pc = jint(join(c, "SIG"), "peer_id");
  join(stranger, "ELSEWHERE");

  // Two valid messages go in before the refusals, so the later take can show both their order and
  // that nothing else was stored.
  EXPECT_TRUE(jbool(send(a, c.uid, Json{{"kind", "offer"}, {"peer", pa}, {"name", "A"}, {"sdp", "v=0"}}), "ok"));
  EXPECT_TRUE(jbool(send(a, c.uid, Json{{"kind", "ice"}, {"peer", pa}, {"media", "0"}, {"index", 0}, {"cand", "c"}}), "ok"));

  struct Refusal {
    const char* what;
    const Session* from;
    std::string to;
    Json payload;
    const char* reason;
  } refusals[] = {
      {"another peer's id", &a, c.uid, Json{{"kind", "offer"}, {"peer", pc}, {"sdp", "x"}}, "peer"},
      {"no peer id", &a, c.uid, Json{{"kind", "offer"}, {"sdp", "x"}}, "peer"},
      {"a kick from a player", &a, c.uid, Json{{"kind", "kick"}, {"reason", "bye"}}, "kind"},
      {"an unknown kind", &a, c.uid, Json{{"kind", "hello"}, {"peer", pa}}, "kind"},
      {"to someone in another room", &a, stranger.uid, Json{{"kind", "offer"}, {"peer", pa}}, "not_in_room"},
      {"from someone in no room", &outsider, c.uid, Json{{"kind", "offer"}, {"peer", 2}}, "not_in_room"},
      {"to oneself", &a, a.uid, Json{{"kind", "offer"}, {"peer", pa}}, "not_in_room"},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(jstr(send(*r.from, r.to, r.payload), "reason"), r.reason) << r.what;
  EXPECT_EQ(b.rpc("rtc_send", Json{{"p_to", c.uid}, {"p_payload", "text"}}, a.access).status, 400);
  // The sdp alone is 17000 characters, and the size refusal comes as an HTTP status rather than as
  // a reason in the body.
  EXPECT_EQ(b.rpc("rtc_send",
                  Json{{"p_to", c.uid}, {"p_payload", Json{{"kind", "offer"}, {"peer", pa}, {"sdp", std::string(17000, 'x')}}}},
                  a.access)
                .status,
            413);

  Json got = take(c);
  ASSERT_TRUE(got.is_array());
  // Exactly the two accepted messages arrive, so none of the refused ones reached the mailbox.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(jstr(got[0], "from"), a.uid);
  EXPECT_EQ(jstr(jget(got[0], "payload"), "kind"), "offer");
  EXPECT_EQ(jstr(jget(got[1], "payload"), "kind"), "ice");
  EXPECT_EQ(take(c).size(), 0u) << "taken messages are gone";
  EXPECT_EQ(take(stranger).size(), 0u);

  // Farewells may trail the leave.
  b.rpc("leave_room", Json::object(), a.access);
  // After leaving, a may still send a bye to a former room mate, while the offer on the next line
  // is refused.
  EXPECT_TRUE(jbool(send(a, c.uid, Json{{"kind", "bye"}, {"peer", pa}}), "ok"));
  EXPECT_EQ(jstr(send(a, c.uid, Json{{"kind", "offer"}, {"peer", pa}}), "reason"), "not_in_room");
  got = take(c);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(jstr(jget(got[0], "payload"), "kind"), "bye");
}

TEST_F(Rooms, MailboxesAreBounded) {
  Session a = b.signup(), c = b.signup();
  int64_t pa = jint(join(a, "BOUND"), "peer_id");
  join(c, "BOUND");
  // The index numbers the messages, so the last one taken can be checked to be 255, with none lost
  // or reordered.
  for (int i = 0; i < 256; ++i)
    ASSERT_TRUE(jbool(send(a, c.uid, Json{{"kind", "ice"}, {"peer", pa}, {"index", i}}), "ok")) << i;
  // The 257th message is refused and does not push out an older one: the take below still returns
  // 256.
  EXPECT_EQ(jstr(send(a, c.uid, Json{{"kind", "ice"}, {"peer", pa}}), "reason"), "full");
  Json got = take(c);
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ(jint(jget(got[255], "payload"), "index"), 255);
  // Taking the messages emptied the mailbox, so there is room again.
  EXPECT_TRUE(jbool(send(a, c.uid, Json{{"kind", "ice"}, {"peer", pa}}), "ok"));
}

TEST_F(Rooms, ATakeUnderAReferenceSurvivesALostAnswer) {
  Session a = b.signup(), c = b.signup();
  int64_t pa = jint(join(a, "LOST"), "peer_id");
  join(c, "LOST");
  // Sends one numbered message from a to c, so the checks below can follow single messages by
  // their index.
  auto ice = [&](int i) { return jbool(send(a, c.uid, Json{{"kind", "ice"}, {"peer", pa}, {"index", i}}), "ok"); };
  auto indexes = [](const Json& got) {
    std::vector<int64_t> out;
    for (const Json& m : got) out.push_back(jint(jget(m, "payload"), "index"));
    return out;
  };
  // && evaluates from left to right, so message 0 is sent before message 1.
  ASSERT_TRUE(ice(0) && ice(1));
  Json first = take(c, "t-1");
  ASSERT_EQ(indexes(first), (std::vector<int64_t>{0, 1}));
  // The answer was lost: the repeat gets the same messages; ones sent meanwhile wait.
  ASSERT_TRUE(ice(2));
  EXPECT_EQ(take(c, "t-1"), first);
  // Naming t-1 as done confirms that 0 and 1 arrived, so the new reference gets only message 2.
  EXPECT_EQ(indexes(take(c, "t-2", "t-1")), (std::vector<int64_t>{2})) << "only what came since";
  EXPECT_EQ(take(c, "t-1").size(), 2u) << "a late repeat of a stored take changes nothing";
  // A take whose answer was lost and then forgotten comes along with the next one, once.
  ASSERT_TRUE(ice(3));
  EXPECT_EQ(indexes(take(c, "t-3", "t-2")), (std::vector<int64_t>{3}));
  ASSERT_TRUE(ice(4));
  // Done still names t-2, so t-3 was never confirmed: its message 3 is handed out again, ahead of
  // the new message 4.
  EXPECT_EQ(indexes(take(c, "t-4", "t-2")), (std::vector<int64_t>{3, 4}));
  // With t-4 confirmed and nothing sent since, there is nothing left to hand out.
  EXPECT_EQ(take(c, "t-5", "t-4").size(), 0u);
  EXPECT_EQ(take(c).size(), 0u) << "a take without a reference sees nothing already handed out";

  // Refused are an empty reference, a reference or done of the wrong type, a done without a
  // reference, and a reference of 65 characters.
  for (const Json& bad : {Json{{"p_ref", ""}}, Json{{"p_ref", 5}}, Json{{"p_ref", "ok"}, {"p_done", 3}},
                          Json{{"p_done", "t-5"}}, Json{{"p_ref", std::string(65, 'a')}}})
    EXPECT_EQ(b.rpc("rtc_take", bad, c.access).status, 400) << bad;
}
