#pragma once
// LocalSignal: rooms and mailboxes as files in "kestrow_net" of the temporary folder, for several
// instances on one machine (tests and local play). Presence files live in "here", one per name;
// mail in "mail/<account>/". Names and ids that reach a path are plain tokens only (letters,
// digits, '_' and '-'), so nothing read from a shared file can point outside the mailbox folder.
// The folder is made owner-only, and a short file lock keeps two instances from taking one peer id.
#include <memory>
#include <string>

#include "net/signal_channel.h"

namespace vt {

class SceneTree;

class LocalSignal : public SignalChannel {
 public:
  static constexpr const char* FOLDER = "kestrow_net";
  static constexpr double STALE = 30.0;
  static constexpr size_t MAX_TOKEN = 64;
  static constexpr size_t MAX_FILE = 65536;  // larger mail or presence files are not read
  static constexpr int MAX_TAKE = 256;       // files read per take

  // root: the folder to work in; empty means FOLDER in the system's temporary folder.
  LocalSignal(const std::string& name, SceneTree* tree, const std::string& root = "");
  ~LocalSignal() override;

  static bool plain_token(const std::string& s);
  bool valid() const { return _valid; }
  const std::string& root() const { return _root; }

  Pending<Json> join(const RoomAsk& ask) override;
  void leave() override;
  void heartbeat() override;
  void send(const std::string& to, const Json& payload) override;
  Pending<Json> take() override;

  // The presence records of the other players in a room (fresh ones only).
  Json present(const std::string& room) const;

 private:
  Pending<Json> _enter(const std::string& room, const std::string& player_name);
  Json _enter_now(const std::string& room, const std::string& player_name);
  Json _take_now();
  bool _write_presence();
  void _later(std::function<void()> fn);
  std::string _presence_path() const;
  std::string _mailbox(const std::string& id) const;

  std::string _name;
  std::string _root;
  SceneTree* _tree = nullptr;
  bool _valid = false;
  std::string _room;
  int _peer_id = 0;
  std::string _player_name;
  int _serial = 0;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace vt
