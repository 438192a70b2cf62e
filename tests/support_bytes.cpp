// Bytes as the tests make, expect and show them, the same on both sides.
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string_view>

#include "support.hpp"

namespace support {
namespace {

// Bytes shown on each side of the first that differs.
constexpr std::size_t AROUND = 8;

// The bytes of `bytes` from `from` up to `to`, in hexadecimal, the one at
// `at` in brackets and "--" past the end; then as text, '.' for a byte that
// is not printable ASCII.
std::string bytes_around(const std::string& bytes, std::size_t from, std::size_t at,
                         std::size_t to) {
  constexpr std::string_view DIGITS = "0123456789abcdef";
  std::string hex;
  std::string text;
  for (std::size_t p = from; p < to; ++p) {
    if (p > from) hex += ' ';
    if (p == at) hex += '[';
    // Past the end only the hex column gets a mark, so the text column of the shorter string is
    // shorter too.
    if (p < bytes.size()) {
      // Made unsigned first: a negative char shifted right would index DIGITS out of range.
      auto byte = static_cast<unsigned char>(bytes[p]);
      hex += DIGITS[byte >> 4];
      hex += DIGITS[byte & 0xF];
      text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
    } else {
      hex += "--";
    }
    if (p == at) hex += ']';
  }
  return hex + "  " + text;
}

}  // namespace

testing::AssertionResult same_bytes(const char* a_expression, const char* b_expression,
                                    const std::string& a, const std::string& b) {
  if (a == b) return testing::AssertionSuccess();
  // When one string is the start of the other, the walk stops at the shorter size, so the
  // differing position shows there as "[--]".
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  // The sizes are unsigned, so subtracting AROUND from a smaller offset would wrap to a huge
  // number.
  std::size_t from = at > AROUND ? at - AROUND : 0;
  // Bounded by the longer string, so its extra bytes are shown. With sizes 3 and 5 and a
  // difference at 3, from is 0 and to is min(12, 5) = 5; the shorter row then ends in "[--] --".
  std::size_t to = std::min(at + AROUND + 1, std::max(a.size(), b.size()));
  std::string a_name = a_expression;
  std::string b_name = b_expression;
  // Both names are padded to one width so that the two rows of bytes line up.
  std::size_t width = std::max(a_name.size(), b_name.size());
  a_name.resize(width, ' ');
  b_name.resize(width, ' ');
  return testing::AssertionFailure()
         << a_expression << " (" << a.size() << " bytes) and " << b_expression << " (" << b.size()
         << " bytes) differ first at offset " << at << "; from offset " << from << ":\n  " << a_name
         << "  " << bytes_around(a, from, at, to) << "\n  " << b_name << "  "
         << bytes_around(b, from, at, to);
}

std::string shown_bytes(const std::string& bytes) {
  if (bytes.size() <= 64) return bytes;
  // The multiplication wraps modulo 2^64, which is well defined for an unsigned type and part of
  // the hash.
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(hash);
}

std::string random_bytes(std::size_t size, unsigned seed) {
  // The standard fixes this generator's sequence for a given seed, so both sides get the same
  // bytes; a standard distribution would not promise that.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string expected_xor(const std::string& input, const std::string& key, unsigned char offset) {
  std::string result(input.size(), '\0');
  for (std::size_t p = 0; p < input.size(); ++p) {
    // An empty key must not reach the modulo, which would divide by zero. For input 0x41, key byte
    // 0xF0 and offset 0x5A, the sum 0x14A is cut to 0x4A and the result is 0x0B.
    unsigned key_byte = key.empty() ? 0u : static_cast<unsigned char>(key[p % key.size()]);
    result[p] =
        static_cast<char>(static_cast<unsigned char>(input[p]) ^ ((key_byte + offset) % 256));
  }
  return result;
}

std::string frame_in_cp437(const std::string& utf8_page) {
  const std::map<std::string, char> codes = {{"╔", '\xC9'}, {"╗", '\xBB'}, {"═", '\xCD'},
                                             {"║", '\xBA'}, {"╟", '\xC7'}, {"─", '\xC4'},
                                             {"╢", '\xB6'}, {"╚", '\xC8'}, {"╝", '\xBC'}};
  std::string result;
  for (std::size_t i = 0; i < utf8_page.size();) {
    bool replaced = false;
    // No glyph here is the start of another, so at most one matches at a position and the map's
    // order does not matter.
    for (const auto& [glyph, code] : codes) {
      if (utf8_page.compare(i, glyph.size(), glyph) == 0) {
        result += code;
        i += glyph.size();
        replaced = true;
        break;
      }
    }
    // Each pass moves i on by a whole glyph or by one byte, so the loop ends, and other multi-byte
    // characters pass through byte by byte.
    if (!replaced) result += utf8_page[i++];
  }
  return result;
}

}  // namespace support
