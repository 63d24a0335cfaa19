#include "engine/window/x11_lost.h"

#include <X11/Xlib.h>

namespace vt {

namespace {
void (*g_lost)() = nullptr;
XIOErrorHandler g_previous = nullptr;
bool g_installed = false, g_running = false;

int on_io_error(Display* d) {
  if (g_lost && !g_running) {
    g_running = true;
    g_lost();
  }
  // Xlib's default handler names the error and ends the process; the loss cannot be undone.
  return g_previous ? g_previous(d) : 0;
}
}  // namespace

void install_x11_lost_handler(void (*fn)()) {
  g_lost = fn;
  if (g_installed) return;
  g_installed = true;
  g_previous = XSetIOErrorHandler(on_io_error);
}

}  // namespace vt
