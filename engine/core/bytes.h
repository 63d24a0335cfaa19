#pragma once
// Compact byte serialisation of JSON-shaped values (MessagePack): room messages, server envelopes,
// replay frames. Byte arrays are JSON binary values, distinct from arrays. Decoding untrusted
// bytes never throws.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/json.h"

namespace vt {

using Bytes = std::vector<uint8_t>;

Bytes bytes_encode(const Json& value);
// The one value that fills data exactly; nullopt for malformed, truncated or trailing bytes.
std::optional<Json> bytes_decode(const uint8_t* data, size_t size);
inline std::optional<Json> bytes_decode(const Bytes& b) { return bytes_decode(b.data(), b.size()); }
// Reads the value that starts at offset and advances offset past it. A cut-off last value gives
// nullopt with offset unchanged, which readers of concatenated files take as the end.
std::optional<Json> bytes_decode_next(const uint8_t* data, size_t size, size_t& offset);
// Length of the MessagePack value at data, or nullopt when it is malformed or cut off.
std::optional<size_t> msgpack_value_size(const uint8_t* data, size_t size, int depth = 0);

// IEEE 754 half precision (binary16) for compact recorded floats: rounds to nearest even,
// overflows to infinity, keeps subnormals, NaN stays NaN.
uint16_t half_from_float(float f);
float half_to_float(uint16_t h);

}  // namespace vt
