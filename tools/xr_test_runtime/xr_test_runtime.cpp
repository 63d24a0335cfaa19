// A headset-free OpenXR runtime for tests, loaded through XR_RUNTIME_JSON. It answers every entry
// point the engine's XR server calls (and only those, through xrGetInstanceProcAddr), with one
// head-mounted system, a session that becomes ready at once, the display refresh rate extension and
// headless sessions (XR_MND_headless). Controller state is scripted: a test sets buttons, values, thumbsticks and poses per
// hand, queues session state changes or the loss of the instance, and reads back what the server
// did (suggested bindings, haptic pulses, session state) through the xr_test_* functions.
//
// A session bound to an EGL context (XR_MNDX_egl_enable) gets real GL textures for its swapchain
// images, made through the binding's getProcAddress in the caller's current context, so a test can
// read back what the game drew into each eye. Other GL-bound sessions get stand-in texture names.
// A session with no graphics binding is refused unless the instance enabled XR_MND_headless; a
// headless one offers no swapchain formats and makes no swapchains.
//
// Suggested bindings are checked as a runtime would: a path that the interaction profile lacks,
// or an action whose type does not fit the path, refuses the whole suggestion.
#define XR_NO_PROTOTYPES
#include <openxr/openxr.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Loader negotiation structures (the loader's runtime interface, version 1).
enum XrLoaderInterfaceStructs { LOADER_STRUCT_UNINIT = 0, LOADER_STRUCT_LOADER_INFO, LOADER_STRUCT_API_LAYER_REQUEST,
                                LOADER_STRUCT_RUNTIME_REQUEST };
// The loader fills this in and the runtime reads it through a pointer, so the order and types of
// the fields must stay as the loader lays them out.
struct XrNegotiateLoaderInfo {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t minInterfaceVersion, maxInterfaceVersion;
  XrVersion minApiVersion, maxApiVersion;
};
// The loader passes this in with its type set, and the runtime writes the last three fields as its
// answer.
struct XrNegotiateRuntimeRequest {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t runtimeInterfaceVersion;
  XrVersion runtimeApiVersion;
  PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

// The default is the identity rotation (x, y, z, w = 0, 0, 0, 1) at the origin, at rest, valid and
// tracked. A space that no test has scripted is located with exactly this.
struct PoseState {
  XrPosef pose{{0, 0, 0, 1}, {0, 0, 0}};
  XrVector3f linear{0, 0, 0};
  bool valid = true, tracked = true;
};

// One accepted suggestion: the profile, the full path with its hand, and the name of the action
// rather than its handle.
struct Binding {
  std::string profile, path, action;
};

// One swapchain. Its handle is its position in g.chains plus one, so entries are never erased: a
// destroyed chain stays in the list with alive off and the later handles keep their meaning.
// `next` is the image the next acquire hands out, and `held` is the one handed out last.
struct Chain {
  int64_t format = 0;
  uint32_t width = 0, height = 0;
  uint32_t next = 0, held = 0;
  int released = -1;  // the image handed back last
  bool acquired = false, waited = false, alive = true;
  std::vector<uint32_t> textures;  // real GL textures (EGL-bound sessions)
};

// The few GL entry points the runtime needs, loaded through the session's binding.
using ProcFn = void* (*)(const char*);
struct Gl {
  void (*GenTextures)(int, uint32_t*) = nullptr;
  void (*DeleteTextures)(int, const uint32_t*) = nullptr;
  void (*BindTexture)(uint32_t, uint32_t) = nullptr;
  void (*TexImage2D)(uint32_t, int, int, int, int, int, uint32_t, uint32_t, const void*) = nullptr;
  void (*TexParameteri)(uint32_t, uint32_t, int) = nullptr;
  void (*GetTexImage)(uint32_t, int, uint32_t, uint32_t, void*) = nullptr;
  void (*GetIntegerv)(uint32_t, int*) = nullptr;
  void (*PixelStorei)(uint32_t, int) = nullptr;
  bool load(ProcFn get) {
    // The cast takes its type from the member being filled, so each pointer keeps the signature
    // declared above.
    auto ld = [&](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(get(name)); };
    ld(GenTextures, "glGenTextures");
    ld(DeleteTextures, "glDeleteTextures");
    ld(BindTexture, "glBindTexture");
    ld(TexImage2D, "glTexImage2D");
    ld(TexParameteri, "glTexParameteri");
    ld(GetTexImage, "glGetTexImage");
    ld(GetIntegerv, "glGetIntegerv");
    ld(PixelStorei, "glPixelStorei");
    // One missing function fails the whole load, so code that sees gl_ok set can call any of these
    // without checking it for null.
    return GenTextures && DeleteTextures && BindTexture && TexImage2D && TexParameteri && GetTexImage && GetIntegerv &&
           PixelStorei;
  }
};
const uint32_t GL_TEXTURE_2D = 0x0DE1, GL_TEXTURE_BINDING_2D = 0x8069, GL_RGBA = 0x1908, GL_UNSIGNED_BYTE = 0x1401,
               GL_TEXTURE_MIN_FILTER = 0x2801, GL_LINEAR = 0x2601, GL_PACK_ALIGNMENT = 0x0D05;

// The EGL binding as the session create info chains it.
struct EglBinding {
  // The fields are read by casting the chained structure to this type, so their order and types
  // have to match what the application passes.
  XrStructureType type;
  const void* next;
  ProcFn getProcAddress;
  void* display;
  void* config;
  void* context;
};

// What one eye showed in the last accepted frame. The image index is copied when the frame ends,
// so a later release on the same swapchain does not change it.
struct FrameView {
  XrPosef pose{};
  XrFovf fov{};
  XrSwapchain chain = XR_NULL_HANDLE;
  XrRect2Di rect{};
  int image = -1;  // the swapchain image shown
};

// A hand of -1 means that no pulse has come yet, or that the pulse named neither hand.
struct Haptic {
  int hand = -1;
  float frequency = 0, amplitude = 0;
  int64_t duration = 0;
};

using Key = std::pair<int, std::string>;  // hand (0 left, 1 right, -1 none) and action or space name

// Everything the runtime remembers, shared by the OpenXR entry points and the test functions
// without a lock. Paths, actions and spaces are handed out as indexes into the lists here, and
// those lists only grow.
struct State {
  bool instance = false, session = false, ready_sent = false, running = false, focused = true;
  bool offer_refresh = true, offer_headless = true;
  std::vector<std::string> enabled;  // the instance's extensions
  bool headless = false;             // the session has no graphics binding
  float rate = 72.0f;
  int haptics = 0;
  Haptic last_haptic;
  // Entry 0 is a placeholder because 0 is the null path in OpenXR, so real paths start at 1. The
  // actions and spaces below start with a placeholder for the same reason.
  std::vector<std::string> paths{""};
  std::vector<std::string> actions{""};
  // Runs parallel to `actions`: both are appended together, so one handle indexes both.
  std::vector<XrActionType> action_types{XR_ACTION_TYPE_BOOLEAN_INPUT};
  // Runs parallel to `action_of_space`. A reference space stores 0 here, which hand_of() turns
  // into -1.
  std::vector<XrPath> subaction_of_space{0};
  std::vector<std::string> action_of_space{""};
  // The scripted inputs are keyed by action name, not by handle, so a test can set them before the
  // game has created its actions.
  std::map<Key, bool> buttons;
  std::map<Key, float> floats;
  std::map<Key, XrVector2f> vec2;
  std::map<Key, PoseState> poses;
  std::vector<Binding> bindings;
  std::deque<XrSessionState> states;
  bool lose_instance = false;
  XrSession handle = XR_NULL_HANDLE;
  std::vector<Chain> chains;
  bool views_valid = true, hold_images = false;
  // The layer count is -1 until a frame has been accepted, which tells "no frame yet" from a frame
  // with no layers.
  int frames_ended = 0, last_layers = -1;
  std::vector<FrameView> last_views;
  std::string binding = "none";  // what the last session was bound to: "egl", "xlib", "headless" or "none"
  bool gl_ok = false;
  Gl gl;
  int eye_w = 1832, eye_h = 1920;
} g;

const float EYE_HALF_GAP = 0.032f;
// Angles in radians in the order left, right, up, down. Both eyes get the same ones.
const XrFovf EYE_FOV{-0.8f, 0.75f, 0.85f, -0.9f};
const int64_t FORMATS[] = {0x8058 /* RGBA8 */, 0x8C43 /* SRGB8_ALPHA8 */};
const uint32_t IMAGES_PER_CHAIN = 3;

const float RATES[] = {72.0f, 90.0f, 120.0f};
// Source of the instance, action set and session handles, which index no list. It only counts up,
// so a new session never gets the handle of an earlier one.
uint64_t g_next = 100;

PoseState at(float x, float y, float z) {
  PoseState p;
  p.pose.position = {x, y, z};
  return p;
}

// Left: grip 0.5, X pressed. Right: trigger 0.25, thumbstick (0.8, -0.1). Fixed poses.
void defaults() {
  // Only the scripted input, the offers and the recorded results are reset here. The instance, the
  // session, its swapchains, the suggested bindings and the path, action and space lists stay, so
  // handles the game already holds go on working after a reset.
  g.focused = true;
  g.offer_refresh = true;
  g.offer_headless = true;
  g.rate = 72.0f;
  g.haptics = 0;
  g.last_haptic = Haptic();
  g.buttons.clear();
  g.floats.clear();
  g.vec2.clear();
  g.poses.clear();
  g.states.clear();
  g.lose_instance = false;
  g.views_valid = true;
  g.hold_images = false;
  g.frames_ended = 0;
  g.last_layers = -1;
  g.last_views.clear();
  g.eye_w = 1832;
  g.eye_h = 1920;
  g.buttons[{0, "ax_button"}] = true;
  g.floats[{0, "grip"}] = 0.5f;
  g.floats[{1, "trigger"}] = 0.25f;
  g.vec2[{1, "primary"}] = {0.8f, -0.1f};
  g.poses[{-1, "view"}] = at(0, 1.6f, 0);
  g.poses[{0, "aim"}] = at(-0.2f, 1.2f, -0.3f);
  g.poses[{1, "aim"}] = at(0.2f, 1.2f, -0.3f);
  g.poses[{0, "grip_pose"}] = at(-0.2f, 1.15f, -0.25f);
  g.poses[{1, "grip_pose"}] = at(0.2f, 1.15f, -0.25f);
}

// Applies the defaults while the library is being loaded. It has to stand below `g`, because
// objects in one source file are constructed in the order they are defined.
struct Init {
  Init() { defaults(); }
} g_init;

// An unknown path reads as an empty string, which then matches no hand and no profile.
std::string path_name(XrPath p) { return p < g.paths.size() ? g.paths[p] : std::string(); }
// Only the two exact hand paths count; the null path and anything else give -1, the key used for
// poses that belong to no hand.
int hand_of(XrPath sub) {
  std::string n = path_name(sub);
  return n == "/user/hand/left" ? 0 : n == "/user/hand/right" ? 1 : -1;
}
std::string action_name(XrAction a) {
  // The handle is the index itself, and one out of range gives an empty name.
  uint64_t i = (uint64_t)a;
  return i < g.actions.size() ? g.actions[i] : std::string();
}

// The input and output paths of the two profiles the game suggests, per hand.
bool path_in_profile(const std::string& profile, int hand, const std::string& sub) {
  static const char* TOUCH_BOTH[] = {"/input/squeeze/value", "/input/trigger/value", "/input/trigger/touch",
                                     "/input/thumbstick", "/input/thumbstick/x", "/input/thumbstick/y",
                                     "/input/thumbstick/click", "/input/thumbstick/touch", "/input/thumbrest/touch",
                                     "/input/grip/pose", "/input/aim/pose", "/output/haptic"};
  static const char* TOUCH_LEFT[] = {"/input/x/click", "/input/x/touch", "/input/y/click", "/input/y/touch",
                                     "/input/menu/click"};
  static const char* TOUCH_RIGHT[] = {"/input/a/click", "/input/a/touch", "/input/b/click", "/input/b/touch",
                                      "/input/system/click"};
  static const char* SIMPLE[] = {"/input/select/click", "/input/menu/click", "/input/grip/pose", "/input/aim/pose",
                                 "/output/haptic"};
  auto in = [&](const char* const* list, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (sub == list[i]) return true;
    return false;
  };
  // The side lists keep the buttons apart: "/input/x/click" is accepted for hand 0, but for hand 1
  // it is looked up among the right buttons and refused.
  if (profile == "/interaction_profiles/oculus/touch_controller")
    return in(TOUCH_BOTH, std::size(TOUCH_BOTH)) ||
           (hand == 0 ? in(TOUCH_LEFT, std::size(TOUCH_LEFT)) : in(TOUCH_RIGHT, std::size(TOUCH_RIGHT)));
  if (profile == "/interaction_profiles/khr/simple_controller") return in(SIMPLE, std::size(SIMPLE));
  return false;
}

bool type_fits(XrActionType t, const std::string& sub) {
  // The length check comes first because size() - 5 would wrap around on a shorter path.
  bool pose = sub.size() > 5 && sub.compare(sub.size() - 5, 5, "/pose") == 0;
  bool haptic = sub == "/output/haptic";
  // Only the whole stick is a vector. "/input/thumbstick/x" is a different string, so it goes to
  // the last line and fits a float.
  bool stick = sub == "/input/thumbstick";
  if (t == XR_ACTION_TYPE_POSE_INPUT) return pose;
  if (t == XR_ACTION_TYPE_VIBRATION_OUTPUT) return haptic;
  if (t == XR_ACTION_TYPE_VECTOR2F_INPUT) return stick;
  return !pose && !haptic && !stick;  // booleans and floats take clicks, touches and values
}

// Follows the two-call pattern of OpenXR: the count is written first, a capacity of 0 asks for
// nothing more, and one that is too small is refused before anything is written to the array. The
// other listing functions that check the capacity work alike.
XrResult enum_ext(const char*, uint32_t cap, uint32_t* count, XrExtensionProperties* props) {
  std::vector<const char*> names = {"XR_KHR_opengl_enable", "XR_MNDX_egl_enable"};
  // The offers are read at each call, so a test has to change them before the game lists the
  // extensions.
  if (g.offer_refresh) names.push_back("XR_FB_display_refresh_rate");
  if (g.offer_headless) names.push_back("XR_MND_headless");
  *count = uint32_t(names.size());
  if (cap == 0) return XR_SUCCESS;
  if (cap < names.size()) return XR_ERROR_SIZE_INSUFFICIENT;
  for (size_t i = 0; i < names.size(); ++i) {
    std::snprintf(props[i].extensionName, XR_MAX_EXTENSION_NAME_SIZE, "%s", names[i]);
    props[i].extensionVersion = 1;
  }
  return XR_SUCCESS;
}
struct GlRequirements {
  XrStructureType type;
  void* next;
  XrVersion min, max;
};
XrResult gl_requirements(XrInstance, XrSystemId, GlRequirements* r) {
  // The caller must have set the type, as OpenXR asks for every output structure; a forgotten one
  // is refused.
  if (!r || r->type != XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR) return XR_ERROR_VALIDATION_FAILURE;
  r->min = XR_MAKE_VERSION(3, 3, 0);
  r->max = XR_MAKE_VERSION(4, 6, 0);
  return XR_SUCCESS;
}
XrResult locate_views(XrSession, const XrViewLocateInfo* li, XrViewState* vs, uint32_t cap, uint32_t* count, XrView* v) {
  if (li->viewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  *count = 2;
  if (cap == 0) return XR_SUCCESS;
  if (cap < 2) return XR_ERROR_SIZE_INSUFFICIENT;
  // With the flags at 0 the poses below are still filled in, so a caller that ignores the flags
  // gets plausible numbers and no error.
  vs->viewStateFlags = g.views_valid ? (XR_VIEW_STATE_POSITION_VALID_BIT | XR_VIEW_STATE_ORIENTATION_VALID_BIT |
                                        XR_VIEW_STATE_POSITION_TRACKED_BIT | XR_VIEW_STATE_ORIENTATION_TRACKED_BIT)
                                     : 0;
  XrPosef head = g.poses[{-1, "view"}].pose;
  for (int i = 0; i < 2; ++i) {
    v[i].pose = head;
    // Half the eye distance goes to each side along x: with the head at its default x of 0, the
    // eyes are at -0.032 and 0.032.
    v[i].pose.position.x += i == 0 ? -EYE_HALF_GAP : EYE_HALF_GAP;
    v[i].fov = EYE_FOV;
  }
  return XR_SUCCESS;
}
XrResult enum_formats(XrSession, uint32_t cap, uint32_t* count, int64_t* formats) {
  *count = g.headless ? 0 : 2;
  // A headless session succeeds with a count of 0 instead of failing, so the caller sees an empty
  // list.
  if (g.headless) return XR_SUCCESS;
  if (cap == 0) return XR_SUCCESS;
  if (cap < 2) return XR_ERROR_SIZE_INSUFFICIENT;
  std::memcpy(formats, FORMATS, sizeof(FORMATS));
  return XR_SUCCESS;
}
// Turns a handle into its entry, or null for the null handle, an unknown one or a destroyed chain.
// The pointer goes into a vector, so it must not be kept across create_chain(), which may move the
// entries.
Chain* chain_of(XrSwapchain c) {
  uint64_t i = (uint64_t)c;
  return i >= 1 && i <= g.chains.size() && g.chains[i - 1].alive ? &g.chains[i - 1] : nullptr;
}
XrResult create_chain(XrSession, const XrSwapchainCreateInfo* ci, XrSwapchain* out) {
  if (g.headless) return XR_ERROR_VALIDATION_FAILURE;  // nothing is drawn in a headless session
  bool known = false;
  // The format has to be one of those listed by enum_formats(); everything else is refused before
  // an entry is made.
  for (int64_t f : FORMATS) known |= f == ci->format;
  if (!known) return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
  if (ci->width == 0 || ci->height == 0 || ci->arraySize == 0 || ci->mipCount == 0 || ci->faceCount != 1)
    return XR_ERROR_VALIDATION_FAILURE;
  Chain c;
  c.format = ci->format;
  c.width = ci->width;
  c.height = ci->height;
  // The handle is the size after the push, so the first swapchain is 1 and none is ever the null
  // handle.
  g.chains.push_back(c);
  *out = (XrSwapchain)(g.chains.size());
  return XR_SUCCESS;
}
XrResult destroy_chain(XrSwapchain c) {
  Chain* ch = chain_of(c);
  if (!ch) return XR_ERROR_HANDLE_INVALID;
  // Deleting calls GL, so the session's context has to be current here, as it was when the
  // textures were made.
  if (!ch->textures.empty() && g.gl_ok) g.gl.DeleteTextures(int(ch->textures.size()), ch->textures.data());
  ch->textures.clear();
  // The entry stays as a dead slot. From now on chain_of() answers null for this handle, so a
  // second destroy is refused as invalid.
  ch->alive = false;
  return XR_SUCCESS;
}
struct GlImage {
  XrStructureType type;
  void* next;
  uint32_t image;
};
XrResult enum_images(XrSwapchain c, uint32_t cap, uint32_t* count, XrSwapchainImageBaseHeader* imgs) {
  if (!chain_of(c)) return XR_ERROR_HANDLE_INVALID;
  *count = IMAGES_PER_CHAIN;
  if (cap == 0) return XR_SUCCESS;
  if (cap < IMAGES_PER_CHAIN) return XR_ERROR_SIZE_INSUFFICIENT;
  auto* gl = reinterpret_cast<GlImage*>(imgs);
  // All the types are checked before the first image is written or any texture is made, so a
  // refused call leaves nothing half done.
  for (uint32_t i = 0; i < IMAGES_PER_CHAIN; ++i)
    if (gl[i].type != XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR) return XR_ERROR_VALIDATION_FAILURE;
  Chain* ch = chain_of(c);
  // The textures are made on the first full listing and kept, so later listings return the same
  // names.
  if (g.gl_ok && ch->textures.empty()) {
    ch->textures.resize(IMAGES_PER_CHAIN);
    int prev = 0;
    // The caller's bound texture is remembered and bound again after the loop, because this runs
    // inside the game's own GL context.
    g.gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
    g.gl.GenTextures(int(IMAGES_PER_CHAIN), ch->textures.data());
    for (uint32_t t : ch->textures) {
      g.gl.BindTexture(GL_TEXTURE_2D, t);
      g.gl.TexImage2D(GL_TEXTURE_2D, 0, int(ch->format), int(ch->width), int(ch->height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      nullptr);
      // GL's default minifying filter needs mipmaps, and only level 0 exists here; without this
      // line the texture would be incomplete for sampling.
      g.gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, int(GL_LINEAR));
    }
    g.gl.BindTexture(GL_TEXTURE_2D, uint32_t(prev));
  }
  // Without real textures the names are computed: image 1 of swapchain 2 is 1000 + 20 + 1 = 1021.
  // Steps of 10 keep the three images of one chain apart from those of the next.
  for (uint32_t i = 0; i < IMAGES_PER_CHAIN; ++i)
    gl[i].image = !ch->textures.empty() ? ch->textures[i] : uint32_t(1000 + 10 * (uint64_t)c + i);  // stand-ins
  return XR_SUCCESS;
}
XrResult acquire_image(XrSwapchain c, const XrSwapchainImageAcquireInfo*, uint32_t* index) {
  Chain* ch = chain_of(c);
  if (!ch) return XR_ERROR_HANDLE_INVALID;
  // One image at a time: a second acquire is refused until the first has been released.
  if (ch->acquired) return XR_ERROR_CALL_ORDER_INVALID;
  ch->acquired = true;
  ch->waited = false;
  *index = ch->held = ch->next;
  // Images go round in order: 0, 1, 2, then 0 again.
  ch->next = (ch->next + 1) % IMAGES_PER_CHAIN;
  return XR_SUCCESS;
}
XrResult wait_image(XrSwapchain c, const XrSwapchainImageWaitInfo*) {
  Chain* ch = chain_of(c);
  if (!ch) return XR_ERROR_HANDLE_INVALID;
  if (!ch->acquired) return XR_ERROR_CALL_ORDER_INVALID;
  // The image stays acquired but not waited for, so a release is refused until a later wait gets
  // through. XR_TIMEOUT_EXPIRED is a success code in OpenXR, so a caller that only tests for
  // failure will miss it.
  if (g.hold_images) return XR_TIMEOUT_EXPIRED;
  ch->waited = true;
  return XR_SUCCESS;
}
XrResult release_image(XrSwapchain c, const XrSwapchainImageReleaseInfo*) {
  Chain* ch = chain_of(c);
  if (!ch) return XR_ERROR_HANDLE_INVALID;
  // Release needs both earlier steps, in the order acquire, wait, release.
  if (!ch->acquired || !ch->waited) return XR_ERROR_CALL_ORDER_INVALID;
  ch->acquired = ch->waited = false;
  // end_frame() reads this to learn which image the frame shows.
  ch->released = int(ch->held);
  return XR_SUCCESS;
}
XrResult create_instance(const XrInstanceCreateInfo* ci, XrInstance* out) {
  g.instance = true;
  // A new instance starts with its own extensions and no bindings. Paths and actions carry over
  // from earlier instances.
  g.enabled.clear();
  for (uint32_t i = 0; i < ci->enabledExtensionCount; ++i) g.enabled.push_back(ci->enabledExtensionNames[i]);
  g.bindings.clear();
  *out = (XrInstance)(g_next++);
  return XR_SUCCESS;
}
XrResult destroy_instance(XrInstance) {
  g.instance = false;
  return XR_SUCCESS;
}
XrResult instance_props(XrInstance, XrInstanceProperties* p) {
  std::snprintf(p->runtimeName, XR_MAX_RUNTIME_NAME_SIZE, "vantorra test runtime");
  p->runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
  return XR_SUCCESS;
}
XrResult get_system(XrInstance, const XrSystemGetInfo* gi, XrSystemId* id) {
  // Only a head-mounted system exists, and it always has the id 1.
  if (gi->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
  *id = 1;
  return XR_SUCCESS;
}
XrResult enum_views(XrInstance, XrSystemId, XrViewConfigurationType, uint32_t cap, uint32_t* count,
                    XrViewConfigurationView* v) {
  *count = 2;
  if (cap == 0) return XR_SUCCESS;
  for (uint32_t i = 0; i < 2 && i < cap; ++i) {
    // The size is read at this call, so a change made by a test shows the next time the views are
    // listed.
    v[i].recommendedImageRectWidth = uint32_t(g.eye_w);
    v[i].recommendedImageRectHeight = uint32_t(g.eye_h);
  }
  return XR_SUCCESS;
}
XrResult string_to_path(XrInstance, const char* s, XrPath* p) {
  // The same string always gives the same path, which lets callers compare paths as numbers. The
  // search starts at 1 to pass over the placeholder.
  for (size_t i = 1; i < g.paths.size(); ++i)
    if (g.paths[i] == s) {
      *p = i;
      return XR_SUCCESS;
    }
  g.paths.push_back(s);
  *p = g.paths.size() - 1;
  return XR_SUCCESS;
}
XrResult create_action_set(XrInstance, const XrActionSetCreateInfo*, XrActionSet* s) {
  *s = (XrActionSet)(g_next++);
  return XR_SUCCESS;
}
// Nothing is stored for an action set, so there is nothing to free.
XrResult destroy_action_set(XrActionSet) { return XR_SUCCESS; }
XrResult create_action(XrActionSet, const XrActionCreateInfo* ci, XrAction* a) {
  // The name is what ties the action to the scripted input: an action called "trigger" reads the
  // floats that a test set under "trigger".
  g.actions.push_back(ci->actionName);
  g.action_types.push_back(ci->actionType);
  *a = (XrAction)(g.actions.size() - 1);
  return XR_SUCCESS;
}
XrResult suggest(XrInstance, const XrInteractionProfileSuggestedBinding* b) {
  if (b->countSuggestedBindings == 0) return XR_ERROR_VALIDATION_FAILURE;
  std::string profile = path_name(b->interactionProfile);
  // Bindings are gathered here and added to the state only after the last one has passed, so a
  // refused suggestion leaves no part of itself behind.
  std::vector<Binding> got;
  for (uint32_t i = 0; i < b->countSuggestedBindings; ++i) {
    std::string full = path_name(b->suggestedBindings[i].binding);
    uint64_t a = (uint64_t)b->suggestedBindings[i].action;
    // rfind with position 0 is a test for a prefix. The closing slash in it means that a bare hand
    // path with nothing after it is refused.
    int hand = full.rfind("/user/hand/left/", 0) == 0 ? 0 : full.rfind("/user/hand/right/", 0) == 0 ? 1 : -1;
    if (hand < 0 || a >= g.actions.size()) return XR_ERROR_PATH_UNSUPPORTED;
    // The lengths 15 and 16 leave out the slash after the hand, so "/user/hand/left/input/x/click"
    // becomes "/input/x/click", the form used in the profile lists.
    std::string sub = full.substr(hand == 0 ? 15 : 16);
    if (!path_in_profile(profile, hand, sub)) return XR_ERROR_PATH_UNSUPPORTED;
    if (!type_fits(g.action_types[a], sub)) return XR_ERROR_PATH_UNSUPPORTED;
    got.push_back({profile, full, g.actions[a]});
  }
  g.bindings.insert(g.bindings.end(), got.begin(), got.end());
  return XR_SUCCESS;
}
// Looks at what the instance asked for when it was created, not at what the runtime offers.
bool enabled(const char* ext) {
  for (const std::string& e : g.enabled)
    if (e == ext) return true;
  return false;
}
XrResult create_session(XrInstance, const XrSessionCreateInfo* ci, XrSession* s) {
  // Clears what the previous session left before the new chain is read.
  g.binding = "none";
  g.gl_ok = false;
  int bindings = 0;
  // Graphics bindings arrive as links of the `next` chain. Links of other types are passed over,
  // and each binding found is counted for the check below.
  for (auto* n = static_cast<const XrBaseInStructure*>(ci->next); n; n = n->next) {
    if (n->type == XR_TYPE_GRAPHICS_BINDING_EGL_MNDX) {
      auto* b = reinterpret_cast<const EglBinding*>(n);
      if (!enabled("XR_MNDX_egl_enable")) return XR_ERROR_VALIDATION_FAILURE;
      if (!b->getProcAddress || !b->display || !b->context) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
      // The GL functions come from the application's own loader, and the session is refused if one
      // is missing.
      if (!g.gl.load(b->getProcAddress)) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
      g.gl_ok = true;
      g.binding = "egl";
      ++bindings;
    } else if (n->type == XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR) {
      if (!enabled("XR_KHR_opengl_enable")) return XR_ERROR_VALIDATION_FAILURE;
      g.binding = "xlib";
      ++bindings;
    }
  }
  // Exactly one graphics binding, or none on an instance that asked for headless sessions.
  if (bindings > 1 || (bindings == 0 && !enabled("XR_MND_headless"))) {
    // An EGL binding may have set both of these before a second binding turned up, so they are
    // taken back.
    g.gl_ok = false;
    g.binding = "none";
    return bindings > 1 ? XR_ERROR_VALIDATION_FAILURE : XR_ERROR_GRAPHICS_DEVICE_INVALID;
  }
  g.headless = bindings == 0;
  if (g.headless) g.binding = "headless";
  g.session = true;
  // Makes poll_event() announce the ready state once more for this session.
  g.ready_sent = false;
  *s = g.handle = (XrSession)(g_next++);
  return XR_SUCCESS;
}
// Swapchains are left as they are, so xr_test_live_swapchains() still counts those the game has
// not destroyed.
XrResult destroy_session(XrSession) {
  g.session = false;
  g.headless = false;
  g.running = false;
  return XR_SUCCESS;
}
XrResult create_ref_space(XrSession, const XrReferenceSpaceCreateInfo* ci, XrSpace* s) {
  // Every type except the view space is recorded as "stage", for which the defaults set no pose,
  // so it is located at the origin.
  g.action_of_space.push_back(ci->referenceSpaceType == XR_REFERENCE_SPACE_TYPE_VIEW ? "view" : "stage");
  // Both space lists must grow together, or every later handle would pair an action with the wrong
  // hand.
  g.subaction_of_space.push_back(0);
  *s = (XrSpace)(g.action_of_space.size() - 1);
  return XR_SUCCESS;
}
XrResult create_action_space(XrSession, const XrActionSpaceCreateInfo* ci, XrSpace* s) {
  uint64_t a = (uint64_t)ci->action;
  // An unknown action gets an empty name and the call still succeeds; the space then finds no
  // scripted pose.
  g.action_of_space.push_back(a < g.actions.size() ? g.actions[a] : "");
  g.subaction_of_space.push_back(ci->subactionPath);
  *s = (XrSpace)(g.action_of_space.size() - 1);
  return XR_SUCCESS;
}
// The space's entry stays in the lists, since removing it would shift the handles that follow.
XrResult destroy_space(XrSpace) { return XR_SUCCESS; }
XrResult attach(XrSession, const XrSessionActionSetsAttachInfo*) { return XR_SUCCESS; }
// Hands out one event per call in a fixed order: a pending instance loss, then the ready state of
// a new session, then the states queued by the test.
XrResult poll_event(XrInstance, XrEventDataBuffer* ev) {
  // The loss needs no session and is reported once, because the flag is cleared as it is read.
  if (g.lose_instance) {
    g.lose_instance = false;
    auto* lp = reinterpret_cast<XrEventDataInstanceLossPending*>(ev);
    lp->type = XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING;
    lp->next = nullptr;
    lp->lossTime = 1;
    return XR_SUCCESS;
  }
  XrSessionState next = XR_SESSION_STATE_UNKNOWN;
  if (g.session && !g.ready_sent) {
    g.ready_sent = true;
    next = XR_SESSION_STATE_READY;
  } else if (g.session && !g.states.empty()) {
    next = g.states.front();
    g.states.pop_front();
  } else {
    return XR_EVENT_UNAVAILABLE;
  }
  // The caller's buffer is made to hold any event, so the specific event is written over its
  // start.
  auto* sc = reinterpret_cast<XrEventDataSessionStateChanged*>(ev);
  sc->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
  sc->next = nullptr;
  sc->session = g.handle;
  sc->state = next;
  sc->time = 1;
  return XR_SUCCESS;
}
XrResult begin_session(XrSession, const XrSessionBeginInfo*) {
  // Only session creation and destruction touch this flag otherwise, so begin and end have to
  // alternate.
  if (g.running) return XR_ERROR_SESSION_RUNNING;
  g.running = true;
  return XR_SUCCESS;
}
XrResult end_session(XrSession) {
  if (!g.running) return XR_ERROR_SESSION_NOT_RUNNING;
  g.running = false;
  return XR_SUCCESS;
}
XrResult sync(XrSession, const XrActionsSyncInfo*) {
  // Input can be synchronised only between begin_session() and end_session().
  if (!g.running) return XR_ERROR_SESSION_NOT_RUNNING;
  // XR_SESSION_NOT_FOCUSED is a success code in OpenXR, so a caller sees the lost focus only by
  // comparing with it.
  return g.focused ? XR_SUCCESS : XR_SESSION_NOT_FOCUSED;
}
// Unfocused, every input reads inactive, as a runtime reports it while a system menu is up.
XrResult state_bool(XrSession, const XrActionStateGetInfo* gi, XrActionStateBoolean* s) {
  // Looked up with find(), so reading an input that was never set adds no entry; it reads as
  // active and not pressed.
  auto it = g.buttons.find({hand_of(gi->subactionPath), action_name(gi->action)});
  s->isActive = g.focused ? XR_TRUE : XR_FALSE;
  s->currentState = (g.focused && it != g.buttons.end() && it->second) ? XR_TRUE : XR_FALSE;
  return XR_SUCCESS;
}
XrResult state_float(XrSession, const XrActionStateGetInfo* gi, XrActionStateFloat* s) {
  // An input that was never set reads 0. With the defaults, "grip" on the left gives 0.5 and on
  // the right 0.
  auto it = g.floats.find({hand_of(gi->subactionPath), action_name(gi->action)});
  s->isActive = g.focused ? XR_TRUE : XR_FALSE;
  s->currentState = (g.focused && it != g.floats.end()) ? it->second : 0.0f;
  return XR_SUCCESS;
}
XrResult state_vec2(XrSession, const XrActionStateGetInfo* gi, XrActionStateVector2f* s) {
  auto it = g.vec2.find({hand_of(gi->subactionPath), action_name(gi->action)});
  s->isActive = g.focused ? XR_TRUE : XR_FALSE;
  // Without focus or a scripted value the stick reads as centred.
  s->currentState = (g.focused && it != g.vec2.end()) ? it->second : XrVector2f{0, 0};
  return XR_SUCCESS;
}
// The base space and the time are not used: the answer is the pose as the test set it, whatever it
// is asked to be relative to.
XrResult locate(XrSpace space, XrSpace, XrTime, XrSpaceLocation* loc) {
  uint64_t i = (uint64_t)space;
  std::string what = i < g.action_of_space.size() ? g.action_of_space[i] : "";
  // The head belongs to no hand, so its key uses -1; other spaces take the hand from the path they
  // were created with.
  int hand = what == "view" ? -1 : hand_of(i < g.subaction_of_space.size() ? g.subaction_of_space[i] : 0);
  auto it = g.poses.find({hand, what});
  PoseState p = it == g.poses.end() ? PoseState() : it->second;
  loc->pose = p.pose;
  loc->locationFlags = 0;
  if (p.valid) loc->locationFlags |= XR_SPACE_LOCATION_POSITION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_VALID_BIT;
  // A pose that isn't valid is never reported as tracked, even if the test set `tracked`.
  if (p.valid && p.tracked)
    loc->locationFlags |= XR_SPACE_LOCATION_POSITION_TRACKED_BIT | XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT;
  // Velocity is filled in only when the caller chained a structure for it. The angular part is
  // zero and its valid bit is never set.
  for (auto* n = static_cast<XrBaseOutStructure*>(loc->next); n; n = n->next) {
    if (n->type != XR_TYPE_SPACE_VELOCITY) continue;
    auto* v = reinterpret_cast<XrSpaceVelocity*>(n);
    v->velocityFlags = p.valid ? XR_SPACE_VELOCITY_LINEAR_VALID_BIT : 0;
    v->linearVelocity = p.linear;
    v->angularVelocity = {0, 0, 0};
  }
  return XR_SUCCESS;
}
XrResult haptic(XrSession, const XrHapticActionInfo* info, const XrHapticBaseHeader* h) {
  if (!g.running) return XR_ERROR_SESSION_NOT_RUNNING;
  // The action has to be named "haptic", and vibration is the only kind of effect accepted. A
  // refused pulse isn't counted.
  if (action_name(info->action) != "haptic" || h->type != XR_TYPE_HAPTIC_VIBRATION) return XR_ERROR_VALIDATION_FAILURE;
  auto* v = reinterpret_cast<const XrHapticVibration*>(h);
  ++g.haptics;
  g.last_haptic = Haptic{hand_of(info->subactionPath), v->frequency, v->amplitude, v->duration};
  return XR_SUCCESS;
}
XrResult wait_frame(XrSession, const XrFrameWaitInfo*, XrFrameState* fs) {
  if (!g.running) return XR_ERROR_SESSION_NOT_RUNNING;
  // The times are constants and the call never blocks, so a test runs as fast as it can and gets
  // the same values on each run.
  fs->predictedDisplayTime = 1000000;
  fs->predictedDisplayPeriod = 11111111;
  fs->shouldRender = XR_TRUE;
  return XR_SUCCESS;
}
XrResult begin_frame(XrSession, const XrFrameBeginInfo*) { return XR_SUCCESS; }
// Checks what a compositor would: each projection view names a live swapchain that is not held
// by the game, within the swapchain's size.
XrResult end_frame(XrSession, const XrFrameEndInfo* ei) {
  if (!g.running) return XR_ERROR_SESSION_NOT_RUNNING;
  // Filled first and stored only at the end, so a refused frame changes neither the frame count
  // nor the views a test reads back.
  std::vector<FrameView> views;
  for (uint32_t l = 0; l < ei->layerCount; ++l) {
    const XrCompositionLayerBaseHeader* h = ei->layers[l];
    if (!h) return XR_ERROR_LAYER_INVALID;
    // Other layers are not checked, but they still count in the number of layers recorded below.
    if (h->type != XR_TYPE_COMPOSITION_LAYER_PROJECTION) continue;
    auto* p = reinterpret_cast<const XrCompositionLayerProjection*>(h);
    if (p->viewCount != 2) return XR_ERROR_VALIDATION_FAILURE;
    for (uint32_t i = 0; i < p->viewCount; ++i) {
      const XrCompositionLayerProjectionView& v = p->views[i];
      Chain* ch = chain_of(v.subImage.swapchain);
      if (v.type != XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW || !ch) return XR_ERROR_LAYER_INVALID;
      // An image still held by the game can't be shown, so it has to be released before the frame
      // ends.
      if (ch->acquired) return XR_ERROR_LAYER_INVALID;
      const XrRect2Di& r = v.subImage.imageRect;
      // Negative offsets and empty sizes are ruled out before the sums are cast to unsigned. On a
      // swapchain 1832 wide, an offset of 1000 with a width of 916 reaches 1916 and is refused.
      if (r.offset.x < 0 || r.offset.y < 0 || r.extent.width <= 0 || r.extent.height <= 0 ||
          uint32_t(r.offset.x + r.extent.width) > ch->width || uint32_t(r.offset.y + r.extent.height) > ch->height)
        return XR_ERROR_SWAPCHAIN_RECT_INVALID;
      // Records the image released last, which is -1 when the swapchain has never had one
      // released.
      views.push_back(FrameView{v.pose, v.fov, v.subImage.swapchain, r, ch->released});
    }
  }
  ++g.frames_ended;
  g.last_layers = int(ei->layerCount);
  g.last_views = views;
  return XR_SUCCESS;
}
XrResult enum_rates(XrSession, uint32_t cap, uint32_t* count, float* rates) {
  *count = 3;
  if (cap == 0) return XR_SUCCESS;
  if (cap < 3) return XR_ERROR_SIZE_INSUFFICIENT;
  std::memcpy(rates, RATES, sizeof(RATES));
  return XR_SUCCESS;
}
XrResult get_rate(XrSession, float* r) {
  *r = g.rate;
  return XR_SUCCESS;
}
XrResult request_rate(XrSession, float r) {
  // The comparison is exact, so the caller should pass back a rate it was given: 90 is accepted,
  // while 80 is refused and leaves the rate as it was.
  for (float x : RATES)
    if (x == r) {
      g.rate = r;
      return XR_SUCCESS;
    }
  return XR_ERROR_DISPLAY_REFRESH_RATE_UNSUPPORTED_FB;
}

// Declared ahead because the table below lists get_proc itself, and get_proc searches that table.
XrResult get_proc(XrInstance, const char* name, PFN_xrVoidFunction* fn);

// One entry point by its OpenXR name. Those marked refresh_ext are found only while the refresh
// rate extension is offered.
struct Entry {
  const char* name;
  PFN_xrVoidFunction fn;
  bool refresh_ext;
};
// The casts drop each function's real signature, so the compiler can't check it against the name;
// a new entry needs its parameters compared with the OpenXR header by hand.
#define E(n, f) {n, reinterpret_cast<PFN_xrVoidFunction>(f), false}
#define EXT(n, f) {n, reinterpret_cast<PFN_xrVoidFunction>(f), true}
// The only way from a name to a function. An entry point written above but not listed here can't
// be reached by the game.
const Entry ENTRIES[] = {
    E("xrGetInstanceProcAddr", get_proc),
    E("xrEnumerateInstanceExtensionProperties", enum_ext),
    E("xrCreateInstance", create_instance),
    E("xrDestroyInstance", destroy_instance),
    E("xrGetInstanceProperties", instance_props),
    E("xrGetSystem", get_system),
    E("xrEnumerateViewConfigurationViews", enum_views),
    E("xrStringToPath", string_to_path),
    E("xrCreateActionSet", create_action_set),
    E("xrDestroyActionSet", destroy_action_set),
    E("xrCreateAction", create_action),
    E("xrSuggestInteractionProfileBindings", suggest),
    E("xrCreateSession", create_session),
    E("xrDestroySession", destroy_session),
    E("xrCreateReferenceSpace", create_ref_space),
    E("xrCreateActionSpace", create_action_space),
    E("xrDestroySpace", destroy_space),
    E("xrAttachSessionActionSets", attach),
    E("xrPollEvent", poll_event),
    E("xrBeginSession", begin_session),
    E("xrEndSession", end_session),
    E("xrSyncActions", sync),
    E("xrGetActionStateBoolean", state_bool),
    E("xrGetActionStateFloat", state_float),
    E("xrGetActionStateVector2f", state_vec2),
    E("xrLocateSpace", locate),
    E("xrApplyHapticFeedback", haptic),
    E("xrWaitFrame", wait_frame),
    E("xrBeginFrame", begin_frame),
    E("xrEndFrame", end_frame),
    E("xrGetOpenGLGraphicsRequirementsKHR", gl_requirements),
    E("xrLocateViews", locate_views),
    E("xrEnumerateSwapchainFormats", enum_formats),
    E("xrCreateSwapchain", create_chain),
    E("xrDestroySwapchain", destroy_chain),
    E("xrEnumerateSwapchainImages", enum_images),
    E("xrAcquireSwapchainImage", acquire_image),
    E("xrWaitSwapchainImage", wait_image),
    E("xrReleaseSwapchainImage", release_image),
    EXT("xrEnumerateDisplayRefreshRatesFB", enum_rates),
    EXT("xrGetDisplayRefreshRateFB", get_rate),
    EXT("xrRequestDisplayRefreshRateFB", request_rate),
};

XrResult get_proc(XrInstance, const char* name, PFN_xrVoidFunction* fn) {
  // The offer is checked at each lookup, so pointers the game has already fetched keep working
  // after a test withdraws it.
  for (const Entry& e : ENTRIES)
    if (!std::strcmp(e.name, name) && (!e.refresh_ext || g.offer_refresh)) {
      *fn = e.fn;
      return XR_SUCCESS;
    }
  *fn = nullptr;
  // The pointer is nulled as well, so a caller that ignores the result doesn't keep an old one.
  return XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace

// C linkage keeps the names plain for lookup by string, and default visibility exports them even
// when the library is built with hidden symbols.
#define XR_TEST_API extern "C" __attribute__((visibility("default")))

// The one function the loader looks up by name. It checks both structure types, then hands over
// get_proc, through which everything else is found.
XR_TEST_API XrResult xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* info, XrNegotiateRuntimeRequest* req) {
  if (!info || !req || info->structType != LOADER_STRUCT_LOADER_INFO || req->structType != LOADER_STRUCT_RUNTIME_REQUEST)
    return XR_ERROR_INITIALIZATION_FAILED;
  req->runtimeInterfaceVersion = 1;
  req->runtimeApiVersion = XR_CURRENT_API_VERSION;
  req->getInstanceProcAddr = get_proc;
  return XR_SUCCESS;
}

// ---- for the tests that load this runtime; hand 0 is left, 1 right ----

// Back to the default controller state; queued events and recorded haptics are dropped.
XR_TEST_API void xr_test_reset() { defaults(); }
// The name is that of the action, such as "ax_button", not a binding path. A name that no action
// uses is stored and has no effect.
XR_TEST_API void xr_test_set_button(int hand, const char* action, int down) { g.buttons[{hand, action}] = down != 0; }
// The value is stored as given, with no clamping to the range of a real trigger or grip.
XR_TEST_API void xr_test_set_float(int hand, const char* action, float v) { g.floats[{hand, action}] = v; }
XR_TEST_API void xr_test_set_vector2(int hand, const char* action, float x, float y) {
  g.vec2[{hand, action}] = XrVector2f{x, y};
}
// space: "view" (hand -1), "aim" or "grip_pose"; position xyz, orientation xyzw, linear velocity xyz.
XR_TEST_API void xr_test_set_pose(const char* space, int hand, const float* pos, const float* quat, const float* vel,
                                  int valid, int tracked) {
  // Replaces the whole pose: a null array gives that part its default instead of keeping the old
  // value, so a null `vel` also stops an earlier movement.
  PoseState p;
  if (pos) p.pose.position = {pos[0], pos[1], pos[2]};
  if (quat) p.pose.orientation = {quat[0], quat[1], quat[2], quat[3]};
  if (vel) p.linear = {vel[0], vel[1], vel[2]};
  p.valid = valid != 0;
  p.tracked = tracked != 0;
  // The hand is ignored for "view", because locate() and locate_views() look for the head under
  // -1.
  g.poses[{std::string(space) == "view" ? -1 : hand, space}] = p;
}
// Changes only how inputs and sync() answer. No session state event is queued, so a test that
// wants one pushes it as well.
XR_TEST_API void xr_test_set_focused(int on) { g.focused = on != 0; }
// Whether the next instance is offered the display refresh rate extension.
XR_TEST_API void xr_test_offer_refresh_rates(int on) { g.offer_refresh = on != 0; }
// Whether the next instance is offered headless sessions (XR_MND_headless).
XR_TEST_API void xr_test_offer_headless(int on) { g.offer_headless = on != 0; }
// States come out in the order pushed, one per poll, and the number is not checked against the
// known states.
XR_TEST_API void xr_test_push_session_state(int state) { g.states.push_back(XrSessionState(state)); }
XR_TEST_API void xr_test_lose_instance() { g.lose_instance = true; }
// The action suggested for a full binding path under a profile, or "" when none was.
XR_TEST_API const char* xr_test_bound_action(const char* profile, const char* path) {
  // The pointer belongs to the stored binding, so it should be used or copied before the next
  // suggestion or instance changes the list.
  for (const Binding& b : g.bindings)
    if (b.profile == profile && b.path == path) return b.action.c_str();
  return "";
}
// Counts the bindings of all profiles together.
XR_TEST_API int xr_test_binding_count() { return int(g.bindings.size()); }
XR_TEST_API int xr_test_haptic_count() { return g.haptics; }
XR_TEST_API float xr_test_last_amplitude() { return g.last_haptic.amplitude; }
XR_TEST_API void xr_test_last_haptic(int* hand, float* frequency, float* amplitude, long long* duration_ns) {
  *hand = g.last_haptic.hand;
  *frequency = g.last_haptic.frequency;
  *amplitude = g.last_haptic.amplitude;
  *duration_ns = (long long)g.last_haptic.duration;
}
// Running follows xrBeginSession and xrEndSession, while existing follows xrCreateSession and
// xrDestroySession, so a session can exist without running.
XR_TEST_API int xr_test_session_running() { return g.running ? 1 : 0; }
XR_TEST_API int xr_test_session_exists() { return g.session ? 1 : 0; }
// Affects only the flags of xrLocateViews; the head's own space keeps the validity set with its
// pose.
XR_TEST_API void xr_test_set_views_valid(int on) { g.views_valid = on != 0; }
// While set, the compositor keeps the eyes' images: waiting for one times out.
XR_TEST_API void xr_test_hold_images(int on) { g.hold_images = on != 0; }
XR_TEST_API int xr_test_frames_ended() { return g.frames_ended; }
XR_TEST_API int xr_test_last_layer_count() { return g.last_layers; }
XR_TEST_API int xr_test_last_view_count() { return int(g.last_views.size()); }
// One projection view of the last ended frame: eye position, fov (left, right, up, down), image size.
XR_TEST_API void xr_test_last_view(int i, float* pos, float* fov, int* width, int* height) {
  // at() throws on an index past the stored views; a negative one becomes a huge unsigned number
  // and throws too. Check xr_test_last_view_count() first.
  const FrameView& v = g.last_views.at(size_t(i));
  pos[0] = v.pose.position.x, pos[1] = v.pose.position.y, pos[2] = v.pose.position.z;
  fov[0] = v.fov.angleLeft, fov[1] = v.fov.angleRight, fov[2] = v.fov.angleUp, fov[3] = v.fov.angleDown;
  *width = v.rect.extent.width;
  *height = v.rect.extent.height;
}
XR_TEST_API int xr_test_live_swapchains() {
  int n = 0;
  // `alive` is a bool, so each live chain adds 1 and each destroyed one adds 0.
  for (const Chain& c : g.chains) n += c.alive;
  return n;
}
// Counts from 0 in order of creation and includes destroyed swapchains, so the index is the handle
// minus one.
XR_TEST_API long long xr_test_swapchain_format(int i) { return (long long)g.chains.at(size_t(i)).format; }
// What the last session was bound to: "egl", "xlib", "headless" or "none" (refused).
XR_TEST_API const char* xr_test_graphics_binding() { return g.binding.c_str(); }
// The eye size the next instance recommends.
XR_TEST_API void xr_test_set_eye_size(int width, int height) {
  g.eye_w = width;
  g.eye_h = height;
}
// Reads the image that view i of the last ended frame showed (rows bottom first, RGBA8) into
// `rgba`, which holds the view's width * height * 4 bytes. Needs the EGL-bound session's context
// current; false when there is no such picture.
XR_TEST_API int xr_test_read_view_image(int i, unsigned char* rgba) {
  if (!g.gl_ok || i < 0 || size_t(i) >= g.last_views.size()) return 0;
  // The swapchain may have been destroyed since the frame ended; chain_of() then gives null and
  // the read is refused.
  Chain* ch = chain_of(g.last_views[size_t(i)].chain);
  int image = g.last_views[size_t(i)].image;
  if (!ch || ch->textures.empty() || image < 0) return 0;
  int prev = 0;
  // Puts the caller's texture binding back after the read, so a test can look at a picture between
  // two frames without disturbing what the game has bound.
  g.gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
  g.gl.BindTexture(GL_TEXTURE_2D, ch->textures[size_t(image)]);
  g.gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  g.gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  g.gl.BindTexture(GL_TEXTURE_2D, uint32_t(prev));
  return 1;
}
