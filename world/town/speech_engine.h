#pragma once
// SpeechEngine: the word-by-word speech of a talking person. A line shows one word at a time while
// its mumble plays; a fully shown line stays up for its hold time (SpeechTiming); lines said while a
// line is owed wait as the pending list and cut in once that line's hold is up. A list may hold its
// last line until something replaces it (the old man's conversation does: his stage machine moves on
// when it is up). The owner shows `text` on its label and pops the label when `popped` is set.
#include <limits>
#include <string>
#include <vector>

#include "world/town/mumble_synth.h"

namespace vt {

class SpeechEngine {
 public:
  static constexpr double WORD_GAP = 0.04;  // seconds between a word's mumble and the next word
  static constexpr double FOREVER = std::numeric_limits<double>::infinity();

  explicit SpeechEngine(MumbleSynth* voice) : mumble(voice) {}

  MumbleSynth* mumble = nullptr;
  std::vector<std::string> lines;
  int line = 0;
  std::vector<std::string> words;
  int word = 0;        // words of the line shown so far
  double wait = 0.0;   // until the next step
  double full_t = -1;  // since the line was fully shown; -1 while it is not
  std::vector<std::string> pending;
  bool pending_hold = false;
  bool hold_last = false;  // the list's last line stays until a new list replaces it
  bool last_done = false;  // the held last line is fully shown
  std::string text;        // what the label shows
  bool popped = false;     // a word was just shown (the owner pops its label and clears this)

  // Speaks the lines in order; an empty list is ignored. While a line is owed the list waits
  // (replacing an earlier waiting list). True when the list started at once.
  bool say(const std::vector<std::string>& list, bool hold = false);
  bool talking() const { return !lines.empty(); }
  // The current line has begun to show and is not yet fully shown for its hold time.
  bool line_owed() const;
  // Words of the current line remain to be shown.
  bool revealing() const { return talking() && word < int(words.size()); }
  const std::string& current() const;
  void step(double dt);
  // Shows the whole current line at once and holds it (no pop; queued syllables play on).
  void reveal_all(bool pop = false);
  // A skip on a fully shown line: its wait is cut to the time left of its hold (a held line stays).
  void cut_hold();
  void clear();

  // Splits at single blanks, as the label joins them.
  static std::vector<std::string> split(const std::string& line);

 private:
  void _start(const std::vector<std::string>& list, bool hold);
  void _begin_line();
  bool _last_line() const { return line + 1 >= int(lines.size()); }
  void _show();
};

}  // namespace vt
