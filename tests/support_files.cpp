// Reading and writing whole files, and waiting for one to grow, the same on
// both sides.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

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

bool wait_for_size(const std::string& path, long long size, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 10) {
    if (size_of(path) == size) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace support
