/*
 * Turns numbered pings into ping, jitter and loss figures for Net. tick() enters each ping in the
 * link's table of open pings; from there answer() moves it into the samples, or a later tick()
 * books it as lost. build_report() condenses the samples and the rows from take_server_stats()
 * into Net's doctor object, and text() reads that object and Net's own fields, not the samples.
 * Net decides which links are measured: the one server link while the relay exists, else the
 * announced peers.
 */
#include "net/link_doctor.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/core/time.h"
#include "game/core/train.h"
#include "net/net.h"
#include "net/protocol.h"

namespace vt {

namespace {

double now_ms() { return static_cast<double>(Time::ticks_usec()) / 1000.0; }

// Drops at most one old entry per call, which bounds the deque only as long as every append goes
// through here.
template <class T>
void keep_last(std::deque<T>& d, const T& v, size_t n) {
  d.push_back(v);
  if (d.size() > n) d.pop_front();
}

}  // namespace

void LinkDoctor::restart() {
  _ping_left = 0.0;
  _report_left = REPORT_EVERY;
}

void LinkDoctor::clear() {
  _pings.clear();
  _server_stats.clear();
}

void LinkDoctor::forget(int peer) {
  _pings.erase(peer);
  _server_stats.erase(peer);
}

void LinkDoctor::tick(double dt) {
  const bool dedicated = _net._relay.exists();
  _ping_left -= dt;
  if (_ping_left <= 0.0) {
    // Set afresh, not added to, so one long frame leads to a single ping and not to a burst that
    // catches up.
    _ping_left = PING_EVERY;
    // The count goes on through restart() and clear(), so a late answer to a ping from an earlier
    // room finds no entry under its number.
    ++_ping_no;
    double t = now_ms();
    std::vector<int> keys;
    if (dedicated)
      keys.push_back(SERVER_LINK);
    else
      keys.assign(_net._announced.begin(), _net._announced.end());
    for (int key : keys) {
      PingState& st = _pings[key];
      for (auto it = st.out.begin(); it != st.out.end();) {
        // Open pings are looked at only when a new one goes out, so a loss is booked at the first
        // round past the limit.
        if (t - it->second > PING_LOST_AFTER) {
          keep_last(st.hist, false, PING_WINDOW);
          it = st.out.erase(it);
        } else {
          ++it;
        }
      }
      // Entered before the ping is sent below, because answer() ignores a number that is not in
      // the table.
      st.out[_ping_no] = t;
    }
    if (dedicated) {
      // Flushed at once, so the measured time holds no send delay of the link.
      _net._relay.send(Json{{protocol::KIND, protocol::kind::PING}, {"n", _ping_no}}, false);
      _net._relay.flush();
    } else if (_net._direct.exists()) {
      Json ping{{protocol::TYPE, protocol::type::DIRECT_PING}, {"n", _ping_no}};
      for (int p : _net._announced) _net._direct.send_ping(p, ping);
    }
  }
  _report_left -= dt;
  if (_report_left <= 0.0) {
    _report_left = REPORT_EVERY;
    if (Train::main)
      Train::main->add(&_net, [this] { build_report(); }, std::nullopt, 0.0, "net doctor", "net", "net_doctor");
    else
      build_report();
  }
}

void LinkDoctor::answer(int key, const Json& n) {
  auto it = _pings.find(key);
  if (it == _pings.end() || !n.is_number_integer()) return;
  PingState& st = it->second;
  auto o = st.out.find(n.get<int64_t>());
  if (o == st.out.end()) return;
  keep_last(st.rtt, now_ms() - o->second, PING_KEEP);
  keep_last(st.hist, true, PING_WINDOW);
  // Makes each ping count once: a second answer with the same number ends at the lookup above.
  st.out.erase(o);
}

void LinkDoctor::take_server_stats(const Json& l) {
  if (!l.is_array()) return;
  // A new list replaces the old one whole, so a player it leaves out becomes unknown in the
  // report.
  _server_stats.clear();
  for (const auto& row : l) {
    if (!row.is_array() || row.size() != 3 || !json_whole(row[0]) || !jis_number(row[1]) || !jis_number(row[2]))
      continue;
    double loss = jas_num(row[2]);
    if (!std::isfinite(loss)) continue;
    _server_stats[protocol::int_field(row[0])] = {protocol::int_field(row[1], -1), loss};
  }
}

// Ping is the median, jitter the mean step between neighbours in arrival order, which is why only
// a copy is sorted. Times of 40, 60 and 50 give ping 50 and jitter (20 + 10) / 2 = 15; one loss
// among 30 results gives 3.3 percent.
Json LinkDoctor::link_numbers(const std::vector<double>& rtt, const std::vector<bool>& hist) {
  // With no time measured, the history holds losses only. Fewer than three of them still read as 0
  // percent, so a fresh link does not show as dead.
  if (rtt.empty()) return Json{{"ping", -1}, {"jitter", 0}, {"loss", hist.size() >= 3 ? 100.0 : 0.0}};
  std::vector<double> sorted = rtt;
  std::sort(sorted.begin(), sorted.end());
  int ping = static_cast<int>(sorted[sorted.size() / 2]);
  double jit = 0.0;
  for (size_t i = 1; i < rtt.size(); ++i) jit += std::fabs(rtt[i] - rtt[i - 1]);
  jit /= static_cast<double>(std::max<size_t>(1, rtt.size() - 1));
  size_t lost = std::count(hist.begin(), hist.end(), false);
  double loss = std::round(1000.0 * static_cast<double>(lost) / static_cast<double>(std::max<size_t>(1, hist.size()))) / 10.0;
  return Json{{"ping", ping}, {"jitter", static_cast<int>(std::lround(jit))}, {"loss", loss}};
}

Json LinkDoctor::_numbers(int key) const {
  auto it = _pings.find(key);
  if (it == _pings.end()) return link_numbers({}, {});
  return link_numbers({it->second.rtt.begin(), it->second.rtt.end()}, {it->second.hist.begin(), it->second.hist.end()});
}

void LinkDoctor::build_report() {
  Json rows = Json::object();
  int ping = -1, jitter = 0;
  double loss = 0.0;
  auto name_of = [this](int p) {
    auto it = _net.peers_info.find(p);
    return it == _net.peers_info.end() ? std::string("?") : jstr(it->second, "name", "?");
  };
  if (_net._relay.exists()) {
    Json own = _numbers(SERVER_LINK);
    ping = own["ping"].get<int>();
    jitter = own["jitter"].get<int>();
    loss = own["loss"].get<double>();
    for (int p : _net._announced) {
      auto s = _server_stats.find(p);
      bool known = s != _server_stats.end();
      rows[std::to_string(p)] = Json::array({name_of(p), known ? s->second.first : -1, known ? s->second.second : 0.0});
    }
  } else if (_net._direct.exists()) {
    int64_t sum = 0;
    int count = 0;
    for (int p : _net._announced) {
      Json n = _numbers(p);
      rows[std::to_string(p)] = Json::array({name_of(p), n["ping"], n["loss"]});
      // A peer without an answer keeps its row but stays out of the totals: pings of 40, 61 and -1
      // average to 101 / 2 = 50. Jitter and loss take the worst of the counted peers.
      if (n["ping"].get<int>() >= 0) {
        sum += n["ping"].get<int>();
        ++count;
        jitter = std::max(jitter, n["jitter"].get<int>());
        loss = std::max(loss, n["loss"].get<double>());
      }
    }
    if (count > 0) ping = static_cast<int>(sum / count);
  }
  _net.doctor = Json{{"players", rows}, {"ping", ping}, {"jitter", jitter}, {"loss", loss}};
  _net.doctor_changed.emit();
}

std::string LinkDoctor::text() const {
  const std::string& link = _net.link;
  std::string kind = link == "dedicated" ? "DEDICATED SERVER"
                     : link == "p2p"     ? "P2P (DIRECT)"
                     : link == "relay"   ? "P2P VIA RELAY"
                     : link == "failed"  ? "FAILED"
                                         : "NONE";
  std::string s = strf("LINK: %s\n", kind.c_str());
  auto ms = [](const Json& v) {
    int p = protocol::int_field(v, -1);
    return p < 0 ? std::string("?") : strf("%d MS", p);
  };
  const Json& doctor = _net.doctor;
  // leave_world() empties the doctor object, so no figures are printed until the next report.
  if (!doctor.empty() && link != "failed") {
    s += strf("PING %s  JITTER %d MS  LOSS %.1f%%\n", ms(jget(doctor, "ping")).c_str(),
              static_cast<int>(jint(doctor, "jitter")), jnum(doctor, "loss"));
    const Json& rows = jget(doctor, "players");
    if (rows.is_object())
      for (const auto& [k, row] : rows.items())
        if (row.is_array() && row.size() == 3)
          s += strf(" %s: %s  %.1f%%\n", row[0].is_string() ? row[0].get<std::string>().c_str() : "?",
                    ms(row[1]).c_str(), jas_num(row[2]));
  }
  if (!_net.fail_why.empty()) s += "WHY: " + _net.fail_why;
  return text_trim(s);
}

}  // namespace vt
