// Kit window glass: a cool blue pane that lightens towards grazing views, as a window catching the
// sky does, and glows a little so windows read from afar.
uniform vec4 albedo = vec4(0.42, 0.62, 0.78, 1.0); // hint: color

#include "res://world/flat_finish.glsl"

void surface(inout Surface s) {
  float facing = clamp(dot(normalize(s.normal), normalize(s.view_dir)), 0.0, 1.0);
  vec3 c = mix(vec3(0.85, 0.93, 1.0), albedo.rgb, facing);
  flat_finish(s, vec4(c, 1.0));
  s.emission = c * 0.15;
}
