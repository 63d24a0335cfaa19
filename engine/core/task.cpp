/*
 * Turns an exception that escapes a task into a log line, and runs or queues completion callbacks.
 */
#include "engine/core/task.h"

#include <exception>

#include "engine/core/log.h"

namespace vt {

// Nothing is rethrown to the resumer, so the task still reaches its final suspension and its
// on_done callbacks run.
void Task::promise_type::unhandled_exception() {
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& e) {
    log_error(std::string("Task: uncaught exception: ") + e.what());
  } catch (...) {
    log_error("Task: uncaught exception");
  }
}

void Task::on_done(std::function<void()> fn) {
  if (done()) {
    fn();
    return;
  }
  _core->on_done.push_back(std::move(fn));
}

}  // namespace vt
