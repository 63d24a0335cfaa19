// Who is a moderator: the account lists read from real files, the id matching, the power per link
// kind, and the relay's verification on a real relay with the real backend on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>

#include "backend_process.h"
#include "engine/core/atomic_file.h"
#include "mod/mod_access.h"
#include "net/backend.h"
#include "net/game_server.h"
#include "net/net.h"
#include "net_test_env.h"
#include "loopback_net.h"
#include "signed_in_guest.h"

using namespace vt;
using vt::test::run_until;

namespace {

// Points both account lists into the test's own folder. The overrides are static and the
// environment variable belongs to the process, so TearDown has to undo them or they would reach
// the next test.
class ModAccessTest : public vt::test::NetEnv {
 protected:
  void SetUp() override {
    NetEnv::SetUp();
    // Only the paths are set here. Neither file exists until a test calls write(), so each test
    // starts with both lists missing.
    ModAccess::mods_path_override = (dir / "mods.json").string();
    ModAccess::trusted_path_override = (dir / "trusted.json").string();
  }
  void TearDown() override {
    ModAccess::mods_path_override.clear();
    ModAccess::trusted_path_override.clear();
    // Tests aim this at a Net on their own stack, which is already destroyed when TearDown runs.
    ModAccess::net_override = nullptr;
    unsetenv("VT_MOD_ACCOUNTS");
    NetEnv::TearDown();
  }
  void write(const std::string& file, const std::string& text) { AtomicFile::write((dir / file).string(), text); }
  // Builds the object form that parse_uids() accepts: a "uids" key holding an array of strings.
  static Json list(std::vector<std::string> ids) { return Json{{"uids", ids}}; }
};

TEST_F(ModAccessTest, IdsMatchWholeOrByAPrefixOfEightAndJunkIsSkipped) {
  // Of seven entries two survive, in their order: the number, the object, the null and the strings
  // of five and seven characters are dropped without spoiling the rest.
  const auto l = ModAccess::parse_uids(R"({"uids": ["abcdefgh", "short", 5, {"a": 1}, null, "0123456789abcdef", "abcdefg"]})");
  EXPECT_EQ(l, (std::vector<std::string>{"abcdefgh", "0123456789abcdef"}));
  // An entry counts from eight characters on, and then matches any id that begins with it. The
  // direction matters: the id may be longer than the entry, never shorter.
  struct Case {
    const char* what;
    std::string id;
    std::vector<std::string> list;
    bool listed;
  } cases[] = {
      {"seven characters never match, even listed as they are", "abcdefg", {"abcdefg"}, false},
      {"an entry of eight matches itself", "abcdefgh", {"abcdefgh"}, true},
      {"and an id that begins with it", "abcdefgh-and-more", {"abcdefgh"}, true},
      {"but not its first seven characters", "abcdefg", {"abcdefgh"}, false},
      {"nor an id differing in the eighth", "abcdefgX", {"abcdefgh"}, false},
      {"a short entry stands for nothing", "abcdefgh", {"abc"}, false},
      {"an empty id", "", {"abcdefgh"}, false},
      {"a whole long id", "0123456789abcdef", {"x-entry-long", "0123456789abcdef"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(ModAccess::listed(c.id, c.list), c.listed) << c.what;
  // The relay grants powers only to an entry naming the whole id.
  EXPECT_FALSE(GameServer::listed_whole("abcdefgh-and-more", {"abcdefgh"}));
  EXPECT_TRUE(GameServer::listed_whole("abcdefgh-and-more", {"abcdefgh-and-more"}));
  // Equality alone is not enough here either: seven characters are refused though both sides are
  // the same.
  EXPECT_FALSE(GameServer::listed_whole("abcdefg", {"abcdefg"}));
  // Text that does not parse and JSON of the wrong shape both give an empty list, so damage can
  // only take powers away.
  for (const char* bad : {"not json", "[]", R"({"uids": "abcdefgh"})", R"({"other": []})", ""})
    EXPECT_TRUE(ModAccess::parse_uids(bad).empty()) << bad;
}

TEST_F(ModAccessTest, PowerFollowsTheLinkKindAndTheRelaysAnswer) {
  // The three ids differ from their first characters on, so none can match another's entry by
  // prefix.
  const std::string mod = "moderator-account-0001", friendly = "trusted-account-0002", plain = "plain-account-0003";
  write("mods.json", json_text(list({mod})));
  write("trusted.json", json_text(list({friendly})));
  Net net;
  ModAccess::net_override = &net;
  // The lists decide who may have power and the link decides how far it goes. On "dedicated" the
  // game's own list is not enough: server_mod must be true as well. A true server_mod gives
  // nothing to an id missing from mods.json, as the trusted player on a relay shows. A moderator
  // counts as trusted just where it has some power, while an id in trusted.json is trusted on
  // every link tried.
  struct Case {
    const char* what;
    std::string id, link;
    bool server_mod;
    ModAccess::Power power;
    bool trusted;
  } cases[] = {
      {"a moderator with no room: its own game", mod, "", false, ModAccess::Power::OWN, true},
      {"in a direct room: still its own game only", mod, "p2p", false, ModAccess::Power::OWN, true},
      {"on a relay before its answer: nothing", mod, "dedicated", false, ModAccess::Power::NONE, false},
      {"on a relay that verified it: the room too", mod, "dedicated", true, ModAccess::Power::VERIFIED, true},
      {"a trusted player: the fun page only", friendly, "", false, ModAccess::Power::NONE, true},
      {"a trusted player on a relay", friendly, "dedicated", true, ModAccess::Power::NONE, true},
      {"anybody else", plain, "p2p", false, ModAccess::Power::NONE, false},
      {"no account", "", "", false, ModAccess::Power::NONE, false},
  };
  // One Net serves all cases, so each sets all three fields and nothing carries over from the case
  // before.
  for (const Case& c : cases) {
    net.opt.local = c.id;
    net.link = c.link;
    net.server_mod = c.server_mod;
    EXPECT_EQ(ModAccess::power(), c.power) << c.what;
    // allowed() is true for OWN and VERIFIED alike; reaches_others() is true for VERIFIED alone.
    EXPECT_EQ(ModAccess::allowed(), c.power != ModAccess::Power::NONE) << c.what;
    EXPECT_EQ(ModAccess::reaches_others(), c.power == ModAccess::Power::VERIFIED) << c.what;
    EXPECT_EQ(ModAccess::trusted(), c.trusted) << c.what;
  }
  ModAccess::net_override = nullptr;
  // Without the override the lookup falls back to Net::main. It is global, so the old value is
  // kept and put back; with neither set the id is empty and nothing is allowed.
  Net* was = Net::main;
  Net::main = nullptr;
  EXPECT_EQ(ModAccess::my_uid(), "");
  EXPECT_FALSE(ModAccess::allowed());
  EXPECT_FALSE(ModAccess::trusted());
  Net::main = was;
}

TEST_F(ModAccessTest, ADamagedListIsEmptyWithOneLineAndAMissingOneIsQuiet) {
  Net net;
  net.opt.local = "moderator-account-0001";
  ModAccess::net_override = &net;
  EXPECT_TRUE(ModAccess::uids().empty());
  EXPECT_FALSE(ModAccess::allowed());
  EXPECT_FALSE(logged("no account list"));
  write("mods.json", R"({"uids": ["moderator-account-0001")");  // cut off
  // Asked five times about the same damaged file, the reader may complain only once, yet each
  // answer must still be no.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(ModAccess::allowed());
  int said = 0;
  for (auto& l : lines) said += l.find("mods.json is no account list") != std::string::npos ? 1 : 0;
  EXPECT_EQ(said, 1);
  // The repaired file takes effect on the next call, so the earlier failure must not be remembered
  // once the file has changed.
  write("mods.json", json_text(list({"moderator-account-0001"})));
  EXPECT_TRUE(ModAccess::allowed());
}

// Two guests on the real relay: one listed by its whole id, one by the first eight characters of
// its id. The relay verifies both logins, but only the whole id gets powers; only its moderator
// messages reach the room.
TEST_F(ModAccessTest, TheRelayGrantsPowersOnlyToAWholeListedId) {
  vt::test::BackendProcess be;
  ASSERT_TRUE(be.start());
  SceneTree tree;
  Backend* a_acct = vt::test::signed_in_guest(tree, dir, be, "whole");
  Backend* b_acct = vt::test::signed_in_guest(tree, dir, be, "prefix");
  // The second id must be longer than eight characters, or its first eight would be the whole id
  // and both guests would get powers.
  ASSERT_TRUE(a_acct && b_acct && !a_acct->uid.empty() && b_acct->uid.size() > 8);
  const std::string mods = json_text(list({a_acct->uid, b_acct->uid.substr(0, 8)}));
  write("mods.json", mods);
  // The relay gets the same file through the environment that the game reads through its path
  // override, so both sides judge one list by their different rules.
  setenv("VT_MOD_ACCOUNTS", (dir / "mods.json").c_str(), 1);
  auto s = vt::test::loopback_relay();
  s->url = strf("http://127.0.0.1:%d", be.port());
  s->key = vt::test::TEST_KEY;
  GameServer* server = tree.root()->add_child(std::move(s));
  ASSERT_TRUE(server->listening());
  auto client = [&](const std::string& who, Backend* acct) {
    auto n = vt::test::loopback_net(who, server->local_port(), dir);
    // With the local id cleared, the Net takes its id from the signed-in account, which is what
    // the list names.
    n->opt.local.clear();
    n->backend = acct;
    return tree.root()->add_child(std::move(n));
  };
  Net* a = client("whole", a_acct);
  Net* b = client("prefix", b_acct);
  // A refusal is an answer too. Both are awaited below, because before its answer b would have
  // Power::NONE anyway and the check would prove nothing.
  int a_answers = 0, b_answers = 0;
  a->mod_changed.connect(a, [&](bool) { ++a_answers; });
  b->mod_changed.connect(b, [&](bool) { ++b_answers; });
  // Both are listed as the game reads the list, so both send their login.
  EXPECT_TRUE(ModAccess::listed(a->my_uid(), ModAccess::uids()));
  EXPECT_TRUE(ModAccess::listed(b->my_uid(), ModAccess::uids()));
  for (Net* n : {a, b}) {
    Pending<bool> p = n->join_code("MODROOM");
    ASSERT_TRUE(run_until(tree, [&] { return p.ready(); }));
    ASSERT_TRUE(p.value());
    EXPECT_EQ(n->link, "dedicated");
  }
  ASSERT_TRUE(run_until(tree, [&] { return a_answers > 0 && b_answers > 0; }));
  EXPECT_EQ(ModAccess::power_on(a), ModAccess::Power::VERIFIED);
  EXPECT_EQ(ModAccess::power_on(b), ModAccess::Power::NONE);
  EXPECT_TRUE(logged("is listed only by a prefix: no mod powers"));
  // Vanishing from each: only the verified one's reaches the other.
  std::vector<Json> at_a, at_b;
  a->packet.connect(a, [&](int, Json m) { if (m.is_object() && jstr(m, "t") == "van") at_a.push_back(m); });
  b->packet.connect(b, [&](int, Json m) { if (m.is_object() && jstr(m, "t") == "van") at_b.push_back(m); });
  // Each must see the other first; otherwise a message that fails to arrive could just mean that
  // the room was not complete.
  ASSERT_TRUE(run_until(tree, [&] { return a->peers().size() == 1 && b->peers().size() == 1; }));
  b->send(0, Json{{"t", "van"}, {"on", true}}, true);
  a->send(0, Json{{"t", "van"}, {"on", true}}, true);
  ASSERT_TRUE(run_until(tree, [&] { return !at_b.empty(); }));
  // A missing message cannot be waited for. b sent first and a's message has already arrived, and
  // these twenty extra steps give a late one time to show up.
  for (int i = 0; i < 20; ++i) tree.step(0.01);
  EXPECT_TRUE(at_a.empty()) << "the prefix-listed account's vanish was relayed";
  EXPECT_TRUE(logged("mod?  REFUSED van"));

  // The moderator is taken off the relay's list: the relay tells it, and its game knows it has no
  // powers there now.
  std::vector<bool> told;
  // Connected only after the first answer, so the list holds just what the relay says from here
  // on.
  a->mod_changed.connect(a, [&](bool ok) { told.push_back(ok); });
  write("mods.json", json_text(list({b_acct->uid.substr(0, 8)})));
  // Called directly, so the test does not depend on when the relay would look at the file by
  // itself.
  server->reload_lists_if_changed();
  ASSERT_TRUE(run_until(tree, [&] { return !told.empty(); }));
  EXPECT_EQ(told, std::vector<bool>{false});
  // The game's own list has lost the id as well, so NONE below would follow from that alone; this
  // flag shows that the relay's message arrived.
  EXPECT_FALSE(a->server_mod);
  EXPECT_EQ(ModAccess::power_on(a), ModAccess::Power::NONE);
  EXPECT_TRUE(logged("is off the list now: no mod powers"));
  // The vanish received earlier is still in here and would fail the check for an empty list.
  at_b.clear();
  a->send(0, Json{{"t", "van"}, {"on", true}}, true);
  for (int i = 0; i < 20; ++i) tree.step(0.01);
  EXPECT_TRUE(at_b.empty()) << "its vanish is refused now";
  // The callbacks hold references to at_a, at_b and told, which are destroyed before the tree and
  // its nets, so both leave the room while these still exist.
  for (Net* n : {a, b}) n->leave_world();
}

}  // namespace
