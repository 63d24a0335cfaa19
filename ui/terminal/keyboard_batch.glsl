// The terminal's keyboard drawn as one mesh: every vertex carries its key's number in the custom
// channel and sinks by sink_dir times that key's sink amount. The letter mesh takes the shape of
// its text from the atlas and paints it in color.
uniform vec4 color = vec4(0.92, 0.92, 0.88, 1.0); // hint: color
uniform vec3 sink_dir = vec3(0.0, -0.04, 0.0);
uniform float sink[64];
uniform bool letters = false;
uniform sampler2D atlas;

void deform(inout Vertex v) {
  int key = int(clamp(v.custom + 0.5, 0.0, 63.0));
  v.position += sink_dir * sink[key];
}

void surface(inout Surface s) {
  s.albedo = color.rgb;
  s.alpha = 1.0;
  s.roughness = 0.8;
  s.metallic = 0.0;
  s.specular = 0.2;
  if (letters) {
    s.unshaded = true;
#ifdef VT_FRAGMENT
    if (texture(atlas, s.uv).a < 0.5) discard;
#endif
  }
}
