#pragma once
// A hostile player for the room tests: a client of our own on the real relay at 127.0.0.1 that
// joins a room under the name "LIAR" and then sends whatever a test makes it say, room messages
// and avatar states alike, with no game behind it to keep it honest; and the fixture that puts it
// beside the honest players of `Hubs` (or of a fixture built on it), read every frame.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/core/json.h"
#include "engine/math/vec.h"
#include "net/protocol.h"
#include "net/state_codec.h"
#include "tests/net/relay_test_client.h"
#include "tests/net/replication/hub_env.h"

namespace vt::test {

struct Liar : RelayClient {
  int peer = 0;  // its peer id, once in

  // A bounded wait of the test's own (its frames step the relay and poll this client).
  using Until = std::function<bool(const std::function<bool()>&)>;

  // Connected, greeted into `room` and told its peer id; false when any step never came.
  bool join(int port, const std::string& room, const Until& until) {
    if (!open(port) || !until([this] { return connected; })) return false;
    send(Json{{protocol::KIND, protocol::kind::HI},
              {"ver", protocol::VERSION},
              {"pv", protocol::NUMBER},
              {"room", room},
              {"name", "LIAR"}});
    if (!until([this] { return has(protocol::kind::HELLO); })) return false;
    peer = int(jint(of(protocol::kind::HELLO).at(0), "peer"));
    return peer != 0;
  }

  // A room message to one peer, or to everybody in the room (0).
  void say(const Json& d, int to = 0) { send(Json{{protocol::KIND, protocol::kind::TO}, {"p", to}, {"d", d}}); }

  // One avatar state: its head at `head`, both hands before it (as the stream sends it, unreliably).
  void stand(const Vec3& head) {
    AvatarState s{};
    s[0] = head.x, s[1] = head.y, s[2] = head.z, s[6] = 1;
    s[7] = head.x - 0.25f, s[8] = head.y - 0.3f, s[9] = head.z - 0.3f, s[13] = 1;
    s[14] = head.x + 0.25f, s[15] = head.y - 0.3f, s[16] = head.z - 0.3f, s[20] = 1;
    s[27] = -1, s[28] = 2;
    send(Json::array({0, StateCodec::encode(s)}), false);
  }
};

template <class Base = Hubs>
class WithLiar : public Base {
 protected:
  Liar liar;
  int liar_peer = 0;

  // The liar into `room` (where the players are, or where they will come), waiting in frames.
  void liar_joins(const std::string& room) {
    ASSERT_TRUE(liar.join(this->server->local_port(), room, [this](const std::function<bool()>& p) { return this->play_until(p); }));
    liar_peer = liar.peer;
  }
  // The room the first player is in.
  std::string players_room() const { return this->server->clients.at(this->a.peer()).room; }
  void frame() override {
    Base::frame();
    liar.poll();
  }
  void say(const Json& d, int to = 0) { liar.say(d, to); }
  void stand(const Vec3& head) { liar.stand(head); }
  // Stands still at `head` for the given game time, sending states at the stream's rate.
  void stay(const Vec3& head, double seconds) {
    for (int i = 0; i < int(seconds / Base::FRAME + 0.5); ++i) {
      if (i % 3 == 0) stand(head);
      frame();
    }
  }
};

}  // namespace vt::test
