// The quest board beside the old man: which quests its six rows show (on offer above under way),
// the clipped texts, the selection and the one button, and fingertips that select a row once and
// press the button once, on real island quests from a kingdom spec table and the real quest state.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/core/json.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "game/rules/island_quests.h"
#include "game/rules/kingdom_specs.h"
#include "game/rules/quest_book.h"
#include "tests/game/progress_fixture.h"
#include "ui/cards/quest_board.h"

namespace vt::testing {
namespace {

class TownQuestBoard : public ProgressTest {
 protected:
  SceneTree tree;
  PhysicsServer physics{&tree};
  QuestBoard* board = nullptr;
  std::array<std::optional<Vec3>, 2> tips{};

  // n islands, each with one quest a player may take; the first quest's title is `first_title`.
  void islands(int n, const std::string& first_title = "") {
    KingdomSpecs::source = [n, first_title] {
      Json all = Json::array();
      for (int i = 0; i < n; ++i) {
        Json q{{"id", "q"}, {"giver", "giver"}, {"kind", "fish"}, {"count", 1}, {"gold", 10}, {"xp", 5}};
        if (i == 0 && !first_title.empty()) q["title"] = first_title;
        all.push_back(Json{{"id", "isle" + std::to_string(i)}, {"title", "Isle"}, {"pos", Json::array({i * 500, 0, 0})},
                           {"quests", Json::array({q})}});
      }
      return all;
    };
    IslandQuests::reload();
    QuestBook::reload();
  }
  void make_board() {
    auto b = std::make_unique<QuestBoard>();
    b->fingertips = [this] { return tips; };
    board = tree.root()->add_child(std::move(b));
    tree.step(1.0 / 60.0);
  }
  void TearDown() override {
    if (board) tree.root()->remove_child(board);
    KingdomSpecs::source = nullptr;
    IslandQuests::reload();
    QuestBook::reload();
    ProgressTest::TearDown();
  }
  int shown() const {
    int n = 0;
    for (int i = 0; i < QuestBoard::SLOTS; ++i) n += board->row_shown(i);
    return n;
  }
  // A fingertip just in front of the face at a point of the board.
  Vec3 at(float x, float y) const { return board->global_transform().xform(Vec3(x, y, 0.05f)); }
};

TEST_F(TownQuestBoard, OnOfferStandAboveUnderWayAndUnderWayAlwaysFindARow) {
  struct Case {
    int islands, taken;
    int offered_rows, taken_rows;
  } cases[] = {{10, 2, 4, 2}, {8, 6, 0, 6}, {3, 0, 3, 0}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.islands);
    // Each case starts without progress: the stores and their file.
    AtomicFile::flush();
    std::filesystem::remove(Paths::user(QuestState::default_path()));
    reset_stores();
    islands(c.islands);
    for (int i = 0; i < c.taken; ++i) QuestBook::accept("isle" + std::to_string(c.islands - 1 - i) + "_q");
    if (!board) make_board();
    board->refresh();
    int offered = 0, under_way = 0;
    bool offer_after_taken = false;
    for (int i = 0; i < QuestBoard::SLOTS; ++i) {
      if (!board->row_shown(i)) continue;
      if (board->taken[size_t(i)]) ++under_way;
      else {
        ++offered;
        if (under_way > 0) offer_after_taken = true;
      }
    }
    EXPECT_EQ(offered, c.offered_rows);
    EXPECT_EQ(under_way, c.taken_rows);
    EXPECT_FALSE(offer_after_taken);
    EXPECT_EQ(board->button_shown(), shown() > 0);
  }
}

TEST_F(TownQuestBoard, TextsAreClippedAndTheRewardShortened) {
  islands(2, "A Title Of Twenty Ch");
  make_board();
  EXPECT_EQ(board->cell(0, 0), "A Title Of Twen.");
  EXPECT_EQ(board->cell(0, 3), "10g  5.");
  EXPECT_EQ(board->selected, 0) << "nothing tracked: the first row";
  EXPECT_EQ(board->button_text(), "TAKE");
}

TEST_F(TownQuestBoard, AFingertipSelectsOnceAndSlidingOntoTheButtonPressesOnce) {
  islands(3);
  make_board();
  int presses = 0;
  board->tracked.connect(board, [&](const std::string&) { ++presses; });
  const float row1 = QuestBoard::Y + QuestBoard::ROW0 - QuestBoard::ROW_H;
  tips[1] = at(0.0f, row1);
  for (int i = 0; i < 10; ++i) tree.step(1.0 / 60.0);
  EXPECT_EQ(board->selected, 1);
  EXPECT_EQ(presses, 0);
  const std::string qid = board->note_qid[1];
  tips[1] = at(0.0f, QuestBoard::Y + QuestBoard::BTN_Y);
  for (int i = 0; i < 10; ++i) tree.step(1.0 / 60.0);
  EXPECT_EQ(presses, 1) << "resting on the button presses it once";
  EXPECT_EQ(QuestBook::tracked(), qid);
  // The taken quest is now under way, below the ones on offer, still selected and tracked by its button.
  EXPECT_EQ(board->note_qid[size_t(board->selected)], qid);
  EXPECT_EQ(board->button_text(), "TRACK");
  // A tip behind the face or too far out touches nothing.
  tips[1] = board->global_transform().xform(Vec3(0.0f, row1, -0.05f));
  EXPECT_EQ(board->item_at(Vec3(0.0f, row1, -0.05f)), -1);
  EXPECT_EQ(board->item_at(Vec3(0.0f, row1, 0.2f)), -1);
  // The laser: a ray into the face picks the row it meets; one from behind picks nothing.
  const Vec3 from = at(0.0f, row1) + board->global_transform().basis.z() * 2.0f;
  EXPECT_TRUE(board->laser_pick(from, -board->global_transform().basis.z()).has_value());
  EXPECT_FALSE(board->laser_pick(from, board->global_transform().basis.z()).has_value());
}

}  // namespace
}  // namespace vt::testing
