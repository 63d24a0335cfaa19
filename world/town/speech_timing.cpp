/*
 * Counts a line's words to get its hold, then subtracts the shown time to get what is left.
 */
#include "world/town/speech_timing.h"

#include <algorithm>

namespace vt {

int SpeechTiming::words(const std::string& line) {
  int n = 0;
  bool in_word = false;
  for (char c : line) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!blank && !in_word) ++n;
    in_word = !blank;
  }
  return n;
}

// Six words give 2.4 and are raised to 2.5; seven give 2.8.
double SpeechTiming::hold(const std::string& line) { return std::max(MIN_SHOW, double(words(line)) * PER_WORD); }

double SpeechTiming::left(const std::string& line, double shown) { return std::max(0.0, hold(line) - shown); }

}  // namespace vt
