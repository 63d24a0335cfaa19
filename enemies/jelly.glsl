// Slime jelly: deep colour in the rims, light colour where the surface faces the eye and the sky,
// a wet highlight, and a soft inner glow so the body reads as jelly rather than plastic. "wobble"
// (1 at rest) ripples the skin after a landing or a hit, "phase" keeps neighbours out of step, and
// "flash" whitens the body for a hit. "rim_band" 1 is the far look: a bright band round the rim
// that keeps a slime's outline readable across a field. At night (the day-night clock's global
// "sea_light" falls from 1 by day to 0.22) the jelly glows softly from within, so a slime in the
// dark fields is seen before it hurts.
uniform vec3 deep = vec3(0.05, 0.32, 0.85);
uniform vec3 light = vec3(0.45, 0.82, 1.0);
uniform float rim_band = 0.0;
uniform float phase = 0.0;
uniform float wobble = 1.0;
uniform float flash = 0.0;
uniform float sea_light = 1.0;

void deform(inout Vertex v) {
  float k = 0.018 + 0.05 * clamp(wobble - 1.0, 0.0, 3.0);
  float t = vt_time * 6.0 + phase;
  float ripple = sin(t + v.position.y * 10.0) * cos(t * 0.7 + v.position.x * 8.0 + v.position.z * 6.0);
  v.position += v.normal * k * ripple * 0.5;
}

void surface(inout Surface s) {
  vec3 n = normalize(s.normal);
  vec3 v = normalize(s.view_dir);
  float facing = clamp(dot(n, v), 0.0, 1.0);
  float up = clamp(n.y * 0.5 + 0.5, 0.0, 1.0);
  float body = clamp(0.25 + 0.55 * facing + 0.35 * up, 0.0, 1.0);
  vec3 c = mix(deep, light, body * body);
  float edge = pow(1.0 - facing, 2.5);
  c += light * edge * (0.25 + 0.6 * clamp(rim_band, 0.0, 1.0));
  c = mix(c, vec3(1.0, 0.97, 0.92), clamp(flash, 0.0, 1.0) * 0.75);
  s.albedo = c;
  s.alpha = 1.0;
  s.roughness = 0.22;
  s.metallic = 0.0;
  s.specular = 0.7;
  // Light passing through the jelly: a little of its own colour even in shade.
  float night = clamp((1.0 - sea_light) / 0.78, 0.0, 1.0);
  s.emission = deep * 0.22 + light * 0.12 * facing + vec3(flash * 0.35) +
               (deep * 0.35 + light * (0.25 + 0.3 * facing)) * night;
}
