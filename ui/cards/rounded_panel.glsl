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
  float rim_w = min(0.0022, min(h.x, h.y) * 0.3);
  float on_rim = d > -rim_w ? 1.0 : 0.0;
#ifdef VT_FRAGMENT
  if (d > 0.0) discard;
  // The rim is never thinner than about a pixel on screen, its inner edge blended over one pixel:
  // a thinner band, on a card seen small or far, falls between the pixels' centres along much of
  // an edge, and the outline shows dashed or not at all.
  float px = length(vec2(dFdx(d), dFdy(d)));
  float w = max(rim_w, min(1.2 * px, min(h.x, h.y) * 0.3));
  on_rim = smoothstep(-w - 0.5 * px, -w + 0.5 * px, d);
#endif
  s.albedo = mix(fill.rgb, rim.rgb, on_rim);
  s.alpha = 1.0;
  s.unshaded = true;
  s.roughness = 1.0;
  s.metallic = 0.0;
  s.specular = 0.0;
}
