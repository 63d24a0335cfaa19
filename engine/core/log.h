#pragma once
// Log helpers: warnings and errors to standard error, progress lines to standard output.
// Messages carry the component prefix themselves ("Backend: sign-in failed: ...").
#include <functional>
#include <string>
#include <string_view>

namespace vt {

enum class LogLevel { Info, Warn, Error };

// printf-style formatting into a std::string.
std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void print(std::string_view msg);      // progress lines ("[load] ...")
void log_info(std::string_view msg);   // same as print, for symmetry
void log_warn(std::string_view msg);
void log_error(std::string_view msg);

// Tests capture log lines through a sink; it sees every line before it is written.
using LogSink = std::function<void(LogLevel, const std::string&)>;
void set_log_sink(LogSink sink);
// Suppresses writing to the terminal while a sink is set (quiet tests).
void set_log_echo(bool echo);

}  // namespace vt
