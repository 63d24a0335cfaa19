/*
 * Runs the engine's OpenXR side: one runtime instance, at most one session, the eyes' swapchains
 * and the trackers that scene nodes read. Control goes through initialize and begin_session, then
 * process polls the runtime in each Input phase; its READY event, not begin_session, sets the
 * session running. A drawn frame then goes begin_frame, acquire and release for each eye,
 * end_frame_projection. begin_frame stores the predicted display time and the eye views, which
 * later pose reads and the closing layer use. Without a runtime, simulated trackers and rates can
 * still answer.
 */
#include "engine/xr/xr_server.h"

#include <openxr/openxr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"

// OpenXR structures are filled the usual way: the type first, every other member zeroed.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vt {

namespace {

// The server that get() returns. The constructor puts itself here and keeps the one before in
// _prev, which the destructor puts back.
XRServer* g_current = nullptr;
bool g_flat_said = false;
// Once the loader found no runtime, later calls do not probe (and print its errors) again.
bool g_no_runtime = false;

// Bounded so that a runtime flooding events cannot stall a frame.
constexpr int MAX_EVENTS_PER_FRAME = 64;

// Index 0 is left and 1 is right here, in HAND_TRACKERS and in the hands, aim and grip arrays
// below; the loops over h rely on that shared order.
const char* HAND_PATHS[2] = {"/user/hand/left", "/user/hand/right"};
const char* HAND_TRACKERS[2] = {"left_hand", "right_hand"};

struct Binding {
  const char* action;
  const char* left;   // path under /user/hand/left, or null
  const char* right;  // path under /user/hand/right, or null
};

// Touch-style controllers: the layout the game's input names come from.
const Binding TOUCH_BINDINGS[] = {
    {"grip", "/input/squeeze/value", "/input/squeeze/value"},
    {"trigger", "/input/trigger/value", "/input/trigger/value"},
    {"primary", "/input/thumbstick", "/input/thumbstick"},
    {"trigger_touch", "/input/trigger/touch", "/input/trigger/touch"},
    {"trigger_click", "/input/trigger/value", "/input/trigger/value"},
    {"grip_click", "/input/squeeze/value", "/input/squeeze/value"},
    {"ax_button", "/input/x/click", "/input/a/click"},
    {"ax_touch", "/input/x/touch", "/input/a/touch"},
    {"by_button", "/input/y/click", "/input/b/click"},
    {"by_touch", "/input/y/touch", "/input/b/touch"},
    {"primary_click", "/input/thumbstick/click", "/input/thumbstick/click"},
    {"primary_touch", "/input/thumbstick/touch", "/input/thumbstick/touch"},
    {"thumbrest_touch", "/input/thumbrest/touch", "/input/thumbrest/touch"},
    {"menu_button", "/input/menu/click", nullptr},
    {"aim", "/input/aim/pose", "/input/aim/pose"},
    {"grip_pose", "/input/grip/pose", "/input/grip/pose"},
    {"haptic", "/output/haptic", "/output/haptic"},
};

// The smallest profile every runtime offers, so a session always gets poses and a trigger.
const Binding SIMPLE_BINDINGS[] = {
    {"trigger_click", "/input/select/click", "/input/select/click"},
    {"menu_button", "/input/menu/click", "/input/menu/click"},
    {"aim", "/input/aim/pose", "/input/aim/pose"},
    {"grip_pose", "/input/grip/pose", "/input/grip/pose"},
    {"haptic", "/output/haptic", "/output/haptic"},
};

// OpenXR stores x, y, z, w, while Quat's constructor takes w first. An all-zero orientation would
// divide by zero, so it becomes the identity, as does one with a NaN length, which fails the same
// test. Other lengths are normalised: w = 2 with x, y, z at 0 gives the same basis as w = 1.
Transform3D from_xr(const XrPosef& p) {
  Quat q(p.orientation.w, p.orientation.x, p.orientation.y, p.orientation.z);
  float l = glm::length(q);
  Basis b = l > 1e-6f ? Basis(q / l) : Basis();
  return Transform3D(b, Vec3(p.position.x, p.position.y, p.position.z));
}

}  // namespace

// The OpenXR handles and session state. It does not destroy its handles by itself:
// _destroy_session and shutdown do that in order, and initialize destroys the instance by hand
// when there is no headset.
struct XRServer::OpenXR {
  XrInstance instance = XR_NULL_HANDLE;
  XrSystemId system = XR_NULL_SYSTEM_ID;
  XrSession session = XR_NULL_HANDLE;
  XrSessionState state = XR_SESSION_STATE_UNKNOWN;
  bool running = false;
  std::string runtime;
  bool has_gl = false, has_refresh = false, has_headless = false;
  bool headless = false;  // the session has no graphics binding: tracking and input, no images
  std::vector<std::string> extensions;  // enabled on the instance
  Vec2i target{0, 0};
  XrActionSet set = XR_NULL_HANDLE;
  struct Action {
    std::string name;
    XrActionType type;
    XrAction handle = XR_NULL_HANDLE;
  };
  std::vector<Action> actions;
  XrPath hands[2] = {XR_NULL_PATH, XR_NULL_PATH};
  XrSpace stage = XR_NULL_HANDLE, view = XR_NULL_HANDLE;
  XrSpace aim[2] = {XR_NULL_HANDLE, XR_NULL_HANDLE}, grip[2] = {XR_NULL_HANDLE, XR_NULL_HANDLE};
  XrTime predicted = 0;
  XrDuration period = 0;  // between frames, as the runtime last said
  float followed = 0.0f;  // the frame rate the physics rate was last set to by itself
  // Set by a successful xrBeginFrame, cleared by end_frame or when the session stops. OpenXR wants
  // the two calls paired, so acquire_eye_image and end_frame do nothing without it.
  bool frame_begun = false;
  // One eye's swapchain and where its image stands. acquired with waiting means an image is chosen
  // but not yet handed over; acquired without waiting means it may be drawn into; drawn means it
  // was released since begin_frame.
  struct Eye {
    XrSwapchain chain = XR_NULL_HANDLE;
    std::vector<uint32_t> images;  // GL texture names
    uint32_t index = 0;
    bool acquired = false, waiting = false, drawn = false;
  };
  Eye eyes[2];
  int64_t format = 0;
  // The raw views behind _views, in the same order, kept unconverted because the projection layer
  // hands their pose and field of view back to the runtime.
  std::vector<XrView> located;
  PFN_xrEnumerateDisplayRefreshRatesFB enum_rates = nullptr;
  PFN_xrGetDisplayRefreshRateFB get_rate = nullptr;
  PFN_xrRequestDisplayRefreshRateFB request_rate = nullptr;

  const Action* find(const std::string& n) const {
    for (auto& a : actions)
      if (a.name == n) return &a;
    return nullptr;
  }
};

// The hook holds a weak reference to _alive, so a callback that outlives this server finds the
// token expired and does not call into a destroyed object.
XRServer::XRServer(SceneTree* tree) : _tree(tree) {
  _alive = std::make_shared<char>(0);
  if (_tree) {
    std::weak_ptr<char> alive = _alive;
    _hook = _tree->add_phase_hook(FramePhase::Input, [this, alive](double dt) {
      if (!alive.expired()) process(dt);
    });
  }
  _prev = g_current;
  g_current = this;
}

// The hook is removed just when _tree is still the current tree, so a tree that has already gone
// is not touched. _alive is dropped before shutdown, so a callback during teardown does nothing.
XRServer::~XRServer() {
  if (_tree && _hook && SceneTree::get() == _tree) _tree->remove_phase_hook(_hook);
  _alive.reset();
  shutdown();
  if (g_current == this) g_current = _prev;
}

XRServer* XRServer::get() { return g_current; }

// These names are both the OpenXR action names and the keys the trackers store inputs under, so
// the binding tables must spell them the same way. secondary_click and secondary_touch have no
// entry in either table.
const std::vector<std::string>& XRServer::button_actions() {
  static const std::vector<std::string> names = {
      "ax_button",   "ax_touch",    "by_button",      "by_touch",        "primary_click",
      "primary_touch", "trigger_touch", "trigger_click", "grip_click",    "menu_button",
      "secondary_click", "secondary_touch", "thumbrest_touch"};
  return names;
}
const std::vector<std::string>& XRServer::float_actions() {
  static const std::vector<std::string> names = {"grip", "trigger"};
  return names;
}
const std::vector<std::string>& XRServer::vector2_actions() {
  static const std::vector<std::string> names = {"primary"};
  return names;
}

void XRServer::_flat(const char* why) {
  if (!g_flat_said) {
    g_flat_said = true;
    print(FLAT_MODE_MESSAGE);
  }
  if (why && *why) log_info(strf("XR: %s", why));
}

// Builds everything in a local OpenXR and moves it to _xr near the end, so a failure leaves the
// server uninitialised. A missing runtime is remembered for the whole process; a runtime without a
// headset is not, so a later call can find one connected since.
bool XRServer::initialize(const std::string& app_name) {
  if (_xr) return true;
  if (g_no_runtime) {
    _flat("");
    return false;
  }
  // Without a runtime the loader prints several error lines of its own before the one flat-mode
  // line says what matters; --verbose (or the variable set by hand) keeps them.
  if (!Args::verbose()) ::setenv("XR_LOADER_DEBUG", "none", 0);
  auto xr = std::make_unique<OpenXR>();
  uint32_t n = 0;
  // The first call asks for the count, the second fills the array. A failure of this first one is
  // taken to mean that no runtime is there.
  if (XR_FAILED(xrEnumerateInstanceExtensionProperties(nullptr, 0, &n, nullptr))) {
    g_no_runtime = true;
    _flat("");
    return false;
  }
  std::vector<XrExtensionProperties> props(n, XrExtensionProperties{XR_TYPE_EXTENSION_PROPERTIES, nullptr, {}, 0});
  if (n && XR_FAILED(xrEnumerateInstanceExtensionProperties(nullptr, n, &n, props.data()))) {
    _flat("");
    return false;
  }
  // An extension is asked for just when the runtime lists it, since xrCreateInstance fails as a
  // whole on one it does not know.
  std::vector<const char*> enable;
  for (auto& p : props) {
    if (!std::strcmp(p.extensionName, "XR_KHR_opengl_enable")) {
      xr->has_gl = true;
      enable.push_back("XR_KHR_opengl_enable");
    } else if (!std::strcmp(p.extensionName, XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME)) {
      xr->has_refresh = true;
      enable.push_back(XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME);
    } else if (!std::strcmp(p.extensionName, "XR_MNDX_egl_enable")) {
      // GL contexts made through EGL (the off-screen renderer, or SDL on EGL) bind with this.
      enable.push_back("XR_MNDX_egl_enable");
    } else if (!std::strcmp(p.extensionName, XR_MND_HEADLESS_EXTENSION_NAME)) {
      // A session with no graphics binding is valid only with this enabled.
      xr->has_headless = true;
      enable.push_back(XR_MND_HEADLESS_EXTENSION_NAME);
    }
  }
  XrInstanceCreateInfo ci{XR_TYPE_INSTANCE_CREATE_INFO};
  std::snprintf(ci.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "%s", app_name.c_str());
  std::snprintf(ci.applicationInfo.engineName, XR_MAX_ENGINE_NAME_SIZE, "%s", "vantorra-engine");
  ci.applicationInfo.apiVersion = XR_CURRENT_API_VERSION;
  ci.enabledExtensionCount = (uint32_t)enable.size();
  ci.enabledExtensionNames = enable.data();
  if (XR_FAILED(xrCreateInstance(&ci, &xr->instance)) || xr->instance == XR_NULL_HANDLE) {
    g_no_runtime = true;
    _flat("");
    return false;
  }
  xr->extensions.assign(enable.begin(), enable.end());
  XrInstanceProperties ip{XR_TYPE_INSTANCE_PROPERTIES};
  if (XR_SUCCEEDED(xrGetInstanceProperties(xr->instance, &ip))) xr->runtime = ip.runtimeName;
  XrSystemGetInfo gi{XR_TYPE_SYSTEM_GET_INFO};
  gi.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
  if (XR_FAILED(xrGetSystem(xr->instance, &gi, &xr->system))) {
    xrDestroyInstance(xr->instance);
    _flat("the runtime has no headset");
    return false;
  }
  uint32_t views = 0;
  // The first view's recommended size serves both eyes. If the query fails, target stays 0 by 0
  // and create_swapchains refuses later, but initialize goes on.
  if (XR_SUCCEEDED(xrEnumerateViewConfigurationViews(xr->instance, xr->system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,
                                                     0, &views, nullptr)) && views > 0) {
    std::vector<XrViewConfigurationView> v(views, XrViewConfigurationView{XR_TYPE_VIEW_CONFIGURATION_VIEW});
    if (XR_SUCCEEDED(xrEnumerateViewConfigurationViews(xr->instance, xr->system,
                                                       XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, views, &views, v.data())))
      xr->target = Vec2i((int)v[0].recommendedImageRectWidth, (int)v[0].recommendedImageRectHeight);
  }
  // Extension functions are looked up by name at run time. One that is not found stays null, and
  // begin_frame and the refresh rate methods test these pointers to choose their fallback.
  if (xr->has_refresh) {
    xrGetInstanceProcAddr(xr->instance, "xrEnumerateDisplayRefreshRatesFB", (PFN_xrVoidFunction*)&xr->enum_rates);
    xrGetInstanceProcAddr(xr->instance, "xrGetDisplayRefreshRateFB", (PFN_xrVoidFunction*)&xr->get_rate);
    xrGetInstanceProcAddr(xr->instance, "xrRequestDisplayRefreshRateFB", (PFN_xrVoidFunction*)&xr->request_rate);
  }

  // The action map.
  XrActionSetCreateInfo sc{XR_TYPE_ACTION_SET_CREATE_INFO};
  std::snprintf(sc.actionSetName, XR_MAX_ACTION_SET_NAME_SIZE, "game");
  std::snprintf(sc.localizedActionSetName, XR_MAX_LOCALIZED_ACTION_SET_NAME_SIZE, "Game");
  if (XR_SUCCEEDED(xrCreateActionSet(xr->instance, &sc, &xr->set))) {
    for (int h = 0; h < 2; ++h) xrStringToPath(xr->instance, HAND_PATHS[h], &xr->hands[h]);
    auto add = [&](const std::string& name, XrActionType type) {
      XrActionCreateInfo ac{XR_TYPE_ACTION_CREATE_INFO};
      ac.actionType = type;
      std::snprintf(ac.actionName, XR_MAX_ACTION_NAME_SIZE, "%s", name.c_str());
      std::snprintf(ac.localizedActionName, XR_MAX_LOCALIZED_ACTION_NAME_SIZE, "%s", name.c_str());
      ac.countSubactionPaths = 2;
      ac.subactionPaths = xr->hands;
      OpenXR::Action a{name, type};
      if (XR_SUCCEEDED(xrCreateAction(xr->set, &ac, &a.handle))) xr->actions.push_back(a);
      else log_warn(strf("XR: could not create the action \"%s\"", name.c_str()));
    };
    for (auto& n : button_actions()) add(n, XR_ACTION_TYPE_BOOLEAN_INPUT);
    for (auto& n : float_actions()) add(n, XR_ACTION_TYPE_FLOAT_INPUT);
    for (auto& n : vector2_actions()) add(n, XR_ACTION_TYPE_VECTOR2F_INPUT);
    add("aim", XR_ACTION_TYPE_POSE_INPUT);
    add("grip_pose", XR_ACTION_TYPE_POSE_INPUT);
    add("haptic", XR_ACTION_TYPE_VIBRATION_OUTPUT);
    // Turns one table into suggested bindings for a controller profile; ax_button becomes
    // /user/hand/left/input/x/click and /user/hand/right/input/a/click. Actions that could not be
    // created are passed over. One path the runtime does not allow for the profile makes it refuse
    // the whole list, not just that entry.
    auto suggest = [&](const char* profile, const Binding* list, size_t count) {
      std::vector<XrActionSuggestedBinding> b;
      for (size_t i = 0; i < count; ++i) {
        const OpenXR::Action* a = xr->find(list[i].action);
        if (!a) continue;
        for (int h = 0; h < 2; ++h) {
          const char* sub = h == 0 ? list[i].left : list[i].right;
          if (!sub) continue;
          XrPath p;
          if (XR_SUCCEEDED(xrStringToPath(xr->instance, (std::string(HAND_PATHS[h]) + sub).c_str(), &p)))
            b.push_back(XrActionSuggestedBinding{a->handle, p});
        }
      }
      XrPath prof;
      if (XR_FAILED(xrStringToPath(xr->instance, profile, &prof))) return false;
      XrInteractionProfileSuggestedBinding sb{XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
      sb.interactionProfile = prof;
      sb.countSuggestedBindings = (uint32_t)b.size();
      sb.suggestedBindings = b.data();
      return XR_SUCCEEDED(xrSuggestInteractionProfileBindings(xr->instance, &sb));
    };
    if (!suggest("/interaction_profiles/oculus/touch_controller", TOUCH_BINDINGS, std::size(TOUCH_BINDINGS)))
      log_warn("XR: the runtime refused the touch controller bindings");
    if (!suggest("/interaction_profiles/khr/simple_controller", SIMPLE_BINDINGS, std::size(SIMPLE_BINDINGS)))
      log_warn("XR: the runtime refused the simple controller bindings");
  } else {
    log_warn("XR: could not create the action set; controllers will not answer");
  }
  _xr = std::move(xr);
  // Trackers that exist already stay as they are. When a simulated one holds the name,
  // _poll_runtime passes over it and the device does not drive it.
  for (int h = 0; h < 2; ++h)
    if (!tracker(HAND_TRACKERS[h])) add_tracker(HAND_TRACKERS[h], h ? XRTracker::Kind::RightHand : XRTracker::Kind::LeftHand, false);
  if (!tracker("head")) add_tracker("head", XRTracker::Kind::Head, false);
  print(strf("XR: runtime \"%s\" ready", _xr->runtime.c_str()));
  return true;
}

bool XRServer::is_initialized() const { return _xr && _xr->instance != XR_NULL_HANDLE; }
std::string XRServer::runtime_name() const { return _xr ? _xr->runtime : std::string(); }
bool XRServer::has_extension(const std::string& name) const {
  return _xr && std::find(_xr->extensions.begin(), _xr->extensions.end(), name) != _xr->extensions.end();
}

// running is cleared before _destroy_session so that _stop_running stays silent. The signal goes
// out once at the end, when _xr is gone, so its handlers already find the server uninitialised.
void XRServer::shutdown() {
  if (!_xr) return;
  bool was_running = _xr->running;
  _xr->running = false;
  _destroy_session();
  if (_xr->set) xrDestroyActionSet(_xr->set);
  if (_xr->instance) xrDestroyInstance(_xr->instance);
  _xr.reset();
  _drop_device_poses();
  if (was_running) session_ended.emit();
}

void XRServer::_drop_device_poses() {
  // Without a session nothing tracks the devices any more: readers must not take the last poses
  // for live ones, nor the last inputs for held buttons.
  for (auto& t : _trackers) {
    if (t->simulated()) continue;
    for (const char* p : {"default", "aim", "grip"}) t->invalidate_pose(p);
    for (const auto& n : button_actions()) t->set_pressed(n, false);
    for (const auto& n : float_actions()) t->set_float(n, 0.0f);
    for (const auto& n : vector2_actions()) t->set_vector2(n, Vec2(0.0f));
  }
}

// Ends the running state but keeps the session handle, which can become READY again. The signal
// comes last, so handlers see no views and no live device poses, and a session that was not
// running ends without it.
void XRServer::_stop_running() {
  if (!_xr) return;
  bool was = _xr->running;
  _xr->running = false;
  _xr->frame_begun = false;
  _views.clear();
  _drop_device_poses();
  if (was) session_ended.emit();
}

// Frees what belongs to the session before the session itself, and nulls the handles so that a
// second call finds nothing left. _stop_running comes last, so session_ended handlers already see
// the session gone.
void XRServer::_destroy_session() {
  if (!_xr) return;
  _destroy_swapchains();
  for (int h = 0; h < 2; ++h) {
    if (_xr->aim[h]) xrDestroySpace(_xr->aim[h]);
    if (_xr->grip[h]) xrDestroySpace(_xr->grip[h]);
    _xr->aim[h] = _xr->grip[h] = XR_NULL_HANDLE;
  }
  if (_xr->view) xrDestroySpace(_xr->view);
  if (_xr->stage) xrDestroySpace(_xr->stage);
  _xr->view = _xr->stage = XR_NULL_HANDLE;
  if (_xr->session) xrDestroySession(_xr->session);
  _xr->session = XR_NULL_HANDLE;
  _xr->headless = false;
  _xr->predicted = 0;
  _xr->state = XR_SESSION_STATE_UNKNOWN;
  _stop_running();
}

// Creates the session, its spaces and the action set attachment. An existing session is kept and
// counts as success, whatever binding is passed. True does not mean frames can start: that waits
// for the READY event in _poll_runtime. A null binding asks for a headless session, which gets no
// swapchains.
bool XRServer::begin_session(const void* graphics_binding) {
  if (!is_initialized()) return false;
  if (_xr->session) return true;
  if (!graphics_binding && !_xr->has_headless) {
    log_warn("XR: a session needs the renderer's graphics binding, and this runtime has no headless sessions");
    return false;
  }
  if (graphics_binding && _xr->has_gl) {
    // The runtime requires this call before a GL session is created.
    struct GlRequirements {
      XrStructureType type;
      void* next;
      XrVersion min, max;
    } req{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR, nullptr, 0, 0};
    PFN_xrVoidFunction fn = nullptr;
    if (XR_SUCCEEDED(xrGetInstanceProcAddr(_xr->instance, "xrGetOpenGLGraphicsRequirementsKHR", &fn)) && fn)
      reinterpret_cast<XrResult(XRAPI_PTR*)(XrInstance, XrSystemId, void*)>(fn)(_xr->instance, _xr->system, &req);
  }
  XrSessionCreateInfo ci{XR_TYPE_SESSION_CREATE_INFO};
  ci.next = graphics_binding;
  ci.systemId = _xr->system;
  XrResult r = xrCreateSession(_xr->instance, &ci, &_xr->session);
  if (XR_FAILED(r)) {
    log_warn(strf("XR: could not create a session (%d)", (int)r));
    _xr->session = XR_NULL_HANDLE;
    return false;
  }
  _xr->headless = !graphics_binding;
  XrReferenceSpaceCreateInfo rs{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
  rs.poseInReferenceSpace.orientation.w = 1.0f;
  // Stage space has its origin on the floor, so the head's height comes out as in the room. Not
  // every runtime offers it; local space, with its origin near the head's starting place, then
  // takes over and is kept in stage too.
  rs.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_STAGE;
  if (XR_FAILED(xrCreateReferenceSpace(_xr->session, &rs, &_xr->stage))) {
    rs.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    xrCreateReferenceSpace(_xr->session, &rs, &_xr->stage);
  }
  rs.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_VIEW;
  xrCreateReferenceSpace(_xr->session, &rs, &_xr->view);
  if (_xr->set) {
    for (int h = 0; h < 2; ++h) {
      XrActionSpaceCreateInfo as{XR_TYPE_ACTION_SPACE_CREATE_INFO};
      as.subactionPath = _xr->hands[h];
      as.poseInActionSpace.orientation.w = 1.0f;
      if (auto* a = _xr->find("aim")) {
        as.action = a->handle;
        xrCreateActionSpace(_xr->session, &as, &_xr->aim[h]);
      }
      if (auto* a = _xr->find("grip_pose")) {
        as.action = a->handle;
        xrCreateActionSpace(_xr->session, &as, &_xr->grip[h]);
      }
    }
    // A session accepts action sets once, and xrSyncActions fails for a set that was not attached.
    XrSessionActionSetsAttachInfo at{XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO};
    at.countActionSets = 1;
    at.actionSets = &_xr->set;
    if (XR_FAILED(xrAttachSessionActionSets(_xr->session, &at))) log_warn("XR: could not attach the action set");
  }
  return true;
}

bool XRServer::session_running() const { return _xr && _xr->running; }

// Returns whether the eyes should be drawn. False can also come after a frame has begun, when the
// runtime wants no picture, so the caller must still end the frame; the end methods do nothing if
// none began.
bool XRServer::begin_frame() {
  if (!_xr || !_xr->running) return false;
  XrFrameWaitInfo wi{XR_TYPE_FRAME_WAIT_INFO};
  XrFrameState fs{XR_TYPE_FRAME_STATE};
  // Blocks until the runtime wants the next frame started, which paces the caller to the headset.
  if (XR_FAILED(xrWaitFrame(_xr->session, &wi, &fs))) return false;
  _xr->predicted = fs.predictedDisplayTime;
  _xr->period = fs.predictedDisplayPeriod;
  // When the rate cannot be requested from the headset, physics follows the measured one. followed
  // limits this to changes: a steady 90 Hz sets the tick rate once, and a rate set elsewhere
  // afterwards stays until the measured one changes.
  if (!_xr->request_rate) {
    float hz = _frame_rate();
    if (hz > 0.0f && hz != _xr->followed) {
      _xr->followed = hz;
      _apply_physics_rate(hz);
    }
  }
  XrFrameBeginInfo bi{XR_TYPE_FRAME_BEGIN_INFO};
  if (XR_FAILED(xrBeginFrame(_xr->session, &bi))) return false;
  _xr->frame_begun = true;
  // acquired and waiting carry over on purpose: an image whose wait timed out is still held and
  // must be waited for again, not acquired anew.
  for (auto& e : _xr->eyes) e.drawn = false;
  _locate_views();
  return fs.shouldRender == XR_TRUE;
}

// Fills _views and located with two checked views or leaves both empty, never with one eye. Empty
// lists make end_frame_projection close the frame without a layer.
void XRServer::_locate_views() {
  _views.clear();
  _xr->located.clear();
  if (!_xr->stage) return;
  XrViewLocateInfo li{XR_TYPE_VIEW_LOCATE_INFO};
  li.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
  li.displayTime = _xr->predicted;
  li.space = _xr->stage;
  XrViewState vs{XR_TYPE_VIEW_STATE};
  uint32_t n = 0;
  XrView buf[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
  if (XR_FAILED(xrLocateViews(_xr->session, &li, &vs, 2, &n, buf)) || n != 2) return;
  const XrViewStateFlags need = XR_VIEW_STATE_POSITION_VALID_BIT | XR_VIEW_STATE_ORIENTATION_VALID_BIT;
  if ((vs.viewStateFlags & need) != need) return;
  for (uint32_t i = 0; i < n; ++i) {
    const XrFovf& f = buf[i].fov;
    // Left below right and down below up means a picture with some width and height: -0.9 to 0.8
    // radians passes, while two equal angles would give a projection that divides by zero.
    if (!std::isfinite(f.angleLeft) || !std::isfinite(f.angleRight) || !std::isfinite(f.angleUp) ||
        !std::isfinite(f.angleDown) || !(f.angleLeft < f.angleRight) || !(f.angleDown < f.angleUp)) {
      _views.clear();
      _xr->located.clear();
      return;
    }
    _xr->located.push_back(buf[i]);
    _views.push_back(View{from_xr(buf[i].pose), f.angleLeft, f.angleRight, f.angleUp, f.angleDown});
  }
}

// Makes one chain of images per eye. If both chains exist already the call succeeds without
// looking at formats. A failure midway takes both eyes down again, so one eye is not left with
// images alone.
bool XRServer::create_swapchains(const std::vector<int64_t>& formats) {
  if (!_xr || !_xr->session || !_xr->has_gl || _xr->headless) return false;
  if (has_swapchains()) return true;
  if (_xr->target.x <= 0 || _xr->target.y <= 0) {
    log_warn("XR: the headset gave no eye size; nothing to draw into");
    return false;
  }
  uint32_t n = 0;
  if (XR_FAILED(xrEnumerateSwapchainFormats(_xr->session, 0, &n, nullptr)) || n == 0) return false;
  std::vector<int64_t> offered(n);
  if (XR_FAILED(xrEnumerateSwapchainFormats(_xr->session, n, &n, offered.data()))) return false;
  offered.resize(n);
  int64_t pick = 0;
  // The caller's order decides, not the headset's: with A, B wanted and B, A offered, A is picked.
  // 0 stands for none found.
  for (int64_t f : formats)
    if (!pick && std::find(offered.begin(), offered.end(), f) != offered.end()) pick = f;
  if (!pick) {
    log_warn("XR: the headset offers none of the colour formats the renderer draws");
    return false;
  }
  // The GL image record: a base header and the texture name.
  struct GlImage {
    XrStructureType type;
    void* next;
    uint32_t image;
  };
  for (auto& e : _xr->eyes) {
    XrSwapchainCreateInfo ci{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    ci.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
    ci.format = pick;
    ci.sampleCount = 1;
    ci.width = (uint32_t)_xr->target.x;
    ci.height = (uint32_t)_xr->target.y;
    ci.faceCount = 1;
    ci.arraySize = 1;
    ci.mipCount = 1;
    uint32_t count = 0;
    if (XR_FAILED(xrCreateSwapchain(_xr->session, &ci, &e.chain)) ||
        XR_FAILED(xrEnumerateSwapchainImages(e.chain, 0, &count, nullptr)) || count == 0) {
      log_warn("XR: could not make the eyes' images");
      _destroy_swapchains();
      return false;
    }
    // The runtime fills in the texture names but needs the type set beforehand. The textures
    // belong to the chain and go with it.
    std::vector<GlImage> imgs(count, GlImage{XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR, nullptr, 0});
    if (XR_FAILED(xrEnumerateSwapchainImages(e.chain, count, &count,
                                             reinterpret_cast<XrSwapchainImageBaseHeader*>(imgs.data())))) {
      _destroy_swapchains();
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) e.images.push_back(imgs[i].image);
  }
  _xr->format = pick;
  return true;
}

bool XRServer::has_swapchains() const { return _xr && _xr->eyes[0].chain && _xr->eyes[1].chain; }
int64_t XRServer::swapchain_format() const { return has_swapchains() ? _xr->format : 0; }

// Resetting the whole Eye also clears its flags and texture names, which would otherwise refer to
// destroyed images.
void XRServer::_destroy_swapchains() {
  if (!_xr) return;
  for (auto& e : _xr->eyes) {
    if (e.chain) xrDestroySwapchain(e.chain);
    e = OpenXR::Eye();
  }
  _xr->format = 0;
}

// Returns the GL texture to copy this eye's picture into, or 0, which is no texture name in GL,
// when no frame has begun, the image was handed out already, or the acquire or wait failed. The
// caller may write to it until release_eye_image or end_frame_projection.
uint32_t XRServer::acquire_eye_image(int eye) {
  if (!has_swapchains() || !_xr->frame_begun || eye < 0 || eye > 1) return 0;
  OpenXR::Eye& e = _xr->eyes[eye];
  if (e.acquired && !e.waiting) return 0;  // already handed out this frame
  if (!e.acquired) {
    XrSwapchainImageAcquireInfo ai{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
    if (XR_FAILED(xrAcquireSwapchainImage(e.chain, &ai, &e.index)) || e.index >= e.images.size()) return 0;
    e.acquired = e.waiting = true;
  }
  // Bounded: a compositor that holds the image must not hang the game's frame. The image stays
  // acquired and the next frame waits for it again.
  XrSwapchainImageWaitInfo wi{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
  wi.timeout = 100000000;  // 100 ms
  // A timeout is a success code in OpenXR, so XR_FAILED would let it through; the test has to be
  // against XR_SUCCESS.
  if (xrWaitSwapchainImage(e.chain, &wi) != XR_SUCCESS) {
    log_warn("XR: an eye's image was not handed over in time; the frame goes without it");
    return 0;
  }
  e.waiting = false;
  return e.images[e.index];
}

// OpenXR shows an image in a layer just after it has been released. One still being waited for may
// not be released yet, so it is passed over and drawn stays false.
void XRServer::release_eye_image(int eye) {
  if (!has_swapchains() || eye < 0 || eye > 1) return;
  OpenXR::Eye& e = _xr->eyes[eye];
  if (!e.acquired || e.waiting) return;
  XrSwapchainImageReleaseInfo ri{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
  xrReleaseSwapchainImage(e.chain, &ri);
  e.acquired = false;
  e.drawn = true;
}

// Closes the frame with one layer for both eyes. If an eye was not drawn or the views were not
// located, it ends with no layers instead: a begun frame must be closed either way, and the layer
// needs both views.
void XRServer::end_frame_projection() {
  if (!_xr || !_xr->frame_begun) return;
  for (int i = 0; i < 2; ++i) release_eye_image(i);  // an image still held is handed back first
  bool ready = has_swapchains() && _xr->located.size() == 2 && _xr->eyes[0].drawn && _xr->eyes[1].drawn;
  if (!ready) {
    end_frame(nullptr, 0);
    return;
  }
  XrCompositionLayerProjectionView pv[2];
  for (int i = 0; i < 2; ++i) {
    pv[i] = XrCompositionLayerProjectionView{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW};
    // The runtime corrects the picture for head movement since this pose, so the eyes must have
    // been drawn with this same pose and field of view.
    pv[i].pose = _xr->located[i].pose;
    pv[i].fov = _xr->located[i].fov;
    pv[i].subImage.swapchain = _xr->eyes[i].chain;
    pv[i].subImage.imageRect.extent = XrExtent2Di{_xr->target.x, _xr->target.y};
  }
  XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
  layer.space = _xr->stage;
  layer.viewCount = 2;
  layer.views = pv;
  const void* layers[1] = {&layer};
  end_frame(layers, 1);
}

// Ends a begun frame; null layers count as none, whatever count says. displayTime must be the time
// the matching xrWaitFrame predicted. frame_begun is cleared whatever xrEndFrame returns.
void XRServer::end_frame(const void* const* layers, uint32_t count) {
  if (!_xr || !_xr->frame_begun) return;
  XrFrameEndInfo ei{XR_TYPE_FRAME_END_INFO};
  ei.displayTime = _xr->predicted;
  ei.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
  ei.layerCount = layers ? count : 0;
  ei.layers = reinterpret_cast<const XrCompositionLayerBaseHeader* const*>(layers);
  xrEndFrame(_xr->session, &ei);
  _xr->frame_begun = false;
}

XRTracker* XRServer::tracker(const std::string& name) const {
  for (auto& t : _trackers)
    if (t->name() == name) return t.get();
  return nullptr;
}

// An existing tracker of that name is returned unchanged, even if kind or simulated differ. The
// server owns the trackers through unique_ptr, so a pointer stays good while the list grows, until
// the tracker is removed or the server goes.
XRTracker* XRServer::add_tracker(const std::string& name, XRTracker::Kind kind, bool simulated) {
  if (XRTracker* t = tracker(name)) return t;
  _trackers.push_back(std::make_unique<XRTracker>(name, kind, simulated));
  return _trackers.back().get();
}

void XRServer::remove_tracker(const std::string& name) {
  std::erase_if(_trackers, [&](auto& t) { return t->name() == name; });
}

void XRServer::add_simulated_trackers() {
  add_tracker("head", XRTracker::Kind::Head, true);
  add_tracker("left_hand", XRTracker::Kind::LeftHand, true);
  add_tracker("right_hand", XRTracker::Kind::RightHand, true);
}

void XRServer::set_world_scale(float s) {
  if (!std::isfinite(s) || s <= 0.0f) {
    log_warn(strf("XR: world scale %g is not positive; keeping %g", s, _world_scale));
    return;
  }
  _world_scale = s;
}

// Turns the period between frames, in nanoseconds, into a rate rounded to hundredths: 11100000
// gives 90.09009, returned as 90.09. 0 stands for unknown: no session, no period yet, or a result
// outside 1 to 1000 Hz.
float XRServer::_frame_rate() const {
  if (!_xr || !_xr->session || _xr->period <= 0) return 0.0f;
  float hz = float(1e9 / double(_xr->period));
  return std::isfinite(hz) && hz >= 1.0f && hz <= 1000.0f ? std::round(hz * 100.0f) / 100.0f : 0.0f;
}

// With a session the answer is the headset's own list or, without the extension function, the one
// measured rate, which is missing until a frame has been waited for. The simulated list answers
// when there is no session.
std::vector<float> XRServer::refresh_rates() const {
  if (_xr && _xr->session && !_xr->enum_rates) {
    float hz = _frame_rate();
    return hz > 0.0f ? std::vector<float>{hz} : std::vector<float>{};
  }
  if (_xr && _xr->session && _xr->enum_rates) {
    uint32_t n = 0;
    if (XR_SUCCEEDED(_xr->enum_rates(_xr->session, 0, &n, nullptr)) && n) {
      std::vector<float> r(n);
      if (XR_SUCCEEDED(_xr->enum_rates(_xr->session, n, &n, r.data()))) {
        r.resize(n);
        std::erase_if(r, [](float x) { return !std::isfinite(x) || x <= 0.0f; });
        return r;
      }
    }
    return {};
  }
  return _sim_rates;
}

float XRServer::refresh_rate() const {
  if (_xr && _xr->session && !_xr->get_rate) return _frame_rate();
  if (_xr && _xr->session && _xr->get_rate) {
    float r = 0.0f;
    if (XR_SUCCEEDED(_xr->get_rate(_xr->session, &r))) return r;
    return 0.0f;
  }
  return _sim_rate;
}

void XRServer::set_simulated_refresh_rates(std::vector<float> rates) {
  std::erase_if(rates, [](float r) { return !std::isfinite(r) || r <= 0.0f; });
  _sim_rates = std::move(rates);
}

// With the request function the headset decides; otherwise hz must equal an offered rate exactly,
// so 89.9 is refused where 90 is offered. An accepted rate also becomes the physics rate.
bool XRServer::set_refresh_rate(float hz) {
  if (!std::isfinite(hz) || hz <= 0.0f) {
    log_warn(strf("XR: refresh rate %g refused", hz));
    return false;
  }
  if (_xr && _xr->session && _xr->request_rate) {
    if (XR_FAILED(_xr->request_rate(_xr->session, hz))) {
      log_warn(strf("XR: the headset refused %g Hz", hz));
      return false;
    }
  } else {
    auto rates = refresh_rates();
    if (std::find(rates.begin(), rates.end(), hz) == rates.end()) {
      log_warn(strf("XR: %g Hz is not offered", hz));
      return false;
    }
    _sim_rate = hz;
  }
  _apply_physics_rate(hz);
  return true;
}

// Ticks are whole numbers, so 89.9 Hz gives 90 steps a second.
void XRServer::_apply_physics_rate(float hz) {
  SceneTree* t = _tree ? _tree : SceneTree::get();
  if (t) t->set_physics_ticks_per_second((int)std::lround(hz));
}

Vec2i XRServer::render_target_size() const { return _xr ? _xr->target : Vec2i(0, 0); }

// Bad numbers are repaired, not refused: an amplitude of 1.5 becomes 1, and a NaN frequency
// becomes 0, which later leaves the choice to the runtime. The delay becomes a due time on _clock,
// which process advances.
void XRServer::queue_haptic_pulse(XRTracker* t, const std::string& action, float frequency, float amplitude,
                                  float duration, float delay) {
  if (!t) return;
  HapticPulse p{action, std::isfinite(frequency) ? std::max(0.0f, frequency) : 0.0f,
                std::isfinite(amplitude) ? clampf(amplitude, 0.0f, 1.0f) : 0.0f,
                std::isfinite(duration) ? std::max(0.0f, duration) : 0.0f, 0.0};
  float d = std::isfinite(delay) ? std::max(0.0f, delay) : 0.0f;
  _pending.push_back(Pending{ObjectRef<XRTracker>(t), p, _clock + d});
  if (d <= 0.0f) _fire_due_pulses();  // no delay: pulse now, not a frame later
}

// The clock moves first, so a pulse that falls due within this step fires now. A NaN dt must be
// kept out: it would stay in _clock for good and make all pulses count as due.
void XRServer::process(double dt) {
  if (std::isfinite(dt) && dt > 0) _clock += dt;
  _fire_due_pulses();
  _poll_runtime();
}

void XRServer::_fire_due_pulses() {
  for (size_t i = 0; i < _pending.size();) {
    // The tolerance absorbs rounding from adding up many dt values, so a pulse due right now does
    // not wait another frame.
    if (_pending[i].due > _clock + 1e-9) {
      ++i;
      continue;
    }
    // Once the entry is erased, the next one slides into its slot, so i must not advance.
    Pending p = std::move(_pending[i]);
    _pending.erase(_pending.begin() + i);
    XRTracker* t = p.tracker.get();
    if (!t) continue;
    p.pulse.start_time = _clock;
    t->_record_pulse(p.pulse);
    // The tracker records the pulse in any case; the device vibrates just for a real hand tracker
    // while the session runs.
    if (!t->simulated() && _xr && _xr->running && t->kind() != XRTracker::Kind::Head) {
      if (const OpenXR::Action* a = _xr->find(p.pulse.action)) {
        XrHapticActionInfo hi{XR_TYPE_HAPTIC_ACTION_INFO};
        hi.action = a->handle;
        hi.subactionPath = _xr->hands[t->kind() == XRTracker::Kind::RightHand ? 1 : 0];
        XrHapticVibration v{XR_TYPE_HAPTIC_VIBRATION};
        v.amplitude = p.pulse.amplitude;
        // OpenXR counts nanoseconds: 0.25 s becomes 250000000. A duration of 0 asks for the
        // shortest pulse the device can make.
        v.duration = p.pulse.duration > 0 ? (XrDuration)(p.pulse.duration * 1e9) : XR_MIN_HAPTIC_DURATION;
        v.frequency = p.pulse.frequency > 0 ? p.pulse.frequency : XR_FREQUENCY_UNSPECIFIED;
        xrApplyHapticFeedback(_xr->session, &hi, reinterpret_cast<const XrHapticBaseHeader*>(&v));
      }
    }
  }
}

// Events come first because they can start, stop or free the session that the input and pose reads
// below depend on.
void XRServer::_poll_runtime() {
  if (!_xr) return;

  // Runtime events.
  for (int i = 0; i < MAX_EVENTS_PER_FRAME; ++i) {
    // Made anew on each pass, because xrPollEvent overwrites type and needs the buffer type back
    // before the next call. An empty queue also gives a success code, hence the test against
    // XR_SUCCESS.
    XrEventDataBuffer ev{XR_TYPE_EVENT_DATA_BUFFER};
    if (xrPollEvent(_xr->instance, &ev) != XR_SUCCESS) break;
    if (ev.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) {
      auto* sc = reinterpret_cast<XrEventDataSessionStateChanged*>(&ev);
      if (!_xr->session || sc->session != _xr->session) continue;  // about a session already freed
      _xr->state = sc->state;
      if (sc->state == XR_SESSION_STATE_READY && _xr->session) {
        XrSessionBeginInfo bi{XR_TYPE_SESSION_BEGIN_INFO};
        bi.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        if (XR_SUCCEEDED(xrBeginSession(_xr->session, &bi))) {
          _xr->running = true;
          session_began.emit();
        }
      } else if (sc->state == XR_SESSION_STATE_STOPPING && _xr->session) {
        // OpenXR expects xrEndSession in answer to STOPPING. The session handle stays, so a later
        // READY event can start it again.
        if (_xr->running) xrEndSession(_xr->session);
        _stop_running();
      } else if ((sc->state == XR_SESSION_STATE_EXITING || sc->state == XR_SESSION_STATE_LOSS_PENDING) &&
                 _xr->session) {
        // The session is over for good: free it, so begin_session can make a new one later.
        log_warn(sc->state == XR_SESSION_STATE_EXITING ? "XR: the runtime ended the session"
                                                       : "XR: the headset was lost; the session ended");
        _destroy_session();
      }
    } else if (ev.type == XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING) {
      log_warn("XR: the runtime is going away; continuing in flat mode");
      // This frees _xr, so the function has to return before the lines below read it.
      shutdown();
      _flat("");
      return;
    }
  }
  if (!_xr->running || !_xr->set) return;

  // Actions.
  XrActiveActionSet active{_xr->set, XR_NULL_PATH};
  XrActionsSyncInfo si{XR_TYPE_ACTIONS_SYNC_INFO};
  si.countActiveActionSets = 1;
  si.activeActionSets = &active;
  // Without input focus this gives a success code and the reads below report inactive actions, so
  // held buttons are let go.
  if (XR_FAILED(xrSyncActions(_xr->session, &si))) return;
  for (int h = 0; h < 2; ++h) {
    XRTracker* t = tracker(HAND_TRACKERS[h]);
    if (!t || t->simulated()) continue;
    for (const auto& a : _xr->actions) {
      XrActionStateGetInfo gi{XR_TYPE_ACTION_STATE_GET_INFO};
      gi.action = a.handle;
      gi.subactionPath = _xr->hands[h];
      if (a.type == XR_ACTION_TYPE_BOOLEAN_INPUT) {
        XrActionStateBoolean s{XR_TYPE_ACTION_STATE_BOOLEAN};
        if (XR_SUCCEEDED(xrGetActionStateBoolean(_xr->session, &gi, &s))) t->set_pressed(a.name, s.isActive && s.currentState);
      } else if (a.type == XR_ACTION_TYPE_FLOAT_INPUT) {
        XrActionStateFloat s{XR_TYPE_ACTION_STATE_FLOAT};
        // Values are kept to their documented ranges whatever the runtime says.
        if (XR_SUCCEEDED(xrGetActionStateFloat(_xr->session, &gi, &s)))
          t->set_float(a.name, s.isActive && std::isfinite(s.currentState) ? clampf(s.currentState, 0.0f, 1.0f) : 0.0f);
      } else if (a.type == XR_ACTION_TYPE_VECTOR2F_INPUT) {
        XrActionStateVector2f s{XR_TYPE_ACTION_STATE_VECTOR2F};
        if (XR_SUCCEEDED(xrGetActionStateVector2f(_xr->session, &gi, &s)))
          t->set_vector2(a.name, s.isActive ? Vec2(clampf(s.currentState.x, -1.0f, 1.0f), clampf(s.currentState.y, -1.0f, 1.0f))
                                            : Vec2(0.0f));
      }
    }
  }
  // Poses at the time the current frame will be shown.
  if (!_xr->predicted || !_xr->stage) return;
  // Reads one space, at the predicted time, into the tracker's named pose. A failed call leaves
  // the old pose standing, while missing validity bits or non-finite numbers invalidate it.
  // Positions stay in room metres; the nodes apply the world scale.
  auto locate = [&](XrSpace space, XRTracker* t, const char* pose) {
    if (!space || !t || t->simulated()) return;
    XrSpaceVelocity vel{XR_TYPE_SPACE_VELOCITY};
    XrSpaceLocation loc{XR_TYPE_SPACE_LOCATION, &vel};
    if (XR_FAILED(xrLocateSpace(space, _xr->stage, _xr->predicted, &loc))) return;
    const XrSpaceLocationFlags need = XR_SPACE_LOCATION_POSITION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_VALID_BIT;
    if ((loc.locationFlags & need) != need) {
      t->invalidate_pose(pose);
      return;
    }
    Transform3D xf = from_xr(loc.pose);
    if (!xf.is_finite()) {
      // A runtime's glitch: taken as lost tracking for this frame, said once.
      static bool said = false;
      if (!said) {
        said = true;
        log_warn("XR: the runtime gave a pose that is not finite; taken as lost tracking");
      }
      t->invalidate_pose(pose);
      return;
    }
    // Valid but not tracked means the runtime is estimating the position, as for a controller out
    // of sight. The pose is still stored, with the flag passed along.
    bool tracked = (loc.locationFlags & XR_SPACE_LOCATION_POSITION_TRACKED_BIT) != 0;
    // Velocities have validity bits of their own; one that is missing is stored as zero.
    Vec3 lv = (vel.velocityFlags & XR_SPACE_VELOCITY_LINEAR_VALID_BIT)
                  ? Vec3(vel.linearVelocity.x, vel.linearVelocity.y, vel.linearVelocity.z) : Vec3(0.0f);
    Vec3 av = (vel.velocityFlags & XR_SPACE_VELOCITY_ANGULAR_VALID_BIT)
                  ? Vec3(vel.angularVelocity.x, vel.angularVelocity.y, vel.angularVelocity.z) : Vec3(0.0f);
    t->set_pose(pose, xf, lv, av, tracked);
  };
  locate(_xr->view, tracker("head"), "default");
  for (int h = 0; h < 2; ++h) {
    locate(_xr->aim[h], tracker(HAND_TRACKERS[h]), "aim");
    locate(_xr->grip[h], tracker(HAND_TRACKERS[h]), "grip");
  }
}

}  // namespace vt
