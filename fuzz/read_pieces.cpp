#include "read_pieces.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>

// The linker's --wrap gives these their reserved names. With 64-bit
// offsets, which the build asks for, the program's pread is the C library's
// pread64 (an alias of pread on 64-bit systems): both are wrapped, each with
// its own offset type.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_pread(int fd, void* buffer, size_t size, __off_t offset);
ssize_t __real_pread64(int fd, void* buffer, size_t size, __off64_t offset);
}

namespace pieces {
namespace {

struct cut {
  int descriptor = -1;
  std::span<const unsigned char> sizes;
};
std::array<cut, 2> cuts;

// The count this read may deliver.
std::size_t allowed(int fd, std::size_t size) {
  for (cut& c : cuts) {
    if (c.descriptor != fd || c.sizes.empty()) continue;
    std::size_t most = piece_size(c.sizes.front());
    // The entry is spent before the real call, so a read that fails or delivers less still uses it
    // up.
    c.sizes = c.sizes.subspan(1);
    return std::min(size, most);
  }
  return size;
}

}  // namespace

std::size_t piece_size(unsigned char code) {
  constexpr std::size_t LARGE = 0x80;
  constexpr std::size_t STEP = 128;
  std::size_t value = code;
  // 0x7F and 0x80 both give 128, and 0xFF gives 128 * 128 = 16384. No code gives 0, which would
  // look like the end of the file.
  return value < LARGE ? value + 1 : (value + 1 - LARGE) * STEP;
}

void cut_reads(int descriptor, std::span<const unsigned char> sizes) {
  for (cut& c : cuts) {
    // Slots fill in order and are emptied only together, so a descriptor's own slot is met before
    // a free one.
    if (c.descriptor == -1 || c.descriptor == descriptor) {
      c = {descriptor, sizes};
      return;
    }
  }
}

void stop_cutting() { cuts = {}; }

}  // namespace pieces

extern "C" {

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  return __real_read(fd, buffer, pieces::allowed(fd, size));
}

ssize_t __wrap_pread(int fd, void* buffer, size_t size, __off_t offset) {
  return __real_pread(fd, buffer, pieces::allowed(fd, size), offset);
}

ssize_t __wrap_pread64(int fd, void* buffer, size_t size, __off64_t offset) {
  return __real_pread64(fd, buffer, pieces::allowed(fd, size), offset);
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
