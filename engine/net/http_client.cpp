/*
 * Runs HTTP transfers through libcurl's multi interface on one worker thread and delivers the
 * results on the owner's thread. request keeps the callback on the owner's side and queues a Job
 * under the mutex; _run starts it, drives it and queues a response; poll then looks up the
 * callback and runs it, either called directly or through the hook that attach adds to the tree. A
 * request counts as pending until poll handles its result, so each path through the worker has to
 * queue one. Callbacks still waiting at destruction are not run.
 */
#include "engine/net/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <deque>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"

namespace vt {

const char* http_error_text(HttpError e) {
  switch (e) {
    case HttpError::NONE: return "ok";
    case HttpError::DNS: return "dns";
    case HttpError::CANT_CONNECT: return "can't connect";
    case HttpError::CONNECTION_ERROR: return "connection error";
    case HttpError::TLS: return "tls";
    case HttpError::TIMEOUT: return "timeout";
    case HttpError::NO_RESPONSE: return "no response";
    case HttpError::BAD_CHUNKED_BODY: return "bad chunked body";
    case HttpError::BODY_TOO_BIG: return "body too big";
    case HttpError::REQUEST_FAILED: return "request failed";
    case HttpError::CANCELLED: return "cancelled";
  }
  // Reached by a value that no case names.
  return "request failed";
}

namespace {
std::once_flag g_curl_once;

HttpError map_curl(CURLcode c, const char* detail) {
  switch (c) {
    case CURLE_OK: return HttpError::NONE;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpError::DNS;
    case CURLE_COULDNT_CONNECT: return HttpError::CANT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return HttpError::TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED: return HttpError::TLS;
    case CURLE_GOT_NOTHING: return HttpError::NO_RESPONSE;
    case CURLE_FILESIZE_EXCEEDED: return HttpError::BODY_TOO_BIG;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      // The library reports a broken chunked body as a receive error; its words tell them apart.
      if (detail && (std::strstr(detail, "chunk") || std::strstr(detail, "Chunk"))) return HttpError::BAD_CHUNKED_BODY;
      return HttpError::CONNECTION_ERROR;
    case CURLE_SEND_ERROR: return HttpError::CONNECTION_ERROR;
    default: return HttpError::REQUEST_FAILED;
  }
}
}  // namespace

// One transfer and all it needs. libcurl holds raw pointers to errbuf, to the request body and to
// the Job itself, so a Job stays at one heap address and passes between threads by unique_ptr.
struct HttpClient::Job {
  int id = 0;
  HttpRequest req;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string out;
  bool too_big = false;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // The easy handle goes before the header list it refers to, and must have left the multi handle
  // by then.
  ~Job() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }

  static size_t on_write(char* data, size_t size, size_t n, void* user) {
    auto* j = static_cast<Job*>(user);
    size_t len = size * n;
    // A chunk that would cross the bound is refused whole: with a bound of 100 and 90 bytes held,
    // 20 more make 110 and end the transfer.
    if (j->out.size() + len > j->req.max_body) {
      j->too_big = true;
      return 0;  // aborts the transfer
    }
    j->out.append(data, len);
    return len;
  }
};

struct HttpClient::Shared {
  // Guards the fields other than running. The worker may read multi without it, since no other
  // thread replaces the handle while the worker runs.
  std::mutex m;
  CURLM* multi = nullptr;
  bool stop = false;
  std::deque<std::unique_ptr<Job>> incoming;
  std::vector<int> cancels;
  std::vector<std::pair<int, HttpResponse>> results;
  std::map<int, std::unique_ptr<Job>> running;  // worker thread only
  // Under m: the worker swaps the multi handle (and with it its connections) while idle.
  void wake() {
    // Cuts short the worker's curl_multi_poll; libcurl allows this call from another thread.
    if (multi) curl_multi_wakeup(multi);
  }
};

HttpClient::HttpClient() : _sh(std::make_shared<Shared>()) {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  _sh->multi = curl_multi_init();
  _thread = std::thread([this] { _run(); });
}

HttpClient::~HttpClient() {
  // The hook captures this, so it has to leave the tree before the object goes away.
  detach();
  {
    std::lock_guard<std::mutex> lk(_sh->m);
    _sh->stop = true;
    _sh->wake();
  }
  if (_thread.joinable()) _thread.join();
  // After the join this thread alone uses the map. Each handle must leave the multi handle before
  // its Job frees it.
  for (auto& [id, job] : _sh->running) curl_multi_remove_handle(_sh->multi, job->easy);
  _sh->running.clear();
  if (_sh->multi) curl_multi_cleanup(_sh->multi);
}

int HttpClient::request(HttpRequest req, Callback cb) {
  int id = _next_id++;
  if (_next_id <= 0) _next_id = 1;
  // The callback map takes no lock, so request, cancel, pending and poll all belong on one thread.
  _callbacks[id] = std::move(cb);
  auto job = std::make_unique<Job>();
  job->id = id;
  job->req = std::move(req);
  {
    std::lock_guard<std::mutex> lk(_sh->m);
    _sh->incoming.push_back(std::move(job));
    _sh->wake();
  }
  return id;
}

// The callback is not dropped here: it runs from a later poll, with CANCELLED or with the real
// result if that was queued first.
void HttpClient::cancel(int id) {
  if (!_callbacks.count(id)) return;
  {
    std::lock_guard<std::mutex> lk(_sh->m);
    _sh->cancels.push_back(id);
    _sh->wake();
  }
}

size_t HttpClient::pending() const { return _callbacks.size(); }

void HttpClient::poll() {
  std::vector<std::pair<int, HttpResponse>> done;
  {
    std::lock_guard<std::mutex> lk(_sh->m);
    // Taking the results out lets the callbacks run unlocked; one that calls request would
    // otherwise lock the same mutex twice.
    done.swap(_sh->results);
  }
  for (auto& [id, res] : done) {
    auto it = _callbacks.find(id);
    // A transfer that finished just before its cancel yields two results, and the second finds no
    // callback.
    if (it == _callbacks.end()) continue;
    // The entry is removed before the call, because the callback may add to the map.
    Callback cb = std::move(it->second);
    _callbacks.erase(it);
    if (cb) cb(res);  // may queue new requests
  }
}

void HttpClient::attach(SceneTree* tree) {
  // Drops an earlier hook, so poll is never hooked twice; a null tree therefore just detaches.
  detach();
  if (!tree) return;
  _tree = tree;
  _hook = tree->add_phase_hook(FramePhase::Input, [this](double) { poll(); });
}

void HttpClient::detach() {
  if (_tree && _hook) _tree->remove_phase_hook(_hook);
  _tree = nullptr;
  _hook = 0;
}

void HttpClient::FetchAwaiter::await_suspend(Task::Handle h) {
  TaskHandle th(h, h.promise().core);
  auto r = res;
  *id = client->request(req, [th, r](const HttpResponse& x) mutable {
    *r = x;
    // The task continues inside poll, on its caller's thread, with the response already stored.
    th.resume();
  });
}

void HttpClient::_run() {
  Shared& sh = *_sh;
  // Takes the mutex itself, so it must not be called with the mutex held.
  auto fail = [&](int id, HttpError e, const std::string& detail) {
    HttpResponse r;
    r.error = e;
    r.error_detail = detail;
    std::lock_guard<std::mutex> lk(sh.m);
    sh.results.emplace_back(id, std::move(r));
  };
  // Connections the multi handle keeps for reuse, once idle, are closed from this side before a
  // server's keep-alive closes them from its own: a socket the server closed first would stay
  // half-closed here until the next request, which can be minutes away.
  using Clock = std::chrono::steady_clock;
  bool kept = false;  // a finished transfer may have left a connection in the cache
  Clock::time_point idle_since = Clock::now();
  while (true) {
    if (kept && sh.running.empty() && Clock::now() - idle_since >= std::chrono::duration<double>(IDLE_CLOSE)) {
      CURLM* fresh_multi = curl_multi_init();
      CURLM* old = nullptr;
      {
        std::lock_guard<std::mutex> lk(sh.m);
        if (fresh_multi && sh.incoming.empty()) {
          old = sh.multi;
          sh.multi = fresh_multi;
          fresh_multi = nullptr;
        }
      }
      if (fresh_multi) curl_multi_cleanup(fresh_multi);  // work came meanwhile: keep the connections
      if (old) {
        // Closed outside the lock, as closing connections may take time; after the swap no other
        // thread can reach this handle.
        curl_multi_cleanup(old);
        kept = false;
      }
    }
    std::deque<std::unique_ptr<Job>> fresh;
    std::vector<int> cancels;
    {
      std::lock_guard<std::mutex> lk(sh.m);
      // Unfinished jobs stay in running for the destructor to remove.
      if (sh.stop) break;
      fresh.swap(sh.incoming);
      cancels.swap(sh.cancels);
    }
    for (auto& job : fresh) {
      int id = job->id;
      if (!sh.multi || job->req.url.empty()) {
        fail(id, HttpError::REQUEST_FAILED, "no address");
        continue;
      }
      CURL* e = curl_easy_init();
      if (!e) {
        fail(id, HttpError::REQUEST_FAILED, "no handle");
        continue;
      }
      job->easy = e;
      curl_easy_setopt(e, CURLOPT_URL, job->req.url.c_str());
      // Keeps libcurl from using signals for its timeouts, which do not suit a program with
      // several threads.
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
      // A redirect is not followed; the caller gets the 3xx status as the response.
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
      curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job->errbuf);
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Job::on_write);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, job.get());
      // 2.5 s becomes 2500 ms; zero or less becomes 0, which libcurl takes as no limit.
      long ms = job->req.timeout_s > 0 ? static_cast<long>(job->req.timeout_s * 1000.0) : 0L;
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
      // This refuses a body by its announced length before it is read; on_write stops one that
      // announces none.
      if (job->req.max_body > 0)
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(job->req.max_body));
      for (auto& h : job->req.headers) job->headers = curl_slist_append(job->headers, h.c_str());
      if (job->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, job->headers);
      const std::string& m = job->req.method;
      if (m == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      } else if (m == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
      } else {
        // Setting the post fields already implies POST; any other method replaces just the word
        // sent and keeps the body.
        if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
        // The explicit size lets a body with zero bytes in it go out whole. libcurl does not copy
        // the body, which stays in the Job.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job->req.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, job->req.body.c_str());
      }
      if (curl_multi_add_handle(sh.multi, e) != CURLM_OK) {
        fail(id, HttpError::REQUEST_FAILED, "could not start");
        continue;
      }
      sh.running[id] = std::move(job);
    }
    // Jobs and cancels were taken under one lock and the jobs started first, so a request
    // cancelled at once is found here.
    for (int id : cancels) {
      auto it = sh.running.find(id);
      if (it != sh.running.end()) {
        curl_multi_remove_handle(sh.multi, it->second->easy);
        sh.running.erase(it);
        kept = true;
        idle_since = Clock::now();
      }
      fail(id, HttpError::CANCELLED, "cancelled");
    }
    int still = 0;
    curl_multi_perform(sh.multi, &still);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(sh.multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // The message becomes invalid once its handle is removed, so both values are copied out
      // first.
      CURL* e = msg->easy_handle;
      CURLcode code = msg->data.result;
      for (auto it = sh.running.begin(); it != sh.running.end(); ++it) {
        if (it->second->easy != e) continue;
        Job& j = *it->second;
        HttpResponse r;
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        r.status = static_cast<int>(status);
        // The flag comes first, because a transfer stopped by on_write reaches here as a plain
        // write error.
        r.error = j.too_big ? HttpError::BODY_TOO_BIG : map_curl(code, j.errbuf);
        if (code != CURLE_OK) r.error_detail = j.errbuf[0] ? j.errbuf : curl_easy_strerror(code);
        r.body = std::move(j.out);
        curl_multi_remove_handle(sh.multi, e);
        int id = it->first;
        sh.running.erase(it);
        kept = true;
        idle_since = Clock::now();
        std::lock_guard<std::mutex> lk(sh.m);
        sh.results.emplace_back(id, std::move(r));
        break;
      }
    }
    // Sleeps until a socket is ready, wake is called or 100 ms pass, so the idle check above also
    // runs when nothing happens.
    curl_multi_poll(sh.multi, nullptr, 0, 100, nullptr);
  }
}

}  // namespace vt
