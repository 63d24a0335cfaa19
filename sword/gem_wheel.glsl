// Gem swords in the item wheel: the same inputs as the blade shader (paint in the vertex colour,
// alpha 1 - glow, shine and the cord flag in the second UV), drawn brighter and steadier so a small
// icon still reads, with a slow shimmer along the blade.
uniform sampler2D tex;
uniform sampler2D tex2;
uniform vec4 albedo = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform vec4 albedo2 = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform float self_lit = 0.55;
uniform float phase = 0.0;
uniform float flare = 0.0;

#include "res://world/flat_finish.glsl"

void surface(inout Surface s) {
  float glow = 1.0 - clamp(s.color.a, 0.0, 1.0);
  float shine = clamp(s.uv2.x, 0.0, 1.0);
  float cord = step(0.5, s.uv2.y);
  vec3 grain = mix(texture(tex, s.uv).rgb * albedo.rgb, texture(tex2, s.uv).rgb * albedo2.rgb, cord);
  vec3 c = s.color.rgb * mix(vec3(1.0), grain, mix(0.2, 0.7, cord));
  flat_finish(s, vec4(c, 1.0));
  float shimmer = 0.5 + 0.5 * sin(vt_time * 1.4 + phase + s.local_pos.y * 4.0);
  s.emission = s.color.rgb * (glow * (1.1 + 0.3 * flare) + self_lit + shine * 0.25 * shimmer);
}
