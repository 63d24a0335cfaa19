// The cave mouth seen from inside: daylight filling the tunnel's start, brightest at its middle and
// fading out at the rim, so the way out reads from the far end of the entry.
uniform vec4 day = vec4(1.0, 0.96, 0.85, 1.0); // hint: color

void surface(inout Surface s) {
  vec2 q = (s.uv - vec2(0.5)) * 2.0;
  float fall = 1.0 - clamp(length(q * vec2(1.0, 0.9)), 0.0, 1.0);
  s.unshaded = true;
  s.albedo = day.rgb * (0.6 + 0.6 * fall);
  s.alpha = smoothstep(0.0, 0.5, fall);
}
