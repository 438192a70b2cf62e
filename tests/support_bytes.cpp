// Bytes as the tests make, expect and show them, the same on both sides.
#include <cstdint>
#include <random>

#include "support.hpp"

namespace support {

std::string shown_bytes(const std::string& bytes) {
  if (bytes.size() <= 64) return bytes;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(hash);
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string expected_xor(const std::string& input, const std::string& key, unsigned char offset) {
  std::string result(input.size(), '\0');
  for (std::size_t p = 0; p < input.size(); ++p) {
    unsigned key_byte = key.empty() ? 0u : static_cast<unsigned char>(key[p % key.size()]);
    result[p] =
        static_cast<char>(static_cast<unsigned char>(input[p]) ^ ((key_byte + offset) % 256));
  }
  return result;
}

}  // namespace support
