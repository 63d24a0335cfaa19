// The wrist menu: its pages and presses for moderators and trusted players, the fun potions' wait
// and cap, the X/A tap, the flat-mode keys, the movement tuning of every player on a real rig in
// the real physics world, and gifts through the real interface root into the bag and its tray.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "engine/core/atomic_file.h"
#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/input/input.h"
#include "game/rules/inventory.h"
#include "game/rules/potions.h"
#include "mod/frame_hud.h"
#include "mod/mod_access.h"
#include "mod/mod_menu.h"
#include "mod/wrist_install.h"
#include "net/net.h"
#include "net/replication/monke_net.h"
#include "tests/player/rig_world.h"
#include "ui/menu/install.h"
#include "ui/menu/monke_ui.h"

using namespace vt;

namespace {

const std::string MOD_ID = "moderator-account-0001";
const std::string FRIEND_ID = "trusted-account-0002";

// The lists in the test's folder, and a connection service that answers for the account.
struct Accounts {
  Net net;
  explicit Accounts(const std::filesystem::path& dir) {
    ModAccess::mods_path_override = (dir / "mods.json").string();
    ModAccess::trusted_path_override = (dir / "trusted.json").string();
    AtomicFile::write(ModAccess::mods_path_override, json_text(Json{{"uids", {MOD_ID}}}));
    AtomicFile::write(ModAccess::trusted_path_override, json_text(Json{{"uids", {FRIEND_ID}}}));
    ModAccess::net_override = &net;
  }
  ~Accounts() {
    ModAccess::net_override = nullptr;
    ModAccess::mods_path_override.clear();
    ModAccess::trusted_path_override.clear();
  }
  void be(const std::string& id, const std::string& link = "", bool verified = false) {
    net.opt.local = id;
    net.link = link;
    net.server_mod = verified;
  }
};

struct Menu : vt::test::RigWorld {
  std::unique_ptr<Accounts> acc;
  ModMenu* menu = nullptr;
  std::vector<std::pair<std::string, bool>> potions_given;
  std::map<std::string, int> fun_out;

  void SetUp() override {
    RigWorld::SetUp();
    Input::reset();
    Potions::clear();
    Potions::glove_speed = 0.0;
    acc = std::make_unique<Accounts>(dir);
    acc->be(MOD_ID);
  }
  void TearDown() override {
    if (menu) menu->queue_free();
    tree.step(vt::test::DT);
    Potions::clear();
    Potions::glove_speed = 0.0;
    MonkePlayer::reach_mult = 1.0f;
    acc.reset();
    Input::reset();
    RigWorld::TearDown();
  }
  void make(MonkeUi* ui = nullptr) {
    floor();
    add_rig(Vec3(0.0f, 1.2f, 0.0f), false);
    menu = install_wrist_menu(tree.root(), nullptr, rig, ui);
    menu->seams.give_potion = [this](const std::string& kind, bool fun) {
      potions_given.push_back({kind, fun});
      if (fun) ++fun_out[kind];
      return true;
    };
    menu->seams.fun_potions_out = [this](const std::string& kind) { return fun_out[kind]; };
    tree.step(vt::test::DT);
  }
  void key(Key k) {
    for (bool down : {true, false}) {
      InputEvent ev;
      ev.type = InputEvent::Type::KEY;
      ev.key = k;
      ev.pressed = down;
      Input::dispatch(ev);
    }
  }
};

TEST_F(Menu, PagesFollowWhoTheAccountIs) {
  make();
  EXPECT_EQ(menu->pages().size(), 6u);
  menu->set_open(true);
  EXPECT_EQ(menu->title_text(), "MONKE MODS  1/6");
  EXPECT_EQ(menu->page_ids().size(), 10u);
  menu->press("PREV");
  EXPECT_EQ(menu->title_text(), "FUNSIES  6/6");
  menu->press("NEXT");
  menu->press("PREV");
  menu->press("PREV");
  EXPECT_EQ(menu->title_text(), "VEHICLES  5/6");
  EXPECT_EQ(menu->reach_note(), "NO SERVER: POWERS ON YOUR GAME ONLY");
  // The giant's creator gets its page last.
  menu->seams.is_creator = [] { return true; };
  EXPECT_EQ(menu->pages().back(), ModMenu::CREATOR);
  menu->seams.is_creator = nullptr;

  // The moderator status is lost (a new relay link, not yet verified) while the fun page shows:
  // the next press shows the first visible page, the fun page as 1 of 1.
  menu->press("NEXT");
  EXPECT_EQ(menu->title_text(), "FUNSIES  6/6");
  acc->be(MOD_ID, "dedicated", false);
  menu->press("NEXT");
  EXPECT_EQ(menu->title_text(), "FUNSIES  1/1");
  menu->press("PREV");
  EXPECT_EQ(menu->title_text(), "FUNSIES  1/1");
  acc->be(MOD_ID, "dedicated", true);
  EXPECT_EQ(menu->reach_note(), "");

  // A trusted player: moderator ids pressed by any means do nothing.
  menu->set_open(false);
  acc->be(FRIEND_ID);
  EXPECT_TRUE(menu->funsies_only());
  menu->set_open(true);
  EXPECT_TRUE(menu->open);
  menu->press("FLY");
  menu->press("GIVE ITEMS");
  EXPECT_FALSE(menu->fly);
  EXPECT_EQ(menu->title_text(), "FUNSIES  1/1");
  menu->set_open(false);

  // Anybody else cannot open it: one line, once.
  std::vector<std::string> said;
  set_log_sink([&](LogLevel, const std::string& l) { said.push_back(l); });
  acc->be("plain-account-0003");
  menu->set_open(true);
  menu->set_open(true);
  set_log_sink(nullptr);
  EXPECT_FALSE(menu->open);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "[mod] refused, account id plain-account-0003");
}

TEST_F(Menu, AClosedPanelFallsAwayAndIsGoneAfterThreeSeconds) {
  make();
  menu->set_open(true);
  step(2);
  const Vec3 was = menu->panel_pose().origin;
  menu->set_open(false);
  Node* fall = menu->find_child("FallingPanel", false);
  ASSERT_NE(fall, nullptr);
  ObjectRef<Node> ref(fall);
  step(45);
  ASSERT_TRUE(ref.valid());
  EXPECT_LT(static_cast<Node3D*>(fall)->global_position().y, was.y - 0.5f);
  step(240);
  EXPECT_FALSE(ref.valid());
  menu->set_open(true);  // a fresh panel opens in its place
  EXPECT_TRUE(menu->open);
  EXPECT_EQ(menu->title_text(), "MONKE MODS  1/6");
}

TEST_F(Menu, FunPotionsWaitTwentySecondsAndOneOfAKindIsOut) {
  make();
  acc->be(FRIEND_ID);
  menu->set_open(true);
  menu->press("F GIANT");
  menu->press("F GIANT");
  ASSERT_EQ(potions_given.size(), 1u);
  EXPECT_EQ(potions_given[0], std::make_pair(std::string(Potions::GIANT), true));
  EXPECT_GT(menu->funsies_wait("F GIANT"), 19.0);
  const std::string label = menu->label_of("F GIANT");
  EXPECT_EQ(label.substr(label.rfind('\n') + 1), "20s");
  menu->press("F SPEED");  // another kind has its own wait
  EXPECT_EQ(potions_given.size(), 2u);
  // While the fun giant potion is still out, F GIANT gives nothing even after its wait.
  Time::set_fake_usec(Time::ticks_usec() + uint64_t(21e6));
  EXPECT_EQ(menu->funsies_wait("F GIANT"), 0.0);
  menu->press("F GIANT");
  EXPECT_EQ(potions_given.size(), 2u);
  fun_out[Potions::GIANT] = 0;
  menu->press("F GIANT");
  EXPECT_EQ(potions_given.size(), 3u);
  Time::set_fake_usec(std::nullopt);
}

TEST_F(Menu, AShortTapOfXToggesAndAHoldDoesNot) {
  make();
  auto hold = [&](double seconds) {
    for (double t = 0.0; t < seconds; t += 0.01) menu->x_input(true, 0.01);
    menu->x_input(false, 0.01);
  };
  hold(0.5);
  EXPECT_FALSE(menu->open);
  hold(0.2);
  EXPECT_TRUE(menu->open);
  hold(0.2);
  EXPECT_FALSE(menu->open);
}

TEST_F(Menu, FlatKeysOpenPressAndTurnThePages) {
  make();
  key(Key::M);
  ASSERT_TRUE(menu->open);
  key(Key::NUM_5);  // FLY
  EXPECT_TRUE(menu->fly);
  key(Key::NUM_0);
  EXPECT_EQ(menu->title_text(), "MONKE MODS  2/6");
  key(Key::NUM_9);
  key(Key::NUM_9);
  key(Key::NUM_9);  // page 5 has five buttons: 6 presses nothing there
  EXPECT_EQ(menu->title_text(), "VEHICLES  5/6");
  key(Key::NUM_6);
  key(Key::M);
  EXPECT_FALSE(menu->open);
  key(Key::NUM_5);  // closed: the key is not the menu's
  EXPECT_TRUE(menu->fly);
  // The mouse (or a laser) presses what it points at.
  key(Key::M);
  EXPECT_EQ(menu->title_text(), "VEHICLES  5/6");  // it opens where it was
  key(Key::NUM_0);
  key(Key::NUM_0);
  EXPECT_EQ(menu->title_text(), "MONKE MODS  1/6");
  auto r = menu->button_rect("FLY");
  ASSERT_TRUE(r);
  tree.step(vt::test::DT);
  const Transform3D pose = menu->panel_pose();
  const Vec3 at = pose.xform(Vec3(r->first, 0.0f));
  const Vec3 eye = rig->head_transform().origin;
  auto hit = menu->laser_pick(eye, glm::normalize(at - eye));
  ASSERT_TRUE(hit);
  menu->laser_press(*hit);
  EXPECT_FALSE(menu->fly);
}

// At the desk each key keeps one meaning with FLY and PLATFORMS on: Space flies where the view
// looks, while F (the left hand's grip, which stands on a platform) flies nowhere.
TEST_F(Menu, AtTheDeskSpaceFliesAndTheGripKeyDoesNot) {
  make();
  menu->set_open(true);
  menu->press("FLY");
  menu->press("PLATFORMS");
  menu->set_open(false);
  ASSERT_TRUE(menu->fly);
  ASSERT_TRUE(menu->platforms);
  for (int i = 0; i < 120; ++i) tree.step(vt::test::DT);  // standing on the floor
  // The fastest speed along the ground while a key is held.
  auto held = [&](Key k, int steps) {
    InputEvent ev;
    ev.type = InputEvent::Type::KEY;
    ev.key = k;
    ev.pressed = true;
    Input::dispatch(ev);
    float fastest = 0.0f;
    for (int i = 0; i < steps; ++i) {
      tree.step(vt::test::DT);
      fastest = std::max(fastest, glm::length(Vec3(rig->velocity.x, 0.0f, rig->velocity.z)));
    }
    ev.pressed = false;
    Input::dispatch(ev);
    for (int i = 0; i < 30; ++i) tree.step(vt::test::DT);
    return fastest;
  };
  EXPECT_LT(held(Key::F, 20), 1.0f) << "the grip key flies nowhere";
  EXPECT_GT(held(Key::SPACE, 20), ModMenu::FLY_SPEED * 0.9f) << "Space flies";
}

// In VR: the X button's tap opens the panel over the left palm, and the right index fingertip
// presses a button once per visit, never within 0.3 s of opening, never by sliding across.
TEST_F(Menu, TheFingertipPressesOncePerVisit) {
  floor();
  add_rig(Vec3(0.0f, 1.2f, 0.0f), true);
  hands(Vec3(-0.1f, -0.25f, -0.3f), Vec3(0.25f, -0.3f, -0.3f));
  menu = install_wrist_menu(tree.root(), nullptr, rig, nullptr);
  step(2);
  tracker("left_hand")->set_pressed("ax_button", true);
  step(5);
  tracker("left_hand")->set_pressed("ax_button", false);
  step(2);
  ASSERT_TRUE(menu->open);
  // Puts the fingertip (the right hand 6 cm along its forward, without an avatar) on a point of
  // the panel.
  Vec3 right_room = Vec3(0.25f, -0.3f, -0.3f);
  auto touch = [&](const Vec2& local) {
    for (int k = 0; k < 3; ++k) {
      const Vec3 want = menu->panel_pose().xform(Vec3(local, 0.0f));
      const Transform3D h = rig->hand_transform(1);
      const Vec3 tip = h.origin - glm::normalize(h.basis.z()) * 0.06f;
      right_room += want - tip;
      hands(Vec3(-0.1f, -0.25f, -0.3f), right_room);
      step();
    }
  };
  auto centre = [&](const char* id) { return menu->button_rect(id)->first; };
  touch(centre("FLY"));  // already there within 0.3 s of opening: nothing
  EXPECT_FALSE(menu->fly);
  touch(Vec2(0.0f, 0.5f));  // away
  step(30);
  touch(centre("FLY"));
  EXPECT_TRUE(menu->fly);
  step(60);  // resting on it presses nothing more
  EXPECT_TRUE(menu->fly);
  touch(centre("NOCLIP"));  // slid across to the neighbour without leaving: nothing
  EXPECT_FALSE(menu->noclip);
  touch(Vec2(0.0f, 0.5f));
  step(30);
  touch(centre("NOCLIP"));
  EXPECT_TRUE(menu->noclip);
}

// The movement tuning for every player, as one table, on the real rig.
TEST_F(Menu, MovementTuningFollowsTheTogglesPotionsAndGloves) {
  make();
  struct Case {
    const char* what;
    std::function<void()> set;
    float limit, mult, cap, gravity;
  };
  const float inf = MoveTuning::UNLIMITED;
  auto brew = [](const char* e) { Potions::mine.apply(e, 60.0); };
  const Case cases[] = {
      {"nothing on", [] {}, 0.4f, 1.1f, 6.5f, 1.0f},
      {"SPEED", [&] { menu->press("SPEED"); }, 0.4f, 1.6f, 13.0f, 1.0f},
      {"speed brew at scale 1", [&] { brew("speed"); }, 0.4f, 1.45f, 10.4f, 1.0f},
      {"gloves of speed 0.2", [&] { Potions::glove_speed = 0.2; }, 0.4f, 1.3f, 7.8f, 1.0f},
      {"GIANT", [&] { menu->press("GIANT"); }, 1.2f, 1.1f, inf, 1.0f},
      {"a giant potion", [&] { Potions::kind = Potions::GIANT; Potions::layers = 1; }, 0.8f, 1.45f, inf, 1.0f},
      {"NO CAP", [&] { menu->press("NO CAP"); }, 0.4f, 1.1f, inf, 1.0f},
      {"LOW GRAV", [&] { menu->press("LOW GRAV"); }, 0.4f, 1.1f, 6.5f, 0.3f},
      {"MARS GRAV over LOW GRAV", [&] { menu->press("LOW GRAV"); menu->press("MARS GRAV"); }, 0.4f, 1.1f, 6.5f,
       3.71f / 9.81f},
      {"the low-gravity brew wins over MARS GRAV", [&] { menu->press("MARS GRAV"); brew("lowgrav"); }, 0.4f, 1.1f, 6.5f,
       0.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    menu->reset_all();
    Potions::clear();
    Potions::glove_speed = 0.0;
    c.set();
    menu->_apply_scale();  // what the potion spawner calls after a change
    EXPECT_FLOAT_EQ(rig->loco.velocity_limit, c.limit);
    EXPECT_NEAR(rig->loco.jump_multiplier, c.mult, 1e-5f);
    if (std::isinf(c.cap)) { EXPECT_TRUE(std::isinf(rig->loco.max_jump_speed)); }
    else EXPECT_NEAR(rig->loco.max_jump_speed, c.cap, 1e-4f);
    EXPECT_NEAR(rig->gravity_scale, c.gravity, 1e-6f);
  }
  EXPECT_FALSE(menu->low_grav);
  // GIANT, then TINY: tiny, and GIANT is off; TINY off again: the potion's target.
  menu->reset_all();
  Potions::clear();
  menu->press("GIANT");
  EXPECT_FLOAT_EQ(rig->body_scale, 3.0f);
  menu->press("TINY");
  EXPECT_FALSE(menu->giant);
  EXPECT_FLOAT_EQ(rig->body_scale, 0.4f);
  menu->press("TINY");
  EXPECT_FLOAT_EQ(rig->body_scale, 1.0f);
  // A falling rig falls at 9.81 x gravity scale x body scale.
  menu->press("LOW GRAV");
  rig->teleport(Vec3(0.0f, 10.0f, 0.0f));
  const float v0 = rig->velocity.y;
  tree.step(vt::test::DT);
  EXPECT_NEAR(rig->velocity.y - v0, -9.81f * 0.3f * float(vt::test::DT), 0.02f);
}

TEST_F(Menu, PowersOnTheRigAndResetEndsThemAll) {
  make();
  menu->press("LONG ARMS");
  EXPECT_FLOAT_EQ(MonkePlayer::reach_mult, 2.0f);
  const uint32_t mask = rig->collision_mask();
  menu->press("NOCLIP");
  EXPECT_EQ(rig->collision_mask(), 0u);
  menu->press("SPIN");
  const float yaw = rig->look_yaw;
  tree.step(vt::test::DT);
  EXPECT_NEAR(rig->look_yaw - yaw, glm::radians(240.0f) * float(vt::test::DT), 1e-4f);
  menu->press("FLY");
  menu->press("FRAME HUD");
  menu->press("PERF LOG");
  EXPECT_TRUE(menu->is_on("PERF LOG"));
  menu->press("ROCKET");
  EXPECT_NEAR(rig->velocity.y, 14.0f, 1e-4f);
  menu->press("RESET");
  for (const auto& id : ModMenu::TOGGLES) EXPECT_FALSE(menu->is_on(id)) << id;
  EXPECT_FLOAT_EQ(MonkePlayer::reach_mult, 1.0f);
  EXPECT_EQ(rig->collision_mask(), mask);
  EXPECT_TRUE(std::filesystem::exists(dir / "perf_log.csv"));  // closed and on disk
  // Platforms: one under a gripping hand, gone when it lets go, back on the next grip.
  menu->press("PLATFORMS");
  rig->grip[0] = true;
  tree.step(vt::test::DT);
  EXPECT_NE(menu->platform_of(0), nullptr);
  EXPECT_EQ(menu->platform_of(1), nullptr);
  rig->grip[0] = false;
  tree.step(vt::test::DT);
  EXPECT_EQ(menu->platform_of(0), nullptr);
  menu->press("PLATFORMS");
}

// Effects that others see leave this game only when a relay verified the moderator: elsewhere the
// hub is told only what any player may show (a potion's size, no ghost, not vanished).
TEST_F(Menu, PowersThatOthersSeeStayHomeUnlessTheRelayVerified) {
  floor();
  add_rig(Vec3(0.0f, 1.2f, 0.0f), false);
  auto h = std::make_unique<MonkeNet>();
  h->player = rig;
  h->net = &acc->net;
  MonkeNet* hub = tree.root()->add_child(std::move(h));
  menu = install_wrist_menu(tree.root(), hub, rig, nullptr);
  ASSERT_EQ(menu->parent(), hub);
  step();
  struct Case {
    const char* what;
    std::string link;
    bool verified, reaches;
  } cases[] = {{"no room", "", false, false}, {"a direct room", "p2p", false, false}, {"a verified relay", "dedicated", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    acc->be(MOD_ID, c.link, c.verified);
    menu->press("GIANT");
    menu->press("GHOST");
    menu->press("VANISH");
    EXPECT_FLOAT_EQ(rig->body_scale, 3.0f);  // the own game has it either way
    EXPECT_FLOAT_EQ(hub->my_scale, c.reaches ? 3.0f : 1.0f);
    EXPECT_EQ(hub->my_ghost, c.reaches);
    EXPECT_EQ(hub->vanished, c.reaches);
    EXPECT_EQ(menu->reach_note().empty(), c.reaches);
    menu->reset_all();
    EXPECT_FLOAT_EQ(hub->my_scale, 1.0f);
    EXPECT_FALSE(hub->vanished);
  }
  // The hub shows other players' platforms with the menu's look.
  ASSERT_TRUE(hub->plat_mesh);
  EXPECT_EQ(hub->plat_mesh(), ModMenu::plat_shape_mesh());
}

// The relay takes the powers back (the account left its list): what others saw goes off, and the
// menu no longer shows it on.
TEST_F(Menu, PowersTheRelayTakesBackGoOffForTheRoomAndTheMenu) {
  floor();
  add_rig(Vec3(0.0f, 1.2f, 0.0f), false);
  auto h = std::make_unique<MonkeNet>();
  h->player = rig;
  h->net = &acc->net;
  MonkeNet* hub = tree.root()->add_child(std::move(h));
  menu = install_wrist_menu(tree.root(), hub, rig, nullptr);
  step();
  acc->be(MOD_ID, "dedicated", true);
  for (const char* id : {"VANISH", "GIANT", "GHOST", "PLATFORMS"}) menu->press(id);
  ASSERT_TRUE(hub->vanished);
  ASSERT_FLOAT_EQ(hub->my_scale, 3.0f);
  ASSERT_TRUE(hub->my_ghost);
  // The relay's word, as the connection service takes it.
  acc->net.server_mod = false;
  acc->net.mod_changed.emit(false);
  EXPECT_FALSE(hub->vanished);
  EXPECT_FLOAT_EQ(hub->my_scale, 1.0f);
  EXPECT_FALSE(hub->my_ghost);
  EXPECT_FLOAT_EQ(rig->body_scale, 1.0f);
  for (const char* id : {"VANISH", "GIANT", "GHOST", "PLATFORMS"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(menu->is_on(id));
    EXPECT_EQ(menu->label_of(id).find("ON"), std::string::npos);
  }
}

// A full bag: every gift that does not fit waits in the interface's tray instead of being lost.
struct Gifts : Menu {};

TEST_F(Gifts, WhatTheBagCannotTakeGoesToTheTray) {
  UiInstall with;
  MonkeUi* ui = install_interface(tree.root(), std::move(with));
  tree.step(vt::test::DT);
  ui->inventory->add("wood", 64 * Inventory::SLOTS);
  ASSERT_EQ(ui->inventory->first_free(), -1);
  make(ui);
  const int64_t gold = ui->inventory->count("gold");
  menu->press("GIVE ITEMS");
  menu->press("GLOVES");
  menu->press("GLOVES");  // the bag and tray already hold one of each
  auto total = [&](const std::string& id) { return ui->inventory->count(id) + ui->pending_count(id); };
  for (const auto& [id, n] : ModMenu::GIFT) {
    if (id == "gold") EXPECT_EQ(ui->inventory->count("gold") - gold, n);  // the purse has no slots
    else if (id == "wood") EXPECT_EQ(total(id), 64 * Inventory::SLOTS + n);
    else EXPECT_EQ(total(id), n) << id;
  }
  for (const char* p : Potions::IDS) EXPECT_EQ(total(p), 2) << p;
  for (const auto& g : ModMenu::GLOVE_GIFT) EXPECT_EQ(total(g), 1) << g;
  EXPECT_GT(ui->pending.size(), 3u);
  // The raft parts are a moderator's; a trusted player gets none.
  acc->be(FRIEND_ID);
  menu->give_raft_part("raft_turbo");
  EXPECT_EQ(total("raft_turbo"), 0);
}

TEST(FrameHudFigures, MeanAndTheWorstTenthAndThousandth) {
  auto f = FrameHud::figures({8.0, 9.0, 30.0, 10.0, 11.0});
  EXPECT_DOUBLE_EQ(f["avg"], 13.6);
  EXPECT_DOUBLE_EQ(f["low10"], 30.0);  // five samples: both worst figures are the single largest
  EXPECT_DOUBLE_EQ(f["low01"], 30.0);
  std::vector<double> many(1000, 10.0);
  for (int i = 0; i < 100; ++i) many[size_t(i)] = 20.0;
  many[0] = 50.0;
  f = FrameHud::figures(many);
  EXPECT_NEAR(f["low10"], (50.0 + 99 * 20.0) / 100.0, 1e-9);
  EXPECT_DOUBLE_EQ(f["low01"], 50.0);
  EXPECT_EQ(FrameHud::format({{"avg", 11.24}, {"low10", 16.0}, {"low01", 33.3}}), "11.2 ms\n10%  16.0\n0.1% 33.3");
}

}  // namespace
