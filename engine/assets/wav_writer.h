#pragma once
// PCM WAV output for the asset generators: 16-bit signed or 8-bit unsigned, any channel count.
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

class WavWriter {
 public:
  static std::vector<uint8_t> bytes_16(const std::vector<int16_t>& samples, int channels, int rate);
  static std::vector<uint8_t> bytes_8(const std::vector<uint8_t>& samples, int channels, int rate);
  static bool write_16(const std::string& path, const std::vector<int16_t>& samples, int channels, int rate);
  static bool write_8(const std::string& path, const std::vector<uint8_t>& samples, int channels, int rate);
};

}  // namespace vt
