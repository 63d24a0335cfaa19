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

// w: the three projections' weights. The cheap form takes the texture once, along the axis the
// face looks most down (the seams it leaves on slopes are narrow, as the weights are steep).
vec3 blend_tex(sampler2D t, vec3 p, vec3 w, float near) {
#ifdef VT_CHEAP
  vec2 q = w.y >= w.x && w.y >= w.z ? p.xz : w.x >= w.z ? p.zy : p.xy;
  return texture(t, q * near).rgb;
#else
  return texture(t, p.zy * near).rgb * w.x + texture(t, p.xz * near).rgb * w.y + texture(t, p.xy * near).rgb * w.z;
#endif
}

// The cheap form reckons the patches' pattern at the corners (the custom value) and lets it run
// across the face: the pattern is tens of metres wide, the faces a metre or two.
void deform(inout Vertex v) {
#ifdef VT_CHEAP
  vec3 p = local_map ? v.position : (vt_model * vec4(v.position, 1.0)).xyz;
  v.custom = hub_patch_amount(p.xz);
#endif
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
#ifdef VT_CHEAP
  vec3 tw = abs(n);  // only which axis leads matters
#else
  vec3 tw = pow(abs(n), vec3(4.0));
  tw /= max(tw.x + tw.y + tw.z, 1e-4);
#endif
  vec3 c = vec3(0.0);
  if (w.x > 0.01) c += w.x * blend_tex(t_sand, p, tw, near_scale.x) * tint_sand.rgb;
#ifdef VT_CHEAP
  // One patch pattern for grass and rock alike, from the corners.
  vec3 green = vec3(0.0);
  if (w.y > 0.01) green += w.y * blend_tex(t_grass, p, tw, near_scale.y) * tint_grass.rgb;
  if (w.z > 0.01) green += w.z * blend_tex(t_rock, p, tw, near_scale.z) * tint_rock.rgb;
  c += hub_patch_tint(green, s.custom);
#else
  if (w.y > 0.01) c += w.y * hub_patches(blend_tex(t_grass, p, tw, near_scale.y) * tint_grass.rgb, p.xz);
  if (w.z > 0.01) c += w.z * hub_patches(blend_tex(t_rock, p, tw, near_scale.z) * tint_rock.rgb, p.xz * 0.7);
#endif
  if (w.w > 0.01) c += w.w * blend_tex(t_path, p, tw, near_scale.w) * tint_path.rgb;
  c = hub_underwater(c, s.world_pos.y);
  flat_finish(s, vec4(c, 1.0));
  hub_deep(s, s.world_pos.y);
}
