// A file's times under the names Linux's struct stat gives them, st_mtim
// and st_ctim among them; macOS names those st_mtimespec and st_ctimespec.
#include "platform/posix/file_times.hpp"

namespace platform::posix {
namespace {

constexpr std::int64_t NANOSECONDS = 1'000'000'000;

std::int64_t nanoseconds_of(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * NANOSECONDS +
         static_cast<std::int64_t>(time.tv_nsec);
}

}  // namespace

std::int64_t contents_changed_at(const struct stat& status) {
  return nanoseconds_of(status.st_mtim);
}

std::int64_t status_changed_at(const struct stat& status) { return nanoseconds_of(status.st_ctim); }

}  // namespace platform::posix
