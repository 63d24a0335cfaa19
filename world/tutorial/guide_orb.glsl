// The guide orb's halo: a warm glow of colour "tint", strongest toward the middle of the ball as
// seen from the eye and fading to nothing at its rim, brighter with "glow" (drawn additively, so it
// stays a soft light rather than a ball).
uniform vec4 tint = vec4(1.0, 0.86, 0.55, 1.0); // hint: color
uniform float glow = 0.4;

void surface(inout Surface s) {
  float facing = clamp(abs(dot(normalize(s.normal), s.view_dir)), 0.0, 1.0);
  float core = pow(facing, 3.0);
  s.unshaded = true;
  s.albedo = tint.rgb * core * glow * 0.9;
  s.alpha = clamp(core * glow, 0.0, 1.0);
}
