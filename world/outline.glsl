// Outline shell: the mesh drawn again, pushed out along its smoothed normal (kept in the tangent
// channel) by a width given in screen pixels, with its front faces culled so only the rim shows.
uniform bool enabled = true;
uniform float width_px = 2.0;
uniform float screen_h = 1080.0;
uniform float max_width_m = 0.03;  // cap in metres, so near objects do not get fat rims
uniform float fade_start = 40.0;
uniform float fade_end = 60.0;
uniform bool slime = false;         // soft bodies: their own normals, not the smoothed ones
uniform float push = 0.0;           // shell moved away from the eye by this share of its width
uniform float contact_bias = 0.0;   // extra push where the shell meets a touching surface
uniform bool use_cut = false;       // past fade_end the rim is dropped instead of left hairline
uniform vec4 line_color = vec4(0.06, 0.045, 0.04, 1.0); // hint: color
// The monke body's fur under worn armour (see flat_fur.glsl): its shell goes with it, or the cut
// fur's rim would show dark in the gaps around the armour.
uniform int armour_hide = 0;

void deform(inout Vertex v) {
  v.custom = (armour_hide & int(v.uv2.x + 0.5)) != 0 ? 1.0 : 0.0;
  if (!enabled) {
    v.position = vec3(0.0);  // every triangle collapses: nothing drawn
    return;
  }
  vec3 n = v.normal;
  if (!slime && dot(v.tangent.xyz, v.tangent.xyz) > 0.01) n = v.tangent.xyz;
  n = normalize(n);
  vec3 world = (vt_model * vec4(v.position, 1.0)).xyz;
  float dist = max(length(vt_camera_pos - world), 0.01);
  // Metres covered by one pixel at this distance (|vt_proj[1][1]| is 1 / tan(fov / 2); its sign flips
  // when the view is drawn upside down into a texture, as for the headset's eyes).
  float per_px = 2.0 * dist / (max(abs(vt_proj[1][1]), 1e-4) * max(screen_h, 1.0));
  float w = min(width_px * per_px, max_width_m);
  if (fade_end > fade_start) {
    float f = 1.0 - clamp((dist - fade_start) / (fade_end - fade_start), 0.0, 1.0);
    if (use_cut && f <= 0.0) {
      v.position = vec3(0.0);
      return;
    }
    w *= f;
  }
  float scale = max(length(vt_model[0].xyz), 1e-5);
  vec3 away = normalize(world - vt_camera_pos);
  vec3 away_local = transpose(mat3(vt_model)) * away / (scale * scale);
  v.position += n * (w / scale) + away_local * (w * (push + contact_bias));
}

void surface(inout Surface s) {
  if (s.custom > 0.5) discard;
  s.unshaded = true;
  s.albedo = line_color.rgb;
  s.alpha = line_color.a;
}
