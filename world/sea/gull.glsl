// Gulls: each instance is one bird of a flock that circles the hub. Its instance offset is its place
// in the flock's V (+z towards the leader's heading); its custom data is the flock's start angle,
// radius, height and speed. The quad turns to the camera and draws a flapping gull's outline,
// kept from shrinking below a pixel or two far out, so the flocks read against the sky from the shore.
uniform float sea_light = 1.0;

void deform(inout Vertex v) {
  vec4 f = v.instance_custom;
  vec3 offset = v.origin - vt_model[3].xyz;
  float a = f.x + vt_time * f.w / max(f.y, 1.0);
  vec3 centre = vec3(cos(a) * f.y, f.z, -sin(a) * f.y);
  // Flying anticlockwise seen from above: the heading is the circle's tangent.
  vec3 fwd = vec3(-sin(a), 0.0, -cos(a));
  vec3 side = vec3(-fwd.z, 0.0, fwd.x);
  float seed = fract(sin(dot(offset, vec3(12.9898, 78.233, 37.719))) * 43758.5453);
  vec3 bird = centre + side * offset.x + fwd * offset.z + vec3(0.0, offset.y + sin(vt_time * 0.6 + seed * 6.28) * 1.2, 0.0);
  vec3 right = vec3(vt_view[0][0], vt_view[1][0], vt_view[2][0]);
  vec3 up = vec3(vt_view[0][1], vt_view[1][1], vt_view[2][1]);
  float size = max(1.6, length(bird - vt_camera_pos) * 0.0045);
  // The instance's own offset is added after this: take it off again.
  v.position = bird - offset + (right * v.position.x + up * v.position.y * 0.5) * size;
  v.custom = seed;
}

void surface(inout Surface s) {
  // The wing line: the inner wing rises to the elbow, the outer wing bends back down, both beating.
  vec2 p = vec2(s.uv.x - 0.5, 0.5 - s.uv.y) * vec2(1.0, 0.5);
  float beat = sin(vt_time * 7.0 + s.custom * 6.28);
  float x = abs(p.x);
  float elbow = 0.2;
  float rise = 0.28 + 0.22 * beat;
  float drop = 0.18 + 0.3 * beat;
  float y = x < elbow ? x * rise : elbow * rise - (x - elbow) * drop;
  float thick = mix(0.075, 0.02, clamp(x / 0.5, 0.0, 1.0));
  float wing = step(abs(p.y - y), thick) * step(x, 0.48);
  float body = step(length((p - vec2(0.0, 0.01)) / vec2(0.06, 0.035)), 1.0);
  float a = max(wing, body);
  if (a < 0.5) discard;
  // White bodies, grey wings with dark tips, so the birds read against a pale sky; dimmed with the
  // sea's light at dusk and night.
  vec3 c = body > 0.5 ? vec3(0.96, 0.96, 0.94) : mix(vec3(0.58, 0.6, 0.64), vec3(0.16, 0.16, 0.18), smoothstep(0.3, 0.46, x));
  s.unshaded = true;
  s.albedo = c * clamp(sea_light, 0.25, 1.0);
  s.alpha = a;
}
