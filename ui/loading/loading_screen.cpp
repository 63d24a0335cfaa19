/*
 * Builds a loading card from unlit quads and labels under the camera, then fades it out and
 * deletes it. make creates the node as the camera's child and calls setup, which builds the layout
 * and starts processing. While loading runs, step changes the text and the bar. process waits for
 * main to return true and for join_drop to leave its early states, then raises _fade and passes it
 * to _veil until the node queues its own deletion.
 */
#include "ui/loading/loading_screen.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "player/join_drop.h"

namespace vt {

namespace {
// A very large cull margin, so the frustum test does not drop pieces that hang this close to the
// camera.
constexpr float NEVER_CULLED = 16384.0f;
constexpr float PANEL_Y_BAR = -0.15f;
}  // namespace

// Drawn over the world, the interface included: nothing drawn for the world or its cards shows
// through the card.
LoadingScreen::LoadingScreen() : Node3D("LoadingScreen") { set_over_world(true); }

MeshInstance3D* LoadingScreen::_quad(Node3D* parent, const char* name, Vec2 size, Vec3 at, Color color,
                                     int priority) {
  MeshData data;
  data.name = name;
  data.add_surface(PrimitiveMeshes::quad(size));
  auto node = std::make_unique<MeshInstance3D>(name);
  node->set_mesh(Mesh::create(std::move(data)));
  auto mat = StandardMaterial3D::create();
  mat->unshaded = true;
  mat->transparency = Transparency::ALPHA;
  mat->no_depth_test = true;
  mat->depth_write_disabled = true;
  mat->fog_disabled = true;
  mat->cull_mode = CullMode::DISABLED;
  mat->render_priority = priority;
  mat->albedo_color = color;
  node->set_material_override(mat);
  node->set_cast_shadow(ShadowCasting::OFF);
  node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  node->set_extra_cull_margin(NEVER_CULLED);
  node->set_position(at);
  return parent->add_child(std::move(node));
}

Label3D* LoadingScreen::_label(Node3D* parent, const char* name, const std::string& text, int size, float y,
                               Color color) {
  auto label = std::make_unique<Label3D>(name, text);
  label->font_size = size;
  label->pixel_size = 0.0016f;
  label->outline_size = 10;
  label->outline_modulate = Color(0.02f, 0.06f, 0.08f, 1.0f);
  label->modulate_color = color;
  label->no_depth_test = true;
  label->shaded = false;
  label->double_sided = true;
  label->alpha_cut = false;
  label->fixed_size = false;
  label->render_priority = 127;
  label->outline_render_priority = 126;
  label->horizontal_alignment = Label3D::HAlign::CENTER;
  label->vertical_alignment = Label3D::VAlign::CENTER;
  label->set_cast_shadow(ShadowCasting::OFF);
  label->set_extra_cull_margin(NEVER_CULLED);
  label->set_position(Vec3(0.0f, y, 0.0f));
  return parent->add_child(std::move(label));
}

void LoadingScreen::setup(Camera3D* camera) {
  set_name("LoadingScreen");
  if (!camera) {
    log_error("LoadingScreen: no camera to hang on; the loading screen stays out of view");
  } else if (!parent()) {
    log_error("LoadingScreen: setup before it has a parent; use LoadingScreen::make");
  } else if (parent() != camera) {
    reparent(camera);
  }
  // _fill is null only until the layout exists, so a second setup adds no duplicate pieces and
  // just empties the bar.
  if (!_fill) {
    // The backdrop is nearer to the camera than the panel, 0.05 against 1.6, yet must not hide it.
    // That works because depth testing is off and the order comes from the priorities: 124 here,
    // 125 and up for the panel.
    _quad(this, "Backdrop", Vec2(2.0f, 2.0f), Vec3(0, 0, -0.05f), Color(0.03f, 0.13f, 0.18f, 1.0f), 124);
    auto* panel = create_child<Node3D>("Panel");
    panel->set_position(Vec3(0, 0, -DIST));
    _quad(panel, "Backing", Vec2(BAR_W + 0.5f, 0.62f), Vec3(0, 0, -0.01f), Color(0.0f, 0.05f, 0.07f, 0.55f), 125);
    _title = _label(panel, "Title", TITLE, 120, 0.16f, Color(1.0f, 0.86f, 0.25f, 1.0f));
    _stage = _label(panel, "Stage", FIRST_TEXT, 40, -0.035f, Color(0.85f, 0.95f, 0.92f, 1.0f));
    _quad(panel, "Trough", Vec2(BAR_W + 0.02f, BAR_H + 0.02f), Vec3(0, PANEL_Y_BAR, 0), Color(0, 0, 0, 0.8f), 125);
    _fill = _quad(panel, "Fill", Vec2(BAR_W, BAR_H), Vec3(0, PANEL_Y_BAR, 0.001f), Color(1.0f, 0.82f, 0.18f, 1.0f),
                  126);
  }
  _shown = 0.0;
  _set_bar(0.0);
  set_process(true);
}

LoadingScreen* LoadingScreen::make(Camera3D* camera) {
  if (!camera) {
    log_error("LoadingScreen: no camera to hang on; no loading screen");
    return nullptr;
  }
  auto* screen = camera->create_child<LoadingScreen>();
  screen->setup(camera);
  return screen;
}

void LoadingScreen::step(const std::string& text, double fraction) {
  if (_stage) _stage->text = text;
  // The text above changes in any case; a NaN, infinite or lower fraction just leaves the bar as
  // it was.
  if (std::isfinite(fraction) && fraction > _shown) _set_bar(fraction);
}

void LoadingScreen::_set_bar(double fraction) {
  _shown = std::clamp(fraction, 0.0, 1.0);
  if (!_fill) return;
  float s = float(_shown);
  // The small minimum keeps the scale from reaching zero, which would make the transform
  // impossible to invert.
  _fill->set_scale(Vec3(std::max(s, 0.002f), 1.0f, 1.0f));
  // Scaling works about the centre, so the quad is moved left to hold its left edge still. At 0.25
  // the width is 0.275 and the centre -0.4125, which leaves the edge at -0.55, as for a full bar.
  _fill->set_position(Vec3(-BAR_W / 2.0f * (1.0f - s), PANEL_Y_BAR, 0.001f));
}

void LoadingScreen::process(double dt) {
  if (!main || !main()) return;
  JoinDrop* drop = join_drop.get();
  // Until the player has landed, what lies behind the card is the entry drop's black cover, not
  // the world: the card stays. Then it takes the hand-over from the cover, so the view goes from
  // the card straight to the world and never to black.
  if (drop && (drop->state == JoinDrop::State::WAIT || drop->state == JoinDrop::State::DROP)) return;
  if (drop && drop->state == JoinDrop::State::FADE) drop->skip();
  if (_fade == 0.0) print(strf("[load] %6llu ms  world in view", (unsigned long long)Time::ticks_msec()));
  // A negative dt counts as zero, so the fade never runs backward. A step of 0.1 s adds 0.2.
  _fade = std::min(1.0, _fade + std::max(dt, 0.0) / FADE_TIME);
  _veil(float(_fade));
  if (_fade < 1.0) return;
  set_process(false);
  queue_free();
}

// Walks the whole subtree with its own stack. Nodes that are not geometry, such as the panel, are
// skipped themselves, but their children are still visited.
void LoadingScreen::_veil(float t) {
  std::vector<Node*> todo{this};
  while (!todo.empty()) {
    Node* n = todo.back();
    todo.pop_back();
    if (auto* g = dynamic_cast<GeometryInstance3D*>(n)) g->set_transparency(t);
    for (const auto& c : n->children()) todo.push_back(c.get());
  }
}

}  // namespace vt
