/*
 * Builds a complete WAV file in memory, a 44-byte header followed by the samples, and the write
 * methods pass those bytes to write_file_atomic. Both sample depths share header, which needs the
 * data size before any sample is appended. Shifts in put16 and put32 put the low byte first
 * whatever the machine's own byte order.
 */
#include "engine/assets/wav_writer.h"

#include "engine/assets/file_util.h"

namespace vt {

namespace {

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// data_bytes leaves out the pad byte. For 16-bit stereo at 44100 Hz, block is 2 * 16 / 8 = 4 bytes
// and the byte rate is 176400.
std::vector<uint8_t> header(size_t data_bytes, int channels, int rate, int bits) {
  std::vector<uint8_t> b;
  uint32_t block = uint32_t(channels * bits / 8);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36. With 5 data bytes it is 36
  // + 5 + 1 = 42, while the data chunk below still says 5.
  put32(b, uint32_t(36 + data_bytes + (data_bytes & 1)));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, 16);
  put16(b, 1);  // PCM
  put16(b, uint16_t(channels));
  put32(b, uint32_t(rate));
  put32(b, uint32_t(rate) * block);
  put16(b, uint16_t(block));
  put16(b, uint16_t(bits));
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, uint32_t(data_bytes));
  return b;
}

}  // namespace

std::vector<uint8_t> WavWriter::bytes_16(const std::vector<int16_t>& samples, int channels, int rate) {
  std::vector<uint8_t> b = header(samples.size() * 2, channels, rate, 16);
  for (int16_t s : samples) put16(b, uint16_t(s));
  return b;
}

std::vector<uint8_t> WavWriter::bytes_8(const std::vector<uint8_t>& samples, int channels, int rate) {
  std::vector<uint8_t> b = header(samples.size(), channels, rate, 8);
  b.insert(b.end(), samples.begin(), samples.end());
  if (samples.size() & 1) b.push_back(0);  // chunks are padded to even length
  return b;
}

bool WavWriter::write_16(const std::string& path, const std::vector<int16_t>& samples, int channels, int rate) {
  return write_file_atomic(path, bytes_16(samples, channels, rate), "Assets");
}

bool WavWriter::write_8(const std::string& path, const std::vector<uint8_t>& samples, int channels, int rate) {
  return write_file_atomic(path, bytes_8(samples, channels, rate), "Assets");
}

}  // namespace vt
