/*
 * Drives the friend list through its static calls and checks friends.json in the test's user
 * directory after each change, then covers room labels and the feature switches. The list is read
 * from the file on first use and kept in static state, so Friends::reset() stands in for a
 * restart. The fixture resets on both sides of a test, which keeps one test's list out of the
 * next.
 */
#include "game/core/friends.h"

#include <gtest/gtest.h>

#include "engine/core/json.h"
#include "game/core/features.h"
#include "tests/game/user_dir_fixture.h"

using namespace vt;

namespace {

class FriendsTest : public vt::testing::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    Friends::reset();
  }
  void TearDown() override {
    Friends::reset();
    UserDirTest::TearDown();
  }
};

TEST_F(FriendsTest, AddAndRemoveKeepTheFileInStep) {
  EXPECT_TRUE(Friends::list().empty());
  Friends::add("u1", "Koko");
  Friends::add("u1", "Other");  // listed already
  Friends::add("", "Nobody");
  Friends::add("Bongo", "Bongo");
  // The second "u1" and the empty id are both refused, and the first name given to an id stays.
  EXPECT_EQ(Friends::list(), (std::vector<FriendEntry>{{"u1", "Koko"}, {"Bongo", "Bongo"}}));
  EXPECT_EQ(json_parse(get("friends.json")), Json::parse(R"([{"id":"u1","name":"Koko"},{"id":"Bongo","name":"Bongo"}])"));
  EXPECT_TRUE(Friends::has("Bongo"));
  EXPECT_FALSE(Friends::has("bongo"));

  Friends::remove("nobody");
  Friends::remove("u1");
  EXPECT_EQ(Friends::list(), (std::vector<FriendEntry>{{"Bongo", "Bongo"}}));
  Friends::reset();  // the next start reads the file
  EXPECT_EQ(Friends::list(), (std::vector<FriendEntry>{{"Bongo", "Bongo"}}));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(FriendsTest, ReadsForgivinglyAndRemovesTheFirstOfTwins) {
  put("friends.json", R"([{"id":"a","name":"A"}, 7, {"name":"no id"}, {"id":42}, {"id":"a","name":"again"}])");
  // The bare 7 and the entry without an id are dropped, the number 42 becomes the text "42", and a
  // missing name reads as "?". Twins survive loading.
  EXPECT_EQ(Friends::list(), (std::vector<FriendEntry>{{"a", "A"}, {"42", "?"}, {"a", "again"}}));
  Friends::remove("a");
  EXPECT_EQ(Friends::list(), (std::vector<FriendEntry>{{"42", "?"}, {"a", "again"}}));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(FriendsTest, BrokenFileGivesAnEmptyListAndOneWarningAndStaysUntilAChange) {
  for (std::string text : {std::string(""), std::string("[{\"id\":\"a\",\"na"), std::string("{\"id\":\"a\"}"),
                           std::string("\x01\x02\xff", 3)}) {
    SCOPED_TRACE(text);
    warnings.clear();
    Friends::reset();
    put("friends.json", text);
    EXPECT_TRUE(Friends::list().empty());
    EXPECT_FALSE(Friends::has("a"));
    Friends::remove("a");
    // list, has and remove share one failed read, so they give one warning between them until the
    // next reset.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(user("friends.json")), std::string::npos) << warnings[0];
    EXPECT_EQ(get("friends.json"), text) << "not overwritten before there is a list to write";
  }
  // The last round left a loaded, empty list, so this add writes over the broken text.
  Friends::add("b", "B");
  EXPECT_EQ(json_parse(get("friends.json")), Json::parse(R"([{"id":"b","name":"B"}])"));
}

TEST(FriendsRooms, RoomLabels) {
  struct Case {
    const char* code;
    const char* label;
  };
  for (Case c : {Case{"P:ABC", "room ABC"}, Case{"P:", "room "}, Case{"S:shop-3", "store"}, Case{"S:", "store"},
                 Case{"F:eu", "forest lobby"}, Case{"", "forest lobby"}, Case{"p:abc", "forest lobby"}})
    EXPECT_EQ(Friends::room_label(c.code), c.label) << c.code;
}

TEST(FeaturesTest, SwitchedOffMinionItemsAreHidden) {
  EXPECT_FALSE(Features::MINIONS);
  EXPECT_FALSE(Features::STUMP_BUILD);
  EXPECT_FALSE(Features::ISLAND_MARKERS);
  for (const char* id : {"minion_crate", "minion_vault", "minion_anything", "whip", "spiked_whip", "coal_briquette",
                         "ember_fuel"})
    EXPECT_TRUE(Features::item_off(id)) << id;
  // "minion" lacks the underscore of the hidden prefix, and "whips" is not an exact match for
  // "whip".
  for (const char* id : {"steel_sword", "whips", "minion", "coal", ""}) EXPECT_FALSE(Features::item_off(id)) << id;
}

}  // namespace
