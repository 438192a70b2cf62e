// A folder opened with Linux's O_PATH, which neither reads it nor needs the
// right to. FreeBSD opens one for the *at calls with O_SEARCH (or O_EXEC);
// macOS with O_RDONLY, which needs the right to read the folder.
#include "platform/posix/folder.hpp"

#include <fcntl.h>

#include "platform/posix/files.hpp"

namespace platform::posix {

handle open_folder(const char* path) { return open_with(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }

}  // namespace platform::posix
