// The stream drone: wood, brass and cloth in vertex colours with the face shade already in them.
// The propeller blades spin about their corner's hub (the second texture pair), each corner the
// way its first pair says; the pennant waves more toward its tip; the recording light (alpha 0)
// blinks red.
void deform(inout Vertex v) {
  if (v.uv.x > 0.75) {
    float dir = v.uv.y > 0.5 ? 1.0 : -1.0;
    float a = vt_time * 40.0 * dir;
    vec2 hub = v.uv2;
    vec2 p = v.position.xz - hub;
    float c = cos(a), s = sin(a);
    v.position.xz = hub + vec2(c * p.x - s * p.y, s * p.x + c * p.y);
  } else if (v.uv.x > 0.25) {
    v.position.x += sin(vt_time * 9.0 + v.uv.y * 60.0) * v.uv.y * 0.25;
  }
}

void surface(inout Surface s) {
  s.albedo = s.color.rgb;
  s.alpha = 1.0;
  s.roughness = 0.7;
  if (s.color.a < 0.5) {
    float blink = step(0.5, fract(vt_time * 0.8));
    s.emission = s.color.rgb * (0.4 + 2.0 * blink);
  }
}
