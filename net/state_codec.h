#pragma once
// StateCodec: the avatar pose stream's wire form. An AvatarState (29 reals: head, both hands, finger
// curls, sword) packs into a 38-byte PackedAvatarState; a state whose positions do not fit travels
// as the 29 reals. Relays forward the packed bytes without opening them, so the layout is fixed:
//   0-5 head position, s16 in HEAD_STEP          6-9 head rotation, packed quaternion
//   10-15 hand 0 offset from the quantised head, s16 in HAND_STEP; 16-19 its rotation
//   20-25 hand 1 offset; 26-29 its rotation      30-35 curls x 255   36 holder + 1   37 sword word
// Little-endian throughout. Rounding is to nearest with halves away from zero.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/json.h"

namespace vt {

using AvatarState = std::array<float, 29>;
using PackedAvatarState = std::array<uint8_t, 38>;

class StateCodec {
 public:
  static constexpr int SIZE = 38;
  static constexpr int COUNT = 29;  // reals in an AvatarState
  static constexpr double HEAD_STEP = 0.01;
  static constexpr double HAND_STEP = 0.002;
  static constexpr double Q_MAX = 0.70710678;
  static constexpr double LOD_NEAR = 12.0;
  static constexpr double LOD_FAR = 35.0;
  static constexpr double LOD_OUT = 80.0;

  // The packed form, or nullopt when a head coordinate or a hand offset is out of range.
  static std::optional<PackedAvatarState> pack(const AvatarState& s);
  // Unpacks exactly SIZE bytes; false (out untouched) for any other length.
  static bool unpack(const uint8_t* data, size_t size, AvatarState& out);

  // The value that goes on the wire: a byte array of SIZE bytes, or the 29 reals as a list.
  static Json encode(const AvatarState& s);
  // A received value: the 29 reals of a packed state, the numbers of a list of reals as they are,
  // or an empty list for anything else. Never fails.
  static std::vector<float> decode(const Json& value);

  // A state goes to a player at this distance on every n-th send tick: 1, 2, 4 or 10.
  static int lod_every(double distance);

  // Smallest-three quaternion packing (x, y, z, w).
  static uint32_t pack_quat(const float q[4]);
  static void unpack_quat(uint32_t v, float q[4]);
};

}  // namespace vt
