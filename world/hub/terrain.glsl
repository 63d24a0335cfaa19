// Ground: the texture projected from above in world space at its near scale, broken up by a second
// sample at the far scale so the tiling does not show across a hillside; tinted, faceted, matte.
uniform sampler2D tex;
uniform float near_scale = 0.25;
uniform float far_scale = 0.001;
uniform vec4 tint = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform float baked = 0.0;

#include "res://world/flat_finish.glsl"
#include "water_tint.glsl"

// The cheap form takes the texture once, along the axis the face looks most down, and reckons the
// colour patches at the corners (the custom value), as the blended ground does.
void deform(inout Vertex v) {
#ifdef VT_CHEAP
  v.custom = hub_patch_amount((vt_model * vec4(v.position, 1.0)).xz);
#endif
}

vec3 terrain_sample(vec3 p, vec3 n, float lush) {
  vec3 w = abs(n);
#ifdef VT_CHEAP
  vec2 q = w.y >= w.x && w.y >= w.z ? p.xz : w.x >= w.z ? p.zy : p.xy;
  vec3 a = texture(tex, q * near_scale).rgb;
  if (far_scale == near_scale) return a;
  return hub_patch_tint(a, lush);
#else
  w = pow(w, vec3(4.0));
  w /= max(w.x + w.y + w.z, 1e-4);
  vec3 a = texture(tex, p.zy * near_scale).rgb * w.x + texture(tex, p.xz * near_scale).rgb * w.y +
           texture(tex, p.xy * near_scale).rgb * w.z;
  if (far_scale == near_scale) return a;  // man-made ground keeps its pattern
  return hub_patches(a, p.xz);
#endif
}

void surface(inout Surface s) {
  vec3 c = terrain_sample(s.world_pos, s.normal, s.custom) * tint.rgb;
  c = hub_underwater(c, s.world_pos.y);
  flat_finish(s, vec4(c, 1.0));
  hub_deep(s, s.world_pos.y);
}
