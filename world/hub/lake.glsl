// The mountain lake: clear green-blue water, light over the shallows by the bank and deep in the
// middle, ripples drifting towards the lip and foam where the water spills. Until the shore map is
// baked (bank_map, area) it is drawn at one middle depth.
uniform vec4 shallow = vec4(0.36, 0.78, 0.79, 0.5); // hint: color
uniform vec4 deep = vec4(0.1, 0.42, 0.55, 0.85); // hint: color
uniform sampler2D bank_map;
uniform vec4 area = vec4(0.0, 0.0, 0.0, 0.0);
uniform float bank_max = 12.0;
uniform vec2 drift = vec2(0.0, 0.0);
uniform vec2 impact_a = vec2(0.0, 0.0);
uniform vec2 impact_b = vec2(0.0, 0.0);
uniform float impact_reach = 4.0;

float lake_segment(vec2 p, vec2 a, vec2 b) {
  vec2 d = b - a;
  float t = clamp(dot(p - a, d) / max(dot(d, d), 1e-6), 0.0, 1.0);
  return length(p - (a + d * t));
}

void surface(inout Surface s) {
  vec2 p = s.world_pos.xz;
  float bank = 0.5;
  if (area.z > 0.0 && area.w > 0.0) bank = texture(bank_map, (p - area.xy) / area.zw).r;
  vec2 q = p - drift * vt_time * 0.6;
  float r = sin(q.x * 0.9 + vt_time * 0.7) * sin(q.y * 0.8 - vt_time * 0.5);
  float d = smoothstep(0.0, 0.6, bank);
  vec4 c = mix(shallow, deep, d);
  float foam = 0.0;
  if (impact_reach > 0.0 && impact_a != impact_b)
    foam = 1.0 - smoothstep(0.0, impact_reach, lake_segment(p, impact_a, impact_b));
  s.albedo = mix(c.rgb + vec3(0.05) * max(r, 0.0), vec3(0.93, 0.96, 0.95), foam * 0.6);
  s.alpha = mix(c.a, 0.9, foam);
  s.normal = normalize(vec3(0.03 * r, 1.0, 0.02 * r));
  s.roughness = 0.35;
  s.metallic = 0.0;
  s.specular = 0.4;
}
