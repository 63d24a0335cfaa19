#pragma once
// Avatar states for puppet tests: the head at p, the hands half a metre to either side and a little
// below, unturned, every finger curled by curl, no sword held.
#include <vector>

#include "engine/math/vec.h"

namespace vt::test {

inline std::vector<float> state_at(const Vec3& p, float curl = 0.0f) {
  std::vector<float> s(29, 0.0f);
  auto put = [&](int i, const Vec3& v) {
    s[size_t(i)] = v.x;
    s[size_t(i + 1)] = v.y;
    s[size_t(i + 2)] = v.z;
  };
  put(0, p);
  s[6] = 1.0f;
  put(7, p + Vec3(-0.5f, -0.3f, 0.0f));
  s[13] = 1.0f;
  put(14, p + Vec3(0.5f, -0.3f, 0.0f));
  s[20] = 1.0f;
  for (int i = 21; i < 27; ++i) s[size_t(i)] = curl;
  s[27] = -1.0f;
  s[28] = 2.0f;
  return s;
}

}  // namespace vt::test
