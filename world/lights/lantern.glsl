// Lanterns and their posts: vertex colours, lit plainly; the glowing glass (vertex alpha 0) burns
// warm, brighter at night, with a slow flicker that differs from lamp to lamp.
uniform float night = 0.0;

void surface(inout Surface s) {
  s.albedo = s.color.rgb;
  s.alpha = 1.0;
  s.roughness = 1.0;
  s.specular = 0.0;
  if (s.color.a < 0.5) {
    vec3 seed = floor(vt_model[3].xyz * 3.0);
    float flick = 0.92 + 0.08 * sin(vt_time * 7.3 + dot(seed, vec3(1.7, 3.1, 2.3)));
    // Hot near the middle of the glass, amber at its edges.
    float core = clamp(1.0 - length(s.local_pos.xz) * 0.9, 0.0, 1.0);
    vec3 glow = mix(vec3(1.0, 0.55, 0.16), vec3(1.0, 0.86, 0.52), core);
    s.unshaded = true;
    s.albedo = glow * mix(0.7, 1.25, night) * flick;
  }
}
