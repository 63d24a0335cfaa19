// The gem swords' swing trail: a ribbon between two rings of world points, the blade's base ("pa")
// and its tip ("pb") over the last frames, newest first. Each vertex of the shared strip names its
// ring point by its texture coordinates (x the age, y 0 base and 1 tip). Brightest at the newest
// edge near the tip, fading with age and with "fade" (the swing's flare); blended over the scene.
uniform vec4 col = vec4(1.0, 0.6, 0.2, 1.0); // hint: color
uniform vec4 col2 = vec4(0.9, 0.1, 0.05, 1.0); // hint: color
uniform float pa[42];
uniform float pb[42];
uniform float fade = 0.0;

void deform(inout Vertex v) {
  int i = int(clamp(v.uv.x + 0.5, 0.0, 13.0));
  vec3 a = vec3(pa[i * 3], pa[i * 3 + 1], pa[i * 3 + 2]);
  vec3 b = vec3(pb[i * 3], pb[i * 3 + 1], pb[i * 3 + 2]);
  v.position = mix(a, b, clamp(v.uv.y, 0.0, 1.0));
}

void surface(inout Surface s) {
  float age = clamp(s.uv.x / 13.0, 0.0, 1.0);
  float along = clamp(s.uv.y, 0.0, 1.0);
  float life = (1.0 - age) * (1.0 - age);
  float edge = smoothstep(0.0, 0.35, along);
  vec3 c = mix(col2.rgb, col.rgb, along * (1.0 - age));
  s.unshaded = true;
  s.albedo = c;
  s.alpha = 0.75 * life * edge * fade;
}
