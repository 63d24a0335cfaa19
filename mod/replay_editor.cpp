#include "mod/replay_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/core/atomic_file.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/math/basis.h"
#include "mod/replay_editor_panel.h"
#include "mod/spectator.h"
#include "mod/spectator_replay.h"
#include "net/replication/remote_monke.h"
#include "engine/scene3d/label_3d.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"

namespace vt {

namespace {

float wrap_pi(float a) {
  a = std::fmod(a + PI, 2.0f * PI);
  if (a < 0.0f) a += 2.0f * PI;
  return a - PI;
}

float wrap_deg(float a) {
  a = std::fmod(a + 180.0f, 360.0f);
  if (a < 0.0f) a += 360.0f;
  return a - 180.0f;
}

Quat unit_q(const Quat& q) {
  float l = glm::length(q);
  return l > 1e-6f && std::isfinite(l) ? q / l : Quat(1, 0, 0, 0);
}

std::optional<Vec3> vec3_of(const Json& v) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  Vec3 out;
  for (int i = 0; i < 3; ++i) {
    if (!jis_number(v[size_t(i)])) return std::nullopt;
    out[i] = float(jas_num(v[size_t(i)]));
  }
  if (!is_finite(out)) return std::nullopt;
  return out;
}

std::optional<Quat> quat_of(const Json& v) {
  if (!v.is_array() || v.size() != 4) return std::nullopt;
  float c[4];
  for (int i = 0; i < 4; ++i) {
    if (!jis_number(v[size_t(i)])) return std::nullopt;
    c[i] = float(jas_num(v[size_t(i)]));
    if (!std::isfinite(c[i])) return std::nullopt;
  }
  Quat q(c[3], c[0], c[1], c[2]);
  // A written key is already unit length: only a hand-edited one is normalised.
  return std::fabs(glm::length(q) - 1.0f) > 1e-5f ? unit_q(q) : q;
}

// A float as the shortest decimal that names it closely enough for a camera (seven digits), so the
// file reads 0.4 rather than 0.4000000059604645.
double tidy(float v) { return std::strtod(strf("%.7g", double(v)).c_str(), nullptr); }

}  // namespace

// ---------------------------------------------------------------- records

float FollowParams::get(const std::string& k) const {
  if (k == "dist") return dist;
  if (k == "height") return height;
  if (k == "yaw") return yaw;
  if (k == "pitch") return pitch;
  if (k == "rot") return rot;
  if (k == "smooth") return smooth;
  if (k == "look") return look;
  if (k == "fov") return fov;
  return 0.0f;
}

bool FollowParams::set(const std::string& k, float v) {
  if (!std::isfinite(v)) return false;
  if (k == "dist") dist = v;
  else if (k == "height") height = v;
  else if (k == "yaw") yaw = v;
  else if (k == "pitch") pitch = v;
  else if (k == "rot") rot = v;
  else if (k == "smooth") smooth = v;
  else if (k == "look") look = v;
  else if (k == "fov") fov = v;
  else return false;
  return true;
}

Json FollowParams::to_json() const {
  Json j = Json::object();
  for (const char* k : KEYS) j[k] = tidy(get(k));
  return j;
}

FollowParams FollowParams::from_json(const Json& j) {
  FollowParams p;
  if (!j.is_object()) return p;
  for (const char* k : KEYS)
    if (j.contains(k) && jis_number(j[k])) p.set(k, float(jas_num(j[k])));
  // A hand-edited file may hold anything: each setting stays within its slider's range.
  p.dist = std::clamp(p.dist, 0.8f, 30.0f);
  p.height = std::clamp(p.height, -2.0f, 10.0f);
  p.yaw = std::clamp(p.yaw, -180.0f, 180.0f);
  p.pitch = std::clamp(p.pitch, -30.0f, 85.0f);
  p.rot = std::clamp(p.rot, 0.0f, 1.0f);
  p.smooth = std::clamp(p.smooth, 0.0f, 1.0f);
  p.look = std::clamp(p.look, -1.0f, 3.0f);
  p.fov = std::clamp(p.fov, 20.0f, 120.0f);
  return p;
}

Json CameraKey::to_json() const {
  return Json{{"t", t},
              {"kind", follow ? "follow" : "cam"},
              {"pos", Json::array({tidy(pos.x), tidy(pos.y), tidy(pos.z)})},
              {"rot", Json::array({tidy(rot.x), tidy(rot.y), tidy(rot.z), tidy(rot.w)})},
              {"fov", tidy(fov)},
              {"peer", peer},
              {"params", params.to_json()}};
}

std::optional<CameraKey> CameraKey::from_json(const Json& j) {
  if (!j.is_object() || !j.contains("t") || !j.contains("pos") || !j.contains("rot")) return std::nullopt;
  if (!jis_number(j["t"]) || !std::isfinite(jas_num(j["t"]))) return std::nullopt;
  auto pos = vec3_of(j["pos"]);
  auto rot = quat_of(j["rot"]);
  if (!pos || !rot) return std::nullopt;
  CameraKey k;
  k.t = jas_num(j["t"]);
  k.follow = jstr(j, "kind", "cam") == "follow";
  k.pos = *pos;
  k.rot = *rot;
  k.fov = std::clamp(float(jnum(j, "fov", 70.0)), 20.0f, 120.0f);
  if (!std::isfinite(k.fov)) k.fov = 70.0f;
  k.peer = int(std::clamp<int64_t>(jas_int(jget(j, "peer"), 0), 0, 1 << 30));
  k.params = FollowParams::from_json(jget(j, "params"));
  return k;
}

// ---------------------------------------------------------------- making

ReplayEditor::ReplayEditor() : Node("ReplayEditor") {}

ReplayEditor::~ReplayEditor() {
  if (_listener) Input::remove_listener(_listener);
}

ReplayEditor* ReplayEditor::attach(Spectator* s) {
  if (!s || !s->replay) return nullptr;
  auto e = std::make_unique<ReplayEditor>();
  e->spec = s;
  e->cam = s->cam;
  e->bind(s->replay, s->replay->path + CAM_EXT);
  return s->add_child(std::move(e));
}

void ReplayEditor::bind(SpectatorReplay* player, const std::string& cam_path) {
  replay = player;
  if (replay) replay->driver = this;
  cam_file = cam_path;
  auto ps = peers();
  follow_peer = ps.empty() ? 0 : ps.front();
  load_keys();
}

void ReplayEditor::enter_tree() {
  set_process_mode(ProcessMode::Always);
  if (cam) {
    Vec3 e = cam->global_transform().basis.orthonormalized().get_euler_yxz();
    _free_pitch = e.x;
    _free_yaw = e.y;
  }
  const bool display = tree() && tree()->has_display();
  if (!held) held = [display](Key k) { return display && Input::is_mouse_captured() && Input::is_key_pressed(k); };
  if (spec) {
    auto p = std::make_unique<ReplayEditorPanel>(this);
    panel = spec->cam ? spec->cam->add_child(std::move(p)) : add_child(std::move(p));
    if (spec->ui) spec->ui->hide();
  }
  if (replay && replay->line) replay->line->hide();
  if (panel) panel->refresh_all();
  _listener = Input::add_listener(this, [this](InputEvent& ev) {
    if (ev.handled) return;
    if (panel && panel->input(ev)) {
      ev.handled = true;
      return;
    }
    switch (ev.type) {
      case InputEvent::Type::KEY:
        if (ev.pressed && key(ev.key, ev.echo, ev.shift)) ev.handled = true;
        break;
      case InputEvent::Type::MOUSE_MOTION:
        if (Input::is_mouse_captured()) {
          look(ev.relative);
          ev.handled = true;
        }
        break;
      case InputEvent::Type::MOUSE_BUTTON:
        if (ev.button == MouseButton::RIGHT && ev.pressed) {
          set_captured(!Input::is_mouse_captured());
          ev.handled = true;
        } else if (ev.button == MouseButton::LEFT && ev.pressed && !Input::is_mouse_captured()) {
          set_captured(true);
          ev.handled = true;
        }
        break;
      case InputEvent::Type::MOUSE_WHEEL:
        if (ev.wheel.y != 0.0f) {
          wheel(ev.wheel.y > 0.0f ? -1 : 1);
          ev.handled = true;
        }
        break;
    }
  }, Input::Pass::INPUT, -200);
}

void ReplayEditor::exit_tree() {
  _eyes_off();
  if (_listener) Input::remove_listener(_listener);
  _listener = 0;
}

// ---------------------------------------------------------------- queries

std::vector<int> ReplayEditor::peers() const { return replay ? replay->peers() : std::vector<int>{}; }

std::string ReplayEditor::name_of(int peer) const {
  if (replay && !replay->looks_at.empty()) {
    const auto& last = *replay->looks_at.back();
    auto it = last.find(peer);
    if (it != last.end() && it->second.is_array() && !it->second.empty() && it->second[0].is_string())
      return it->second[0].get<std::string>();
  }
  return strf("MONKE %d", peer);
}

double ReplayEditor::length() const { return replay ? replay->length() : 0.0; }
double ReplayEditor::now() const { return replay ? replay->t : 0.0; }

std::string ReplayEditor::clock(double s) {
  if (!std::isfinite(s) || s < 0.0) s = 0.0;
  int m = int(s / 60.0);
  double rest = s - 60.0 * m;
  return strf("%d:%04.1f", m, std::min(rest, 59.9));
}

// ---------------------------------------------------------------- transport

void ReplayEditor::seek(double time) {
  if (replay) replay->seek(time);
  _snap = true;
}

void ReplayEditor::toggle_play() {
  if (!playing && speed() > 0.0 && now() >= length()) seek(0.0);
  else if (!playing && speed() < 0.0 && now() <= 0.0) seek(length());
  playing = !playing;
  if (panel) panel->refresh_transport();
}

void ReplayEditor::play_dir(int d) {
  bool fwd = d > 0;
  if (!playing || (speed() > 0.0) != fwd) speed_i = fwd ? 5 : 2;
  else speed_i = std::clamp(speed_i + (fwd ? 1 : -1), 0, 7);
  playing = true;
  if (panel) panel->refresh_transport();
}

void ReplayEditor::set_speed_i(int i) {
  speed_i = std::clamp(i, 0, 7);
  if (panel) panel->refresh_transport();
}

void ReplayEditor::reverse() {
  speed_i = 7 - speed_i;  // the table is symmetric
  if (panel) panel->refresh_transport();
}

void ReplayEditor::step_frame(int d) {
  playing = false;
  if (!replay || replay->frames.empty()) {
    if (panel) panel->refresh_transport();
    return;
  }
  const double n = now();
  int i = replay->index_at(n + 0.0001);
  int last = int(replay->frames.size()) - 1;
  if (d > 0) i = std::min(i + 1, last);
  else if (replay->frames[size_t(i)].t >= n - 0.0001) i = std::max(i - 1, 0);
  seek(replay->frames[size_t(i)].t);
  if (panel) panel->refresh_transport();
}

void ReplayEditor::advance(double dt) {
  if (!playing || !replay || replay->frames.empty()) return;
  double t = now() + dt * speed();
  if (t >= length() || t <= 0.0) {
    t = std::clamp(t, 0.0, length());
    playing = false;
    if (panel) panel->refresh_transport();
  }
  replay->t = t;
  replay->apply();
}

// ---------------------------------------------------------------- camera

float ReplayEditor::smooth_rate(float s) {
  s = std::clamp(s, 0.0f, 1.0f);
  return 40.0f + (0.6f - 40.0f) * s;
}

Transform3D ReplayEditor::follow_pose(const Vec3& focus, float heading, const FollowParams& p) {
  float yaw = wrap_pi(heading) * std::clamp(p.rot, 0.0f, 1.0f) + deg_to_rad(p.yaw);
  float pitch = deg_to_rad(p.pitch);
  Vec3 look = focus + Vec3(0.0f, p.look, 0.0f);
  Vec3 dir = Basis::from_axis_angle(Vec3(0, 1, 0), yaw).xform(Vec3(0.0f, std::sin(pitch), std::cos(pitch)));
  Vec3 at = look + dir * p.dist + Vec3(0.0f, p.height, 0.0f);
  Transform3D xf(Basis(), at);
  if (glm::length(at - look) > 1e-4f) xf = xf.looking_at(look);
  return xf;
}

int ReplayEditor::seg_at(double time) const {
  int out = -1;
  for (int i = 0; i < int(keys.size()); ++i)
    if (keys[size_t(i)].t <= time + 0.0001) out = i;
  return out;
}

std::optional<ReplayEditor::Pose> ReplayEditor::path_pose(double time) const {
  if (keys.empty()) return std::nullopt;
  int i = seg_at(time);
  if (i < 0) {
    i = 0;
    time = keys[0].t;
  }
  const CameraKey& a = keys[size_t(i)];
  if (a.follow) return std::nullopt;
  if (i + 1 >= int(keys.size()) || keys[size_t(i) + 1].follow) return Pose{Transform3D(Basis(a.rot), a.pos), a.fov};
  const CameraKey& b = keys[size_t(i) + 1];
  double u = std::clamp((time - a.t) / std::max(b.t - a.t, 0.0001), 0.0, 1.0);
  u = u + (u * u * (3.0 - 2.0 * u) - u) * double(path_ease);
  Vec3 p1 = a.pos, p2 = b.pos;
  Vec3 p0 = (i >= 1 && !keys[size_t(i) - 1].follow) ? keys[size_t(i) - 1].pos : p1 - (p2 - p1);
  Vec3 p3 = (i + 2 < int(keys.size()) && !keys[size_t(i) + 2].follow) ? keys[size_t(i) + 2].pos : p2 + (p2 - p1);
  float v = float(u);
  Vec3 pos = 0.5f * (2.0f * p1 + (p2 - p0) * v + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * v * v +
                     (3.0f * p1 - p0 - 3.0f * p2 + p3) * v * v * v);
  Quat q = quat_slerp(unit_q(a.rot), unit_q(b.rot), v);
  return Pose{Transform3D(Basis(q), pos), a.fov + (b.fov - a.fov) * v};
}

Transform3D ReplayEditor::_cam_xf() const { return cam ? cam->global_transform() : _own_xf; }
float ReplayEditor::_cam_fov() const { return cam ? cam->fov : _own_fov; }

void ReplayEditor::_set_cam(const Transform3D& xf, float fov) {
  if (cam) {
    cam->set_global_transform(xf);
    cam->fov = fov;
  } else {
    _own_xf = xf;
    _own_fov = fov;
  }
}

RemoteMonke* ReplayEditor::_puppet(int peer) const {
  if (!replay) return nullptr;
  auto it = replay->remotes.find(peer);
  if (it == replay->remotes.end() || !it->second || !it->second->visible()) return nullptr;
  return it->second;
}

void ReplayEditor::_follow_cam(int peer, const FollowParams& p, double dt) {
  RemoteMonke* r = _puppet(peer);
  if (!r) return;
  float h = Spectator::heading_of(r);
  if (_snap) {
    _focus = r->head;
    _heading = std::isnan(h) ? 0.0f : h;
  } else {
    float a = 1.0f - std::exp(-smooth_rate(p.smooth) * float(dt));
    _focus += (r->head - _focus) * a;
    if (!std::isnan(h)) _heading += wrap_pi(h - _heading) * a * 0.5f;
  }
  _set_cam(follow_pose(_focus, _heading, p), p.fov);
}

void ReplayEditor::_eyes_off() {
  if (_eyes_peer < 0) return;
  if (replay) {
    auto it = replay->remotes.find(_eyes_peer);
    if (it != replay->remotes.end() && it->second) {
      if (it->second->avatar) it->second->avatar->set_first_person(false);
      if (it->second->label) it->second->label->show();
    }
  }
  _eyes_peer = -1;
}

void ReplayEditor::_eyes_cam(int peer, double dt) {
  if (peer != _eyes_peer) {
    _eyes_off();
    if (replay) {
      auto it = replay->remotes.find(peer);
      if (it != replay->remotes.end() && it->second) {
        if (it->second->avatar) it->second->avatar->set_first_person(true);
        if (it->second->label) it->second->label->hide();
        _eyes_peer = peer;
      }
    }
  }
  RemoteMonke* r = _puppet(peer);
  if (!r) return;
  Transform3D head = r->head_xf();
  Quat q = unit_q(head.basis.orthonormalized().get_quaternion());
  if (_snap) {
    _eyes_rot = q;
    _eyes_pos = head.origin;
  } else {
    float a = 1.0f - std::exp(-smooth_rate(params.smooth) * 1.5f * float(dt));
    _eyes_rot = quat_slerp(_eyes_rot, q, a);
    _eyes_pos += (head.origin - _eyes_pos) * std::min(1.0f, 2.0f * a);
  }
  _set_cam(Transform3D(Basis(_eyes_rot), _eyes_pos), params.fov);
}

void ReplayEditor::_free_fly(double dt) {
  if (!_free_pos) _free_pos = _cam_xf().origin;
  Basis b = Basis::from_euler_yxz(Vec3(_free_pitch, _free_yaw, 0.0f));
  Vec3 move(0.0f);
  auto on = [this](Key k) { return held && held(k); };
  if (on(Key::W)) move += -b.z();
  if (on(Key::S)) move += b.z();
  if (on(Key::A)) move += -b.x();
  if (on(Key::D)) move += b.x();
  if (on(Key::Q)) move += Vec3(0, -1, 0);
  if (on(Key::E)) move += Vec3(0, 1, 0);
  if (glm::length(move) > 1e-6f) {
    float fast = (on(Key::LEFT_SHIFT) || on(Key::RIGHT_SHIFT)) ? 4.0f : 1.0f;
    *_free_pos += glm::normalize(move) * free_speed * fast * float(dt);
  }
  _set_cam(Transform3D(b, *_free_pos), params.fov);
}

void ReplayEditor::tick(double dt) {
  dt = std::min(dt, 0.1);
  advance(dt);
  if (path_on && !keys.empty()) {
    int i = std::max(0, seg_at(now()));
    int peer = keys[size_t(i)].follow ? keys[size_t(i)].peer : -1;
    if (i != _seg || peer != _seg_peer) {
      _seg = i;
      _seg_peer = peer;
      _snap = true;
    }
    _eyes_off();
    const CameraKey& k = keys[size_t(i)];
    if (k.follow) _follow_cam(k.peer, k.params, dt);
    else if (auto p = path_pose(now())) _set_cam(p->xf, p->fov);
  } else {
    _seg = -2;
    if (mode == EYES) {
      _eyes_cam(follow_peer, dt);
    } else if (mode == FOLLOW) {
      _eyes_off();
      _follow_cam(follow_peer, params, dt);
    } else {
      _eyes_off();
      _free_fly(dt);
    }
  }
  _snap = false;
  if (spec && spec->player) spec->player->set_global_position(_cam_xf().origin);
  if (hud && panel) panel->frame(dt);
}

void ReplayEditor::set_mode(Mode m) {
  if (m == FREE) {
    Transform3D xf = _cam_xf();
    _free_pos = xf.origin;
    Vec3 e = xf.basis.orthonormalized().get_euler_yxz();
    _free_pitch = e.x;
    _free_yaw = e.y;
  }
  mode = m;
  _snap = true;
  if (panel) panel->refresh_all();
}

void ReplayEditor::follow_n(int n) {
  auto ps = peers();
  if (ps.empty()) return;
  int c = int(ps.size());
  follow_peer = ps[size_t(((n % c) + c) % c)];
  path_on = false;
  mode = mode == EYES ? EYES : FOLLOW;
  _snap = true;
  if (panel) panel->refresh_all();
}

void ReplayEditor::set_param(const std::string& k, float v) {
  params.set(k, v);
  if (panel) panel->refresh_sliders();
}

// ---------------------------------------------------------------- keys

void ReplayEditor::_sort() {
  std::stable_sort(keys.begin(), keys.end(), [](const CameraKey& a, const CameraKey& b) { return a.t < b.t; });
}

void ReplayEditor::_changed() {
  save_keys();
  if (panel) panel->refresh_all();
}

void ReplayEditor::add_key(bool follow_key) {
  const double t = now();
  keys.erase(std::remove_if(keys.begin(), keys.end(), [t](const CameraKey& k) { return std::fabs(k.t - t) <= 0.001; }),
             keys.end());
  CameraKey k;
  k.t = t;
  k.follow = follow_key;
  Transform3D xf = _cam_xf();
  k.pos = xf.origin;
  k.rot = unit_q(xf.basis.orthonormalized().get_quaternion());
  k.fov = _cam_fov();
  k.peer = follow_peer;
  k.params = params;
  keys.push_back(k);
  _sort();
  sel = -1;
  for (int i = 0; i < int(keys.size()); ++i)
    if (keys[size_t(i)].t == t) sel = i;
  _changed();
}

void ReplayEditor::update_key() {
  if (sel < 0 || sel >= int(keys.size())) return;
  CameraKey old = keys[size_t(sel)];
  keys.erase(keys.begin() + sel);
  sel = -1;
  if (replay) replay->t = std::clamp(old.t, 0.0, length());
  add_key(old.follow);
}

void ReplayEditor::delete_key() {
  if (sel < 0 || sel >= int(keys.size())) return;
  keys.erase(keys.begin() + sel);
  if (keys.empty()) sel = -1;
  else sel = std::min(sel, int(keys.size()) - 1);
  if (keys.empty()) path_on = false;
  _changed();
}

void ReplayEditor::move_key(int index, double time) {
  if (index < 0 || index >= int(keys.size())) return;
  CameraKey moved = keys[size_t(index)];
  moved.t = std::clamp(std::isfinite(time) ? time : 0.0, 0.0, length());
  keys.erase(keys.begin() + index);
  // The moved key goes after any key of the same time.
  auto at = std::upper_bound(keys.begin(), keys.end(), moved.t, [](double v, const CameraKey& k) { return v < k.t; });
  sel = int(at - keys.begin());
  keys.insert(at, moved);
  _changed();
}

void ReplayEditor::select_key(int index, bool jump) {
  sel = (index >= 0 && index < int(keys.size())) ? index : -1;
  if (sel >= 0 && jump) {
    playing = false;
    seek(keys[size_t(sel)].t);
  }
  if (panel) panel->refresh_all();
}

void ReplayEditor::jump_key(int d) {
  const double t = now();
  int found = -1;
  if (d > 0) {
    for (int i = 0; i < int(keys.size()); ++i)
      if (keys[size_t(i)].t > t + 0.01) {
        found = i;
        break;
      }
  } else {
    for (int i = int(keys.size()) - 1; i >= 0; --i)
      if (keys[size_t(i)].t < t - 0.01) {
        found = i;
        break;
      }
  }
  if (found >= 0) select_key(found, true);
}

void ReplayEditor::set_path(bool on) {
  path_on = on && !keys.empty();
  _snap = true;
  save_keys();
  if (panel) panel->refresh_all();
}

void ReplayEditor::set_ease(float e) {
  if (!std::isfinite(e)) return;
  path_ease = std::clamp(e, 0.0f, 1.0f);
  save_keys();
}

std::string ReplayEditor::cam_json() const {
  Json ks = Json::array();
  for (const auto& k : keys) ks.push_back(k.to_json());
  Json j{{"vtcam", VERSION}, {"path_on", path_on}, {"ease", tidy(path_ease)}, {"keys", ks}};
  return j.dump(1, '\t') + "\n";
}

bool ReplayEditor::save_keys() {
  if (cam_file.empty()) return false;
  if (!AtomicFile::write(cam_file, cam_json())) {
    log_warn(strf("ReplayEditor: can't write %s", cam_file.c_str()));
    return false;
  }
  return true;
}

bool ReplayEditor::load_keys() {
  if (cam_file.empty() || !Paths::exists(cam_file)) return false;
  auto text = Paths::read_text(cam_file);
  auto j = text ? json_try_parse(*text) : std::nullopt;
  if (!j || !j->is_object() || !j->contains("keys") || !(*j)["keys"].is_array()) {
    log_warn(strf("ReplayEditor: %s is not a camera path; starting with no keys", cam_file.c_str()));
    return false;
  }
  auto ver = json_whole(jget(*j, "vtcam"));
  if (j->contains("vtcam") && (!ver || *ver > VERSION)) {
    log_warn(strf("ReplayEditor: %s is of format version %s, this build reads %d; starting with no keys",
                  cam_file.c_str(), json_text(jget(*j, "vtcam")).c_str(), VERSION));
    return false;
  }
  keys.clear();
  for (const auto& e : (*j)["keys"])
    if (auto k = CameraKey::from_json(e)) keys.push_back(*k);
  _sort();
  path_on = jbool(*j, "path_on", false) && !keys.empty();
  double ease = jnum(*j, "ease", 0.5);
  path_ease = std::isfinite(ease) ? float(std::clamp(ease, 0.0, 1.0)) : 0.5f;
  sel = -1;
  return true;
}

// ---------------------------------------------------------------- input

bool ReplayEditor::key(Key k, bool repeat, bool shift) {
  auto once = [&](auto&& fn) {
    if (!repeat) fn();
    return true;
  };
  if (k >= Key::NUM_1 && k <= Key::NUM_9) return once([&] { follow_n(int(k) - int(Key::NUM_1)); });
  switch (k) {
    case Key::SPACE: return once([&] { toggle_play(); });
    case Key::UP: set_speed_i(speed_i + 1); return true;
    case Key::DOWN: set_speed_i(speed_i - 1); return true;
    case Key::R: return once([&] { reverse(); });
    case Key::COMMA: step_frame(-1); return true;
    case Key::PERIOD: step_frame(1); return true;
    case Key::LEFT: seek(now() - SEEK); return true;
    case Key::RIGHT: seek(now() + SEEK); return true;
    case Key::HOME: seek(0.0); return true;
    case Key::END: seek(length()); return true;
    case Key::F:
      return once([&] {
        path_on = false;
        set_mode(mode == FREE ? FOLLOW : FREE);
      });
    case Key::V:
      return once([&] {
        path_on = false;
        set_mode(mode == EYES ? FOLLOW : EYES);
      });
    case Key::TAB:
      return once([&] {
        auto ps = peers();
        int place = int(std::find(ps.begin(), ps.end(), follow_peer) - ps.begin());
        follow_n(place + (shift ? -1 : 1));
      });
    case Key::K: return once([&] { add_key(false); });
    case Key::G: return once([&] { add_key(true); });
    case Key::DELETE:
    case Key::BACKSPACE: return once([&] { delete_key(); });
    case Key::PAGE_UP: jump_key(-1); return true;
    case Key::PAGE_DOWN: jump_key(1); return true;
    case Key::U: return once([&] { update_key(); });
    case Key::M:
      return once([&] {
        if (sel >= 0) move_key(sel, now());
      });
    case Key::P: return once([&] { set_path(!path_on); });
    case Key::H: return once([&] { toggle_hud(); });
    case Key::LEFT_BRACKET:
    case Key::RIGHT_BRACKET:
      return once([&] {
        if (spec) spec->step_time(k == Key::LEFT_BRACKET ? -1 : 1);
        if (panel) panel->refresh_tod();
      });
    case Key::ESCAPE: set_captured(false); return true;
    case Key::W: case Key::A: case Key::S: case Key::D: case Key::Q: case Key::E:
    case Key::LEFT_SHIFT: case Key::RIGHT_SHIFT: case Key::C:
      return true;
    default: return false;
  }
}

void ReplayEditor::look(Vec2 m) {
  if (mode == FOLLOW && !path_on) {
    set_param("yaw", wrap_deg(params.yaw - m.x * MOUSE * 57.3f));
    set_param("pitch", std::clamp(params.pitch + m.y * MOUSE * 57.3f, -30.0f, 85.0f));
  } else {
    _free_yaw -= m.x * MOUSE;
    _free_pitch = std::clamp(_free_pitch - m.y * MOUSE, -1.55f, 1.55f);
  }
}

void ReplayEditor::wheel(int d) {
  if (mode == FOLLOW && !path_on) set_param("dist", std::clamp(d < 0 ? params.dist * 0.88f : params.dist / 0.88f, 0.8f, 30.0f));
  else free_speed = std::clamp(free_speed * (d < 0 ? 1.25f : 0.8f), 0.5f, 200.0f);
}

void ReplayEditor::set_captured(bool on) {
  if (tree() && tree()->has_display()) Input::set_mouse_captured(on);
}

void ReplayEditor::toggle_hud() {
  hud = !hud;
  if (panel) panel->set_visible(hud);
  if (spec && spec->ui) spec->ui->hide();
  if (replay && replay->line) replay->line->hide();
}

std::string ReplayEditor::status_text() const {
  const char* state = !playing ? "||" : (speed() > 0.0 ? ">" : "<");
  std::string shot;
  if (path_on && !keys.empty()) shot = "CAMERA PATH";
  else if (mode == FOLLOW) shot = "FOLLOW " + name_of(follow_peer);
  else if (mode == EYES) shot = "EYES " + name_of(follow_peer);
  else shot = "FREE CAM";
  return strf("REPLAY  %s  %s / %s   %s  %.1fx   %s   keys %d", state, clock(now()).c_str(), clock(length()).c_str(),
              speed() < 0.0 ? "REV" : "", speed(), shot.c_str(), int(keys.size()));
}

}  // namespace vt
