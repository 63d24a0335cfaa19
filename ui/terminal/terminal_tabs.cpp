/*
 * Turns key labels into edits of the player's settings or calls on the connection service, and
 * builds the screen text for the current tab. press() decodes a label and passes it to one
 * handler, most of which branch on tab; text() reads the same state back, so it has to be called
 * again after a key to show the result. Two strings carry state between keys: typed holds
 * unfinished input and notice the latest refusal. Settings and the service are looked up afresh in
 * each call, and the handlers test them for null before use.
 */
#include "ui/terminal/terminal_tabs.h"

#include "engine/core/log.h"
#include "engine/core/text.h"
#include "game/core/settings.h"
#include "net/net.h"

namespace vt {

namespace {
const char* on_off(bool b) { return b ? "ON" : "OFF"; }
}  // namespace

// An assigned pointer wins over the process-wide object, so an instance can be pointed at its own
// settings.
Settings* TerminalTabs::_settings() const { return settings ? settings : Settings::get(); }
Net* TerminalTabs::_net() const { return net ? net : Net::main; }

bool TerminalTabs::typeable(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string TerminalTabs::text() const {
  Settings* s = _settings();
  Net* n = _net();
  std::string status = n ? n->status : "NOT CONNECTED";
  std::string head, help;
  switch (tab) {
    case ROOM: {
      // The local player is counted separately from the peers, and only while in a world: three
      // peers plus in_world() show as 4.
      int players = n ? int(n->peers().size()) + (n->in_world() ? 1 : 0) : 0;
      head = strf("ROOM CODE: %s_\nPLAYERS: %d", typed.c_str(), players);
      help = status + "\nENTER: JOIN CODE\nOPT1: PUBLIC ROOM\nOPT2: DISCONNECT";
      break;
    }
    case NAME:
      head = strf("NAME: %s\nNEW NAME: %s_", s ? s->player_name.c_str() : "", typed.c_str());
      help = "TYPE, THEN ENTER\nDEL: BACKSPACE";
      break;
    case TURN:
      head = strf("TURN: %s\nSPEED: %d", s ? s->turn_mode.c_str() : "", s ? s->turn_speed : 0);
      help = "OPT1: SNAP\nOPT2: SMOOTH\nOPT3: NONE\n1-9, 0 = 10: SPEED";
      break;
    case MIC:
      head = strf("MIC: %s", s ? s->mic_mode.c_str() : "");
      help = "OPT1: ALL CHAT\nOPT2: PUSH TO TALK\n  (HOLD A OR X)\nOPT3: OFF";
      break;
    case COLOR:
      // A newline goes before each row but the first, and > marks the channel that the digit keys
      // will change.
      for (int i = 0; i < 3; ++i)
        head += strf("%s%s%s: %d", i ? "\n" : "", i == channel ? ">" : "", CHANNELS[size_t(i)],
                     s ? s->fur[size_t(i)] : 0);
      help = "OPT1: RED\nOPT2: GREEN\nOPT3: BLUE\n0-9: BRIGHTNESS";
      break;
    case GRAPHICS:
      if (s)
        head = strf("PRESET: %s\nGRASS: %s\nSHADOWS: %s\nVIEW: %s\nOUTLINES: %s %dPX", s->gfx_preset.c_str(),
                    s->grass.c_str(), on_off(s->shadows), s->view.c_str(), on_off(s->outlines), s->outline_px);
      help = "1 LOW  2 NORMAL  3 HIGH\n4 OUTLINES  5 WIDTH\nOPT1: GRASS\nOPT2: SHADOWS\nOPT3: VIEW DISTANCE";
      break;
    // INFO returns from inside the switch, so neither notice nor a help block is added to it.
    default: {
      std::string uid = n ? n->my_uid() : "";
      return strf("ID: %s\n%s\n\n%s", uid.substr(0, 8).c_str(), status.c_str(), n ? n->doctor_text().c_str() : "");
    }
  }
  if (!notice.empty()) help = notice + "\n" + help;
  return head + "\n\n" + help;
}

void TerminalTabs::_set_tab(int t) {
  int count = int(TABS.size());
  // The second modulo keeps the result in range for negative input, since % keeps the sign in C++.
  // UP on tab 0 passes -1: -1 % 7 is -1, plus 7 is 6, so the last tab is chosen.
  tab = ((t % count) + count) % count;
  typed.clear();
  notice.clear();
}

void TerminalTabs::up() { _set_tab(tab - 1); }
void TerminalTabs::down() { _set_tab(tab + 1); }

void TerminalTabs::_save() {
  if (Settings* s = _settings()) s->save();
}

void TerminalTabs::type(char c) {
  Settings* s = _settings();
  bool digit = c >= '0' && c <= '9';
  if (!typeable(c)) {
    // Only what the keys carry can be typed: the screen's font and the room codes hold nothing else.
    if (tab == ROOM || tab == NAME) notice = "ONLY LETTERS AND DIGITS";
    return;
  }
  // Comes after the typeable() check, so the cases below see only capitals and digits.
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  switch (tab) {
    case ROOM:
    case NAME: {
      size_t limit = tab == ROOM ? MAX_CODE : MAX_NAME;
      // Tested before the append, so typed cannot pass the limit: on NAME the thirteenth key only
      // sets the notice.
      if (typed.size() >= limit) {
        notice = strf("%d CHARACTERS AT MOST", int(limit));
        return;
      }
      typed += c;
      notice.clear();
      return;
    }
    case TURN:
      if (!digit || !s) return;
      // A single key covers 1 to 10, so a speed of zero cannot be entered here.
      s->turn_speed = c == '0' ? 10 : c - '0';
      _save();
      return;
    case COLOR:
      if (!digit || !s) return;
      s->fur[size_t(channel)] = c - '0';
      _save();
      return;
    case GRAPHICS:
      if (!s) return;
      if (c >= '1' && c <= '3') {
        s->set_gfx_preset(Settings::GFX_PRESETS[size_t(c - '1')]);
      } else if (c == '4') {
        s->outlines = !s->outlines;
        _save();
      } else if (c == '5') {
        // Cycles 1, 2, 3 and back to 1; a stored width outside that range, such as 0 or 7, also
        // restarts at 1.
        s->outline_px = s->outline_px >= 3 || s->outline_px < 1 ? 1 : s->outline_px + 1;
        _save();
      }
      return;
    default:
      return;
  }
}

// A space fails typeable(), so it needs its own handler, and only names accept it.
void TerminalTabs::space() {
  if (tab != NAME) return;
  if (typed.size() >= MAX_NAME) {
    notice = strf("%d CHARACTERS AT MOST", int(MAX_NAME));
    return;
  }
  typed += ' ';
  notice.clear();
}

void TerminalTabs::del() {
  if (!typed.empty()) typed.pop_back();
  notice.clear();
}

void TerminalTabs::enter() {
  if (tab == ROOM) {
    Net* n = _net();
    if (typed.empty()) {
      notice = "TYPE A ROOM CODE FIRST";
      return;
    }
    notice.clear();
    if (!n) {
      log_warn("terminal: no connection service; the room code waits");
      return;
    }
    n->join_code(typed);  // the status line reports how it goes; the code stays for a retry
    return;
  }
  if (tab == NAME) {
    // Trimmed before the empty test, so a name made only of spaces is refused.
    std::string name = text_trim(typed);
    if (name.empty()) {
      notice = "TYPE A NAME FIRST";
      return;
    }
    Settings* s = _settings();
    // Returns before typed is cleared, so without settings the entered name stays on screen.
    if (!s) return;
    notice.clear();
    s->player_name = name;
    typed.clear();
    _save();
  }
}

void TerminalTabs::option(int n) {
  Settings* s = _settings();
  Net* net_ = _net();
  // This guard is what makes n - 1 a usable index from 0 to 2 in the mode lists below.
  if (n < 1 || n > 3) return;
  switch (tab) {
    case ROOM:
      if (!net_) return;
      if (n == 1) net_->join_public();
      if (n == 2) net_->leave_world();
      return;
    case TURN:
      if (!s) return;
      s->turn_mode = Settings::TURN_MODES[size_t(n - 1)];
      _save();
      return;
    case MIC:
      if (!s) return;
      s->mic_mode = Settings::MIC_MODES[size_t(n - 1)];
      _save();
      return;
    case COLOR:
      channel = n - 1;
      return;
    case GRAPHICS:
      if (!s) return;
      if (n == 1) s->grass = next(Settings::GRASS_MODES, s->grass);
      if (n == 2) s->shadows = !s->shadows;
      if (n == 3) s->view = next(Settings::VIEW_MODES, s->view);
      _save();
      return;
    default:
      return;
  }
}

// True means the label was recognised, not that the tab used it: OPT3 on ROOM returns true and
// changes nothing, while OPT4 matches no branch and returns false.
bool TerminalTabs::press(const std::string& label) {
  if (label == "UP") up();
  else if (label == "DOWN") down();
  else if (label == "DEL") del();
  else if (label == "ENTER") enter();
  else if (label == "SPACE") space();
  else if (label.size() == 4 && label.rfind("OPT", 0) == 0 && label[3] >= '1' && label[3] <= '3') option(label[3] - '0');
  else if (label.size() == 1 && typeable(label[0])) type(label[0]);
  else return false;
  return true;
}

}  // namespace vt
