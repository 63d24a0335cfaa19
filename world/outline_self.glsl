// The player's own forearm rim: the same shell as the outline, drawn only where the own body's
// materials left no stencil mark, so it rings the arms without covering them.
#include "outline.glsl"
