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
// Kit pieces: a pull of the whole colour, and of reddish colours only, towards a colour (keeping
// lightness); frost whitens faces that look up; sway is the wind weight of shaders that move leaves.
uniform vec4 recolor = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform float recolor_amt = 0.0;
uniform vec4 reds_to = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform float reds_amt = 0.0;
uniform float frost = 0.0;
uniform float sway = 0.0;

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
  if (recolor_amt > 0.0 || reds_amt > 0.0) {
    const vec3 luma = vec3(0.299, 0.587, 0.114);
    float l = dot(c.rgb, luma);
    if (recolor_amt > 0.0)
      c.rgb = mix(c.rgb, recolor.rgb * (l / max(dot(recolor.rgb, luma), 0.05)), recolor_amt);
    // Only true reds: green and blue well below red (wood and sand stay as they are).
    float red = smoothstep(0.4, 0.62, 1.0 - max(c.g, c.b) / max(c.r, 1e-3));
    if (reds_amt > 0.0) c.rgb = mix(c.rgb, reds_to.rgb * (l / max(dot(reds_to.rgb, luma), 0.05)), red * reds_amt);
  }
  if (frost > 0.0) c.rgb = mix(c.rgb, vec3(0.92, 0.95, 1.0), clamp(frost * 1.5 * smoothstep(0.3, 0.9, s.normal.y), 0.0, 1.0));
  flat_finish(s, c);
}
