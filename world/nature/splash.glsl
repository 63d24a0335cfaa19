// Splash drops and mist: soft white-blue puffs, brightest face-on and fading to their rims, so a
// cloud of them reads as spray rather than as balls. The particle colour's alpha fades each over its
// life; the sea's light dims them at night.
uniform float sea_light = 1.0;
uniform vec4 spray_color = vec4(0.92, 0.97, 1.0, 1.0); // hint: color

void surface(inout Surface s) {
  float facing = abs(dot(normalize(s.normal), normalize(s.view_dir)));
  float soft = smoothstep(0.05, 0.75, facing);
  s.unshaded = true;
  s.albedo = spray_color.rgb * s.instance_color.rgb * mix(0.45, 1.0, clamp(sea_light, 0.0, 1.0));
  s.alpha = s.instance_color.a * spray_color.a * soft;
}
