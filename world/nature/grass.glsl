// Grass clumps: blades dark at the root and light at the tip, each blade a little warmer or cooler,
// swaying in a soft breeze. Near and far sets fade across the same stretch by a dither, so they
// hand over without sorting; the normals point up, so the blades light like the ground they grow on.
// The far set's clumps stand further apart, so it draws them wider to read as the same meadow.
// Cheap shading fades whole clumps instead (each is left out from a distance of its own
// within the stretch): with no discard the renderer can test depth before it shades.
uniform float fade_in_start = 0.0;
uniform float fade_in_end = 0.0;
uniform float fade_out_start = 6.0;
uniform float fade_out_end = 11.0;
uniform vec4 root_color = vec4(0.12, 0.30, 0.08, 1.0); // hint: color
uniform vec4 tip_color = vec4(0.38, 0.62, 0.20, 1.0); // hint: color
uniform vec4 warm_color = vec4(0.60, 0.64, 0.26, 1.0); // hint: color
uniform vec4 cool_color = vec4(0.18, 0.50, 0.24, 1.0); // hint: color
uniform float sway = 0.05;
uniform float spread = 1.0;

float grass_fade(float d) {
  float a = fade_in_end > fade_in_start ? smoothstep(fade_in_start, fade_in_end, d) : 1.0;
  return a * (1.0 - smoothstep(fade_out_start, fade_out_end, d));
}

void deform(inout Vertex v) {
  float h = v.uv.y;
  float phase = v.instance_custom.x * 6.2832 + v.color.r * 1.7;
  float t = vt_time;
  vec2 bend = vec2(sin(t * 1.6 + phase), cos(t * 1.2 + phase * 0.7)) * sway * h * h;
  v.position.xz = v.position.xz * spread + bend;
#ifdef VT_CHEAP
  float keep = grass_fade(length(vt_camera_pos - v.origin));
  if (keep <= fract(sin(dot(v.origin.xz, vec2(12.9898, 78.233))) * 43758.5453)) v.position = vec3(0.0);
#endif
}

void surface(inout Surface s) {
#ifdef VT_FRAGMENT
#ifndef VT_CHEAP
  float d = length(vt_camera_pos - s.world_pos);
  float keep = grass_fade(d);
  // A fixed 4x4 ordered dither: stable from frame to frame, so the fade does not shimmer.
  ivec2 p = ivec2(gl_FragCoord.xy) & 3;
  int m[16] = int[16](0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5);
  if (keep <= (float(m[p.y * 4 + p.x]) + 0.5) / 16.0) discard;
#endif
  float up = clamp(s.uv.y / 0.6, 0.0, 1.0) * 0.75 + (1.0 - s.color.g) * 0.25;
  vec3 c = mix(root_color.rgb, tip_color.rgb, smoothstep(0.0, 1.0, up));
  float r = s.color.r;
  c = r > 0.5 ? mix(c, warm_color.rgb, (r - 0.5) * 0.7 * up) : mix(c, cool_color.rgb, (0.5 - r) * 0.6 * up);
  s.albedo = c;
  s.alpha = 1.0;
  s.roughness = 1.0;
  s.metallic = 0.0;
  s.specular = 0.0;
#endif
}
