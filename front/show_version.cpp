#include <algorithm>
#include <array>
#include <string_view>

#include "front/front.hpp"
#include "front/version.hpp"
#include "platform/files.hpp"

namespace front {
namespace {

constexpr std::string_view PROGRAM_NAME = "velmix ";
constexpr platform::handle STANDARD_OUTPUT = 1;

}  // namespace

int show_version() {
  std::array<unsigned char, PROGRAM_NAME.size() + VERSION.size() + 1> line{};
  auto end = std::copy(PROGRAM_NAME.begin(), PROGRAM_NAME.end(), line.begin());
  end = std::copy(VERSION.begin(), VERSION.end(), end);
  *end = '\n';
  // Unlike a message, this line is all that the run is for: a write that
  // fails makes the run fail.
  return platform::write_bytes(STANDARD_OUTPUT, line) == 0 ? RUN_DONE : RUN_FAILED;
}

}  // namespace front
