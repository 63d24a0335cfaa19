// Harbour kit pieces and walkways: one atlas of 4 x 4 layer tiles. The second texture coordinate's x
// names the layer; the first coordinate wraps inside that layer's tile (atlas coordinates on the
// pieces, world coordinates times a density on draped ground), so one material draws every layer.
uniform sampler2D tex;
uniform float k[42];  // per layer a colour factor (r, g, b)

#include "res://world/flat_finish.glsl"

void surface(inout Surface s) {
  int layer = clamp(int(s.uv2.x + 0.5), 0, 13);
  vec2 tile = vec2(float(layer % 4), float(layer / 4)) * 0.25;
  vec2 f = fract(s.uv * 4.0);
  vec3 t = texture(tex, tile + (0.02 + 0.96 * f) * 0.25).rgb;
  vec3 gain = vec3(k[layer * 3], k[layer * 3 + 1], k[layer * 3 + 2]);
  // An unset factor (a kit without "k") leaves the texture as it is.
  if (gain == vec3(0.0)) gain = vec3(1.0);
  flat_finish(s, vec4(s.color.rgb * t * gain, 1.0));
}
