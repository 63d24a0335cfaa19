#pragma once
// LinkDoctor: the link measurements of Net. Once a second it pings the dedicated server or every
// announced direct peer and counts what comes back; once a second the work train rebuilds the
// report (Net's `doctor`) from those pings and the relay's own statistics per player, and the
// report reads as the text of the terminal's information tab.
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/json.h"

namespace vt {

class Net;

class LinkDoctor {
 public:
  static constexpr double PING_EVERY = 1.0;
  static constexpr size_t PING_WINDOW = 30;
  static constexpr double PING_LOST_AFTER = 2000.0;  // ms
  static constexpr size_t PING_KEEP = 10;
  static constexpr double REPORT_EVERY = 1.0;
  static constexpr int SERVER_LINK = 1;  // link key of the dedicated server

  explicit LinkDoctor(Net& net) : _net(net) {}

  // Link numbers of one ping state: {"ping", "jitter", "loss"}.
  static Json link_numbers(const std::vector<double>& rtt, const std::vector<bool>& hist);

  // A room was entered: the first ping goes out at once, the first report a period later.
  void restart();
  // Runs every frame while in a dedicated room or while a direct mesh exists.
  void tick(double dt);
  // An answer to ping number n on link key (the server's "pong" or a peer's direct pong).
  void answer(int key, const Json& n);
  // The relay's "stats" rows: [peer, ping ms, loss %] per player of the room.
  void take_server_stats(const Json& rows);
  void forget(int peer);
  void clear();
  void build_report();
  std::string text() const;

 private:
  struct PingState {
    std::map<int64_t, double> out;
    std::deque<double> rtt;
    std::deque<bool> hist;
  };
  Json _numbers(int key) const;

  Net& _net;
  std::map<int, PingState> _pings;
  std::map<int, std::pair<int, double>> _server_stats;
  int64_t _ping_no = 0;
  double _ping_left = 0.0;
  double _report_left = REPORT_EVERY;
};

}  // namespace vt
