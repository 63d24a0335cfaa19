// The open sea around the hub: clear enough near the shore to show the sand under it (the ground
// takes the water's colour with depth), with a slow swell of light on top.
uniform vec4 colour = vec4(0.14, 0.5, 0.62, 0.5); // hint: color

void surface(inout Surface s) {
  vec2 p = s.world_pos.xz;
  float w = sin(p.x * 0.21 + vt_time * 0.9) * sin(p.y * 0.17 - vt_time * 0.6) +
            0.5 * sin((p.x + p.y) * 0.43 + vt_time * 1.3);
  s.albedo = colour.rgb + vec3(0.03) * w;
  float far = clamp(length(s.world_pos - vt_camera_pos) / 400.0, 0.0, 1.0);
  s.alpha = mix(colour.a, 0.95, far);
  s.normal = normalize(vec3(0.04 * w, 1.0, 0.03 * w));
  s.roughness = 0.3;
  s.metallic = 0.0;
  s.specular = 0.5;
}
