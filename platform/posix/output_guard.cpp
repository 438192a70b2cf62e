// The output's guard: the output is opened in its folder, held open, so that
// the clean-up finds it again under its last name there, whatever happens
// to the path; it removes that name when it is the file's only one, and
// otherwise cuts the file back to length zero.
#include "platform/output_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "platform/posix/file_identity.hpp"
#include "platform/posix/files.hpp"
#include "platform/posix/folder.hpp"
#include "platform/posix/retry.hpp"
#include "platform/signal_safe.hpp"

namespace platform {
namespace {

// How a failure cleans the output up once the guard is armed.
constexpr std::sig_atomic_t LEAVE = 0;   // not armed, or nothing to clean
constexpr std::sig_atomic_t REMOVE = 1;  // unlink its name
constexpr std::sig_atomic_t CUT = 2;     // back to length zero, names kept

// Set before the guard is armed; read by the signal handler only after it.
handle output = NO_HANDLE;
handle own_copy = NO_HANDLE;  // survives the run's close of its handle
// Where the output was opened: its folder, held open, and its name there.
handle output_folder = NO_HANDLE;
const char* output_last_name = nullptr;
volatile std::sig_atomic_t armed = LEAVE;
// The output is standard output, which the run did not make.
bool given = false;

// A longer folder name is refused by the kernel anyway.
std::array<char, PATH_MAX> folder_name;

// The part of `name` after its last '/'.
const char* last_name_of(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash != nullptr ? slash + 1 : name;
}

// The folder that `name` names its file in, `last` being that file's name.
handle open_folder_of(const char* name, const char* last) {
  auto length = static_cast<std::size_t>(last - name);
  const char* path = ".";
  if (length > 0) {
    if (length >= folder_name.size()) {
      errno = ENAMETOOLONG;
      return NO_HANDLE;
    }
    std::memcpy(folder_name.data(), name, length);
    folder_name[length] = '\0';
    path = folder_name.data();
  }
  return posix::open_folder(path);
}

// A regular output gets a descriptor of the guard's own. Returns 0, or -1.
int keep_own_copy(handle file) {
  struct stat status {};
  if (::fstat(file, &status) != 0) return -1;
  if (S_ISREG(status.st_mode)) {
    own_copy = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (own_copy < 0) return -1;
  }
  return 0;
}

// The name still is the output `file`, a plain file, and its only name.
// Looked up relative to the folder the output was opened in, so that a
// folder on the path renamed or replaced by a symlink since then cannot
// lead elsewhere; and proved to be it, since a name that only looks like it
// may be another file's, which must never be removed.
VELMIX_SIGNAL_SAFE bool name_is_output_alone(handle file) {
  posix::file_identity named{};
  posix::file_identity opened{};
  return posix::identity_of_entry(output_folder, output_last_name, named) == 0 &&
         posix::identity_of(file, opened) == 0 && S_ISREG(named.status.st_mode) &&
         named.status.st_nlink == 1 && posix::proved_one_file(named, opened);
}

VELMIX_SIGNAL_SAFE int cut_to_zero(handle file) {
  return posix::retry_interrupted(::ftruncate, file, off_t{0}) == 0 ? 0 : -1;
}

// Runs in the ending signal's handler too (clean_up_output_at_end).
VELMIX_SIGNAL_SAFE int clean_up() {
  std::sig_atomic_t way = armed;
  if (way == LEAVE) return 0;
  std::atomic_signal_fence(std::memory_order_acquire);
  // Checked again: since the start the file may have been linked to another
  // name, or another file moved to its name.
  if (way == REMOVE && name_is_output_alone(own_copy) &&
      ::unlinkat(output_folder, output_last_name, 0) == 0)
    return 0;
  return cut_to_zero(own_copy);
}

}  // namespace

handle open_output(const char* name, handle model) {
  // The folder first, and the file in it: a path that changes in between
  // cannot make the guard's folder another than the file's.
  output_last_name = last_name_of(name);
  output_folder = open_folder_of(name, output_last_name);
  if (output_folder == NO_HANDLE) return NO_HANDLE;
  handle file = posix::open_for_writing_in(output_folder, output_last_name, model);
  if (file != NO_HANDLE && keep_own_copy(file) == 0) {
    output = file;
    return file;
  }
  if (file != NO_HANDLE) ::close(file);
  ::close(output_folder);
  output_folder = NO_HANDLE;
  return NO_HANDLE;
}

void adopt_output(handle file) {
  output = file;
  given = true;
}

int start_output(handle file) {
  if (output == NO_HANDLE || file != output) return empty_file(file);
  if (given) return 0;
  struct stat status {};
  if (::fstat(file, &status) != 0) return -1;
  // A device or a FIFO has nothing to empty and nothing to take back.
  if (!S_ISREG(status.st_mode)) return 0;
  std::sig_atomic_t way = name_is_output_alone(file) ? REMOVE : CUT;
  // Armed before the cut: a signal during it must find an output to clean
  // up, not leave an existing one emptied.
  std::atomic_signal_fence(std::memory_order_release);
  armed = way;
  if (cut_to_zero(file) != 0) {
    armed = LEAVE;
    return -1;
  }
  return 0;
}

int drop_output() {
  int result = clean_up();
  // Disarmed only now, so that a signal meanwhile still cleans up.
  armed = LEAVE;
  return result;
}

int keep_output() {
  armed = LEAVE;
  int result = 0;
  if (own_copy != NO_HANDLE && close_file(own_copy) != 0) result = -1;
  if (output_folder != NO_HANDLE && close_file(output_folder) != 0) result = -1;
  own_copy = NO_HANDLE;
  output_folder = NO_HANDLE;
  output = NO_HANDLE;
  given = false;
  return result;
}

void clean_up_output_at_end() { clean_up(); }

}  // namespace platform
