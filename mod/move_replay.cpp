#include "mod/move_replay.h"

#include "engine/core/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/args.h"
#include "engine/core/atomic_file.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "engine/xr/xr_camera_3d.h"
#include "engine/xr/xr_controller_3d.h"
#include "engine/xr/xr_origin_3d.h"
#include "engine/xr/xr_server.h"
#include "game/core/settings.h"
#include "game/save/save_game.h"
#include "player/monke_player.h"

namespace vt {

namespace {

const char* TRACKERS[3] = {"head", "left_hand", "right_hand"};

// "--snap=N": ticks between corrections; a value that is no number counts as 0 (only the first).
int snap_arg() {
  auto v = Args::value("--snap");
  if (!v) return MoveReplay::SNAP_EVERY;
  char* end = nullptr;
  long n = std::strtol(v->c_str(), &end, 10);
  if (end == v->c_str() || n < 0) return 0;
  return int(std::min(n, 1000000L));
}

std::string stem_of(const std::string& path) {
  std::string name = Paths::file_name(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

MoveReplay::MoveReplay(std::string name) : Node(std::move(name)) {
  set_physics_process_priority(-10000);
  set_process_mode(ProcessMode::Always);
  set_physics_process(true);
}

MoveReplay::~MoveReplay() = default;

std::string MoveReplay::wanted() { return Args::value("--replay").value_or(""); }

bool MoveReplay::is_moves_file(const std::string& p) {
  auto bytes = Paths::read_bytes(Paths::globalize(p));
  return bytes && bytes->size() >= 4 && std::memcmp(bytes->data(), "VTMV", 4) == 0;
}

bool MoveReplay::prepare(const std::string& p) {
  std::string why;
  auto file = MoveRec::read_file(p, &why);
  if (!file) {
    log_error("REPLAY: not a moves recording: " + p + " (" + why + ")");
    return false;
  }
  const Json& save = jget(file->meta, "save");
  const std::string copy = Paths::user(SAVE_COPY);
  Paths::make_dirs(Paths::user_dir());
  if (!AtomicFile::write(copy, json_pretty(save.is_object() ? save : Json::object()))) {
    log_error("REPLAY: cannot write " + copy);
    return false;
  }
  Paths::remove(copy + ".bak");
  Paths::remove(copy + ".tmp");
  SaveGame::main_path = copy;
  // The recorded turning and arm length go into the settings in memory; any save of them lands
  // in a copy, never in the player's own file.
  const std::string own = Settings::file_path();
  const std::string settings_copy = Paths::user(SETTINGS_COPY);
  if (own != settings_copy) {
    auto text = Paths::read_text(own);
    AtomicFile::write(settings_copy, text.value_or(""));
    Settings::path_override = settings_copy;
  }
  active = true;
  return true;
}

MoveReplay* MoveReplay::attach(Node* parent, MonkePlayer* rig, const std::string& p) {
  if (!parent) return nullptr;
  auto r = std::make_unique<MoveReplay>();
  r->player = ObjectRef<MonkePlayer>(rig);
  r->path = p;
  r->snap_every = snap_arg();
  r->perf_out = Args::value("--perf-out").value_or("");
  r->quit_at_end = !Args::has_user("--no-quit");
  return parent->add_child(std::move(r));
}

void MoveReplay::enter_tree() {
  Node::enter_tree();
  if (!_set_up) _setup();
}

void MoveReplay::_setup() {
  _set_up = true;
  std::string why;
  auto file = MoveRec::read_file(path, &why);
  if (!file) {
    log_error("REPLAY: can't read " + path + " (" + why + ")");
    _finish();
    return;
  }
  active = true;
  _meta = std::move(file->meta);
  _data = std::move(file->data);
  _count = file->count;
  // A value of the wrong kind or range in the recording is named once, with the file and the
  // key, and takes its fallback.
  auto odd = [this](const char* key, const Json& v, const char* fallback) {
    log_warn(strf("REPLAY: %s: \"%s\" = %s is not a valid value; using %s", path.c_str(), key,
                  text_cut(json_text(v), 40).c_str(), fallback));
  };
  auto number_in = [](const Json& v, double lo, double hi) {
    return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() >= lo && v.get<double>() <= hi;
  };
  int tps = DEFAULT_TPS;
  if (const Json& r = jget(_meta, "tps"); !r.is_null()) {
    if (number_in(r, 1, 1000))
      tps = int(r.get<double>());
    else
      odd("tps", r, strf("%d", DEFAULT_TPS).c_str());
  }
  SceneTree* t = tree();
  if (t) {
    t->set_physics_ticks_per_second(tps);
    t->max_fps = 0;
    // A windowed replay runs as fast as it can, never held back to the display's refresh.
    if (t->has_display()) RenderingServer::get().set_vsync(false);
  }

  XRServer* xr = XRServer::get();
  if (xr) {
    const XRTracker::Kind kinds[3] = {XRTracker::Kind::Head, XRTracker::Kind::LeftHand, XRTracker::Kind::RightHand};
    for (int k = 0; k < 3; ++k) {
      XRTracker* tr = xr->tracker(TRACKERS[k]);
      if (!tr) tr = xr->add_tracker(TRACKERS[k], kinds[k], true);
      _trackers[size_t(k)] = ObjectRef<XRTracker>(tr);
    }
  }
  MonkePlayer* rig = player.get();
  if (rig && !rig->vr) {
    const float fov = rig->flat_cam ? rig->flat_cam->fov : 0.0f;
    rig->make_vr();
    if (XRCamera3D* cam = MoveRec::head_camera(*rig)) {
      if (fov > 0.0f) cam->fov = fov;
      cam->near = 0.03f;
    }
  }

  if (rig) {
    const Json& s = jget(_meta, "settings");
    if (Settings* st = Settings::get(); st && s.is_object()) {
      if (s.contains("turn_mode") && s["turn_mode"].is_string()) st->turn_mode = s["turn_mode"].get<std::string>();
      if (const Json& v = jget(s, "turn_speed"); !v.is_null()) {
        if (number_in(v, 1, 10))
          st->turn_speed = int(v.get<double>());
        else
          odd("settings.turn_speed", v, "the player's own");
      }
      if (const Json& v = jget(s, "arm_length"); !v.is_null()) {
        if (number_in(v, 1.0, 1.5))
          st->arm_length = v.get<double>();
        else
          odd("settings.arm_length", v, "the player's own");
      }
    }
    double scale = 1.0;
    if (const Json& v = jget(_meta, "body_scale"); !v.is_null()) {
      if (number_in(v, 0.01, 100.0))
        scale = v.get<double>();
      else
        odd("body_scale", v, "1");
    }
    if (std::fabs(scale - rig->body_scale) > 0.001) rig->set_body_scale(float(scale));
  }

  _log_path = perf_out.empty() ? Paths::user("replay_perf_" + stem_of(path) + ".csv") : Paths::globalize(perf_out);
  if (perf_log.make) {
    _log = perf_log.make(this, rig);
    _log_ref = ObjectRef<Node>(_log);
  }
  const int hz = t ? t->physics_ticks_per_second() : tps;
  print(strf("REPLAY %s: %zu ticks (%.1f s) at %d Hz, recorded on %s %s; snap every %d; perf -> %s", path.c_str(),
             _count, double(_count) / double(hz), hz, jstr(_meta, "platform", "?").c_str(),
             jstr(_meta, "started", "").c_str(), snap_every, _log_path.c_str()));
  print(strf("REPLAY: for frame-aligned perf rows run with a fixed frame rate of %d (the tick rate)", hz));
}

bool MoveReplay::_log_running() const {
  Node* l = _log_ref.get();
  return l && perf_log.running && perf_log.running(l);
}

void MoveReplay::physics_process(double) {
  if (_done) return;
  if (_next >= _count) {
    _finish();
    return;
  }
  _apply(_next);
  if (!_log_running() && _log_ref.get() && perf_log.start) perf_log.start(_log_ref.get(), _log_path);
  ++_next;
}

void MoveReplay::_apply(size_t i) {
  const MoveFrame f = MoveRec::decode(_data.data(), i * MoveRec::FRAME_BYTES);
  XRServer* xr = XRServer::get();
  const float ws = std::max(xr ? xr->world_scale() : 1.0f, 0.0001f);
  auto pose = [ws](const Transform3D& t) { return Transform3D(t.basis, t.origin / ws); };
  if (XRTracker* h = _trackers[0].get()) h->set_pose("default", pose(f.head), Vec3(0.0f), Vec3(0.0f), true);
  for (int k = 0; k < 2; ++k) {
    XRTracker* tr = _trackers[size_t(k) + 1].get();
    if (!tr) continue;
    tr->set_pose("aim", pose(f.hands[size_t(k)]), Vec3(0.0f), Vec3(0.0f), true);
    const MoveHand& hand = f.hand[size_t(k)];
    for (size_t b = 0; b < MoveRec::BUTTONS.size(); ++b) tr->set_pressed(MoveRec::BUTTONS[b], (hand.buttons >> b) & 1u);
    tr->set_float("grip", hand.grip);
    tr->set_float("trigger", hand.trigger);
    tr->set_vector2("primary", hand.stick);
  }

  MonkePlayer* rig = player.get();
  if (!rig) {
    _errors.push_back(0.0);
    return;
  }
  // The tracked nodes read their trackers before this tick; they take this tick's pose now, so the
  // rig moves on it in this same tick.
  XRCamera3D* cam = MoveRec::head_camera(*rig);
  if (cam && glm::length(cam->position() - f.head.origin) > 0.0001f) cam->set_transform(f.head);
  for (int k = 0; k < 2; ++k)
    if (XRController3D* c = MoveRec::controller(*rig, k)) c->update_pose();

  const Vec3 recorded_head = f.origin.xform(f.head.origin);
  const Vec3 head_now = cam ? cam->global_position() : rig->global_position();
  _errors.push_back(double(glm::length(head_now - recorded_head)));

  const bool snap = i == 0 || (snap_every > 0 && i % size_t(snap_every) == 0);
  if (!snap || !rig->xr_origin) return;
  if (i == 0) {
    rig->set_global_position(f.body);
    rig->xr_origin->set_global_transform(f.origin);
    rig->teleport(f.body);
  } else {
    rig->carry(f.origin * rig->xr_origin->global_transform().affine_inverse());
    rig->set_global_position(f.body);
    rig->xr_origin->set_global_transform(f.origin);
  }
  rig->velocity = f.vel;
}

Json MoveReplay::stats() const {
  Json s = Json::object();
  s["ticks"] = _errors.size();
  double sum = 0.0, mx = 0.0;
  for (size_t k = 1; k < _errors.size(); ++k) {
    sum += _errors[k];
    mx = std::max(mx, _errors[k]);
  }
  const double n = std::max<double>(1.0, double(_errors.size()) - 1.0);
  s["head_err_avg"] = _errors.size() > 1 ? sum / n : 0.0;
  s["head_err_max"] = mx;
  return s;
}

void MoveReplay::_finish() {
  if (_done) return;
  _done = true;
  set_physics_process(false);
  int rows = 0;
  if (Node* l = _log_ref.get()) {
    if (_log_running() && perf_log.stop) perf_log.stop(l);
    if (perf_log.rows) rows = perf_log.rows(l);
  }
  const Json s = stats();
  print(strf("REPLAY DONE %d ticks, head drift avg %.3f m max %.3f m (snap every %d), perf log %s (%d rows)",
             int(jint(s, "ticks")), jnum(s, "head_err_avg"), jnum(s, "head_err_max"), snap_every, _log_path.c_str(),
             rows));
  active = false;
  finished.emit();
  if (quit_at_end)
    if (SceneTree* t = tree()) t->quit(0);
}

void MoveReplay::exit_tree() {
  if (Node* l = _log_ref.get())
    if (_log_running() && perf_log.stop) perf_log.stop(l);
  Node::exit_tree();
}

}  // namespace vt
