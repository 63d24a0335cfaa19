// The geode's disc: a dark rind round a glowing violet heart; "crack" widens the glow's veins as it
// is mined and "flash" lights it white for a moment after a hit.
uniform vec4 rock = vec4(0.36, 0.32, 0.38, 1.0); // hint: color
uniform vec4 glow = vec4(0.78, 0.45, 1.0, 1.0); // hint: color
uniform float flash = 0.0;
uniform float crack = 0.0;

#include "res://world/flat_finish.glsl"

void surface(inout Surface s) {
  float r = length(s.local_pos.xz) / 0.34;
  float heart = 1.0 - smoothstep(0.45, 0.8, r);
  float veins = step(0.92 - crack * 0.3, fract(atan(s.local_pos.z, s.local_pos.x) * 1.1 + r * 2.0));
  vec3 c = mix(rock.rgb, glow.rgb * 0.8, heart);
  flat_finish(s, vec4(c, 1.0));
  s.emission = glow.rgb * (heart * 0.45 + veins * crack * 0.8) + vec3(flash);
}
