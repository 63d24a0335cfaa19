#pragma once
// Secrets: random tokens, their stored form (a SHA-256 digest, never the token) and comparison.
#include <string>

namespace vt {

class Tokens {
 public:
  // n random bytes from the system's secure source, base64url without padding; empty on failure.
  static std::string random_token(size_t n = 32);
  // A random version-4 UUID text, the form of account ids.
  static std::string random_uuid();
  // Lower-case hex SHA-256 of text: what the database keeps in place of a token.
  static std::string digest(const std::string& text);
  // Comparison whose time does not depend on where the texts differ.
  static bool equal(const std::string& a, const std::string& b);
};

}  // namespace vt
