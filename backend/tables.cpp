/*
 * Turns a read request into one SELECT over a fixed catalogue of tables, and writes rows that
 * those reads return. get() checks the query keys against the catalogue, gathers columns,
 * operators and operands, then assembles the text and shapes the rows as JSON by column kind.
 * seed() and server_heartbeat() each write one row through transact(). The two sides meet in
 * game_servers.seen: a heartbeat stamps it, and get() leaves out rows whose stamp is older than
 * SERVER_STALE.
 */
#include "backend/tables.h"

#include <vector>

#include "backend/params.h"
#include "engine/core/time.h"

namespace vt {

namespace {

// JsonText is filtered as plain text but parsed on output, so a stored 12 reaches the client as a
// number, not as the string "12".
enum class Kind { Int, Text, JsonText };

struct Column {
  const char* name;
  Kind kind;
};

// The column names must be those the sub-select yields, since select, filters and order are
// applied outside it: clients name updated_at, not seen.
struct Table {
  const char* name;
  // The rows as a sub-select; "?1" (when present) is bound to the oldest heartbeat still listed.
  const char* source;
  std::vector<Column> columns;
};

const std::vector<Table>& tables() {
  static const std::vector<Table> t = {
      {"app_config", "SELECT key, value FROM app_config", {{"key", Kind::Text}, {"value", Kind::JsonText}}},
      {"game_servers",
       "SELECT addr, port, players, version, region, seen AS updated_at FROM game_servers WHERE seen >= ?1",
       {{"addr", Kind::Text},
        {"port", Kind::Int},
        {"players", Kind::Int},
        {"version", Kind::Text},
        {"region", Kind::Text},
        {"updated_at", Kind::Int}}},
  };
  return t;
}

// The pointer stays valid after the call because the catalogue is a static that is never changed;
// get() keeps such pointers until its rows are built.
const Column* column_of(const Table& t, const std::string& name) {
  for (const Column& c : t.columns)
    if (name == c.name) return &c;
  return nullptr;
}

const char* sql_op(const std::string& op) {
  static const std::pair<const char*, const char*> OPS[] = {{"eq", "="},  {"neq", "<>"}, {"gt", ">"},
                                                            {"gte", ">="}, {"lt", "<"},   {"lte", "<="}};
  for (auto& [name, sql] : OPS)
    if (op == name) return sql;
  return nullptr;
}

// Gives at least one part, so parts[0] exists even for empty input. Empty parts are kept: "a,,b"
// gives "a", "", "b", and the empty name then fails the column lookup.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// The cap of 18 characters keeps stoll from overflowing, as int64_t holds any 18-digit number. A
// lone "-", a leading "+" and blanks are refused.
std::optional<int64_t> parse_int(const std::string& s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  return std::stoll(s);
}

struct Bound {
  bool is_int;
  int64_t n;
  std::string s;
};

}  // namespace

// An existing min_version stays as it is and the call still succeeds, so this can run at every
// start.
bool Tables::seed(int64_t min_version) {
  return _store.transact([&] {
    return _store.prepare("INSERT INTO app_config(key, value) VALUES('min_version', ?) ON CONFLICT(key) DO NOTHING")
        .bind(1, std::to_string(min_version))
        .exec();
  });
}

Reply Tables::get(const std::string& name, const Query& query) {
  const Table* table = nullptr;
  for (const Table& t : tables())
    if (name == t.name) table = &t;
  if (!table) return Reply::error(404, "no such table");

  std::vector<const Column*> select;
  std::vector<std::string> where;
  std::vector<Bound> binds;
  std::vector<std::string> order;
  int64_t limit = MAX_ROWS, offset = 0;
  bool has_select = false;

  // The multimap walks keys in sorted order and keeps repeats, so two filters on one column both
  // apply: players=gte.1 with players=lt.10 gives a range.
  for (const auto& [key, value] : query) {
    if (key == "select") {
      if (has_select) return Reply::error(400, "select given twice");
      has_select = true;
      for (const std::string& col : split(value, ',')) {
        if (col == "*") {
          for (const Column& c : table->columns) select.push_back(&c);
          continue;
        }
        const Column* c = column_of(*table, col);
        if (!c) return Reply::error(400, "unknown column in select");
        select.push_back(c);
      }
    } else if (key == "order") {
      for (const std::string& term : split(value, ',')) {
        std::vector<std::string> parts = split(term, '.');
        const Column* c = column_of(*table, parts[0]);
        if (!c || parts.size() > 2) return Reply::error(400, "bad order");
        std::string dir = parts.size() == 2 ? parts[1] : "asc";
        if (dir != "asc" && dir != "desc") return Reply::error(400, "bad order");
        order.push_back(std::string(c->name) + (dir == "asc" ? " ASC" : " DESC"));
      }
    } else if (key == "limit" || key == "offset") {
      auto n = parse_int(value);
      if (!n || *n < 0) return Reply::error(400, "bad limit");
      // A larger limit is lowered to MAX_ROWS without an error: limit=5000 reads at most 1000
      // rows.
      if (key == "limit") limit = std::min(*n, MAX_ROWS);
      else offset = *n;
    } else {
      const Column* c = column_of(*table, key);
      size_t dot = value.find('.');
      const char* op = dot == std::string::npos ? nullptr : sql_op(value.substr(0, dot));
      if (!c || !op) return Reply::error(400, "bad filter");
      // Only the first dot separates, so "eq.1.2.3" compares with "1.2.3". Without a dot, op is
      // null and the request was refused above.
      std::string operand = value.substr(dot + 1);
      if (where.size() >= 16) return Reply::error(400, "too many filters");
      // The operand is stored before its placeholder is written, so the number is the new size
      // plus one: the first filter gets ?2, the second ?3. ?1 is kept for the heartbeat cutoff,
      // even in a table that has none.
      if (c->kind == Kind::Int) {
        auto n = parse_int(operand);
        if (!n) return Reply::error(400, "bad number in filter");
        binds.push_back({true, *n, ""});
      } else {
        binds.push_back({false, 0, operand});
      }
      where.push_back(std::string(c->name) + " " + op + " ?" + std::to_string(binds.size() + 1));
    }
  }
  if (!has_select)
    for (const Column& c : table->columns) select.push_back(&c);
  if (select.empty()) return Reply::error(400, "empty select");

  // Only this program's own column names and operators enter the text; every value is bound.
  std::string sql = "SELECT ";
  for (size_t i = 0; i < select.size(); ++i) sql += std::string(i ? ", " : "") + select[i]->name;
  sql += std::string(" FROM (") + table->source + ") AS t";
  for (size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : " WHERE ") + where[i];
  if (!order.empty()) {
    sql += " ORDER BY ";
    for (size_t i = 0; i < order.size(); ++i) sql += (i ? ", " : "") + order[i];
  }
  sql += " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);

  Stmt q = _store.prepare_once(sql);
  if (!q.valid()) return Reply::error(500, "query failed");
  // With the clock at 1000 the cutoff is 940, and a server last seen at exactly 940 is still
  // listed.
  if (std::string(table->source).find("?1") != std::string::npos)
    q.bind(1, static_cast<int64_t>(Time::unix_time()) - SERVER_STALE);
  // Must mirror the numbering used when the filters were built: binds[0] belongs to ?2.
  for (size_t i = 0; i < binds.size(); ++i) {
    if (binds[i].is_int) q.bind(static_cast<int>(i + 2), binds[i].n);
    else q.bind(static_cast<int>(i + 2), binds[i].s);
  }
  Json rows = Json::array();
  while (q.step()) {
    Json row = Json::object();
    for (size_t i = 0; i < select.size(); ++i) {
      int idx = static_cast<int>(i);
      const Column* c = select[i];
      // Null is tested first because the column getters would turn it into 0 or "".
      if (q.col_null(idx)) row[c->name] = nullptr;
      else if (c->kind == Kind::Int) row[c->name] = q.col_int(idx);
      else if (c->kind == Kind::JsonText) row[c->name] = json_parse(q.col_text(idx));
      else row[c->name] = q.col_text(idx);
    }
    rows.push_back(std::move(row));
  }
  // step() also returns false on an error, so without this check a read that broke off would pass
  // for a complete list.
  if (!q.ok()) return Reply::error(500, "query failed");
  return Reply::json(rows);
}

Reply Tables::server_heartbeat(const Json& args, const std::string& remote_addr) {
  static const char* HOST = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]";
  static const char* WORD = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_";
  auto addr = Params::text(args, "p_addr", 253);
  // A null address is allowed and falls back below; one that is given but malformed is refused,
  // not replaced by the sender's. The region follows the same pattern.
  if (!jget(args, "p_addr").is_null() && (!addr || !Params::only(*addr, HOST)))
    return Reply::error(400, "bad p_addr");
  std::string host = addr ? *addr : "";
  if (host.empty()) host = remote_addr;  // no public address given: list the address it came from
  auto port = Params::whole(args, "p_port", 1, 65535);
  auto version = Params::token(args, "p_version", 32, WORD);
  auto players = Params::whole(args, "p_players", 0, 100000);
  auto region = Params::text(args, "p_region", 16);
  bool region_ok = jget(args, "p_region").is_null() || (region && Params::only(*region, WORD));
  if (host.empty() || !port || !version || !players || !region_ok)
    return Reply::error(400, "bad heartbeat arguments");
  bool done = _store.transact([&] {
    // The conflict key is address and port, so a repeated beat refreshes its row while two servers
    // on one host keep separate rows. Running it again after a lost race leaves one row too.
    return _store
        .prepare(
            "INSERT INTO game_servers(addr, port, version, players, region, seen) VALUES(?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(addr, port) DO UPDATE SET version = excluded.version, players = excluded.players, "
            "region = excluded.region, seen = excluded.seen")
        .bind(1, host)
        .bind(2, *port)
        .bind(3, *version)
        .bind(4, *players)
        .bind(5, region ? *region : std::string())
        .bind(6, static_cast<int64_t>(Time::unix_time()))
        .exec();
  });
  if (!done) return Reply::error(500, "could not record the heartbeat");
  return Reply::empty();
}

}  // namespace vt
