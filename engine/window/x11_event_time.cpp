/*
 * Switches on SDL's raw window-system events and picks the X server's millisecond stamp out of
 * those that carry a key press or release.
 */
#include "engine/window/x11_event_time.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace vt {

void x11_event_times_on() { SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE); }

std::optional<uint32_t> x11_key_event_time(const SDL_Event& e) {
#if defined(SDL_VIDEO_DRIVER_X11)
  // msg.x11 may be read only when the subsystem is X11.
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return std::nullopt;
  const XEvent& x = e.syswm.msg->msg.x11.event;
  if (x.type != KeyPress && x.type != KeyRelease) return std::nullopt;
  return uint32_t(x.xkey.time);
#else
  (void)e;
  return std::nullopt;
#endif
}

}  // namespace vt
