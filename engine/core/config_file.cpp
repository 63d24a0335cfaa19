/*
 * Keeps configuration as an ordered list of sections, each an ordered list of keys with JSON
 * values. parse fills the list line by line through set_value, and to_text writes it back in the
 * same order, so unknown entries survive a round trip while comment lines do not. Lookups are
 * linear searches through find, and the getters return copies.
 */
#include "engine/core/config_file.h"

#include <fstream>

#include "engine/core/paths.h"
#include "engine/core/text.h"

namespace vt {

bool ConfigFile::load(const std::string& path) {
  _sections.clear();
  auto text = Paths::read_text(path);
  if (!text) return false;
  return parse(*text);
}

bool ConfigFile::parse(const std::string& text) {
  _sections.clear();
  std::string current;
  size_t pos = 0;
  bool any = false, nonblank = false;
  // The end of the text is marked by setting pos to size + 1, so a last line without a newline is
  // still read and the loop then stops.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text_trim(std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    nonblank = true;
    if (line.front() == '[') {
      // This also drops a lone "[", so the line has at least two characters when the brackets are
      // cut off.
      if (line.back() != ']') continue;
      current = text_trim(std::string_view(line).substr(1, line.size() - 2));
      // A header that appears again continues the earlier section instead of starting a second
      // one.
      if (!find(current)) _sections.push_back({current, {}});
      any = true;
      continue;
    }
    // The first '=' splits the line, so a value may contain more of them. Keys above the first
    // header land in the section with the empty name, which to_text writes without a header.
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string key = text_trim(std::string_view(line).substr(0, eq));
    std::string raw = text_trim(std::string_view(line).substr(eq + 1));
    auto v = json_try_parse(raw);
    // A bare word that is not JSON is kept as text rather than lost.
    set_value(current, key, v ? *v : Json(raw));
    any = true;
  }
  // Text that is blank or holds only comments counts as a success; false means that there were
  // other lines and none was usable.
  return any || !nonblank;
}

std::string ConfigFile::to_text() const {
  std::string out;
  for (auto& [name, sec] : _sections) {
    if (!out.empty()) out += "\n";
    if (!name.empty()) out += "[" + name + "]\n\n";
    // JSON escapes line breaks inside strings, so each value stays on one line. A bare word is
    // written back quoted and reads as the same text.
    for (auto& [k, v] : sec) out += k + "=" + json_text(v) + "\n";
  }
  return out;
}

bool ConfigFile::save(const std::string& path) const {
  std::ofstream out(Paths::globalize(path), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << to_text();
  // Flushing first makes a failed write of buffered data show in the stream state returned below.
  out.flush();
  return static_cast<bool>(out);
}

ConfigFile::Section* ConfigFile::find(const std::string& section) {
  for (auto& s : _sections)
    if (s.first == section) return &s.second;
  return nullptr;
}

const ConfigFile::Section* ConfigFile::find(const std::string& section) const {
  for (auto& s : _sections)
    if (s.first == section) return &s.second;
  return nullptr;
}

// The default stands in only for a missing key; a stored null is returned as null.
Json ConfigFile::get_value(const std::string& section, const std::string& key, const Json& def) const {
  if (auto* s = find(section))
    for (auto& kv : *s)
      if (kv.first == key) return kv.second;
  return def;
}

void ConfigFile::set_value(const std::string& section, const std::string& key, const Json& value) {
  Section* s = find(section);
  if (!s) {
    _sections.push_back({section, {}});
    // Taken after push_back, which may move the sections and invalidate earlier pointers into
    // them.
    s = &_sections.back().second;
  }
  for (auto& kv : *s)
    if (kv.first == key) {
      // Replacing in place means that of duplicate lines the last value wins, at the position of
      // the first.
      kv.second = value;
      return;
    }
  s->push_back({key, value});
}

bool ConfigFile::has_section(const std::string& section) const { return find(section) != nullptr; }

bool ConfigFile::has_section_key(const std::string& section, const std::string& key) const {
  if (auto* s = find(section))
    for (auto& kv : *s)
      if (kv.first == key) return true;
  return false;
}

void ConfigFile::erase_section_key(const std::string& section, const std::string& key) {
  if (auto* s = find(section))
    for (auto it = s->begin(); it != s->end(); ++it)
      if (it->first == key) {
        s->erase(it);
        // erase invalidates the iterator, so the loop must end here. The section stays, even when
        // empty.
        return;
      }
}

std::vector<std::string> ConfigFile::sections() const {
  std::vector<std::string> out;
  for (auto& s : _sections) out.push_back(s.first);
  return out;
}

std::vector<std::string> ConfigFile::keys(const std::string& section) const {
  std::vector<std::string> out;
  if (auto* s = find(section))
    for (auto& kv : *s) out.push_back(kv.first);
  return out;
}

}  // namespace vt
