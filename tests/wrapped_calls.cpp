#include "wrapped_calls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

// The linker's --wrap gives these their reserved names. The calls that take
// or give an offset have two names: with 64-bit offsets, which the build
// asks for, the C library's headers turn open, pread, lseek and ftruncate
// into open64, pread64, lseek64 and ftruncate64, different functions on
// 32-bit systems and aliases elsewhere. Both are wrapped, each with the
// offset type of its own (__off_t is the one without 64-bit offsets), so
// that the seam holds whichever the program was built to call.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real___open_2(const char* path, int flags);
int __real___open64_2(const char* path, int flags);
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_pread(int fd, void* buffer, size_t size, __off_t offset);
ssize_t __real_pread64(int fd, void* buffer, size_t size, __off64_t offset);
__off_t __real_lseek(int fd, __off_t offset, int whence);
__off64_t __real_lseek64(int fd, __off64_t offset, int whence);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_ftruncate(int fd, __off_t length);
int __real_ftruncate64(int fd, __off64_t length);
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

// The enumerator's value is the index into the counter's arrays, so close must keep the highest
// value in call, or the arrays would be too short.
constexpr std::size_t CALL_KINDS = static_cast<std::size_t>(call::close) + 1;
struct call_counter {
  bool active = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::array<long, CALL_KINDS> calls{};
  std::array<std::size_t, CALL_KINDS> largest{};
};
call_counter counter;

// Matches by device and inode, so the file is recognised through whatever name or descriptor it
// was opened. The size is what the caller asked for, not what was transferred.
void note(call which, int fd, std::size_t size = 0) {
  struct stat status {};
  if (!counter.active || fstat(fd, &status) != 0 || status.st_dev != counter.device ||
      status.st_ino != counter.inode)
    return;
  auto kind = static_cast<std::size_t>(which);
  ++counter.calls[kind];
  counter.largest[kind] = std::max(counter.largest[kind], size);
}

bool same_file(const armed_fault& f, int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && status.st_dev == f.device && status.st_ino == f.inode;
}

// The fault that strikes this call, if any.
armed_fault* strike(call which, int fd, const char* path = nullptr) {
  // A fault that strikes ends the search, so a later one does not see that call. With two faults
  // on the same file and kind, nth 1 and 2, the first takes call 1 and the second takes call 3,
  // the second call it sees.
  for (armed_fault& f : faults) {
    if (f.struck || f.wanted.nth <= 0 || f.wanted.which != which) continue;
    // An open has no descriptor yet, so its path is compared as exact text: "out" does not match
    // "./out".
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
    // The identity is taken now, so for every kind but open the file must already exist when arm
    // is called.
    if (!f.by_name && f.wanted.nth > 0 && stat(f.wanted.path.c_str(), &status) == 0) {
      f.device = status.st_dev;
      f.inode = status.st_ino;
    }
  }
}

// Starts again from zero; an empty path or one that stat cannot find leaves counting off.
void count_calls_on(const std::string& path) {
  counter = call_counter{};
  struct stat status {};
  if (!path.empty() && stat(path.c_str(), &status) == 0) {
    counter.active = true;
    counter.device = status.st_dev;
    counter.inode = status.st_ino;
  }
}

// Only the read, pread and lseek wrappers call note, so the other kinds stay at 0.
long calls_counted(call which) { return counter.calls[static_cast<std::size_t>(which)]; }

std::size_t largest_asked(call which) { return counter.largest[static_cast<std::size_t>(which)]; }

}  // namespace wrapped

using wrapped::call;

namespace {

// The mode that follows `flags` when they ask for one.
mode_t mode_given(int flags, va_list more) {
  // va_start is in the caller; the analyser does not follow it into va_arg.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(more, int)) : 0;
}

// The fault armed for this call, if one strikes, or the call made: a count
// or an offset, which may pass 4 GiB.
template <typename Call>
long long unless_struck(call which, int fd, Call proceed) {
  if (auto* f = wrapped::strike(which, fd)) return wrapped::fail(*f);
  return static_cast<long long>(proceed());
}

template <typename Call>
int open_unless_struck(const char* path, Call proceed) {
  if (auto* f = wrapped::strike(call::open, -1, path)) return static_cast<int>(wrapped::fail(*f));
  return proceed();
}

template <typename Call>
ssize_t pread_unless_struck(int fd, size_t size, Call proceed) {
  wrapped::note(call::pread, fd, size);
  return static_cast<ssize_t>(unless_struck(call::pread, fd, proceed));
}

template <typename Call>
long long lseek_unless_struck(int fd, long long offset, int whence, Call proceed) {
  // Asking where a file stands moves nothing: only the moves are counted.
  if (offset != 0 || whence != SEEK_CUR) wrapped::note(call::lseek, fd);
  return unless_struck(call::lseek, fd, proceed);
}

template <typename Call>
int ftruncate_unless_struck(int fd, Call proceed) {
  if (auto* f = wrapped::strike(call::ftruncate, fd)) {
    if (f->wanted.signal_after == 0) return static_cast<int>(wrapped::fail(*f));
    int result = proceed();
    if (raise(f->wanted.signal_after) != 0) std::abort();
    return result;
  }
  return proceed();
}

}  // namespace

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  mode_t mode = mode_given(flags, more);
  va_end(more);
  return open_unless_struck(path, [&] { return __real_open(path, flags, mode); });
}

int __wrap_open64(const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  mode_t mode = mode_given(flags, more);
  va_end(more);
  return open_unless_struck(path, [&] { return __real_open64(path, flags, mode); });
}

// What a call of open without a mode becomes when the build fortifies it.
int __wrap___open_2(const char* path, int flags) {
  return open_unless_struck(path, [&] { return __real___open_2(path, flags); });
}

int __wrap___open64_2(const char* path, int flags) {
  return open_unless_struck(path, [&] { return __real___open64_2(path, flags); });
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  wrapped::note(call::read, fd, size);
  return static_cast<ssize_t>(
      unless_struck(call::read, fd, [&] { return __real_read(fd, buffer, size); }));
}

ssize_t __wrap_pread(int fd, void* buffer, size_t size, __off_t offset) {
  return pread_unless_struck(fd, size, [&] { return __real_pread(fd, buffer, size, offset); });
}

ssize_t __wrap_pread64(int fd, void* buffer, size_t size, __off64_t offset) {
  return pread_unless_struck(fd, size, [&] { return __real_pread64(fd, buffer, size, offset); });
}

__off_t __wrap_lseek(int fd, __off_t offset, int whence) {
  return static_cast<__off_t>(
      lseek_unless_struck(fd, offset, whence, [&] { return __real_lseek(fd, offset, whence); }));
}

__off64_t __wrap_lseek64(int fd, __off64_t offset, int whence) {
  return static_cast<__off64_t>(
      lseek_unless_struck(fd, offset, whence, [&] { return __real_lseek64(fd, offset, whence); }));
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (auto* f = wrapped::strike(call::write, fd)) {
    // A positive result means a short write: with 100 wanted and 4096 asked, 100 bytes really go
    // to the file.
    if (f->wanted.result <= 0) return wrapped::fail(*f);
    return __real_write(fd, data, std::min(size, static_cast<size_t>(f->wanted.result)));
  }
  return __real_write(fd, data, size);
}

int __wrap_ftruncate(int fd, __off_t length) {
  return ftruncate_unless_struck(fd, [&] { return __real_ftruncate(fd, length); });
}

int __wrap_ftruncate64(int fd, __off64_t length) {
  return ftruncate_unless_struck(fd, [&] { return __real_ftruncate64(fd, length); });
}

int __wrap_close(int fd) {
  if (auto* f = wrapped::strike(call::close, fd)) {
    // As Linux does: the descriptor is released even when close reports an
    // error.
    int result = __real_close(fd);
    if (f->wanted.signal_after == 0) return static_cast<int>(wrapped::fail(*f));
    if (raise(f->wanted.signal_after) != 0) std::abort();
    return result;
  }
  return __real_close(fd);
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
