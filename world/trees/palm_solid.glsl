// The palm shader for materials that cut nothing away (the near bark): without a discard the
// renderer tests depth before it shades, so bark hidden behind fronds or hills costs nothing.
#define PALM_SOLID
#include "palm.glsl"
