#pragma once
// The build's version, which the game, the relay and the backend program all report.
namespace vt {
inline constexpr const char* PROGRAM_VERSION = "0.1.0";
}  // namespace vt
