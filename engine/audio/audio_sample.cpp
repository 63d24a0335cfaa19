/*
 * Turns sound files and raw sample vectors into AudioSample buffers. load reads the whole file
 * into memory, lets libsndfile decode it through the mem_ callbacks, folds the channels to mono or
 * stereo and finishes through from_pcm16. The loop helpers clamp the requested range when it is
 * read, so loop fields may hold out-of-range values.
 */
#include "engine/audio/audio_sample.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/paths.h"

namespace vt {

namespace {

// A sound file longer than this is refused rather than filling memory (about 25 minutes at 44.1 kHz stereo).
constexpr sf_count_t MAX_SAMPLES = sf_count_t(1) << 27;

// The state behind the callbacks. It borrows the bytes, so they must outlive the open SNDFILE.
struct MemFile {
  const std::vector<uint8_t>* bytes;
  sf_count_t pos = 0;
};

sf_count_t mem_len(void* u) { return sf_count_t(static_cast<MemFile*>(u)->bytes->size()); }
// The position stays within 0 and size, which mem_read relies on. With 100 bytes, an offset of -10
// from the end gives 90, and an absolute 150 gives 100.
sf_count_t mem_seek(sf_count_t off, int whence, void* u) {
  MemFile* m = static_cast<MemFile*>(u);
  sf_count_t size = sf_count_t(m->bytes->size());
  sf_count_t p = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : size + off;
  m->pos = std::clamp<sf_count_t>(p, 0, size);
  return m->pos;
}
// Returns fewer bytes than asked near the end and 0 at it, which libsndfile takes as the end of
// the file.
sf_count_t mem_read(void* dst, sf_count_t n, void* u) {
  MemFile* m = static_cast<MemFile*>(u);
  sf_count_t left = sf_count_t(m->bytes->size()) - m->pos;
  n = std::clamp<sf_count_t>(n, 0, left);
  std::memcpy(dst, m->bytes->data() + m->pos, size_t(n));
  m->pos += n;
  return n;
}
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* u) { return static_cast<MemFile*>(u)->pos; }

}  // namespace

std::shared_ptr<AudioSample> AudioSample::from_pcm16(std::vector<int16_t> samples, int rate, bool stereo) {
  auto s = std::make_shared<AudioSample>();
  s->format = Format::PCM16;
  s->mix_rate = rate;
  s->stereo = stereo;
  s->data.resize(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Going through uint16_t keeps the bit pattern of negative samples: -2 becomes 0xfffe, stored
    // as fe ff.
    uint16_t u = uint16_t(samples[i]);
    s->data[i * 2] = uint8_t(u & 0xff);
    s->data[i * 2 + 1] = uint8_t(u >> 8);
  }
  return s;
}

std::shared_ptr<AudioSample> AudioSample::from_pcm8(std::vector<uint8_t> samples, int rate, bool stereo) {
  auto s = std::make_shared<AudioSample>();
  s->format = Format::PCM8;
  s->mix_rate = rate;
  s->stereo = stereo;
  s->data = std::move(samples);
  return s;
}

// Out-of-range frames or channels read as silence. Unsigned 8-bit is centred on 128, so 0 gives -1
// and 192 gives 0.5; 16-bit -32768 gives -1.
float AudioSample::sample_at(size_t frame, int channel) const {
  if (frame >= frame_count() || channel < 0 || channel >= channels()) return 0.0f;
  size_t i = frame * size_t(channels()) + size_t(channel);
  if (format == Format::PCM8) return (float(data[i]) - 128.0f) / 128.0f;
  int16_t v = int16_t(uint16_t(data[i * 2]) | uint16_t(data[i * 2 + 1] << 8));
  return float(v) / 32768.0f;
}

int64_t AudioSample::effective_loop_end() const {
  int64_t n = int64_t(frame_count());
  return loop_end <= 0 || loop_end > n ? n : loop_end;
}

// Stays at least one frame before the end, so the loop is not empty. With 100 frames, begin 150
// and end 0, the end is 100 and the begin 99; an empty sample gives 0 for both.
int64_t AudioSample::effective_loop_begin() const {
  return std::clamp<int64_t>(loop_begin, 0, std::max<int64_t>(effective_loop_end() - 1, 0));
}

std::shared_ptr<AudioSample> AudioSample::load(const std::string& path) {
  auto bytes = Paths::read_bytes(Paths::globalize(path));
  if (!bytes) {
    log_warn(strf("Audio: cannot read sound file %s", path.c_str()));
    return nullptr;
  }
  MemFile mf{&*bytes};
  SF_VIRTUAL_IO io{mem_len, mem_seek, mem_read, mem_write, mem_tell};
  // libsndfile expects the format field to be zero when opening for reading, hence the braces.
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &mf);
  if (!f) {
    // There is no handle after a failed open, so the error is asked for with null.
    log_warn(strf("Audio: %s is not a readable sound file (%s)", path.c_str(), sf_strerror(nullptr)));
    return nullptr;
  }
  if (info.channels < 1 || info.channels > 8 || info.samplerate < 1000 || info.samplerate > 192000 ||
      info.frames < 0 || info.frames * info.channels > MAX_SAMPLES) {
    log_warn(strf("Audio: %s has an unsupported layout (%d channels, %d Hz)", path.c_str(), info.channels, info.samplerate));
    sf_close(f);
    return nullptr;
  }
  // Mono and stereo stay as they are; more channels fold down to stereo.
  std::vector<int16_t> frames;
  std::vector<int16_t> block(size_t(4096) * size_t(info.channels));
  int out_ch = info.channels == 1 ? 1 : 2;
  // The loop normally ends when no frames come back. 1 << 20 blocks of 4096 frames lie far beyond
  // MAX_SAMPLES, so the count is just a backstop.
  for (int guard = 0; guard < (1 << 20); ++guard) {
    sf_count_t got = sf_readf_short(f, block.data(), 4096);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      const int16_t* fr = &block[size_t(i) * size_t(info.channels)];
      if (out_ch == 1) {
        frames.push_back(fr[0]);
      } else if (info.channels == 2) {
        frames.push_back(fr[0]);
        frames.push_back(fr[1]);
      } else {
        // Even channels go left and odd ones right, each side averaged so that it cannot overflow
        // 16 bits. With 3 channels, left is (c0 + c2) / 2 and right is c1.
        int l = 0, r = 0;
        for (int c = 0; c < info.channels; ++c) (c % 2 ? r : l) += fr[c];
        int half = (info.channels + 1) / 2;
        frames.push_back(int16_t(l / half));
        frames.push_back(int16_t(r / std::max(1, info.channels / 2)));
      }
    }
    // Checks what was really decoded, not the count in info. What has been read so far is kept.
    if (sf_count_t(frames.size()) > MAX_SAMPLES) break;
  }
  sf_close(f);
  if (frames.empty()) {
    log_warn(strf("Audio: %s holds no sound", path.c_str()));
    return nullptr;
  }
  auto s = from_pcm16(std::move(frames), info.samplerate, out_ch == 2);
  s->path = path;
  s->name = Paths::file_name(path);
  return s;
}

}  // namespace vt
