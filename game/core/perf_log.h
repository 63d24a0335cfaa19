#pragma once
// The per-frame job timings that the performance log records. While off, nothing is collected.
#include <string>
#include <vector>

namespace vt {

class PerfLog {
 public:
  static constexpr size_t MAX_JOBS = 64;  // entries kept per frame row
  static inline bool on = false;

  // Adds "name:ms" ("?" for an empty name) to the current frame's row, at most MAX_JOBS a frame.
  static void job(const std::string& name, double ms);
  // The current frame's entries so far.
  static const std::vector<std::string>& row();
  // Hands over the current row and starts an empty one (the writer calls this once a frame).
  static std::vector<std::string> take_row();

 private:
  static std::vector<std::string> _row;
};

}  // namespace vt
