#include "platform/posix/file_identity.hpp"

#include <fcntl.h>

#include "platform/posix/overlay.hpp"

namespace platform {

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
  return proved_one_file(a, b) || alike_through_overlay(a, b);
}

}  // namespace platform
