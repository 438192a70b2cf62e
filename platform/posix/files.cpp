#include "platform/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "platform/posix/file_times.hpp"
#include "platform/posix/files.hpp"
#include "platform/posix/retry.hpp"

namespace platform {

// The build asks for 64-bit offsets (CMakeLists.txt); a system that gave
// fewer would cut every offset past them.
static_assert(sizeof(off_t) == sizeof(file_offset), "file offsets of 64 bits");

namespace {

// Whether a call on `file` that has just failed is to be made again: the
// file is non-blocking (a descriptor shared with another program may have
// been left so) and was not ready, and this has waited until it is.
bool waited_until_ready(handle file, short events) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  struct pollfd ready {
    file, events, 0
  };
  return posix::retry_interrupted(::poll, &ready, 1, -1) >= 0;
}

// A PID namespace's first process is sent no signal whose action is the
// default one. Under `stty tostop` its write to its terminal from the
// background would be met with SIGTTOU, which the kernel then drops and
// makes the write again, for ever, at full speed. With SIGTTOU blocked the
// write goes through, as any background job's does without tostop. Asked
// once: the process never forks.
int stops_dropped = -1;

bool stops_are_dropped() {
  if (stops_dropped < 0) stops_dropped = ::getpid() == 1 ? 1 : 0;
  return stops_dropped == 1;
}

int write_all(handle file, std::span<const unsigned char> data) {
  while (!data.empty()) {
    ssize_t count = posix::retry_interrupted(::write, file, data.data(), data.size());
    if (count < 0 && waited_until_ready(file, POLLOUT)) continue;
    // A write that takes nothing would loop for ever; treat it as failure.
    if (count <= 0) return -1;
    data = data.subspan(static_cast<std::size_t>(count));
  }
  return 0;
}

}  // namespace

namespace posix {

handle open_with(const char* name, int flags) { return retry_interrupted(::open, name, flags); }

handle open_for_writing_in(handle folder, const char* name, handle model) {
  struct stat model_status {};
  mode_t mode = 0666;
  if (::fstat(model, &model_status) == 0) mode = (model_status.st_mode & 0777) | S_IRUSR | S_IWUSR;
  return retry_interrupted(::openat, folder, name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, mode);
}

}  // namespace posix

handle open_for_reading(const char* name) {
  return posix::open_with(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

handle open_for_writing(const char* name, handle model) {
  return posix::open_for_writing_in(AT_FDCWD, name, model);
}

bool is_regular_file(handle file) {
  struct stat status {};
  return ::fstat(file, &status) == 0 && S_ISREG(status.st_mode);
}

bool is_two_way_stream(handle file) {
  struct stat status {};
  return ::fstat(file, &status) == 0 && (S_ISSOCK(status.st_mode) || ::isatty(file) == 1);
}

file_offset file_size(handle file) {
  struct stat status {};
  return ::fstat(file, &status) == 0 ? static_cast<file_offset>(status.st_size) : -1;
}

int stamp_file(handle file, file_stamp& stamp) {
  struct stat status {};
  if (::fstat(file, &status) != 0) return -1;
  stamp.size = static_cast<file_offset>(status.st_size);
  stamp.changed = posix::contents_changed_at(status);
  stamp.status_changed = posix::status_changed_at(status);
  return 0;
}

int empty_file(handle file) {
  if (!is_regular_file(file)) return 0;
  return posix::retry_interrupted(::ftruncate, file, off_t{0}) == 0 ? 0 : -1;
}

long read_bytes(handle file, std::span<unsigned char> buffer) {
  ssize_t count;
  do {
    count = posix::retry_interrupted(::read, file, buffer.data(), buffer.size());
  } while (count < 0 && waited_until_ready(file, POLLIN));
  return count < 0 ? -1 : static_cast<long>(count);
}

long read_bytes_at(handle file, std::span<unsigned char> buffer, file_offset offset) {
  ssize_t count = posix::retry_interrupted(::pread, file, buffer.data(), buffer.size(),
                                           static_cast<off_t>(offset));
  return count < 0 ? -1 : static_cast<long>(count);
}

int write_bytes(handle file, std::span<const unsigned char> data) {
  if (!stops_are_dropped()) return write_all(file, data);
  sigset_t ttou;
  sigset_t previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &previous);
  int result = write_all(file, data);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

file_offset file_position(handle file) {
  return static_cast<file_offset>(::lseek(file, 0, SEEK_CUR));
}

int rewind_file(handle file) { return ::lseek(file, 0, SEEK_SET) == 0 ? 0 : -1; }

int close_file(handle file) {
  // Linux releases the descriptor even when close reports EINTR, so a retry
  // could close a descriptor opened meanwhile; the report stands as failure.
  return ::close(file) == 0 ? 0 : -1;
}

}  // namespace platform
