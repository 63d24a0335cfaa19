// Palms: the vertex colour times the texture (bark or half a frond, cut out at alpha_cut). Fronds
// sway in the breeze by their flex (0 at the base, 1 at the tip) and phase (the frond's number),
// both in the second texture coordinate. Far materials draw only between near_cull and far_cull.
// "flash" (per instance) whitens a palm while a hit shows. The near bark cuts nothing away and
// draws with "palm_solid.glsl": a shader that may discard loses the early depth test.
uniform sampler2D tex;
uniform float use_tex = 1.0;
uniform float alpha_cut = 0.0;
uniform float breeze = 0.0;
uniform float flash = 0.0;
uniform float gain = 1.0;  // lifts the texture's own darkness off the vertex colour

#include "res://world/flat_finish.glsl"
#include "res://world/trees/far_cull.glsl"

void deform(inout Vertex v) {
  if (far_fold(v)) return;
  float flex = v.uv2.x;
  if (breeze <= 0.0 || flex <= 0.0) return;
  vec3 w = (vt_model * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
  float t = vt_time * 1.4 + v.uv2.y * 1.7 + w.x * 0.21 + w.z * 0.17;
  float k = breeze * 4.0 * flex * flex;
  v.position += vec3(sin(t), -0.35 * abs(sin(t * 0.7)), cos(t * 0.8)) * k;
}

void surface(inout Surface s) {
  float d = length(vt_camera_pos - s.world_pos);
#ifndef PALM_SOLID
  if (far_cut(d)) discard;
#endif
  vec4 t = use_tex > 0.5 ? texture(tex, s.uv) : vec4(0.62, 0.62, 0.62, 1.0);
#ifndef PALM_SOLID
  // Far away the leaflets blur into the frond: the cut loosens so crowns stay full.
  if (alpha_cut > 0.0 && t.a * mix(1.0, 2.2, clamp(d / 90.0, 0.0, 1.0)) < alpha_cut) discard;
#endif
  vec3 c = s.color.rgb * t.rgb * gain;
  c = mix(c, vec3(1.0, 0.96, 0.9), clamp(flash, 0.0, 1.0) * 0.6);
  if (alpha_cut > 0.0) {
    // Fronds are seen from both sides and lit softly, as leaves let light through.
    vec3 n = normalize(s.normal);
    if (dot(n, s.view_dir) < 0.0) n = -n;
    s.normal = normalize(n + vec3(0.0, 0.8, 0.0));
    s.albedo = c;
    s.alpha = 1.0;
    s.roughness = 1.0;
    s.metallic = 0.0;
    s.specular = 0.0;
  } else {
    flat_finish(s, vec4(c, 1.0));
  }
}
