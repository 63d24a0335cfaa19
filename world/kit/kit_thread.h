#pragma once
// Which thread the kits count as the main one: the thread that started the process. Kit caches are
// filled there; a worker that finds one empty logs an error instead of filling it.
namespace vt {
bool kit_on_main_thread();
}  // namespace vt
