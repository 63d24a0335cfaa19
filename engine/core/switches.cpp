/*
 * Checks command-line arguments against a table of switches and lays out the help text from the
 * same table. check() matches each argument to a row by name or alias, finds its value and hands
 * it to _check_value, which tests it by kind. Both answer with an empty string for success, and
 * the first error text ends the walk. No parsed value is kept, so a caller learns only whether the
 * arguments are good.
 */
#include "engine/core/switches.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "engine/core/log.h"
#include "engine/core/text.h"

namespace vt {

namespace {

// Writes out only on success, so a caller's starting value survives a failed parse.
bool whole(const std::string& v, int64_t& out) {
  auto n = text_int(v);
  if (n) out = *n;
  return n.has_value();
}

// Whole numbers print in full, since %g keeps six digits: 1000000 would come out as "1e+06".
std::string number_text(double d) {
  return d == std::floor(d) && std::fabs(d) < 1e15 ? strf("%lld", static_cast<long long>(d)) : strf("%g", d);
}

}  // namespace

std::string Switches::_check_value(const Switch& s, const std::string& v) const {
  const std::string& n = s.name;
  switch (s.kind) {
    case Switch::Kind::FLAG:
      return "";
    case Switch::Kind::TEXT:
      return v.empty() ? strf("%s wants a value (%s=%s)", n.c_str(), n.c_str(), s.value.c_str()) : "";
    case Switch::Kind::WHOLE: {
      int64_t x = 0;
      if (!whole(v, x) || x < s.lo || x > s.hi)
        return strf("%s wants a whole number from %s to %s, not \"%s\"", n.c_str(), number_text(s.lo).c_str(),
                    number_text(s.hi).c_str(), v.c_str());
      return "";
    }
    case Switch::Kind::NUMBER: {
      char* end = nullptr;
      // For an empty value end stays null, so the emptiness test below has to come before *end is
      // read.
      double x = v.empty() ? NAN : std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !std::isfinite(x) || x < s.lo || x > s.hi)
        return strf("%s wants a number from %s to %s, not \"%s\"", n.c_str(), number_text(s.lo).c_str(),
                    number_text(s.hi).c_str(), v.c_str());
      return "";
    }
    case Switch::Kind::SIZE: {
      // "1280x720" splits at the first x into 1280 and 720; "1280x720x2" fails because "720x2" is
      // no whole number.
      size_t x = v.find('x');
      int64_t w = 0, h = 0;
      if (x == std::string::npos || !whole(v.substr(0, x), w) || !whole(v.substr(x + 1), h) || w < 1 || h < 1 ||
          w > s.hi || h > s.hi)
        return strf("%s wants WIDTHxHEIGHT with sides from 1 to %s, not \"%s\"", n.c_str(),
                    number_text(s.hi).c_str(), v.c_str());
      return "";
    }
    case Switch::Kind::HOST_PORT: {
      // "localhost" passes without a port and "localhost:8080" is checked for 8080; ":8080" has no
      // host and "localhost:" has an empty port, so both fail.
      size_t c = v.rfind(':');
      int64_t port = 0;
      bool ok = !v.empty() && c != 0;
      if (ok && c != std::string::npos) ok = whole(v.substr(c + 1), port) && port >= 1 && port <= 65535;
      return ok ? "" : strf("%s wants HOST or HOST:PORT (port 1 to 65535), not \"%s\"", n.c_str(), v.c_str());
    }
  }
  return "";
}

std::string Switches::check(const std::vector<std::string>& args) const {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") continue;
    // Only the first = splits, so a value may contain more of them; without one, substr takes the
    // whole argument as the name.
    size_t eq = a.find('=');
    std::string name = a.substr(0, eq);
    const Switch* s = nullptr;
    for (const Switch& t : _table)
      if (t.name == name || (!t.alias.empty() && t.alias == name)) s = &t;
    if (!s) return strf("unknown switch \"%s\" (--help lists them)", a.c_str());
    if (s->kind == Switch::Kind::FLAG) {
      if (eq != std::string::npos) return strf("%s takes no value", s->name.c_str());
      continue;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (s->spaced && i + 1 < args.size()) {
      // Moving i on consumes the value, so the loop does not go on to look it up as a switch.
      value = args[++i];
    } else {
      return strf("%s wants a value (%s=%s)", s->name.c_str(), s->name.c_str(), s->value.c_str());
    }
    std::string why = _check_value(*s, value);
    if (!why.empty()) return why;
  }
  return "";
}

std::string Switches::help(const std::string& usage) const {
  std::string out = usage + "\n";
  std::vector<std::string> left;
  size_t width = 0;
  for (const Switch& s : _table) {
    std::string l = s.alias.empty() ? s.name : s.alias + ", " + s.name;
    if (s.kind != Switch::Kind::FLAG) l += "=" + s.value;
    // Being the longest left column, width keeps the padding subtraction below from going under
    // zero; the 2 is the gap before the help text.
    width = std::max(width, l.size());
    left.push_back(l);
  }
  for (size_t i = 0; i < _table.size(); ++i)
    out += "  " + left[i] + std::string(width - left[i].size() + 2, ' ') + _table[i].help + "\n";
  return out;
}

}  // namespace vt
