/*
 * Records the avatars of a watched room to a file and plays such a file back through puppets.
 * Recording runs from open through record_tick, which samples the source's puppets at a fixed
 * rate, to record_frame, which appends one encoded value per frame. Playback loads the whole file
 * into frames, with a matching list of looks in looks_at, makes one puppet per recorded peer, and
 * then has apply pose them for the current time t. Seeking and stepping both change t and go
 * through apply. One class does both jobs: an open _file marks the recorder, loaded frames mark
 * the player.
 */
#include "mod/spectator_replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include "engine/core/args.h"
#include "engine/core/bytes.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/core/viewport.h"
#include "engine/math/basis.h"
#include "game/avatar/armour_look.h"
#include "mod/screen_panel.h"
#include "mod/spectator.h"
#include "net/replication/remote_monke.h"
#include "world/sky/day_night.h"

namespace vt {

namespace {

// Reads a peer id back from a frame's key. At most nine digits are taken, so the sum can't
// overflow an int.
std::optional<int> peer_key(const std::string& k) {
  if (k.empty() || k.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : k) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // The round trip refuses leading zeros: "007" gives 7, whose text is "7", so two spellings can't
  // name the same peer in one frame.
  if (v <= 0 || std::to_string(v) != k) return std::nullopt;
  return v;
}

// Packs each float as four bytes, lowest first, whatever the machine's own byte order: 1.0f has
// the bits 0x3F800000 and is written 00 00 80 3F. state_of must undo exactly this.
Json state_bytes(const std::vector<float>& s) {
  std::vector<uint8_t> b(s.size() * 4);
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t u;
    std::memcpy(&u, &s[i], 4);
    for (int k = 0; k < 4; ++k) b[i * 4 + size_t(k)] = uint8_t(u >> (8 * k));
  }
  return Json::binary(std::move(b));
}

// Undoes state_bytes. One value that is not finite refuses the whole state, so no NaN reaches the
// blending or a puppet's pose.
std::optional<std::vector<float>> state_of(const Json& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& b = v.get_binary();
  if (b.empty() || b.size() % 4 != 0 || b.size() / 4 > size_t(SpectatorReplay::MAX_STATE)) return std::nullopt;
  std::vector<float> s(b.size() / 4);
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u |= uint32_t(b[i * 4 + size_t(k)]) << (8 * k);
    std::memcpy(&s[i], &u, 4);
    if (!std::isfinite(s[i])) return std::nullopt;
  }
  return s;
}

// A state holds a rotation as x, y, z, w from index i, while the constructor takes w first. A
// rotation of nearly zero length can't be normalised and becomes the identity.
Quat quat_in(const std::vector<float>& s, int i) {
  Quat q(s[size_t(i) + 3], s[size_t(i)], s[size_t(i) + 1], s[size_t(i) + 2]);
  float l = glm::length(q);
  return l > 1e-6f ? q / l : Quat(1, 0, 0, 0);
}

}  // namespace

SpectatorReplay::~SpectatorReplay() { close(); }

std::string SpectatorReplay::dir() { return Paths::user(DIR_NAME); }

// The first matching argument decides, even when it resolves to nothing; 9 is the length of
// "--replay=". An empty result means no replay.
std::string SpectatorReplay::wanted(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a.rfind("--replay=", 0) == 0) return resolve(a.substr(9));
  return "";
}

std::string SpectatorReplay::wanted() { return wanted(Args::user()); }

// Turns what the user typed into a path, or "" when there is nothing to play. Surrounding blanks
// and one quote at either end are dropped first; an empty value or "latest" then picks a recording
// from the standard folder.
std::string SpectatorReplay::resolve(const std::string& raw) {
  std::string p = text_trim(raw);
  if (!p.empty() && p.front() == '"') p.erase(0, 1);
  if (!p.empty() && p.back() == '"') p.pop_back();
  if (p.empty() || p == "latest") {
    std::vector<std::string> names;
    if (Paths::is_dir(dir()))
      for (const auto& f : Paths::list_files(dir(), false)) {
        std::string n = Paths::file_name(f);
        if (n.size() > std::strlen(EXT) && n.compare(n.size() - std::strlen(EXT), std::string::npos, EXT) == 0)
          names.push_back(n);
      }
    if (names.empty()) {
      log_warn(strf("Replay: no recordings in %s", dir().c_str()));
      return "";
    }
    // Names begin with the year and run down to the second in fixed-width fields, so sorting them
    // as text also sorts them by starting time and the last one is the newest.
    std::sort(names.begin(), names.end());
    return Paths::join(dir(), names.back());
  }
  if (Paths::is_dir(p)) {
    log_warn(strf("Replay: %s is a folder, not a recording; no replay", p.c_str()));
    return "";
  }
  return Paths::exists(p) ? p : "";
}

// Decodes only the first value within the first 256 bytes, so the header has to fit there. The
// version is not looked at; load_file does that.
bool SpectatorReplay::is_replay_file(const std::string& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return false;
  uint8_t head[256];
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  size_t off = 0;
  auto v = bytes_decode_next(head, n, off);
  return v && v->is_object() && v->contains("vtreplay");
}

std::string SpectatorReplay::made_text(const std::tm& t) {
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &t);
  return b;
}

// Largest unit first and zero-padded, which the "latest" choice in resolve relies on.
std::string SpectatorReplay::stem_of(const std::tm& t) {
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%d_%H-%M-%S", &t);
  return b;
}

// Fills out on failure too, so that open can name the path in its warning.
std::FILE* SpectatorReplay::create_file(const std::string& folder, const std::tm& t, std::string& out) {
  if (!Paths::is_dir(folder) && !Paths::make_dirs(folder)) {
    out = Paths::join(folder, stem_of(t) + EXT);
    return nullptr;
  }
  // A second recording started within the same second gets the next free suffix; the file is
  // made exclusively, so a name is never shared however the processes interleave.
  for (int n = 1; n <= SUFFIX_MAX; ++n) {
    std::string name = stem_of(t) + (n == 1 ? "" : strf("_%d", n)) + EXT;
    out = Paths::join(folder, name);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::FILE* f = ::fdopen(fd, "wb");
      // When fdopen fails no stream owns the descriptor, so it has to be closed by hand.
      if (!f) ::close(fd);
      return f;
    }
    // Only a name already in use is worth another try; an error such as a missing permission would
    // meet the next suffix as well.
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// First value of each recording. load_file checks only "vtreplay" in it; playback goes by the time
// stored in each frame, not by the rate.
Json SpectatorReplay::header(const std::string& made) {
  return Json{{"vtreplay", VERSION}, {"made", made}, {"rate", RATE}};
}

// The look is a plain array read by position: name, scale, ghost, fur, worn, armour. look_ok and
// apply use the same indices, so the three must change together.
Json SpectatorReplay::look_of(const RemoteMonke& r) {
  Json worn = Json::array();
  for (const auto& w : r.worn) worn.push_back(w);
  Json armour = Json::object();
  for (const auto& [slot, id] : r.armour) armour[slot] = id;
  return Json::array({r.display_name, double(r.body_scale), r.ghost, Json::array({r.fur[0], r.fur[1], r.fur[2]}), worn, armour});
}

// Checks types and sizes before apply reads the values without further tests. The size test has to
// come before the indexing. Armour, the sixth entry, may be absent, but if present it must be an
// object.
bool SpectatorReplay::look_ok(const Json& l) {
  if (!l.is_array() || l.size() < 5 || !l[0].is_string() || !jis_number(l[1]) || !l[2].is_boolean() ||
      !l[3].is_array() || l[3].size() != 3 || !l[4].is_array())
    return false;
  for (const auto& f : l[3])
    if (!json_whole(f)) return false;
  for (const auto& w : l[4])
    if (!w.is_string()) return false;
  return l.size() < 6 || l[5].is_object();
}

// ---------------------------------------------------------------- recorder

SpectatorReplay* SpectatorReplay::recorder_for(Spectator* spec) {
  if (!spec) return nullptr;
  auto r = std::make_unique<SpectatorReplay>("ReplayRecorder");
  r->spec = spec;
  // The recorder keeps a plain pointer to the spectator and becomes its child below. If the file
  // can't be made, nothing is attached and the caller gets null.
  r->source = [spec] { return spec->puppets(); };
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (!r->open(dir(), local)) return nullptr;
  return spec->add_child(std::move(r));
}

bool SpectatorReplay::open(const std::string& folder, const std::tm& made) {
  close();
  std::string p;
  _file = create_file(folder, made, p);
  path = p;
  if (!_file) {
    log_warn(strf("Replay: can't write %s", p.c_str()));
    return false;
  }
  Bytes b = bytes_encode(header(made_text(made)));
  std::fwrite(b.data(), 1, b.size(), _file);
  // Writing the header out at once leaves a recognisable recording even if the program ends before
  // the first periodic flush.
  std::fflush(_file);
  _clock = _acc = _flush = 0.0;
  // A new file has to hold each look itself; with the old entries kept, unchanged looks would
  // never be written to it.
  _last_look.clear();
  print(strf("Replay: recording to %s", p.c_str()));
  return true;
}

void SpectatorReplay::record_tick(double dt) {
  if (!_file) return;
  constexpr double STEP = 1.0 / RATE;
  _clock += dt;
  _acc += dt;
  _flush += dt;
  if (_acc < STEP) return;
  // The remainder carries over so the rate doesn't drift. A long frame still writes one sample:
  // with a step of 0.1 s, a dt of 0.25 s writes one and keeps 0.05 s.
  _acc = std::fmod(_acc, STEP);
  std::map<int, std::vector<float>> states;
  Looks looks;
  Puppets pups = source ? source() : Puppets{};
  for (const auto& [peer, r] : pups) {
    // A hidden puppet, or one with no state yet, is left out of the frame; on playback apply hides
    // a peer that is missing.
    if (!r || !r->visible() || r->_target.empty()) continue;
    states[peer] = r->_target;
    Json look = look_of(*r);
    auto it = _last_look.find(peer);
    // A look goes into the file only when it is new or has changed, which keeps frames small.
    // load_file adds the changes up again.
    if (it == _last_look.end() || it->second != look) {
      _last_look[peer] = look;
      looks[peer] = look;
    }
  }
  double day = day_clock ? day_clock() : DayNight::clock_time();
  record_frame(_clock, day, states, looks);
  // Flushing every FLUSH seconds rather than at each frame limits both the disk work and what a
  // crash can lose.
  if (_flush >= FLUSH) {
    _flush = 0.0;
    std::fflush(_file);
  }
}

// A frame is the array time, day, states, looks, with peer ids as decimal text keys. Times must
// not go backwards within a file, since load_file stops at the first one that does.
void SpectatorReplay::record_frame(double time, double day, const std::map<int, std::vector<float>>& states,
                                   const Looks& looks) {
  if (!_file) return;
  Json s = Json::object(), l = Json::object();
  for (const auto& [peer, st] : states) s[std::to_string(peer)] = state_bytes(st);
  for (const auto& [peer, lk] : looks) l[std::to_string(peer)] = lk;
  Bytes b = bytes_encode(Json::array({time, day, s, l}));
  std::fwrite(b.data(), 1, b.size(), _file);
}

// Reached from open, the destructor, exit_tree and notification, so a second call must do nothing;
// clearing _file ensures that and also stops record_tick.
void SpectatorReplay::close() {
  if (!_file) return;
  std::fflush(_file);
  std::fclose(_file);
  _file = nullptr;
}

// ---------------------------------------------------------------- player

SpectatorReplay* SpectatorReplay::player_for(const std::string& p, Spectator* spec) {
  // The order matters: enter_tree turns processing on only if frames are already loaded, make_line
  // looks for the spectator's camera, and the first seek can pose only puppets that exist. Without
  // a spectator the returned node has no parent and belongs to the caller.
  auto r = std::make_unique<SpectatorReplay>("ReplayPlayer");
  if (!r->load_file(p)) {
    log_warn(strf("Replay: can't read %s", p.c_str()));
    return nullptr;
  }
  r->spec = spec;
  SpectatorReplay* me = spec ? spec->add_child(std::move(r)) : r.release();
  me->make_puppets();
  me->make_line();
  me->seek(0.0);
  print(strf("Replay: playing %s (%d frames, %.0f s, %d players)", p.c_str(), int(me->frames.size()), me->length(),
             int(me->remotes.size())));
  return me;
}

// False means the file can't be read, lacks a proper header or has another version. Damage further
// on only ends the reading: the frames before it are kept and the result is true, even if there
// are none.
bool SpectatorReplay::load_file(const std::string& p) {
  frames.clear();
  looks_at.clear();
  path = p;
  auto bytes = Paths::read_bytes(p);
  if (!bytes) return false;
  const uint8_t* d = bytes->data();
  size_t n = bytes->size(), off = 0;
  auto head = bytes_decode_next(d, n, off);
  if (!head || !head->is_object() || !head->contains("vtreplay")) return false;
  // A file of a later version may mean something else by the same frames: it is not guessed at.
  auto ver = json_whole((*head)["vtreplay"]);
  if (!ver || *ver < 1 || *ver > VERSION) {
    log_warn(strf("Replay: %s is of format version %s, this build reads %d", p.c_str(),
                  json_text((*head)["vtreplay"]).c_str(), VERSION));
    return false;
  }
  // Each entry of looks_at is the full set of looks known up to that frame. Frames without a
  // change share one snapshot, and a change makes a merged copy, so a seek to any frame finds the
  // looks without rereading earlier ones.
  auto looks = std::make_shared<const Looks>();
  std::string why;
  while (off < n) {
    auto v = bytes_decode_next(d, n, off);
    if (!v) {
      why = "ends in a cut-off frame";
      break;
    }
    if (!v->is_array() || v->size() < 4) {
      why = "holds a value that is not a frame";
      break;
    }
    const Json& a = *v;
    Frame f;
    // Times must be finite, start at zero or later and never decrease, because index_at searches
    // them by halving. Two equal times are accepted.
    if (!jis_number(a[0]) || !jis_number(a[1]) || !a[2].is_object() || !a[3].is_object() ||
        !std::isfinite(jas_num(a[0])) || jas_num(a[0]) < (frames.empty() ? 0.0 : frames.back().t)) {
      why = "holds a damaged frame";
      break;
    }
    f.t = jas_num(a[0]);
    f.day = std::clamp(jas_num(a[1]), 0.0, 1.0);
    for (const auto& [k, st] : a[2].items()) {
      auto peer = peer_key(k);
      auto s = state_of(st);
      // A bad key or state drops just that peer from the frame; the reading goes on.
      if (peer && s) f.states[*peer] = std::move(*s);
    }
    for (const auto& [k, lk] : a[3].items()) {
      auto peer = peer_key(k);
      if (peer && look_ok(lk)) f.looks[*peer] = lk;
    }
    if (!f.looks.empty()) {
      auto merged = std::make_shared<Looks>(*looks);
      for (const auto& [peer, lk] : f.looks) (*merged)[peer] = lk;
      looks = merged;
    }
    frames.push_back(std::move(f));
    looks_at.push_back(looks);
  }
  if (!why.empty())
    log_warn(strf("Replay: %s %s; playing the %d whole frames before it", p.c_str(), why.c_str(), int(frames.size())));
  return true;
}

int SpectatorReplay::index_at(double time) const {
  if (frames.empty()) return -1;
  auto it = std::upper_bound(frames.begin(), frames.end(), time, [](double v, const Frame& f) { return v < f.t; });
  if (it == frames.begin()) return 0;
  return int(it - frames.begin()) - 1;
}

std::vector<int> SpectatorReplay::peers() const {
  // The list, sorted and without repeats, is rebuilt only when the number of frames differs from
  // that of the last build, since it has to go through the entire recording.
  if (_peers_of != frames.size()) {
    std::set<int> ids;
    for (const auto& f : frames)
      for (const auto& [p, s] : f.states) ids.insert(p);
    _peers.assign(ids.begin(), ids.end());
    _peers_of = frames.size();
  }
  return _peers;
}

void SpectatorReplay::make_puppets(Node* parent) {
  Node* under = parent ? parent : this;
  for (int p : peers()) {
    // Peers that already have a puppet are skipped, so a repeated call adds only what is lacking.
    // New ones stay hidden until apply finds a state for them.
    if (remotes.count(p)) continue;
    auto r = std::make_unique<RemoteMonke>();
    r->peer = p;
    r->set_name(strf("Replay%d", p));
    r->hide();
    RemoteMonke* made = under->add_child(std::move(r));
    made->set_process(true);  // its own step poses the avatar
    remotes[p] = made;
  }
}

// A time that is not finite becomes 0; others are held within the recording.
void SpectatorReplay::seek(double time) {
  t = std::clamp(std::isfinite(time) ? time : 0.0, 0.0, length());
  apply();
}

// The peer's state at the member t, blended between frame i and the next. An empty result means
// the peer is not in frame i.
std::vector<float> SpectatorReplay::tween_state(int i, int peer) const {
  if (i < 0 || i >= int(frames.size())) return {};
  auto ia = frames[size_t(i)].states.find(peer);
  if (ia == frames[size_t(i)].states.end()) return {};
  const std::vector<float>& a = ia->second;
  if (i + 1 >= int(frames.size())) return a;
  const Frame& fa = frames[size_t(i)];
  const Frame& fb = frames[size_t(i) + 1];
  auto ib = fb.states.find(peer);
  double gap = fb.t - fa.t;
  // Frame i is used unblended when the peer is gone from the next frame, the gap is zero or too
  // long to bridge, or the two states differ in size.
  if (ib == fb.states.end() || gap <= 0.0 || gap > TWEEN_GAP || ib->second.size() != a.size()) return a;
  const std::vector<float>& b = ib->second;
  // With frames at 2.0 and 2.1 and t at 2.025, u is 0.25.
  float u = float(std::clamp((t - fa.t) / gap, 0.0, 1.0));
  std::vector<float> out = a;
  // Values from index 27 on are not blended; they hold frame i's value until the next frame is
  // reached.
  const size_t lin = std::min<size_t>(a.size(), 27);
  for (size_t k = 0; k < lin; ++k) out[k] = a[k] + (b[k] - a[k]) * u;
  // Rotations sit at 3 to 6, 10 to 13 and 17 to 20, hence at least 21 values. Their straight blend
  // from the loop above is replaced by a spherical one, which keeps unit length.
  if (a.size() >= 21) {
    for (int q : {3, 10, 17}) {
      Quat qa = quat_in(a, q), qb = quat_in(b, q);
      Quat r = quat_slerp(qa, qb, u);
      out[size_t(q)] = r.x;
      out[size_t(q) + 1] = r.y;
      out[size_t(q) + 2] = r.z;
      out[size_t(q) + 3] = r.w;
    }
  }
  return out;
}

// Makes the puppets and the sky match t, going by that frame alone, so jumping backwards works
// like playing on.
void SpectatorReplay::apply() {
  int i = index_at(t);
  if (i < 0) return;
  const Frame& f = frames[size_t(i)];
  const Looks& looks = *looks_at[size_t(i)];
  for (auto& [peer, r] : remotes) {
    if (!r) continue;
    if (!f.states.count(peer)) {
      if (r->visible()) r->hide();
      r->_target.clear();
      continue;
    }
    auto lk = looks.find(peer);
    // The setters run only when the look differs from the one last given to this puppet, not at
    // each step.
    if (lk != looks.end() && _shown[peer] != lk->second) {
      const Json& l = lk->second;
      _shown[peer] = l;
      r->set_display_name(l[0].get<std::string>());
      r->set_fx(float(jas_num(l[1], 1.0)), l[2].get<bool>());
      r->set_fur({int(jas_int(l[3][0], 9)), int(jas_int(l[3][1], 9)), int(jas_int(l[3][2], 9))});
      std::vector<std::string> worn;
      for (const auto& w : l[4]) worn.push_back(w.get<std::string>());
      r->set_cosmetics(worn);
      // A look of five entries leaves the puppet's armour as it is.
      if (l.size() >= 6) {
        r->set_armour(ArmourLook::valid_worn(l[5]));
      }
    }
    r->show();
    r->apply_state(tween_state(i, peer));
    r->_snap(1.0f);
  }
  // The recorded time of day drives the sky only while the spectator's choice is LIVE; a chosen
  // preset stays in force. The small tolerance avoids forcing the sky again for tiny changes.
  if (spec && spec->time_i == Spectator::LIVE) {
    if (auto* dn = spec->day_night) {
      float day = float(f.day);
      if (std::fabs(dn->forced - day) > 0.002f) dn->force(day);
    }
  }
}

void SpectatorReplay::step(double dt) {
  if (frames.empty()) return;
  // A stall moves the playback by at most 0.1 s, before the speed factor is applied.
  dt = std::min(dt, 0.1);
  if (playing) {
    t += dt * SPEEDS[speed_i];
    // Playback loops: past the end it starts again from zero.
    if (t > length()) t = 0.0;
  }
  apply();
  refresh_line();
}

// Seconds are cut, not rounded: 125.9 gives "2:05". Minutes run on past an hour, so 3600 gives
// "60:00". Values that are not finite are zeroed first, as converting them to int is undefined.
std::string SpectatorReplay::clock(double s) {
  if (!std::isfinite(s) || s < 0.0) s = 0.0;
  int whole = int(s);
  return strf("%d:%02d", whole / 60, whole % 60);
}

std::string SpectatorReplay::timeline_text() const {
  double len = length();
  // The bar has 30 cells: 15 s of 60 gives 7.5, cut to 7 filled ones. The lower bound on the
  // length avoids dividing by zero for an empty recording.
  int k = std::clamp(int(30.0 * t / std::max(len, 0.001)), 0, 30);
  std::string bar = std::string(size_t(k), '#') + std::string(size_t(30 - k), '-');
  return strf("REPLAY %s  %s / %s  [%s]  %sx", playing ? ">" : "||", clock(t).c_str(), clock(len).c_str(), bar.c_str(),
              strf("%.1f", SPEEDS[speed_i]).c_str());
}

void SpectatorReplay::make_line() {
  if (line) return;
  // Hung on the spectator's camera when there is one, otherwise on the player itself.
  Node* parent = spec && spec->cam ? static_cast<Node*>(spec->cam) : static_cast<Node*>(this);
  auto root = std::make_unique<Node3D>("ReplayLine");
  root->set_over_world(true);
  line = parent->add_child(std::move(root));
  _line_panel = line->add_child(std::make_unique<ScreenPanel>("Line", ScreenPanel::PRIORITY - 1));
  refresh_line();
}

void SpectatorReplay::refresh_line() {
  if (!line || !_line_panel) return;
  // Hidden while a driver is in charge, without frames, or when the spectator's UI is switched
  // off.
  const bool shown = !driver && !frames.empty() && (!spec || !spec->ui || spec->ui->visible());
  if (line->visible() != shown) line->set_visible(shown);
  if (!shown) return;
  Viewport* vp = tree() ? tree()->root() : nullptr;
  const Vec2i view(vp && vp->width > 0 ? vp->width : 1280, vp && vp->height > 0 ? vp->height : 720);
  const std::string text = timeline_text();
  // Called at each step, even when paused, so the canvas is drawn again only when the text or the
  // view size has changed.
  if (view == _line_view && text == _line_drawn) return;
  _line_view = view;
  _line_drawn = text;
  // A narrow view shrinks the line, leaving 12 pixels free on either side.
  const float w = std::min(LINE_W, float(view.x) - 24.0f);
  _line_panel->place(Vec2((float(view.x) - w) * 0.5f, float(view.y) - LINE_BOTTOM - LINE_H), Vec2(w, LINE_H), view);
  CanvasTexture* c = _line_panel->canvas();
  c->begin();
  CanvasTexture::TextStyle st;
  st.font_size = 18;
  st.outline_size = 2;
  st.h_align = CanvasTexture::HAlign::CENTER;
  st.v_align = CanvasTexture::VAlign::CENTER;
  c->draw_text(text, Vec2(0.0f), Vec2(w, LINE_H), st);
  c->end();
  _line_panel->shown_picture();
}

// True means the key was used up. With a driver set, no key is taken here.
bool SpectatorReplay::key(Key k, bool repeat) {
  if (frames.empty() || driver) return false;
  switch (k) {
    case Key::SPACE:
      // A held space bar is swallowed without toggling, or playback would flicker between play and
      // pause; the other keys do act on repeats.
      if (repeat) return true;
      // Pressing play while stopped at the very end starts over from the beginning.
      if (!playing && t >= length()) t = 0.0;
      playing = !playing;
      return true;
    case Key::LEFT: seek(t - SEEK); return true;
    case Key::RIGHT: seek(t + SEEK); return true;
    case Key::COMMA: speed_i = std::max(0, speed_i - 1); return true;
    case Key::PERIOD: speed_i = std::min(3, speed_i + 1); return true;
    default: return false;
  }
}

// Always keeps the node running while the tree is paused. Frames have to be loaded before the node
// enters, or its processing is not turned on here.
void SpectatorReplay::enter_tree() {
  set_process_mode(ProcessMode::Always);
  if (!frames.empty()) set_process(true);
}

void SpectatorReplay::exit_tree() { close(); }

// A closing window or the node's deletion also ends the recording, so buffered frames reach the
// file.
void SpectatorReplay::notification(int what) {
  if (what == NOTIFICATION_WM_CLOSE_REQUEST || what == NOTIFICATION_PREDELETE) close();
}

// Only a player with neither driver nor spectator advances itself.
void SpectatorReplay::process(double dt) {
  // Under a spectator its own frame steps the playback (with its capped frame time).
  if (frames.empty() || driver || spec) return;
  step(dt);
}

}  // namespace vt
