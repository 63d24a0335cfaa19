/*
 * Runs a camera that watches other players, live or from a replay, and draws its small overlay.
 * Entering the tree silences the local player and builds the camera, the overlay and the input
 * listener; input then changes the target, mode, angles and time of day. Each frame the director
 * may pick a shot, tick smooths the focus and heading and places the camera, and the editor, if
 * attached, has the last word. Live sessions also record and rejoin by themselves, while a replay
 * swaps in its own puppets and drops the network link.
 */
#include "mod/spectator.h"

#include "mod/mod_access.h"

#include <algorithm>
#include <cmath>

#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/task.h"
#include "engine/core/text.h"
#include "engine/core/viewport.h"
#include "engine/input/input.h"
#include "engine/math/basis.h"
#include "engine/physics/physics_server.h"
#include "engine/window/display_server.h"
#include "mod/replay_editor.h"
#include "mod/screen_panel.h"
#include "mod/spectator_replay.h"
#include "net/game_server.h"
#include "net/net.h"
#include "net/replication/remote_monke.h"
#include "player/join_drop.h"
#include "player/monke_player.h"
#include "world/sky/day_night.h"

namespace vt {

namespace {

// Brings an angle into -PI up to but not including PI, so a difference of headings turns the short
// way: 3.5 becomes about -2.78. The added turn is needed because fmod keeps the sign of a negative
// input.
float wrap_angle(float a) {
  a = std::fmod(a + PI, 2.0f * PI);
  if (a < 0.0f) a += 2.0f * PI;
  return a - PI;
}

// The camera's rotation from yaw and pitch (no roll).
Basis yaw_pitch(float yaw, float pitch) { return Basis::from_euler_yxz(Vec3(pitch, yaw, 0.0f)); }

const Color BAR_BG{0.07f, 0.08f, 0.1f, 0.8f};
const Color BUTTON{0.2f, 0.22f, 0.26f, 0.95f};
const Color PRESSED{1.0f, 0.82f, 0.25f, 1.0f};

}  // namespace

Spectator::Spectator() : Node3D("Spectator") {}

Spectator::~Spectator() {
  if (_listener) Input::remove_listener(_listener);
}

bool Spectator::wanted() { return replay_given || Args::has_any("--spectator"); }

// An access callback, when set, replaces the ModAccess check entirely.
bool Spectator::allowed() {
  if (access) return access();
  return ModAccess::allowed();
}

std::string Spectator::room_arg(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a.rfind("--room=", 0) == 0) return room_name(a.substr(7));
  return "*";
}

std::string Spectator::room_arg() { return room_arg(Args::user()); }

// Turns a typed code into a room name: blank or "*" means any room, a name that already has a
// colon keeps its prefix and is cut to 16 characters, and other codes are cut to 10 and prefixed,
// so " abc " becomes "P:ABC".
std::string Spectator::room_name(const std::string& code) {
  std::string c = text_upper(text_trim(code));
  if (c.empty() || c == "*") return "*";
  if (c.find(':') != std::string::npos) return c.substr(0, 16);
  return "P:" + c.substr(0, 10);
}

Vec2i Spectator::window_size(Vec2i usable, bool size_given) {
  Vec2i s = WINDOW;
  if (size_given) return s;
  if (usable.x > 0) s = Vec2i(std::min(s.x, usable.x), std::min(s.y, usable.y));
  return s;
}

Vec2i Spectator::window_offset(Vec2i usable, Vec2i size) { return Vec2i((usable.x - size.x) / 2, (usable.y - size.y) / 2); }

void Spectator::setup_window() {
  DisplayServer& ds = DisplayServer::get();
  Window* w = ds.main_window();
  if (!w) return;
  w->set_title(TITLE);
  const Rect2i usable = ds.usable_screen_rect();
  if (!Args::resolution()) w->set_size(window_size(usable.size, false));
  // Centred in the usable area (panels left out), not on the whole screen.
  if (usable.size.x > 0 && usable.size.y > 0) w->set_position(usable.position + window_offset(usable.size, w->size()));
  else w->center();
}

// Yaw of the head's forward direction, 0 when it faces -Z. Looking almost straight up or down
// leaves no usable horizontal part, so it returns NAN and tick keeps the last heading instead of
// spinning the camera.
float Spectator::heading_of(const RemoteMonke* r) {
  if (!r) return 0.0f;
  Vec3 f = r->head_xf().basis.orthonormalized().xform(Vec3(0.0f, 0.0f, -1.0f));
  if (std::hypot(f.x, f.z) < 0.05f) return NAN;
  return std::atan2(-f.x, -f.z);
}

Spectator* Spectator::attach(Node* main, const Parts& parts) {
  // The parts are filled in before add_child because enter_tree reads them: the player to silence
  // and the home position to start the camera from.
  auto s = std::make_unique<Spectator>();
  s->player = parts.player;
  s->avatar = parts.avatar;
  s->sword = parts.sword;
  s->bow = parts.bow;
  s->day_night = parts.day_night;
  s->net = parts.net;
  s->link = Net::main;
  if (parts.spawn) s->home = *parts.spawn + Vec3(0.0f, 2.0f, 0.0f);
  if (parts.join_drop) parts.join_drop->skip();
  s->auto_director = Args::has_user("--auto");
  Spectator* me = main->add_child(std::move(s));
  if (!replay_path.empty()) {
    me->auto_rejoin = false;
    // With no link, rejoin and watch_connection return at once, so playback never touches the
    // network.
    me->link = nullptr;
    me->replay = SpectatorReplay::player_for(replay_path, me);
    if (me->replay) {
      // From here targets reads the replay's puppets through the same callback as live ones, so
      // following works alike in both cases.
      me->net = [r = me->replay] { return r->remotes; };
      me->editor = ReplayEditor::attach(me);
    }
  } else {
    me->recorder = SpectatorReplay::recorder_for(me);
  }
  return me;
}

// ---------------------------------------------------------------- set-up

void Spectator::enter_tree() {
  // Always keeps the spectator running while the tree is paused.
  set_process_mode(ProcessMode::Always);
  set_process(true);
  if (player) {
    player->set_process(false);
    player->set_physics_process(false);
    player->hide();
    player->set_collision_layer(0);
    player->set_collision_mask(0);
  }
  for (Node3D* n : {avatar, sword, bow})
    if (n) {
      n->hide();
      n->set_process(false);
      n->set_physics_process(false);
    }
  auto c = std::make_unique<Camera3D>("SpectatorCam");
  c->fov = 70.0f;
  c->near = 0.05f;
  c->far = 4000.0f;
  // Top level, so the camera's transform is its own and does not move with the spectator node.
  c->set_top_level(true);
  cam = add_child(std::move(c));
  cam->make_current();
  _focus = home;
  cam->set_global_transform(Transform3D(Basis(), home + Vec3(0.0f, 2.0f, 5.0f)).looking_at(home));
  const bool display = tree() && tree()->has_display();
  // A held callback set beforehand is kept. The default reports no key as down without a display,
  // so free flight then stays still.
  if (!held) held = [display](Key k) { return display && Input::is_key_pressed(k); };
  if (display) Input::set_mouse_captured(true);
  _build_ui();
  if (Args::has_user("--auto")) ui->hide();
  _listener = Input::add_listener(this, [this](InputEvent& ev) {
    // With an editor attached, this listener leaves all input to it.
    if (ev.handled || editor) return;
    switch (ev.type) {
      case InputEvent::Type::KEY:
        // Spectator keys act on the first press only and come before the replay's, so a key that
        // key() takes never reaches the replay.
        if (ev.pressed && !ev.echo && key(ev.key)) ev.handled = true;
        // The replay's seek and speed keys repeat while held.
        if (ev.pressed && !ev.handled && replay && replay->key(ev.key, ev.echo)) ev.handled = true;
        break;
      case InputEvent::Type::MOUSE_MOTION:
        // A slider drag wins over looking round. It goes on when the pointer leaves the bar, with
        // the value clamped to the track's ends.
        if (_sliding && ui && ui->visible() && _bar) {
          float x = (ev.position.x - _bar->at().x - (BAR_W - SLIDER_W - 12.0f)) / SLIDER_W;
          slider_moved(std::clamp(x, 0.0f, 1.0f));
          ev.handled = true;
        } else if (Input::is_mouse_captured()) {
          look(ev.relative);
          ev.handled = true;
        }
        break;
      case InputEvent::Type::MOUSE_WHEEL:
        if (ev.wheel.y != 0.0f) {
          zoom(ev.wheel.y > 0.0f ? -1 : 1);
          ev.handled = true;
        }
        break;
      case InputEvent::Type::MOUSE_BUTTON:
        // The release ends a drag wherever the pointer is; otherwise later motion would keep
        // moving the time.
        if (ev.button == MouseButton::LEFT && !ev.pressed) _sliding = false;
        if (ev.button == MouseButton::LEFT && ev.pressed) {
          // A click that the bar does not take captures the mouse again, which undoes Escape.
          if (!_on_click(ev.position) && tree() && tree()->has_display()) Input::set_mouse_captured(true);
          ev.handled = true;
        }
        break;
    }
  }, Input::Pass::INPUT, -100);
}

void Spectator::exit_tree() {
  if (_listener) Input::remove_listener(_listener);
  // Cleared so that the destructor does not remove the listener a second time.
  _listener = 0;
}

// ---------------------------------------------------------------- choosing

std::vector<RemoteMonke*> Spectator::targets() const {
  std::vector<RemoteMonke*> out;
  for (const auto& [peer, r] : puppets())
    if (r && r->visible() && r->shown()) out.push_back(r);
  return out;  // the map is in ascending peer order
}

// The index is clamped rather than trusted, since players can leave between frames: with target 4
// and two players left, the second is followed.
RemoteMonke* Spectator::current() const {
  auto list = targets();
  if (list.empty()) return nullptr;
  return list[size_t(std::clamp(target, 0, int(list.size()) - 1))];
}

// Wraps at both ends: with three players, -1 selects index 2 and 3 selects index 0. An empty list
// counts as one, which avoids a division by zero. The snap makes the camera cut to the new player
// instead of gliding across the map.
void Spectator::follow(int n) {
  int count = std::max<int>(1, int(targets().size()));
  target = ((n % count) + count) % count;
  if (mode == FREE) mode = FOLLOW;
  orbit_yaw = 0.0f;
  _snap = true;
}

// Takes the starting angles from where the camera is now, so that entering free flight or the
// cinematic orbit does not swing the view. The cinematic yaw uses the same convention as
// place_orbit, with 0 on the +Z side of the focus.
void Spectator::set_mode(Mode m) {
  if (m == FREE && cam) {
    Vec3 e = cam->global_transform().basis.orthonormalized().get_euler_yxz();
    _free_pitch = e.x;
    _free_yaw = e.y;
  } else if (m == CINEMATIC && cam) {
    Vec3 off = cam->global_position() - _focus;
    _cine_yaw = std::atan2(off.x, off.z);
    _cine_clock = 0.0;
  }
  mode = m;
}

void Spectator::set_time(int i) {
  time_i = ((i % 5) + 5) % 5;
  if (day_night) day_night->force(TIMES[size_t(time_i)].value);
  refresh_bar();
}

void Spectator::slider_moved(float value) {
  if (_quiet) return;
  slider = std::clamp(value, 0.0f, 1.0f);
  // -1 means no preset: no button is lit and time_name shows a clock instead.
  time_i = -1;
  if (day_night) day_night->force(slider);
  refresh_bar();
}

// Brings the slider in line with the chosen preset, or with the running time of day for LIVE. A
// custom time (-1) leaves the slider as it is.
void Spectator::refresh_bar() {
  _quiet = true;
  if (time_i >= 0 && time_i < LIVE) slider = TIMES[size_t(time_i)].value;
  else if (time_i == LIVE) slider = day_night ? day_night->time : 0.5f;
  _quiet = false;
  refresh_ui();
}

std::string Spectator::time_name() const {
  if (time_i >= 0 && time_i < int(TIMES.size())) return TIMES[size_t(time_i)].name;
  // The slider is a fraction of a day: 0.53 gives 12 hours and 763 minutes, 763 % 60 = 43, so
  // "12:43".
  int h = int(slider * 24.0f);
  int m = int(slider * 1440.0f) % 60;
  return strf("%02d:%02d", h, m);
}

void Spectator::toggle_ui() {
  if (!ui) return;
  ui->set_visible(!ui->visible());
  if (replay) replay->refresh_line();
}

void Spectator::rejoin() {
  Net* n = link;
  if (!n || _joining) return;
  n->leave_world();
  _joining = true;
  Pending<bool> p = n->join_public();
  // The join ends later, when the spectator may already be gone, so the callback holds a checked
  // reference instead of this. Success or failure, it restarts both timers, so the next attempt
  // waits its full time.
  ObjectRef<Spectator> self(this);
  p.then([self](bool) {
    if (Spectator* s = self.get()) {
      s->_joining = false;
      s->_retry = RETRY;
      s->_empty = 0.0;
    }
  });
}

std::string Spectator::status_text() const {
  auto list = targets();
  std::string who = "NOBODY TO FOLLOW YET";
  if (RemoteMonke* r = current()) {
    int place = int(std::find(list.begin(), list.end(), r) - list.begin()) + 1;
    who = strf("%d/%d  %s", place, int(list.size()), r->display_name.empty() ? "MONKE" : r->display_name.c_str());
  }
  std::string line;
  // The failure reason replaces the normal status just while outside a world, so an old reason
  // does not linger after a join.
  if (link) line = (!link->in_world() && !link->fail_why.empty()) ? link->fail_why : link->status;
  return strf("SPECTATOR - %s - %s\n%s\nTIME: %s", MODE_NAMES[size_t(mode)], who.c_str(), line.c_str(), time_name().c_str());
}

// ---------------------------------------------------------------- input

bool Spectator::key(Key k) {
  // Any key press that gets here, even one with no action, ends the automatic director for good,
  // as nothing here turns it back on.
  auto_director = false;
  if (k >= Key::NUM_1 && k <= Key::NUM_9) {
    follow(int(k) - int(Key::NUM_1));
    return true;
  }
  switch (k) {
    case Key::TAB: follow(target + 1); return true;
    case Key::F: set_mode(mode == FREE ? FOLLOW : FREE); return true;
    case Key::C: set_mode(mode == CINEMATIC ? FOLLOW : CINEMATIC); return true;
    case Key::LEFT_BRACKET: step_time(-1); return true;
    case Key::RIGHT_BRACKET: step_time(1); return true;
    case Key::H: toggle_ui(); return true;
    case Key::R: rejoin(); return true;
    case Key::ESCAPE: Input::set_mouse_captured(false); return true;
    default: return false;
  }
}

void Spectator::look(Vec2 m) {
  if (mode == FREE) {
    _free_yaw -= m.x * MOUSE;
    // The limit lies just short of a quarter turn (about 1.571), so the view cannot tip over
    // backwards. Cinematic mode ignores the mouse.
    _free_pitch = std::clamp(_free_pitch - m.y * MOUSE, -1.55f, 1.55f);
  } else if (mode == FOLLOW) {
    orbit_yaw -= m.x * MOUSE;
    orbit_pitch = std::clamp(orbit_pitch + m.y * MOUSE, -0.35f, 1.45f);
  }
}

// A negative d means closer when orbiting but faster in free flight. The factors are inverses, so
// a notch each way cancels out unless a limit was reached: from 5, one notch in gives 4.4.
void Spectator::zoom(int d) {
  if (mode == FREE) free_speed = std::clamp(free_speed * (d < 0 ? 1.25f : 0.8f), 1.0f, 200.0f);
  else dist = std::clamp(d < 0 ? dist * 0.88f : dist / 0.88f, DIST_MIN, DIST_MAX);
}

// ---------------------------------------------------------------- the frame

void Spectator::process(double dt) {
  director(dt);
  tick(dt);
  // The editor places the camera after the spectator and the replay player.
  if (editor) editor->tick(dt);
}

void Spectator::director(double dt) {
  if (!auto_director) return;
  _director -= dt;
  if (_director > 0.0) return;
  _director = DIRECTOR_SHOT;
  ++_director_n;
  // Halving the count gives each player two shots in a row: counts 2 and 3 both follow index 1,
  // first cinematic, then behind the player. follow wraps the index, so the count may grow freely.
  follow(_director_n / 2);
  mode = (_director_n % 2 == 0) ? CINEMATIC : FOLLOW;
  // mode alone would keep the old orbit angle; set_mode also restarts the cinematic yaw and clock.
  if (mode == CINEMATIC) set_mode(CINEMATIC);
}

// Moves the camera one frame. The focus and heading must be updated before the mode places the
// camera, and _snap is cleared only after that, since place_orbit reads it too.
void Spectator::tick(double dt) {
  // Caps a long hitch, so that the camera and free flight do not leap.
  dt = std::min(dt, 0.1);
  RemoteMonke* r = current();
  int peer = r ? r->peer : 0;
  // Compares peers, not indices: someone joining or leaving can put another player at the same
  // index, and that needs a cut as well.
  if (peer != _last_peer) {
    _last_peer = peer;
    _snap = true;
  }
  Vec3 head = r ? r->head : home;
  float h = r ? heading_of(r) : NAN;
  if (_snap) {
    _focus = head;
    _heading = std::isnan(h) ? 0.0f : h;
    _cam_dist = dist;
  } else {
    // The exponential form closes the same share of the gap per second at any frame rate.
    _focus += (head - _focus) * float(1.0 - std::exp(-FOLLOW_SMOOTH * dt));
    if (!std::isnan(h)) _heading += wrap_angle(h - _heading) * float(1.0 - std::exp(-HEADING_SMOOTH * dt));
  }
  if (mode == FOLLOW) {
    place_orbit(_heading + orbit_yaw, orbit_pitch, dist, dt);
  } else if (mode == CINEMATIC) {
    _cine_clock += dt;
    _cine_yaw += CINE_SPEED * float(dt);
    // The pitch sways between 0.16 and 0.40 rad about every 30 seconds. The distance is at least
    // 6.5, even when zoomed in closer than 5.
    place_orbit(_cine_yaw, 0.28f + 0.12f * float(std::sin(0.21 * _cine_clock)), std::max(dist, 5.0f) * 1.3f, dt);
  } else {
    free_fly(dt);
  }
  _snap = false;
  if (player && cam) player->set_global_position(mode == FREE ? cam->global_position() : _focus);
  // Hidden again each frame, in case other code has shown them since.
  for (Node3D* n : {avatar, sword, bow})
    if (n && n->visible()) n->hide();
  if (auto_rejoin) watch_connection(r != nullptr, dt);
  if (recorder) recorder->record_tick(dt);
  if (replay && !editor) replay->step(dt);
  if (ui && ui->visible()) {
    refresh_ui();
    // Tips need a free pointer: none while the mouse looks round or drags the slider.
    const Vec2 p = Input::mouse_position();
    const bool free = !Input::is_mouse_captured() && !_sliding;
    if (_tip) _tip->update(free ? tip_at(p) : std::string(), p, _view, dt);
  }
}

std::string Spectator::tip_at(Vec2 p) const {
  if (!ui || !ui->visible() || !_bar || !_bar->contains(p)) return "";
  const float sx = BAR_W - SLIDER_W - 12.0f;
  return p.x - _bar->at().x >= sx - 6.0f ? SLIDER_TIP : "";
}

// Places the camera on a sphere round the focus; a positive pitch raises it. Yaw 0 is the +Z side,
// which is behind a head of heading 0, so FOLLOW can pass the heading straight in.
void Spectator::place_orbit(float yaw, float pitch, float d, double dt) {
  if (!cam) return;
  Vec3 look_at = _focus + Vec3(0.0f, 0.15f, 0.0f);
  Vec3 dir = Basis::from_axis_angle(Vec3(0, 1, 0), yaw).xform(Vec3(0.0f, std::sin(pitch), std::cos(pitch)));
  float want = d;
  if (PhysicsServer* ps = PhysicsServer::get()) {
    RayQuery q;
    q.from = look_at;
    q.to = look_at + dir * (d + 0.3f);
    q.mask = 1u;
    RayResult hit;
    // Stops 0.3 short of the obstacle but no nearer than 0.6: with d = 5 and a hit at 3, the
    // camera goes to 2.7.
    if (ps->ray(q, hit) && hit.hit) want = std::max(0.6f, glm::length(hit.point - look_at) - 0.3f);
  }
  // Moves in at once so that a wall never blocks the view, but eases back out so that passing
  // small obstacles does not make the picture pump.
  if (_snap || want < _cam_dist) _cam_dist = want;
  else _cam_dist += (want - _cam_dist) * float(1.0 - std::exp(-2.0 * dt));
  Vec3 at = look_at + dir * _cam_dist;
  Transform3D xf(cam->global_transform().basis.orthonormalized(), at);
  // Looking at a point needs a direction, so at almost zero distance the old rotation is kept.
  if (glm::length(at - look_at) > 1e-4f) xf = xf.looking_at(look_at);
  cam->set_global_transform(xf);
}

void Spectator::free_fly(double dt) {
  if (!cam) return;
  Basis b = yaw_pitch(_free_yaw, _free_pitch);
  Vec3 move(0.0f);
  auto on = [this](Key k) { return held && held(k); };
  if (on(Key::W)) move += -b.z();
  if (on(Key::S)) move += b.z();
  if (on(Key::A)) move += -b.x();
  if (on(Key::D)) move += b.x();
  if (on(Key::Q)) move += Vec3(0, -1, 0);
  if (on(Key::E)) move += Vec3(0, 1, 0);
  Vec3 at = cam->global_position();
  // Opposite keys cancel to zero, which cannot be normalized. Normalizing the rest keeps diagonal
  // flight as fast as straight flight.
  if (glm::length(move) > 1e-6f) {
    float fast = (on(Key::LEFT_SHIFT) || on(Key::RIGHT_SHIFT)) ? 4.0f : 1.0f;
    at += glm::normalize(move) * free_speed * fast * float(dt);
  }
  cam->set_global_transform(Transform3D(b, at));
}

// Rejoins after a lost connection, or after EMPTY_HOP seconds with nobody to follow. The two
// refusals checked first would come back on every attempt, so they stop the retries for good.
void Spectator::watch_connection(bool someone, double dt) {
  Net* n = link;
  if (!n || !n->spectator || _joining || _given_up) return;
  if (n->fail_why.find("NOT A VERIFIED MOD") != std::string::npos || n->fail_why.find("TOO OLD") != std::string::npos) {
    _given_up = true;
    return;
  }
  if (!n->in_world()) {
    _retry -= dt;
    if (_retry <= 0.0) rejoin();
    return;
  }
  // Only a spectator of any room ("*") hops away from an empty one; with a named room it waits
  // there.
  if (someone || n->spectate_room != "*") {
    _empty = 0.0;
    return;
  }
  _empty += dt;
  if (_empty > EMPTY_HOP) rejoin();
}

// ---------------------------------------------------------------- overlay

void Spectator::_build_ui() {
  auto root = std::make_unique<Node3D>("SpectatorUi");
  root->set_over_world(true);
  ui = cam->add_child(std::move(root));
  _hint = ui->add_child(std::make_unique<ScreenPanel>("Hint"));
  _status = ui->add_child(std::make_unique<ScreenPanel>("Status"));
  _bar = ui->add_child(std::make_unique<ScreenPanel>("TimeBar"));
  _tip = ui->add_child(std::make_unique<ScreenTip>("SpectatorTip"));
  // Comes last because it draws on the panels made above.
  refresh_bar();
}

// Redraws a panel only when the view size or its content has changed, so calling it every frame
// costs little. The hint's text is fixed, so it depends on the size alone.
void Spectator::refresh_ui() {
  if (!ui || !tree()) return;
  Viewport* vp = tree()->root();
  Vec2i view(vp && vp->width > 0 ? vp->width : 1280, vp && vp->height > 0 ? vp->height : 720);
  bool moved = view != _view;
  _view = view;
  using TS = CanvasTexture::TextStyle;
  if (moved && _hint) {
    _hint->place(Vec2(12.0f, 10.0f), Vec2(std::min(float(view.x) - 24.0f, 980.0f), 48.0f), view);
    CanvasTexture* c = _hint->canvas();
    c->begin();
    TS s;
    s.font_size = 15;
    s.outline_size = 2;
    c->draw_text(HINT, Vec2(2.0f, 2.0f), Vec2(0.0f), s);
    c->end();
    _hint->shown_picture();
  }
  std::string st = status_text();
  if ((moved || st != _drawn_status) && _status) {
    _drawn_status = st;
    float w = 560.0f;
    // Beside the hint where the view is wide enough, else under it.
    static const float hint_w = CanvasTexture::text_width(HINT, "", 15) + 6.0f;
    const float text_w = CanvasTexture::text_width(st, "", 18);
    // 58 is the hint's lower edge (10 + 48). The status moves down there when its text would come
    // within 16 px of the hint.
    const float top = float(view.x) - 12.0f - text_w >= 12.0f + hint_w + 16.0f ? 10.0f : 58.0f;
    _status->place(Vec2(float(view.x) - w - 12.0f, top), Vec2(w, 72.0f), view);
    CanvasTexture* c = _status->canvas();
    c->begin();
    TS s;
    s.font_size = 18;
    s.outline_size = 2;
    s.h_align = CanvasTexture::HAlign::RIGHT;
    c->draw_text(st, Vec2(0.0f, 2.0f), Vec2(w - 2.0f, 0.0f), s);
    c->end();
    _status->shown_picture();
  }
  // The slider counts to three decimals, so smaller changes do not cause a redraw.
  std::string bar = strf("%d %.3f", time_i, slider);
  if ((moved || bar != _drawn_bar) && _bar) {
    _drawn_bar = bar;
    _bar->place(Vec2((float(view.x) - BAR_W) * 0.5f, float(view.y) - BAR_H - 12.0f), Vec2(BAR_W, BAR_H), view);
    CanvasTexture* c = _bar->canvas();
    c->begin();
    c->fill_rect(Vec2(0.0f), Vec2(BAR_W, BAR_H), BAR_BG);
    for (int i = 0; i < int(TIMES.size()); ++i) {
      Vec2 at(6.0f + float(i) * (BUTTON_W + 4.0f), 6.0f);
      bool down = i == time_i;
      c->fill_rect(at, Vec2(BUTTON_W, BAR_H - 12.0f), down ? PRESSED : BUTTON);
      TS s;
      s.font_size = 13;
      s.color = down ? Color(0.05f, 0.05f, 0.05f, 1.0f) : Color(0.92f, 0.92f, 0.92f, 1.0f);
      s.h_align = CanvasTexture::HAlign::CENTER;
      s.v_align = CanvasTexture::VAlign::CENTER;
      c->draw_text(TIMES[size_t(i)].name, at, Vec2(BUTTON_W, BAR_H - 12.0f), s);
    }
    // The listener, tip_at and _on_click repeat this offset and the button spacing; a change to
    // the layout must be made in all of them.
    float sx = BAR_W - SLIDER_W - 12.0f;
    c->fill_rect(Vec2(sx, BAR_H * 0.5f - 3.0f), Vec2(SLIDER_W, 6.0f), BUTTON);
    c->fill_rect(Vec2(sx, BAR_H * 0.5f - 3.0f), Vec2(SLIDER_W * slider, 6.0f), Color(1.0f, 0.82f, 0.25f, 0.6f));
    c->fill_rect(Vec2(sx + SLIDER_W * slider - 5.0f, 8.0f), Vec2(10.0f, BAR_H - 16.0f), Color(0.95f, 0.95f, 0.95f, 1.0f));
    c->end();
    _bar->shown_picture();
  }
}

// True for any click on the bar, gaps included, so that a near miss does not capture the mouse.
bool Spectator::_on_click(Vec2 p) {
  if (!ui || !ui->visible() || !_bar || !_bar->contains(p)) return false;
  Vec2 local = p - _bar->at();
  for (int i = 0; i < int(TIMES.size()); ++i) {
    float x = 6.0f + float(i) * (BUTTON_W + 4.0f);
    if (local.x >= x && local.x < x + BUTTON_W) {
      set_time(i);
      return true;
    }
  }
  float sx = BAR_W - SLIDER_W - 12.0f;
  // Starts 6 px before the track, because the knob reaches 5 px past it at zero and must still be
  // grabbed there.
  if (local.x >= sx - 6.0f) {
    _sliding = true;
    slider_moved(std::clamp((local.x - sx) / SLIDER_W, 0.0f, 1.0f));
  }
  return true;
}

}  // namespace vt
