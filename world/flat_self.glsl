// Flat look for the local player's own body, seen from inside: as world/flat_monke.glsl, with the
// fur a shade lighter so the player's own arms read against the world, and the forearm ring's
// outline (world/outline_self.glsl) drawn where the body's stencil mark is.
#include "flat_fur.glsl"

uniform float self_lift = 0.08;

void surface(inout Surface s) {
  float fur;
  vec4 c = fur_colour(s, fur);
  c.rgb = mix(c.rgb, vec3(1.0), self_lift * fur);
  flat_finish(s, c);
}
