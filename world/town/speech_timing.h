#pragma once
// SpeechTiming: how long a fully shown line of speech stays up before the next one may replace it.
#include <string>

namespace vt {

struct SpeechTiming {
  static constexpr double MIN_SHOW = 2.5;  // seconds, the least a line stays
  static constexpr double PER_WORD = 0.4;  // seconds a word

  // The non-empty pieces of the line split at blanks.
  static int words(const std::string& line);
  // The larger of MIN_SHOW and words x PER_WORD.
  static double hold(const std::string& line);
  // The hold minus the time already shown, never below 0.
  static double left(const std::string& line, double shown);
};

}  // namespace vt
