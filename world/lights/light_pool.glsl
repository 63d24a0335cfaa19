// A soft pool of warm light on the ground: strength in the vertex alpha, the unit-disc position in
// the texture coordinates (0 at the centre, 1 at the rim). Added over what lies beneath; faint by
// day, full at night (the lanterns carry the night level to it).
uniform vec4 warm = vec4(1.0, 0.62, 0.3, 1.0); // hint: color
uniform float gain = 0.4;
uniform float night = 1.0;

void surface(inout Surface s) {
  float r = clamp(length(s.uv), 0.0, 1.0);
  float fall = 1.0 - r * r;
  fall *= fall;
  s.unshaded = true;
  s.albedo = warm.rgb * s.color.rgb * gain * mix(0.2, 1.0, night) * s.color.a * fall;
  s.alpha = 1.0;
}
