// Flat look for the monke's body: as world/flat.glsl, but the fur colour (`albedo`) tints only the
// fur (near-white vertex colour); skin, eyes and mouth keep their own colours. Regions whose bit is
// set in the per-instance `armour_hide` mask (the vertex's FurRegionCode in the custom channel)
// are cut away, since armour covers them.
uniform vec4 albedo = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform sampler2D tex;
uniform bool use_tex = false;
uniform bool use_vertex = true;
uniform int triplanar = 0;
uniform float tri_scale = 1.0;
uniform vec2 uv_scale = vec2(1.0, 1.0);
uniform float vibrance = 0.0;
uniform int armour_hide = 0;

void surface(inout Surface s) {
  vec4 v = use_vertex ? s.color : vec4(1.0);
  float fur = smoothstep(0.85, 0.97, min(v.r, min(v.g, v.b)));
  vec4 c = vec4(mix(v.rgb, v.rgb * albedo.rgb, fur), v.a * albedo.a);
  if (use_tex) c *= texture(tex, s.uv * uv_scale);
  int code = int(s.custom + 0.5);
  if (armour_hide != 0 && code > 0 && code < 31 && ((armour_hide >> code) & 1) != 0) discard;
  if (vibrance != 0.0) {
    float l = dot(c.rgb, vec3(0.299, 0.587, 0.114));
    c.rgb = clamp(mix(vec3(l), c.rgb, 1.0 + vibrance), 0.0, 1.0);
  }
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
