// The trader at the desk, through the real main scene on the generated hub: the Bazaar card opens
// when the player walks up and closes when he walks off; with the pointer captured a click lands
// on the card's button under the view's dot (a tab, a row's Buy), the wheel turns pages, and with
// no market to answer (an offline game) the row's Buy says so and takes nothing from the bag.
#include <gtest/gtest.h>

#include "engine/input/input.h"
#include "game/rules/inventory.h"
#include "tests/program/hub_session.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_button.h"
#include "ui/menu/monke_ui.h"
#include "world/town/market.h"

namespace vt::testing {
namespace {

class FlatMarket : public HubSession {
 protected:
  Market* trader = nullptr;
  Inventory* bag = nullptr;

  void SetUp() override {
    HubSession::SetUp();
    if (HasFatalFailure()) return;
    trader = dynamic_cast<Market*>(main->market);
    ASSERT_NE(trader, nullptr) << "the market step stands the trader";
    MonkeUi* ui = main->interface_root();
    ASSERT_NE(ui, nullptr);
    bag = ui->inventory;
    ASSERT_NE(bag, nullptr);
    EXPECT_EQ(trader->inventory.get(), bag);
  }
  void TearDown() override {
    Input::set_mouse_captured(false);
    HubSession::TearDown();
  }
  // A captured click where the dot is, on a button of the card.
  void click_on(UiButton* b) {
    ASSERT_NE(b, nullptr);
    look_at(b->global_position());
    Input::set_mouse_captured(true);
    hub_button(MouseButton::LEFT, true, view_middle());
    hub_button(MouseButton::LEFT, false, view_middle());
    steps(3);
  }
};

TEST_F(FlatMarket, WalkUpClickTheCardAndTurnItsPages) {
  ASSERT_FALSE(trader->card_visible());
  const Vec3 card = trader->card()->global_position();
  stand_before(card, trader->facing, 1.3f);
  steps(5);
  ASSERT_TRUE(trader->card_visible()) << "near the card";
  steps(40);  // the first redraws

  click_on(trader->button_labelled("Fish & Food"));
  EXPECT_EQ(trader->tab(), "food");
  click_on(trader->button_labelled("Ores & Gems"));
  ASSERT_EQ(trader->tab(), "ores");
  ASSERT_GT(trader->list().size(), size_t(Market::ROWS)) << "more than a page of ores";

  // The wheel turns pages: down forward, up back.
  auto turn = [&](float y) {
    InputEvent wheel;
    wheel.type = InputEvent::Type::MOUSE_WHEEL;
    wheel.wheel = Vec2(0.0f, y);
    Input::dispatch(wheel);
    EXPECT_TRUE(wheel.handled);
    steps(2);
  };
  turn(-1.0f);
  EXPECT_EQ(trader->first_row(), Market::ROWS);
  turn(1.0f);
  EXPECT_EQ(trader->first_row(), 0);

  // Offline: a row's Buy asks, finds no market and takes nothing.
  bag->add(Inventory::COIN, 40);
  steps(40);
  click_on(trader->button_labelled("Buy"));
  for (int i = 0; i < 120 && trader->working(); ++i) steps(1);
  EXPECT_EQ(trader->note(), "Market offline: nothing lost");
  EXPECT_EQ(bag->purse, 40);

  // Walking off closes the card.
  Input::set_mouse_captured(false);
  stand_before(card, trader->facing, 6.0f);
  steps(5);
  EXPECT_FALSE(trader->card_visible());
}

}  // namespace
}  // namespace vt::testing
