// The far proxies of the islands: vertex colours on faceted faces. A vertex alpha of 0.5 marks a
// landmark shape (a peak, a mesa, a rib arc): it is lifted a little towards its own colour's light,
// so that it still reads against the haze of the far sea.
#include "res://world/flat_finish.glsl"

void surface(inout Surface s) {
  vec3 c = s.color.rgb;
  if (s.color.a < 0.75) {
    c = flat_vibrance(c, 0.15);
    s.emission = c * 0.12;
  }
  flat_finish(s, vec4(c, 1.0));
}
