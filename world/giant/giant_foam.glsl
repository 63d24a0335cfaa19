// The giant monke's foam: a lapping ring of white water round where it stands in the sea. The
// texture point's distance from the middle (0) to the edge (1) draws the ring; `inner` is where it
// starts, `fade` thins it away.
uniform float inner = 0.55;
uniform float time = 0.0;
uniform float fade = 0.0;

void surface(inout Surface s) {
  vec2 p = s.uv * 2.0 - 1.0;
  float d = length(p);
  float angle = atan(p.y, p.x);
  float lap = 0.55 + 0.45 * sin(26.0 * d - 1.7 * time + 0.8 * sin(5.0 * angle + 0.6 * time));
  float a = smoothstep(inner - 0.12, inner, d) * (1.0 - smoothstep(0.86, 1.0, d)) * lap * 0.75;
  s.unshaded = true;
  s.albedo = vec3(0.93, 0.98, 1.0);
  s.alpha = clamp(a * (1.0 - fade), 0.0, 1.0);
}
