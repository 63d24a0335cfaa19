#pragma once
// The X server's time stamp of a key press or release that SDL hands on as a window-system event.
// Kept apart because Xlib's headers define names that clash with ours.
#include <cstdint>
#include <optional>

union SDL_Event;

namespace vt {

// Asks SDL to hand on the X server's own events (once video is up on its X11 driver).
void x11_event_times_on();
// The server's time (ms) when e is the window-system event of an X key press or release.
std::optional<uint32_t> x11_key_event_time(const SDL_Event& e);

}  // namespace vt
