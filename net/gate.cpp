/*
 * Runs a gate that swaps play for a closed box until a probe of the backend succeeds. Entering the
 * tree builds the box, takes a camera and, unless solo, starts check, whose probe result picks the
 * next state: _show puts up the box, _pass opens play. From then on process drives everything by
 * its own summed clock, re-centring the box and timing retries while closed, and renewing proof of
 * the connection while open. The coroutines share _busy, so a check and a background probe do not
 * overlap, and a state may change while one of them waits.
 */
#include "net/gate.h"

#include <cmath>
#include <cstdio>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/args.h"
#include "engine/core/atomic_file.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/os.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/core/time.h"
#include "engine/input/input.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/omni_light_3d.h"
#include "net/backend.h"
#include "net/net.h"

namespace vt {

namespace {

// The log is emptied by the first line a run writes; a reloaded scene's gate keeps appending.
bool g_log_started = false;

std::shared_ptr<StandardMaterial3D> flat_mat(const Color& c) {
  auto m = StandardMaterial3D::create();
  m->albedo_color = c;
  m->unshaded = true;
  return m;
}

// The mask is set to the gate's layer alone, so the mesh stays in view once _show narrows the
// camera to that layer.
MeshInstance3D* add_mesh(Node* parent, const std::string& name, MeshArrays arrays,
                         std::shared_ptr<StandardMaterial3D> mat) {
  MeshData md;
  md.add_surface(std::move(arrays));
  auto* mi = parent->create_child<MeshInstance3D>(name);
  mi->set_mesh(Mesh::create(md));
  mi->set_material_override(std::move(mat));
  mi->set_cast_shadow(ShadowCasting::OFF);
  mi->set_layer_mask(Lockout::LAYER);
  return mi;
}

Label3D* add_label(Node* parent, const std::string& name, const std::string& text, float wrap_m, int size) {
  auto* l = parent->create_child<Label3D>(name, text);
  l->font_size = size;
  l->pixel_size = 0.004f;
  l->modulate_color = Color(1.0f, 0.95f, 0.82f);
  l->outline_modulate = Color(0.35f, 0.02f, 0.02f);
  l->outline_size = 10;
  l->autowrap = true;
  // Width is in font pixels, so metres are divided by the pixel size: a face label of 1.7 * 1.4 =
  // 2.38 m gets 595. Whoever changes pixel_size afterwards must set width again, as _build_box
  // does.
  l->width = wrap_m / l->pixel_size;
  l->set_cast_shadow(ShadowCasting::OFF);
  l->set_layer_mask(Lockout::LAYER);
  return l;
}

// The layer is added to the mask rather than replacing it, so cameras that drew the avatar before
// still do. Nodes without geometry are passed through to reach their children.
void add_layer(Node* n, uint32_t layer) {
  if (auto* g = dynamic_cast<GeometryInstance3D*>(n)) g->set_layer_mask(g->layer_mask() | layer);
  for (auto& c : n->children()) add_layer(c.get(), layer);
}

}  // namespace

const char* Lockout::text_of(State s) {
  switch (s) {
    case State::CONNECTING: return "CONNECTING...";
    case State::OUTDATED: return "OUTDATED VERSION \u2014 PLEASE UPDATE";
    case State::OFFLINE: return "NO CONNECTION \u2014 RETRYING";
    case State::OK: return "";
  }
  return "";
}

Color Lockout::color_of(State s) {
  if (s == State::CONNECTING) return Color(0.13f, 0.15f, 0.19f);
  return Color(0.5f, 0.03f, 0.03f);
}

const char* Lockout::state_name(State s) {
  switch (s) {
    case State::CONNECTING: return "CONNECTING";
    case State::OK: return "OK";
    case State::OUTDATED: return "OUTDATED";
    case State::OFFLINE: return "OFFLINE";
  }
  return "?";
}

// Failures without a text of their own fall to the default, which prints the caller's result code
// or, when that is 0, the number of the enum value.
std::string Lockout::reason_of(HttpError e, int result) {
  switch (e) {
    case HttpError::DNS: return "dns";
    case HttpError::CANT_CONNECT: return "can't connect";
    case HttpError::CONNECTION_ERROR: return "connection error";
    case HttpError::TLS: return "tls";
    case HttpError::TIMEOUT: return "timeout";
    case HttpError::NO_RESPONSE: return "no response";
    case HttpError::BAD_CHUNKED_BODY: return "bad body";
    case HttpError::BODY_TOO_BIG: return "body too big";
    case HttpError::REQUEST_FAILED: return "request failed";
    default: return strf("result %d", result ? result : static_cast<int>(e));
  }
}

// Zero means no minimum is known, and since 0 is not above BUILD it does not block play. A 200
// answer of [{"value": "2"}] gives 2, while another status, broken JSON or an empty array gives 0.
int64_t Lockout::min_of(int status, const std::string& body) {
  if (status != 200) return 0;
  std::optional<Json> j = json_try_parse(body);
  if (!j || !j->is_array() || j->empty() || !(*j)[0].is_object()) return 0;
  const Json& v = jget((*j)[0], "value");
  if (auto n = json_whole(v)) return *n;
  if (v.is_string()) {
    // The published value may come as text ("2"); anything that is not a whole number counts as 0.
    if (auto inner = json_try_parse(text_trim(v.get<std::string>())))
      if (auto n = json_whole(*inner)) return *n;
  }
  return 0;
}

Lockout::Lockout() : Node3D("Lockout") {}

Lockout::~Lockout() {
  if (_http) _http->detach();
}

// The box counts as shown when it has been built and is not held in _box_parked. The raw _box
// pointer stays usable in both cases, because either the tree or _box_parked owns the node.
bool Lockout::box_shown() const { return _box && !_box_parked; }

// A hidden box leaves the tree: its labels, lamp and cube cost nothing per frame while play is open.
void Lockout::_hide_box() {
  if (_box && !_box_parked) _box_parked = remove_child(_box);
  // The marks hang on the gate and not on the box, so parking the box does not hide them. They
  // must exist by now, which is why _build_box calls this last.
  for (auto* m : _marks) m->hide();
}

void Lockout::_show_box() {
  if (_box_parked) add_child(std::move(_box_parked));
}

// With echo false nothing is written, neither to the console nor to the file. The file is opened
// and closed for each line, so earlier lines are already handed over if the game ends abruptly.
void Lockout::_log(const std::string& msg, bool echo) {
  if (!echo) return;
  print("[lockout] " + msg);
  std::string path = Paths::user(LOG_PATH);
  FILE* f = std::fopen(path.c_str(), g_log_started ? "a" : "w");
  g_log_started = true;
  if (!f) return;
  std::fprintf(f, "%llu %s\n", static_cast<unsigned long long>(Time::ticks_msec()), msg.c_str());
  std::fflush(f);
  std::fclose(f);
}

void Lockout::enter_tree() {
  // A node can enter a tree more than once; without this a second entry would build another box
  // and connect the signal again.
  if (_built) return;
  _built = true;
  // The gate keeps working while the game is paused.
  set_process_mode(ProcessMode::Always);
  set_process(true);
  // Must come before anything that calls _show, which writes to the cube's material, the button
  // and the labels without checking them.
  _build_box();
  if (Net* n = Net::main) n->outdated.connect(this, [this] { lock(State::OUTDATED); });
  _log(strf("gate: build %d, debug %s, %s", BUILD, Os::is_debug_build() ? "yes" : "no", Os::name().c_str()));
  _input = Input::add_listener(this, [this](InputEvent& ev) {
    if (!box_shown() || state != State::OFFLINE) return;
    // The listener takes clicks and keys only while the OFFLINE box is up, so in open play they
    // pass on untouched. A press during a running check is still marked handled, though retry then
    // does nothing.
    bool click = ev.type == InputEvent::Type::MOUSE_BUTTON && ev.pressed;
    bool key = ev.is_key_pressed(Key::R) || ev.is_key_pressed(Key::ENTER) || ev.is_key_pressed(Key::KP_ENTER) ||
               ev.is_key_pressed(Key::SPACE);
    if (click || key) {
      ev.handled = true;
      retry();
    }
  });
  _take_camera();
  if (solo) {
    // No backend to ask: solo play is let in at once.
    _log("gate: offline, open for solo play");
    state = State::OK;
    started = open = true;
    _hide_box();
    _give_camera_back();
    // Deferred so that the signal goes out after this entry into the tree has finished, not in the
    // middle of it.
    call_deferred([this] { passed.emit(); });
    return;
  }
  _show(State::CONNECTING);
  call_deferred([this] { start(check()); });
}

void Lockout::exit_tree() {
  // The listener captures this gate, so it has to be removed before the gate can go away.
  if (_input) Input::remove_listener(_input);
  _input = 0;
  if (_http) _http->detach();
}

// With a rig, its own camera is used, its physics step stops and the avatar joins the box's layer
// so it stays visible. Without one the gate makes a camera at 1.6 m, which _give_camera_back
// frees.
void Lockout::_take_camera() {
  if (player) {
    _cam = camera;
    player->set_physics_process(false);
    if (avatar) add_layer(avatar, LAYER);
  } else {
    auto* c = create_child<Camera3D>("GateCamera");
    c->fov = 80.0f;
    c->near = 0.03f;
    c->set_position(Vec3(0.0f, 1.6f, 0.0f));
    _own_cam = c;
    _cam = c;
  }
  if (_cam) _cam->make_current();
}

void Lockout::_give_camera_back() {
  // The mask must be restored before _cam is cleared below, or the camera would go on drawing
  // nothing but the gate's layer.
  if (_cam && _saved_mask) _cam->cull_mask = *_saved_mask;
  _saved_mask.reset();
  if (_own_cam) {
    _own_cam->queue_free();
    _own_cam = nullptr;
  }
  _cam = nullptr;
}

void Lockout::_build_box() {
  _box = create_child<Node3D>("Box");
  _cube_mat = flat_mat(color_of(State::CONNECTING));
  _cube_mat->cull_mode = CullMode::FRONT;  // seen from inside
  _cube = add_mesh(_box, "Cube", PrimitiveMeshes::box(Vec3(2.0f * HALF)), _cube_mat);
  // Labels sit 2 cm inside the walls, at 1.38 m from the centre, so the cube's faces do not cover
  // them.
  const float in = HALF - 0.02f;
  const float pi = 3.14159265f;
  struct Face {
    const char* name;
    Vec3 at;
    Basis turn;
  };
  // An unturned label faces +Z, so the one at -Z already looks at the centre. Each other turn
  // points its label inward: Left, at -X, is turned a quarter about Y to face +X.
  const Face faces[] = {
      {"Front", Vec3(0, 0, -in), Basis()},
      {"Back", Vec3(0, 0, in), Basis::from_axis_angle(Vec3(0, 1, 0), pi)},
      {"Left", Vec3(-in, 0, 0), Basis::from_axis_angle(Vec3(0, 1, 0), pi / 2)},
      {"Right", Vec3(in, 0, 0), Basis::from_axis_angle(Vec3(0, 1, 0), -pi / 2)},
      {"Ceiling", Vec3(0, in, 0), Basis::from_axis_angle(Vec3(1, 0, 0), pi / 2)},
      {"Floor", Vec3(0, -in, 0), Basis::from_axis_angle(Vec3(1, 0, 0), -pi / 2)},
  };
  for (const Face& f : faces) {
    Label3D* l = add_label(_box, f.name, "", 1.7f * HALF, 64);
    l->set_transform(Transform3D(f.turn, f.at));
    _faces.push_back(l);
  }
  _button = add_mesh(_box, "RetryButton", PrimitiveMeshes::box(Vec3(BUTTON_W, BUTTON_H, BUTTON_D)),
                     flat_mat(Color(0.95f, 0.72f, 0.18f)));
  // Tilted so that its face looks up at the head.
  _button->set_transform(Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), 0.5f), Vec3(0.0f, -0.42f, -0.55f)));
  Label3D* t = add_label(_button, "Text", "TRY AGAIN", BUTTON_W, 40);
  t->pixel_size = 0.0015f;
  t->width = BUTTON_W / t->pixel_size;
  // Laid flat on the button's top face and raised 2 mm so the two surfaces do not flicker into
  // each other.
  t->set_transform(Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), -pi / 2), Vec3(0.0f, BUTTON_H / 2 + 0.002f, 0.0f)));
  _reason_label = add_label(_box, "Reason", "", 0.8f, 28);
  _reason_label->pixel_size = 0.0015f;
  _reason_label->width = 0.8f / _reason_label->pixel_size;
  _reason_label->set_position(Vec3(0.0f, -0.56f, -0.52f));
  auto* lamp = _box->create_child<OmniLight3D>("Lamp");
  lamp->set_position(Vec3(0.0f, 0.84f, 0.0f));
  lamp->cull_mask = LAYER;
  lamp->range = 3.0f * HALF;
  lamp->energy = 1.4f;
  for (int i = 0; i < 2; ++i) {
    _marks[size_t(i)] = add_mesh(this, strf("Fingertip%d", i), PrimitiveMeshes::sphere(0.012f, 0.024f, 12, 6),
                                 flat_mat(Color(0.6f, 1.0f, 0.6f)));
    _marks[size_t(i)]->hide();
  }
  _hide_box();
}

// Shows a closed state: paints the box, puts it in the tree and narrows the camera to the gate's
// layer. OK does not come through here; _pass handles it.
void Lockout::_show(State s) {
  state = s;
  _cube_mat->albedo_color = color_of(s);
  for (Label3D* l : _faces) l->text = text_of(s);
  _button->set_visible(s == State::OFFLINE);
  _reason_label->text = reason.empty() ? "" : "reason: " + reason;
  _show_box();
  // lock clears _cam, so the camera in use at that moment is looked up here.
  if (!_cam && tree()) _cam = tree()->current_camera();
  // The old mask is saved only if the camera is not yet narrowed. Going from CONNECTING to OFFLINE
  // would otherwise save the gate's own mask and lose the game's.
  if (_cam && _cam->cull_mask != LAYER) {
    _saved_mask = _cam->cull_mask;
    _cam->cull_mask = LAYER;
  }
  _centre();
}

void Lockout::_centre() {
  if (!_cam || !_box) return;
  // Centred on the eye and never turned: the box's axes are the world's.
  _box->set_global_transform(Transform3D(Basis(), _cam->global_position()));
}

// Fingertips come first; when the slot is unset or has no answer, the hand positions stand in.
// With neither, the list is empty, the marks stay hidden and only mouse, keys or the timer can
// retry.
std::vector<Vec3> Lockout::_hand_points() const {
  if (tips)
    if (auto t = tips()) return {(*t)[0], (*t)[1]};
  if (hands) {
    auto h = hands();
    return {h[0], h[1]};
  }
  return {};
}

bool Lockout::inside_button(const Vec3& p) const {
  if (!_button) return false;
  // In the button's own space its tilt drops out and a plain box test is enough. With the margin
  // the half sizes are 0.20, 0.10 and 0.07 m.
  Vec3 l = _button->global_transform().xform_inv(p);
  return std::abs(l.x) <= BUTTON_W / 2 + BUTTON_GROW && std::abs(l.y) <= BUTTON_H / 2 + BUTTON_GROW &&
         std::abs(l.z) <= BUTTON_D / 2 + BUTTON_GROW;
}

Task Lockout::_wait(double seconds) { co_await tree()->seconds(seconds); }

Task Lockout::_probe(std::shared_ptr<Probe> out) {
  const int n = ++probes;
  // Time is read from _clock, which process advances, so these waits and durations count only
  // while the gate is being processed.
  const double t0 = _clock;
  // The probes repeat for as long as the game runs: the console hears the first and every change
  // of outcome, the log file every probe.
  auto said = [this](const std::string& outcome) {
    if (outcome == _last_outcome) return false;
    _last_outcome = outcome;
    return true;
  };
  auto fail = [&](const std::string& why) {
    reason = why;
    out->reachable = false;
    out->reason = why;
    _log(strf("probe %d: OFFLINE - %s (%d ms)", n, why.c_str(), static_cast<int>((_clock - t0) * 1000)),
         said("OFFLINE - " + why));
  };
  Backend* b = Backend::main;
  // The backend is looked up again on every turn because it may appear, or get its key, after the
  // gate has started. A key that begins with '<' counts as not set.
  while (!(b && !b->url.empty() && !b->key.empty() && b->key[0] != '<')) {
    if (_clock - t0 >= backend_wait) {
      fail(b ? "no key" : "no backend");
      co_return;
    }
    co_await tree()->seconds(0.1);
    b = Backend::main;
  }
  _log(strf("probe %d: url %s, key %d chars (waited %d ms)", n, b->url.c_str(), static_cast<int>(b->key.size()),
            static_cast<int>((_clock - t0) * 1000)),
       _last_outcome.empty());
  if (!_http) {
    // Made at the first probe: a solo run never needs the network thread.
    _http = std::make_unique<HttpClient>();
    _http->attach(tree());
  }
  if (_flight && *_flight > 0) _http->cancel(*_flight);
  HttpRequest req;
  req.url = b->url + "/rest/v1/app_config?select=value&key=eq.min_version";
  req.headers = {"apikey: " + b->key};
  req.timeout_s = check_timeout;
  req.max_body = 64 * 1024;
  auto aw = _http->fetch(std::move(req));
  auto id = aw.id;
  // Kept before the wait so that a later probe can cancel this request by its id.
  _flight = id;
  HttpResponse res = co_await aw;
  // Clears the slot only if it still holds this request, so a newer one stays cancellable.
  if (_flight == id) _flight.reset();
  const double t1 = _clock;
  if (!res.ok()) {
    fail(reason_of(res.error));
    co_return;
  }
  // Any status from 100 to 499 proves that a server answered, so a 404 counts as reachable with
  // minimum 0. A 503 counts as a failure and gives the reason "server 503".
  if (res.status < 100 || res.status >= 500) {
    fail(res.status == 0 ? "no answer" : strf("server %d", res.status));
    co_return;
  }
  out->reachable = true;
  out->code = res.status;
  out->min = min_of(res.status, res.body);
  reason.clear();
  _log(strf("probe %d: reachable, HTTP %d, min_version %lld (%d ms)", n, res.status,
            static_cast<long long>(out->min), static_cast<int>((t1 - t0) * 1000)),
       said(strf("reachable %d %lld", res.status, static_cast<long long>(out->min))));
}

// Asks up to twice, retry_pause apart, and then sets the state from the last probe. If a check or
// probe is already running it starts nothing and reports the present state.
Task Lockout::check(std::shared_ptr<State> out) {
  if (_busy) {
    if (out) *out = state;
    co_return;
  }
  _busy = true;
  auto r = std::make_shared<Probe>();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) {
      Task pause = _wait(retry_pause);
      co_await pause;
    }
    r = std::make_shared<Probe>();
    Task p = _probe(r);
    co_await p;
    if (r->reachable) break;
  }
  _busy = false;
  // Net may have locked the gate as OUTDATED while the probes were waiting; that state is final,
  // so the result is dropped.
  if (state != State::OUTDATED) {
    if (!r->reachable) {
      _show(State::OFFLINE);
    } else if (r->min > BUILD) {
      _show(State::OUTDATED);
    } else {
      // The proof is stamped before play opens. After a check that took 12 s, an old stamp of 0
      // would already be past DROP_AFTER on the next open frame.
      _proven();
      _pass();
    }
  }
  if (out) *out = state;
}

Task Lockout::_background_probe() {
  _busy = true;
  auto r = std::make_shared<Probe>();
  Task p = _probe(r);
  co_await p;
  _busy = false;
  // Play may have been closed during the wait. The result is then ignored, since reopening is left
  // to check.
  if (state != State::OK) co_return;
  if (!r->reachable) {
    // The drop rule closes play, once this failure has been asked again.
    ++_failed;
    _failed_at = _clock;
    co_return;
  }
  _proven();
  if (r->min > BUILD) lock(State::OUTDATED);
}

void Lockout::_proven() {
  _last_proof = _clock;
  _failed = 0;
}

void Lockout::_pass() {
  // The first pass opens play in place and emits passed. After a lock, started is still true, so
  // the scene is reloaded instead, with open left false and the box left up.
  state = State::OK;
  if (started) {
    // The whole game scene, this gate with it, is built anew; what the player gained since the
    // last autosave goes to disk first.
    _log("gate: passed again, reloading the game scene");
    if (before_reload) before_reload();
    AtomicFile::flush();
    if (tree()) tree()->reload_current_scene();
    return;
  }
  started = true;
  open = true;
  _hide_box();
  _give_camera_back();
  passed.emit();
}

// Closes play from outside a check. Repeating the current state does nothing, OFFLINE may still
// become OUTDATED, and OUTDATED gives way to nothing.
void Lockout::lock(State s) {
  if (state == s) return;
  if (state == State::OUTDATED) return;  // final
  open = false;
  if (Net* n = Net::main)
    if (n->in_world()) n->leave_world();
  if (player) player->set_physics_process(false);
  _cam = nullptr;
  _retry_t = 0.0;
  _log(strf("gate: locked %s", state_name(s)));
  _show(s);
}

void Lockout::retry() {
  if (state != State::OFFLINE || _busy) return;
  _show(State::OFFLINE);
  start(check());
}

void Lockout::process(double dt) {
  _clock += dt;
  if (box_shown()) {
    _centre();
    std::vector<Vec3> pts = _hand_points();
    for (size_t i = 0; i < _marks.size(); ++i) {
      if (i < pts.size()) {
        _marks[i]->set_global_position(pts[i]);
        _marks[i]->show();
      } else {
        _marks[i]->hide();
      }
    }
    if (state == State::OFFLINE) {
      _retry_t += dt;
      // If a check is still running the timer is not reset, so the retry comes on the first frame
      // after it ends.
      if (_retry_t >= AUTO_RETRY && !_busy) {
        _retry_t = 0.0;
        retry();
      }
    }
    if (state == State::OFFLINE && _button->visible()) {
      bool inside = false;
      for (const Vec3& p : pts) inside = inside || inside_button(p);
      // One press per entry, however long the finger stays.
      if (inside && !_was_inside) retry();
      _was_inside = inside;
    }
    return;
  }
  for (auto* m : _marks) m->hide();
  if (state != State::OK || solo) return;
  _live_t += dt;
  _http_t += dt;
  // In a world, a ping falls due every 5 s and counts as proof by itself, with a real request once
  // 120 s have gone by. Outside a world every ping is a request. If one is still running the
  // timers are kept, and the next frame tries again.
  if (_live_t >= PING_EVERY) {
    Net* n = Net::main;
    if (n && n->in_world() && _http_t < HTTP_EVERY) {
      // The room proves the connection, also while the backend's own answer is late.
      _live_t = 0.0;
      _proven();
    } else if (!_busy) {
      _live_t = 0.0;
      _http_t = 0.0;
      start(_background_probe());
    }
  }
  const double since = _clock - _last_proof;
  if (since <= DROP_AFTER) return;
  // One late or lost answer closes nothing: play closes once two probes in a row failed (as a
  // check asks twice before it shows OFFLINE), or once even a second probe would have had its answer.
  if (_failed >= 2 || since > DROP_AFTER + decide_within()) {
    lock(State::OFFLINE);
    return;
  }
  // Past DROP_AFTER the second question does not wait for the next ping: it goes out at once, or
  // retry_pause after a failure.
  if (!_busy && (_failed == 0 || _clock - _failed_at >= retry_pause)) {
    _live_t = 0.0;
    _http_t = 0.0;
    start(_background_probe());
  }
}

// Two probes of at most 4 + 8 s each, the 1 s pause between them and one 5 s ping interval make 30
// s. It reads the adjustable waits, so shortening them shortens this limit too.
double Lockout::decide_within() const { return 2.0 * (backend_wait + check_timeout) + retry_pause + PING_EVERY; }

}  // namespace vt
