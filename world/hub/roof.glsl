// Roof tiles laid from the ridge: rows run along the ridge and step down the slopes, so every roof
// reads the same way whatever its turn.
uniform sampler2D tex;
uniform float tiles_per_metre = 0.2;
uniform vec2 ridge_point = vec2(0.0, 0.0);
uniform vec2 ridge_dir = vec2(1.0, 0.0);
uniform float baked = 0.0;

#include "res://world/flat_finish.glsl"

void surface(inout Surface s) {
  vec2 d = s.world_pos.xz - ridge_point;
  float along = dot(d, ridge_dir);
  float across = abs(dot(d, vec2(-ridge_dir.y, ridge_dir.x)));
  vec3 c = texture(tex, vec2(along, across) * tiles_per_metre * 2.0).rgb;
  flat_finish(s, vec4(c, 1.0));
}
