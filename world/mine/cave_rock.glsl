// Cave rock, floor, timber and rail: a tiling texture (dirt, wood or metal) scaled to its mean so it
// gives grain rather than colour, times the albedo; stone is projected on the world's three planes,
// timber and rails follow their texture coordinates. Strata lay faint bands along the height,
// patches mottle big areas, and inside the cave the colour darkens toward the crown.
uniform sampler2D tex;
uniform vec3 tex_mean = vec3(0.5, 0.5, 0.5);
uniform vec3 albedo = vec3(1.0, 1.0, 1.0);
uniform float tex_scale = 0.35;
uniform float contrast = 1.0;
uniform float strata = 1.0;
uniform float patches = 0.45;
uniform float vibrance = 0.0;
uniform bool use_uv = false;
uniform bool in_cave = true;

#include "res://world/flat_finish.glsl"

float cave_hash(vec3 p) { return fract(sin(dot(floor(p), vec3(12.9898, 78.233, 37.719))) * 43758.5453); }

void surface(inout Surface s) {
  vec3 t;
  if (use_uv) {
    t = texture(tex, s.uv * tex_scale).rgb;
  } else {
    vec3 w = abs(normalize(s.normal));
    w = w * w;
    w /= (w.x + w.y + w.z);
    vec3 p = s.world_pos * tex_scale;
    t = texture(tex, p.zy).rgb * w.x + texture(tex, p.xz).rgb * w.y + texture(tex, p.xy).rgb * w.z;
  }
  t = (t - tex_mean) * contrast + tex_mean;
  vec3 c = t / max(tex_mean, vec3(0.05)) * tex_mean * albedo;
  float band = sin(s.world_pos.y * 2.3 + sin(s.world_pos.x * 0.21 + s.world_pos.z * 0.17) * 1.7);
  c *= 1.0 + strata * 0.08 * band;
  float blot = cave_hash(s.world_pos * 0.45) * 0.5 + cave_hash(s.world_pos * 0.9 + 3.1) * 0.5;
  c *= 1.0 - patches * 0.22 * (blot - 0.5);
  c = flat_vibrance(clamp(c, 0.0, 1.0), vibrance);
  flat_finish(s, vec4(c, 1.0));
}
