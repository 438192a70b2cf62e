// A terminal's device node found with what Linux alone offers: TIOCGDEV for
// the device behind /dev/tty, /dev/tty0 or /dev/console, the
// pseudo-terminals' major number and names in /dev/pts, the kernel's
// getdents64 (getdents on musl) for the other terminals' nodes in /dev,
// TIOCGPTPEER (Linux 4.13) for the node behind a master, and /proc/self/fd
// for the node a descriptor is open on.
// FreeBSD names a terminal's device with devname_r and macOS with devname;
// FreeBSD's /dev/fd reopens a node only with fdescfs mounted, and macOS's
// /dev/fd duplicates the descriptor instead, which would defeat a lock
// taken through it.
#include "platform/posix/terminal_device.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>

#include "platform/posix/files.hpp"
#include "platform/posix/retry.hpp"
#include "platform/posix/terminal.hpp"

namespace platform::posix {
namespace {

// Unix98 pseudo-terminals: /dev/pts/N is this major and minor N. Their
// masters' majors lie below, from 128: each instance of the
// pseudo-terminals' file system numbers both sides anew.
constexpr unsigned PTS_MAJOR = 136;
constexpr unsigned FIRST_PTY_MAJOR = 128;
constexpr unsigned LAST_PTY_MAJOR = 143;

using path_buffer = std::array<char, 32>;

// "/proc/self/fd/N": the node `fd` is open on, whatever its name.
bool own_link(int fd, path_buffer& link) {
  int written = std::snprintf(link.data(), link.size(), "/proc/self/fd/%d", fd);
  return written > 0 && static_cast<std::size_t>(written) < link.size();
}

// Non-blocking: a serial line would wait for its carrier.
int open_node_for_writing(const char* name) {
  return open_with(name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

// Entries of /dev as the kernel's getdents64 gives them, a batch at a time,
// into a static buffer: readdir would allocate its own. glibc names the
// call and its record with their 64; musl's getdents and dirent are those
// (its ...64 names it keeps only under _LARGEFILE64_SOURCE, as aliases it
// means to drop).
#ifdef __GLIBC__
using dev_entry = struct dirent64;
ssize_t read_entries(int folder, std::span<char> entries) {
  return ::getdents64(folder, entries.data(), entries.size());
}
#else
using dev_entry = struct dirent;
ssize_t read_entries(int folder, std::span<char> entries) {
  return ::getdents(folder, reinterpret_cast<dev_entry*>(entries.data()), entries.size());
}
#endif
// The kernel's record: 64-bit inode number and offset, length, type, name.
static_assert(offsetof(dev_entry, d_reclen) == 16 && offsetof(dev_entry, d_name) == 19,
              "getdents64's record");
alignas(dev_entry) std::array<char, 8192> dev_entries;

// The first character device node of number `device` right in /dev, where
// udev and the kernel's devtmpfs alike name a console, a serial line or a
// hypervisor's console after its device, with or without /sys mounted (as
// under init=/bin/sh). Links are not followed: /dev/console, /dev/tty and
// /dev/tty0 have numbers of their own, and /dev/char/MAJOR:MINOR and
// /dev/serial/ hold links only.
int open_node_in_dev(dev_t device) {
  int folder = open_with("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  int node = -1;
  ssize_t count = 0;
  while (node < 0 && (count = read_entries(folder, dev_entries)) > 0) {
    for (ssize_t at = 0; at < count && node < 0;) {
      const auto* entry =
          reinterpret_cast<const dev_entry*>(&dev_entries[static_cast<std::size_t>(at)]);
      at += entry->d_reclen;
      if (entry->d_type != DT_CHR && entry->d_type != DT_UNKNOWN) continue;
      struct stat status {};
      if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISCHR(status.st_mode) || status.st_rdev != device)
        continue;
      std::array<char, sizeof "/dev/" + sizeof entry->d_name> name{};
      int written = std::snprintf(name.data(), name.size(), "/dev/%s", entry->d_name);
      if (written > 0 && static_cast<std::size_t>(written) < name.size())
        node = open_node_for_writing(name.data());
    }
  }
  // Only read: nothing is lost if the close fails.
  (void)::close(folder);
  return node;
}

}  // namespace

int shared_node(dev_t device, std::span<char> name, struct stat& status) {
  if (name.empty()) return -1;
  name[0] = '\0';
  int folder = open_with("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  std::array<char, sizeof(dev_entry::d_name)> first{};
  ssize_t count = 0;
  while ((count = read_entries(folder, dev_entries)) > 0) {
    for (ssize_t at = 0; at < count;) {
      const auto* entry =
          reinterpret_cast<const dev_entry*>(&dev_entries[static_cast<std::size_t>(at)]);
      at += entry->d_reclen;
      if (entry->d_type != DT_CHR && entry->d_type != DT_UNKNOWN) continue;
      if (first[0] != '\0' && std::strcmp(entry->d_name, first.data()) >= 0) continue;
      struct stat found {};
      if (::fstatat(folder, entry->d_name, &found, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISCHR(found.st_mode) || found.st_rdev != device)
        continue;
      std::size_t length = ::strnlen(entry->d_name, first.size() - 1);
      std::memcpy(first.data(), entry->d_name, length);
      first[length] = '\0';
      status = found;
    }
  }
  // Only read: nothing is lost if the close fails.
  (void)::close(folder);
  if (count < 0 || first[0] == '\0') return -1;
  int written = std::snprintf(name.data(), name.size(), "/dev/%s", first.data());
  if (written <= 0 || static_cast<std::size_t>(written) >= name.size()) {
    name[0] = '\0';
    return -1;
  }
  return 0;
}

int terminal_device(int fd, dev_t& device) {
  unsigned int number = 0;
  if (::ioctl(fd, TIOCGDEV, &number) != 0) return -1;
  device = static_cast<dev_t>(number);
  return 0;
}

// A pseudo-terminal's device number alone proves nothing: another instance
// of the pseudo-terminals' file system (a container's /dev/pts) numbers its
// terminals as this one does. FreeBSD's devfs gives each device one number
// for every mount, which is proof enough there.
bool proven_node(const struct stat& status, dev_t device, const struct stat* typed,
                 bool keyboard_controls, int fd) {
  if (!S_ISCHR(status.st_mode) || status.st_rdev != device) return false;
  if (numbers_one_terminal(device)) return true;
  if (typed != nullptr && status.st_dev == typed->st_dev && status.st_ino == typed->st_ino)
    return true;
  return keyboard_controls && controls_this_process(fd);
}

int reopen_for_writing(int fd) {
  path_buffer link{};
  return own_link(fd, link) ? open_node_for_writing(link.data()) : -1;
}

// major and minor are macros on musl: never written with ::.
bool numbers_one_terminal(dev_t device) {
  return major(device) < FIRST_PTY_MAJOR || major(device) > LAST_PTY_MAJOR;
}

int open_terminal_named(dev_t device) {
  if (major(device) != PTS_MAJOR) return open_node_in_dev(device);
  path_buffer name{};
  int written = std::snprintf(name.data(), name.size(), "/dev/pts/%u", minor(device));
  if (written <= 0 || static_cast<std::size_t>(written) >= name.size()) return -1;
  return open_node_for_writing(name.data());
}

int open_peer_of_master(int fd) {
#ifdef TIOCGPTPEER
  return retry_interrupted(::ioctl, fd, TIOCGPTPEER, O_WRONLY | O_NOCTTY | O_CLOEXEC);
#else
  (void)fd;
  return -1;
#endif
}

int name_of_node(int fd, std::span<char> name) {
  if (name.empty()) return -1;
  name[0] = '\0';
  path_buffer link{};
  if (!own_link(fd, link)) return -1;
  ssize_t length = ::readlink(link.data(), name.data(), name.size() - 1);
  name[length > 0 ? static_cast<std::size_t>(length) : 0] = '\0';
  struct stat named {};
  struct stat open {};
  if (length > 0 && ::stat(name.data(), &named) == 0 && ::fstat(fd, &open) == 0 &&
      named.st_dev == open.st_dev && named.st_ino == open.st_ino)
    return 0;
  name[0] = '\0';
  return -1;
}

}  // namespace platform::posix
