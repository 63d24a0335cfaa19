/*
 * Runs a desk terminal: finger touches, laser clicks and flat-mode keys all end in `press`, which
 * feeds `tabs` and redraws the screen. `_setup` prepares the loaded model once, in a fixed order:
 * keys are moved, then measured, then merged into one mesh. The letters follow some frames later,
 * when their off-screen picture has been drawn. `physics_process` handles the fingers, `process`
 * the key movement and the typing focus. A key's place in `_order` is also its number in the sink
 * array, in the vertex data and in the letter picture, so that order must not change after set-up.
 */
#include "ui/terminal/computer.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/viewport.h"
#include "engine/input/input.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene3d/model_scene.h"
#include "engine/scene3d/sub_viewport.h"
#include "game/core/settings.h"
#include "game/core/ticker.h"
#include "net/net.h"
#include "player/monke_avatar.h"
#include "ui/cards/paper_sfx.h"

namespace vt {

using namespace keyboard;

const Color Computer::KEY_COLOUR{0.92f, 0.92f, 0.88f, 1.0f};
const Color Computer::LETTER_COLOUR{0.1f, 0.1f, 0.1f, 1.0f};
const Color Computer::GREEN{0.3f, 1.0f, 0.35f, 1.0f};
const Color Computer::INK{0.02f, 0.1f, 0.03f, 1.0f};
// Alpha 0, so the orbs start clear; `physics_process` fades them in.
const Color Computer::ORB_COLOUR{0.45f, 1.0f, 0.55f, 0.0f};

namespace {

Color with_alpha(Color c, float a) {
  c.a = a;
  return c;
}

// Blending is turned on just for colours that need it; `redraw` switches it again when a tab
// changes state.
std::shared_ptr<StandardMaterial3D> flat_material(const Color& c) {
  auto m = StandardMaterial3D::create();
  m->albedo_color = c;
  m->unshaded = true;
  if (c.a < 1.0f) m->transparency = Transparency::ALPHA;
  return m;
}

// A null root gives an empty list, so a missing table or chair is simply passed over. Callers may
// use `mesh()` of the results without a check.
std::vector<MeshInstance3D*> meshes_under(Node* root) {
  std::vector<MeshInstance3D*> out;
  if (!root) return out;
  root->walk([&](Node* n) {
    if (auto* mi = dynamic_cast<MeshInstance3D*>(n); mi && mi->mesh()) out.push_back(mi);
  });
  return out;
}

// The mesh's triangles in the space xf takes them to.
void faces_of(const Mesh& mesh, const Transform3D& xf, std::vector<Vec3>& out) {
  for (int s = 0; s < mesh.surface_count(); ++s) {
    const MeshArrays& a = mesh.surface_arrays(s);
    if (a.primitive != PrimitiveKind::TRIANGLES) continue;
    // Cut down to whole triangles: 10 corners give 9.
    size_t n = a.draw_count() - a.draw_count() % 3;
    for (size_t i = 0; i < n; i += 3) {
      uint32_t v[3];
      bool ok = true;
      for (size_t c = 0; c < 3; ++c) {
        // Without an index list the corners are simply numbered in order. A triangle with a number
        // out of range is dropped whole, so the output stays a multiple of three.
        v[c] = a.indices.empty() ? uint32_t(i + c) : a.indices[i + c];
        ok = ok && v[c] < a.positions.size();
      }
      if (!ok) continue;
      for (uint32_t k : v) out.push_back(xf.xform(a.positions[k]));
    }
  }
}

// Splits the world basis into a turn and a stretch, bakes the stretch into the faces and gives the
// body its inverse, so the body itself ends up turned but unscaled in the world. With a scale of
// 2, a corner at 1 is baked at 2 and the body is scaled by 0.5, which gives 2 * 0.5 * 2 = 2 again.
// The mesh must already stand at its final scale, and that scale must not be zero.
void solid(MeshInstance3D* mi, const char* surface) {
  const Transform3D& xf = mi->global_transform();
  Basis turn = xf.basis.orthonormalized();
  Basis stretch = turn.inverse() * xf.basis;
  std::vector<Vec3> faces;
  faces_of(*mi->mesh(), Transform3D(stretch, Vec3(0)), faces);
  if (faces.empty()) return;
  auto body = std::make_unique<StaticBody3D>("Body");
  body->set_transform(Transform3D(stretch.inverse(), Vec3(0)));
  body->set_collision_layer(1);
  body->set_meta("surface", std::string(surface));
  body->add_child(std::make_unique<CollisionShape3D>("Shape", Shape3D::triangle_mesh(faces, true)));
  mi->add_child(std::move(body));
}

// Measured in the axes of the mesh's parent, so boxes can be compared with each other when their
// nodes share one parent.
AABB box_in_parent(const MeshInstance3D* mi) { return mi->mesh()->aabb().transformed(mi->transform()); }

Transform3D desk_local(const Node3D* desk, const Node3D* n) {
  return desk->global_transform().affine_inverse() * n->global_transform();
}

}  // namespace

Computer::Computer(std::string name) : Node3D(std::move(name)) {}
Computer::~Computer() { Input::remove_listener(_input); }

// On the first entry `_set_up` is still false and `_setup` registers the laser target; later
// entries do it here.
void Computer::enter_tree() {
  // Ahead of the other flat-mode keys (the bag's digits, the arm length), but only while the
  // player is at the desk.
  if (!_input)
    _input = Input::add_listener(this, [this](InputEvent& ev) { _flat_key(ev); }, Input::Pass::UNHANDLED, -10);
  // Moved to another parent (the stump takes the desk in) it left the laser's targets on the way out.
  if (_set_up) UiLaser::add(this);
}

// Gives the text focus back, so that keys do not stay bound to a desk outside the tree. Zeroing
// `_input` lets `enter_tree` add the listener again.
void Computer::exit_tree() {
  if (typing()) Input::set_text_focus(nullptr);
  UiLaser::remove(this);
  Input::remove_listener(_input);
  _input = 0;
}

void Computer::ready() {
  if (!_set_up) _setup();
}

// Needs the desk in its place in the tree, because hit boxes and `_centre` are stored in world
// space. `moved` carries them along afterwards.
void Computer::_setup() {
  _set_up = true;
  set_physics_process(true);
  set_process(true);
  Ticker::adopt(this, TICK_NEAR, true);
  UiLaser::add(this);
  _wood_and_bodies();
  _key_mat = StandardMaterial3D::create();
  _key_mat->albedo_color = KEY_COLOUR;
  auto* model = dynamic_cast<Node3D*>(find_child("Model"));
  if (!model) {
    log_error("Computer: the desk has no \"Model\"; no keyboard and no screen");
  } else {
    // This order is needed: `_register_keys` measures the keys where `_tighten` leaves them, and
    // `_batch_keys` below merges what was registered.
    _tighten(model);
    _register_keys(model);
    _build_screen(model);
  }
  _click = PaperSfx::player(this);
  _batch_keys();
  if (!_keys.empty()) {
    // The mean of the key centres is the point from which finger range, laser range and walking
    // away are measured. Without keys the desk's own position stands in.
    Vec3 sum(0.0f);
    for (auto& [label, k] : _keys) sum += k.box.centre;
    _centre = sum / float(_keys.size());
  } else {
    _centre = global_position();
  }
  _make_orbs();
  // The screen text is made at the moment of drawing, so outside changes must ask for a redraw.
  // Doctor changes can be skipped on other tabs, as choosing INFO goes through `press` and redraws
  // anyway.
  if (Net* n = tabs.net ? tabs.net : Net::main) {
    n->status_changed.connect(this, [this](std::string) { redraw(); });
    n->doctor_changed.connect(this, [this] {
      if (tabs.tab == TerminalTabs::INFO) redraw();
    });
  }
  if (Settings* s = tabs.settings ? tabs.settings : Settings::get()) s->changed.connect(this, [this] { redraw(); });
  redraw();
}

void Computer::_wood_and_bodies() {
  auto wood = StandardMaterial3D::create();
  wood->albedo_texture = Texture::load(WOOD_TEXTURE);
  if (!wood->albedo_texture) log_warn("Computer: no wood texture; the table stays plain");
  // White leaves the texture's own colours alone; the brown is for a table without a texture.
  wood->albedo_color = wood->albedo_texture ? Color(1, 1, 1, 1) : Color(0.6f, 0.42f, 0.26f, 1.0f);
  wood->texture_filter = TextureFilter::NEAREST_MIPMAP;
  wood->triplanar = true;
  wood->triplanar_world = true;
  wood->uv_scale = Vec3(WOOD_SCALE);
  for (const char* part : {"Table", "Chair"})
    for (MeshInstance3D* mi : meshes_under(find_child(part))) {
      for (int s = 0; s < mi->mesh()->surface_count(); ++s) mi->set_surface_override_material(s, wood);
      solid(mi, "wood");
    }
}

// Shrinks the keys and pulls them together, spaces them, then builds a new frame with a hole for
// each. Without a frame or keys nothing is touched.
void Computer::_tighten(Node3D* model) {
  MeshInstance3D* frame = nullptr;
  std::vector<MeshInstance3D*> keys;
  for (MeshInstance3D* mi : meshes_under(model)) {
    if (mi->name() == "Keyboard") frame = mi;
    else if (mi->name().rfind("Key_", 0) == 0) keys.push_back(mi);
  }
  if (!frame || keys.empty()) return;
  Node* parent = keys[0]->parent();
  Vec3 centre(0.0f);
  for (auto* k : keys) centre += box_in_parent(k).center();
  centre /= float(keys.size());
  for (auto* k : keys) {
    Vec3 target = pulled_centre(box_in_parent(k).center(), centre);
    Transform3D xf = k->transform();
    // Multiplied on the right, so the shrinking follows the key's own axes; the height stays.
    xf.basis = xf.basis * Basis::from_scale(Vec3(KB_SCALE, 1.0f, KB_SCALE));
    k->set_transform(xf);
    // Shrinking works about the node's origin and can shift the box centre, so the box is measured
    // again and the key moved by what is left.
    k->translate(target - box_in_parent(k).center());
  }
  std::vector<AABB> boxes;
  for (auto* k : keys) boxes.push_back(box_in_parent(k));
  // One move per box, in the order of `keys`.
  std::vector<Vec3> moves = space_boxes(boxes);
  for (size_t i = 0; i < keys.size(); ++i) keys[i]->translate(moves[i]);
  AABB all = boxes[0];
  // Starts huge and ends as the shortest key side in x or z, from which the rim's width is
  // derived.
  float w = 1e9f;
  for (const AABB& b : boxes) {
    all = all.merge(b);
    w = std::min({w, b.size.x, b.size.z});
  }
  if (frame->parent() != parent) return;  // a frame elsewhere keeps its own model
  float rim = w * KB_RIM;
  std::vector<PlaneRect> wells;
  for (const AABB& b : boxes)
    wells.push_back({b.position.x - KB_HOLE_GAP, b.position.z - KB_HOLE_GAP, b.end().x + KB_HOLE_GAP,
                     b.end().z + KB_HOLE_GAP});
  PlaneRect outer{all.position.x - rim, all.position.z - rim, all.end().x + rim, all.end().z + rim};
  // The old box and material are read before the mesh is replaced: the new frame keeps the old
  // bottom and top heights and the old look.
  AABB old = box_in_parent(frame);
  std::shared_ptr<Material> mat = frame->active_material(0);
  MeshData data;
  data.name = "Keyboard";
  data.add_surface(frame_mesh(outer, wells, old.position.y, old.end().y));
  auto mesh = Mesh::create(std::move(data));
  if (mat) mesh->set_surface_material(0, mat);
  // The new frame is already built in the parent's coordinates; keeping the old transform would
  // apply it twice.
  frame->set_transform(Transform3D());
  frame->set_mesh(mesh);
}

// Makes one record per key mesh: hit box, letter and heights at rest. The label is the node name
// after "Key_", so "Key_ENTER" becomes "ENTER".
void Computer::_register_keys(Node3D* model) {
  const Transform3D& desk = global_transform();
  Basis turn = desk.basis.orthonormalized();
  Vec3 up = turn.y();
  float desk_y = desk.basis.get_scale().y;
  for (MeshInstance3D* mi : meshes_under(model)) {
    if (mi->name().rfind("Key_", 0) != 0) continue;
    Key k;
    k.label = mi->name().substr(4);
    // Labels are the map's keys and must be unique. A mesh left out here stays visible but cannot
    // be pressed.
    if (k.label.empty() || _keys.count(k.label)) {
      log_warn("Computer: a key without a label or twice the same (" + mi->name() + ") is left out");
      continue;
    }
    k.mesh = mi;
    mi->set_surface_override_material(0, _key_mat);
    for (int s = 1; s < mi->mesh()->surface_count(); ++s) mi->set_surface_override_material(s, _key_mat);
    AABB own = mi->mesh()->aabb();
    const Transform3D& g = mi->global_transform();
    Vec3 scale = g.basis.get_scale();
    // The box is kept in world space along the desk's axes, with `inv` taking world points into
    // it. The extra 0.02 in height reaches 1 cm above and 1 cm below the key.
    k.box.centre = g.xform(own.center());
    k.box.half = (own.size * scale + Vec3(0, 0.02f, 0)) * 0.5f;
    k.box.inv = Transform3D(turn, k.box.centre).affine_inverse();
    // The letter lies on the key top: text along the model's -z, letter tops along -x, facing +y.
    auto letter = std::make_unique<Label3D>("Letter_" + k.label, k.label);
    // Word labels get half the size of single characters.
    letter->font_size = k.label.size() == 1 ? 48 : 24;
    letter->pixel_size = LETTER_PIXEL;
    letter->outline_size = 0;
    letter->modulate_color = LETTER_COLOUR;
    letter->double_sided = false;
    Basis lay(Vec3(0, 0, -1), Vec3(-1, 0, 0), Vec3(0, 1, 0));
    Basis model_turn = model->global_transform().basis.orthonormalized();
    // The letter hangs on the desk and not on the model, so the desk's turn is undone before the
    // model's turn and the flat lay are applied.
    Basis in_desk = turn.inverse() * model_turn * lay;
    // Half the key's height plus 2 mm, so that the letter does not lie in the same plane as the
    // key top.
    Vec3 top = k.box.centre + up * (own.size.y * scale.y * 0.5f + 0.002f);
    letter->set_transform(Transform3D(in_desk, desk.affine_inverse().xform(top)));
    k.letter = add_child(std::move(letter));
    k.rest_key = mi->position().y;
    k.rest_letter = k.letter->position().y;
    float parent_y = 1.0f;
    if (auto* p = dynamic_cast<Node3D*>(mi->parent())) parent_y = p->global_transform().basis.get_scale().y;
    // The key sinks in its parent's units, the letter in the desk's. With a parent scale of 0.5
    // and a desk scale of 1 the letter moves half of KEY_DEPTH, which is the same distance in the
    // world.
    k.letter_depth = KEY_DEPTH * parent_y / std::max(desk_y, 1e-6f);
    // Comes before the next line, which moves `k` into the map.
    _order.push_back(k.label);
    _keys.emplace(k.label, std::move(k));
  }
  // Every other part of the model but the frame is solid plastic.
  for (MeshInstance3D* mi : meshes_under(model))
    if (mi->name() != "Keyboard" && mi->name().rfind("Key_", 0) != 0) solid(mi, "plastic");
}

// Lays the screen out from its top left corner: x runs right from 0 to `_screen_w`, y runs down
// from 0 to -`_screen_h`. `laser_pick` tests against the same range.
void Computer::_build_screen(Node3D* model) {
  float s = model->transform().basis.get_scale().x;
  float sw = 1.906f * s, sh = 1.734f * s;
  _screen_w = sw;
  _screen_h = sh;
  // Reads from the left: the model's place, the screen's corner in model units, a quarter turn to
  // face outwards, and a scale that undoes the model's. With s = 2 the basis scale is 2 * 0.5 = 1,
  // so the sizes below are in the desk's units.
  Transform3D frame = model->transform() * Transform3D(Basis(), Vec3(0.7f, 0.867f, 0.953f)) *
                      Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), float(M_PI / 2)) *
                                      Basis::from_scale(Vec3(1.0f / std::max(s, 1e-6f))),
                                  Vec3(0));
  frame.origin += frame.basis.z().length() > 0 ? glm::normalize(frame.basis.z()) * 0.002f : Vec3(0);
  auto scr = std::make_unique<Node3D>("Screen");
  scr->set_transform(frame);
  _screen = add_child(std::move(scr));
  auto shape = [&](const std::string& name, Vec2 at, Vec2 size, const Color& c) {
    auto mi = std::make_unique<MeshInstance3D>(name);
    MeshData d;
    d.add_surface(PrimitiveMeshes::quad(size));
    mi->set_mesh(Mesh::create(std::move(d)));
    mi->set_surface_override_material(0, flat_material(c));
    mi->set_cast_shadow(ShadowCasting::OFF);
    // `at` is the top left corner but a quad is placed by its middle: a title bar at (0, 0) and
    // 0.075 high gets y = -0.0375, the height its texts use too.
    mi->set_position(Vec3(at.x + size.x * 0.5f, at.y - size.y * 0.5f, 0.0f));
    return _screen->add_child(std::move(mi));
  };
  auto text = [&](const std::string& name, const std::string& t, Vec2 at, int px, const Color& c,
                  Label3D::HAlign h, Label3D::VAlign v) {
    auto l = std::make_unique<Label3D>(name, t);
    l->font_size = px;
    l->pixel_size = TEXT_PIXEL;
    l->outline_size = 0;
    l->modulate_color = c;
    l->horizontal_alignment = h;
    l->vertical_alignment = v;
    l->double_sided = false;
    l->set_position(Vec3(at.x, at.y, 0.002f));
    return _screen->add_child(std::move(l));
  };
  using H = Label3D::HAlign;
  using V = Label3D::VAlign;
  const Color dim = with_alpha(GREEN, 0.62f);
  // The layers are kept apart in depth: background 1 mm behind the shapes, texts 2 mm in front of
  // them.
  shape("Back", Vec2(0, 0), Vec2(sw, sh), Color(0.01f, 0.04f, 0.015f, 1.0f))->translate(Vec3(0, 0, -0.001f));
  shape("TitleBar", Vec2(0, 0), Vec2(sw, 0.075f), GREEN);
  _title = text("Title", TITLE, Vec2(0.03f, -0.0375f), 52, INK, H::LEFT, V::CENTER);
  _crumb = text("Crumb", "", Vec2(sw - 0.03f, -0.0375f), 38, INK, H::RIGHT, V::CENTER);
  for (size_t i = 0; i < TerminalTabs::TABS.size(); ++i) {
    // Rows are 0.07 apart and 0.06 high: tab 0 spans -0.1 to -0.16 with its name at -0.13, and the
    // name of tab 1 sits at -0.2.
    _tab_bg[i] = shape("Tab" + std::to_string(i), Vec2(0.02f, -0.1f - 0.07f * float(i)), Vec2(0.17f, 0.06f), GREEN);
    _tab_name[i] = text("TabName" + std::to_string(i), TerminalTabs::TABS[i], Vec2(0.105f, -0.13f - 0.07f * float(i)), 32,
                        GREEN, H::CENTER, V::CENTER);
  }
  shape("Divider", Vec2(0.205f, -0.1f), Vec2(0.004f, sh - 0.17f), with_alpha(GREEN, 0.5f));
  _body = text("Body", "", Vec2(0.24f, -0.1f), BODY_PX, dim, H::LEFT, V::TOP);
  _body->autowrap = true;
  // The wrap width is counted in font pixels, hence the division.
  _body->width = (sw - 0.26f) / TEXT_PIXEL;
  // This text, the rule and the help start at provisional places; `redraw` moves them to fit the
  // text.
  _values = text("Values", "", Vec2(0.24f + VALUE_X, -0.1f), BODY_PX, GREEN, H::LEFT, V::TOP);
  _rule = shape("Rule", Vec2(0.24f, -0.3f), Vec2(sw - 0.27f, 0.003f), with_alpha(GREEN, 0.35f));
  _help = text("Help", "", Vec2(0.24f, -0.32f), 36, dim, H::LEFT, V::TOP);
  _help->autowrap = true;
  _help->width = (sw - 0.26f) / TEXT_PIXEL;
  text("Hint", "UP / DOWN: CHANGE TAB", Vec2(sw * 0.5f, -sh + 0.035f), 36, with_alpha(GREEN, 0.6f), H::CENTER, V::CENTER);
}

// Merges the key meshes into one, where each vertex carries its key's number so that the shader
// can sink keys one by one. With no keys, too many keys or no shader it leaves early; the keys
// then move as separate nodes and the letters stay labels.
void Computer::_batch_keys() {
  if (_order.empty() || int(_order.size()) > BATCH_MAX) return;
  auto shader = Shader::load(BATCH_SHADER);
  if (!shader) return;  // logged by the loader; the keys stay single meshes
  _sink.assign(BATCH_MAX, 0.0f);
  MeshInstance3D* first = _keys.at(_order[0]).mesh;
  auto* parent = dynamic_cast<Node3D*>(first->parent());
  // The way a key travels, taken from its parent's units to the world and then to the desk's. The
  // first key's parent speaks for all keys.
  Vec3 travel = parent ? parent->global_transform().basis.xform(Vec3(0, -KEY_DEPTH, 0)) : Vec3(0, -KEY_DEPTH, 0);
  Vec3 sink_dir = global_transform().basis.inverse().xform(travel);
  _key_mat_batch = ShaderMaterial::create(shader);
  _key_mat_batch->set_param("color", KEY_COLOUR);
  _key_mat_batch->set_param("sink_dir", sink_dir);
  _key_mat_batch->set_param("sink", _sink);
  MeshArrays all;
  for (size_t i = 0; i < _order.size(); ++i) {
    Key& k = _keys.at(_order[i]);
    k.batch = int(i);
    Transform3D rel = desk_local(this, k.mesh);
    // Inverse transpose, because the keys were shrunk in x and z but not in y; plain turning would
    // tilt the normals of sloped faces.
    Basis nturn = rel.basis.inverse().transposed();
    for (int s = 0; s < k.mesh->mesh()->surface_count(); ++s) {
      const MeshArrays& a = k.mesh->mesh()->surface_arrays(s);
      if (a.primitive != PrimitiveKind::TRIANGLES) continue;
      size_t n = a.draw_count() - a.draw_count() % 3;
      for (size_t t = 0; t < n; t += 3) {
        uint32_t v[3];
        bool ok = true;
        for (size_t c = 0; c < 3; ++c) {
          v[c] = a.indices.empty() ? uint32_t(t + c) : a.indices[t + c];
          ok = ok && v[c] < a.positions.size();
        }
        if (!ok) continue;
        // Inside this loop `k` is a vertex number and hides the Key of the same name.
        for (uint32_t k : v) {
          all.positions.push_back(rel.xform(a.positions[k]));
          Vec3 nn = k < a.normals.size() ? nturn.xform(a.normals[k]) : Vec3(0, 1, 0);
          all.normals.push_back(glm::length(nn) > 0 ? glm::normalize(nn) : Vec3(0, 1, 0));
          all.custom.push_back(float(i));
        }
      }
    }
    // Hidden but kept: `_animate` still moves it.
    k.mesh->hide();
  }
  MeshData d;
  d.name = "KeyBatch";
  d.add_surface(std::move(all));
  auto mesh = Mesh::create(std::move(d));
  AABB b = mesh->aabb();
  // The shader moves vertices beyond the box measured at rest; without the margin a sinking key
  // could be culled at the view's edge.
  mesh->set_custom_aabb(b.grow(KEY_DEPTH));
  auto mi = std::make_unique<MeshInstance3D>("KeyBatch");
  mi->set_mesh(mesh);
  mi->set_surface_override_material(0, _key_mat_batch);
  mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  _batch = add_child(std::move(mi));
  // Copied after `sink_dir` was set, as that value is not set on the letter material separately.
  _letter_mat = std::static_pointer_cast<ShaderMaterial>(_key_mat_batch->duplicate());
  _letter_mat->set_param("letters", true);
  _letter_mat->set_param("color", LETTER_COLOUR);
  _start_atlas();
}

// The key letters are drawn once into an off-screen picture, white on clear, one 256 x 64 cell per
// key; a flat stage far below the world, seen by its own camera on a layer of its own.
void Computer::_start_atlas() {
  const int n = int(_order.size());
  // Rounded up: were ATLAS_COLS 8, 41 keys would give (41 + 7) / 8 = 6 rows.
  const int rows = (n + ATLAS_COLS - 1) / ATLAS_COLS;
  const float px = 0.001f;  // stage metres per atlas pixel
  const Vec2i size(ATLAS_COLS * ATLAS_CELL_W, ATLAS_CELL_H * rows);
  constexpr uint32_t LAYER = 1u << 19;
  auto view = std::make_unique<SubViewport>("LetterAtlas", size);
  view->update_mode = UpdateMode::ONCE;
  view->transparent_bg = true;
  view->effects_enabled = false;
  auto stage = std::make_unique<Node3D>("Stage");
  stage->set_top_level(true);
  stage->set_transform(Transform3D(Vec3(0, -1000.0f, 0)));
  auto* cam = stage->create_child<Camera3D>("Camera");
  cam->frustum_size = float(size.y) * px;  // at 1 m the view spans the atlas exactly
  cam->near = 0.5f;
  cam->far = 2.0f;
  cam->cull_mask = LAYER;
  for (int i = 0; i < n; ++i) {
    const Key& k = _keys.at(_order[size_t(i)]);
    auto* l = stage->create_child<Label3D>("Cell" + std::to_string(i), k.label);
    // Same font size as the label on the key, so that the picture can take its place without a
    // change in size.
    l->font_size = k.letter ? k.letter->font_size : 48;
    l->pixel_size = px;
    l->outline_size = 0;
    l->modulate_color = Color(1, 1, 1, 1);
    l->set_layer_mask(LAYER);
    // The cell's middle, measured from the picture's middle. With 8 columns of 256 the picture is
    // 2048 wide, and key 0 lands at 128 - 1024 = -896 pixels, or -0.896 m.
    float x = (float((i % ATLAS_COLS) * ATLAS_CELL_W) + ATLAS_CELL_W * 0.5f - float(size.x) * 0.5f) * px;
    float y = (float(size.y) * 0.5f - float((i / ATLAS_COLS) * ATLAS_CELL_H) - ATLAS_CELL_H * 0.5f) * px;
    l->set_position(Vec3(x, y, -1.0f));
  }
  _atlas_view = add_child(std::move(view));
  _atlas_stage = _atlas_view->add_child(std::move(stage));
  // Waits until the camera hangs below its own view. `cam` is still valid, because adding the
  // stage hands over ownership and does not move the nodes.
  cam->make_current();
  _atlas_wait = 0;
}

// Swaps the label nodes for one mesh of textured quads. Until then, and whenever it returns early,
// the labels stay visible.
void Computer::_finish_atlas() {
  Image img = _atlas_view->image();
  // The picture is taken before the view goes. The null pointer also keeps `process` from calling
  // this a second time.
  _atlas_view->queue_free();
  _atlas_view = nullptr;
  _atlas_stage = nullptr;
  if (img.empty()) return;  // no picture to read (no renderer): the letters stay labels
  auto atlas = Texture::from_image(img, true);
  if (!atlas) return;
  _letter_mat->set_texture("atlas", atlas);
  const int rows = (int(_order.size()) + ATLAS_COLS - 1) / ATLAS_COLS;
  // One picture pixel covers as much of the key as one font pixel of the label did.
  const float w = ATLAS_CELL_W * LETTER_PIXEL, h = ATLAS_CELL_H * LETTER_PIXEL;
  MeshArrays all;
  for (size_t i = 0; i < _order.size(); ++i) {
    Key& k = _keys.at(_order[i]);
    if (!k.letter) continue;
    const Transform3D& xf = k.letter->transform();
    Vec3 right = xf.basis.x(), up = xf.basis.y(), face = glm::normalize(xf.basis.z());
    right = glm::normalize(right) * w * 0.5f;
    up = glm::normalize(up) * h * 0.5f;
    Vec3 at = xf.origin;
    // Column and row of the key as shares of the picture: with 8 columns key 9 is column 1 of row
    // 1, so u runs from 0.125 to 0.25.
    float u0 = float(int(i) % ATLAS_COLS) / ATLAS_COLS, u1 = u0 + 1.0f / ATLAS_COLS;
    float v0 = float(int(i) / ATLAS_COLS) / float(rows), v1 = v0 + 1.0f / float(rows);
    const Vec3 corners[4] = {at - right + up, at + right + up, at + right - up, at - right - up};
    const Vec2 uv[4] = {Vec2(u0, v0), Vec2(u1, v0), Vec2(u1, v1), Vec2(u0, v1)};
    uint32_t base = uint32_t(all.positions.size());
    for (int c = 0; c < 4; ++c) {
      all.positions.push_back(corners[c]);
      all.normals.push_back(face);
      all.uvs.push_back(uv[c]);
      all.custom.push_back(float(i));
    }
    // Top left, bottom left, bottom right, then top left, bottom right, top right: both triangles
    // run counter-clockwise seen from the front.
    all.indices.insert(all.indices.end(), {base, base + 3, base + 2, base, base + 2, base + 1});
    k.letter->hide();
  }
  MeshData d;
  d.name = "LetterBatch";
  d.add_surface(std::move(all));
  auto mesh = Mesh::create(std::move(d));
  mesh->set_custom_aabb(mesh->aabb().grow(KEY_DEPTH));
  auto mi = std::make_unique<MeshInstance3D>("LetterBatch");
  mi->set_mesh(mesh);
  mi->set_surface_override_material(0, _letter_mat);
  mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  mi->set_cast_shadow(ShadowCasting::OFF);
  _letters = add_child(std::move(mi));
}

// The orbs are top level because they are put at world finger points, and each has its own
// material because they fade separately.
void Computer::_make_orbs() {
  for (size_t i = 0; i < 2; ++i) {
    auto mi = std::make_unique<MeshInstance3D>(i == 0 ? "OrbLeft" : "OrbRight");
    MeshData d;
    d.add_surface(PrimitiveMeshes::sphere(ORB_SIZE, ORB_SIZE * 2, 10, 5));
    mi->set_mesh(Mesh::create(std::move(d)));
    auto m = flat_material(ORB_COLOUR);
    m->transparency = Transparency::ALPHA;
    mi->set_surface_override_material(0, m);
    mi->set_cast_shadow(ShadowCasting::OFF);
    mi->set_top_level(true);
    mi->hide();
    _orbs[i] = add_child(std::move(mi));
  }
}

// The `fingers` slot wins when set. Otherwise the first avatar not held by a RemoteMonke gives its
// two index tips; with none the list is empty, and the orbs fade out.
std::vector<Vec3> Computer::finger_points() const {
  if (fingers) return fingers();
  if (!tree()) return {};
  for (Node* n : tree()->nodes_in_group(MonkeAvatar::GROUP)) {
    auto* av = dynamic_cast<MonkeAvatar*>(n);
    if (!av || (av->parent() && av->parent()->class_name() == "RemoteMonke")) continue;
    return {av->index_tip(0), av->index_tip(1)};
  }
  return {};
}

void Computer::physics_process(double dt) {
  std::vector<Vec3> points = finger_points();
  for (size_t i = 0; i < 2; ++i) {
    float target = 0.0f;
    if (i < points.size()) {
      // Reaches 1 once the finger is ORB_FADE inside ORB_RANGE and is 0 from ORB_RANGE outwards.
      target = std::clamp((ORB_RANGE - glm::length(points[i] - _centre)) / ORB_FADE, 0.0f, 1.0f);
      if (_orbs[i]) _orbs[i]->set_global_position(points[i]);
    }
    float goal = 0.9f * target, step = 6.0f * float(dt);
    // Limits the change to 6 per second: at 60 steps a second that is 0.1 a step, so a full fade
    // to 0.9 takes 0.15 s.
    _orb_alpha[i] += std::clamp(goal - _orb_alpha[i], -step, step);
    if (_orbs[i]) {
      _orbs[i]->set_visible(_orb_alpha[i] > 0.01f);
      if (auto m = std::dynamic_pointer_cast<StandardMaterial3D>(_orbs[i]->surface_override_material(0)))
        m->albedo_color.a = _orb_alpha[i];
    }
  }
  std::vector<HitBox> boxes;
  boxes.reserve(_order.size());
  for (const auto& label : _order) boxes.push_back(_keys.at(label).box);
  std::vector<size_t> pressed;
  finger_step(boxes, points, _centre, float(dt), pressed);
  // `finger_step` worked on copies, so its state is written back first, and then the presses run.
  // The indices in `pressed` count along `_order`.
  for (size_t i = 0; i < _order.size(); ++i) _keys.at(_order[i]).box = boxes[i];
  for (size_t i : pressed) press(_order[i]);
}

void Computer::process(double dt) {
  // The view needs some frames to be drawn before its picture can be read.
  if (_atlas_view && ++_atlas_wait > ATLAS_FRAMES) _finish_atlas();
  if (typing()) {
    // Walking away (carried, knocked, teleported: the keys do not walk while typing) gives it back.
    Camera3D* cam = viewport() ? viewport()->camera() : nullptr;
    if (!cam || glm::length(cam->global_position() - _centre) > FLAT_TYPE_RANGE) set_typing(false);
  } else if (_typing_shown) {
    // Another holder took the focus, or it was reset.
    if (_title) _title->text = TITLE;
    _typing_shown = false;
  }
  bool sank = false;
  for (auto& [label, k] : _keys)
    if (k.anim >= 0.0f) {
      _animate(k, float(dt));
      sank = sank || k.batch >= 0;
    }
  // Both materials get the same array, or letters and keys would come apart. It is sent once per
  // frame, however many keys are moving.
  if (sank && _key_mat_batch) {
    _key_mat_batch->set_param("sink", _sink);
    _letter_mat->set_param("sink", _sink);
  }
}

// `anim` is the press's clock, negative at rest. The amount climbs to 1 over PRESS_DOWN and falls
// back over PRESS_UP; halfway down it is 0.5. The last call still writes 0, so the key ends
// exactly at rest.
void Computer::_animate(Key& k, float dt) {
  k.anim += dt;
  float t = k.anim;
  float amount = t < PRESS_DOWN ? t / PRESS_DOWN : t < PRESS_DOWN + PRESS_UP ? 1.0f - (t - PRESS_DOWN) / PRESS_UP : 0.0f;
  if (t >= PRESS_DOWN + PRESS_UP) k.anim = -1.0f;
  if (k.batch >= 0 && size_t(k.batch) < _sink.size()) _sink[size_t(k.batch)] = amount;
  Vec3 p = k.mesh->position();
  // Worked out from the rest height and not from the last position, so restarted presses cannot
  // make the key drift.
  p.y = k.rest_key - KEY_DEPTH * amount;
  k.mesh->set_position(p);
  if (k.letter) {
    Vec3 q = k.letter->position();
    q.y = k.rest_letter - k.letter_depth * amount;
    k.letter->set_position(q);
  }
}

// The one way in for all three kinds of input. A label with no key on the model is still passed to
// `tabs`; its click then sounds at the desk itself.
void Computer::press(const std::string& label) {
  ++_presses;
  auto it = _keys.find(label);
  if (_click) {
    _click->set_global_position(it != _keys.end() ? it->second.box.centre : global_position());
    _click->play();
  }
  if (it != _keys.end()) it->second.anim = 0.0f;  // a running press starts over
  tabs.press(label);
  redraw();
}

// Stores what was hit for `laser_press`, and clears it first so that a miss leaves nothing to
// press. `dir` must have length 1, since `t` is compared with a range in world units.
std::optional<Vec3> Computer::laser_pick(const Vec3& origin, const Vec3& dir) {
  _laser_key.clear();
  _laser_screen = false;
  // Distance along the ray to its closest point to the keyboard's centre. A ray that passes too
  // far from it skips the test of the single keys.
  float t = glm::dot(_centre - origin, dir);
  if (t >= 0.0f && t <= UiLaser::RANGE && glm::length(origin + dir * t - _centre) <= LASER_SLACK) {
    // Padded boxes can overlap, so the nearest hit wins.
    float best = 1e9f;
    for (auto& [label, k] : _keys)
      if (auto hit = k.box.ray(origin, dir, LASER_PAD); hit && *hit < best) {
        best = *hit;
        _laser_key = label;
      }
    if (!_laser_key.empty()) return origin + dir * best;
  }
  // The screen: a click on it chooses the desk without pressing anything.
  if (!_screen || _screen_w <= 0.0f) return std::nullopt;
  const Transform3D inv = _screen->global_transform().affine_inverse();
  const Vec3 o = inv.xform(origin), d = inv.basis.xform(dir);
  // In the screen's own space the front is +z: the ray must start there and run towards -z. A
  // start at z = 0.5 with d.z = -1 meets the plane at s = 0.5.
  if (!(d.z < -1e-6f) || !(o.z > 0.0f)) return std::nullopt;  // from the front only
  const float s = -o.z / d.z;
  const Vec3 at = o + d * s;
  if (at.x < 0.0f || at.x > _screen_w || at.y > 0.0f || at.y < -_screen_h) return std::nullopt;
  // Back to world space, because the range is a world distance and the desk may be scaled.
  const Vec3 hit = _screen->global_transform().xform(at);
  if (glm::length(hit - origin) > UiLaser::RANGE) return std::nullopt;
  _laser_screen = true;
  return hit;
}

// Acts on the result of the last `laser_pick`. Choosing the desk takes the text focus even when
// the key itself is still cooling down.
void Computer::laser_press(const Vec3&) {
  set_typing(true);
  if (_laser_screen) return;
  auto it = _keys.find(_laser_key);
  if (it == _keys.end() || it->second.box.cooldown > 0.0f) return;
  // Set here because `press` does not do it; the cooldown sits in the same box that `finger_step`
  // works on.
  it->second.box.cooldown = KEY_COOLDOWN;
  press(_laser_key);
}

Vec3 Computer::key_centre(const std::string& label) const {
  auto it = _keys.find(label);
  return it != _keys.end() ? it->second.box.centre : global_position();
}

// Hit boxes and `_centre` are in world space and would stay behind. `d` takes the old place to the
// new one, so `old` must be the desk's world transform from before the move.
void Computer::moved(const Transform3D& old) {
  Transform3D d = global_transform() * old.affine_inverse();
  for (auto& [label, k] : _keys) k.box.carry(d);
  _centre = d.xform(_centre);
}

// Does nothing without a screen. A tab number out of range goes back to the first tab before it is
// used as an index.
void Computer::redraw() {
  if (!_body) return;
  if (tabs.tab < 0 || tabs.tab >= int(TerminalTabs::TABS.size())) tabs.tab = 0;
  for (size_t i = 0; i < TerminalTabs::TABS.size(); ++i) {
    bool on = int(i) == tabs.tab;
    if (auto m = std::dynamic_pointer_cast<StandardMaterial3D>(_tab_bg[i]->surface_override_material(0))) {
      m->albedo_color = with_alpha(GREEN, on ? 1.0f : 0.12f);
      m->transparency = on ? Transparency::OPAQUE : Transparency::ALPHA;
    }
    _tab_name[i]->modulate_color = on ? INK : GREEN;
  }
  _crumb->text = TerminalTabs::TABS[size_t(tabs.tab)];
  std::string t = tabs.text();
  // This tab is one running text in the body; the value column, rule and help are hidden.
  if (tabs.tab == TerminalTabs::INFO) {
    _body->font_size = 30;
    _body->text = t;
    _values->hide();
    _rule->hide();
    _help->hide();
    return;
  }
  _body->font_size = BODY_PX;
  _values->show();
  _rule->show();
  _help->show();
  // Lines of "name: value" come first, then a blank line, then the help. "NAME: BOB\nTEAM:
  // RED\n\nTYPE" gives the names "NAME\nTEAM", the values "BOB\nRED" and the help "TYPE".
  size_t cut = t.find("\n\n");
  std::string head = t.substr(0, cut), help = cut == std::string::npos ? "" : t.substr(cut + 2);
  std::string names, values;
  int lines = 0;
  size_t at = 0;
  while (at <= head.size()) {
    size_t nl = head.find('\n', at);
    std::string line = head.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    size_t colon = line.find(": ");
    names += (lines ? "\n" : "") + (colon == std::string::npos ? line : line.substr(0, colon));
    // A line without a colon still adds an empty value line, or the values below would slip up
    // beside the wrong names.
    values += (lines ? "\n" : "") + (colon == std::string::npos ? std::string() : line.substr(colon + 2));
    ++lines;
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  _body->text = names;
  _values->text = values;
  // The value column stands VALUE_X right of the names, or further when a name is wider than that,
  // so no value is drawn over its name.
  Vec3 v = _values->position();
  // The width is asked after the new text and font size are set, since it depends on both.
  v.x = 0.24f + std::max(VALUE_X, _body->text_width() + 0.025f);
  _values->set_position(v);
  float rule_y = -0.1f - float(lines) * BODY_PX * TEXT_PIXEL * LINE - 0.02f;
  Vec3 r = _rule->position();
  // Half the rule's thickness of 0.003, as the quad is placed by its middle; its upper edge then
  // lies at rule_y.
  r.y = rule_y - 0.0015f;
  _rule->set_position(r);
  Vec3 h = _help->position();
  h.y = rule_y - 0.02f;
  _help->set_position(h);
  _help->text = help;
}

void Computer::set_typing(bool on) {
  // Also keeps a desk that is not typing from clearing a focus that someone else holds.
  if (on == typing()) return;
  if (on) Input::set_text_focus(this);
  else Input::set_text_focus(nullptr);
  if (_title) _title->text = on ? TYPING_TITLE : TITLE;
  _typing_shown = on;
}

// The focus in Input is the one record of this, so two desks cannot both be typing.
bool Computer::typing() const { return Input::text_focus() == this; }

void Computer::_flat_key(InputEvent& ev) {
  // Repeats of a held key are ignored: one press types once.
  if (ev.handled || ev.type != InputEvent::Type::KEY || ev.echo || _keys.empty() || !typing()) return;
  // Only a player who chose the desk and stays at it types on it.
  Camera3D* cam = viewport() ? viewport()->camera() : nullptr;
  if (!cam || glm::length(cam->global_position() - _centre) > FLAT_TYPE_RANGE) {
    set_typing(false);
    return;
  }
  // Releases are not marked as handled, so other listeners still get them.
  if (!ev.pressed) return;
  if (ev.key == vt::Key::ESCAPE) {
    // The pointer is let go too: captured, the next click would go through the view's middle onto
    // this screen and choose the desk again, so the keys after it would type once more.
    set_typing(false);
    if (Input::is_mouse_captured()) Input::set_mouse_captured(false);
    ev.handled = true;
    return;
  }
  std::string label;
  int k = int(ev.key);
  // Relies on the letter codes being consecutive: C is 2 after A and gives "C". Number row and
  // keypad lead to the same labels.
  if (k >= int(vt::Key::A) && k <= int(vt::Key::Z)) label = std::string(1, char('A' + k - int(vt::Key::A)));
  else if (k >= int(vt::Key::NUM_1) && k <= int(vt::Key::NUM_9)) label = std::string(1, char('1' + k - int(vt::Key::NUM_1)));
  else if (ev.key == vt::Key::NUM_0) label = "0";
  else if (k >= int(vt::Key::KP_1) && k <= int(vt::Key::KP_9)) label = std::string(1, char('1' + k - int(vt::Key::KP_1)));
  else if (ev.key == vt::Key::KP_0) label = "0";
  else if (ev.key == vt::Key::ENTER || ev.key == vt::Key::KP_ENTER) label = "ENTER";
  else if (ev.key == vt::Key::BACKSPACE || ev.key == vt::Key::DELETE) label = "DEL";
  else if (ev.key == vt::Key::SPACE) label = "SPACE";
  else if (ev.key == vt::Key::UP || ev.key == vt::Key::PAGE_UP) label = "UP";
  else if (ev.key == vt::Key::DOWN || ev.key == vt::Key::PAGE_DOWN) label = "DOWN";
  else if (ev.key == vt::Key::F1) label = "OPT1";
  else if (ev.key == vt::Key::F2) label = "OPT2";
  else if (ev.key == vt::Key::F3) label = "OPT3";
  else return;
  // Keys without a label have returned above unmarked and stay free for others.
  press(label);
  ev.handled = true;
}

// Returns null without a parent or a readable scene. The new desk belongs to the parent; the
// returned pointer is for use, not for deletion.
Computer* install_computer(Node* parent, const Transform3D& xf) {
  if (!parent) return nullptr;
  std::unique_ptr<Node3D> scene = ModelScene::load(Computer::SCENE);
  if (!scene) {
    log_error(std::string("Computer: the desk scene ") + Computer::SCENE + " cannot be read; no desk");
    return nullptr;
  }
  auto desk = std::make_unique<Computer>();
  // The scene's own root may be the "Computer" node or hold it.
  Node* source = scene.get();
  if (Node* inner = scene->find_child("Computer")) source = inner;
  while (source->child_count() > 0) {
    // Child 0 each time, because removing one moves the rest up. The children must be in the desk
    // before it enters the tree, where `_setup` looks for them by name.
    Node* c = source->get_child(0);
    desk->add_child_node(source->remove_child(c));
  }
  // Set before the desk is added, because `_setup` stores world positions.
  desk->set_transform(xf);
  return parent->add_child(std::move(desk));
}

}  // namespace vt
