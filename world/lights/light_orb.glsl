// A small glowing orb (a firefly in a jar, a head light's spark): unshaded, bright at its centre
// facing the camera and soft at its rim, with a slow shimmer.
uniform vec4 glow = vec4(1.0, 0.92, 0.35, 1.0); // hint: color
uniform float strength = 1.4;

void surface(inout Surface s) {
  float facing = clamp(dot(normalize(s.normal), normalize(s.view_dir)), 0.0, 1.0);
  float shimmer = 0.85 + 0.15 * sin(vt_time * 6.0 + s.world_pos.x * 40.0 + s.world_pos.z * 31.0);
  s.unshaded = true;
  s.albedo = glow.rgb * strength * mix(0.55, 1.2, facing) * shimmer;
}
