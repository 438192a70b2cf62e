#include "wrapped_calls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>

extern "C" {
int __real_open(const char* path, int flags, ...);
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_pread(int fd, void* buffer, size_t size, off_t offset);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_ftruncate(int fd, off_t length);
int __real_close(int fd);
}

namespace wrapped {
namespace {

struct armed_fault {
  fault wanted;
  bool by_name = false;
  dev_t device = 0;
  ino_t inode = 0;
  int seen = 0;
  bool struck = false;
};
std::array<armed_fault, 2> faults;

bool same_file(const armed_fault& f, int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && status.st_dev == f.device && status.st_ino == f.inode;
}

// The fault that strikes this call, if any.
armed_fault* strike(call which, int fd, const char* path = nullptr) {
  for (armed_fault& f : faults) {
    if (f.struck || f.wanted.nth <= 0 || f.wanted.which != which) continue;
    bool on_it = path != nullptr ? f.wanted.path == path : !f.by_name && same_file(f, fd);
    if (on_it && ++f.seen == f.wanted.nth) {
      f.struck = true;
      return &f;
    }
  }
  return nullptr;
}

long fail(const armed_fault& f) {
  errno = f.wanted.error;
  return f.wanted.result;
}

}  // namespace

void arm(const fault& first, const fault& second) {
  std::array<const fault*, 2> wanted = {&first, &second};
  for (std::size_t i = 0; i < faults.size(); ++i) {
    armed_fault& f = faults[i];
    f = armed_fault{};
    f.wanted = *wanted[i];
    f.by_name = f.wanted.which == call::open;
    struct stat status {};
    if (!f.by_name && f.wanted.nth > 0 && stat(f.wanted.path.c_str(), &status) == 0) {
      f.device = status.st_dev;
      f.inode = status.st_ino;
    }
  }
}

}  // namespace wrapped

using wrapped::call;

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list more;
    va_start(more, flags);
    mode = static_cast<mode_t>(va_arg(more, int));
    va_end(more);
  }
  if (auto* f = wrapped::strike(call::open, -1, path)) return static_cast<int>(wrapped::fail(*f));
  return __real_open(path, flags, mode);
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  if (auto* f = wrapped::strike(call::read, fd)) return wrapped::fail(*f);
  return __real_read(fd, buffer, size);
}

ssize_t __wrap_pread(int fd, void* buffer, size_t size, off_t offset) {
  if (auto* f = wrapped::strike(call::pread, fd)) return wrapped::fail(*f);
  return __real_pread(fd, buffer, size, offset);
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (auto* f = wrapped::strike(call::write, fd)) {
    if (f->wanted.result <= 0) return wrapped::fail(*f);
    return __real_write(fd, data, std::min(size, static_cast<size_t>(f->wanted.result)));
  }
  return __real_write(fd, data, size);
}

int __wrap_ftruncate(int fd, off_t length) {
  if (auto* f = wrapped::strike(call::ftruncate, fd)) return static_cast<int>(wrapped::fail(*f));
  return __real_ftruncate(fd, length);
}

int __wrap_close(int fd) {
  if (auto* f = wrapped::strike(call::close, fd)) {
    // As Linux does: the descriptor is released even when close reports an
    // error.
    __real_close(fd);
    return static_cast<int>(wrapped::fail(*f));
  }
  return __real_close(fd);
}

}  // extern "C"
