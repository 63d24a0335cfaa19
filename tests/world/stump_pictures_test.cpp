// Pictures of the player's stump in the real main scene, offline, drawn offscreen, into
// <build>/pictures/stump/: the stump from the path with its public furnace, the hollow inside with
// the computer desk, and the furnace's card with ore smelting in it. Each must show its subject.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/assets/image.h"
#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "game/progress/quest_state.h"
#include "game/rules/inventory.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "tests/support/picture_kit.h"
#include "tools/shot/shot.h"
#include "ui/cards/furnace_card.h"
#include "ui/cards/ui_button.h"
#include "ui/menu/monke_ui.h"
#include "world/sky/day_night.h"
#include "game/avatar/cosmetics.h"
#include "world/stump/stump_mirror.h"
#include "world/stump/stump_site.h"
#include "world/stump/stump_wardrobe.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

TEST(StumpPictures, TheStumpOutsideInsideAndItsFurnaceCard) {
  const std::string tmpl = test::HubShot::offline_in_fresh_folder("stump_pics");
  ASSERT_FALSE(tmpl.empty());
  {
    test::HubShot game;
    if (!game.begin(Vec2i(800, 450))) GTEST_SKIP() << "no offscreen renderer here";
    SceneTree& tree = game.tree();
    MainScene* main = game.main;
    ASSERT_TRUE(game.load());
    for (int i = 0; i < 60; ++i) tree.step(1.0 / 60);
    auto* site = dynamic_cast<StumpSite*>(main->stump_site);
    ASSERT_NE(site, nullptr);
    ASSERT_TRUE(main->places.count("stump"));
    if (auto* sky = dynamic_cast<DayNight*>(main->day_night)) sky->force(0.45f);
    const Transform3D xf = site->global_transform();
    const Vec3 c = xf.origin;
    const Vec3 door = glm::normalize(xf.basis.z());
    const Vec3 side = glm::normalize(xf.basis.x());
    game.family = "stump";
    game.colours = 6;
    const float floor = StumpSite::floor_height();
    game.snap("stump-outside", c + door * 11.0f - side * 5.0f + Vec3(0, 3.0f, 0), c + Vec3(0, 1.6f, 0) - side * 2.0f, 60.0f);
    game.snap("stump-inside", c + door * 1.6f + side * 0.8f + Vec3(0, floor + 0.6f, 0), c - door * 1.0f + Vec3(0, floor + 0.5f, 0),
         75.0f);
    // The furnace with ore smelting, its card open in front of it and its countdown over it.
    MonkeUi* ui = main->interface_root();
    ASSERT_NE(ui, nullptr);
    ui->inventory->add("iron_ore", 6);
    Node3D* f = site->public_node();
    ASSERT_NE(f, nullptr);
    site->open_piece(f);
    FurnaceCard* card = site->furnace_card;
    ASSERT_TRUE(card->is_visible_in_tree());
    ASSERT_FALSE(card->offered().empty());
    card->held = card->offered()[0];
    card->in_button()->click();
    card->held = card->offered().empty() ? -1 : card->offered()[0];
    card->refresh();
    main->player->teleport_inside(f->global_position() + glm::normalize(f->global_transform().basis.z()) * 1.2f);
    for (int i = 0; i < 70; ++i) tree.step(1.0 / 60);
    const Vec3 fz = glm::normalize(f->global_transform().basis.z());
    const Vec3 fp = f->global_position();
    main->player->teleport_inside(fp + fz * 1.0f + glm::normalize(f->global_transform().basis.x()) * 1.2f);
    for (int i = 0; i < 10; ++i) tree.step(1.0 / 60);
    game.snap("furnace-card", fp + fz * 1.3f + Vec3(0.0f, 0.7f, 0), fp + Vec3(0, 0.55f, 0), 60.0f);
    // The wardrobe, open for a bug hunter who wears the crown.
    Cosmetics::bug_hunter = true;
    for (int i = 0; i < 5; ++i) tree.step(1.0 / 60);
    auto* wardrobe = dynamic_cast<StumpWardrobe*>(site->get_node("StumpWardrobe"));
    ASSERT_NE(wardrobe, nullptr);
    ASSERT_TRUE(wardrobe->allowed);
    wardrobe->press_item(0);
    const Transform3D wx = wardrobe->global_transform();
    const Vec3 wf = glm::normalize(wx.basis.z());
    main->player->teleport_inside(wx.origin + wf * 1.6f);
    for (int i = 0; i < 20; ++i) tree.step(1.0 / 60);
    game.snap("wardrobe-open", wx.origin + wf * 1.3f + Vec3(0, 0.55f, 0), wx.origin + Vec3(0, 0.4f, 0), 60.0f);
    // The mirror: the player stands before it; the picture is taken from just behind its head.
    auto* mirror = dynamic_cast<StumpMirror*>(site->get_node("StumpMirror"));
    ASSERT_NE(mirror, nullptr);
    const Transform3D mx = mirror->global_transform();
    const Vec3 mf = glm::normalize(mx.basis.z());
    const Vec3 glass = mx.xform(Vec3(0, StumpMirror::GLASS_Y, 0));
    main->player->teleport_inside(mx.origin + mf * 0.9f);
    main->player->face_toward(-mf);
    for (int i = 0; i < 10; ++i) tree.step(1.0 / 60);
    // It stands on the stump's floor, where the floor is drawn.
    EXPECT_LT(main->player->global_position().y - mx.origin.y, 1.0f);
    const Vec3 eye = mx.origin + mf * 1.5f + glm::normalize(mx.basis.x()) * 0.25f + Vec3(0, 0.62f, 0);
    Transform3D look;
    look.origin = eye;
    look.basis = Basis::looking_at(glass - eye);
    mirror->head = [look]() -> std::optional<Transform3D> { return look; };
    for (int i = 0; i < 30; ++i) tree.step(1.0 / 60);
    EXPECT_TRUE(mirror->active());
    game.snap("mirror", eye, glass, 60.0f);
    Cosmetics::bug_hunter = false;
    while (tree.root()->child_count() > 0) tree.root()->remove_child(tree.root()->get_child(0));
  }
  test::HubShot::leave_fresh_folder(tmpl);
}

}  // namespace
}  // namespace vt
