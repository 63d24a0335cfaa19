/*
 * Makes random tokens and ids with OpenSSL and compares texts through their SHA-256 digests.
 * Nothing is shared between calls; an empty string reports that OpenSSL failed, which equal()
 * turns into false.
 */
#include "backend/tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace vt {

std::string Tokens::random_token(size_t n) {
  std::vector<unsigned char> buf(n);
  if (RAND_bytes(buf.data(), static_cast<int>(n)) != 1) return "";
  static const char* ALPHA = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : buf) {
    acc = (acc << 8) | c;
    bits += 8;
    // Bits wait in the low end of acc until six are ready; older ones shift out of the top
    // harmlessly. 32 bytes give 42 characters here with 4 bits left.
    while (bits >= 6) {
      bits -= 6;
      out += ALPHA[(acc >> bits) & 63];
    }
  }
  // Pads the rest with zero bits on the right, making the 43rd character.
  if (bits > 0) out += ALPHA[(acc << (6 - bits)) & 63];
  return out;
}

std::string Tokens::random_uuid() {
  unsigned char b[16];
  if (RAND_bytes(b, 16) != 1) return "";
  // Sets the version nibble to 4 and, below, the top two variant bits to 10: 0xab becomes 0x4b,
  // 0xff becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char* HEX = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += HEX[b[i] >> 4];
    out += HEX[b[i] & 15];
  }
  return out;
}

std::string Tokens::digest(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr) != 1) return "";
  static const char* HEX = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += HEX[md[i] >> 4];
    out += HEX[md[i] & 15];
  }
  return out;
}

bool Tokens::equal(const std::string& a, const std::string& b) {
  // Compare digests so the lengths match and nothing leaks through an early exit.
  std::string da = digest(a), db = digest(b);
  // Two failed digests would both be empty and so compare as equal.
  if (da.empty() || da.size() != db.size()) return false;
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

}  // namespace vt
