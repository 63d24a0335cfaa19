// Pack tree bark: the texture times the style's tint and the vertex's shade (colour rgb), with
// frost settling on faces that look up.
uniform sampler2D tex;
uniform vec3 tint = vec3(1.0, 1.0, 1.0);
uniform float frost = 0.0;

#include "res://world/flat_finish.glsl"

void surface(inout Surface s) {
  vec3 c = texture(tex, s.uv).rgb * tint * s.color.rgb;
  c = mix(c, vec3(0.9, 0.93, 0.97), clamp(frost * 1.6 * smoothstep(0.2, 0.9, s.normal.y), 0.0, 1.0));
  flat_finish(s, vec4(c, 1.0));
}
