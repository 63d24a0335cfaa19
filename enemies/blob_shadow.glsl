// A soft round blob under a foe (and, placed in the world, a pounce's landing mark): the colour at
// 0.4 opacity, fading out from 35 % of the radius to the rim.
uniform vec4 tint = vec4(0.02, 0.05, 0.12, 1.0); // hint: color
uniform float strength = 0.4;

void surface(inout Surface s) {
  float d = length(s.uv - vec2(0.5)) * 2.0;
  s.albedo = tint.rgb;
  s.alpha = strength * (1.0 - smoothstep(0.35, 1.0, d));
  s.unshaded = true;
}
