// A drone pose another player sends, at the receiving hub with the drone's check filled in: two
// connection services met on the real relay on 127.0.0.1. A pose is shown only where a relay
// checked the sender's moderator login (in a direct room nobody did), and only a sane pose within
// 40 m of the sender's head; anything else shows no drone.
#include <gtest/gtest.h>

#include <cmath>

#include "../net/replication/hub_env.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "mod/stream_drone.h"

namespace vt {
Json xf_json(const Transform3D& x);  // the hub's wire form of a transform
}

namespace vt::test {

TEST_F(Hubs, ADronePoseIsShownOnlyWhereARelayCheckedTheModeratorAndOnlyNearItsHead) {
  join_both();
  a.place(Vec3(0, 2, 0));
  b.place(Vec3(0, 2, 1));
  ASSERT_TRUE(seen(b, a));
  auto d = std::make_unique<StreamDrone>();
  d->net = ObjectRef<MonkeNet>(b.hub);
  tree->root()->add_child(std::move(d));
  ASSERT_TRUE(b.hub->drone_pose_ok) << "the drone fills the hub's check";
  RemoteMonke* alice = b.puppet_of(a.peer());
  ASSERT_NE(alice, nullptr);
  const Vec3 head = alice->head;
  auto pose = [](const Vec3& at) { return Json{{"t", "drone"}, {"x", xf_json(Transform3D(Basis(), at))}}; };
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    Json m;
    bool shown_from_moderator;
  } cases[] = {
      {"behind the head", pose(head + Vec3(0, 1.2f, 1.9f)), true},
      {"39 m away", pose(head + Vec3(39, 0, 0)), true},
      {"41 m away", pose(head + Vec3(0, 0, 41)), false},
      {"not finite", Json{{"t", "drone"}, {"x", {1, 0, 0, 0, 1, 0, 0, 0, 1, nan, 0, 0}}}, false},
      {"a flat basis", Json{{"t", "drone"}, {"x", {1, 0, 0, 0, 1, 0, 0, 0, 0.001, 0, 2, 0}}}, false},
      {"not a transform", Json{{"t", "drone"}, {"x", "here"}}, false},
      {"switched off", Json{{"t", "drone"}, {"x", nullptr}}, false},
  };
  for (const char* link : {"p2p", "dedicated"}) {
    b.net->link = link;
    const bool relayed = std::string(link) == "dedicated";
    for (const Case& c : cases) {
      alice->apply_drone(std::nullopt);
      b.hub->_on_packet(a.peer(), c.m);
      EXPECT_EQ(alice->drone->visible(), relayed && c.shown_from_moderator) << c.what << ", link " << link;
    }
  }
}

}  // namespace vt::test
