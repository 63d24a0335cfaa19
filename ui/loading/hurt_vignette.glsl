// The hurt vignette: a red edge by hit points lost, a hit pulse, the death fade to black and the
// pale edge of a ghost death, over the whole view.
uniform float strength = 0.0;
uniform float flash = 0.0;
uniform float black = 0.0;
uniform float ghost = 0.0;
// The side a hit came from (x right, y up the screen for ahead), a unit vector; zero: all round.
uniform vec2 from_dir = vec2(0.0);

// Each corner of the quad goes to a corner of the view, far out, so the overlay covers the screen
// whatever its size or distance and the eye it is drawn for.
void deform(inout Vertex v) {
  vec2 ndc = vec2(v.uv.x * 2.0 - 1.0, 1.0 - v.uv.y * 2.0);
  vec4 world = inverse(vt_proj * vt_view) * vec4(ndc, 0.99, 1.0);
  v.position = (inverse(vt_model) * vec4(world.xyz / world.w, 1.0)).xyz;
}

void surface(inout Surface s) {
  vec2 p = s.uv * 2.0 - 1.0;
  // The clear middle is wider than it is tall.
  float d = length(vec2(0.85 * p.x, p.y));
  // The pulse of a hit from one side grows in from that side and leaves the far side clear.
  float toward = 1.0;
  if (dot(from_dir, from_dir) > 0.25) {
    vec2 q = vec2(0.85 * p.x, p.y);
    float c = dot(q / max(length(q), 1e-4), from_dir);
    toward = smoothstep(-0.25, 0.75, c);
  }
  float k = clamp(strength + 0.6 * flash * toward, 0.0, 1.0);
  float r = 1.15 - 0.8 * k;
  float e = smoothstep(r, r + 0.75, d) * (0.35 + 0.6 * k);
  float g = smoothstep(0.25, 1.35, d) * 0.55 * ghost + 0.12 * ghost;
  vec3 c = mix(vec3(0.75, 0.02, 0.02), vec3(0.62, 0.7, 0.76), ghost);
  s.unshaded = true;
  s.albedo = mix(c, vec3(0.0), black);
  s.alpha = clamp(max(max(e, black), g), 0.0, 1.0);
}
