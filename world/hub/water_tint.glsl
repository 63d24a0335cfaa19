// Shared by the hub's ground shaders: ground under the sea takes the water's colour with depth, so
// the shallows read turquoise and the deep water dark without the sea knowing the depth; and broad
// patches of colour that keep wide meadows from reading as one flat green.
vec3 hub_underwater(vec3 c, float y) {
  if (y >= 0.0) return c;
  float d = -y;
  vec3 shallow = vec3(0.36, 0.78, 0.79);
  vec3 deep = vec3(0.1, 0.4, 0.52);
  c = mix(c, c * shallow * 1.25, clamp(d / 0.8, 0.0, 1.0));
  return mix(c, deep, clamp((d - 0.6) / 6.0, 0.0, 1.0));
}

#ifdef VT_FRAGMENT
// Deep ground glows in the water's colour instead of taking the sun, so the sea bed reads as one
// even deep blue whichever way its slopes face.
void hub_deep(inout Surface s, float y) {
  float k = clamp((-y - 0.6) / 6.0, 0.0, 1.0);
  if (k <= 0.0) return;
  s.albedo *= 1.0 - 0.9 * k;
  s.emission += vec3(0.1, 0.4, 0.52) * 0.55 * k;
}
#endif

float hub_hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }

float hub_vnoise(vec2 p) {
  vec2 i = floor(p), f = fract(p);
  f = f * f * (3.0 - 2.0 * f);
  return mix(mix(hub_hash(i), hub_hash(i + vec2(1.0, 0.0)), f.x),
             mix(hub_hash(i + vec2(0.0, 1.0)), hub_hash(i + vec2(1.0, 1.0)), f.x), f.y);
}

// Sun-dried and lush patches, tens of metres across: how lush (0..1) the ground at xz is, and the
// colour it gives.
float hub_patch_amount(vec2 xz) { return 0.6 * hub_vnoise(xz / 23.0) + 0.4 * hub_vnoise(xz / 7.3 + 13.0); }
vec3 hub_patch_tint(vec3 c, float n) { return c * mix(vec3(0.84, 0.9, 0.82), vec3(1.1, 1.05, 0.86), n); }
vec3 hub_patches(vec3 c, vec2 xz) { return hub_patch_tint(c, hub_patch_amount(xz)); }
