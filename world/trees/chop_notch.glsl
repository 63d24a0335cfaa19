// The notch an axe cuts into a palm: two strips across the trunk (x across, y up, +z out of the
// bark, the trunk's axis "radius" behind the origin). The upper strip runs from the bark "up_h"
// above the centre line down into the cut, the lower from the cut out to the bark "down_h" below;
// both close to a point at the sides, so the cut is a lens that deepens with "depth". The trunk
// stands in front of the cut's faces, so each corner is drawn pulled toward the eye along its own
// view ray: it stays where it is on screen and shows through the bark it was cut into.
uniform sampler2D tex;
uniform float width = 0.5;
uniform float up_h = 0.1;
uniform float down_h = 0.05;
uniform float depth = 0.0;
uniform float radius = 0.3;
uniform float flash = 0.0;

#include "res://world/flat_finish.glsl"

void deform(inout Vertex v) {
  float u = v.uv.x;           // -0.5 .. 0.5 across
  float row = v.uv.y;         // 0 top rim, 1 and 2 the cut's floor, 3 bottom rim
  float across = clamp(1.0 - 4.0 * u * u, 0.0, 1.0);
  float lens = sqrt(across);
  float x = u * width;
  float r = max(radius, 0.01);
  float bark = sqrt(max(r * r - x * x, 0.0)) - r;  // the trunk's surface behind the origin
  float y = 0.0;
  float z = bark;
  if (row < 0.5) {
    y = up_h * lens;
  } else if (row > 2.5) {
    y = -down_h * lens;
  } else {
    z = bark - depth * across;
  }
  vec3 p = vec3(x, y, z);
  // Toward the eye, along the view ray, by enough to clear the bark in front of the cut.
  vec3 eye = (inverse(vt_model) * vec4(vt_camera_pos, 1.0)).xyz;
  vec3 to_eye = eye - p;
  float l = length(to_eye);
  float pull = min(depth + 0.02 + r * 0.35, l * 0.5);
  if (l > 1e-4) p += to_eye / l * pull;
  v.position = p;
  v.normal = row > 0.5 && row < 2.5 ? vec3(0.0, 0.0, 1.0) : (row < 0.5 ? vec3(0.0, -0.6, 0.8) : vec3(0.0, 0.6, 0.8));
}

void surface(inout Surface s) {
  // Fresh wood, darker where the cut is deep.
  vec4 t = texture(tex, vec2(s.uv.x * 2.0, s.uv.y * 0.35));
  float inner = 1.0 - abs(s.uv.y - 1.5) / 1.5;
  vec3 c = t.rgb * vec3(1.2, 1.0, 0.74) * mix(1.0, 0.55, clamp(inner, 0.0, 1.0));
  c = mix(c, vec3(1.0, 0.96, 0.88), clamp(flash, 0.0, 1.0) * 0.5);
  flat_finish(s, vec4(c, 1.0));
}
