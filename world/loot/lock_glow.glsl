// A chest's padlock: its brass, flat-lit, with a slow warm pulse of glow that says "pull me".
uniform vec4 brass = vec4(0.886, 0.702, 0.235, 1.0);

#include "res://world/flat_finish.glsl"

void surface(inout Surface s) {
  flat_finish(s, vec4(brass.rgb, 1.0));
  float pulse = 0.5 + 0.5 * sin(vt_time * 3.2 + dot(vt_model[3].xyz, vec3(1.3, 0.7, 2.1)));
  s.emission += brass.rgb * (0.35 + 0.45 * pulse);
}
