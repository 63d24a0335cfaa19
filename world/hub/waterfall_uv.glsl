// Falling water: streaks that run down the texture's v (0 at the top, 1 at the foot), thickening
// into foam at the foot.
uniform vec4 water = vec4(0.55, 0.82, 0.86, 0.8); // hint: color
uniform vec4 foam = vec4(0.95, 0.97, 0.95, 0.95); // hint: color
uniform float speed = 0.9;

void surface(inout Surface s) {
  float v = s.uv.y;
  float streak = fract(s.uv.x * 7.0 + sin(s.uv.x * 23.0) * 0.3);
  float flow = fract(v * 3.0 - vt_time * speed + streak * 0.7);
  float white = smoothstep(0.6, 1.0, flow) * 0.6 + smoothstep(0.75, 1.0, v);
  vec4 c = mix(water, foam, clamp(white, 0.0, 1.0));
  s.albedo = c.rgb;
  s.alpha = c.a;
  s.roughness = 0.6;
  s.metallic = 0.0;
  s.specular = 0.2;
  s.emission = c.rgb * 0.12;
}
