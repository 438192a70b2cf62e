/*
 * Looks two files up by name or descriptor and compares their statuses, the name lookups following
 * symlinks. The four public checks share the wider comparison, so a true from them can be a
 * likeness through an overlay, not proof. A failed lookup gives false, just as two different files
 * do.
 */
#include "platform/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/posix/file_identity.hpp"
#include "platform/posix/overlay.hpp"

namespace platform {
namespace posix {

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
  // A symlink gives its own inode here, so it is not proved one with its target.
  return ::fstatat(folder, name, &identity.status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

bool proved_one_file(const file_identity& a, const file_identity& b) {
  // Inode numbers are unique only within a device: inode 7 on devices 1 and 2 fails here.
  return a.status.st_dev == b.status.st_dev && a.status.st_ino == b.status.st_ino;
}

bool may_be_one_file(const file_identity& a, const file_identity& b) {
  return proved_one_file(a, b) || alike_through_overlay(a, b);
}

}  // namespace posix

namespace {

using posix::file_identity;
using posix::identity_of;
using posix::may_be_one_file;

// Whether both names exist and are one file, whose identity is left in
// `first`.
bool one_file(const char* a, const char* b, file_identity& first) {
  file_identity second{};
  return identity_of(a, first) == 0 && identity_of(b, second) == 0 &&
         may_be_one_file(first, second);
}

}  // namespace

bool same_named_file(const char* a, const char* b) {
  file_identity identity{};
  return one_file(a, b, identity);
}

bool same_named_stream(const char* a, const char* b) {
  file_identity identity{};
  // The mode is read only after one_file has filled `identity`; two names of one regular file give
  // false.
  return one_file(a, b, identity) && !S_ISREG(identity.status.st_mode);
}

bool names_file(const char* name, handle file) {
  file_identity named{};
  file_identity open{};
  // The name is looked up anew, so it may by now lead elsewhere than `file`.
  return identity_of(name, named) == 0 && identity_of(file, open) == 0 &&
         may_be_one_file(named, open);
}

bool same_file(handle a, handle b) {
  file_identity first{};
  file_identity second{};
  return identity_of(a, first) == 0 && identity_of(b, second) == 0 &&
         may_be_one_file(first, second);
}

}  // namespace platform
