// Falling and flowing water for the sky island's stream, the giant column and the floating rock's
// sheet: bright lanes of foam that run along v (0 where the water starts, 1 where it ends), over a
// clear blue body. "rep" is how often the pattern repeats along the flow, "lanes" how many streaks
// lie across; "fade_len" fades the column out over its top fraction, "fade_end" the sheet's foot.
uniform float rep = 3.0;
uniform float lanes = 9.0;
uniform float fade_len = 0.0;
uniform float fade_end = 0.0;
uniform float speed = 0.6;
uniform vec4 deep = vec4(0.32, 0.66, 0.92, 0.82); // hint: color
uniform vec4 foam = vec4(0.94, 0.98, 1.0, 0.95); // hint: color

void surface(inout Surface s) {
  float u = s.uv.x;
  float v = s.uv.y;
  float lane = floor(u * lanes);
  float jitter = fract(sin(lane * 12.9898) * 43758.5453);
  float across = abs(fract(u * lanes) - 0.5) * 2.0;
  float flow = fract(v * rep - vt_time * speed * (0.8 + 0.4 * jitter) + jitter);
  float streak = smoothstep(0.55, 0.95, flow) * (1.0 - smoothstep(0.55, 0.95, across));
  float edge = smoothstep(0.85, 1.0, abs(u - 0.5) * 2.0);
  float white = clamp(streak * 0.8 + edge * 0.5, 0.0, 1.0);
  vec4 c = mix(deep, foam, white);
  float a = c.a;
  if (fade_len > 0.0) a *= smoothstep(0.0, fade_len, v);
  if (fade_end > 0.0) a *= 1.0 - smoothstep(1.0 - fade_end, 1.0, v);
  s.unshaded = true;
  s.albedo = c.rgb;
  s.alpha = a;
}
