// Rounded patch of a world-space card: a flat fill inside a thin darker rim, the corners cut round.
// Unshaded, so a card reads the same in sun and shade; pixels outside the corners are discarded,
// so the patch draws in the opaque pass and needs no sorting.
uniform vec4 fill = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform vec4 rim = vec4(0.58, 0.58, 0.58, 1.0); // hint: color
uniform vec2 size = vec2(0.1, 0.1);
uniform float radius = 0.012;

void surface(inout Surface s) {
  vec2 h = max(size * 0.5, vec2(1e-5));
  vec2 p = (s.uv - 0.5) * size;
  float r = clamp(radius, 0.0, min(h.x, h.y));
  vec2 q = abs(p) - (h - vec2(r));
  float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;  // below 0 inside
#ifdef VT_FRAGMENT
  if (d > 0.0) discard;
#endif
  float rim_w = min(0.0022, min(h.x, h.y) * 0.3);
  s.albedo = d > -rim_w ? rim.rgb : fill.rgb;
  s.alpha = 1.0;
  s.unshaded = true;
  s.roughness = 1.0;
  s.metallic = 0.0;
  s.specular = 0.0;
}
