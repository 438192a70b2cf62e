// Reading and writing whole files, the same on both sides.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support.hpp"

namespace support {
namespace {

// Names are UTF-8 on both sides; Windows' file calls want them in UTF-16.
std::filesystem::path native(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream in(native(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace support
