// The burst of a shattered vase: one mesh of every shard, each vertex carrying its shard's centre
// (colour rgb, in the model's frame) and one random number (colour a). As "t" (seconds since the
// break) grows, each shard flies out from the vase's axis and up, tumbles, falls to "floor_y" and
// lies there, then sinks away before the burst is hidden at 2.2 s.
uniform sampler2D tex;
uniform vec4 tint = vec4(0.76, 0.45, 0.28, 1.0);
uniform float vase_scale = 1.0;
uniform float floor_y = 0.0;
uniform float t = 0.0;

#include "res://world/flat_finish.glsl"

mat3 turn(vec3 axis, float a) {
  float c = cos(a), s = sin(a);
  vec3 k = normalize(axis);
  return mat3(c + k.x * k.x * (1.0 - c), k.y * k.x * (1.0 - c) + k.z * s, k.z * k.x * (1.0 - c) - k.y * s,
              k.x * k.y * (1.0 - c) - k.z * s, c + k.y * k.y * (1.0 - c), k.z * k.y * (1.0 - c) + k.x * s,
              k.x * k.z * (1.0 - c) + k.y * s, k.y * k.z * (1.0 - c) - k.x * s, c + k.z * k.z * (1.0 - c));
}

void deform(inout Vertex v) {
  vec3 centre = v.color.rgb;
  float r = v.color.a;
  vec2 out_dir = centre.xz;
  float l = length(out_dir);
  out_dir = l > 1e-4 ? out_dir / l : vec2(cos(r * 6.283), sin(r * 6.283));
  // Speeds in metres a second, turned into the model's own units.
  float k = 1.0 / max(vase_scale, 1e-3);
  float speed = (0.45 + 0.8 * r) * k;
  float up = (0.7 + 1.3 * fract(r * 7.31)) * k;
  float g = 9.8 * k;
  // The time the shard is in the air before it lands on the floor below its start.
  float h = max(centre.y - floor_y, 0.0);
  float land = (up + sqrt(up * up + 2.0 * g * h)) / g;
  float ta = min(t, land);
  vec3 at = centre + vec3(out_dir.x, 0.0, out_dir.y) * speed * ta + vec3(0.0, up * ta - 0.5 * g * ta * ta, 0.0);
  // Sliding a little on the floor after landing.
  float slide = max(t - land, 0.0);
  at += vec3(out_dir.x, 0.0, out_dir.y) * speed * 0.25 * (1.0 - exp(-slide * 4.0)) / 4.0;
  float spin = (6.0 + 10.0 * r) * ta;
  mat3 m = turn(vec3(out_dir.y, 0.6 + r, -out_dir.x), spin);
  vec3 local = m * (v.position - centre);
  // Lying shards settle flat; after 1.6 s they sink into the floor.
  float sink = clamp((t - 1.6) / 0.6, 0.0, 1.0);
  at.y = max(at.y, floor_y + 0.02 * k) - sink * 0.2 * k;
  v.position = at + local;
  v.normal = m * v.normal;
}

void surface(inout Surface s) {
  vec4 c = texture(tex, s.uv);
  vec3 base = (c.r + c.g + c.b) > 0.01 ? c.rgb * tint.rgb : tint.rgb;
  flat_finish(s, vec4(base, 1.0));
}
