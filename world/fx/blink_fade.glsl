// Blink fade overlay: paints the mesh it lies over white by `white`, over its own material.
uniform float white = 0.0;

void surface(inout Surface s) {
  s.unshaded = true;
  s.albedo = vec3(1.0);
  s.alpha = clamp(white, 0.0, 1.0);
}
