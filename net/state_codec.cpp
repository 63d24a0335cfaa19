/*
 * Turns an avatar pose into a fixed 38-byte record and back, with a plain list of numbers as the
 * fallback. Encoding tries the packed form first and falls back when a position overflows its 16
 * bits; decoding tells the two apart by the JSON type. Positions become whole steps, and rotations
 * go through the quaternion packer. The code keeps no state, so calls may come in any order.
 */
#include "net/state_codec.h"

#include <cmath>

namespace vt {

namespace {

void put16(uint8_t* p, int v) {
  auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
  p[0] = static_cast<uint8_t>(u & 0xff);
  p[1] = static_cast<uint8_t>(u >> 8);
}
int get16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xff);
}
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Steps of a coordinate, or false when it does not fit an s16 (non-finite values never fit).
bool steps(double v, double step, int& out) {
  // An s16 reaches 32767 steps either way: 327.67 for a head coordinate at 0.01, 65.534 for a hand
  // offset at 0.002. A value of 1.234 at 0.01 rounds to 123.
  double r = std::round(v / step);
  if (!std::isfinite(r) || std::fabs(r) > 32767.0) return false;
  out = static_cast<int>(r);
  return true;
}

// Truncates toward zero and clamps to a byte; non-finite values give 0.
uint8_t byte_of(double v) {
  if (!std::isfinite(v)) return 0;
  double t = std::trunc(v);
  if (t < 0) return 0;
  if (t > 255) return 255;
  return static_cast<uint8_t>(t);
}

}  // namespace

uint32_t StateCodec::pack_quat(const float q[4]) {
  double c[4] = {q[0], q[1], q[2], q[3]};
  double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
  if (!std::isfinite(len) || len < 1e-12) {
    // A degenerate rotation travels as the identity.
    c[0] = c[1] = c[2] = 0.0;
    c[3] = 1.0;
  } else {
    for (double& x : c) x /= len;
  }
  // The largest component is left out and its index kept in the low two bits. The other three then
  // lie within Q_MAX either way, and the unit length gives back the missing one.
  int big = 0;
  for (int i = 1; i < 4; ++i)
    if (std::fabs(c[i]) > std::fabs(c[big])) big = i;
  // q and -q are the same rotation, so flipping all signs makes the dropped component positive and
  // its sign need not travel.
  double s = c[big] < 0 ? -1.0 : 1.0;
  uint32_t v = static_cast<uint32_t>(big);
  int shift = 2;
  for (int i = 0; i < 4; ++i) {
    if (i == big) continue;
    // Maps -Q_MAX..Q_MAX onto 0..1023. Zero lands on 511.5, rounds to 512 and reads back as about
    // 0.0007.
    double n = std::round((c[i] * s / Q_MAX * 0.5 + 0.5) * 1023.0);
    if (n < 0) n = 0;
    if (n > 1023) n = 1023;
    v |= static_cast<uint32_t>(n) << shift;
    shift += 10;
  }
  return v;
}

void StateCodec::unpack_quat(uint32_t v, float q[4]) {
  int big = static_cast<int>(v & 3u);
  double c[4] = {0, 0, 0, 0};
  double sum = 0.0;
  int shift = 2;
  for (int i = 0; i < 4; ++i) {
    if (i == big) continue;
    double n = static_cast<double>((v >> shift) & 1023u);
    c[i] = (n / 1023.0 - 0.5) * 2.0 * Q_MAX;
    sum += c[i] * c[i];
    shift += 10;
  }
  // Rounding can push the sum of squares slightly above 1; the floor at zero keeps the root from
  // giving NaN.
  c[big] = std::sqrt(std::max(0.0, 1.0 - sum));
  double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
  for (int i = 0; i < 4; ++i) q[i] = static_cast<float>(len > 0 ? c[i] / len : (i == 3 ? 1.0 : 0.0));
}

std::optional<PackedAvatarState> StateCodec::pack(const AvatarState& s) {
  PackedAvatarState out{};
  int head[3];
  for (int a = 0; a < 3; ++a) {
    if (!steps(s[a], HEAD_STEP, head[a])) return std::nullopt;
    put16(&out[2 * a], head[a]);
  }
  put32(&out[6], pack_quat(&s[3]));
  for (int h = 0; h < 2; ++h) {
    int o = 7 + 7 * h, b = 10 + 10 * h;
    for (int a = 0; a < 3; ++a) {
      // Offsets are taken from the head as the receiver will read it back.
      double qhead = head[a] * HEAD_STEP;
      int v;
      if (!steps(static_cast<double>(s[o + a]) - qhead, HAND_STEP, v)) return std::nullopt;
      put16(&out[b + 2 * a], v);
    }
    put32(&out[b + 6], pack_quat(&s[o + 3]));
  }
  for (int i = 0; i < 6; ++i) {
    double c = s[21 + i];
    double n = std::isfinite(c) ? std::round(c * 255.0) : 0.0;
    out[30 + i] = static_cast<uint8_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
  }
  // The shift by one lets -1 travel as byte 0; unpack subtracts it again. A non-finite holder also
  // becomes 0 and so reads back as -1.
  out[36] = byte_of(std::isfinite(s[27]) ? std::trunc(static_cast<double>(s[27])) + 1.0 : 0.0);
  out[37] = byte_of(s[28]);
  return out;
}

bool StateCodec::unpack(const uint8_t* d, size_t size, AvatarState& out) {
  if (!d || size != static_cast<size_t>(SIZE)) return false;
  AvatarState s{};
  for (int a = 0; a < 3; ++a) s[a] = static_cast<float>(get16(&d[2 * a]) * HEAD_STEP);
  unpack_quat(get32(&d[6]), &s[3]);
  for (int h = 0; h < 2; ++h) {
    int o = 7 + 7 * h, b = 10 + 10 * h;
    for (int a = 0; a < 3; ++a)
      s[o + a] = static_cast<float>(get16(&d[2 * a]) * HEAD_STEP + get16(&d[b + 2 * a]) * HAND_STEP);
    unpack_quat(get32(&d[b + 6]), &s[o + 3]);
  }
  for (int i = 0; i < 6; ++i) s[21 + i] = static_cast<float>(d[30 + i] / 255.0);
  s[27] = static_cast<float>(static_cast<int>(d[36]) - 1);
  s[28] = static_cast<float>(d[37]);
  out = s;
  return true;
}

Json StateCodec::encode(const AvatarState& s) {
  if (auto p = pack(s)) return Json::binary(std::vector<uint8_t>(p->begin(), p->end()));
  Json arr = Json::array();
  for (float v : s) arr.push_back(v);
  return arr;
}

std::vector<float> StateCodec::decode(const Json& value) {
  if (value.is_binary()) {
    const auto& b = value.get_binary();
    AvatarState s;
    if (!unpack(b.data(), b.size(), s)) return {};
    return std::vector<float>(s.begin(), s.end());
  }
  if (value.is_array()) {
    std::vector<float> out;
    out.reserve(value.size());
    // One entry that is not a number rejects the whole list, but its length is not checked here,
    // so the result need not hold COUNT values.
    for (const auto& v : value) {
      if (!v.is_number()) return {};
      out.push_back(v.get<float>());
    }
    return out;
  }
  return {};
}

// Each limit belongs to the farther band, so exactly 12.0 gives 2. A NaN distance fails every test
// and gives 10.
int StateCodec::lod_every(double d) {
  if (d < LOD_NEAR) return 1;
  if (d < LOD_FAR) return 2;
  if (d < LOD_OUT) return 4;
  return 10;
}

}  // namespace vt
