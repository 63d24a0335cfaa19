/*
 * Turns JSON values into MessagePack bytes and back, and packs floats into 16 bits. Decoding takes
 * two passes: msgpack_value_size first walks the bytes without building anything, checking lengths
 * and nesting against the buffer, and only then does the JSON library parse exactly that span. The
 * library's exceptions are caught, so refused input comes back as nullopt. bytes_decode wants one
 * value that fills the buffer, while bytes_decode_next steps through values laid end to end by
 * moving the caller's offset.
 */
#include "engine/core/bytes.h"

#include <cstring>

namespace vt {

Bytes bytes_encode(const Json& value) { return Json::to_msgpack(value); }

namespace {
// The outermost value has depth 0, so depth 64 is still measured and depth 65 is refused. This
// bounds the recursion on deeply nested input.
constexpr int MAX_DEPTH = 64;

bool need(size_t have, size_t n) { return have >= n; }

// Reads n bytes, most significant first, as MessagePack stores its lengths: 01 02 gives 258. The
// caller must have checked that n bytes are there.
uint64_t be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
}  // namespace

std::optional<size_t> msgpack_value_size(const uint8_t* d, size_t n, int depth) {
  if (depth > MAX_DEPTH || n == 0) return std::nullopt;
  uint8_t t = d[0];
  auto fixed = [&](size_t len) -> std::optional<size_t> {
    return need(n, len) ? std::optional<size_t>(len) : std::nullopt;
  };
  auto sized = [&](int lenbytes) -> std::optional<size_t> {
    if (!need(n, 1 + lenbytes)) return std::nullopt;
    uint64_t len = be(d + 1, lenbytes);
    // Subtracting cannot wrap, because the check above ensures n is at least 1 + lenbytes; adding
    // a 32-bit length to the header could wrap where size_t has 32 bits.
    if (len > n - 1 - lenbytes) return std::nullopt;
    return 1 + lenbytes + static_cast<size_t>(len);
  };
  // An extension has a type byte between length and payload, hence len + 1 in the check and 2 +
  // lenbytes in the total: a one-byte length of 5 makes 8 bytes.
  auto ext = [&](int lenbytes) -> std::optional<size_t> {
    if (!need(n, 1 + lenbytes)) return std::nullopt;
    uint64_t len = be(d + 1, lenbytes);
    if (len + 1 > n - 1 - lenbytes) return std::nullopt;
    return 2 + lenbytes + static_cast<size_t>(len);
  };
  // Adds up count values after the header. Each takes at least one byte, so a count larger than
  // the data runs out of buffer and fails early.
  auto items = [&](size_t head, uint64_t count) -> std::optional<size_t> {
    size_t off = head;
    if (off > n) return std::nullopt;
    for (uint64_t i = 0; i < count; ++i) {
      auto s = msgpack_value_size(d + off, n - off, depth + 1);
      if (!s) return std::nullopt;
      off += *s;
    }
    return off;
  };
  if (t <= 0x7f || t >= 0xe0) return 1;
  // A map entry is a key and a value, so the count doubles: 0x82 holds two pairs and walks four
  // values.
  if ((t & 0xf0) == 0x80) return items(1, (t & 0x0f) * 2ull);
  if ((t & 0xf0) == 0x90) return items(1, t & 0x0f);
  if ((t & 0xe0) == 0xa0) return fixed(1 + (t & 0x1f));
  switch (t) {
    case 0xc0: case 0xc2: case 0xc3: return 1;
    case 0xc4: return sized(1);
    case 0xc5: return sized(2);
    case 0xc6: return sized(4);
    case 0xc7: return ext(1);
    case 0xc8: return ext(2);
    case 0xc9: return ext(4);
    case 0xca: return fixed(5);
    case 0xcb: return fixed(9);
    case 0xcc: return fixed(2);
    case 0xcd: return fixed(3);
    case 0xce: return fixed(5);
    case 0xcf: return fixed(9);
    case 0xd0: return fixed(2);
    case 0xd1: return fixed(3);
    case 0xd2: return fixed(5);
    case 0xd3: return fixed(9);
    case 0xd4: return fixed(3);
    case 0xd5: return fixed(4);
    case 0xd6: return fixed(6);
    case 0xd7: return fixed(10);
    case 0xd8: return fixed(18);
    case 0xd9: return sized(1);
    case 0xda: return sized(2);
    case 0xdb: return sized(4);
    case 0xdc: return need(n, 3) ? items(3, be(d + 1, 2)) : std::nullopt;
    case 0xdd: return need(n, 5) ? items(5, be(d + 1, 4)) : std::nullopt;
    case 0xde: return need(n, 3) ? items(3, be(d + 1, 2) * 2) : std::nullopt;
    case 0xdf: return need(n, 5) ? items(5, be(d + 1, 4) * 2) : std::nullopt;
    default: return std::nullopt;  // 0xc1 is never used
  }
}

std::optional<Json> bytes_decode(const uint8_t* data, size_t size) {
  auto len = msgpack_value_size(data, size);
  if (!len || *len != size) return std::nullopt;
  try {
    return Json::from_msgpack(data, data + size, true, true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Json> bytes_decode_next(const uint8_t* data, size_t size, size_t& offset) {
  if (offset >= size) return std::nullopt;
  auto len = msgpack_value_size(data + offset, size - offset);
  if (!len) return std::nullopt;
  try {
    Json j = Json::from_msgpack(data + offset, data + offset + *len, true, true);
    // Moved only after the parse, which may throw, so a value the library refuses leaves offset
    // unchanged too.
    offset += *len;
    return j;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

uint16_t half_from_float(float f) {
  uint32_t x;
  std::memcpy(&x, &f, sizeof x);
  const uint16_t sign = static_cast<uint16_t>((x >> 16) & 0x8000u);
  const uint32_t ex = (x >> 23) & 0xffu;
  uint32_t man = x & 0x7fffffu;
  if (ex == 0xffu) return static_cast<uint16_t>(sign | 0x7c00u | (man ? 0x200u : 0u));  // inf or NaN
  // Changes the exponent bias from 127 to 15: 1.0f has ex 127, so e is 15 and the result is
  // 0x3c00.
  const int e = static_cast<int>(ex) - 127 + 15;
  if (e >= 31) return static_cast<uint16_t>(sign | 0x7c00u);  // too large: infinity
  if (e <= 0) {
    if (e < -10) return sign;  // below half the smallest subnormal: zero
    man |= 0x800000u;  // the implicit leading bit becomes explicit
    // The usual 13 dropped mantissa bits, plus one for each step that e lies below 1.
    const int shift = 14 - e;
    uint32_t h = man >> shift;
    const uint32_t rest = man & ((1u << shift) - 1u), halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (h & 1u))) ++h;  // may carry into the smallest normal
    return static_cast<uint16_t>(sign | h);
  }
  uint32_t h = (static_cast<uint32_t>(e) << 10) | (man >> 13);
  const uint32_t rest = man & 0x1fffu;
  // On a tie an odd h goes up to its even neighbour: 65520 gives h 0x7bff with rest 0x1000 and
  // ends as 0x7c00.
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;  // a carry may round up to infinity, as it should
  return static_cast<uint16_t>(sign | h);
}

float half_to_float(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t ex = (h >> 10) & 0x1fu;
  uint32_t man = h & 0x3ffu;
  uint32_t x;
  if (ex == 0x1fu) {
    x = sign | 0x7f800000u | (man << 13);
  } else if (ex == 0) {
    if (man == 0) {
      x = sign;
    } else {
      // Shifts until the leading bit reaches bit 10. For h = 1 that takes ten shifts, so e ends at
      // 9 and the exponent field is 103, which is 2^-24.
      int e = -1;  // normalise the subnormal
      do {
        ++e;
        man <<= 1;
      } while (!(man & 0x400u));
      x = sign | (static_cast<uint32_t>(127 - 15 - e) << 23) | ((man & 0x3ffu) << 13);
    }
  } else {
    x = sign | ((ex - 15 + 127) << 23) | (man << 13);
  }
  float f;
  std::memcpy(&f, &x, sizeof f);
  return f;
}

}  // namespace vt
