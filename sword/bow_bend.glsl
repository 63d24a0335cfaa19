// A bow whose limbs bend as its string is drawn: "bend" 0..1 pulls the limb tips back toward the
// archer (+z) and a little in, more the farther out along the limb ("limb": grip to tip), so the
// model's own string-side shape deepens rather than a hinge. The model's vertex colours under its
// tiling texture and tint, in the faceted flat look.
uniform sampler2D albedo_tex;
uniform vec4 tint = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform float limb = 0.55;
uniform float bend = 0.0;

#include "res://world/flat_finish.glsl"

void deform(inout Vertex v) {
  float r = clamp(abs(v.position.y) / max(limb, 1e-3), 0.0, 1.0);
  float k = bend * r * r;
  v.position.z += 0.16 * k;
  v.position.y *= 1.0 - 0.07 * bend * r;
}

void surface(inout Surface s) {
  vec3 c = s.color.rgb * texture(albedo_tex, s.uv).rgb * tint.rgb;
  flat_finish(s, vec4(c, 1.0));
}
