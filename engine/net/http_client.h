#pragma once
// HttpClient: HTTP(S) requests on libcurl's multi interface. The network work runs on the client's
// own worker thread; answers wait there until the owner calls poll() (once a frame, from a
// SceneTree phase hook set up by attach(), or by hand), so every callback runs on the owner's
// thread. co_await client.fetch(request) suspends a Task until its answer is polled.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/task.h"

namespace vt {

class SceneTree;

enum class HttpError {
  NONE,
  DNS,               // the host name did not resolve
  CANT_CONNECT,      // nothing accepted the connection
  CONNECTION_ERROR,  // the connection broke while sending or receiving
  TLS,               // handshake or certificate failure
  TIMEOUT,           // the request's time-out ran out
  NO_RESPONSE,       // the server closed without answering
  BAD_CHUNKED_BODY,  // a malformed chunked transfer encoding
  BODY_TOO_BIG,      // the answer grew past the request's limit
  REQUEST_FAILED,    // anything else, including a request that could not be started
  CANCELLED,         // cancel() was called
};

const char* http_error_text(HttpError e);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  double timeout_s = 10.0;
  size_t max_body = 8u << 20;
};

struct HttpResponse {
  HttpError error = HttpError::NONE;
  int status = 0;        // 0 when no answer came
  std::string body;
  std::string error_detail;  // the library's own words, for logs
  bool ok() const { return error == HttpError::NONE; }
  const char* error_text() const { return http_error_text(error); }
};

class HttpClient {
 public:
  using Callback = std::function<void(const HttpResponse&)>;
  // A kept connection idle this long (real seconds) is closed by the client: below the 5 s that
  // servers commonly keep one, so the server never closes it first and leaves it half-closed here.
  static constexpr double IDLE_CLOSE = 3.0;

  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Queues a request; its callback runs in a later poll() with the answer or the failure (a request
  // that cannot be started fails with REQUEST_FAILED there). Returns the request id (positive).
  int request(HttpRequest req, Callback cb);
  // The callback then runs in a later poll() with CANCELLED, unless the answer was already polled.
  void cancel(int id);
  // Runs the callbacks of every finished request, in finishing order.
  void poll();
  // Polls from the tree's per-frame hook until detach() or destruction.
  void attach(SceneTree* tree);
  void detach();
  size_t pending() const;

  struct FetchAwaiter {
    HttpClient* client;
    HttpRequest req;
    std::shared_ptr<HttpResponse> res = std::make_shared<HttpResponse>();
    std::shared_ptr<int> id = std::make_shared<int>(0);
    bool await_ready() const { return false; }
    void await_suspend(Task::Handle h);
    HttpResponse await_resume() { return *res; }
  };
  FetchAwaiter fetch(HttpRequest req) { return FetchAwaiter{this, std::move(req)}; }

 private:
  struct Job;
  struct Shared;
  void _run();

  std::shared_ptr<Shared> _sh;
  std::thread _thread;
  std::map<int, Callback> _callbacks;  // owner's thread only
  int _next_id = 1;
  SceneTree* _tree = nullptr;
  int _hook = 0;
};

}  // namespace vt
