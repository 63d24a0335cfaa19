#pragma once
// Losing the X server: Xlib ends the process from inside whatever call noticed it, so this is the
// only moment left to save. Kept apart because Xlib's headers define names that clash with ours.
namespace vt {

// Calls fn (once) on the thread that noticed the loss, before Xlib's own handler ends the process.
void install_x11_lost_handler(void (*fn)());

}  // namespace vt
