// Small world-space text reads right where players meet it: the menu's item info line ("Heal: +1"),
// the desk's help line ("TYPE, THEN ENTER") and a bag slot's name, each on the real card or desk,
// seen from the flat player's eye through a 1280 x 720 window's 80-degree view. The ideal picture
// is the same view drawn at four times the size and averaged down: what the window's pixels can
// show at best. Every stroke of the ideal must show in the real picture (a "+" that keeps its
// upright, an "E" that keeps its foot), tile by tile, with most of its contrast.
// Pictures go to <build>/pictures/ui/text-*.png.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>
#include <algorithm>

#include "engine/core/camera3d.h"
#include "engine/core/json.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/label_3d.h"
#include "game/core/settings.h"
#include "tools/shot/shot.h"
#include "ui/menu/install.h"
#include "ui/menu/three_menu.h"
#include "ui/terminal/computer.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

// The flat window the game opens and its camera's vertical field of view.
constexpr Vec2i WINDOW{1280, 720};
constexpr float WINDOW_FOV = 80.0f;
// The pictures keep the window's pixels per degree on a smaller crop round the text.
constexpr Vec2i CROP{480, 270};
constexpr int IDEAL = 4;

std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "ui";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

float crop_fov() {
  float t = std::tan(deg_to_rad(WINDOW_FOV) * 0.5f) * float(CROP.y) / float(WINDOW.y);
  return rad_to_deg(2.0f * std::atan(t));
}

Label3D* find_label(Node* n, const std::function<bool(Label3D*)>& want) {
  if (auto* l = dynamic_cast<Label3D*>(n); l && want(l)) return l;
  for (size_t i = 0; i < n->children().size(); ++i)
    if (Label3D* f = find_label(n->children()[i].get(), want)) return f;
  return nullptr;
}

float lum(const Color& c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

// The same view drawn IDEAL times larger, each block of pixels averaged: what a screen of the
// window's pixels can show at best.
struct Ideal {
  RID target = 0;
  void aim(const Camera3D& cam) {
    RenderingServer& rs = RenderingServer::get();
    if (!target) target = rs.render_target_create(CROP * IDEAL);
    RenderTargetRecord* rt = rs.render_target_get(target);
    rt->update = UpdateMode::ALWAYS;
    rt->has_camera_override = true;
    rt->camera_override.transform = cam.global_transform();
    rt->camera_override.projection = cam.projection(float(CROP.x) / float(CROP.y));
    rt->camera_override.near = cam.near;
    rt->camera_override.far = cam.far;
  }
  Image picture() {
    RenderingServer& rs = RenderingServer::get();
    Image big = rs.texture_get_image(rs.render_target_texture(target));
    Image out(CROP.x, CROP.y, Image::Format::RGBA8);
    if (big.width() != CROP.x * IDEAL) return Image();
    for (int y = 0; y < CROP.y; ++y)
      for (int x = 0; x < CROP.x; ++x) {
        Color sum(0, 0, 0, 0);
        for (int j = 0; j < IDEAL; ++j)
          for (int i = 0; i < IDEAL; ++i) {
            Color c = big.get_pixel(x * IDEAL + i, y * IDEAL + j);
            sum = Color(sum.r + c.r, sum.g + c.g, sum.b + c.b, 1);
          }
        float n = float(IDEAL * IDEAL);
        out.set_pixel(x, y, Color(sum.r / n, sum.g / n, sum.b / n, 1));
      }
    return out;
  }
  ~Ideal() {
    if (target && RenderingServer::alive()) RenderingServer::get().free(target);
  }
};

// How much of the ideal picture's ink a picture shows, over the bare card: the drawn picture's
// difference from the bare card projected on the ideal's. 1 shows a stroke as well as the screen
// can, 0 not at all; blur alone lowers it only a little, since blurred ink stays near. Taken in
// tiles of about a stroke's size, and the worst inked tile counts, so one lost stroke is not made
// up for by the others.
constexpr int TILE = 4;
float ink_shown(const Image& drawn, const Image& ideal, const Image& bare) {
  int tx = (drawn.width() + TILE - 1) / TILE, ty = (drawn.height() + TILE - 1) / TILE;
  std::vector<double> along(size_t(tx * ty), 0.0), whole(size_t(tx * ty), 0.0);
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) {
      double t = lum(ideal.get_pixel(x, y)), b = lum(bare.get_pixel(x, y)), r = lum(drawn.get_pixel(x, y));
      size_t k = size_t((y / TILE) * tx + x / TILE);
      along[k] += (r - b) * (t - b);
      whole[k] += (t - b) * (t - b);
    }
  double most = *std::max_element(whole.begin(), whole.end());
  float worst = 1e9f;
  for (size_t k = 0; k < whole.size(); ++k)
    if (most > 0 && whole[k] > 0.25 * most) worst = std::min(worst, float(along[k] / whole[k]));
  return most > 0 ? worst : 0.0f;
}

float squared_difference(const Image& a, const Image& b) {
  double d = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      double e = lum(a.get_pixel(x, y)) - lum(b.get_pixel(x, y));
      d += e * e;
    }
  return float(d);
}

// Draws the label with its text and bare (no text), in the window's pixels and ideally, and
// checks that the window's picture shows the ideal's ink.
void reads_right(Shot& shot, Label3D* label, const std::string& truth, const Vec3& eye, const std::string& name) {
  ASSERT_NE(label, nullptr) << name;
  SCOPED_TRACE(name + ": \"" + truth + "\"");
  shot.look(eye, label->global_position(), crop_fov());
  auto* cam = dynamic_cast<Camera3D*>(shot.tree()->root()->find_child("ShotCamera", true));
  ASSERT_NE(cam, nullptr);
  Ideal ideal;
  ideal.aim(*cam);
  Image real[2], best[2];
  const std::string texts[2] = {truth, ""};
  for (int k = 0; k < 2; ++k) {
    label->text = texts[k];
    real[k] = shot.render();
    best[k] = ideal.picture();
    ASSERT_FALSE(real[k].empty());
    ASSERT_FALSE(best[k].empty());
  }
  label->text = truth;
  real[0].save_png(picture("text-" + name));
  best[0].save_png(picture("text-" + name + "-ideal"));
  // The text covers some pixels even ideally (it is in view).
  EXPECT_GT(squared_difference(best[0], best[1]), 0.5f) << "the text is not in view";
  float shown = ink_shown(real[0], best[0], best[1]);
  // Readable print keeps about 0.7 to 0.9 of the ideal stroke contrast here; an atlas that drops
  // strokes keeps 0.5 to 0.58 (the bag's label sits beside its item's model, which softens a few of
  // its tiles).
  EXPECT_GT(shown, 0.65f) << "strokes of \"" << truth << "\" are lost";
}

TEST(TextPictures, TheMenusInfoLineAndABagLabelReadAtArmsLength) {
  Shot shot;
  if (!shot.begin(CROP)) GTEST_SKIP() << "no offscreen GL here";
  const Vec3 head(0, 1.6f, 0);
  UiInstall with;
  with.rig.head = [head] { return Transform3D(Basis(), head); };
  UiSword sword;
  with.sword = &sword;
  MonkeUi* ui = install_interface(shot.tree()->root(), std::move(with));
  shot.tree()->step(1.0 / 60);
  ui->inventory->load_save(json_parse(R"({"bag": [{"id": "orange", "count": 3}, {"id": "empty_jar", "count": 1}]})"));
  ui->open_menu(true);
  ui->menu->picked_target = 0;  // the orange: its info card shows what it does
  for (int i = 0; i < 60; ++i) shot.tree()->step(1.0 / 60);
  Node* root = shot.tree()->root();
  reads_right(shot, find_label(root, [](Label3D* l) { return l->text == "Heal: +1"; }), "Heal: +1", head,
              "menu-info");
  // The jar's slot name, the smallest print of the bag page.
  Label3D* jar = find_label(root, [](Label3D* l) { return l->text.find("Empty") != std::string::npos && l->font_size < 20; });
  ASSERT_NE(jar, nullptr);
  reads_right(shot, jar, "Empty Jar", head, "bag-label");
}

TEST(TextPictures, TheDesksHelpLineReadsFromTheKeyboard) {
  fs::path home = fs::temp_directory_path() / ("vt_text_pictures_" + std::to_string(::getpid()));
  fs::create_directories(home);
  setenv("VANTORRA_USER_DIR", home.c_str(), 1);
  Paths::reset();
  {
    Shot shot;
    if (!shot.begin(CROP)) GTEST_SKIP() << "no offscreen GL here";
    Settings::install(*shot.tree());
    Node3D* at = shot.add(std::make_unique<Node3D>("Holder"));
    Computer* desk = install_computer(at, Transform3D());
    ASSERT_NE(desk, nullptr);
    shot.tree()->step(1.0 / 60.0);
    desk->tabs.tab = TerminalTabs::NAME;
    desk->redraw();
    shot.tree()->step(1.0 / 60.0);
    Label3D* help = find_label(shot.tree()->root(), [](Label3D* l) { return l->text.find("THEN ENTER") != std::string::npos; });
    // Where a player stands at the keyboard.
    reads_right(shot, help, "TYPE, THEN ENTER\nDEL: BACKSPACE", Vec3(2.1f, 1.6f, 0.0f), "desk-help");
  }
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
}  // namespace vt
