// The sky of day and night: a gradient from the horizon colour to the zenith colour, a sun disc
// with a warm glow that widens at dusk, and at night a pale moon opposite the sun and stars.
uniform vec3 sun_dir = vec3(0.0, 0.944, 0.33);  // unit, toward the sun, also below the horizon
uniform float night = 0.0;                      // 0 day .. 1 full night
uniform vec4 top = vec4(0.25, 0.55, 0.95, 1.0); // hint: color
uniform vec4 horizon = vec4(0.72, 0.87, 0.97, 1.0); // hint: color

float sky_hash(vec3 p) {
  p = fract(p * vec3(0.1031, 0.1030, 0.0973));
  p += dot(p, p.yxz + 33.33);
  return fract((p.x + p.y) * p.z);
}

// Stars on a grid of directions: one possible star per cell, off centre, as a small round dot.
float sky_stars(vec3 dir) {
  const float cells = 90.0;
  vec3 p = dir * cells;
  vec3 cell = floor(p);
  float h = sky_hash(cell);
  if (h < 0.93) return 0.0;
  vec3 centre = cell + 0.5 + (vec3(sky_hash(cell + 7.1), sky_hash(cell + 3.7), sky_hash(cell + 1.3)) - 0.5) * 0.6;
  float d = length(p - centre);
  float size = mix(0.07, 0.16, fract(h * 37.0));
  return smoothstep(size, size * 0.3, d) * mix(0.5, 1.1, fract(h * 91.0));
}

vec3 sky(vec3 dir) {
  vec3 sun = normalize(sun_dir);
  float y = dir.y;
  vec3 c = mix(horizon.rgb, top.rgb, pow(clamp(y, 0.0, 1.0), 0.55));
  // Below the horizon the sea covers the view; keep it a little darker than the horizon band.
  if (y < 0.0) c = mix(horizon.rgb, horizon.rgb * 0.75, clamp(-y * 4.0, 0.0, 1.0));

  float sd = dot(dir, sun);
  float sun_up = smoothstep(-0.12, 0.04, sun.y);
  // The glow around the sun spreads along the horizon while the sun is low.
  float low = 1.0 - smoothstep(0.05, 0.45, sun.y);
  vec3 warm = mix(vec3(1.0, 0.93, 0.78), vec3(1.0, 0.6, 0.32), low);
  float glow = pow(max(sd, 0.0), mix(24.0, 6.0, low)) * mix(0.22, 0.55, low);
  float band = low * pow(max(sd, 0.0), 2.0) * (1.0 - smoothstep(0.0, 0.35, abs(y))) * 0.35;
  c += warm * (glow + band) * sun_up;
  float disc = smoothstep(0.99925, 0.99955, sd) * sun_up;
  c = mix(c, vec3(1.0, 0.97, 0.86), disc);

  if (night > 0.0) {
    // Stars show where the sky is dark, not through the glow of a sunset.
    float above = smoothstep(0.0, 0.12, y) * clamp(1.0 - dot(c, vec3(0.333)) * 2.2, 0.0, 1.0);
    c += vec3(0.85, 0.9, 1.0) * sky_stars(dir) * night * above;
    vec3 moon = -sun;
    float md = dot(dir, moon);
    float moon_up = smoothstep(-0.05, 0.05, moon.y);
    c += vec3(0.62, 0.7, 0.9) * pow(max(md, 0.0), 60.0) * 0.18 * night * moon_up;
    float mdisc = smoothstep(0.99935, 0.9996, md) * night * moon_up;
    c = mix(c, vec3(0.62, 0.71, 0.9) * 1.25, mdisc);
  }
  return c;
}
