#pragma once
// The terminal's tabs: the text each tab shows and what the keys do on it. The tabs act on the
// player's Settings (saved at once) and on the connection service (joins never wait here; the
// status line tells how they go). Input the keyboard cannot make, or that a field cannot hold, is
// refused with a line on the screen and never reaches Settings or the network.
#include <array>
#include <string>

namespace vt {

class Net;
class Settings;

class TerminalTabs {
 public:
  static constexpr std::array<const char*, 7> TABS{"ROOM", "NAME", "TURN", "MIC", "COLOR", "GRAPHICS", "INFO"};
  static constexpr std::array<const char*, 3> CHANNELS{"RED", "GREEN", "BLUE"};
  enum Tab { ROOM = 0, NAME, TURN, MIC, COLOR, GRAPHICS, INFO };
  static constexpr size_t MAX_CODE = 10;
  static constexpr size_t MAX_NAME = 12;

  // Where the tabs act; when left null they use the process-wide services.
  Settings* settings = nullptr;
  Net* net = nullptr;

  int tab = 0;
  std::string typed;
  int channel = 0;
  // The last refusal, shown above the help until the next accepted key or a change of tab.
  std::string notice;

  // The current tab's text: head lines "NAME: VALUE", an empty line, then the help lines (INFO:
  // the account, the status and the link report, shown whole).
  std::string text() const;
  // The keys. UP and DOWN change tab (wrapping) and clear the typed text.
  void up();
  void down();
  void type(char c);
  void space();
  void del();
  void enter();
  void option(int n);
  // Acts on a key label as the keyboard carries it ("UP", "A", "7", "OPT2", ...); false for a label
  // that does nothing but click.
  bool press(const std::string& label);

  // Whether a character is one the terminal types (letters and digits; letters come out in capitals).
  static bool typeable(char c);
  // The entry after current in list, wrapping; the first when current is not in it.
  template <class List>
  static std::string next(const List& list, const std::string& current) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == current) return list[(i + 1) % list.size()];
    return list.empty() ? current : std::string(list[0]);
  }

 private:
  Settings* _settings() const;
  Net* _net() const;
  void _set_tab(int t);
  void _save();
};

}  // namespace vt
