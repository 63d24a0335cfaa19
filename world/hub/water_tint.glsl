// Shared by the hub's ground shaders: ground under the sea takes the water's colour with depth, so
// the shallows read turquoise and the deep water dark without the sea knowing the depth.
vec3 hub_underwater(vec3 c, float y) {
  if (y >= 0.0) return c;
  float d = -y;
  vec3 shallow = vec3(0.36, 0.78, 0.79);
  vec3 deep = vec3(0.12, 0.44, 0.56);
  c = mix(c, c * shallow * 1.25, clamp(d / 0.8, 0.0, 1.0));
  return mix(c, deep, clamp((d - 0.6) / 7.0, 0.0, 0.92));
}
