#include "world/kit/kit_thread.h"

#include <thread>

namespace vt {
namespace {
// Static initialisation runs on the thread that starts the process, before main.
const std::thread::id g_main = std::this_thread::get_id();
}  // namespace

bool kit_on_main_thread() { return std::this_thread::get_id() == g_main; }

}  // namespace vt
