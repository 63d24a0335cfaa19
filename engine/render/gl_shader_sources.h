#pragma once
// GLSL 330 sources of the renderer's own programs: the scene template that wraps every material,
// the built-in standard surface, the sky and the post-processing passes.
namespace vt::glsl {

extern const char* const SCENE_VERTEX;    // expects VT_* defines and the material's code before it
extern const char* const SCENE_FRAGMENT;  // same
extern const char* const COMMON;          // Vertex and Surface structs, shared by both stages
extern const char* const STANDARD_SURFACE;
extern const char* const FULLSCREEN_VERTEX;
extern const char* const SKY_SHADER_HEADER;  // before a sky shader's own code
extern const char* const SKY_SHADER_MAIN;    // after it: calls sky(dir) per pixel
extern const char* const SKY_GRADIENT;       // the built-in sky: a gradient from the horizon up and down
extern const char* const BRIGHT_FRAGMENT;
extern const char* const BLUR_FRAGMENT;
extern const char* const COMPOSITE_FRAGMENT;
extern const char* const BLIT_FRAGMENT;
extern const char* const GAIN_FRAGMENT;

}  // namespace vt::glsl
