// Merged props: the vertex colour's rgb is the prop's colour and its alpha the material class
// (wood 0, metal 0.5, stone 1), which picks a class texture and its gain; texture coordinates are
// box-projected on the unit mesh. The size class (custom channel) makes small and tiny props'
// texture fainter still, so their colour reads from afar.
uniform sampler2D wood_tex;
uniform sampler2D metal_tex;
uniform sampler2D stone_tex;
uniform vec3 wood_k = vec3(1.0, 1.0, 1.0);
uniform vec3 metal_k = vec3(1.0, 1.0, 1.0);
uniform vec3 stone_k = vec3(1.0, 1.0, 1.0);

#include "res://world/flat_finish.glsl"

void surface(inout Surface s) {
  vec3 t;
  if (s.color.a < 0.25) t = texture(wood_tex, s.uv).rgb * wood_k;
  else if (s.color.a < 0.75) t = texture(metal_tex, s.uv).rgb * metal_k;
  else t = texture(stone_tex, s.uv).rgb * stone_k;
  // The class textures give grain, not colour: the prop's own colour must read from afar.
  t = mix(vec3(1.0), t, 0.55 * (1.0 - clamp(s.custom, 0.0, 1.0) * 0.6));
  flat_finish(s, vec4(s.color.rgb * t, 1.0));
}
