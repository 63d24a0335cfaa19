// Shared by the flat-look shaders: extra saturation, the face's own normal, and a matte surface.
// The fragment-only parts stand behind VT_FRAGMENT, since the vertex stage compiles this text too.
vec3 flat_vibrance(vec3 rgb, float amount) {
  if (amount == 0.0) return rgb;
  float l = dot(rgb, vec3(0.299, 0.587, 0.114));
  return clamp(mix(vec3(l), rgb, 1.0 + amount), 0.0, 1.0);
}

#ifdef VT_FRAGMENT
// Faceted: the face's own normal, turned to the side the interpolated normal faces; no shine.
void flat_finish(inout Surface s, vec4 c) {
  vec3 fn = cross(dFdx(s.world_pos), dFdy(s.world_pos));
  if (dot(fn, fn) > 1e-12) {
    fn = normalize(fn);
    if (dot(fn, s.normal) < 0.0) fn = -fn;
    s.normal = fn;
  }
  s.albedo = c.rgb;
  s.alpha = c.a;
  s.roughness = 1.0;
  s.metallic = 0.0;
  s.specular = 0.0;
}
#endif
