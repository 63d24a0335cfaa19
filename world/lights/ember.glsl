// The torch's burning wrap: dark char at the bottom of the wrap (lo) turning to glowing orange and
// yellow at its top (hi), with cracks that crawl and pulse; seed keeps torches out of step.
uniform float lo = 0.0;
uniform float hi = 1.0;
uniform float seed = 0.0;

float ember_hash(vec3 p) { return fract(sin(dot(p, vec3(12.9898, 78.233, 37.719))) * 43758.5453); }

void surface(inout Surface s) {
  float h = clamp((s.local_pos.y - lo) / max(hi - lo, 1e-4), 0.0, 1.0);
  vec3 cell = floor(s.local_pos * 7.0 + vec3(0.0, vt_time * 0.6, 0.0));
  float crack = ember_hash(cell + seed);
  float pulse = 0.75 + 0.25 * sin(vt_time * 5.0 + seed * 1.7 + crack * 6.0);
  float heat = clamp(h * 1.3 - 0.15 + (crack - 0.5) * 0.5, 0.0, 1.0) * pulse;
  vec3 hot = mix(vec3(0.9, 0.22, 0.04), vec3(1.0, 0.78, 0.3), heat * heat);
  s.albedo = mix(vec3(0.14, 0.07, 0.04), hot, heat);
  s.unshaded = heat > 0.35;
  s.roughness = 1.0;
  s.specular = 0.0;
}
