/*
 * Carries out joining, leaving and mail by writing and reading small JSON files. The constructor
 * prepares the folders and sets _valid, which entering, heartbeat(), leave(), send() and taking
 * mail test first. Joining scans the presence files, picks a free id and writes its own record;
 * heartbeat() renews that record and leave() removes it. send() puts a file into the receiver's
 * mailbox, and take() hands over and deletes what lies in its own. join() and take() answer
 * through _later(), on the scene tree's deferred call when there is a tree.
 */
#include "net/local_signal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/core/time.h"
#include "engine/core/atomic_file.h"
#include "engine/core/file_lock.h"

namespace vt {

namespace {

bool make_private_dir(const std::string& path) {
  if (Paths::is_dir(path)) return true;
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  // Another instance may have made the folder between the first look and mkdir(), which then fails
  // although the folder is there.
  return Paths::is_dir(path);
}

std::optional<Json> read_object(const std::string& path) {
  struct stat st{};
  // lstat() describes a link itself and not its target, so a symbolic link fails the regular-file
  // test just as a folder does.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(LocalSignal::MAX_FILE))
    return std::nullopt;
  auto text = Paths::read_text(path);
  if (!text) return std::nullopt;
  Json j = json_parse(*text);
  if (!j.is_object()) return std::nullopt;
  return j;
}

}  // namespace

bool LocalSignal::plain_token(const std::string& s) {
  if (s.empty() || s.size() > MAX_TOKEN) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    // The cast matters: isalnum() is undefined for a negative char, which bytes above 127 can be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

// Any local user can write a file here: no kick taken from it is the room service's.
LocalSignal::LocalSignal(const std::string& name, SceneTree* tree, const std::string& root)
    : SignalChannel(false),
      _name(name), _root(root.empty() ? Paths::join(Paths::temp_dir(), FOLDER) : root), _tree(tree) {
  if (!plain_token(name)) {
    log_warn("Net: the local name may hold only letters, digits, '_' and '-' - local signalling is off");
    return;
  }
  if (!make_private_dir(_root) || !make_private_dir(Paths::join(_root, "here")) ||
      !make_private_dir(Paths::join(_root, "mail")) || !make_private_dir(_mailbox(_name))) {
    log_warn("Net: cannot make the local signalling folder " + _root);
    return;
  }
  // Mail left under this name is thrown away, including messages sent before this instance
  // started.
  for (const auto& f : Paths::list_files(_mailbox(_name), false)) Paths::remove(Paths::join(_mailbox(_name), f));
  _valid = true;
}

LocalSignal::~LocalSignal() = default;

std::string LocalSignal::_presence_path() const { return Paths::join(Paths::join(_root, "here"), _name + ".json"); }

std::string LocalSignal::_mailbox(const std::string& id) const {
  return Paths::join(Paths::join(_root, "mail"), id);
}

void LocalSignal::_later(std::function<void()> fn) {
  // The weak pointer expires with this object, so work still queued then is dropped and its
  // Pending gets no value from it. Without a tree the work runs before _later() returns.
  std::weak_ptr<int> alive = _alive;
  auto run = [alive, fn = std::move(fn)] {
    if (!alive.expired()) fn();
  };
  if (_tree)
    _tree->call_deferred(run);
  else
    run();
}

Json LocalSignal::present(const std::string& room) const {
  Json out = Json::array();
  std::string here = Paths::join(_root, "here");
  double now = Time::unix_time();
  for (const auto& f : Paths::list_files(here, false)) {
    if (f.size() < 6 || f.substr(f.size() - 5) != ".json") continue;
    auto rec = read_object(Paths::join(here, f));
    if (!rec) continue;
    std::string uid = jstr(*rec, "user_id");
    // The file must be the one its record names, and the name must be fit for a path.
    if (!plain_token(uid) || uid + ".json" != f || uid == _name) continue;
    if (jstr(*rec, "room") != room) continue;
    double seen = jnum(*rec, "seen", 0.0);
    // Negated so that an age that is not a number counts as stale too. A record 29 seconds old is
    // kept, one 30 seconds old is not.
    if (!(now - seen < STALE)) continue;
    const Json& pid = jget(*rec, "peer_id");
    // _enter_now() reads this id as an integer without a test of its own, so it has to be checked
    // here.
    if (!pid.is_number_integer() || pid.get<int64_t>() < 2 || pid.get<int64_t>() > 1000000) continue;
    std::string name = jstr(*rec, "name", "MONKE");
    if (name.size() > 12) name.resize(12);
    out.push_back(Json{{"user_id", uid}, {"peer_id", pid}, {"name", name}, {"room", room}, {"seen", seen}});
  }
  return out;
}

bool LocalSignal::_write_presence() {
  Json rec{{"user_id", _name}, {"peer_id", _peer_id}, {"name", _player_name}, {"room", _room},
           {"seen", Time::unix_time()}};
  return AtomicFile::write_private(_presence_path(), json_text(rec));
}

Json LocalSignal::_enter_now(const std::string& room, const std::string& player_name) {
  if (!_valid) return Json{{"ok", false}, {"reason", "bad_name"}};
  // One instance at a time picks its id, so two that join together never take the same one.
  FileLock lock(Paths::join(_root, "here.lock"));
  Json others = present(room);
  std::set<int64_t> used;
  for (const auto& p : others) used.insert(p["peer_id"].get<int64_t>());
  // Takes the lowest free id from 2 up: with 2, 3 and 5 in use the loop stops at 4. Ids of stale
  // records are not in the set and are given out again.
  int64_t id = 2;
  while (used.count(id)) ++id;
  _room = room;
  _peer_id = static_cast<int>(id);
  _player_name = player_name;
  // The record has to be written while the lock is held; otherwise the next instance would not see
  // this id as used.
  if (!_write_presence()) return Json{{"ok", false}, {"reason", "error"}};
  return Json{{"ok", true}, {"room", room}, {"peer_id", _peer_id}, {"peers", others}};
}

Pending<Json> LocalSignal::_enter(const std::string& room, const std::string& player_name) {
  Pending<Json> out;
  _later([this, out, room, player_name]() mutable { out.set(_enter_now(room, player_name)); });
  return out;
}

Pending<Json> LocalSignal::join(const RoomAsk& ask) {
  std::string room = ask.lobby ? lobby_prefix(ask.mode, ask.competitive) + "LOCAL" : "P:" + text_upper(ask.code);
  return _enter(room, ask.name);
}

void LocalSignal::heartbeat() {
  // Renews only a record that is still there, so a beat does not bring back a removed file.
  if (_valid && !_room.empty() && Paths::exists(_presence_path())) _write_presence();
}

void LocalSignal::leave() {
  if (!_valid) return;
  // The others stop seeing this player at once, not only after STALE seconds.
  Paths::remove(_presence_path());
  _room.clear();
}

void LocalSignal::send(const std::string& to, const Json& payload) {
  if (!_valid) return;
  if (!plain_token(to)) {
    log_warn("Net: local signalling refused a message to an account id that is no plain name");
    return;
  }
  std::string box = _mailbox(to);
  if (!make_private_dir(box)) return;
  ++_serial;
  // A name such as bob_000000012345_000007.json: the padding makes one sender's files sort by time
  // as text, and the serial keeps two messages of the same millisecond apart. _take_now() compares
  // the leading name with the sender in the record.
  std::string file = strf("%s_%012llu_%06d.json", _name.c_str(), static_cast<unsigned long long>(Time::ticks_msec()),
                          _serial % 1000000);
  AtomicFile::write_private(Paths::join(box, file), json_text(Json{{"from", _name}, {"payload", payload}}));
}

Json LocalSignal::_take_now() {
  Json rows = Json::array();
  if (!_valid) return rows;
  std::string box = _mailbox(_name);
  int n = 0;
  for (const auto& f : Paths::list_files(box, false)) {
    if (f.size() < 6 || f.substr(f.size() - 5) != ".json") continue;  // skips half-written ".tmp" siblings
    // Counts the files tried, not just those accepted; the rest wait for the next take().
    if (++n > MAX_TAKE) break;
    std::string path = Paths::join(box, f);
    auto rec = read_object(path);
    // Removed before its content is judged, so an unreadable or refused file is not met again at
    // the next take().
    Paths::remove(path);
    if (!rec) continue;
    std::string from = jstr(*rec, "from");
    // The sender's name leads the file name; a row that names someone else is not taken.
    if (!plain_token(from) || f.rfind(from + "_", 0) != 0) continue;
    rows.push_back(Json{{"from", from}, {"payload", jget(*rec, "payload")}});
  }
  return rows;
}

Pending<Json> LocalSignal::take() {
  Pending<Json> out;
  _later([this, out]() mutable { out.set(_take_now()); });
  return out;
}

}  // namespace vt
