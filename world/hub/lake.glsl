// The mountain lake: clear green-blue water over its bed, a slow ripple of light on it.
uniform vec4 shallow = vec4(0.36, 0.78, 0.79, 0.55); // hint: color
uniform vec4 deep = vec4(0.12, 0.44, 0.56, 0.8); // hint: color

void surface(inout Surface s) {
  vec2 p = s.world_pos.xz;
  float r = sin(p.x * 0.9 + vt_time * 0.7) * sin(p.y * 0.8 - vt_time * 0.5);
  vec3 c = mix(shallow.rgb, deep.rgb, 0.5 + 0.1 * r);
  s.albedo = c + vec3(0.05) * max(r, 0.0);
  s.alpha = mix(shallow.a, deep.a, 0.5);
  s.normal = normalize(vec3(0.03 * r, 1.0, 0.02 * r));
  s.roughness = 0.35;
  s.metallic = 0.0;
  s.specular = 0.4;
}
