/*
 * Runs one WebRTC connection on GStreamer's webrtcbin. initialize() builds the pipeline, wires the
 * signals and makes two standing channels; create_offer() or set_remote_description() then starts
 * the exchange, whose results come back as events. Library callbacks may run on other threads, so
 * they reach the connection through Shared: they queue events under its mutex, and poll() hands
 * those to the owner and updates the state. close() clears alive first, after which late callbacks
 * add no events, and then takes the pipeline down.
 */
#include "engine/net/webrtc_peer.h"

#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <mutex>

#include "engine/core/log.h"

namespace vt {

namespace {

std::once_flag g_gst_once;
bool g_gst_ok = false;

bool gst_ready() {
  // gst_init_check reports failure where gst_init would end the process. The result is kept, so
  // later calls return it without trying again.
  std::call_once(g_gst_once, [] {
    GError* err = nullptr;
    g_gst_ok = gst_init_check(nullptr, nullptr, &err);
    if (err) {
      log_error(strf("WebRTC: GStreamer did not start: %s", err->message));
      g_error_free(err);
    }
  });
  return g_gst_ok;
}

WebRtcPeer::State map_state(GstWebRTCPeerConnectionState s) {
  switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return WebRtcPeer::NEW;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return WebRtcPeer::CONNECTING;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return WebRtcPeer::CONNECTED;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return WebRtcPeer::DISCONNECTED;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return WebRtcPeer::FAILED;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return WebRtcPeer::CLOSED;
  }
  return WebRtcPeer::NEW;
}

// "stun:host:port" -> "stun://host:port", the form the element takes.
std::string with_slashes(const std::string& url, const char* scheme) {
  std::string s = scheme;
  if (url.rfind(s + "://", 0) == 0) return url;
  if (url.rfind(s + ":", 0) == 0) return s + "://" + url.substr(s.size() + 1);
  return s + "://" + url;
}

// Percent-encodes all but the unreserved URI characters, so a name such as "a:b@c" becomes
// "a%3Ab%40c" and can't be mistaken for the separators in a TURN address.
std::string escaped(const std::string& s) {
  gchar* e = g_uri_escape_string(s.c_str(), nullptr, FALSE);
  std::string out = e ? e : "";
  g_free(e);
  return out;
}

}  // namespace

// Signal closures and promises hold their own shared_ptr to this, so it outlives the WebRtcPeer
// for as long as a callback may still arrive. Don't hold the mutex during library calls that can
// emit signals, since push() locks it too.
struct WebRtcPeer::Shared {
  std::mutex m;
  bool alive = true;
  GstElement* webrtc = nullptr;  // borrowed; valid while alive
  std::vector<GstWebRTCDataChannel*> channels;  // owned refs; a null slot is a closed channel
  std::vector<std::pair<GObject*, gulong>> handlers;
  std::vector<Event> events;

  void push(Event e) {
    std::lock_guard<std::mutex> lk(m);
    if (alive) events.push_back(std::move(e));
  }
  // A counted reference to the element while the connection is alive, else null.
  GstElement* element() {
    // The reference is taken under the lock, so close() can't release the element between the test
    // and the use. The caller must unref it.
    std::lock_guard<std::mutex> lk(m);
    return alive && webrtc ? GST_ELEMENT(gst_object_ref(webrtc)) : nullptr;
  }
};

namespace {

using Sh = std::shared_ptr<WebRtcPeer::Shared>;

struct ChanData {
  Sh sh;
  int index;
};

void free_sh(gpointer p, GClosure*) { delete static_cast<Sh*>(p); }
void free_chan(gpointer p, GClosure*) { delete static_cast<ChanData*>(p); }
void free_sh_notify(gpointer p) { delete static_cast<Sh*>(p); }

// An event about the channel behind a callback's user data.
WebRtcPeer::Event channel_event(const ChanData* cd, WebRtcPeer::Event::Type type) {
  WebRtcPeer::Event e;
  e.type = type;
  e.channel = cd->index;
  return e;
}

void on_channel_open(GstWebRTCDataChannel* ch, gpointer user) {
  auto* cd = static_cast<ChanData*>(user);
  WebRtcPeer::Event e = channel_event(cd, WebRtcPeer::Event::CHANNEL_OPEN);
  gchar* label = nullptr;
  g_object_get(ch, "label", &label, nullptr);
  e.label = label ? label : "";
  g_free(label);
  cd->sh->push(std::move(e));
}

void on_channel_close(GstWebRTCDataChannel*, gpointer user) {
  auto* cd = static_cast<ChanData*>(user);
  cd->sh->push(channel_event(cd, WebRtcPeer::Event::CHANNEL_CLOSE));
}

void on_channel_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer user) {
  auto* cd = static_cast<ChanData*>(user);
  WebRtcPeer::Event e = channel_event(cd, WebRtcPeer::Event::MESSAGE);
  // The bytes are borrowed for the call, so they are copied. An empty message still produces an
  // event, with empty data.
  if (bytes) {
    gsize n = 0;
    auto* p = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &n));
    if (p && n) e.data.assign(p, p + n);
  }
  cd->sh->push(std::move(e));
}

void on_channel_string(GstWebRTCDataChannel*, gchar* str, gpointer user) {
  auto* cd = static_cast<ChanData*>(user);
  WebRtcPeer::Event e = channel_event(cd, WebRtcPeer::Event::MESSAGE);
  if (str) e.data.assign(str, str + strlen(str));
  cd->sh->push(std::move(e));
}

void on_channel_error(GstWebRTCDataChannel*, GError* err, gpointer user) {
  auto* cd = static_cast<ChanData*>(user);
  WebRtcPeer::Event e = channel_event(cd, WebRtcPeer::Event::ERROR);
  e.text = err ? err->message : "data channel error";
  cd->sh->push(std::move(e));
}

// Registers a channel (taking the caller's reference) and wires its signals; returns its number.
int adopt_channel(const Sh& sh, GstWebRTCDataChannel* ch) {
  int index;
  {
    std::lock_guard<std::mutex> lk(sh->m);
    // The connection was closed meanwhile: the reference is given back here, since close() has
    // already emptied the list.
    if (!sh->alive) {
      g_object_unref(ch);
      return -1;
    }
    // Channels are numbered by position, from 0; slots aren't removed while the connection lives,
    // so a number keeps its meaning.
    index = static_cast<int>(sh->channels.size());
    sh->channels.push_back(ch);
  }
  auto wire = [&](const char* sig, GCallback cb) {
    // Each handler owns a separate ChanData, which free_chan() deletes when the handler is
    // disconnected. The lock is taken only afterwards, to record the id that close() needs for
    // disconnecting.
    gulong id = g_signal_connect_data(ch, sig, cb, new ChanData{sh, index}, free_chan, GConnectFlags(0));
    std::lock_guard<std::mutex> lk(sh->m);
    sh->handlers.emplace_back(G_OBJECT(ch), id);
  };
  wire("on-open", G_CALLBACK(on_channel_open));
  wire("on-close", G_CALLBACK(on_channel_close));
  wire("on-message-data", G_CALLBACK(on_channel_data));
  wire("on-message-string", G_CALLBACK(on_channel_string));
  wire("on-error", G_CALLBACK(on_channel_error));
  GstWebRTCDataChannelState st = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(ch, "ready-state", &st, nullptr);
  if (st == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) on_channel_open(ch, new ChanData{sh, index});  // opened before wiring
  return index;
}

// A local candidate for the far side. mline is the index of the media section it belongs to and
// must travel with it, since add_ice_candidate() asks for it there.
void on_ice_candidate(GstElement*, guint mline, gchar* cand, gpointer user) {
  Sh& sh = *static_cast<Sh*>(user);
  WebRtcPeer::Event e;
  e.type = WebRtcPeer::Event::CANDIDATE;
  e.index = static_cast<int>(mline);
  e.candidate = cand ? cand : "";
  sh->push(std::move(e));
}

void on_state(GObject* obj, GParamSpec*, gpointer user) {
  Sh& sh = *static_cast<Sh*>(user);
  GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  // A property notification carries no value, so it is read here; after two quick changes both
  // events may show the later state.
  g_object_get(obj, "connection-state", &s, nullptr);
  WebRtcPeer::Event e;
  e.type = WebRtcPeer::Event::STATE;
  e.state = map_state(s);
  sh->push(std::move(e));
}

void on_data_channel(GstElement*, GstWebRTCDataChannel* ch, gpointer user) {
  Sh& sh = *static_cast<Sh*>(user);
  // The signal only lends the channel, while adopt_channel() keeps the reference it is given.
  adopt_channel(sh, GST_WEBRTC_DATA_CHANNEL(g_object_ref(ch)));
}

// A made offer or answer: becomes the local description and goes to the owner.
void on_described(GstPromise* promise, gpointer user) {
  Sh& sh = *static_cast<Sh*>(user);
  const GstStructure* reply = gst_promise_get_reply(promise);
  GstWebRTCSessionDescription* desc = nullptr;
  const char* field = nullptr;
  if (reply && gst_structure_has_field(reply, "offer")) field = "offer";
  if (reply && gst_structure_has_field(reply, "answer")) field = "answer";
  // gst_structure_get copies the description, so desc outlives the promise, which owns the reply.
  // field points at a literal and stays valid too.
  if (field) gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
  gst_promise_unref(promise);
  if (!desc) {
    WebRtcPeer::Event e;
    e.type = WebRtcPeer::Event::ERROR;
    e.text = "no session description was made";
    sh->push(std::move(e));
    return;
  }
  if (GstElement* w = sh->element()) {
    g_signal_emit_by_name(w, "set-local-description", desc, nullptr);
    gst_object_unref(w);
    gchar* text = gst_sdp_message_as_text(desc->sdp);
    WebRtcPeer::Event e;
    e.type = WebRtcPeer::Event::DESCRIPTION;
    e.sdp_type = field;
    e.sdp = text ? text : "";
    g_free(text);
    sh->push(std::move(e));
  }
  gst_webrtc_session_description_free(desc);
}

// A remote offer is set: answer it.
void on_remote_offer_set(GstPromise* promise, gpointer user) {
  Sh& sh = *static_cast<Sh*>(user);
  gst_promise_unref(promise);
  if (GstElement* w = sh->element()) {
    // The answer comes back through on_described(), just as an offer does, so the owner needs no
    // further call to get it.
    GstPromise* p = gst_promise_new_with_change_func(on_described, new Sh(sh), free_sh_notify);
    g_signal_emit_by_name(w, "create-answer", nullptr, p);
    gst_object_unref(w);
  }
}

}  // namespace

WebRtcPeer::WebRtcPeer() = default;
WebRtcPeer::~WebRtcPeer() { close(); }

bool WebRtcPeer::available() {
  if (!gst_ready()) return false;
  GstElementFactory* f = gst_element_factory_find("webrtcbin");
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

bool WebRtcPeer::initialize(const WebRtcConfig& cfg) {
  // Makes a second initialize() start afresh. NEW is set afterwards because close() may leave
  // CLOSED.
  close();
  _state = NEW;
  if (!available()) {
    _error = "the WebRTC element is not installed";
    return false;
  }
  GstElement* pipe = gst_pipeline_new(nullptr);
  GstElement* w = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipe || !w) {
    if (pipe) gst_object_unref(pipe);
    if (w) gst_object_unref(w);
    _error = "could not make a WebRTC element";
    return false;
  }
  // The bin takes over w's floating reference: from here on, releasing pipe releases w, and w is
  // used as a borrowed pointer.
  gst_bin_add(GST_BIN(pipe), w);
  g_object_set(w, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (!cfg.stun.empty()) g_object_set(w, "stun-server", with_slashes(cfg.stun[0], "stun").c_str(), nullptr);
  _turn_urls.clear();
  for (auto& t : cfg.turn) {
    std::string url = with_slashes(t.url, "turn");
    // Stored before the username and credential are put in, so ice_servers() gives the address as
    // configured.
    _turn_urls.push_back(url);
    // with_slashes() guarantees these 7 characters, so substr() can't go out of range, even for an
    // empty address.
    std::string rest = url.substr(7);  // after "turn://"
    std::string full = "turn://" + escaped(t.username) + ":" + escaped(t.credential) + "@" + rest;
    gboolean ok = FALSE;
    g_signal_emit_by_name(w, "add-turn-server", full.c_str(), &ok);
  }
  if (cfg.relay_only) g_object_set(w, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);

  // The ICE agent: no UPnP ever (it would multicast discovery off the machine), and on request
  // nothing but the loopback address.
  GstWebRTCICE* ice = nullptr;
  g_object_get(w, "ice-agent", &ice, nullptr);
  bool agent_ok = false;
  if (ice) {
    NiceAgent* agent = nullptr;
    // The property is looked up first because an ICE implementation need not have it; agent then
    // stays null and initialize() fails.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
      g_object_set(agent, "upnp", FALSE, nullptr);
      agent_ok = true;
      if (cfg.loopback_only) {
        NiceAddress addr;
        nice_address_init(&addr);
        agent_ok = nice_address_set_from_string(&addr, "127.0.0.1") && nice_agent_add_local_address(agent, &addr);
      }
      g_object_unref(agent);
    }
    gst_object_unref(ice);
  }
  // Neither _sh nor _pipeline is set yet, so the pipeline is released directly and not through
  // close().
  if (!agent_ok) {
    gst_object_unref(pipe);
    _error = "the ICE agent could not be configured";
    return false;
  }

  _sh = std::make_shared<Shared>();
  _sh->webrtc = w;
  auto connect = [&](const char* sig, GCallback cb) {
    gulong id = g_signal_connect_data(w, sig, cb, new Sh(_sh), free_sh, GConnectFlags(0));
    _sh->handlers.emplace_back(G_OBJECT(w), id);
  };
  connect("on-ice-candidate", G_CALLBACK(on_ice_candidate));
  connect("notify::connection-state", G_CALLBACK(on_state));
  connect("on-data-channel", G_CALLBACK(on_data_channel));

  if (gst_element_set_state(pipe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    _pipeline = pipe;
    close();
    _error = "the WebRTC element would not start";
    return false;
  }
  _pipeline = pipe;
  // The list is still empty, so these two get slots 0 and 1 in this order, and the comparison
  // checks that the constants agree. Both are ordered; -1 leaves resending unlimited, and 0 means
  // a lost message isn't sent again. Fixed ids let both ends make the same channels without
  // announcing them.
  if (create_channel("reliable", true, -1, RELIABLE_ID) != CHANNEL_RELIABLE ||
      create_channel("unreliable", true, 0, UNRELIABLE_ID) != CHANNEL_UNRELIABLE) {
    close();
    _error = "the standing data channels could not be made";
    return false;
  }
  _error.clear();
  return true;
}

std::vector<std::string> WebRtcPeer::ice_servers() const {
  std::vector<std::string> out;
  if (!_sh) return out;
  if (GstElement* w = _sh->element()) {
    gchar* stun = nullptr;
    g_object_get(w, "stun-server", &stun, nullptr);
    if (stun && *stun) out.emplace_back(stun);
    g_free(stun);
    gst_object_unref(w);
  }
  out.insert(out.end(), _turn_urls.begin(), _turn_urls.end());
  return out;
}

bool WebRtcPeer::create_offer() {
  if (!_sh) return false;
  GstElement* w = _sh->element();
  if (!w) return false;
  // Returning true means only that the request was made. on_described() later queues a DESCRIPTION
  // with the offer, or an ERROR, for poll().
  GstPromise* p = gst_promise_new_with_change_func(on_described, new Sh(_sh), free_sh_notify);
  g_signal_emit_by_name(w, "create-offer", nullptr, p);
  gst_object_unref(w);
  return true;
}

bool WebRtcPeer::set_remote_description(const std::string& type, const std::string& sdp) {
  if (!_sh || (type != "offer" && type != "answer") || sdp.empty() || sdp.size() > 256 * 1024) return false;
  GstSDPMessage* msg = nullptr;
  if (gst_sdp_message_new_from_text(sdp.c_str(), &msg) != GST_SDP_OK || !msg) return false;
  // Text without a media section can parse without error but describes nothing to connect.
  if (gst_sdp_message_medias_len(msg) == 0) {
    gst_sdp_message_free(msg);
    return false;
  }
  bool offer = type == "offer";
  GstWebRTCSessionDescription* desc =
      gst_webrtc_session_description_new(offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, msg);
  GstElement* w = _sh->element();
  if (!w) {
    gst_webrtc_session_description_free(desc);
    return false;
  }
  // An offer needs an answer once it is in place, so its promise leads to on_remote_offer_set();
  // an answer needs no follow-up.
  GstPromise* p = offer ? gst_promise_new_with_change_func(on_remote_offer_set, new Sh(_sh), free_sh_notify) : nullptr;
  g_signal_emit_by_name(w, "set-remote-description", desc, p);
  gst_object_unref(w);
  gst_webrtc_session_description_free(desc);
  return true;
}

bool WebRtcPeer::add_ice_candidate(const std::string& media, int index, const std::string& candidate) {
  // The index may be 0 to 64 and the text 1 to 1024 bytes; an empty candidate, which some senders
  // use to mark the end, is refused.
  if (!_sh || index < 0 || index > 64 || candidate.empty() || candidate.size() > 1024) return false;
  GstElement* w = _sh->element();
  if (!w) return false;
  g_signal_emit_by_name(w, "add-ice-candidate", static_cast<guint>(index), candidate.c_str());
  gst_object_unref(w);
  return true;
}

int WebRtcPeer::create_channel(const std::string& label, bool ordered, int max_retransmits, int negotiated_id) {
  if (!_sh) return -1;
  GstElement* w = _sh->element();
  if (!w) return -1;
  GstStructure* opts = gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, ordered ? TRUE : FALSE, nullptr);
  if (max_retransmits >= 0) gst_structure_set(opts, "max-retransmits", G_TYPE_INT, max_retransmits, nullptr);
  // A negotiated channel isn't announced, so the far side must make one with the same id. Without
  // an id the far side gets it through its on-data-channel signal.
  if (negotiated_id >= 0)
    gst_structure_set(opts, "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, negotiated_id, nullptr);
  GstWebRTCDataChannel* ch = nullptr;
  g_signal_emit_by_name(w, "create-data-channel", label.c_str(), opts, &ch);
  gst_structure_free(opts);
  gst_object_unref(w);
  if (!ch) return -1;
  return adopt_channel(_sh, ch);
}

bool WebRtcPeer::channel_open(int channel) const {
  if (!_sh) return false;
  GstWebRTCDataChannel* ch = nullptr;
  {
    std::lock_guard<std::mutex> lk(_sh->m);
    if (!_sh->alive || channel < 0 || channel >= static_cast<int>(_sh->channels.size()) || !_sh->channels[channel]) return false;
    ch = GST_WEBRTC_DATA_CHANNEL(g_object_ref(_sh->channels[channel]));
  }
  GstWebRTCDataChannelState st = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(ch, "ready-state", &st, nullptr);
  g_object_unref(ch);
  return st == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

bool WebRtcPeer::send(int channel, const Bytes& data) { return send(channel, data.data(), data.size()); }

bool WebRtcPeer::send(int channel, const uint8_t* data, size_t size) {
  if (!_sh || !channel_open(channel)) return false;
  GstWebRTCDataChannel* ch = nullptr;
  {
    std::lock_guard<std::mutex> lk(_sh->m);
    // No range check is needed: channel_open() made it, and the list shrinks only in close(),
    // which clears alive first.
    if (!_sh->alive || !_sh->channels[channel]) return false;
    ch = GST_WEBRTC_DATA_CHANNEL(g_object_ref(_sh->channels[channel]));
  }
  GBytes* b = g_bytes_new(data, size);
  GError* err = nullptr;
  gboolean ok = gst_webrtc_data_channel_send_data_full(ch, b, &err);
  if (err) g_error_free(err);
  g_bytes_unref(b);
  g_object_unref(ch);
  return ok;
}

void WebRtcPeer::poll(std::vector<Event>& out) {
  if (_pipeline) {
    // Keep the bus empty and report what went wrong.
    GstBus* bus = gst_element_get_bus(GST_ELEMENT(_pipeline));
    // gst_bus_pop doesn't wait. Past 64 messages the rest stay for the next poll(), which bounds
    // the work of one call; messages that aren't errors are discarded.
    for (int i = 0; i < 64; ++i) {
      GstMessage* msg = gst_bus_pop(bus);
      if (!msg) break;
      if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        Event e;
        e.type = Event::ERROR;
        e.text = err ? err->message : "pipeline error";
        out.push_back(std::move(e));
        if (err) g_error_free(err);
      }
      gst_message_unref(msg);
    }
    gst_object_unref(bus);
  }
  if (!_sh) return;
  std::vector<Event> got;
  {
    std::lock_guard<std::mutex> lk(_sh->m);
    // Swapped out, so callbacks are held up only for a moment and out is filled without the lock.
    got.swap(_sh->events);
  }
  for (auto& e : got) {
    if (e.type == Event::STATE) _state = e.state;
    out.push_back(std::move(e));
  }
}

void WebRtcPeer::close() {
  // With _sh gone, the other methods take their not-connected path at once, and a second close()
  // finds nothing to do.
  std::shared_ptr<Shared> sh = std::move(_sh);
  _sh.reset();
  std::vector<GstWebRTCDataChannel*> chans;
  std::vector<std::pair<GObject*, gulong>> handlers;
  if (sh) {
    std::lock_guard<std::mutex> lk(sh->m);
    // Everything is moved out under the lock, but the library is called after it is released: a
    // signal raised by closing could run push(), which locks the same mutex.
    sh->alive = false;
    chans.swap(sh->channels);
    handlers.swap(sh->handlers);
    sh->events.clear();
  }
  for (auto* ch : chans)
    if (ch) gst_webrtc_data_channel_close(ch);
  if (_pipeline) gst_element_set_state(GST_ELEMENT(_pipeline), GST_STATE_NULL);
  // The handlers hold the shared state; dropping them breaks the cycle with the element.
  for (auto& [obj, id] : handlers)
    if (g_signal_handler_is_connected(obj, id)) g_signal_handler_disconnect(obj, id);
  // The channels are released only after their handlers are gone, since the disconnect above needs
  // live objects; the pipeline, which keeps the element alive, goes last for the same reason.
  for (auto* ch : chans)
    if (ch) g_object_unref(ch);
  if (_pipeline) gst_object_unref(GST_OBJECT(_pipeline));
  _pipeline = nullptr;
  if (sh) _state = CLOSED;
}

}  // namespace vt
