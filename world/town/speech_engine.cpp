/*
 * Drives speech from three values: word counts what is shown, wait counts down to the next change,
 * and full_t is negative until the line is complete, then counts up. step moves all three; say
 * either starts a list at once or parks it in pending, and step later swaps the parked list in,
 * dropping what was left of the old one. text is rebuilt from words as word grows.
 */
#include "world/town/speech_engine.h"

#include <algorithm>

#include "world/town/speech_timing.h"

namespace vt {

std::vector<std::string> SpeechEngine::split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    const size_t end = s.find(' ', start);
    std::string w = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!w.empty()) out.push_back(std::move(w));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

const std::string& SpeechEngine::current() const {
  static const std::string none;
  return talking() && line < int(lines.size()) ? lines[size_t(line)] : none;
}

bool SpeechEngine::say(const std::vector<std::string>& list, bool hold) {
  if (list.empty()) return false;
  if (line_owed()) {
    pending = list;
    pending_hold = hold;
    return false;
  }
  _start(list, hold);
  return true;
}

void SpeechEngine::_start(const std::vector<std::string>& list, bool hold) {
  lines = list;
  pending.clear();
  pending_hold = false;
  hold_last = hold;
  last_done = false;
  line = 0;
  wait = 0.0;
  _begin_line();
}

void SpeechEngine::_begin_line() {
  word = 0;
  full_t = -1.0;
  words = split(current());
  text.clear();
}

bool SpeechEngine::line_owed() const {
  // Before its first word a line is not owed, so a second say made ahead of the next step replaces
  // the list outright.
  if (!talking() || word <= 0) return false;
  if (full_t < 0.0) return true;
  return SpeechTiming::left(current(), full_t) > 0.0;
}

void SpeechEngine::_show() {
  text.clear();
  for (int i = 0; i < word && i < int(words.size()); ++i) {
    if (i) text += ' ';
    text += words[size_t(i)];
  }
}

void SpeechEngine::step(double dt) {
  if (full_t >= 0.0) {
    full_t += dt;
    // Tests full_t and not wait, so a parked list can also end a line that is held FOREVER.
    if (!pending.empty() && SpeechTiming::left(current(), full_t) <= 0.0) {
      const std::vector<std::string> next = pending;
      _start(next, pending_hold);
      return;
    }
  }
  if (!talking()) return;
  wait -= dt;
  if (wait > 0.0) return;
  if (word < int(words.size())) {
    ++word;
    _show();
    popped = true;
    wait = (mumble ? mumble->say_word(words[size_t(word - 1)]) : 0.0) + WORD_GAP;
    if (word >= int(words.size())) {
      full_t = 0.0;
      if (hold_last && _last_line()) {
        last_done = true;
        wait = FOREVER;
      } else {
        // Three words hold for 2.5 s. If the last mumble takes 0.3 s, wait becomes 0.3 + 0.04 +
        // 2.5 = 2.84, while a parked list cuts in at 2.5.
        wait += SpeechTiming::hold(current());
      }
    }
    return;
  }
  ++line;
  full_t = -1.0;
  if (line < int(lines.size())) {
    _begin_line();
  } else {
    lines.clear();
    words.clear();
    line = 0;
    word = 0;
    text.clear();
  }
}

void SpeechEngine::reveal_all(bool pop) {
  if (!talking()) return;
  word = int(words.size());
  _show();
  if (pop) popped = true;
  full_t = 0.0;
  if (hold_last && _last_line()) {
    last_done = true;
    wait = FOREVER;
  } else {
    wait = SpeechTiming::hold(current());
  }
}

void SpeechEngine::cut_hold() {
  if (!talking() || full_t < 0.0) return;
  if (hold_last && _last_line()) return;
  wait = std::min(wait, SpeechTiming::left(current(), full_t));
}

void SpeechEngine::clear() {
  lines.clear();
  words.clear();
  pending.clear();
  line = word = 0;
  wait = 0.0;
  full_t = -1.0;
  last_done = false;
  text.clear();
}

}  // namespace vt
