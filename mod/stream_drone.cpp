/*
 * Runs a second camera with its own picture and window, either trailing the player's head or flown
 * by keys and mouse, and builds the small model that stands for it. build makes the view, camera
 * and avatar twin once, and set_on then starts or stops everything together. While on, process
 * moves the camera through step, corrects the main camera's layers, and on two separate timers
 * renders the picture and sends the camera pose. Position and aim are shared by both flight modes,
 * so a flip carries on from the current view. The real body and its twin sit on separate render
 * layers, so each camera draws just one of them.
 */
#include "mod/stream_drone.h"

#include <algorithm>
#include <cmath>

#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/physics/physics_server.h"
#include "engine/render/mesh.h"
#include "engine/render/rendering_server.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/skeleton_3d.h"
#include "engine/scene3d/sub_viewport.h"
#include "engine/window/display_server.h"
#include "engine/window/window.h"
#include "game/core/settings.h"
#include "net/net.h"
#include "net/replication/monke_net.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"

namespace vt {

namespace {

constexpr float PI = 3.14159265358979f;
constexpr const char* SHADER = "res://mod/drone.glsl";

// Brings an angle into -PI up to but not including PI. fmod keeps the sign of its input, hence the
// correction for negatives: 4.0 gives about -2.283 and -4.0 gives about 2.283.
float wrap_pi(float a) {
  a = std::fmod(a + PI, 2.0f * PI);
  if (a < 0.0f) a += 2.0f * PI;
  return a - PI;
}

// Halves away from zero.
int round_away(double x) { return int(std::lround(x)); }

// --- the drone model ------------------------------------------------------------------------------

struct Builder {
  // Vertices are not shared: each triangle appends three of its own, so neighbouring faces keep
  // separate flat normals and colours. The five arrays must grow in step.
  MeshArrays a;
  void tri(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Color& c, Vec2 uv0, Vec2 uv1, Vec2 uv2,
           Vec2 second = Vec2(0.0f)) {
    // The normal follows the winding, counter-clockwise seen from the front. Three points in a
    // line would divide by zero here.
    const Vec3 n = glm::normalize(glm::cross(p1 - p0, p2 - p0));
    const Vec3 ps[3] = {p0, p1, p2};
    const Vec2 uvs[3] = {uv0, uv1, uv2};
    for (int k = 0; k < 3; ++k) {
      a.positions.push_back(ps[k]);
      a.normals.push_back(n);
      a.colors.push_back(c);
      a.uvs.push_back(uvs[k]);
      a.uv2s.push_back(second);
    }
  }
  // A box of centre and full size, turned by yaw about the up axis, each face shaded.
  void box(const Vec3& centre, const Vec3& size, const Color& c, float yaw = 0.0f, Vec2 uv = Vec2(0.0f),
           Vec2 second = Vec2(0.0f)) {
    const Vec3 h = size * 0.5f;
    // The yaw turns the box about its own centre, since at adds the centre after the turn.
    const Basis turn(glm::angleAxis(yaw, Vec3(0, 1, 0)));
    auto at = [&](float x, float y, float z) { return centre + turn.xform(Vec3(x * h.x, y * h.y, z * h.z)); };
    struct Face {
      Vec3 n, u, v;
      float shade;
    };
    // For each face u cross v equals n, which makes both triangles below wind outwards. Swapping a
    // u with its v would turn that face inside out.
    const Face faces[6] = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, 1.0f},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, 0.55f},
                           {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, 0.8f},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0.8f},
                           {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 0.7f},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, 0.9f}};
    for (const Face& f : faces) {
      // The shade darkens the colour but leaves alpha alone, so the zero alpha of RED reaches the
      // mesh unchanged.
      const Color s(c.r * f.shade, c.g * f.shade, c.b * f.shade, c.a);
      auto corner = [&](float du, float dv) {
        const Vec3 q = f.n + f.u * du + f.v * dv;
        return at(q.x, q.y, q.z);
      };
      const Vec3 p00 = corner(-1, -1), p10 = corner(1, -1), p11 = corner(1, 1), p01 = corner(-1, 1);
      tri(p00, p10, p11, s, uv, uv, uv, second);
      tri(p00, p11, p01, s, uv, uv, uv, second);
    }
  }
};

const Color WOOD(0.45f, 0.28f, 0.14f), DARK(0.22f, 0.14f, 0.08f), GOLD(0.95f, 0.72f, 0.2f),
    LENS(0.05f, 0.06f, 0.08f), RED(1.0f, 0.08f, 0.05f, 0.0f), YELLOW(1.0f, 0.86f, 0.18f), PROP(0.85f, 0.82f, 0.74f);

// The nose points along -Z, the direction the camera looks, so a camera transform can pose the
// model directly. The first texture coordinate tells the parts apart: 0 for the body, 0.5 for the
// pennant, 1 for the propellers.
MeshArrays drone_arrays() {
  Builder b;
  b.box({0, 0, 0}, {0.2f, 0.08f, 0.24f}, WOOD);
  b.box({0, 0.045f, 0}, {0.16f, 0.012f, 0.2f}, DARK);
  b.box({0, 0, -0.121f}, {0.21f, 0.03f, 0.006f}, GOLD);
  b.box({0, -0.03f, -0.13f}, {0.07f, 0.06f, 0.04f}, DARK);
  b.box({0, -0.03f, -0.152f}, {0.04f, 0.04f, 0.008f}, LENS);
  b.box({0.045f, 0.06f, -0.09f}, {0.025f, 0.02f, 0.025f}, RED);
  b.box({0, 0.1f, 0.09f}, {0.008f, 0.11f, 0.008f}, DARK);
  // The pennant: a triangle, both windings, its texture pair the distance from its root.
  const Vec3 root(0, 0.15f, 0.094f), top = root + Vec3(0, 0.025f, 0), bottom = root - Vec3(0, 0.025f, 0),
             tip = root + Vec3(0, 0, 0.07f);
  b.tri(top, bottom, tip, YELLOW, {0.5f, 0.0f}, {0.5f, 0.0f}, {0.5f, 0.07f});
  b.tri(top, tip, bottom, YELLOW, {0.5f, 0.0f}, {0.5f, 0.07f}, {0.5f, 0.0f});
  for (float sx : {-1.0f, 1.0f})
    for (float sz : {-1.0f, 1.0f}) {
      const Vec3 corner(0.15f * sx, 0.035f, 0.15f * sz);
      const float len = std::hypot(corner.x, corner.z);
      // The arm is a box lying along Z, centred halfway to the corner and turned by atan2(x, z) so
      // that Z points at the corner. Its length is hypot(0.15, 0.15), about 0.212.
      b.box(corner * 0.5f, {0.02f, 0.016f, len}, DARK, std::atan2(corner.x, corner.z));
      b.box(corner + Vec3(0, -0.01f, 0), Vec3(0.03f), GOLD);
      // Diagonally opposite propellers share a value and neighbours differ. The second texture
      // pair holds the hub's x and z, giving every blade vertex the centre of its own propeller.
      const float dir = sx * sz > 0.0f ? 1.0f : 0.0f;
      const Vec3 hub = corner + Vec3(0, 0.012f, 0);
      b.box(hub, {0.14f, 0.004f, 0.018f}, PROP, 0.0f, {1.0f, dir}, {corner.x, corner.z});
      b.box(hub, {0.018f, 0.004f, 0.14f}, PROP, 0.0f, {1.0f, dir}, {corner.x, corner.z});
    }
  b.a.name = "Drone";
  return b.a;
}

}  // namespace

StreamDrone::StreamDrone(std::string name) : Node(std::move(name)) {
  set_process_priority(100);  // after the other nodes: the camera sees this frame's world
  // Idle until set_on enables processing.
  set_process(false);
  allowed = Args::has_user("--stream-drone");
  free = Args::has_user("--drone-free");
}

StreamDrone::~StreamDrone() { _close_window(); }

void StreamDrone::ready() {
  // The check captures nothing from this node, so it stays valid for the network object after the
  // drone is gone.
  if (MonkeNet* n = net.get())
    n->drone_pose_ok = [](const Transform3D& x, const Vec3& head) { return pose_ok(x, head); };
}

// Picks a window size of 16:9 or 9:16 that fits the screen. On 1920x1080 the wide form gives
// 1152x648 and the tall one 516x918.
Vec2i StreamDrone::fit_size(Vec2i screen, bool wide) {
  if (wide) {
    const int w = std::max(int(std::floor(double(screen.x) * 0.6)), 320);
    return {w, round_away(double(w) * 9.0 / 16.0)};
  }
  int h = std::max(int(std::floor(double(screen.y) * 0.85)), 320);
  int w = round_away(double(h) * 9.0 / 16.0);
  // A narrow screen limits the width instead: 400x1000 first gives 478x850, then 360x640. The
  // minimum of 180x320 has the same shape, so it does not distort the picture, though it may
  // exceed a tiny screen.
  if (double(w) > double(screen.x) * 0.9) {
    w = int(std::floor(double(screen.x) * 0.9));
    h = round_away(double(w) * 16.0 / 9.0);
  }
  return {std::max(w, 180), std::max(h, 320)};
}

std::pair<Vec3, Vec3> StreamDrone::smooth_damp(const Vec3& x, const Vec3& v, const Vec3& to, float time, float dt) {
  const float omega = 2.0f / std::max(time, 0.0001f);
  const float k = omega * dt;
  // Approximates exp(-k) without calling exp, and keeps the step stable when dt is long. From rest
  // at 0 towards 1 with time 0.45 and dt 0.02, k is 0.089 and e 0.915, giving a position near
  // 0.0036 and a speed near 0.36. A dt of zero changes nothing.
  const float e = 1.0f / (1.0f + k + 0.48f * k * k + 0.235f * k * k * k);
  const Vec3 c = x - to;
  const Vec3 t = (v + omega * c) * dt;
  return {to + (c + t) * e, (v - omega * t) * e};
}

bool StreamDrone::pose_ok(const Transform3D& pose, std::optional<Vec3> near) {
  const Vec3& o = pose.origin;
  if (!is_finite(o)) return false;
  for (int c = 0; c < 3; ++c)
    if (!is_finite(Vec3(pose.basis.m[c]))) return false;
  for (int c = 0; c < 3; ++c)
    if (std::fabs(o[c]) > 100000.0f) return false;
  // Written as a negated comparison so that a NaN determinant is refused too, along with flattened
  // and mirrored bases.
  if (!(std::fabs(glm::determinant(pose.basis.m)) >= 0.01f)) return false;
  // A head that is absent, not finite or exactly at the origin counts as unknown and skips the
  // distance test. Otherwise a pose up to and including 40 from the head passes.
  if (near && is_finite(*near) && glm::length(*near) > 0.0f && glm::length(o - *near) > MAX_FROM_HEAD) return false;
  return true;
}

std::shared_ptr<Mesh> StreamDrone::model_mesh() {
  // Built on the first call and shared by every model afterwards. If the shader fails to load, the
  // mesh is kept without this material.
  static std::shared_ptr<Mesh> mesh = [] {
    MeshData d;
    d.name = "Drone";
    d.add_surface(drone_arrays());
    auto m = Mesh::create(std::move(d));
    if (auto s = Shader::load(SHADER)) m->set_surface_material(0, ShaderMaterial::create(s));
    return m;
  }();
  return mesh;
}

std::unique_ptr<MeshInstance3D> StreamDrone::make_model() {
  auto m = std::make_unique<MeshInstance3D>("Drone");
  m->set_mesh(model_mesh());
  m->set_cast_shadow(ShadowCasting::OFF);
  // Top level, so the pose given to it is a world pose whatever its parent does. It starts hidden
  // and the caller has to show it.
  m->set_top_level(true);
  m->hide();
  return m;
}

// --- following ------------------------------------------------------------------------------------

Transform3D StreamDrone::_head() const {
  // The player's head wins over target; with neither alive the identity transform makes the drone
  // follow the world origin.
  if (MonkePlayer* p = player.get()) return p->head_transform();
  if (Node3D* t = target.get()) return t->global_transform();
  return Transform3D();
}

// Body scale limited to 0.25 to 5, so that an extreme avatar cannot pull the camera into the head
// or far away.
float StreamDrone::_scale() const {
  MonkeAvatar* a = avatar.get();
  return a ? std::clamp(a->body_scale, 0.25f, 5.0f) : 1.0f;
}

std::optional<std::pair<Vec3, float>> StreamDrone::_ray(const Vec3& from, const Vec3& to) const {
  PhysicsServer* ps = PhysicsServer::get();
  if (!ps) return std::nullopt;
  RayQuery q;
  q.from = from;
  q.to = to;
  // The query holds only a span over self, so self must live until the ray has been cast. Without
  // a player the default mask applies and no body is excluded.
  BodyId self = 0;
  if (MonkePlayer* p = player.get()) {
    q.mask = MonkePlayer::WORLD_MASK;
    self = p->body_id();
    q.exclude = std::span<const BodyId>(&self, 1);
    q.hit_back_faces = false;
  }
  RayResult r;
  if (!ps->ray(q, r) || !r.hit) return std::nullopt;
  return std::make_pair(r.point, glm::length(r.point - from));
}

Vec3 StreamDrone::desired(const Transform3D& head, float yaw) const {
  // Only the horizontal heading counts, so nodding does not swing the camera. When the head looks
  // almost straight up or down there is no usable heading and -Z stands in.
  Vec3 fwd = -head.basis.z();
  fwd.y = 0.0f;
  fwd = glm::dot(fwd, fwd) < 0.0001f ? Vec3(0, 0, -1) : glm::normalize(fwd);
  fwd = Basis(glm::angleAxis(yaw, Vec3(0, 1, 0))).xform(fwd);
  const float s = _scale();
  const bool raft = aboard && aboard();
  const float back = (raft ? RAFT_BACK : BACK) * s, up = (raft ? RAFT_UP : UP) * s;
  // At scale 1 on foot, a head at (0, 1.6, 0) facing -Z asks for (0, 2.8, 1.9).
  Vec3 want = head.origin - fwd * back + Vec3(0, up, 0);
  // Walls: never behind one, always on the player's side of it.
  const Vec3 d = want - head.origin;
  const float dist = glm::length(d);
  if (dist >= 0.01f) {
    const Vec3 dir = d / dist;
    // The ray runs WALL_PAD past the wanted point, so a wall just behind it pulls the camera in as
    // well. A hit at 1.0 keeps 0.7, one at 0.35 keeps 0.2, and one at 0.1 keeps 0.05.
    if (auto hit = _ray(head.origin, head.origin + dir * (dist + WALL_PAD))) {
      // At least 0.2 m from the head, but a wall nearer than that keeps the camera on this side of
      // its face, never inside it.
      const float keep = std::min(std::max(hit->second - WALL_PAD, 0.2f), std::max(hit->second - FACE_GAP, 0.0f));
      want = head.origin + dir * keep;
    }
  }
  // Ground: at least GROUND_CLEAR above what lies below. The ray starts no higher than the head or
  // the wanted point, so cover overhead (a canopy, a roof) never lifts the camera onto itself.
  const float from_y = std::max(head.origin.y, want.y) + 0.5f;
  if (auto g = _ray(Vec3(want.x, from_y, want.z), Vec3(want.x, from_y - 60.0f, want.z)))
    want.y = std::max(want.y, g->first.y + GROUND_CLEAR * s);
  return want;
}

void StreamDrone::_place() {
  if (!_camera) return;
  const Vec3 d = _aim - _pos;
  // With position and aim together there is no direction to normalize, so the camera keeps its
  // last transform.
  if (glm::length(d) < 0.001f) return;
  const Vec3 dir = glm::normalize(d);
  // Within about 8 degrees of vertical the usual up axis is nearly parallel to the view and would
  // leave the basis undefined.
  const Vec3 up = std::fabs(dir.y) > 0.99f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
  _camera->set_global_transform(Transform3D(Basis::looking_at(dir, up), _pos));
}

void StreamDrone::_follow(float dt) {
  if (orbit) orbit_yaw = wrap_pi(orbit_yaw + ORBIT_SPEED * dt);
  const Transform3D head = _head();
  std::tie(_pos, _vel) = smooth_damp(_pos, _vel, desired(head, orbit_yaw), SMOOTH_POS, dt);
  // LOOK_DROP is negative, so subtracting it aims 0.45 above the head. The aim settles faster than
  // the position, keeping the player in view while the camera catches up.
  std::tie(_aim, _aim_vel) = smooth_damp(_aim, _aim_vel, head.origin - Vec3(0, LOOK_DROP, 0), SMOOTH_LOOK, dt);
  _place();
}

// Takes the goal and both angles from the current view, so switching to free flight causes no
// jump. Yaw 0 faces -Z, hence the negated components, and the clamp guards asin against rounding.
void StreamDrone::_enter_free() {
  _goal = _pos;
  Vec3 d = _aim - _pos;
  d = glm::length(d) < 1e-6f ? Vec3(0, 0, -1) : glm::normalize(d);
  _yaw = _yaw_to = std::atan2(-d.x, -d.z);
  _pitch = _pitch_to = std::asin(std::clamp(d.y, -1.0f, 1.0f));
}

void StreamDrone::_fly(float dt) {
  Vec3 move(0.0f);
  float rise = 0.0f;
  const bool focus = _window && _window->has_focus();
  if (focus) {
    if (_key(Key::W)) move.z -= 1.0f;
    if (_key(Key::S)) move.z += 1.0f;
    if (_key(Key::A)) move.x -= 1.0f;
    if (_key(Key::D)) move.x += 1.0f;
    if (_key(Key::E)) rise += 1.0f;
    if (_key(Key::Q)) rise -= 1.0f;
  }
  const bool fast = focus && (_key(Key::LEFT_SHIFT) || _key(Key::RIGHT_SHIFT));
  // The share of the remaining turn made this frame, about 0.18 at dt 0.02; the exponential makes
  // the turning independent of frame rate.
  const float k = 1.0f - std::exp(-10.0f * dt);
  // wrap_pi takes the short way round: from -3.1 to 3.1 it turns by about -0.083 rather than 6.2.
  _yaw += wrap_pi(_yaw_to - _yaw) * k;
  _pitch += (_pitch_to - _pitch) * k;
  const Basis o = Basis(glm::angleAxis(_yaw, Vec3(0, 1, 0))) * Basis(glm::angleAxis(_pitch, Vec3(1, 0, 0)));
  const float speed = free_speed * (fast ? 3.0f : 1.0f) * dt;
  // W, A, S and D move along the view, pitch included, while E and Q follow the world's up axis.
  _goal += o.xform(move) * speed + Vec3(0, rise, 0) * speed;
  std::tie(_pos, _vel) = smooth_damp(_pos, _vel, _goal, SMOOTH_FREE, dt);
  // Keeps the aim one unit ahead, so that going back to following eases out of the current view.
  _aim = _pos + o.xform(Vec3(0, 0, -1));
  if (_camera) _camera->set_global_transform(Transform3D(o, _pos));
}

void StreamDrone::step(double dt) {
  if (free) _fly(float(dt));
  else _follow(float(dt));
}

void StreamDrone::_on_input(InputEvent& ev) {
  if (ev.type == InputEvent::Type::KEY) {
    if (ev.pressed) _keys.insert(ev.key);
    else _keys.erase(ev.key);
  }
  if (ev.is_key_pressed(Key::F)) {
    free = !free;
    if (free) _enter_free();
    ev.handled = true;
    return;
  }
  if (ev.is_mouse_button(MouseButton::RIGHT)) _right_held = ev.pressed;
  // Motion changes only the target angles, which _fly eases towards. Dragging while following has
  // no lasting effect, as _enter_free overwrites them. The pitch stops at 1.45, about 83 degrees,
  // short of flipping over.
  if (ev.type == InputEvent::Type::MOUSE_MOTION && _right_held) {
    _yaw_to -= 0.004f * ev.relative.x;
    _pitch_to = std::clamp(_pitch_to - 0.004f * ev.relative.y, -1.45f, 1.45f);
  }
  if (ev.type == InputEvent::Type::MOUSE_WHEEL) {
    // Each step multiplies or divides the speed by 1.2, for example 4.0 to 4.8, within 0.5 to 60.
    if (ev.wheel.y > 0.0f) free_speed = std::min(free_speed * 1.2f, 60.0f);
    if (ev.wheel.y < 0.0f) free_speed = std::max(free_speed / 1.2f, 0.5f);
  }
}

// --- building and switching ---------------------------------------------------------------------

void StreamDrone::build() {
  if (_built) return;
  static const bool wide = Args::has_user("--drone-wide");
  auto view = std::make_unique<SubViewport>("DroneView", wide ? WIDE_SIZE : VIEW_SIZE);
  // Nothing renders until process asks for a single update.
  view->update_mode = UpdateMode::DISABLED;
  view->clear_mode = ClearMode::ALWAYS;
  view->msaa = 2;
  _view = add_child(std::move(view));
  auto cam = std::make_unique<Camera3D>("DroneCamera");
  cam->keep_width = !wide;
  cam->fov = wide ? 55.0f : 62.0f;
  cam->near = 0.05f;
  cam->far = 900.0f;
  cam->cull_mask = CAMERA_MASK;
  cam->set_top_level(true);
  _camera = _view->add_child(std::move(cam));
  _view->set_camera(_camera);
  // The avatar has to be assigned before build, because the twin is made only here.
  if (avatar.get()) {
    if (auto made = MonkeAvatar::create()) {
      made->set_name("DroneTwin");
      made->set_top_level(true);
      made->hide();
      made->walk([](Node* n) {
        if (auto* g = dynamic_cast<GeometryInstance3D*>(n)) g->set_layer_mask(TWIN_LAYER);
      });
      _twin = add_child(std::move(made));
    }
  }
  _built = true;
  // Deferred, so the switch happens after build has returned to its caller.
  if (allowed) call_deferred([this] { set_on(true); });
}

bool StreamDrone::toggle() {
  set_on(!_on);
  return _on;
}

void StreamDrone::set_orbit(bool on) {
  orbit = on;
  if (!on) orbit_yaw = 0.0f;
}

void StreamDrone::_open_window() {
  SceneTree* t = tree();
  // Without a display no window opens, yet the drone still runs, renders and sends its pose.
  if (_window || !t || !t->has_display()) return;
  DisplayServer& ds = DisplayServer::get();
  const Rect2i screen = ds.usable_screen_rect();
  // An empty screen size falls back to 1920x1080.
  const Vec2i size = fit_size(screen.size.x > 0 ? screen.size : Vec2i(1920, 1080), Args::has_user("--drone-wide"));
  _window = ds.create_window(TITLE, size);
  if (!_window) return;
  _window->keep_aspect = true;
  _window->shown_texture = RenderingServer::get().render_target_texture(_view->render_target());
  // Closing destroys the window that is emitting this signal, so it is put off until the emission
  // is over.
  _window->close_request.connect(this, [this] { call_deferred([this] { set_on(false); }); });
  _window->input.connect(this, [this](InputEvent& ev) { _on_input(ev); });
  // A key let go while another window has the focus never says so here.
  _window->focus_changed.connect(this, [this](bool f) {
    if (!f) _keys.clear(), _right_held = false;
  });
}

void StreamDrone::_close_window() {
  if (!_window) return;
  Window* w = _window;
  // Cleared before the window is destroyed, so anything that runs during destruction already finds
  // none, and a second call does nothing.
  _window = nullptr;
  _keys.clear();
  _right_held = false;
  DisplayServer::get().destroy_window(w);
}

// Moves the geometry directly under the avatar's skeleton to SELF_LAYER, which the drone camera
// does not draw, or puts the saved layers back. Hiding twice in a row would save SELF_LAYER as the
// original; the early return in set_on prevents that.
void StreamDrone::_hide_body(bool hide) {
  if (hide) {
    _saved_layers.clear();
    MonkeAvatar* a = avatar.get();
    if (!a || !a->skeleton) return;
    for (auto& c : a->skeleton->children())
      if (auto* g = dynamic_cast<GeometryInstance3D*>(c.get())) {
        _saved_layers.emplace_back(ObjectRef<Node>(g), g->layer_mask());
        g->set_layer_mask(SELF_LAYER);
      }
    return;
  }
  // The saved references let pieces freed in the meantime be skipped.
  for (auto& [ref, layers] : _saved_layers)
    if (auto* g = dynamic_cast<GeometryInstance3D*>(ref.get())) g->set_layer_mask(layers);
  _saved_layers.clear();
}

void StreamDrone::set_on(bool want) {
  if (!_built || want == _on) return;
  _on = want;
  if (want) {
    set_process(true);
    _open_window();
    if (_twin) _twin->show();
    _hide_body(true);
    const Transform3D head = _head();
    // Starts at the wanted place with no velocity, rather than gliding in from wherever the drone
    // last was.
    _pos = desired(head, 0.0f);
    _vel = Vec3(0.0f);
    _aim = head.origin;
    _aim_vel = Vec3(0.0f);
    _place();
    if (free) _enter_free();
    // A full frame timer and an empty send timer make the first process call render and try to
    // send at once.
    _frame_t = 1.0 / FPS;
    _send_t = 0.0;
    return;
  }
  set_process(false);
  if (_view) _view->update_mode = UpdateMode::DISABLED;
  _close_window();
  if (_twin) _twin->hide();
  _hide_body(false);
  // An empty pose goes out to end the ones sent while on.
  if (MonkeNet* n = net.get()) n->send_drone(std::nullopt);
}

void StreamDrone::_mask_headset() {
  Viewport* main = tree() ? tree()->root() : nullptr;
  Camera3D* c = main ? main->camera() : nullptr;
  // A camera showing only LOCKOUT_LAYER is left alone, since adding the body layer would break
  // that view. Running this every frame also covers a main camera that was replaced or had its
  // mask reset.
  if (!c || c == _camera || c->cull_mask == LOCKOUT_LAYER) return;
  c->cull_mask = (c->cull_mask | SELF_LAYER) & ~TWIN_LAYER;
}

// The first mesh met when walking the twin, or null when there is no twin or it holds none.
MeshInstance3D* StreamDrone::twin_mesh() const {
  MeshInstance3D* out = nullptr;
  if (_twin)
    _twin->walk([&](Node* n) {
      if (!out) out = dynamic_cast<MeshInstance3D*>(n);
    });
  return out;
}

void StreamDrone::_copy_twin() {
  auto* twin = dynamic_cast<MonkeAvatar*>(_twin);
  MonkeAvatar* a = avatar.get();
  if (!twin || !a) return;
  twin->set_global_transform(a->global_transform());
  if (twin->model && a->model) twin->model->set_transform(a->model->transform());
  if (twin->skeleton && a->skeleton) {
    twin->skeleton->set_transform(a->skeleton->transform());
    // Bones are matched by index, so both skeletons need the same order; the smaller count bounds
    // the loop.
    const int n = std::min(twin->skeleton->bone_count(), a->skeleton->bone_count());
    const int head = a->skeleton->find_bone("head");
    for (int b = 0; b < n; ++b) {
      twin->skeleton->set_bone_pose_position(b, a->skeleton->bone_pose_position(b));
      Quat q = a->skeleton->bone_pose_rotation(b);
      // The head's rotation is rebuilt from an orthonormal basis, while the other bones are copied
      // as they are.
      if (b == head) q = Basis(q).orthonormalized().get_quaternion();
      twin->skeleton->set_bone_pose_rotation(b, q);
      twin->skeleton->set_bone_pose_scale(b, a->skeleton->bone_pose_scale(b));
    }
  }
  MonkeNet* n = net.get();
  if (n) {
    const Color c = Settings::fur_color(Settings::Fur{n->my_fur[0], n->my_fur[1], n->my_fur[2]});
    const Vec3 fur(c.r, c.g, c.b);
    // The colour is applied only when it differs from the last one, sparing the twin a fur update
    // on each rendered frame.
    if (fur != _twin_fur) {
      _twin_fur = fur;
      twin->set_fur(c);
    }
  }
}

void StreamDrone::process(double dt) {
  if (!_on) return;
  // The camera moves on every frame, even those that render nothing, so its motion stays smooth
  // for both the picture and the sent pose.
  step(dt);
  _mask_headset();
  _frame_t += dt;
  if (_frame_t >= 1.0 / FPS) {
    // Keeping the remainder holds the average at 50: at 60 frames a second about five in six
    // render. After a long stall the whole missed intervals are dropped and only one render
    // follows.
    _frame_t = std::fmod(_frame_t, 1.0 / FPS);
    // Copied right before the request, so the picture shows the avatar's present pose.
    _copy_twin();
    if (_view) {
      _view->update_mode = UpdateMode::ONCE;
      _view->request_update();
    }
    ++renders;
  }
  _send_t -= dt;
  if (_send_t <= 0.0) {
    // The timer restarts even if nothing can be sent, so the conditions are tried again a twelfth
    // of a second later. With no other players present no pose goes out.
    _send_t = 1.0 / NET_RATE;
    MonkeNet* n = net.get();
    Net* link = Net::main;
    if (n && link && link->in_world() && !n->remotes.empty() && _camera) {
      n->send_drone(_camera->global_transform());
      ++sent;
    }
  }
}

void StreamDrone::exit_tree() {
  // Switching off comes before the base class leaves the tree, so that the avatar gets its layers
  // back and the window closes.
  if (_on) set_on(false);
  Node::exit_tree();
}

}  // namespace vt
