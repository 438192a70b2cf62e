// Whether a file lies on an overlay, by the file system type that Linux's
// statfs reports. FreeBSD and macOS name the type instead, in statfs's
// f_fstypename.
#include "platform/posix/overlay.hpp"

#include <sys/statfs.h>

namespace platform {
namespace {

// The file system type overlayfs reports (OVERLAYFS_SUPER_MAGIC).
constexpr decltype(statfs::f_type) OVERLAY_MAGIC = 0x794c7630;

}  // namespace

bool on_overlay(const file_identity& identity) {
  struct statfs system {};
  int result = identity.system_name != nullptr ? ::statfs(identity.system_name, &system)
                                               : ::fstatfs(identity.system_handle, &system);
  return result == 0 && system.f_type == OVERLAY_MAGIC;
}

}  // namespace platform
