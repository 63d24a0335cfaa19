#pragma once
// INI-style configuration: [section] headers and key=value lines whose values are JSON literals.
// Keys the code does not know are kept, so a load followed by a save loses nothing.
#include <string>
#include <utility>
#include <vector>

#include "engine/core/json.h"

namespace vt {

class ConfigFile {
 public:
  // False when the file is missing or unreadable; the object is then empty.
  bool load(const std::string& path);
  // Parses text; lines that do not parse are skipped. Returns false when nothing at all could be read
  // from non-empty text.
  bool parse(const std::string& text);
  bool save(const std::string& path) const;  // direct write; use AtomicFile::save_cfg for user files
  std::string to_text() const;

  Json get_value(const std::string& section, const std::string& key, const Json& def = Json()) const;
  void set_value(const std::string& section, const std::string& key, const Json& value);
  bool has_section(const std::string& section) const;
  bool has_section_key(const std::string& section, const std::string& key) const;
  void erase_section_key(const std::string& section, const std::string& key);
  std::vector<std::string> sections() const;
  std::vector<std::string> keys(const std::string& section) const;
  void clear() { _sections.clear(); }

 private:
  using Section = std::vector<std::pair<std::string, Json>>;
  std::vector<std::pair<std::string, Section>> _sections;
  Section* find(const std::string& section);
  const Section* find(const std::string& section) const;
};

}  // namespace vt
