#pragma once
// Voice: the players' speech. The microphone is read from the audio server's capture (stereo at
// the mix rate), reduced to 10 kHz mono, gated by loudness with a short hang, encoded as G.711
// µ-law frames of 200 samples and sent to the room as "v" messages through Net. In rooms on a
// dedicated relay each pair of players also negotiates a direct data channel ("vs" signalling
// through the room) so that speech need not pass the relay. Received frames play through one
// positional generator player per remote player; while anyone is heard every other sound is
// lowered by up to 9 dB, and dead ghosts' voices pass through a reverb bus.
//
// One node, a child of the replication hub, which makes it, starts its microphone, sets `muted`
// and fills `voice_of`. The static functions (players, playback, buses, ducking, the codec) serve
// the hub and the remote puppets.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/core/json.h"
#include "engine/core/node.h"
#include "engine/core/object.h"
#include "net/net.h"

namespace vt {

class AudioPlayer3D;
class Net;
class WebRtcMesh;
class WebRtcPeer;

class Voice : public Node {
 public:
  static constexpr int RATE = 10000;      // samples a second, sent and played
  static constexpr int FRAME = 200;       // samples a frame (20 ms)
  static constexpr int OLD_FRAME = 320;   // older senders' frames, resampled to FRAME
  static constexpr int JITTER = 600;      // silence queued ahead of speech after the buffer ran dry
  static constexpr int FADE_IN = 80;      // samples faded in after that silence
  static constexpr double BUFFER = 0.3;   // seconds of each voice player's generator
  static constexpr float GATE_RMS = 0.012f;
  static constexpr double HANG = 0.35;    // seconds frames keep going after the last loud one
  static constexpr double FRAME_TIME = 0.02;
  static constexpr float DUCK_DB = 9.0f;
  static constexpr double DUCK_HOLD = 1.5;
  static constexpr double DUCK_ATTACK = 0.12;
  static constexpr double DUCK_RELEASE = 0.6;
  static constexpr const char* VOICE_BUS = "Voice";
  static constexpr const char* GHOST_BUS = "GhostVoice";
  static constexpr const char* MIC_BUS = "Mic";
  static constexpr const char* MASTER_BUS = "Master";
  static constexpr double KEEPALIVE = 1.0;
  static constexpr double P2P_DEAD = 10.0;
  static constexpr double P2P_RETRY = 30.0;
  static constexpr const char* CHANNEL_LABEL = "voice";
  static constexpr int CHANNEL_ID = 3;    // negotiated, unordered, no retransmissions
  static constexpr uint8_t PK_VOICE = 86;
  static constexpr uint8_t PK_ALIVE = 75;
  static constexpr int TICK_ALIVE = 1;
  static constexpr int TICK_REOFFER = 2;
  static constexpr size_t MAX_PACKET = 4096;     // largest channel packet played
  static constexpr size_t MAX_FRAME_BYTES = MAX_PACKET - 1;  // largest frame taken from anywhere
  static constexpr int MAX_CHANNEL_PACKETS = 32;  // taken from one peer's channel in one frame
  static constexpr size_t MAX_EARLY_ICE = 64;
  static constexpr size_t MAX_SDP = 12000;       // a description longer than this is refused
  static constexpr size_t MAX_CANDIDATE = 512;   // likewise a candidate line
  static constexpr double LOG_EVERY = 1.0;       // at most one complaint per sender in this time
  static constexpr int MAX_CAPTURE_READ = 48000; // captured frames taken in one frame at most

  // One remote peer's direct voice channel (only while Net has a dedicated link).
  struct Link {
    bool p2p = false;         // frames to this peer go over the channel
    double heard = 1e9;       // seconds since the last packet over the channel
    double retry = 0.0;       // wait before the next try
    double ka = 0.0;          // keep-alive countdown
    bool has_conn = false;    // a connection exists (held by the node's mesh under the peer id)
    int chan = -1;            // the "voice" channel of that connection
    bool remote_set = false;
    struct Ice {
      std::string media;
      int index = 0;
      std::string candidate;
    };
    std::vector<Ice> early_ice;  // at most MAX_EARLY_ICE

    // Advances the clocks; returns TICK_ALIVE and/or TICK_REOFFER.
    int tick(double dt, bool open);
    // A packet came over the channel.
    void got();
  };

  Voice();
  ~Voice() override;
  std::string class_name() const override { return "Voice"; }

  // Set from outside: no frame is sent while true (the microphone is still drained).
  bool muted = false;
  // The connection service; none: Net::main.
  ObjectRef<Net> net;
  // The remote player's voice player by peer id (the hub's puppets); unfilled or null: not played.
  std::function<AudioPlayer3D*(int peer)> voice_of;
  // Gathering on 127.0.0.1 alone (tests). The one address server of voice connections is the
  // connection service's first.
  bool loopback_only = false;
  // The direct voice connection to a peer; none without one.
  WebRtcPeer* connection(int peer) const;

  // Starts capture; false when the platform gives no audio input (voice is then received only).
  bool start_mic();
  bool mic_started() const { return _mic; }
  // Closes every voice channel and connection and forgets every link.
  void close_all();
  // Sends one encoded frame to every announced peer: over open direct channels where a link is
  // direct, else as a room message (one to everybody when no peer is direct).
  void send_frame(Net& n, const Bytes& bytes);
  // A room message "v" from a peer: its "d" is played into that peer's voice player. Hostile
  // input is dropped with at most one log line per sender a second.
  void receive_frame(int peer, const Json& message);
  // A room message "vs" from a peer (signalling of the direct channel); other "k" are ignored.
  void receive_signal(int peer, const Json& message);

  const std::map<int, Link>& links() const { return _links; }

  // Players, playback, buses and ducking.
  static std::unique_ptr<AudioPlayer3D> make_player();
  // Decodes a frame and queues it into the player; false when it was dropped.
  static bool push(AudioPlayer3D* player, const Bytes& bytes);
  static int voice_bus();
  static std::string ghost_bus();
  static void heard();
  static void tick_duck(double dt);
  static float duck() { return _duck; }
  static double since_voice() { return _since_voice; }
  // Back to the start (nothing heard, no lowering); tests and a new audio server.
  static void reset_duck();
  // The lowering now, in dB (0 .. -DUCK_DB).
  static float duck_db();

  // The signal functions.
  static float rms(const float* samples, size_t n);
  static float rms(const std::vector<float>& samples) { return rms(samples.data(), samples.size()); }
  static uint8_t mulaw_encode(float x);
  static float mulaw_decode_byte(uint8_t b);
  static Bytes encode(const std::vector<float>& samples);
  static std::vector<float> decode(const Bytes& bytes);
  static std::vector<float> resample(const std::vector<float>& samples, int n);

  // The capture pipeline's pure steps, exposed so that its timing can be checked without audio.
  // Appends the 10 kHz mono samples of a batch of stereo frames at mix_rate to out; pos carries
  // the fractional read position between batches.
  static void downsample(const float* stereo, size_t frames, int mix_rate, double& pos, std::vector<float>& out);
  // The gate on one frame: updates the hang timer, true when the frame goes out.
  static bool gate(const float* frame, size_t n, double& hang);

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

 private:
  Net* _net() const;
  void _connect(Net* n);
  void _disconnect();
  void _capture(Net& n);
  void _poll_links(Net& n, double dt);
  void _make_connection(Net& n, int peer, Link& link, bool offer);
  void _drop_link(int peer);
  bool _complain(int peer, const std::string& what);  // true when the line was written

  bool _mic = false;
  bool _said_no_input = false;
  std::vector<float> _pending;
  double _hang = 0.0;
  double _pos = 0.0;
  std::map<int, Link> _links;
  std::unique_ptr<WebRtcMesh> _mesh;
  std::map<int, double> _said;     // peer -> clock of its last complaint
  std::map<int, double> _offered;  // peer -> clock of its last offer that made a connection
  double _clock = 0.0;
  ObjectRef<Net> _listening_ref;

  static float _duck;
  static double _since_voice;
};

}  // namespace vt
