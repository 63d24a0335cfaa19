// Cloud puffs: faceted, coloured between the shaded and the lit side by how each face turns to the
// sun or moon. The colours arrive as linear globals and are drawn in display colour.
uniform vec3 cloud_lit = vec3(1.0, 1.0, 0.956);
uniform vec3 cloud_shade = vec3(0.42, 0.57, 0.87);
uniform vec3 sky_sun = vec3(0.0, 0.944, 0.33);

#include "flat_finish.glsl"

void surface(inout Surface s) {
  flat_finish(s, vec4(1.0));
  vec3 n = normalize(s.normal);
  float lit = dot(n, normalize(sky_sun)) * 0.6 + n.y * 0.4;
  vec3 lin = mix(cloud_shade, cloud_lit, smoothstep(-0.35, 0.75, lit));
  // Seen against the sun or moon, the puff's edge glows with the lit colour.
  float toward = max(dot(-s.view_dir, normalize(sky_sun)), 0.0);
  lin = mix(lin, cloud_lit, pow(toward, 6.0) * 0.55);
  s.unshaded = true;
  s.albedo = pow(max(lin, vec3(0.0)), vec3(1.0 / 2.2));
  s.alpha = 1.0;
}
