// Flat look for the monke's body: as world/flat.glsl, with the fur tinted and armoured regions cut
// away (world/flat_fur.glsl).
#include "flat_fur.glsl"

void surface(inout Surface s) {
  float fur;
  flat_finish(s, fur_colour(s, fur));
}
