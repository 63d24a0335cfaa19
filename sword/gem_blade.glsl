// Gem swords: the vertex colour is the paint and its alpha 1 - glow (lower alpha glows more); the
// second UV's x is the shine strength and y the grip-cord flag (the rope texture there, the metal
// one elsewhere, each with its tint). "phase" staggers the pulse of each shown sword, "flare" is the
// swing's glow and "self_lit" lifts the whole sword in icons.
uniform sampler2D tex;
uniform sampler2D tex2;
uniform vec4 albedo = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform vec4 albedo2 = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform float self_lit = 0.0;
uniform float phase = 0.0;
uniform float flare = 0.0;

#include "res://world/flat_finish.glsl"

void surface(inout Surface s) {
  float glow = 1.0 - clamp(s.color.a, 0.0, 1.0);
  float shine = clamp(s.uv2.x, 0.0, 1.0);
  float cord = step(0.5, s.uv2.y);
  vec3 grain = mix(texture(tex, s.uv).rgb * albedo.rgb, texture(tex2, s.uv).rgb * albedo2.rgb, cord);
  // The metal grain stays faint so the paint reads from afar; the cord shows its strands.
  vec3 c = s.color.rgb * mix(vec3(1.0), grain, mix(0.3, 0.85, cord));
  flat_finish(s, vec4(c, 1.0));
  s.specular = shine * 0.7;
  s.roughness = mix(1.0, 0.28, shine);
  float pulse = 0.82 + 0.18 * sin(vt_time * 2.2 + phase * 1.57 + s.local_pos.y * 2.5);
  float cell = dot(floor(s.local_pos * 16.0), vec3(12.9898, 78.233, 37.719));
  float spark = pow(max(0.0, sin(vt_time * 2.7 + phase + cell)), 28.0) * shine;
  s.emission = s.color.rgb * (glow * (0.9 * pulse + 1.4 * flare) + self_lit * (1.0 - glow)) + vec3(spark * 0.6) + c * flare * 0.2;
}
