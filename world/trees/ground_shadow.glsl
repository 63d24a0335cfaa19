// A tree's blob shadow: darkens the ground under it by the alpha of its blobs texture.
uniform sampler2D blobs;

void surface(inout Surface s) {
  s.albedo = vec3(0.0);
  // Blobs running past the rectangle fade at its edge instead of ending in a line.
  vec2 e = min(s.uv, 1.0 - s.uv);
  s.alpha = texture(blobs, clamp(s.uv, 0.0, 1.0)).a * smoothstep(0.0, 0.12, min(e.x, e.y));
  s.unshaded = true;
}
