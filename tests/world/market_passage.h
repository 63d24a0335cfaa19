#pragma once
// A pass-through on 127.0.0.1 in front of a test's backend: it forwards every request and, while
// its mode says so, holds the market's answers back or garbles them.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// After the game's headers: the HTTP library's system headers define words the game uses as names.
#include <httplib.h>

namespace vt::test {

// Forwards every request to the backend; while `mode` says so, the market's procedures answer late
// ("slow": held until released; "hold_place": only the placements held) or with a page of garbage
// ("junk").
struct Passage {
  enum Mode { PASS, SLOW, JUNK, HOLD_PLACE };
  httplib::Server srv;
  std::thread th;
  int port = 0;
  std::atomic<int> mode{PASS};
  std::atomic<bool> release{false};
  std::atomic<int> held{0};
  std::atomic<int> delivered{0};  // held requests the backend has answered since
  int hold_ms = 30000;  // the longest a request is held

  std::atomic<int> backend_port{0};

  explicit Passage(int to) : backend_port(to) {
    auto forward = [this](const httplib::Request& req, httplib::Response& res) {
      const bool market = req.path.find("/rpc/market_") != std::string::npos;
      if (market && mode == JUNK) {
        res.set_content("<html>upstream hiccup</html>", "application/json");
        return;
      }
      const bool placing = req.path.find("/rpc/market_place") != std::string::npos;
      const bool holding = market && (mode == SLOW || (mode == HOLD_PLACE && placing));
      if (holding) {
        ++held;
        // Bounded: a released or abandoned test ends the hold.
        for (int i = 0; i < hold_ms / 10 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        --held;
      }
      httplib::Client c("127.0.0.1", backend_port.load());
      c.set_read_timeout(20, 0);
      httplib::Headers h;
      for (const auto& [k, v] : req.headers)
        if (k == "Authorization" || k == "apikey" || k == "Content-Type") h.emplace(k, v);
      const std::string target =
          req.path + (req.params.empty() ? "" : "?" + httplib::detail::params_to_query_str(req.params));
      auto r = req.method == "GET"     ? c.Get(target, h)
               : req.method == "PATCH" ? c.Patch(target, h, req.body, "application/json")
                                       : c.Post(target, h, req.body, "application/json");
      if (holding) ++delivered;
      if (!r) {
        res.status = 502;
        return;
      }
      res.status = r->status;
      res.set_content(r->body, r->get_header_value("Content-Type").empty() ? "application/json"
                                                                           : r->get_header_value("Content-Type"));
    };
    srv.Get(".*", forward);
    srv.Post(".*", forward);
    srv.Patch(".*", forward);
    port = srv.bind_to_any_port("127.0.0.1");
    th = std::thread([this] { srv.listen_after_bind(); });
  }
  ~Passage() {
    release = true;
    srv.stop();
    th.join();
  }
};

}  // namespace vt::test
