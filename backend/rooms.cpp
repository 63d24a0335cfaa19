/*
 * Seats players in rooms and relays signalling messages between them, with all lasting state in
 * store tables. Both joins settle on a room name and hand over to enter, which adds the row in
 * room_members; heartbeats refresh that row, and rtc_send reads it to decide who may write to
 * whom. Messages wait in rtc_mail until the recipient's rtc_take, which can keep its answer in
 * rtc_takes for a repeat. leave_room first copies the seat to room_left, where rtc_send looks for
 * a late bye. Malformed arguments answer 4xx, refusals answer 200 with a reason, and store
 * failures answer 500.
 */
#include "backend/rooms.h"

#include <set>
#include <vector>

#include "backend/params.h"
#include "engine/core/text.h"
#include "engine/core/time.h"

namespace vt {

namespace {
int64_t now_s() { return static_cast<int64_t>(Time::unix_time()); }

// The player's shown name: at most 12 characters, "MONKE" when none is given.
std::optional<std::string> name_arg(const Json& args) {
  if (jget(args, "p_name").is_null()) return std::string("MONKE");
  // The wide limit lets an overlong name through to be cut below instead of failing the join;
  // nullopt, which the joins answer with 400, is left for a value that Params::text rejects.
  auto n = Params::text(args, "p_name", 256);
  if (!n) return std::nullopt;
  std::string name = text_cut(text_trim(*n, " \t"), 12);
  return name.empty() ? std::string("MONKE") : name;
}

const std::set<std::string>& signal_kinds() {
  // "kick" is the room service's own word and never relayed from a player.
  static const std::set<std::string> k = {"offer", "answer", "ice", "bye"};
  return k;
}
}  // namespace

// An empty room still yields a row holding 0, so -1 can only mean that the read failed.
int64_t Rooms::members(const std::string& room) {
  Stmt q = _store.prepare("SELECT COUNT(*) FROM room_members WHERE room = ?");
  q.bind(1, room);
  return q.step() ? q.col_int(0) : -1;
}

// Runs as one transaction, so two joiners cannot both take the last seat or the same peer id. The
// deletes come before the read on purpose: stale members no longer fill seats, and the player's
// own old row neither counts against the limit nor shows up among its peers.
Reply Rooms::enter(const std::string& uid, const std::string& room, const std::string& name) {
  int64_t now = now_s();
  Json result;
  bool done = _store.transact([&]() -> bool {
    result = Json();
    if (!_store.prepare("DELETE FROM room_members WHERE seen < ?").bind(1, now - MEMBER_STALE).exec()) return false;
    if (!_store.prepare("DELETE FROM room_members WHERE uid = ?").bind(1, uid).exec()) return false;
    // A player who is seated again needs no farewell seat, so its own trace goes whatever its age,
    // along with everyone's expired ones.
    if (!_store.prepare("DELETE FROM room_left WHERE uid = ? OR at < ?").bind(1, uid).bind(2, now - LEFT_GRACE).exec())
      return false;
    Json peers = Json::array();
    // Gathers the taken ids so that the loop below can give out the lowest free one: with 2, 3 and
    // 5 taken, the joiner gets 4.
    std::set<int64_t> used;
    {
      Stmt q = _store.prepare("SELECT peer_id, uid, name FROM room_members WHERE room = ? ORDER BY peer_id");
      q.bind(1, room);
      while (q.step()) {
        used.insert(q.col_int(0));
        peers.push_back(Json{{"peer_id", q.col_int(0)}, {"user_id", q.col_text(1)}, {"name", q.col_text(2)}});
      }
      if (!q.ok()) return false;
    }
    // The joiner is not in this count, so 15 others leave one seat and 16 mean full. Returning
    // true commits the deletes above together with the refusal: the player is then in no room, not
    // back in its old one.
    if (static_cast<int64_t>(peers.size()) >= MAX_PLAYERS) {
      result = Json{{"ok", false}, {"reason", "full"}};
      return true;
    }
    // Peer id 1 is the relay server's on a dedicated link; players count from 2.
    int64_t peer = 2;
    while (used.count(peer)) ++peer;
    if (!_store.prepare("INSERT INTO room_members(uid, room, peer_id, name, seen) VALUES(?, ?, ?, ?, ?)")
             .bind(1, uid)
             .bind(2, room)
             .bind(3, peer)
             .bind(4, name)
             .bind(5, now)
             .exec())
      return false;
    result = Json{{"ok", true}, {"room", room}, {"peer_id", peer}, {"peers", peers}};
    return true;
  });
  if (!done) return Reply::error(500, "join failed");
  return Reply::json(result);
}

Reply Rooms::join_room(const std::string& uid, const Json& args) {
  auto code = Params::text(args, "p_code", 64);
  auto name = name_arg(args);
  if (!code || !name) return Reply::error(400, "bad join arguments");
  // The same code the relay servers use: upper case, at most 10 characters.
  std::string c = text_upper(text_trim(*code, " \t")).substr(0, 10);
  // Trimming and upper-casing came first, so " ab-1 " passes as "AB-1" and lands in room "P:AB-1".
  // The prefix keeps typed codes apart from the public lobbies' names.
  if (c.empty() || !Params::only(c, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-")) return Reply::refuse("bad_code");
  return enter(uid, "P:" + c, *name);
}

Reply Rooms::join_public(const std::string& uid, const Json& args) {
  auto name = name_arg(args);
  auto mode = jget(args, "p_mode").is_null() ? std::optional<std::string>("casual") : Params::text(args, "p_mode", 32);
  auto region = jget(args, "p_region").is_null() ? std::optional<std::string>("") : Params::text(args, "p_region", 16);
  const Json& comp_v = jget(args, "p_competitive");
  if (!name || !mode || !region || !(comp_v.is_null() || comp_v.is_boolean()))
    return Reply::error(400, "bad join arguments");
  bool competitive = comp_v.is_boolean() && comp_v.get<bool>();
  // An unknown mode is not refused but shares the last pair of prefixes. The competitive flag
  // makes no difference for "store" and "casual". A competitive "classic" player from "eu" gets
  // the base "B:EU", hence lobbies "B:EU1" to "B:EU64".
  std::string prefix = *mode == "store"    ? "S:"
                       : *mode == "casual" ? "C:"
                       : *mode == "classic" ? (competitive ? "B:" : "K:")
                                            : (competitive ? "G:" : "F:");
  std::string reg = text_upper(*region);
  // A region that is too long or has other characters falls back to the "ANY" lobbies instead of
  // failing the join.
  if (reg.size() > 4 || !Params::only(reg, "ABCDEFGHIJKLMNOPQRSTUVWXYZ")) reg = "";
  std::string base = prefix + (reg.empty() ? "ANY" : reg);
  // The fullest lobby that still has room, so players meet; a fresh one when all are full.
  std::string best;
  int64_t best_count = -1;
  std::string first_empty;
  for (int64_t n = 1; n <= MAX_LOBBIES; ++n) {
    std::string room = base + std::to_string(n);
    // This count is only a hint, taken before enter's transaction. If the lobby fills up in
    // between, enter counts again and refuses with "full".
    int64_t count = members(room);
    if (count < 0) return Reply::error(500, "join failed");
    if (count == 0) {
      if (first_empty.empty()) first_empty = room;
      continue;
    }
    // The strict comparison keeps the lowest number on a tie. Counts of 16, 9, 0 and 12 pick the
    // fourth lobby: the first is full, and the empty third is only the fallback.
    if (count < MAX_PLAYERS && count > best_count) {
      best = room;
      best_count = count;
    }
  }
  if (best.empty()) best = first_empty;
  if (best.empty()) return Reply::refuse("full");
  return enter(uid, best, *name);
}

// Copies the seat to room_left before deleting it, as the copy is read from the member row. For a
// player in no room the copy selects nothing, so a second leave keeps the first one's trace and
// still answers ok.
Reply Rooms::leave_room(const std::string& uid) {
  int64_t now = now_s();
  bool done = _store.transact([&]() -> bool {
    if (!_store.prepare("DELETE FROM rtc_mail WHERE created < ?").bind(1, now - MAIL_STALE).exec()) return false;
    if (!_store.prepare("DELETE FROM rtc_takes WHERE created < ?").bind(1, now - MAIL_STALE).exec()) return false;
    // Remember the place a little while: the farewells to the old peers may arrive after this.
    if (!_store.prepare("INSERT INTO room_left(uid, room, peer_id, at) SELECT uid, room, peer_id, ? FROM room_members "
                        "WHERE uid = ? ON CONFLICT(uid) DO UPDATE SET room = excluded.room, "
                        "peer_id = excluded.peer_id, at = excluded.at")
             .bind(1, now)
             .bind(2, uid)
             .exec())
      return false;
    return _store.prepare("DELETE FROM room_members WHERE uid = ?").bind(1, uid).exec();
  });
  if (!done) return Reply::error(500, "leave failed");
  return Reply::json(Json{{"ok", true}});
}

// Answers in_room false when no row is left, for instance after another player's enter swept it as
// stale; the player then has to join again. A stale row that was not yet swept is simply
// refreshed.
Reply Rooms::room_heartbeat(const std::string& uid) {
  bool in_room = false;
  bool ok = _store.transact([&] {
    in_room = false;
    if (!_store.prepare("UPDATE room_members SET seen = ? WHERE uid = ?").bind(1, now_s()).bind(2, uid).exec())
      return false;
    // Must be asked inside the change: SqliteStore counts changes per connection, and after
    // transact the calling thread would normally be back on its reader, which did not run this
    // update.
    in_room = _store.changes() > 0;
    return true;
  });
  if (!ok) return Reply::error(500, "heartbeat failed");
  return Reply::json(Json{{"ok", true}, {"in_room", in_room}});
}

Reply Rooms::rtc_send(const std::string& uid, const Json& args) {
  auto to = Params::text(args, "p_to", 64);
  const Json& payload = jget(args, "p_payload");
  if (!to || to->empty() || !payload.is_object()) return Reply::error(400, "bad rtc_send arguments");
  std::string text = json_text(payload);
  if (text.size() > MAX_PAYLOAD) return Reply::error(413, "signalling message too large");
  const Json& kind = jget(payload, "kind");
  if (!kind.is_string() || !signal_kinds().count(kind.get<std::string>())) return Reply::refuse("kind");
  // The sender states its own peer id here, not the recipient's; it is compared with the seat's id
  // below.
  auto peer = Params::whole(payload, "peer", 1, INT32_MAX);
  if (!peer) return Reply::refuse("peer");
  int64_t now = now_s();
  std::string reason;
  // Refusals set reason and return true, so that false is left for store failures. The checks and
  // the insert share one transaction, which keeps the seats and the mailbox count valid until the
  // message is stored.
  bool done = _store.transact([&]() -> bool {
    reason.clear();
    std::string room;
    int64_t own_peer = 0;
    {
      // A seat counts through its 45th second: seen at 100, it holds at 145 and not at 146.
      // enter's sweep uses the same bound.
      Stmt q = _store.prepare("SELECT room, peer_id FROM room_members WHERE uid = ? AND seen >= ?");
      q.bind(1, uid).bind(2, now - MEMBER_STALE);
      if (q.step()) {
        room = q.col_text(0);
        own_peer = q.col_int(1);
      }
      if (!q.ok()) return false;
    }
    // Only a farewell may use the seat just left, and only when there is no live one.
    if (room.empty() && kind.get<std::string>() == "bye") {
      Stmt q = _store.prepare("SELECT room, peer_id FROM room_left WHERE uid = ? AND at >= ?");
      q.bind(1, uid).bind(2, now - LEFT_GRACE);
      if (q.step()) {
        room = q.col_text(0);
        own_peer = q.col_int(1);
      }
      if (!q.ok()) return false;
    }
    if (room.empty()) {
      reason = "not_in_room";
      return true;
    }
    if (*peer != own_peer) {
      reason = "peer";
      return true;
    }
    {
      // The recipient needs a live seat in the same room even for a bye. A message to oneself gets
      // the same refusal as one to a stranger.
      Stmt q = _store.prepare("SELECT 1 FROM room_members WHERE uid = ? AND room = ? AND seen >= ?");
      q.bind(1, *to).bind(2, room).bind(3, now - MEMBER_STALE);
      bool there = q.step();
      if (!q.ok()) return false;
      if (!there || *to == uid) {
        reason = "not_in_room";
        return true;
      }
    }
    {
      // Expired messages do not fill the mailbox, even if no sweep has removed them yet.
      Stmt q = _store.prepare("SELECT COUNT(*) FROM rtc_mail WHERE to_uid = ? AND created >= ?");
      q.bind(1, *to).bind(2, now - MAIL_STALE);
      if (!q.step()) return false;
      if (q.col_int(0) >= MAX_MAIL) {
        reason = "full";
        return true;
      }
    }
    return _store.prepare("INSERT INTO rtc_mail(to_uid, from_uid, payload, created) VALUES(?, ?, ?, ?)")
        .bind(1, *to)
        .bind(2, uid)
        .bind(3, text)
        .bind(4, now)
        .exec();
  });
  if (!done) return Reply::error(500, "send failed");
  if (!reason.empty()) return Reply::refuse(reason);
  return Reply::json(Json{{"ok", true}});
}

// With a reference, the answer is stored in the same transaction that empties the mailbox, so a
// lost answer can be had again. Say take A is lost on the way: repeating A returns its stored
// reply, while a new take B with the same p_done folds A's messages in ahead of newer mail and
// closes A. Once the taker sends B as p_done, B is closed too and the next take records B as its
// prev.
Reply Rooms::rtc_take(const std::string& uid, const Json& args) {
  static const char* REF_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.:";
  const bool has_ref = !jget(args, "p_ref").is_null(), has_done = !jget(args, "p_done").is_null();
  auto ref = Params::token(args, "p_ref", 64, REF_CHARS);
  auto done_ref = Params::token(args, "p_done", 64, REF_CHARS);
  if ((has_ref && !ref) || (has_done && !done_ref) || (has_done && !has_ref))
    return Reply::error(400, "bad rtc_take arguments");
  // The taker is told apart from other copies of the game on the same account by the take it
  // last stored; only its own takes made after that one come along again.
  const std::string prev = done_ref ? *done_ref : std::string();
  int64_t now = now_s();
  Json rows = Json::array();
  bool done = _store.transact([&]() -> bool {
    rows = Json::array();
    if (ref) {
      // The taker has those messages: they no longer come along with a later take.
      if (done_ref && *done_ref != *ref &&
          !_store.prepare("UPDATE rtc_takes SET open = 0 WHERE uid = ? AND ref = ?").bind(1, uid).bind(2, *done_ref).exec())
        return false;
      {
        Stmt q = _store.prepare("SELECT reply FROM rtc_takes WHERE uid = ? AND ref = ?");
        q.bind(1, uid).bind(2, *ref);
        if (q.step()) {
          rows = json_parse(q.col_text(0));  // a repeat: the same messages, nothing taken again
          return true;
        }
        if (!q.ok()) return false;
      }
      // Takes are remembered as long as their messages could matter (the taker's own here, so two
      // takers never contend for one sweep; leave_room sweeps everyone's).
      if (!_store.prepare("DELETE FROM rtc_takes WHERE uid = ? AND created < ?").bind(1, uid).bind(2, now - MAIL_STALE).exec())
        return false;
      // Takes whose answer never reached this taker come along, oldest first, up to one mailbox.
      Stmt q = _store.prepare("SELECT reply FROM rtc_takes WHERE uid = ? AND prev = ? AND open = 1 ORDER BY created");
      q.bind(1, uid).bind(2, prev);
      while (q.step())
        for (const Json& m : json_parse(q.col_text(0)))
          if (static_cast<int64_t>(rows.size()) < MAX_MAIL) rows.push_back(m);
      if (!q.ok()) return false;
      // The new take now carries these messages itself; left open, the old takes would deliver
      // them a second time.
      if (!_store.prepare("UPDATE rtc_takes SET open = 0 WHERE uid = ? AND prev = ? AND open = 1")
               .bind(1, uid)
               .bind(2, prev)
               .exec())
        return false;
    }
    // Stays 0 when no message is read; ids start at 1, so the delete below then removes expired
    // mail only.
    int64_t last = 0;
    {
      Stmt q = _store.prepare(
          "SELECT id, from_uid, payload FROM rtc_mail WHERE to_uid = ? AND created >= ? ORDER BY id LIMIT ?");
      // Carried-over messages use up the limit: with 250 of them, 6 new ones are read and the rest
      // stay in the mailbox. The floor at 0 matters because SQLite takes a negative LIMIT as no
      // limit.
      q.bind(1, uid).bind(2, now - MAIL_STALE).bind(3, std::max<int64_t>(0, MAX_MAIL - static_cast<int64_t>(rows.size())));
      while (q.step()) {
        last = q.col_int(0);
        rows.push_back(Json{{"from", q.col_text(1)}, {"payload", json_parse(q.col_text(2))}});
      }
      if (!q.ok()) return false;
    }
    // Taken messages leave the mailbox (under a reference, they wait in the take until the taker
    // says it has them); so do ones too old to matter.
    if (!_store.prepare("DELETE FROM rtc_mail WHERE to_uid = ? AND (id <= ? OR created < ?)")
             .bind(1, uid)
             .bind(2, last)
             .bind(3, now - MAIL_STALE)
             .exec())
      return false;
    if (!ref) return true;
    return _store.prepare("INSERT INTO rtc_takes(uid, ref, prev, reply, open, created) VALUES(?, ?, ?, ?, 1, ?)")
        .bind(1, uid)
        .bind(2, *ref)
        .bind(3, prev)
        .bind(4, json_text(rows))
        .bind(5, now)
        .exec();
  });
  if (!done) return Reply::error(500, "take failed");
  return Reply::json(rows);
}

}  // namespace vt
