// The islands' people on the real main scene (offline, headless, flat mode): a desk player walks up
// to a giver on a hand-laid island and to one on a generated island, takes the quest, does it,
// walks up again and is paid into the real bag; the quests' stages are saved and read back when the
// game starts again on the same folder. Time is counted in physics steps.
#include <gtest/gtest.h>

#include "engine/core/atomic_file.h"
#include "game/progress/player_xp.h"
#include "game/progress/quest_state.h"
#include "game/rules/inventory.h"
#include "game/rules/island_quests.h"
#include "tests/program/hub_session.h"
#include "game/rules/quest_book.h"
#include "ui/cards/quest_board.h"
#include "ui/menu/menu_text.h"
#include "ui/menu/monke_ui.h"
#include "world/islands/island_build.h"
#include "world/islands/people/island_people.h"
#include "world/town/npc.h"

namespace vt::testing {
namespace {

class IslandPeopleHub : public HubSession {
 protected:
  // Waits until every kingdom island stands whole with its people.
  void islands_built() {
    for (int i = 0; i < 60 * 600; ++i) {
      bool all = !main->kingdoms.empty();
      for (Node* n : main->kingdoms) {
        auto* k = dynamic_cast<KingdomIsland*>(n);
        all = all && k && k->built && k->people_built;
      }
      if (all) return;
      steps(1);
    }
    FAIL() << "the kingdoms never stood whole" << tail();
  }
  IslandPeople* people_of(const std::string& id) const {
    for (Node* n : main->kingdoms)
      if (auto* k = dynamic_cast<KingdomIsland*>(n); k && k->id == id) return dynamic_cast<IslandPeople*>(k->people);
    return nullptr;
  }
  Inventory* bag() const {
    MonkeUi* ui = main->interface_root();
    return ui ? ui->inventory : nullptr;
  }
  // Whether the menu's Quests tab lists the quest on a page.
  static bool listed(const std::string& qid, int page) {
    for (const MenuRow& r : quest_rows(page))
      if (r.id == qid) return true;
    return false;
  }
  void hush(QuestNpc* n) {
    for (int i = 0; i < 60 * 60 && n->talking(); ++i) steps(1);
  }
  // Stands the rig at `back` metres from the NPC on the island's ground and lets it settle.
  void walk_up(QuestNpc* n, float back) {
    Vec3 away = NpcParts::flat_unit(n->facing, Vec3(0, 0, 1));
    p->teleport(n->ground + away * back + Vec3(0.0f, 0.6f, 0.0f));
    steps(30);
    look_at(n->head());
  }
  // Takes, does and hands in the current quest of an island at its giver, as a desk player does.
  void play_quest(const std::string& island, const std::string& qid, const std::function<void()>& deed) {
    SCOPED_TRACE(qid);
    IslandPeople* ppl = people_of(island);
    ASSERT_NE(ppl, nullptr) << island << tail();
    const IslandQuestEntry e = IslandQuests::current(island);
    ASSERT_EQ(jstr(e, "qid"), qid);
    QuestNpc* giver = ppl->npcs[jstr(e, "giver")];
    ASSERT_NE(giver, nullptr);
    // Away from every NPC first, then up to the giver: he asks, and the quest is taken.
    walk_up(giver, 12.0f);
    steps(10);
    EXPECT_TRUE(giver->marker) << "the giver is marked before the quest is taken";
    EXPECT_TRUE(listed(qid, QuestBook::NEW));
    walk_up(giver, 1.6f);
    for (int i = 0; i < 120 && QuestState::stage(qid) == 0; ++i) steps(1);
    EXPECT_EQ(QuestState::stage(qid), 1) << tail();
    EXPECT_TRUE(listed(qid, QuestBook::TODO)) << "the Quests tab lists it under way";
    EXPECT_EQ(giver->speech().lines, (std::vector<std::string>{e["q"]["ask"][0], e["q"]["ask"][1]}));
    steps(2);
    EXPECT_FALSE(giver->marker) << "no mark while the quest counts";
    hush(giver);
    // Still beside him, the desk's talk key pokes him: he reminds.
    hub_key(Key::E, true);
    for (int i = 0; i < 30 && !giver->talking(); ++i) steps(1);
    hub_key(Key::E, false);
    EXPECT_EQ(giver->speech().lines, (std::vector<std::string>{e["q"]["wait"]}));
    hush(giver);
    walk_up(giver, 12.0f);
    deed();
    steps(5);
    EXPECT_EQ(QuestState::stage(qid), 2);
    EXPECT_TRUE(giver->marker) << "marked again when the count is reached";
    const int64_t gold0 = bag()->count(Inventory::COIN);
    const int64_t xp0 = PlayerXp::total;
    walk_up(giver, 1.6f);
    for (int i = 0; i < 120 && QuestState::stage(qid) == 2; ++i) steps(1);
    EXPECT_EQ(QuestState::stage(qid), 3) << tail();
    EXPECT_EQ(giver->speech().lines, (std::vector<std::string>{e["q"]["done"]}));
    EXPECT_EQ(bag()->count(Inventory::COIN), gold0 + jint(e["q"], "gold"));
    EXPECT_EQ(PlayerXp::total, xp0 + jint(e["q"], "xp"));
    EXPECT_TRUE(listed(qid, QuestBook::DONE));
    hush(giver);
  }
  // The game started again on the same folder, its stores read from the disk.
  void restart() {
    while (tree.root()->child_count() > 0) tree.root()->remove_child(tree.root()->get_child(0));
    AtomicFile::flush();
    QuestState::reset();
    PlayerXp::reset();
    SaveGame::reset();
    start_scene();
  }
};

TEST_F(IslandPeopleHub, AQuestOnAHandLaidAndOnAGeneratedIslandIsTakenDonePaidAndSaved) {
  islands_built();
  // The quest board by the old man offers the islands' first quests.
  QuestBoard* board = nullptr;
  main->walk([&](Node* n) {
    if (!board) board = dynamic_cast<QuestBoard*>(n);
  });
  ASSERT_NE(board, nullptr);
  board->refresh();
  EXPECT_EQ(board->note_qid[0], "port_plantain_grog");
  // Fort Coconut, laid by hand: the quartermaster's ore, mined in the cave.
  play_quest("fort_coconut", "fort_coconut_armoury", [] { IslandQuests::note("mine", "iron_ore", 8); });
  // He gives the next one too: still marked, and the next talk asks for the bars.
  IslandPeople* fort = people_of("fort_coconut");
  ASSERT_NE(fort, nullptr);
  EXPECT_EQ(jstr(IslandQuests::current("fort_coconut"), "qid"), "fort_coconut_bars");
  EXPECT_TRUE(fort->npcs["quartermaster"]->marker);
  EXPECT_EQ(fort->open_quests(), 2);
  // Willowmere, a generated village: the miller's goblins, slain one by one.
  play_quest("willowmere", "willowmere_flour_money", [] {
    for (int i = 0; i < 4; ++i) IslandQuests::note("slay", "goblin");
  });
  EXPECT_TRUE(people_of("willowmere")->npcs["netmender"]->marker) << "the mark moves to the next giver";
  EXPECT_FALSE(people_of("willowmere")->npcs["miller"]->marker);
  const int64_t gold = bag()->count(Inventory::COIN);
  restart();
  ASSERT_FALSE(HasFatalFailure());
  islands_built();
  EXPECT_EQ(QuestState::stage("fort_coconut_armoury"), 3);
  EXPECT_EQ(QuestState::stage("willowmere_flour_money"), 3);
  EXPECT_EQ(QuestState::stage("fort_coconut_bars"), 0);
  ASSERT_NE(bag(), nullptr);
  EXPECT_EQ(bag()->count(Inventory::COIN), gold) << "the pay was saved with the quests";
  EXPECT_TRUE(people_of("willowmere")->npcs["netmender"]->marker);
}

}  // namespace
}  // namespace vt::testing
