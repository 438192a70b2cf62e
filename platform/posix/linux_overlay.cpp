// Whether a file lies on an overlay, by the file system type that Linux's
// statfs reports, and what of its layer's inode overlayfs hands on.
// FreeBSD and macOS name the type instead, in statfs's f_fstypename; macOS
// names the times st_mtimespec and st_ctimespec.
#include "platform/posix/overlay.hpp"

#include <sys/statfs.h>

namespace platform::posix {
namespace {

// The file system type overlayfs reports (OVERLAYFS_SUPER_MAGIC).
constexpr decltype(statfs::f_type) OVERLAY_MAGIC = 0x794c7630;

bool on_overlay(const file_identity& identity) {
  struct statfs system {};
  int result = identity.system_name != nullptr ? ::statfs(identity.system_name, &system)
                                               : ::fstatfs(identity.system_handle, &system);
  return result == 0 && system.f_type == OVERLAY_MAGIC;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool alike_through_overlay(const file_identity& a, const file_identity& b) {
  const struct stat& x = a.status;
  const struct stat& y = b.status;
  // Asked only when it matters, as it rarely does: a file system that cannot
  // be asked is taken for none, which leaves two devices two files.
  if (x.st_ino != y.st_ino || (!on_overlay(a) && !on_overlay(b))) return false;
  // An overlay hands on the status of the layer's own inode, all but the
  // device: equal to the nanosecond in both times, the same inode number on
  // another file system is no other file in practice. The access time is
  // left out, as a read between the two looks may move it.
  return x.st_mode == y.st_mode && x.st_nlink == y.st_nlink && x.st_uid == y.st_uid &&
         x.st_gid == y.st_gid && x.st_rdev == y.st_rdev && x.st_size == y.st_size &&
         same_time(x.st_mtim, y.st_mtim) && same_time(x.st_ctim, y.st_ctim);
}

}  // namespace platform::posix
