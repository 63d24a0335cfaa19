// Motes: tiny quads turned to the camera, drifting a little round their points. By day faint pale
// dust; by night warm glowing specks. Snow is white and reads by day and night alike.
uniform float snow = 0.0;
uniform float night = 0.0;
uniform vec4 dust_color = vec4(0.95, 0.92, 0.78, 1.0); // hint: color
uniform vec4 glow_color = vec4(1.0, 0.78, 0.32, 1.0); // hint: color
uniform vec4 snow_color = vec4(0.95, 0.97, 1.0, 1.0); // hint: color

void deform(inout Vertex v) {
  vec3 right = vec3(vt_view[0][0], vt_view[1][0], vt_view[2][0]);
  vec3 up = vec3(vt_view[0][1], vt_view[1][1], vt_view[2][1]);
  vec4 r = v.instance_custom;
  float t = vt_time * (0.25 + 0.2 * r.z);
  // Snow falls through a few metres and starts again; dust wanders within a metre.
  vec3 drift = snow > 0.5 ? vec3(sin(t + r.x * 6.28) * 0.4, -mod(vt_time * 0.6 + r.y * 5.0, 5.0) + 2.5, cos(t + r.z * 6.28) * 0.4)
                          : vec3(sin(t + r.x * 6.28), sin(t * 0.7 + r.y * 6.28) * 0.5, cos(t * 0.8 + r.z * 6.28)) * 0.8;
  v.position = right * v.position.x + up * v.position.y + drift;
}

void surface(inout Surface s) {
  vec2 d = s.uv * 2.0 - 1.0;
  float a = clamp(1.0 - dot(d, d), 0.0, 1.0);
  vec3 c = mix(dust_color.rgb * 0.35, glow_color.rgb * 1.6, night);
  c = mix(c, snow_color.rgb, snow);
  s.unshaded = true;
  s.albedo = c * a;
  s.alpha = a;
}
