/*
 * Sends log lines through emit, first to the sink if one is set and then, unless echo is off, to
 * the terminal. One mutex guards sink, flag and output, so lines from several threads do not mix.
 */
#include "engine/core/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vt {

namespace {
std::mutex g_log_mutex;
LogSink g_sink;
bool g_echo = true;

void emit(LogLevel level, std::string_view msg) {
  std::string line(msg);
  std::lock_guard<std::mutex> lock(g_log_mutex);
  // The sink runs with the mutex held, so it must not log or change the sink or echo itself: the
  // mutex is not recursive.
  if (g_sink) g_sink(level, line);
  if (!g_echo) return;
  FILE* out = level == LogLevel::Info ? stdout : stderr;
  const char* tag = level == LogLevel::Warn ? "WARNING: " : (level == LogLevel::Error ? "ERROR: " : "");
  std::fprintf(out, "%s%s\n", tag, line.c_str());
  std::fflush(out);
}
}  // namespace

std::string strf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The first pass only measures and uses up ap, so the second needs its own copy.
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

void print(std::string_view msg) { emit(LogLevel::Info, msg); }
void log_info(std::string_view msg) { emit(LogLevel::Info, msg); }
void log_warn(std::string_view msg) { emit(LogLevel::Warn, msg); }
void log_error(std::string_view msg) { emit(LogLevel::Error, msg); }

void set_log_sink(LogSink sink) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_sink = std::move(sink);
}

void set_log_echo(bool echo) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_echo = echo;
}

}  // namespace vt
