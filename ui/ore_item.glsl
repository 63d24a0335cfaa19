// Item look: the vertex colour is the surface colour and its alpha the finish (0 a glinting fleck,
// 1 a matte part). Matte parts may show the stone texture; flecks glint and twinkle now and then.
uniform sampler2D tex;
uniform float tex_gain = 1.0;
uniform bool use_tex = false;
uniform float twinkle = 1.0;
uniform float glint = 1.0;
uniform float lift = 0.0;
uniform vec4 tint = vec4(1.0, 1.0, 1.0, 1.0); // hint: color

#include "res://world/flat_finish.glsl"

#ifdef VT_FRAGMENT
vec3 item_stone(vec3 p, vec3 n) {
  vec3 w = abs(n);
  w /= max(w.x + w.y + w.z, 1e-4);
  p *= 1.6;
  return texture(tex, p.zy).rgb * w.x + texture(tex, p.xz).rgb * w.y + texture(tex, p.xy).rgb * w.z;
}
#endif

void surface(inout Surface s) {
  float fleck = 1.0 - clamp(s.color.a, 0.0, 1.0);
  vec3 c = s.color.rgb;
  if (use_tex) c = mix(c * clamp(item_stone(s.local_pos, s.local_normal) * tex_gain, 0.0, 1.4), c, fleck);
  c *= tint.rgb;
  c = mix(c, vec3(1.0), clamp(lift, 0.0, 1.0) * 0.3);
  flat_finish(s, vec4(c, 1.0));
  // Flecks catch the light: a little shine, and a twinkle that wanders over the faces with time.
  s.specular = fleck * 0.5 * glint;
  s.roughness = mix(1.0, 0.35, fleck);
  float phase = dot(floor(s.local_pos * 9.0), vec3(12.9898, 78.233, 37.719));
  float tw = pow(max(0.0, sin(vt_time * 2.3 + phase)), 24.0) * twinkle * fleck;
  // A little light of their own keeps items readable in the bag's shade and from afar.
  s.emission = c * (0.3 + 0.25 * fleck * glint + tw + 0.35 * lift);
}
