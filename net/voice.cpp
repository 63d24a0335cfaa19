/*
 * Captures the microphone, cuts it into fixed frames, drops the quiet ones and sends the rest as
 * mu-law bytes, straight to peers with a working direct channel and through the room to the
 * others. Incoming frames from either path end in push(), which queues them on a player's
 * generator and marks that a voice was heard, so the other sound is ducked. Peers greet each other
 * and exchange descriptions and candidates as room messages; the per-peer links hold the state of
 * that exchange. process() drives the clock, ducking, links and capture, in that order.
 */
#include "net/voice.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/audio/audio_generator.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/audio/audio_server.h"
#include "engine/core/log.h"
#include "engine/net/webrtc_mesh.h"
#include "engine/net/webrtc_peer.h"
#include "net/net.h"
#include "net/protocol.h"

namespace vt {

namespace {

constexpr const char* TYPE_FRAME = "v";
constexpr const char* TYPE_SIGNAL = "vs";
// Added to the magnitude before encoding, so that a bit from 7 to 14 is set and names the
// exponent. The clip level plus this bias is 32767, which still fits below bit 15.
constexpr int MULAW_BIAS = 132;
constexpr int MULAW_CLIP = 32635;
constexpr double OFFER_EVERY = 1.0;    // a peer's offers replace its connection at most this often
constexpr size_t MAX_MEDIA = 64;       // characters of a candidate's media name
constexpr int MAX_MLINE = 64;          // a candidate's media line index

const std::array<float, 256>& mulaw_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int b = 0; b < 256; ++b) {
      int u = ~b & 0xFF;
      int sign = u & 0x80;
      // The stored byte is inverted. 0xFF gives exponent 0 and mantissa 0, so (0 + 132) - 132 = 0;
      // 0x80 gives exponent 7 and mantissa 15, so (252 << 7) - 132 = 32124, about 0.98.
      int exponent = (u >> 4) & 7;
      int mantissa = u & 0x0F;
      int magnitude = ((mantissa * 8 + MULAW_BIAS) << exponent) - MULAW_BIAS;
      t[size_t(b)] = float(sign ? -magnitude : magnitude) / 32768.0f;
    }
    return t;
  }();
  return table;
}

Json signal(const char* k) { return Json{{protocol::TYPE, TYPE_SIGNAL}, {"k", k}}; }

bool is_signal_kind(const std::string& k) {
  return k == "hi" || k == "hi2" || k == "offer" || k == "answer" || k == "ice";
}

}  // namespace

float Voice::_duck = 0.0f;
// Starts far beyond the hold time, so nothing is ducked before the first voice.
double Voice::_since_voice = 1e9;

// ---- the signal functions ----

float Voice::rms(const float* samples, size_t n) {
  if (!samples || n == 0) return 0.0f;
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    // A non-finite sample counts as silence; otherwise one NaN would spoil the whole sum.
    double s = std::isfinite(samples[i]) ? samples[i] : 0.0;
    sum += s * s;
  }
  return float(std::sqrt(sum / double(n)));
}

// Finds the highest set bit for the exponent and keeps the four bits below it. For 0.5 the scaled
// value is 16317, with the bias 16449; bit 14 gives exponent 7, the mantissa is 0, and the byte is
// 0x8F. It decodes to about 0.512.
uint8_t Voice::mulaw_encode(float x) {
  if (!std::isfinite(x)) x = 0.0f;
  int s = int(std::clamp(x, -1.0f, 1.0f) * float(MULAW_CLIP));  // truncated toward zero
  int sign = s < 0 ? 0x80 : 0;
  int magnitude = std::min(std::abs(s), MULAW_CLIP) + MULAW_BIAS;
  int exponent = 0;
  for (int bit = 14; bit >= 8; --bit) {
    if (magnitude & (1 << bit)) {
      exponent = bit - 7;
      break;
    }
  }
  int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
  return uint8_t(~(sign | (exponent << 4) | mantissa) & 0xFF);
}

float Voice::mulaw_decode_byte(uint8_t b) { return mulaw_table()[b]; }

Bytes Voice::encode(const std::vector<float>& samples) {
  Bytes out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) out[i] = mulaw_encode(samples[i]);
  return out;
}

std::vector<float> Voice::decode(const Bytes& bytes) {
  const auto& t = mulaw_table();
  std::vector<float> out(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = t[bytes[i]];
  return out;
}

// Averages the input samples under each output sample. Five samples made into two average 0-1 and
// 2-4; when the output is longer, the window is one sample wide and inputs repeat, so two made
// into four appear twice each.
std::vector<float> Voice::resample(const std::vector<float>& samples, int n) {
  std::vector<float> out;
  if (n <= 0 || samples.empty()) return out;
  out.resize(size_t(n));
  const size_t len = samples.size();
  const double step = double(len) / double(n);
  for (int i = 0; i < n; ++i) {
    size_t a = std::min(size_t(double(i) * step), len - 1);
    size_t b = std::min(std::max(size_t(double(i + 1) * step), a + 1), len);
    double sum = 0.0;
    for (size_t k = a; k < b; ++k) sum += samples[k];
    out[size_t(i)] = float(sum / double(b - a));
  }
  return out;
}

// Mixes to mono and averages each step's worth of frames, appending to out. pos carries the read
// position between blocks: with a step of 3 and 10 frames it reads at 0, 3, 6 and 9, ends at 12
// and leaves 2 for the next block. A window that crosses the block's end averages just the frames
// present.
void Voice::downsample(const float* stereo, size_t frames, int mix_rate, double& pos, std::vector<float>& out) {
  if (!stereo || frames == 0 || mix_rate <= 0) return;
  const double step = double(mix_rate) / double(RATE);
  // A negative or non-finite position cannot be turned into an index, so reading restarts at the
  // block's first frame.
  if (!std::isfinite(pos) || pos < 0.0) pos = 0.0;
  while (pos < double(frames)) {
    size_t a = size_t(pos);
    size_t b = std::min(std::max(size_t(pos + step), a + 1), frames);
    double sum = 0.0;
    for (size_t k = a; k < b; ++k) sum += (double(stereo[2 * k]) + double(stereo[2 * k + 1])) * 0.5;
    out.push_back(float(sum / double(b - a)));
    pos += step;
  }
  pos -= double(frames);
}

// Call it once per frame in order, because each quiet frame uses up FRAME_TIME of the hang. The
// hang keeps word endings and short pauses from being cut off.
bool Voice::gate(const float* frame, size_t n, double& hang) {
  bool loud = rms(frame, n) > GATE_RMS;
  if (loud)
    hang = HANG;
  else
    hang = std::max(0.0, hang - FRAME_TIME);
  return loud || hang > 0.0;
}

// ---- players, buses and ducking ----

int Voice::voice_bus() {
  AudioServer* s = AudioServer::get();
  int i = s->bus_index(VOICE_BUS);
  if (i < 0) {
    i = s->add_bus(VOICE_BUS);
    s->set_bus_send(i, MASTER_BUS);
  }
  return i;
}

// The voice bus must exist first, as the ghost bus sends into it; ghost voices are then boosted
// against ducking like the others.
std::string Voice::ghost_bus() {
  voice_bus();
  AudioServer* s = AudioServer::get();
  if (s->bus_index(GHOST_BUS) < 0) {
    int g = s->add_bus(GHOST_BUS);
    s->set_bus_send(g, VOICE_BUS);
    ReverbParams r;
    r.room_size = 0.85f;
    r.damping = 0.35f;
    r.predelay_msec = 120.0f;
    r.predelay_feedback = 0.45f;
    r.wet = 0.5f;
    r.dry = 0.7f;
    r.hipass = 0.2f;
    s->set_bus_reverb(g, r);
  }
  return GHOST_BUS;
}

std::unique_ptr<AudioPlayer3D> Voice::make_player() {
  voice_bus();
  ghost_bus();
  auto p = std::make_unique<AudioPlayer3D>("VoicePlayer");
  p->set_bus(VOICE_BUS);
  p->set_stream(std::make_shared<AudioGenerator>(RATE, BUFFER));
  p->set_unit_size(7.0f);
  p->set_max_db(0.0f);
  p->set_max_distance(60.0f);
  p->autoplay = true;
  return p;
}

// Queues a whole frame or none of it, and returns whether it was queued. A frame that finds the
// buffer full has still counted as heard, so ducking holds while sound is being played.
bool Voice::push(AudioPlayer3D* player, const Bytes& bytes) {
  if (!player || bytes.empty() || bytes.size() > MAX_FRAME_BYTES) return false;
  if (!player->playing()) player->play();
  auto gen = std::dynamic_pointer_cast<AudioGenerator>(player->stream());
  if (!gen) return false;
  heard();
  // The room is known before decoding, so a flood of frames into a full buffer costs nothing.
  const size_t plays = bytes.size() == size_t(OLD_FRAME) ? size_t(FRAME) : bytes.size();
  int room = gen->frames_available();
  if (room < int(plays)) return false;
  std::vector<float> samples = decode(bytes);
  if (samples.size() == size_t(OLD_FRAME)) samples = resample(samples, FRAME);
  int queued = gen->capacity() - room;
  std::vector<Vec2> frames;
  if (queued <= 0) {
    // The buffer ran dry: a cushion against jitter, and a fade so the restart does not click.
    frames.assign(size_t(JITTER), Vec2(0.0f));
    size_t fade = std::min(size_t(FADE_IN), samples.size());
    for (size_t k = 0; k < fade; ++k) samples[k] *= float(k) / float(fade);
  }
  frames.reserve(frames.size() + samples.size());
  for (float s : samples) frames.emplace_back(s, s);
  gen->push_buffer(frames);
  return true;
}

void Voice::heard() { _since_voice = 0.0; }

void Voice::reset_duck() {
  _duck = 0.0f;
  _since_voice = 1e9;
}

// Smooths the linear ramp so that it starts and ends gently: at 0 and 1 it gives 0 and -DUCK_DB,
// and at 0.5 the factor is 0.75 - 0.25 = 0.5, half the drop.
float Voice::duck_db() {
  float d = std::clamp(_duck, 0.0f, 1.0f);
  return -DUCK_DB * (3.0f * d * d - 2.0f * d * d * d);
}

void Voice::tick_duck(double dt) {
  if (!std::isfinite(dt) || dt < 0.0) dt = 0.0;
  _since_voice += dt;
  float want = _since_voice <= DUCK_HOLD ? 1.0f : 0.0f;
  AudioServer* s = AudioServer::get_if_exists();
  int vb = s ? s->bus_index(VOICE_BUS) : -1;
  // With the ramp at rest on zero the bus volumes are not written. The tick that brings the ramp
  // down to zero still gets past this test and restores 0 dB.
  if (vb < 0 || (_duck == want && want == 0.0f)) return;
  if (_duck < want)
    _duck = std::min(want, _duck + float(dt / DUCK_ATTACK));
  else if (_duck > want)
    _duck = std::max(want, _duck - float(dt / DUCK_RELEASE));
  // Everything drops while the voices keep their loudness.
  float db = duck_db();
  s->set_bus_volume_db(0, db);
  // The voice bus feeds the master, so raising it by the same amount cancels the drop.
  s->set_bus_volume_db(vb, -db);
}

// ---- the node ----

int Voice::Link::tick(double dt, bool open) {
  // Moves the link between direct and relayed sending. A direct link that closes or falls silent
  // goes back to the relay and starts the retry wait. When the wait ends, an open channel heard
  // from lately is used again; otherwise the wait restarts and the caller is told to offer anew.
  // The keepalive timer runs in either state.
  int flags = 0;
  heard += dt;
  if (p2p && (heard > P2P_DEAD || !open)) {
    p2p = false;
    retry = P2P_RETRY;
  } else if (!p2p && retry > 0.0) {
    retry -= dt;
    if (retry <= 0.0) {
      if (open && heard < P2P_DEAD) {
        p2p = true;
      } else {
        retry = P2P_RETRY;
        flags |= TICK_REOFFER;
      }
    }
  }
  ka -= dt;
  if (ka <= 0.0) {
    ka = KEEPALIVE;
    flags |= TICK_ALIVE;
  }
  return flags;
}

void Voice::Link::got() {
  heard = 0.0;
  // While a retry wait runs, a packet does not switch the link back at once; tick() decides when
  // the wait ends. This stops a poor channel from flipping back and forth.
  if (!p2p && retry <= 0.0) p2p = true;
}

Voice::Voice() : Node("Voice") { set_process(true); }

Voice::~Voice() {
  // Handlers capture this object, so they come off before the links are torn down.
  _disconnect();
  close_all();
}

// An assigned Net wins over the global one. The result can be null, so callers check it.
Net* Voice::_net() const {
  if (Net* n = net.get()) return n;
  return Net::main;
}

bool Voice::start_mic() {
  if (_mic) return true;
  AudioServer* s = AudioServer::get();
  // The microphone feeds no bus of ours: the capture is read straight from the server, and the
  // muted "Mic" bus is kept so that the layout is the same with every capture back end.
  int mic = s->bus_index(MIC_BUS);
  if (mic < 0) mic = s->add_bus(MIC_BUS);
  s->set_bus_mute(mic, true);
  // A failed start leaves _mic false, so a later call tries again, but the warning is logged once
  // per node.
  if (!s->capture_start()) {
    if (!_said_no_input) log_warn("Voice: no audio input - voice is heard but not sent");
    _said_no_input = true;
    return false;
  }
  _mic = true;
  // Samples and gate state left from an earlier capture would otherwise run into the new one.
  _pending.clear();
  _pos = 0.0;
  _hang = 0.0;
  return true;
}

void Voice::close_all() {
  if (_mesh) _mesh->close();
  _mesh.reset();
  _links.clear();
  _offered.clear();
}

void Voice::_drop_link(int peer) {
  if (_mesh) _mesh->remove_peer(peer);
  _links.erase(peer);
  _said.erase(peer);
  _offered.erase(peer);
}

void Voice::enter_tree() { _connect(_net()); }

void Voice::exit_tree() {
  _disconnect();
  close_all();
  if (_mic) {
    if (AudioServer* s = AudioServer::get_if_exists()) s->capture_stop();
    _mic = false;
  }
}

// Safe to repeat for the same Net, as it returns early. For another one the old handlers are
// removed first, so no event is handled twice.
void Voice::_connect(Net* n) {
  if (_listening_ref.get() == n && n) return;
  _disconnect();
  if (!n) return;
  _listening_ref = n;
  n->peer_joined.connect(this, [this](int peer, Json) {
    Net* m = _net();
    // Greetings go out just where a dedicated link exists, and not to a peer whose link a signal
    // has already created.
    if (!m || !m->has_server_link() || _links.count(peer)) return;
    _links[peer] = Link{};
    m->send(peer, signal("hi"), true);
  });
  n->peer_left.connect(this, [this](int peer) { _drop_link(peer); });
  n->left_world.connect(this, [this] { close_all(); });
  n->packet.connect(this, [this](int peer, Json data) {
    if (data.is_object() && jstr(data, protocol::TYPE) == TYPE_SIGNAL) receive_signal(peer, data);
  });
}

void Voice::_disconnect() {
  if (Net* n = _listening_ref.get()) {
    n->peer_joined.disconnect_owner(this);
    n->peer_left.disconnect_owner(this);
    n->left_world.disconnect_owner(this);
    n->packet.disconnect_owner(this);
  }
  _listening_ref.reset();
}

bool Voice::_complain(int peer, const std::string& what) {
  auto it = _said.find(peer);
  if (it != _said.end() && _clock - it->second < LOG_EVERY) return false;
  // Bounds the table of complaint times. Clearing it merely lets some peers be logged again
  // sooner.
  if (it == _said.end() && _said.size() >= size_t(protocol::ROOM_MAX) * 4) _said.clear();
  _said[peer] = _clock;
  log_warn(strf("Voice: dropped %s from peer %d", what.c_str(), peer));
  return true;
}

// Takes a frame that came through the room; frames from a direct channel are handled in
// _poll_links. Size is checked before a player is looked up, and with no player the frame is
// dropped silently.
void Voice::receive_frame(int peer, const Json& message) {
  const Json& d = jget(message, "d");
  if (!d.is_binary()) {
    _complain(peer, "a voice frame that is not bytes");
    return;
  }
  const Bytes& bytes = d.get_binary();
  if (bytes.empty() || bytes.size() > MAX_FRAME_BYTES) {
    _complain(peer, strf("a voice frame of %zu bytes", bytes.size()));
    return;
  }
  AudioPlayer3D* player = voice_of ? voice_of(peer) : nullptr;
  if (player) push(player, bytes);
}

void Voice::receive_signal(int peer, const Json& message) {
  Net* n = _net();
  // Direct voice channels exist only beside a dedicated link; in direct rooms voice rides the mesh.
  if (!n || !n->has_server_link() || !n->in_world()) return;
  const Json& kj = jget(message, "k");
  if (!kj.is_string() || !is_signal_kind(kj.get<std::string>())) return;  // another feature's "vs"
  const std::string k = kj.get<std::string>();
  if (peer <= 0 || peer == n->my_peer) return;
  auto peers = n->peers();
  if (std::find(peers.begin(), peers.end(), peer) == peers.end()) return;  // not announced
  auto it = _links.find(peer);
  // A signal can arrive before this side has a link for the peer, so one is made here.
  if (it == _links.end()) it = _links.emplace(peer, Link{}).first;
  Link& link = it->second;
  WebRtcPeer* conn = _mesh && link.has_conn ? _mesh->peer(peer) : nullptr;
  // The lower id makes the offer, so the two sides never offer to each other at once.
  const bool offerer = n->my_peer < peer;

  // With ids 3 and 7, a "hi" from 7 makes 3 offer. A "hi" from 3 makes 7 reply "hi2", on which 3
  // offers if it has no connection yet. "hi2" itself gets no "hi2" back, so greetings cannot echo
  // forever.
  if (k == "hi" || k == "hi2") {
    if (!conn && offerer)
      _make_connection(*n, peer, link, true);
    else if (k == "hi")
      n->send(peer, signal("hi2"), true);
    return;
  }
  if (k == "offer" || k == "answer") {
    const Json& sdp = jget(message, "sdp");
    if (!sdp.is_string() || sdp.get_ref<const std::string&>().empty() ||
        sdp.get_ref<const std::string&>().size() > MAX_SDP) {
      _complain(peer, "a voice " + k + " without a usable description");
      return;
    }
    if (k == "offer") {
      // Each offer costs a whole connection: a peer may not make them faster than this.
      auto last = _offered.find(peer);
      // The limit applies while a connection exists; when there is none, an offer is taken at
      // once.
      if (conn && last != _offered.end() && _clock - last->second < OFFER_EVERY) {
        _complain(peer, "a voice offer that came too soon");
        return;
      }
      _offered[peer] = _clock;
      _make_connection(*n, peer, link, false);
      // The old connection has just been removed, so the earlier pointer must not be used. It
      // stays null if the new one failed to initialize.
      conn = link.has_conn ? _mesh->peer(peer) : nullptr;
    } else if (link.remote_set) {
      return;  // an answer to a connection that has one already
    }
    if (!conn) return;
    // On failure remote_set stays false, so later candidates keep being held back.
    if (!conn->set_remote_description(k, sdp.get<std::string>())) return;
    link.remote_set = true;
    // Candidates may overtake the description they belong to; they were kept in order and are
    // applied now that it is set.
    for (const auto& c : link.early_ice) conn->add_ice_candidate(c.media, c.index, c.candidate);
    link.early_ice.clear();
    return;
  }
  // "ice"
  const Json& m = jget(message, "m");
  const Json& i = jget(message, "i");
  const Json& c = jget(message, "c");
  // A missing index means 0. An unusable one becomes -1 and is refused below.
  int index = i.is_null() ? 0 : protocol::int_field(i, -1);
  if ((!m.is_null() && !m.is_string()) || !c.is_string() || c.get_ref<const std::string&>().empty() ||
      c.get_ref<const std::string&>().size() > MAX_CANDIDATE || index < 0 || index > MAX_MLINE ||
      (m.is_string() && m.get_ref<const std::string&>().size() > MAX_MEDIA)) {
    _complain(peer, "a voice candidate that is not one");
    return;
  }
  std::string media = m.is_string() ? m.get<std::string>() : "";
  // Before the remote description is set, candidates wait in early_ice; past MAX_EARLY_ICE further
  // ones are dropped.
  if (conn && link.remote_set)
    conn->add_ice_candidate(media, index, c.get<std::string>());
  else if (link.early_ice.size() < MAX_EARLY_ICE)
    link.early_ice.push_back({media, index, c.get<std::string>()});
}

// Replaces any connection to this peer. The link's old state is cleared before anything can fail,
// so after a failure has_conn is false and send_frame uses the room for this peer.
void Voice::_make_connection(Net& n, int peer, Link& link, bool offer) {
  if (!_mesh) _mesh = std::make_unique<WebRtcMesh>();
  _mesh->remove_peer(peer);
  link.has_conn = false;
  link.chan = -1;
  link.remote_set = false;
  link.early_ice.clear();
  WebRtcConfig cfg = n.rtc_config(false);
  if (cfg.stun.size() > 1) cfg.stun.resize(1);
  cfg.loopback_only = loopback_only || n.loopback_only;
  auto conn = std::make_unique<WebRtcPeer>();
  if (!conn->initialize(cfg)) {
    static bool said = false;
    if (!said) log_warn("Voice: no direct voice connection (" + conn->error() + ") - voice goes through the room");
    said = true;
    return;
  }
  // Both sides run this and so create the channel under the same id. It has to happen before the
  // connection is moved into the mesh and before an offer is made.
  link.chan = conn->create_channel(CHANNEL_LABEL, false, 0, CHANNEL_ID);
  WebRtcPeer* c = _mesh->add_peer(peer, std::move(conn));
  link.has_conn = true;
  // The answering side makes no offer; it continues when receive_signal sets the remote
  // description.
  if (offer) c->create_offer();
}

WebRtcPeer* Voice::connection(int peer) const { return _mesh ? _mesh->peer(peer) : nullptr; }

// Chooses the path for each peer separately, so one failed direct channel does not affect the
// others. The channel packet, a type byte followed by the audio, is built once, on first use.
void Voice::send_frame(Net& n, const Bytes& bytes) {
  std::vector<int> relay;
  bool direct = false;
  Bytes packet;
  for (int peer : n.peers()) {
    auto it = _links.find(peer);
    WebRtcPeer* conn = it != _links.end() && it->second.has_conn && _mesh ? _mesh->peer(peer) : nullptr;
    if (conn && it->second.p2p && it->second.chan >= 0 && conn->channel_open(it->second.chan)) {
      if (packet.empty()) {
        packet.reserve(bytes.size() + 1);
        packet.push_back(PK_VOICE);
        packet.insert(packet.end(), bytes.begin(), bytes.end());
      }
      conn->send(it->second.chan, packet);
      direct = true;
    } else {
      relay.push_back(peer);
    }
  }
  Json msg{{protocol::TYPE, TYPE_FRAME}, {"d", Json::binary(bytes)}};
  // With no direct peer, a single message addressed to 0 replaces one message per peer.
  if (!direct) {
    n.send(0, msg, false);
    return;
  }
  for (int peer : relay) n.send(peer, msg, false);
}

void Voice::_poll_links(Net& n, double dt) {
  if (!_mesh) return;
  std::vector<WebRtcMesh::Event> events;
  _mesh->poll(events);
  std::map<int, int> taken;  // channel packets per peer this frame
  for (auto& e : events) {
    auto it = _links.find(e.peer);
    // An event may belong to a peer whose link has been dropped, and handling an earlier event may
    // have closed the mesh.
    if (it == _links.end() || !_mesh) continue;
    Link& link = it->second;
    auto& ev = e.ev;
    if (ev.type == WebRtcPeer::Event::DESCRIPTION) {
      Json m = signal(ev.sdp_type == "offer" ? "offer" : "answer");
      m["sdp"] = ev.sdp;
      n.send(e.peer, m, true);
    } else if (ev.type == WebRtcPeer::Event::CANDIDATE) {
      Json m = signal("ice");
      m["m"] = ev.media;
      m["i"] = ev.index;
      m["c"] = ev.candidate;
      n.send(e.peer, m, true);
    } else if (ev.type == WebRtcPeer::Event::MESSAGE && ev.channel == link.chan && link.chan >= 0) {
      if (ev.data.empty()) continue;
      // Counted before the packet is looked at, so malformed packets and keepalives use up the
      // allowance too. Packets beyond it neither play nor refresh the link.
      if (++taken[e.peer] > MAX_CHANNEL_PACKETS) {
        _complain(e.peer, "voice packets beyond what a frame can play");
        continue;
      }
      // Any packet within the allowance proves that the channel works, keepalives included, so
      // this comes before the test for audio.
      link.got();
      if (ev.data[0] != PK_VOICE || ev.data.size() > MAX_PACKET || ev.data.size() < 2) continue;
      AudioPlayer3D* player = voice_of ? voice_of(e.peer) : nullptr;
      if (player) push(player, Bytes(ev.data.begin() + 1, ev.data.end()));
    }
  }
  for (auto& [peer, link] : _links) {
    WebRtcPeer* conn = link.has_conn && _mesh ? _mesh->peer(peer) : nullptr;
    if (!conn) continue;
    bool open = link.chan >= 0 && conn->channel_open(link.chan);
    int flags = link.tick(dt, open);
    if ((flags & TICK_ALIVE) && open) conn->send(link.chan, &PK_ALIVE, 1);
    // Just the lower id offers again, as in the first exchange. _make_connection changes this link
    // but not the map, so the loop stays valid.
    if ((flags & TICK_REOFFER) && !open && n.my_peer < peer) _make_connection(n, peer, link, true);
  }
}

void Voice::_capture(Net& n) {
  AudioServer* s = AudioServer::get_if_exists();
  if (!s || !s->capture_active()) return;
  int avail = std::min(s->capture_frames_available(), MAX_CAPTURE_READ);
  if (avail <= 0) return;
  std::vector<Vec2> frames = s->capture_read(avail);
  if (frames.empty()) return;
  std::vector<float> stereo(frames.size() * 2);
  for (size_t i = 0; i < frames.size(); ++i) {
    stereo[2 * i] = frames[i].x;
    stereo[2 * i + 1] = frames[i].y;
  }
  // Appends to what the last call left over, with _pos keeping the sampling even across reads.
  downsample(stereo.data(), frames.size(), s->mix_rate(), _pos, _pending);
  size_t at = 0;
  while (_pending.size() - at >= size_t(FRAME)) {
    const float* f = _pending.data() + at;
    // The gate runs even while muted, so its hang time is right at the moment of unmuting.
    bool out = gate(f, size_t(FRAME), _hang);
    if (out && !muted) send_frame(n, encode(std::vector<float>(f, f + FRAME)));
    at += size_t(FRAME);
  }
  // Removes the used frames in one go after the loop, since f points into this buffer. Less than
  // one frame stays for the next call.
  _pending.erase(_pending.begin(), _pending.begin() + std::ptrdiff_t(at));
}

void Voice::process(double dt) {
  // A bad time step counts as zero, because one NaN would stay in _clock and break the limits on
  // offers and log lines.
  if (!std::isfinite(dt) || dt < 0.0) dt = 0.0;
  _clock += dt;
  Net* n = _net();
  // Follows a change of Net, including its disappearance, before anything below uses it.
  if (n != _listening_ref.get()) _connect(n);
  tick_duck(dt);
  if (!n) return;
  // Without a dedicated link, direct voice channels have no place, so leftovers are closed before
  // polling.
  if (!n->has_server_link() && (_mesh || !_links.empty())) close_all();
  _poll_links(*n, dt);
  if (_mic && n->in_world()) _capture(*n);
}

}  // namespace vt
