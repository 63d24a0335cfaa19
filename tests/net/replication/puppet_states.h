#pragma once
// Avatar states for puppet tests: head and hands unturned, every finger curled by curl, no sword
// held; state_at puts the hands half a metre to either side of the head and a little below.
#include <vector>

#include "engine/math/vec.h"

namespace vt::test {

inline std::vector<float> state_of(const Vec3& head, const Vec3& h0, const Vec3& h1, float curl) {
  std::vector<float> s(29, 0.0f);
  auto put = [&](int i, const Vec3& v) {
    s[size_t(i)] = v.x;
    s[size_t(i + 1)] = v.y;
    s[size_t(i + 2)] = v.z;
  };
  put(0, head);
  s[6] = 1.0f;
  put(7, h0);
  s[13] = 1.0f;
  put(14, h1);
  s[20] = 1.0f;
  for (int i = 21; i < 27; ++i) s[size_t(i)] = curl;
  s[27] = -1.0f;
  s[28] = 2.0f;
  return s;
}

inline std::vector<float> state_at(const Vec3& p, float curl = 0.0f) {
  return state_of(p, p + Vec3(-0.5f, -0.3f, 0.0f), p + Vec3(0.5f, -0.3f, 0.0f), curl);
}

}  // namespace vt::test
