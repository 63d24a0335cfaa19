// The bent leaf blades of broadleaf clumps: vertex colours, lit from either side, the tips
// (texture v towards 1) swaying a little.
uniform float sway = 0.03;

void deform(inout Vertex v) {
  vec3 w = (vt_model * vec4(v.position, 1.0)).xyz;
  float ph = vt_time * 1.3 + w.x * 0.4 + w.z * 0.3;
  v.position += vec3(sin(ph), 0.0, cos(ph * 0.8)) * sway * v.uv.y * v.uv.y;
}

void surface(inout Surface s) {
  vec3 n = normalize(s.normal);
  if (dot(n, s.view_dir) < 0.0) n = -n;
  s.normal = n;
  s.albedo = s.color.rgb;
  s.alpha = 1.0;
  s.roughness = 1.0;
  s.metallic = 0.0;
  s.specular = 0.0;
}
