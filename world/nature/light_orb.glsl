// The head light's ball: a pale glowing pearl, brightest where it faces the eye.
uniform vec4 core_color = vec4(0.96, 0.97, 1.0, 1.0); // hint: color
uniform vec4 rim_color = vec4(0.62, 0.70, 0.86, 1.0); // hint: color

void surface(inout Surface s) {
  float facing = clamp(dot(normalize(s.normal), s.view_dir), 0.0, 1.0);
  s.unshaded = true;
  s.albedo = mix(rim_color.rgb, core_color.rgb, facing * facing);
  s.alpha = 1.0;
}
