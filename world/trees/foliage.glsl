// Leaf cards of broadleaf trees: six vertices at a card's centre spread into a square across the
// card's facing (the normal), of the size, turn and leaf (0 to 3, the tens of spin) in the tangent
// channel, swaying by its phase; the leaf is cut out of its quarter of the leaves texture. Far bark
// (card size 0) draws where it stands. Far materials draw only between near_cull and far_cull.
uniform sampler2D leaves;
#include "res://world/trees/far_cull.glsl"
uniform float sway = 0.04;

void deform(inout Vertex v) {
  if (far_fold(v)) return;
  float size = v.tangent.x;
  if (size <= 0.0) {
    v.uv = vec2(-1.0);
    return;
  }
  float leaf = floor(v.tangent.y / 10.0);
  float turn = v.tangent.y - leaf * 10.0;
  vec3 f = normalize(v.normal);
  vec3 t = normalize(cross(abs(f.y) > 0.95 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0), f));
  vec3 b = cross(f, t);
  vec2 c = (v.uv - 0.5) * size;
  c = vec2(c.x * cos(turn) - c.y * sin(turn), c.x * sin(turn) + c.y * cos(turn));
  float ph = v.tangent.z + vt_time * 1.2;
  v.position += t * c.x + b * c.y + vec3(sin(ph), 0.0, cos(ph * 0.9)) * sway * size;
  v.uv = (v.uv + vec2(mod(leaf, 2.0), floor(leaf / 2.0))) * 0.5;
}

void surface(inout Surface s) {
  if (far_cut(length(vt_camera_pos - s.world_pos))) discard;
  vec3 c = s.color.rgb;
  if (s.uv.x >= 0.0) {
    vec4 t = texture(leaves, s.uv);
    if (t.a < 0.5) discard;
    c *= 0.55 + 0.6 * t.rgb;
  }
  vec3 n = normalize(s.normal);
  if (dot(n, s.view_dir) < 0.0) n = -n;
  s.normal = normalize(n + vec3(0.0, 0.6, 0.0));
  s.albedo = c;
  s.alpha = 1.0;
  s.roughness = 1.0;
  s.metallic = 0.0;
  s.specular = 0.0;
}
