// Amethyst crystals: violet, lit from within, brighter toward the tip.
uniform vec4 glow = vec4(0.78, 0.45, 1.0, 1.0); // hint: color

#include "res://world/flat_finish.glsl"

void surface(inout Surface s) {
  float up = clamp(s.local_pos.y / 0.32, 0.0, 1.0);
  flat_finish(s, vec4(glow.rgb * (0.55 + 0.3 * up), 1.0));
  s.emission = glow.rgb * (0.25 + 0.45 * up);
}
