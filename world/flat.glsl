// Flat look: one colour per face, from the albedo (optionally textured, by UV or triplanar), lit
// plainly with no shine.
uniform vec4 albedo = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform sampler2D tex;
uniform bool use_tex = false;
uniform bool use_vertex = false;  // vertex colours multiply the albedo
uniform int triplanar = 0;        // 0 by UV, 1 object space, 2 world space
uniform float tri_scale = 1.0;
uniform vec2 uv_scale = vec2(1.0, 1.0);
uniform float vibrance = 0.0;     // extra saturation

#include "flat_finish.glsl"

vec4 flat_triplanar(vec3 p, vec3 n) {
  vec3 w = abs(n);
  w /= max(w.x + w.y + w.z, 1e-4);
  p *= tri_scale;
  return texture(tex, p.zy) * w.x + texture(tex, p.xz) * w.y + texture(tex, p.xy) * w.z;
}

void surface(inout Surface s) {
  vec4 c = albedo;
  if (use_vertex) c *= s.color;
  if (use_tex) {
    if (triplanar == 2) c *= flat_triplanar(s.world_pos, s.normal);
    else if (triplanar == 1) c *= flat_triplanar(s.local_pos, s.local_normal);
    else c *= texture(tex, s.uv * uv_scale);
  }
  c.rgb = flat_vibrance(c.rgb, vibrance);
  flat_finish(s, c);
}
