// A torch flame on two crossed quads: a teardrop of light, white-yellow at its
// heart and orange at its edge, licking upwards; seed keeps flames out of step. Added over the scene.
uniform float seed = 0.0;

void surface(inout Surface s) {
  vec2 p = s.uv * 2.0 - 1.0;  // x across, y from bottom (-1) to top (1)
  p.y = -p.y;
  float t = vt_time * 3.1 + seed * 2.3;
  float up = p.y * 0.5 + 0.5;
  p.x += 0.12 * up * sin(t * 2.0 + up * 5.0) + 0.05 * sin(t * 5.3);
  // Teardrop: wide near the bottom, pointed at the top.
  float width = mix(0.85, 0.05, pow(up, 0.8)) * (0.9 + 0.1 * sin(t * 3.7));
  float d = abs(p.x) / max(width, 1e-3);
  float body = clamp(1.0 - d, 0.0, 1.0) * clamp((1.0 - up) * 3.0, 0.0, 1.0) * clamp((up + 0.05) * 6.0, 0.0, 1.0);
  float core = clamp(1.0 - d * 1.8, 0.0, 1.0) * clamp(1.0 - up * 1.6, 0.0, 1.0);
  vec3 c = mix(vec3(1.0, 0.35, 0.06), vec3(1.0, 0.8, 0.35), body);
  c = mix(c, vec3(1.0, 0.97, 0.8), core);
  s.unshaded = true;
  s.albedo = c * body * 1.6;
  s.alpha = 1.0;
}
