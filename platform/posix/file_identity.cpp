#include "platform/posix/file_identity.hpp"

#include <fcntl.h>

#include "platform/posix/overlay.hpp"

namespace platform {
namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

int identity_of(handle file, file_identity& identity) {
  identity.system_handle = file;
  identity.system_name = nullptr;
  return ::fstat(file, &identity.status) == 0 ? 0 : -1;
}

int identity_of(const char* name, file_identity& identity) {
  identity.system_handle = NO_HANDLE;
  identity.system_name = name;
  return ::stat(name, &identity.status) == 0 ? 0 : -1;
}

int identity_of_entry(handle folder, const char* name, file_identity& identity) {
  identity.system_handle = folder;
  identity.system_name = nullptr;
  return ::fstatat(folder, name, &identity.status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

bool proved_one_file(const file_identity& a, const file_identity& b) {
  return a.status.st_dev == b.status.st_dev && a.status.st_ino == b.status.st_ino;
}

bool may_be_one_file(const file_identity& a, const file_identity& b) {
  if (proved_one_file(a, b)) return true;
  const struct stat& x = a.status;
  const struct stat& y = b.status;
  // Asked only when it matters, as it rarely does: a file system that cannot
  // be asked is taken for none, which leaves two devices two files.
  if (x.st_ino != y.st_ino || (!on_overlay(a) && !on_overlay(b))) return false;
  // An overlay hands on the status of the layer's own inode, all but the
  // device: equal to the nanosecond in both times, the same inode number on
  // another file system is no other file in practice. The access time is
  // left out, as a read between the two looks may move it. (macOS names the
  // times st_mtimespec and st_ctimespec.)
  return x.st_mode == y.st_mode && x.st_nlink == y.st_nlink && x.st_uid == y.st_uid &&
         x.st_gid == y.st_gid && x.st_rdev == y.st_rdev && x.st_size == y.st_size &&
         same_time(x.st_mtim, y.st_mtim) && same_time(x.st_ctim, y.st_ctim);
}

}  // namespace platform
