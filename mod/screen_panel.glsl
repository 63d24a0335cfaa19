// A flat picture over one rectangle of the view: the quad's corners go to the rectangle's
// corners (rect: left, top, right, bottom as fractions of the view), whatever the camera.
uniform vec4 rect = vec4(0.0, 0.0, 1.0, 1.0);
uniform sampler2D picture;

void deform(inout Vertex v) {
  vec2 f = vec2(mix(rect.x, rect.z, v.uv.x), mix(rect.y, rect.w, v.uv.y));
  // The view's clip space runs downward here (the frame is drawn flipped and shown the right way).
  vec2 ndc = vec2(f.x * 2.0 - 1.0, f.y * 2.0 - 1.0);
  vec4 world = inverse(vt_proj * vt_view) * vec4(ndc, 0.99, 1.0);
  v.position = (inverse(vt_model) * vec4(world.xyz / world.w, 1.0)).xyz;
}

void surface(inout Surface s) {
  s.unshaded = true;
  s.albedo = vec3(1.0);
  s.alpha = 0.0;
#ifdef VT_FRAGMENT
  vec4 c = texture(picture, s.uv);
  s.albedo = c.rgb;
  s.alpha = c.a;
#endif
}
