#pragma once
// WebRtcPeer: one WebRTC peer connection with data channels (GStreamer webrtcbin, libnice ICE).
// The library works on its own threads; everything it reports (descriptions, candidates, state
// changes, channel openings and messages) waits in a queue until the owner calls poll(), so events
// reach the owner on its own thread.
//
// UPnP port mapping is never used. With loopback_only the ICE agent gathers on 127.0.0.1 alone.
//
// Every connection has two negotiated channels from the start: CHANNEL_RELIABLE (ordered,
// retransmitted) and CHANNEL_UNRELIABLE (ordered, no retransmission). Further channels come from
// create_channel, or from the remote side (a CHANNEL_OPEN event with its label).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/bytes.h"

namespace vt {

struct WebRtcConfig {
  std::vector<std::string> stun;  // "stun:host:port" or "stun://host:port"; the first one is used
  struct Turn {
    std::string url;  // "turn:host:port" (UDP)
    std::string username;
    std::string credential;
  };
  std::vector<Turn> turn;
  bool relay_only = false;     // gather relayed candidates only
  bool loopback_only = false;  // gather on 127.0.0.1 only (tests)
};

class WebRtcPeer {
 public:
  enum State { NEW, CONNECTING, CONNECTED, DISCONNECTED, FAILED, CLOSED };
  static constexpr int CHANNEL_RELIABLE = 0;
  static constexpr int CHANNEL_UNRELIABLE = 1;
  static constexpr int RELIABLE_ID = 1;    // stream ids of the two standing negotiated channels
  static constexpr int UNRELIABLE_ID = 2;

  struct Event {
    enum Type { DESCRIPTION, CANDIDATE, STATE, CHANNEL_OPEN, CHANNEL_CLOSE, MESSAGE, ERROR };
    Type type = MESSAGE;
    std::string sdp_type;  // DESCRIPTION: "offer" or "answer"
    std::string sdp;       // DESCRIPTION
    std::string media;     // CANDIDATE: the media line's mid when known
    int index = 0;         // CANDIDATE: media line index
    std::string candidate; // CANDIDATE: the candidate line
    State state = NEW;     // STATE
    int channel = -1;      // CHANNEL_*, MESSAGE
    std::string label;     // CHANNEL_OPEN
    Bytes data;            // MESSAGE
    std::string text;      // ERROR
  };

  WebRtcPeer();
  ~WebRtcPeer();
  WebRtcPeer(const WebRtcPeer&) = delete;
  WebRtcPeer& operator=(const WebRtcPeer&) = delete;

  // Creates the connection and its two standing channels. False with error() when it cannot.
  bool initialize(const WebRtcConfig& cfg);
  const std::string& error() const { return _error; }

  // Makes an offer; a DESCRIPTION event carries it once it is the local description.
  bool create_offer();
  // Sets the remote side's description; for an offer, an answer follows as a DESCRIPTION event.
  bool set_remote_description(const std::string& type, const std::string& sdp);
  bool add_ice_candidate(const std::string& media, int index, const std::string& candidate);

  // A further channel: negotiated with a stream id when negotiated_id >= 0, else announced in-band.
  // max_retransmits < 0 means fully reliable. Returns the channel number, -1 on failure.
  int create_channel(const std::string& label, bool ordered, int max_retransmits, int negotiated_id = -1);
  bool channel_open(int channel) const;
  bool send(int channel, const Bytes& data);
  bool send(int channel, const uint8_t* data, size_t size);

  State state() const { return _state; }
  // The address and TURN servers this connection's ICE agent asks, as the element holds them
  // ("stun://host:port", "turn://host:port"): what leaves the machine besides the peers themselves.
  std::vector<std::string> ice_servers() const;
  void poll(std::vector<Event>& out);
  void close();

  static bool available();  // whether the WebRTC element can be made on this machine

  struct Shared;  // state shared with the library's threads (internal)

 private:
  std::shared_ptr<Shared> _sh;
  void* _pipeline = nullptr;
  State _state = NEW;
  std::string _error;
  std::vector<std::string> _turn_urls;
};

}  // namespace vt
