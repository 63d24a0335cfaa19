/*
 * Holds the GLSL text from which the renderer's programs are put together. A scene program is
 * joined in order: VT_* defines, COMMON, the material's code, then the vertex or fragment
 * template, whose main() calls the material's deform() or surface() when the matching define is
 * set. The v_* outputs of one stage must match the inputs of the next in name and type, or the
 * program fails to link. The full-screen passes share one vertex stage and hand pictures on as
 * textures: the bright parts are picked out, blurred and scaled, then mixed into the scene and
 * adjusted, and a last pass places the result in a window.
 */
#include "engine/render/gl_shader_sources.h"

namespace vt::glsl {

// Both scene stages compile this text, so a uniform declared here has one value for the two of
// them. Vertex is what deform() may change before projection; Surface is what surface() may change
// before lighting. The fragment main() fills each Surface field before surface() runs, so a field
// added here needs a starting value there too, as GLSL leaves unset ones undefined.
const char* const COMMON = R"GLSL(
struct Vertex {
  vec3 position;
  vec3 normal;
  vec4 color;
  vec2 uv;
  vec2 uv2;
  vec4 tangent;
  float custom;
  vec4 instance_color;
  vec4 instance_custom;
  vec3 origin;  // where the instance (or, with none, the object) stands in the world; read only
};
struct Surface {
  vec3 albedo;
  float alpha;
  vec3 emission;
  vec3 normal;
  float roughness;
  float metallic;
  float specular;
  bool unshaded;
  vec2 uv;
  vec2 uv2;
  vec4 color;
  vec4 instance_color;
  vec4 instance_custom;
  vec4 tangent;
  float custom;
  vec3 world_pos;
  vec3 local_pos;
  vec3 local_normal;
  vec3 view_dir;
};
uniform float vt_time;
uniform vec3 vt_camera_pos;
uniform mat4 vt_view;
uniform mat4 vt_proj;
uniform mat4 vt_view_proj;
// Declared before the material code so that deform() can reach world space.
uniform mat4 vt_model;
)GLSL";

const char* const SCENE_VERTEX = R"GLSL(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec4 a_color;
layout(location = 3) in vec2 a_uv;
layout(location = 4) in vec2 a_uv2;
layout(location = 5) in vec4 a_tangent;
layout(location = 6) in vec4 a_bones;
layout(location = 7) in vec4 a_weights;
layout(location = 8) in vec4 a_bones2;
layout(location = 9) in vec4 a_weights2;
layout(location = 10) in float a_custom;
layout(location = 11) in vec4 i_row0;
layout(location = 12) in vec4 i_row1;
layout(location = 13) in vec4 i_row2;
layout(location = 14) in vec4 i_color;
layout(location = 15) in vec4 i_custom;

uniform mat3 vt_normal_mat;
uniform int vt_billboard;  // 1 faces the camera, 2 turns about y only (VT_BILLBOARD)
uniform sampler2D vt_bones;

out vec3 v_world;
out vec3 v_normal;
out vec4 v_color;
out vec2 v_uv;
out vec2 v_uv2;
out vec4 v_tangent;
out float v_custom;
out vec4 v_icolor;
out vec4 v_icustom;
out vec3 v_local;
out vec3 v_local_normal;

mat4 bone(float i) {
  int r = int(i + 0.5);
  vec4 a = texelFetch(vt_bones, ivec2(0, r), 0);
  vec4 b = texelFetch(vt_bones, ivec2(1, r), 0);
  vec4 c = texelFetch(vt_bones, ivec2(2, r), 0);
  return transpose(mat4(a, b, c, vec4(0, 0, 0, 1)));
}

void main() {
  Vertex v;
  v.position = a_position;
  v.normal = a_normal;
  v.color = a_color;
  v.uv = a_uv;
  v.uv2 = a_uv2;
  v.tangent = a_tangent;
  v.custom = a_custom;
  v.instance_color = i_color;
  v.instance_custom = i_custom;
#ifdef VT_SKINNED
  mat4 sk = bone(a_bones.x) * a_weights.x + bone(a_bones.y) * a_weights.y + bone(a_bones.z) * a_weights.z +
            bone(a_bones.w) * a_weights.w;
#ifdef VT_SKIN8
  sk += bone(a_bones2.x) * a_weights2.x + bone(a_bones2.y) * a_weights2.y + bone(a_bones2.z) * a_weights2.z +
        bone(a_bones2.w) * a_weights2.w;
#endif
  v.position = (sk * vec4(v.position, 1.0)).xyz;
  v.normal = mat3(sk) * v.normal;
  v.tangent.xyz = mat3(sk) * v.tangent.xyz;
#endif
  // Vertices are many and the software rasteriser shades them one by one: an instance's rows and
  // the object's matrix are applied in turn rather than multiplied into one matrix per vertex.
#ifdef VT_INSTANCED
  mat3 irot = transpose(mat3(i_row0.xyz, i_row1.xyz, i_row2.xyz));
  vec3 ishift = vec3(i_row0.w, i_row1.w, i_row2.w);
  mat3 nmat = mat3(vt_model) * irot;
  v.origin = (vt_model * vec4(ishift, 1.0)).xyz;
#else
  mat3 nmat = vt_normal_mat;
  v.origin = vt_model[3].xyz;
#endif
#if defined(VT_BILLBOARD) || defined(VT_FIXED_SIZE)
#ifdef VT_INSTANCED
  mat4 model = vt_model * transpose(mat4(i_row0, i_row1, i_row2, vec4(0, 0, 0, 1)));
#else
  mat4 model = vt_model;
#endif
#endif
#ifdef VT_DEFORM
  deform(v);
#endif
  vec4 world;
#ifdef VT_BILLBOARD
  {
    vec3 right = vec3(vt_view[0][0], vt_view[1][0], vt_view[2][0]);
    vec3 up = vt_billboard == 1 ? vec3(vt_view[0][1], vt_view[1][1], vt_view[2][1]) : vec3(0, 1, 0);
    vec3 sx = vec3(length(model[0].xyz), length(model[1].xyz), length(model[2].xyz));
    world = vec4(model[3].xyz + right * v.position.x * sx.x + up * v.position.y * sx.y, 1.0);
    v.normal = normalize(cross(right, up));
    nmat = mat3(1.0);
  }
#elif defined(VT_INSTANCED)
  world = vt_model * vec4(irot * v.position + ishift, 1.0);
#else
  world = vt_model * vec4(v.position, 1.0);
#endif
#ifdef VT_FIXED_SIZE
  {
    // The size it has at 1 m from the camera, at every distance.
    float depth = max(-(vt_view * vec4(model[3].xyz, 1.0)).z, 0.001);
    world.xyz = model[3].xyz + (world.xyz - model[3].xyz) * depth;
  }
#endif
  v_world = world.xyz;
  v_normal = normalize(nmat * v.normal);
  v_color = v.color;
  v_uv = v.uv;
  v_uv2 = v.uv2;
  v_tangent = vec4(nmat * v.tangent.xyz, v.tangent.w);
  v_custom = v.custom;
  v_icolor = v.instance_color;
  v_icustom = v.instance_custom;
  v_local = v.position;
  v_local_normal = v.normal;
  gl_Position = vt_view_proj * world;
}
)GLSL";

// Decals change the surface before lighting, so they are lit with it. Emission is added after the
// tone curve, so exposure leaves it alone and it can pass 1. Shadow splits sit in quadrants: split
// 3 starts at (0.5, 0.5), and points outside the map or past the last split count as lit. The
// lookup moves along the normal by far / 512, so distant, coarser splits get a larger offset. A
// lamp of range 10 and attenuation 1 gives 0.8 / 4 = 0.2 at 2 m. The knee must stay below 1, since
// tone_map divides by 1 - knee; with knee 0.8, 1.0 becomes about 0.93.
const char* const SCENE_FRAGMENT = R"GLSL(
in vec3 v_world;
in vec3 v_normal;
in vec4 v_color;
in vec2 v_uv;
in vec2 v_uv2;
in vec4 v_tangent;
in float v_custom;
in vec4 v_icolor;
in vec4 v_icustom;
in vec3 v_local;
in vec3 v_local_normal;
out vec4 frag_color;

uniform int vt_dir_count;
uniform vec3 vt_dir_dir[4];    // towards the light
uniform vec3 vt_dir_color[4];  // colour times energy
uniform float vt_dir_spec[4];
uniform int vt_light_count;
uniform vec3 vt_light_pos[8];
uniform vec3 vt_light_color[8];
uniform float vt_light_range[8];
uniform float vt_light_atten[8];
uniform vec3 vt_light_dir[8];     // spot axis
uniform float vt_light_cos[8];    // spot cone cosine; -2 for omni lights
uniform float vt_light_spot_att[8];
uniform float vt_light_spec[8];
uniform vec3 vt_ambient;
uniform vec3 vt_tonemap;  // soft (1) or linear (0), exposure, knee
uniform bool vt_fog_on;
uniform vec3 vt_fog_color;
uniform float vt_fog_density;
uniform float vt_fog_height;
uniform float vt_fog_height_density;
uniform float vt_alpha_mult;
uniform int vt_shadow_dir;          // which directional light the map belongs to; -1 none
uniform mat4 vt_shadow_mat[4];      // world to each split's light clip space
uniform vec4 vt_shadow_far;         // far view distance of each split
uniform vec3 vt_camera_fwd;
uniform sampler2DShadow vt_shadow_map;  // four splits in quadrants

float shadow_at(vec3 p, vec3 n) {
  float depth = dot(p - vt_camera_pos, vt_camera_fwd);
  int k = depth < vt_shadow_far.x ? 0 : depth < vt_shadow_far.y ? 1 : depth < vt_shadow_far.z ? 2 : depth < vt_shadow_far.w ? 3 : 4;
  if (k > 3) return 1.0;
  float texel = vt_shadow_far[k] / 512.0;
  vec4 c = vt_shadow_mat[k] * vec4(p + n * texel, 1.0);
  vec3 q = c.xyz / c.w * 0.5 + 0.5;
  if (any(lessThan(q.xy, vec2(0.0))) || any(greaterThan(q.xy, vec2(1.0))) || q.z > 1.0) return 1.0;
  vec2 quad = vec2(float(k % 2), float(k / 2)) * 0.5;
  return texture(vt_shadow_map, vec3(quad + q.xy * 0.5, q.z - 0.0015));
}
uniform float vt_alpha_scissor;  // < 0: none

uniform int vt_decal_count;
uniform mat4 vt_decal_inv[4];     // world to the decal's unit box
uniform vec4 vt_decal_modulate[4];
uniform vec4 vt_decal_fades[4];   // upper, lower, normal fade, emission energy
uniform vec3 vt_decal_up[4];
uniform vec2 vt_decal_mix[4];     // albedo mix, distance fade
uniform ivec2 vt_decal_has[4];    // albedo texture, emission texture
uniform sampler2D vt_decal_albedo0;
uniform sampler2D vt_decal_albedo1;
uniform sampler2D vt_decal_albedo2;
uniform sampler2D vt_decal_albedo3;
uniform sampler2D vt_decal_emission0;
uniform sampler2D vt_decal_emission1;
uniform sampler2D vt_decal_emission2;
uniform sampler2D vt_decal_emission3;

void apply_decal(int i, sampler2D alb, sampler2D em, inout Surface s) {
  vec3 p = (vt_decal_inv[i] * vec4(s.world_pos, 1.0)).xyz;  // the box spans -0.5..0.5
  if (any(greaterThan(abs(p), vec3(0.5)))) return;
  float f = vt_decal_mix[i].y;
  float up = vt_decal_fades[i].x, lo = vt_decal_fades[i].y;
  if (up > 0.0) f *= clamp((0.5 - p.y) / (up * 0.5), 0.0, 1.0);
  if (lo > 0.0) f *= clamp((p.y + 0.5) / (lo * 0.5), 0.0, 1.0);
  float nf = vt_decal_fades[i].z;
  if (nf > 0.0) {
    float d = dot(normalize(s.normal), vt_decal_up[i]);
    f *= clamp((d - nf) / max(1.0 - nf, 1e-4), 0.0, 1.0);
  }
  vec2 uv = vec2(p.x + 0.5, p.z + 0.5);
  vec4 c = vt_decal_modulate[i];
  if (vt_decal_has[i].x != 0) c *= texture(alb, uv);
  float a = c.a * f;
  s.albedo = mix(s.albedo, c.rgb, a * vt_decal_mix[i].x);
  if (vt_decal_has[i].y != 0) s.emission += texture(em, uv).rgb * vt_decal_fades[i].w * f * vt_decal_modulate[i].a;
}

// Lit colour to screen colour: unchanged below the knee, above it a roll-off that meets the line
// with its slope and approaches 1.
vec3 tone_map(vec3 c) {
  c *= vt_tonemap.y;
  if (vt_tonemap.x < 0.5) return c;
  float k = vt_tonemap.z, r = 1.0 - k;
  vec3 over = max(c - vec3(k), vec3(0.0));
  return min(c, vec3(k)) + r * (vec3(1.0) - exp(-over / r));
}

vec3 light_term(vec3 n, vec3 l, vec3 v, vec3 color, float spec, Surface s) {
  float ndl = max(dot(n, l), 0.0);
  vec3 diffuse = s.albedo * (1.0 - s.metallic) * color * ndl;
#ifdef VT_CHEAP
  return diffuse;
#endif
  vec3 h = normalize(l + v);
  float shin = mix(256.0, 4.0, clamp(s.roughness, 0.0, 1.0));
  float sp = pow(max(dot(n, h), 0.0), shin) * spec * s.specular * (1.0 - s.roughness * 0.7);
  vec3 f0 = mix(vec3(0.04), s.albedo, s.metallic);
  return diffuse + f0 * color * sp * ndl * 4.0;
}

void main() {
  Surface s;
  s.albedo = vec3(1.0);
  s.alpha = 1.0;
  s.emission = vec3(0.0);
  s.normal = normalize(gl_FrontFacing ? v_normal : -v_normal);
  s.roughness = 1.0;
  s.metallic = 0.0;
  s.specular = 0.5;
  s.unshaded = false;
  s.uv = v_uv;
  s.uv2 = v_uv2;
  s.color = v_color;
  s.instance_color = v_icolor;
  s.instance_custom = v_icustom;
  s.tangent = v_tangent;
  s.custom = v_custom;
  s.world_pos = v_world;
  s.local_pos = v_local;
  s.local_normal = v_local_normal;
  s.view_dir = normalize(vt_camera_pos - v_world);
#ifdef VT_SURFACE
  surface(s);
#endif
#ifdef VT_DECALS
  if (vt_decal_count > 0) apply_decal(0, vt_decal_albedo0, vt_decal_emission0, s);
  if (vt_decal_count > 1) apply_decal(1, vt_decal_albedo1, vt_decal_emission1, s);
  if (vt_decal_count > 2) apply_decal(2, vt_decal_albedo2, vt_decal_emission2, s);
  if (vt_decal_count > 3) apply_decal(3, vt_decal_albedo3, vt_decal_emission3, s);
#endif
  float alpha = s.alpha * vt_alpha_mult;
#ifdef VT_ALPHA_CUT
  if (vt_alpha_scissor >= 0.0 && alpha < vt_alpha_scissor) discard;
#endif
#ifdef VT_DEPTH_ONLY
  // Into the shadow map: only what the surface keeps or cuts away counts.
  frag_color = vec4(0.0, 0.0, 0.0, alpha);
  return;
#endif
  vec3 col;
#ifdef VT_UNSHADED
  s.unshaded = true;  // known when the program is built, so the lighting below is compiled out
#endif
  if (s.unshaded) {
    col = s.albedo;
  } else {
    vec3 n = normalize(s.normal);
    vec3 v = s.view_dir;
    col = s.albedo * vt_ambient * (1.0 - s.metallic * 0.5);
    for (int i = 0; i < vt_dir_count; ++i) {
#ifdef VT_SHADOW
      float sh = i == vt_shadow_dir ? shadow_at(s.world_pos, n) : 1.0;
#else
      const float sh = 1.0;
#endif
      col += light_term(n, vt_dir_dir[i], v, vt_dir_color[i] * sh, vt_dir_spec[i], s);
    }
#ifdef VT_LOCALS
    for (int i = 0; i < vt_light_count; ++i) {
      vec3 d = vt_light_pos[i] - s.world_pos;
      float dist = length(d);
      if (dist >= vt_light_range[i]) continue;
      vec3 l = d / max(dist, 1e-4);
      // Energy is the light's strength one metre out: it falls with the square of the distance
      // (never above its strength closer in), and the attenuation shapes its fade to the range.
      float att = pow(max(1.0 - dist / vt_light_range[i], 0.0), vt_light_atten[i]) / max(dist * dist, 1.0);
#ifdef VT_SPOTS
      if (vt_light_cos[i] > -1.5) {
        float c = dot(-l, vt_light_dir[i]);
        if (c <= vt_light_cos[i]) continue;
        att *= pow(clamp((c - vt_light_cos[i]) / max(1.0 - vt_light_cos[i], 1e-4), 0.0, 1.0), vt_light_spot_att[i]);
      }
#endif
      col += light_term(n, l, v, vt_light_color[i] * att, vt_light_spec[i], s);
    }
#endif
#ifdef VT_CHEAP
    // The soft curve's roll-off becomes a clip.
    col *= vt_tonemap.y;
    if (vt_tonemap.x >= 0.5) col = min(col, vec3(1.0));
#else
    col = tone_map(col);
#endif
  }
  col += s.emission;
#ifndef VT_NO_FOG
  if (vt_fog_on) {
    float dist = length(vt_camera_pos - s.world_pos);
    float f = 1.0 - exp(-vt_fog_density * dist);
    if (vt_fog_height_density != 0.0) f *= clamp(exp(-(s.world_pos.y - vt_fog_height) * vt_fog_height_density), 0.0, 1.0);
    col = mix(col, vt_fog_color, clamp(f, 0.0, 1.0));
  }
#endif
  frag_color = vec4(col, alpha);
}
)GLSL";

// The material code for standard materials, placed between COMMON and the scene template.
// Triplanar mapping blends three projections by the normal: (0, 1, 0) takes the xz one alone,
// while a normal halfway between x and y takes half of each; a higher sharpness narrows the blend.
// Object space makes the pattern move with the object, world space keeps it fixed in place. The
// instance colour is multiplied in for every draw, so one without instances must still supply
// white. Alpha is the product of the same factors and feeds the alpha cut. The normal stays as
// main() set it.
const char* const STANDARD_SURFACE = R"GLSL(
uniform vec4 u_albedo;
uniform sampler2D u_albedo_tex;  // white when the texture is missing
uniform bool u_vertex_color;
uniform float u_roughness;
uniform float u_metallic;
uniform float u_specular;
uniform vec3 u_emission;
uniform int u_triplanar;  // 0 off, 1 object space, 2 world space
uniform float u_triplanar_sharpness;
uniform vec3 u_uv_scale;
uniform vec3 u_uv_offset;

vec4 triplanar_sample(vec3 p, vec3 n) {
  vec3 w = pow(abs(n), vec3(u_triplanar_sharpness));
  w /= max(w.x + w.y + w.z, 1e-4);
  p = p * u_uv_scale + u_uv_offset;
  return texture(u_albedo_tex, p.zy) * w.x + texture(u_albedo_tex, p.xz) * w.y + texture(u_albedo_tex, p.xy) * w.z;
}

void surface(inout Surface s) {
  vec4 a = u_albedo * s.instance_color;
  if (u_vertex_color) a *= s.color;
#if defined(VT_TRIPLANAR)
  bool world = u_triplanar == 2;
  a *= triplanar_sample(world ? s.world_pos : s.local_pos, world ? s.normal : s.local_normal);
#elif defined(VT_TEXTURED)
  a *= texture(u_albedo_tex, s.uv * u_uv_scale.xy + u_uv_offset.xy);
#endif
  s.albedo = a.rgb;
  s.alpha = a.a;
  s.emission = u_emission;
  s.roughness = u_roughness;
  s.metallic = u_metallic;
  s.specular = u_specular;
}
)GLSL";

// Makes one triangle from the vertex number alone, so no vertex buffer is read, though a core
// profile still needs a vertex array bound. Vertices 0, 1 and 2 get uv (0,0), (2,0) and (0,2),
// hence corners (-1,-1), (3,-1) and (-1,3): the triangle covers the whole screen without a
// diagonal seam, and the visible part has uv 0..1. Depth is 1, the far plane, so with a suitable
// depth test a sky can fill just the pixels nothing has covered.
const char* const FULLSCREEN_VERTEX = R"GLSL(
out vec2 v_uv;
void main() {
  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  v_uv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 1.0, 1.0);
}
)GLSL";

// Comes before the sky's own code, which can therefore read v_uv and these uniforms but must not
// declare them again. That code has to define vec3 sky(vec3 dir), which SKY_SHADER_MAIN calls.
const char* const SKY_SHADER_HEADER = R"GLSL(
in vec2 v_uv;
out vec4 frag_color;
uniform mat4 u_inv_view_proj;
uniform vec3 u_fog_color;
uniform float u_fog_amount;
)GLSL";

// The height of the unit direction, its y, drives the blend, and the curve is its exponent: at y =
// 0.1 a curve of 1 gives 10% of the top colour, a curve of 0.15 about 71%. Both halves give
// exactly u_horizon at y = 0, so they meet without a seam. The floor of 0.001 matters there,
// because GLSL leaves pow(0, 0) undefined. The clamp catches a y that rounding has pushed past 1.
const char* const SKY_GRADIENT = R"GLSL(
uniform vec3 u_top;
uniform vec3 u_horizon;
uniform vec3 u_bottom;
uniform float u_curve;
vec3 sky(vec3 dir) {
  float y = dir.y;
  if (y >= 0.0) return mix(u_horizon, u_top, pow(clamp(y, 0.0, 1.0), max(u_curve, 0.001)));
  return mix(u_horizon, u_bottom, pow(clamp(-y, 0.0, 1.0), max(u_curve, 0.001)));
}
)GLSL";

// Finds each pixel's direction by taking its points on the far and near planes back to world space
// and subtracting them. Each must be divided by its own w first. The camera's position cancels out
// in the subtraction, so it needs no uniform of its own. Fog here is a plain mix by u_fog_amount,
// as a sky has no distance to compute it from: 0 keeps the sky, 1 replaces it with the fog colour.
const char* const SKY_SHADER_MAIN = R"GLSL(
void main() {
  vec2 ndc = v_uv * 2.0 - 1.0;
  vec4 f = u_inv_view_proj * vec4(ndc, 1.0, 1.0);
  vec4 n = u_inv_view_proj * vec4(ndc, -1.0, 1.0);
  vec3 c = sky(normalize(f.xyz / f.w - n.xyz / n.w));
  frag_color = vec4(mix(c, u_fog_color, u_fog_amount), 1.0);
}
)GLSL";

// Brightness is the largest channel, and the whole colour is scaled by the share above the
// threshold, so the hue stays: with threshold 1, (1.5, 0.75, 0) gives (0.5, 0.25, 0). Bloom then
// adds a fraction of every pixel, dark ones too, so with bloom above 0 only black pixels are
// dropped. The 1e-4 keeps a black pixel from dividing by zero.
const char* const BRIGHT_FRAGMENT = R"GLSL(
in vec2 v_uv;
out vec4 frag_color;
uniform sampler2D u_src;
uniform float u_threshold;
uniform float u_bloom;
void main() {
  vec3 c = texture(u_src, v_uv).rgb;
  float l = max(c.r, max(c.g, c.b));
  vec3 over = c * max(l - u_threshold, 0.0) / max(l, 1e-4);
  vec3 o = over + c * u_bloom;
  // The picture is cleared to black first: a pixel that adds nothing is not written, so a count of
  // the written ones tells whether the glow has anything to spread.
  if (max(o.r, max(o.g, o.b)) <= 0.0) discard;
  frag_color = vec4(o, 1.0);
}
)GLSL";

// Blurs along one direction, so a round blur takes two runs, one with u_step across and one with
// it down: 18 reads a pixel instead of 81. u_step is in texture coordinates, so one texel across a
// 512-wide picture is (1/512, 0). The centre weight plus twice the other four comes to 1, which
// keeps the overall brightness; changed weights must still do so. The source must not be the
// texture being drawn into, as GL leaves that undefined.
const char* const BLUR_FRAGMENT = R"GLSL(
in vec2 v_uv;
out vec4 frag_color;
uniform sampler2D u_src;
uniform vec2 u_step;
void main() {
  const float w[5] = float[](0.227027, 0.1945946, 0.1216216, 0.054054, 0.016216);
  vec3 c = texture(u_src, v_uv).rgb * w[0];
  for (int i = 1; i < 5; ++i) {
    c += texture(u_src, v_uv + u_step * float(i)).rgb * w[i];
    c += texture(u_src, v_uv - u_step * float(i)).rgb * w[i];
  }
  frag_color = vec4(c, 1.0);
}
)GLSL";

// Glow goes in before the adjustments, so they act on both. Scene values may exceed 1: in screen
// mode a scene and glow of 3 would give 3 + 3 - 9 = -3, which the max turns into 0. Soft light is
// defined for 0..1 only, hence its clamps; a glow of 0.5 leaves the scene as it is, and less
// darkens it. Adjustments run in a fixed order, with contrast pivoting on 0.5: brightness 1.2 and
// contrast 1.5 take 0.5 to 0.6, then 0.65. The scene's alpha passes through unchanged.
const char* const COMPOSITE_FRAGMENT = R"GLSL(
in vec2 v_uv;
out vec4 frag_color;
uniform sampler2D u_scene;
uniform sampler2D u_glow;
uniform bool u_glow_on;
uniform float u_glow_amount;
uniform int u_glow_blend;  // 0 additive, 1 screen, 2 soft light
uniform bool u_adjust;
uniform vec3 u_bcs;  // brightness, contrast, saturation
void main() {
  vec4 s = texture(u_scene, v_uv);
  vec3 c = s.rgb;
  if (u_glow_on) {
    vec3 g = texture(u_glow, v_uv).rgb * u_glow_amount;
    if (u_glow_blend == 0) c += g;
    else if (u_glow_blend == 1) c = max(c + g - c * g, vec3(0.0));
    else {
      g = clamp(g, 0.0, 1.0);
      vec3 cc = clamp(c, 0.0, 1.0);
      c = mix(cc - (1.0 - 2.0 * g) * cc * (1.0 - cc), cc + (2.0 * g - 1.0) * (sqrt(cc) - cc), step(0.5, g));
    }
  }
  if (u_adjust) {
    c *= u_bcs.x;
    c = mix(vec3(0.5), c, u_bcs.y);
    float l = dot(c, vec3(0.299, 0.587, 0.114));
    c = mix(vec3(l), c, u_bcs.z);
  }
  frag_color = vec4(clamp(c, 0.0, 1.0), s.a);
}
)GLSL";

const char* const BLIT_FRAGMENT = R"GLSL(
in vec2 v_uv;
out vec4 frag_color;
uniform sampler2D u_src;
uniform vec4 u_rect;  // where the picture lands, in 0..1 of the window
void main() {
  vec2 uv = (v_uv - u_rect.xy) / u_rect.zw;
  if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) {
    frag_color = vec4(0.0, 0.0, 0.0, 1.0);
    return;
  }
  frag_color = vec4(texture(u_src, uv).rgb, 1.0);
}
)GLSL";

// The factor applies to colour alone and alpha stays 1: a gain of 0.25 turns 0.8 into 0.2. Adding
// levels together is left to the blend state of the draw.
const char* const GAIN_FRAGMENT = R"GLSL(
in vec2 v_uv;
out vec4 frag_color;
uniform sampler2D u_src;
uniform float u_gain;
void main() { frag_color = vec4(texture(u_src, v_uv).rgb * u_gain, 1.0); }
)GLSL";

}  // namespace vt::glsl
