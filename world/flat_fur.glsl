// Shared by the monke body's flat-look shaders: the fur colour (`albedo`) tints only the fur
// (near-white vertex colour), so skin, eyes and mouth keep their own colours; fur under worn armour
// is cut away: the vertex's fur region sits in the second texture coordinate (x = its hide bits,
// y = its inset, unused here since the armour stands off the fur anyway) and a region whose bits meet
// the per-instance `armour_hide` mask is not drawn. The bits are tested per vertex: the code itself,
// blended across a triangle between two regions, would name bits neither corner has.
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

// The vertex's hidden flag travels in the custom channel, which the body does not otherwise use.
void deform(inout Vertex v) {
  int code = int(v.uv2.x + 0.5);
  v.custom = (armour_hide & code) != 0 ? 1.0 : 0.0;
}

#ifdef VT_FRAGMENT
// The body's colour at this fragment; `fur` says how much of it is fur (0 to 1).
vec4 fur_colour(Surface s, out float fur) {
  vec4 v = use_vertex ? s.color : vec4(1.0);
  fur = smoothstep(0.85, 0.97, min(v.r, min(v.g, v.b)));
  vec4 c = vec4(mix(v.rgb, v.rgb * albedo.rgb, fur), v.a * albedo.a);
  if (use_tex) c *= texture(tex, s.uv * uv_scale);
  if (s.custom > 0.5) discard;
  c.rgb = flat_vibrance(c.rgb, vibrance);
  return c;
}
#endif
