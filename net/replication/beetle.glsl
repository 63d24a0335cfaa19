// Bug-hunter beetle: polished metal with a rim of light round its edges and a glow of its own, so a
// beetle the size of a thumbnail still reads on a head from across the room. The sky's reflection
// is faked with a fixed up-facing sheen, since there is no environment map to mirror.
uniform vec4 base = vec4(1.0, 1.0, 1.0, 1.0); // hint: color
uniform float metal = 0.0;
uniform float rough = 0.5;
uniform float rim = 0.0;
uniform float rim_tint = 0.0;
uniform vec4 glow = vec4(0.0, 0.0, 0.0, 1.0); // hint: color

void surface(inout Surface s) {
  vec3 n = normalize(s.normal);
  vec3 v = normalize(s.view_dir);
  s.albedo = base.rgb;
  s.alpha = 1.0;
  s.metallic = clamp(metal, 0.0, 1.0);
  s.roughness = clamp(rough, 0.04, 1.0);
  s.specular = 0.5;
  float facing = clamp(dot(n, v), 0.0, 1.0);
  float edge = pow(1.0 - facing, 3.0);
  vec3 rim_colour = mix(vec3(1.0), base.rgb, clamp(rim_tint, 0.0, 1.0));
  float sky = 0.35 + 0.4 * clamp(n.y * 0.5 + 0.5, 0.0, 1.0);
  vec3 sheen = base.rgb * s.metallic * sky * mix(1.0, 0.6, s.roughness);
  s.emission = glow.rgb + sheen + rim_colour * rim * edge * 0.8;
}
