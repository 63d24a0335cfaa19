#pragma once
// Switches that turn single optimisations off from the command line ("--ab-off=cull,ticker"), so a
// tester can compare frame times with and without each one. Every optional optimisation asks first.
#include <set>
#include <string>

namespace vt {

class PerfAB {
 public:
  // Whether the optimisation named what was switched off. The first call reads the user arguments.
  static bool off(const std::string& what);
  // The switched-off names (reads the arguments when not yet read).
  static const std::set<std::string>& names();
  // Forgets what was read, so the next question reads the arguments again (tests).
  static void reset();

 private:
  static void _read();
  static std::set<std::string> _off;
  static bool _loaded;
};

}  // namespace vt
