// Shared by the monke body's flat-look shaders: the fur colour (`albedo`) tints only the fur
// (near-white vertex colour), so skin, eyes and mouth keep their own colours; regions whose bit is
// set in the per-instance `armour_hide` mask (the vertex's fur region code in the custom channel)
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

#include "flat_finish.glsl"

#ifdef VT_FRAGMENT
// The body's colour at this fragment; `fur` says how much of it is fur (0 to 1).
vec4 fur_colour(Surface s, out float fur) {
  vec4 v = use_vertex ? s.color : vec4(1.0);
  fur = smoothstep(0.85, 0.97, min(v.r, min(v.g, v.b)));
  vec4 c = vec4(mix(v.rgb, v.rgb * albedo.rgb, fur), v.a * albedo.a);
  if (use_tex) c *= texture(tex, s.uv * uv_scale);
  int code = int(s.custom + 0.5);
  if (armour_hide != 0 && code > 0 && code < 31 && ((armour_hide >> code) & 1) != 0) discard;
  c.rgb = flat_vibrance(c.rgb, vibrance);
  return c;
}
#endif
