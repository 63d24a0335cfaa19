// Fruit peel: the kind's tint over the fruit texture's pores, with darker spots laid by position so
// every fruit of a kind shares one material yet no two halves match; faceted like the rest.
uniform sampler2D tex;
uniform vec4 tint = vec4(1.0, 0.55, 0.1, 1.0); // hint: color
uniform vec4 spot_color = vec4(0.75, 0.38, 0.05, 1.0); // hint: color

#include "res://world/flat_finish.glsl"

#ifdef VT_FRAGMENT
float peel_spots(vec3 p) {
  vec3 q = p * 3.1;
  float n = sin(q.x * 1.7 + sin(q.z * 2.3)) * sin(q.y * 2.1 + sin(q.x * 1.3)) * sin(q.z * 1.9 + q.y * 0.7);
  return smoothstep(0.25, 0.55, n);
}
#endif

void surface(inout Surface s) {
  float pores = texture(tex, s.uv).r;
  vec3 c = tint.rgb * mix(0.82, 1.05, pores);
  c = mix(c, spot_color.rgb, peel_spots(s.local_pos) * 0.6);
  flat_finish(s, vec4(c, 1.0));
  // A faint light of its own keeps fruit bright in a basket's shade.
  s.emission = c * 0.12;
}
