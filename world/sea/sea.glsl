// The sea: the swell of the sea model moved into the surface (masked by the sea map's shore, depth
// and wave channels), the whirlpool's funnel on its own disc, the trench's drop, a calm patch round
// the raft and the raft's wake as foam. Colour from the map's depth: clear over sand near the shore,
// deep blue-green out at sea, lit by the day-and-night clock's sea values.
uniform sampler2D sea_map;
uniform float has_map = 0.0;
uniform vec4 area = vec4(0.0, 0.0, 1.0, 1.0);
uniform float max_depth = 30.0;
uniform float max_shore = 60.0;
uniform vec4 vortex = vec4(150.0, 0.0, 120.0, 32.0);
uniform float vortex_depth = 7.0;
uniform float vortex_mesh = 0.0;
uniform vec4 trench = vec4(0.0, 0.0, 0.0, 0.0);
uniform float wake[60];
uniform float sea_clock = 0.0;
uniform vec4 raft_calm = vec4(1e9, 0.0, 1e9, 0.0);
uniform float sea_light = 1.0;
uniform vec3 sea_horizon = vec3(0.62, 0.78, 0.92);
uniform vec3 sea_ambient = vec3(0.45, 0.55, 0.62);
uniform vec4 shallow = vec4(0.2, 0.72, 0.7, 0.45); // hint: color
uniform vec4 deep = vec4(0.06, 0.38, 0.54, 0.92); // hint: color

float sea_smooth(float a, float b, float x) { return smoothstep(a, b, x); }

vec3 sea_map_at(vec2 p) {
  if (has_map < 0.5) return vec3(1.0, 1.0, 1.0);
  vec2 uv = clamp((p - area.xy) / area.zw, vec2(0.0), vec2(1.0));
  return texture(sea_map, uv).rgb;
}

float sea_swell(vec2 p, float t) {
  float sw = 0.3 * sin(0.11 * p.x + 0.7 * t) * sin(0.09 * p.y - 0.5 * t) + 0.3 * sin(0.04 * (p.x + p.y) + 0.35 * t);
  if (trench.w > 0.0) sw *= sea_smooth(trench.z, trench.z + 8.0, length(p - trench.xy));
  return sw;
}

float sea_wave(vec2 p, float t) {
  vec3 m = sea_map_at(p);
  if (has_map < 0.5) return sea_swell(p, t);
  float d = m.g * max_shore;
  float shore = sea_smooth(4.0, 14.0, d) * (1.0 - 0.8 * sea_smooth(14.0, 60.0, d));
  float depth = sea_smooth(0.6, 4.0, m.r * max_depth);
  return sea_swell(p, t) * shore * depth * m.b;
}

float sea_vortex_k(vec2 p) { return clamp(1.0 - length(p - vortex.xz) / vortex.w, 0.0, 1.0); }

float sea_calm(vec2 p) {
  if (raft_calm.w <= 0.0) return 1.0;
  return sea_smooth(raft_calm.w * 0.6, raft_calm.w * 1.6, length(p - raft_calm.xz));
}

void deform(inout Vertex v) {
  vec2 p = v.position.xz;
  float y = sea_wave(p, sea_clock) * mix(0.3, 1.0, sea_calm(p));
  float k = sea_vortex_k(p);
  if (vortex_mesh > 0.5) y -= vortex_depth * k * k;
  if (trench.w > 0.0 && length(p - trench.xy) < trench.z) y -= trench.w;
  v.position.y += y;
}

void surface(inout Surface s) {
  vec2 p = s.world_pos.xz;
  float k = sea_vortex_k(p);
  // The disc draws the funnel; the open surface leaves a hole for it.
  if (vortex_mesh < 0.5 && k > 0.0) discard;
  vec3 m = sea_map_at(p);
  float depth = has_map > 0.5 ? m.r * max_depth : max_depth;
  float shore = has_map > 0.5 ? m.g * max_shore : max_shore;
  float d = sea_smooth(0.0, 9.0, depth);
  vec4 c = mix(shallow, deep, d);
  float t = sea_clock;
  // Small ripples for light, drifting with the swell.
  float r = sin(p.x * 0.61 + t * 1.1) * sin(p.y * 0.53 - t * 0.8) + 0.5 * sin((p.x - p.y) * 1.3 + t * 1.7);
  float foam = (1.0 - sea_smooth(0.0, 3.5, shore)) * (0.55 + 0.45 * sin(shore * 3.0 - t * 1.6));
  foam *= 1.0 - sea_smooth(0.0, 1.2, depth - 0.2) * 0.4;
  // The wake: foam along the trail behind the raft.
  float w = 0.0;
  for (int i = 0; i < 20; ++i) {
    float strength = wake[i * 3 + 2];
    if (strength <= 0.0) continue;
    float dist = length(p - vec2(wake[i * 3], wake[i * 3 + 1]));
    float width = 0.9 + float(i) * 0.12;
    w = max(w, strength * (1.0 - sea_smooth(width * 0.4, width, dist)));
  }
  foam = max(foam, w * 0.8);
  // The whirlpool: streaks that wind towards the centre, darker in the throat.
  if (vortex_mesh > 0.5) {
    vec2 o = p - vortex.xz;
    float a = atan(o.y, o.x), rr = length(o);
    float streak = sin(a * 6.0 + rr * 0.35 + t * 2.5 * (0.3 + k));
    foam = max(foam, k * (0.35 + 0.35 * streak));
    c.rgb *= 1.0 - 0.5 * k * k;
    c.a = mix(c.a, 0.97, k);
  }
  float light = mix(0.45, 1.0, sea_light);
  vec3 lit = c.rgb * light + sea_ambient * 0.08;
  float far = clamp(length(s.world_pos - vt_camera_pos) / 900.0, 0.0, 1.0);
  lit = mix(lit, sea_horizon * 0.85, far * far * 0.7);
  s.albedo = mix(lit + vec3(0.04) * r, vec3(0.92, 0.96, 0.97) * light, clamp(foam, 0.0, 1.0));
  s.alpha = mix(mix(c.a, 0.96, far), 0.95, clamp(foam, 0.0, 1.0));
  s.normal = normalize(vec3(0.05 * r, 1.0, 0.04 * r));
  s.roughness = 0.25;
  s.metallic = 0.0;
  s.specular = 0.5;
}
