/*
 * Merges identical vertices by hashing their raw bytes, so 0.0 and -0.0 count as different.
 */
#include "engine/render/vertex_weld.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

namespace vt {

std::vector<uint32_t> weld_vertices(std::vector<float>& buf, size_t stride) {
  if (stride == 0 || buf.size() % stride != 0) return {};
  const size_t n = buf.size() / stride;
  // Below four vertices n / 4 is 0, so there is no quarter to save.
  if (n < 4) return {};
  const size_t bytes = stride * sizeof(float);
  std::vector<float> out;
  out.reserve(buf.size());
  std::vector<uint32_t> index(n);
  // Keys view the original buffer, which stays untouched until the end.
  std::unordered_map<std::string_view, uint32_t> seen;
  seen.reserve(n);
  for (size_t v = 0; v < n; ++v) {
    const float* p = &buf[v * stride];
    std::string_view key(reinterpret_cast<const char*>(p), bytes);
    auto [it, fresh] = seen.try_emplace(key, uint32_t(out.size() / stride));
    if (fresh) out.insert(out.end(), p, p + stride);
    index[v] = it->second;
  }
  // With 36 vertices the limit is 36 - 9 = 27 distinct ones; 24 are welded, 28 are not.
  if (out.size() / stride > n - n / 4) return {};
  buf = std::move(out);
  return index;
}

}  // namespace vt
