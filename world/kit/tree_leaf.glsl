// Pack tree foliage: the texture times the style's tint and the vertex's shade (colour rgb); the
// vertex's wind weight (colour alpha) sways it gently, and frost whitens the tops.
uniform sampler2D tex;
uniform vec3 tint = vec3(1.0, 1.0, 1.0);
uniform float frost = 0.0;
uniform float sway = 0.0;

#include "res://world/flat_finish.glsl"

void deform(inout Vertex v) {
  vec3 w = (vt_model * vec4(v.position, 1.0)).xyz;
  float phase = vt_time * 1.3 + w.x * 0.35 + w.z * 0.27;
  v.position.xz += vec2(sin(phase), cos(phase * 0.8)) * sway * v.color.a;
}

void surface(inout Surface s) {
  vec3 c = texture(tex, s.uv).rgb * tint * s.color.rgb;
  c = mix(c, vec3(0.92, 0.95, 1.0), clamp(frost * 1.4 * smoothstep(0.1, 0.8, s.normal.y), 0.0, 1.0));
  flat_finish(s, vec4(c, 1.0));
}
