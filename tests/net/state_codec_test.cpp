/*
 * Checks the codec that turns a 29-float avatar state into a 38-byte binary message and back.
 * `pose` builds states that stress the rounding, and `quat_angle` measures how far a decoded
 * rotation has turned. The tests cover the round trip, the bit layout of a packed rotation, the
 * fallback to a plain number array when a state is out of range, clamped bytes with malformed
 * input, and the distance bands. Expected tolerances and byte positions follow the wire format, so
 * a change of step or layout must be matched here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "net/state_codec.h"

using namespace vt;

namespace {

// Slots: head position 0-2 and rotation 3-6, hand 0 at 7-9 and 10-13, hand 1 at 14-16 and 17-20,
// curls 21-26, then two single values. Rotations are x, y, z, w.
AvatarState pose(float hx, float hy, float hz) {
  AvatarState s{};
  auto put = [&s](size_t at, std::initializer_list<float> values) {
    for (float v : values) s[at++] = v;
  };
  put(0, {hx, hy, hz});
  s[6] = 1.0f;  // identity head rotation
  put(7, {hx - 0.3f, hy - 0.4f, hz + 0.2f});
  // hand 0 turned 90 degrees about y
  s[11] = std::sqrt(0.5f);
  s[13] = std::sqrt(0.5f);
  put(14, {hx + 0.35f, hy - 0.41f, hz - 0.123f});
  put(17, {0.1f, -0.7f, 0.2f, -0.68f});  // not normalised, largest negative
  float curls[6] = {0.0f, 0.5f, 1.0f, 0.25f, 0.75f, 0.1f};
  for (int i = 0; i < 6; ++i) s[21 + i] = curls[i];
  s[27] = 1.0f;
  s[28] = 11.0f;
  return s;
}

// Dividing by both lengths allows unnormalised input, but neither may be zero. The absolute dot
// product makes q and -q equal, and the cap at 1 keeps rounding from pushing acos out of its
// domain.
double quat_angle(const float* a, const float* b) {
  double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3]);
  double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2] + b[3] * b[3]);
  double d = std::fabs((a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]) / (la * lb));
  return 2.0 * std::acos(std::min(1.0, d));
}

TEST(StateCodec, RoundTripKeepsThePoseWithinItsSteps) {
  for (auto s : {pose(0, 1.6f, 0), pose(-123.456f, 42.0f, 300.01f), pose(327.0f, -327.0f, 5.5f)}) {
    Json wire = StateCodec::encode(s);
    ASSERT_TRUE(wire.is_binary());
    ASSERT_EQ(wire.get_binary().size(), 38u);
    std::vector<float> back = StateCodec::decode(wire);
    ASSERT_EQ(back.size(), 29u);
    for (int a = 0; a < 3; ++a) {
      // Half of a 0.01 step plus float error: -123.456 travels as -12346 steps and returns as
      // -123.46.
      EXPECT_NEAR(back[a], s[a], 0.005 + 1e-4);
      // Hands are taken from the quantised head, so their error stays within half a hand step.
      EXPECT_NEAR(back[7 + a] - back[a], s[7 + a] - std::round(s[a] / 0.01) * 0.01, 0.001 + 1e-4);
      EXPECT_NEAR(back[14 + a] - back[a], s[14 + a] - std::round(s[a] / 0.01) * 0.01, 0.001 + 1e-4);
    }
    for (int q : {3, 10, 17}) EXPECT_LT(quat_angle(&back[q], &s[q]), 0.01);
    // 0.1 * 255 is 25.5, so this curl lands exactly half a step off, and the 1e-6 leaves room for
    // float error.
    for (int i = 21; i < 27; ++i) EXPECT_NEAR(back[i], s[i], 0.5 / 255 + 1e-6);
    EXPECT_EQ(back[27], 1.0f);
    EXPECT_EQ(back[28], 11.0f);
  }
}

TEST(StateCodec, QuaternionPackingEdges) {
  float id[4] = {0, 0, 0, 1};
  uint32_t v = StateCodec::pack_quat(id);
  // The low two bits name the omitted component, here w; the other three take ten bits each, with
  // 512 standing for zero.
  EXPECT_EQ(v & 3u, 3u);
  EXPECT_EQ((v >> 2) & 1023u, 512u);
  EXPECT_EQ((v >> 12) & 1023u, 512u);
  EXPECT_EQ((v >> 22) & 1023u, 512u);
  float back[4];
  StateCodec::unpack_quat(v, back);
  EXPECT_LT(quat_angle(back, id), 0.005);
  float tie[4] = {0.5f, 0.5f, -0.5f, -0.5f};
  EXPECT_EQ(StateCodec::pack_quat(tie) & 3u, 0u);  // equal magnitudes: the lower index is left out
  float neg[4] = {0.0f, -0.9f, 0.1f, 0.2f};
  StateCodec::unpack_quat(StateCodec::pack_quat(neg), back);
  EXPECT_LT(quat_angle(back, neg), 0.01);  // -q is the same rotation
  float zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(StateCodec::pack_quat(zero), v);  // degenerate input travels as the identity
}

TEST(StateCodec, OutOfRangeStatesTravelAsReals) {
  struct Case {
    const char* what;
    int index;
    float value;
    bool packs;
  };
  // The limits are 32767 steps either way, 0.01 for the head and 0.002 for hand offsets. So
  // -327.68, which is -32768 steps, is refused although 16 signed bits could hold it.
  std::vector<Case> cases = {
      {"head y 327.67", 1, 327.67f, true},
      {"head y 327.68", 1, 327.68f, false},
      {"head x -327.68", 0, -327.68f, false},
      {"head not finite", 2, NAN, false},
      {"hand offset 65.534", 7, 65.534f, true},
      {"hand offset 65.536", 7, 65.536f, false},
      {"hand offset -65.536", 16, -65.536f, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    AvatarState s = pose(0, 0, 0);
    s[7] = s[8] = s[9] = s[14] = s[15] = s[16] = 0.0f;
    s[c.index] = c.value;
    // Otherwise the hand offsets would leave their own range and hide which limit decided the
    // result.
    if (c.index < 3 && std::isfinite(c.value)) s[7 + c.index] = s[14 + c.index] = c.value;  // hands stay at the head
    Json wire = StateCodec::encode(s);
    EXPECT_EQ(wire.is_binary(), c.packs);
    if (!c.packs) {
      ASSERT_TRUE(wire.is_array());
      ASSERT_EQ(wire.size(), 29u);
      std::vector<float> back = StateCodec::decode(wire);
      ASSERT_EQ(back.size(), 29u);
      // NaN never compares equal, so only finite values are checked.
      if (std::isfinite(c.value)) {
        EXPECT_EQ(back[c.index], c.value);
      }
    }
  }
}

TEST(StateCodec, BytesClampAndMalformedInputDecodesEmpty) {
  AvatarState s = pose(1, 1, 1);
  s[21] = 2.0f;
  s[22] = -1.0f;
  s[27] = -1.0f;
  s[28] = 12.0f;
  auto p = StateCodec::pack(s);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)[30], 255);
  EXPECT_EQ((*p)[31], 0);
  // This byte is shifted: 0 decodes to -1, whereas the next byte holds its value directly.
  EXPECT_EQ((*p)[36], 0);
  EXPECT_EQ((*p)[37], 12);
  std::vector<float> back = StateCodec::decode(Json::binary(std::vector<uint8_t>(p->begin(), p->end())));
  EXPECT_EQ(back[27], -1.0f);
  EXPECT_EQ(back[28], 12.0f);
  s[27] = 400.0f;
  s[28] = -3.0f;
  EXPECT_EQ((*StateCodec::pack(s))[36], 255);
  EXPECT_EQ((*StateCodec::pack(s))[37], 0);

  for (const Json& bad : {Json::binary(std::vector<uint8_t>(37, 0)), Json::binary(std::vector<uint8_t>(39, 0)),
                          Json("38 bytes of text, not a byte array!!"), Json::array({1, "x"}), Json(), Json::object()})
    EXPECT_TRUE(StateCodec::decode(bad).empty()) << bad.dump();
  // Number arrays are not held to 29 entries, so a caller must check the length itself.
  EXPECT_EQ(StateCodec::decode(Json::array({1.5, 2})), (std::vector<float>{1.5f, 2.0f}));
}

TEST(StateCodec, DistanceBands) {
  // Each band includes its lower edge: 11.99 gives 1, but 12 gives 2.
  std::vector<std::pair<double, int>> cases = {{0, 1}, {11.99, 1}, {12, 2}, {34.9, 2}, {35, 4}, {79.9, 4}, {80, 10}, {1e9, 10}};
  for (auto [d, n] : cases) EXPECT_EQ(StateCodec::lod_every(d), n) << d;
}

}  // namespace
