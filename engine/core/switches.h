#pragma once
// A program's table of command-line switches: the text --help prints, and a check that refuses an
// unknown switch or a bad value with one clear line instead of silently running on a default.
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

struct Switch {
  enum class Kind {
    FLAG,       // "--name" alone
    TEXT,       // "--name=VALUE", VALUE not empty
    WHOLE,      // a whole number from lo to hi
    NUMBER,     // a real number from lo to hi
    SIZE,       // WxH, each side from 1 to hi
    HOST_PORT,  // HOST or HOST:PORT
  };
  std::string name;   // "--port"; a short alias goes in `alias` ("-v")
  Kind kind = Kind::FLAG;
  std::string value;  // what the value is called in the help ("N", "PATH")
  std::string help;
  double lo = 0, hi = 0;
  bool spaced = false;  // "--name VALUE" is accepted too
  std::string alias;
};

class Switches {
 public:
  explicit Switches(std::vector<Switch> table) : _table(std::move(table)) {}
  // An empty text when every argument is a known switch with a good value; otherwise the line that
  // says what is wrong with the first bad one. "--" is accepted and ignored.
  std::string check(const std::vector<std::string>& args) const;
  // One line per switch with its meaning, after the usage line.
  std::string help(const std::string& usage) const;
  const std::vector<Switch>& table() const { return _table; }

 private:
  std::string _check_value(const Switch& s, const std::string& v) const;
  std::vector<Switch> _table;
};

}  // namespace vt
