// A kingdom island's blended ground (and its underwater skirt): four ground textures mixed by the
// per-vertex weights of sand, grass, rock and path, each tinted, and washed towards the biome's
// own colour where it gives one. Grain breaks a layer into fine light and dark speckles; shade
// darkens the faces that turn from the sky; slope_rock turns steep faces to rock (snowy islands).
uniform sampler2D t_sand;
uniform sampler2D t_grass;
uniform sampler2D t_rock;
uniform sampler2D t_path;
uniform vec3 tint_sand = vec3(1.0, 1.0, 1.0);
uniform vec3 tint_grass = vec3(1.0, 1.0, 1.0);
uniform vec3 tint_rock = vec3(1.0, 1.0, 1.0);
uniform vec3 tint_path = vec3(1.0, 1.0, 1.0);
uniform vec4 over_sand = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform vec4 over_grass = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform vec4 over_rock = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform vec4 over_path = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform vec4 wash = vec4(0.0, 0.0, 0.0, 0.0);
uniform vec2 grain = vec2(0.72, 0.7);
uniform vec3 shade = vec3(0.7, 0.7, 0.7);
uniform float slope_rock = 0.0;
uniform vec4 near_scale = vec4(0.25, 0.25, 0.25, 0.25);
uniform vec4 far_scale = vec4(0.06, 0.06, 0.06, 0.06);

// How much of a gentle slope's tilt its light shows.
const float GENTLE_TILT = 0.4;

#include "res://world/flat_finish.glsl"
#include "res://world/hub/water_tint.glsl"

vec3 layer(sampler2D t, vec3 p, vec3 tw, float near, float far, float dist) {
  // The far scale comes in with distance, at most half, so neither tiling reads as a pattern.
  float k = 0.5 * smoothstep(30.0, 150.0, dist);
  vec3 a = texture(t, p.zy * near).rgb * tw.x + texture(t, p.xz * near).rgb * tw.y + texture(t, p.xy * near).rgb * tw.z;
  vec3 b = texture(t, p.xz * far).rgb;
  return mix(a, b, k);
}

vec3 washed(vec3 c, vec4 over, float amount) {
  // The override keeps a little of the texture's light and dark but takes the biome's colour.
  float l = dot(c, vec3(0.3, 0.59, 0.11));
  return mix(c, over.rgb * (0.8 + 0.35 * l), amount);
}

void surface(inout Surface s) {
  vec4 w = max(s.color, vec4(0.0));
  vec3 n = normalize(s.normal);
  // Steep faces turn to rock on islands that ask for it.
  float steep = slope_rock * (1.0 - smoothstep(0.62, 0.86, n.y));
  w = mix(w, vec4(0.0, 0.0, 1.0, 0.0), steep);
  w /= max(w.x + w.y + w.z + w.w, 1e-4);
  vec3 p = s.world_pos;
  vec3 tw = pow(abs(n), vec3(4.0));
  tw /= max(tw.x + tw.y + tw.z, 1e-4);
  float dist = length(s.world_pos - vt_camera_pos);
  vec3 c = vec3(0.0);
  if (w.x > 0.01) c += w.x * washed(layer(t_sand, p, tw, near_scale.x, far_scale.x, dist) * tint_sand, over_sand, wash.x);
  if (w.y > 0.01) c += w.y * washed(hub_patches(layer(t_grass, p, tw, near_scale.y, far_scale.y, dist) * tint_grass, p.xz), over_grass, wash.y);
  if (w.z > 0.01) c += w.z * washed(layer(t_rock, p, tw, near_scale.z, far_scale.z, dist) * tint_rock, over_rock, wash.z);
  if (w.w > 0.01) c += w.w * washed(layer(t_path, p, tw, near_scale.w, far_scale.w, dist) * tint_path, over_path, wash.w);
  // Grain: fine speckles, stronger on the sand and grass layers.
  float g = hub_hash(floor(p.xz * 3.1)) - 0.5;
  c *= 1.0 + g * (1.0 - grain.x) * (w.x + w.y) + g * (1.0 - grain.y) * 0.5 * (w.z + w.w);
  // Faces turned from the sky take the shade colour.
  c *= mix(shade, vec3(1.0), clamp(n.y, 0.0, 1.0));
  c = hub_underwater(c, p.y);
  flat_finish(s, vec4(c, 1.0));
  // Gentle ground is lit by its smooth normal, its tilt softened: the ground's low rolls and swell
  // are regular waves a few metres to fifteen metres long, and lit by their full tilt (or each 2 m
  // face by its own) they read as a lattice of light and dark lumps across a whole plain. Slopes and
  // cliffs keep their facets and their full light.
  vec3 soft = normalize(vec3(n.x * GENTLE_TILT, n.y, n.z * GENTLE_TILT));
  s.normal = normalize(mix(s.normal, soft, smoothstep(0.8, 0.94, n.y)));
  hub_deep(s, p.y);
}
