// A file's times under the names Linux's struct stat gives them, st_mtim
// among them; macOS names that one st_mtimespec.
#include "platform/posix/file_times.hpp"

namespace platform::posix {

std::int64_t contents_changed_at(const struct stat& status) {
  constexpr std::int64_t NANOSECONDS = 1'000'000'000;
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * NANOSECONDS +
         static_cast<std::int64_t>(status.st_mtim.tv_nsec);
}

}  // namespace platform::posix
