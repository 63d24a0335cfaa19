// The guide orb's halo: a warm glow of colour "tint", strongest toward the middle of the ball as
// seen from the eye and fading to nothing at its rim, brighter with "glow" (drawn additively).
uniform vec4 tint = vec4(1.0, 0.86, 0.55, 1.0); // hint: color
uniform float glow = 0.4;

void surface(inout Surface s) {
  float facing = clamp(abs(dot(normalize(s.normal), s.view_dir)), 0.0, 1.0);
  float core = pow(facing, 2.5);
  s.unshaded = true;
  s.albedo = tint.rgb * (0.6 + 0.8 * core) * glow * 2.0;
  s.alpha = clamp(core * glow * 2.0, 0.0, 1.0);
}
