// Blended ground: sand, grass, rock and path textures mixed by the baked weight map, so the four
// looks run into each other. Every copy differs only in `own`, its kind, which wins where the map
// has no say (outside it, or before it is baked).
uniform sampler2D t_sand;
uniform sampler2D t_grass;
uniform sampler2D t_rock;
uniform sampler2D t_path;
uniform vec4 tint_sand = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform vec4 tint_grass = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform vec4 tint_rock = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform vec4 tint_path = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform vec4 near_scale = vec4(0.25, 0.25, 0.25, 0.25);
uniform vec4 far_scale = vec4(0.0625, 0.0625, 0.0625, 0.0625);
uniform bool local_map = false;
uniform vec4 own = vec4(0.0, 1.0, 0.0, 0.0);
uniform sampler2D weights;
uniform vec4 map_rect = vec4(0.0, 0.0, 0.0, 0.0);
uniform float baked = 0.0;

#include "res://world/flat_finish.glsl"
#include "water_tint.glsl"

vec3 blend_tex(sampler2D t, vec3 p, vec3 n, float near, float far) {
  vec3 w = pow(abs(n), vec3(4.0));
  w /= max(w.x + w.y + w.z, 1e-4);
  vec3 a = texture(t, p.zy * near).rgb * w.x + texture(t, p.xz * near).rgb * w.y + texture(t, p.xy * near).rgb * w.z;
  return a;
}

void surface(inout Surface s) {
  vec3 p = local_map ? s.local_pos : s.world_pos;
  vec4 w = own;
  if (map_rect.z > 0.0 && map_rect.w > 0.0) {
    vec2 uv = (p.xz - map_rect.xy) / map_rect.zw;
    if (all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)))) {
      vec4 m = texture(weights, uv);
      // Steep faces keep more of their own kind: a cliff stays rock where the map says grass above.
      float steep = 1.0 - smoothstep(0.55, 0.8, abs(s.normal.y));
      // Paving keeps most of its own look; the map only softens its edges.
      w = mix(m, own, own.w > 0.5 ? 0.9 : max(0.12, steep));
    }
  }
  w /= max(w.x + w.y + w.z + w.w, 1e-4);
  vec3 n = local_map ? s.local_normal : s.normal;
  vec3 c = vec3(0.0);
  if (w.x > 0.01) c += w.x * blend_tex(t_sand, p, n, near_scale.x, far_scale.x) * tint_sand.rgb;
  if (w.y > 0.01) c += w.y * hub_patches(blend_tex(t_grass, p, n, near_scale.y, far_scale.y) * tint_grass.rgb, p.xz);
  if (w.z > 0.01) c += w.z * hub_patches(blend_tex(t_rock, p, n, near_scale.z, far_scale.z) * tint_rock.rgb, p.xz * 0.7);
  if (w.w > 0.01) c += w.w * blend_tex(t_path, p, n, near_scale.w, far_scale.w) * tint_path.rgb;
  c = hub_underwater(c, s.world_pos.y);
  flat_finish(s, vec4(c, 1.0));
  hub_deep(s, s.world_pos.y);
}
