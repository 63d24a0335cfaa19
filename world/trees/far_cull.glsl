// Far trees draw only between near_cull and far_cull from the camera; the near node draws closer
// in. A far tree standing wholly nearer than near_cull (its foot nearer than near_cull by more than
// far_reach, how far its mesh reaches from its foot) would be cut away pixel by pixel after being
// shaded: its vertices fold into its foot instead, so none of its triangles is rasterised.
uniform float near_cull = 0.0;
uniform float far_cull = 0.0;
uniform float far_reach = 0.0;

// In deform(): true when the tree is folded away and nothing else is left to do.
bool far_fold(inout Vertex v) {
  if (far_reach <= 0.0 || length(vt_camera_pos - v.origin) + far_reach >= near_cull) return false;
  v.position = vec3(0.0);
  return true;
}

bool far_cut(float d) {
  return (near_cull > 0.0 || far_cull > 0.0) && (d < near_cull || (far_cull > 0.0 && d > far_cull));
}
