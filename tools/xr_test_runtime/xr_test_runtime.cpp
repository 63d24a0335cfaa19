// A headset-free OpenXR runtime for tests, loaded through XR_RUNTIME_JSON. It answers every entry
// point the engine's XR server calls (and only those, through xrGetInstanceProcAddr), with one
// head-mounted system, a session that becomes ready at once, fixed controller poses and inputs,
// and the display refresh rate extension. State is readable by the test through xr_test_*.
#define XR_NO_PROTOTYPES
#include <openxr/openxr.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Loader negotiation structures (the loader's runtime interface, version 1).
enum XrLoaderInterfaceStructs { LOADER_STRUCT_UNINIT = 0, LOADER_STRUCT_LOADER_INFO, LOADER_STRUCT_API_LAYER_REQUEST,
                                LOADER_STRUCT_RUNTIME_REQUEST };
struct XrNegotiateLoaderInfo {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t minInterfaceVersion, maxInterfaceVersion;
  XrVersion minApiVersion, maxApiVersion;
};
struct XrNegotiateRuntimeRequest {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t runtimeInterfaceVersion;
  XrVersion runtimeApiVersion;
  PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

struct State {
  bool instance = false, session = false, ready_sent = false, running = false;
  float rate = 72.0f;
  int haptics = 0;
  float last_amplitude = 0.0f;
  std::vector<std::string> paths{""};
  std::vector<std::string> actions{""};
  std::vector<XrPath> subaction_of_space{0};
  std::vector<std::string> action_of_space{""};
} g;

const float RATES[] = {72.0f, 90.0f, 120.0f};
uint64_t g_next = 100;

std::string path_name(XrPath p) { return p < g.paths.size() ? g.paths[p] : std::string(); }
bool left(XrPath sub) { return path_name(sub) == "/user/hand/left"; }

XrResult enum_ext(const char*, uint32_t cap, uint32_t* count, XrExtensionProperties* props) {
  const char* names[] = {"XR_FB_display_refresh_rate"};
  *count = 1;
  if (cap == 0) return XR_SUCCESS;
  if (cap < 1) return XR_ERROR_SIZE_INSUFFICIENT;
  std::snprintf(props[0].extensionName, XR_MAX_EXTENSION_NAME_SIZE, "%s", names[0]);
  props[0].extensionVersion = 1;
  return XR_SUCCESS;
}
XrResult create_instance(const XrInstanceCreateInfo*, XrInstance* out) {
  g.instance = true;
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
  if (gi->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
  *id = 1;
  return XR_SUCCESS;
}
XrResult enum_views(XrInstance, XrSystemId, XrViewConfigurationType, uint32_t cap, uint32_t* count,
                    XrViewConfigurationView* v) {
  *count = 2;
  if (cap == 0) return XR_SUCCESS;
  for (uint32_t i = 0; i < 2 && i < cap; ++i) {
    v[i].recommendedImageRectWidth = 1832;
    v[i].recommendedImageRectHeight = 1920;
  }
  return XR_SUCCESS;
}
XrResult string_to_path(XrInstance, const char* s, XrPath* p) {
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
XrResult destroy_action_set(XrActionSet) { return XR_SUCCESS; }
XrResult create_action(XrActionSet, const XrActionCreateInfo* ci, XrAction* a) {
  g.actions.push_back(ci->actionName);
  *a = (XrAction)(g.actions.size() - 1);
  return XR_SUCCESS;
}
XrResult suggest(XrInstance, const XrInteractionProfileSuggestedBinding* b) {
  return b->countSuggestedBindings > 0 ? XR_SUCCESS : XR_ERROR_VALIDATION_FAILURE;
}
XrResult create_session(XrInstance, const XrSessionCreateInfo*, XrSession* s) {
  g.session = true;
  *s = (XrSession)(g_next++);
  return XR_SUCCESS;
}
XrResult destroy_session(XrSession) {
  g.session = false;
  g.running = false;
  return XR_SUCCESS;
}
XrResult create_ref_space(XrSession, const XrReferenceSpaceCreateInfo* ci, XrSpace* s) {
  g.action_of_space.push_back(ci->referenceSpaceType == XR_REFERENCE_SPACE_TYPE_VIEW ? "view" : "stage");
  g.subaction_of_space.push_back(0);
  *s = (XrSpace)(g.action_of_space.size() - 1);
  return XR_SUCCESS;
}
XrResult create_action_space(XrSession, const XrActionSpaceCreateInfo* ci, XrSpace* s) {
  uint64_t a = (uint64_t)ci->action;
  g.action_of_space.push_back(a < g.actions.size() ? g.actions[a] : "");
  g.subaction_of_space.push_back(ci->subactionPath);
  *s = (XrSpace)(g.action_of_space.size() - 1);
  return XR_SUCCESS;
}
XrResult destroy_space(XrSpace) { return XR_SUCCESS; }
XrResult attach(XrSession, const XrSessionActionSetsAttachInfo*) { return XR_SUCCESS; }
XrResult poll_event(XrInstance, XrEventDataBuffer* ev) {
  if (g.session && !g.ready_sent) {
    g.ready_sent = true;
    auto* sc = reinterpret_cast<XrEventDataSessionStateChanged*>(ev);
    sc->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
    sc->next = nullptr;
    sc->state = XR_SESSION_STATE_READY;
    sc->time = 1;
    return XR_SUCCESS;
  }
  return XR_EVENT_UNAVAILABLE;
}
XrResult begin_session(XrSession, const XrSessionBeginInfo*) {
  g.running = true;
  return XR_SUCCESS;
}
XrResult end_session(XrSession) {
  g.running = false;
  return XR_SUCCESS;
}
XrResult sync(XrSession, const XrActionsSyncInfo*) { return g.running ? XR_SUCCESS : XR_SESSION_NOT_FOCUSED; }
std::string action_name(XrAction a) {
  uint64_t i = (uint64_t)a;
  return i < g.actions.size() ? g.actions[i] : std::string();
}
// Left: grip 0.5, X pressed. Right: trigger 0.25, thumbstick (0.8, -0.1).
XrResult state_bool(XrSession, const XrActionStateGetInfo* gi, XrActionStateBoolean* s) {
  s->isActive = XR_TRUE;
  s->currentState = (left(gi->subactionPath) && action_name(gi->action) == "ax_button") ? XR_TRUE : XR_FALSE;
  return XR_SUCCESS;
}
XrResult state_float(XrSession, const XrActionStateGetInfo* gi, XrActionStateFloat* s) {
  s->isActive = XR_TRUE;
  std::string n = action_name(gi->action);
  s->currentState = left(gi->subactionPath) ? (n == "grip" ? 0.5f : 0.0f) : (n == "trigger" ? 0.25f : 0.0f);
  return XR_SUCCESS;
}
XrResult state_vec2(XrSession, const XrActionStateGetInfo* gi, XrActionStateVector2f* s) {
  s->isActive = XR_TRUE;
  s->currentState = left(gi->subactionPath) ? XrVector2f{0, 0} : XrVector2f{0.8f, -0.1f};
  return XR_SUCCESS;
}
XrResult locate(XrSpace space, XrSpace, XrTime, XrSpaceLocation* loc) {
  uint64_t i = (uint64_t)space;
  std::string what = i < g.action_of_space.size() ? g.action_of_space[i] : "";
  XrPosef p{{0, 0, 0, 1}, {0, 0, 0}};
  if (what == "view") p.position = {0, 1.6f, 0};
  else if (what == "aim") p.position = {left(g.subaction_of_space[i]) ? -0.2f : 0.2f, 1.2f, -0.3f};
  else if (what == "grip_pose") p.position = {left(g.subaction_of_space[i]) ? -0.2f : 0.2f, 1.15f, -0.25f};
  loc->pose = p;
  loc->locationFlags = XR_SPACE_LOCATION_POSITION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_VALID_BIT |
                       XR_SPACE_LOCATION_POSITION_TRACKED_BIT | XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT;
  return XR_SUCCESS;
}
XrResult haptic(XrSession, const XrHapticActionInfo*, const XrHapticBaseHeader* h) {
  ++g.haptics;
  g.last_amplitude = reinterpret_cast<const XrHapticVibration*>(h)->amplitude;
  return XR_SUCCESS;
}
XrResult wait_frame(XrSession, const XrFrameWaitInfo*, XrFrameState* fs) {
  fs->predictedDisplayTime = 1000000;
  fs->predictedDisplayPeriod = 11111111;
  fs->shouldRender = XR_TRUE;
  return XR_SUCCESS;
}
XrResult begin_frame(XrSession, const XrFrameBeginInfo*) { return XR_SUCCESS; }
XrResult end_frame(XrSession, const XrFrameEndInfo*) { return XR_SUCCESS; }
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
  for (float x : RATES)
    if (x == r) {
      g.rate = r;
      return XR_SUCCESS;
    }
  return XR_ERROR_DISPLAY_REFRESH_RATE_UNSUPPORTED_FB;
}

XrResult get_proc(XrInstance, const char* name, PFN_xrVoidFunction* fn);

struct Entry {
  const char* name;
  PFN_xrVoidFunction fn;
};
#define E(n, f) {n, reinterpret_cast<PFN_xrVoidFunction>(f)}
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
    E("xrEnumerateDisplayRefreshRatesFB", enum_rates),
    E("xrGetDisplayRefreshRateFB", get_rate),
    E("xrRequestDisplayRefreshRateFB", request_rate),
};

XrResult get_proc(XrInstance, const char* name, PFN_xrVoidFunction* fn) {
  for (const Entry& e : ENTRIES)
    if (!std::strcmp(e.name, name)) {
      *fn = e.fn;
      return XR_SUCCESS;
    }
  *fn = nullptr;
  return XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) XrResult xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* info,
                                                                                  XrNegotiateRuntimeRequest* req) {
  if (!info || !req || info->structType != LOADER_STRUCT_LOADER_INFO || req->structType != LOADER_STRUCT_RUNTIME_REQUEST)
    return XR_ERROR_INITIALIZATION_FAILED;
  req->runtimeInterfaceVersion = 1;
  req->runtimeApiVersion = XR_CURRENT_API_VERSION;
  req->getInstanceProcAddr = get_proc;
  return XR_SUCCESS;
}

// For the tests that load this runtime.
__attribute__((visibility("default"))) int xr_test_haptic_count() { return g.haptics; }
__attribute__((visibility("default"))) float xr_test_last_amplitude() { return g.last_amplitude; }
__attribute__((visibility("default"))) int xr_test_session_running() { return g.running ? 1 : 0; }
}
