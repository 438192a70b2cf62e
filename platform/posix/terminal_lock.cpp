#include "platform/posix/terminal_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <span>

#include "platform/files.hpp"
#include "platform/posix/files.hpp"
#include "platform/posix/retry.hpp"
#include "platform/posix/terminal.hpp"
#include "platform/posix/terminal_device.hpp"

// The lock is a POSIX record lock on the whole of the terminal's own device
// node. Such a lock belongs to the process and the inode, not to an open
// file description as flock's does: dialogues that share one descriptor by
// inheritance still exclude each other, and any descriptor of the process on
// the node serves, even one it cannot open itself. Only a process with a
// descriptor on the node can hold it: one that may open the terminal, or one
// of the terminal's own jobs. /dev/tty's, /dev/tty0's and /dev/console's
// nodes, which stand for other terminals, are never locked: reached through
// one of them, the terminal's own node is found by its device number.
// A terminal whose number is its own (a virtual console, a serial line) can
// have other nodes anywhere (mknod /dev/shm/t6 c 4 6, a container's
// --device): every dialogue on it locks the one node in /dev chosen from
// the device number alone (shared_node), whichever node its keys come by,
// or, when it cannot open that one, does not start. Only where /dev has no
// node of it is the keyboard's own node locked. A pseudo-terminal has one
// node only, in its instance of /dev/pts (a node made elsewhere with its
// number opens nothing), and a /dev of another mount namespace is a place
// of its own: dialogues there do not wait for those here.
// Where no node of the terminal is at hand, there is no lock, and the
// dialogue does not start: without it another dialogue's held mode could be
// saved as the terminal's settings.
//
// Closing any descriptor of the process on the node drops such a lock, so
// nothing is closed from the lock's taking to its release but the one
// descriptor opened for it, last.

namespace platform::posix {
namespace {

// The descriptor the lock is held through; closed at the release only when
// it was opened for the lock.
int lock_node = -1;
bool lock_node_opened = false;

struct flock whole_file(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;
  return range;
}

bool same_node(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool writable(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

// A descriptor for writing on the node `shared`, named `name`: one of the
// process's own, that node opened anew, or -1 when it refuses the user.
int shared_node_descriptor(int keyboard, const char* name, const struct stat& shared,
                           bool& opened) {
  for (int fd : {keyboard, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && same_node(status, shared) && writable(fd)) return fd;
  }
  opened = true;
  // Opened by its name, which refuses whom its node refuses, as a reopening
  // of a descriptor on it would. Non-blocking: a serial line would wait for
  // its carrier.
  int node = open_with(name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  struct stat status {};
  // Never another file, should the name have been replaced meanwhile.
  if (node >= 0 && ::fstat(node, &status) == 0 && same_node(status, shared) &&
      S_ISCHR(status.st_mode) && status.st_rdev == shared.st_rdev)
    return node;
  if (node >= 0) ::close(node);
  return -1;
}

// A descriptor for writing (which an exclusive record lock needs) on the
// keyboard's terminal's own node: the keyboard, a standard descriptor, the
// node of one of them opened anew, the terminal opened by the name of its
// device number (a pseudo-terminal only when it is the controlling one),
// or, for a keyboard on a pseudo-terminal's master, the other end opened
// through it. Returns -1 when there is none; `opened` says whether it was
// opened here, `behind_master` whether it is that other end.
int node_descriptor(int keyboard, bool& opened, bool& behind_master) {
  dev_t device = 0;
  struct stat typed {};
  if (terminal_device(keyboard, device) != 0 || ::fstat(keyboard, &typed) != 0) return -1;
  opened = false;
  behind_master = false;
  std::array<char, 300> name{};
  struct stat shared {};
  if (numbers_one_terminal(device) && shared_node(device, name, shared) == 0)
    return shared_node_descriptor(keyboard, name.data(), shared, opened);
  bool keyboard_on_node = S_ISCHR(typed.st_mode) && typed.st_rdev == device;
  bool keyboard_controls = controls_this_process(keyboard);
  const struct stat* own = keyboard_on_node ? &typed : nullptr;
  opened = false;
  behind_master = false;
  int readable_only = -1;
  struct stat found {};
  for (int fd : {keyboard, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !proven_node(status, device, own, keyboard_controls, fd))
      continue;
    if (writable(fd)) return fd;
    if (readable_only < 0) {
      readable_only = fd;
      found = status;
    }
  }
  opened = true;
  int node = -1;
  if (readable_only >= 0) {
    node = reopen_for_writing(readable_only);
    struct stat status {};
    if (node >= 0 && ::fstat(node, &status) == 0 && same_node(status, found)) return node;
  } else if (keyboard_controls || numbers_one_terminal(device)) {
    node = open_terminal_named(device);
    struct stat status {};
    if (node >= 0 && ::fstat(node, &status) == 0 &&
        proven_node(status, device, nullptr, keyboard_controls, node))
      return node;
  }
  if (node >= 0) ::close(node);
  node = open_peer_of_master(keyboard);
  struct stat status {};
  if (node >= 0 && ::fstat(node, &status) == 0 &&
      proven_node(status, device, &status, false, node)) {
    behind_master = true;
    return node;
  }
  if (node >= 0) ::close(node);
  return -1;
}

// The terminal's name as the line shows it: printable ASCII, each other byte
// as '?', so that no name can send a control sequence. Device nodes have
// ASCII names.
void make_printable(std::span<char> name) {
  for (char& c : name) {
    if (c == '\0') break;
    if (c < ' ' || c > '~') c = '?';
  }
}

// One line on the terminal itself, wherever the dialogue's texts go, for the
// one at its keyboard: it names the terminal and the process that holds it,
// when it is still held (a lock given up meanwhile is taken without a wait).
void announce_wait(int node) {
  struct flock holder = whole_file(F_WRLCK);
  if (::fcntl(node, F_GETLK, &holder) != 0 || holder.l_type == F_UNLCK) return;
  std::array<char, 64> name{};
  if (name_of_node(node, name) == 0) make_printable(name);
  std::array<char, 32> who{};
  // A holder outside this process's pid namespace shows as process 0.
  int written = holder.l_pid > 0 ? std::snprintf(who.data(), who.size(), "process %ld",
                                                 static_cast<long>(holder.l_pid))
                                 : std::snprintf(who.data(), who.size(), "another process");
  if (written <= 0 || static_cast<std::size_t>(written) >= who.size()) return;
  std::array<char, 128> line{};
  written = std::snprintf(line.data(), line.size(), "Waiting for the terminal%s%s, held by %s.\n",
                          name[0] != '\0' ? " " : "", name.data(), who.data());
  if (written <= 0 || static_cast<std::size_t>(written) >= line.size()) return;
  // The wait goes on all the same when it cannot be shown.
  (void)write_bytes(node, std::span(reinterpret_cast<const unsigned char*>(line.data()),
                                    static_cast<std::size_t>(written)));
}

}  // namespace

int wait_for_turn(int keyboard, struct termios& found, bool& waited) {
  waited = false;
  bool opened = false;
  bool behind_master = false;
  int node = node_descriptor(keyboard, opened, behind_master);
  if (node < 0) return -1;
  struct flock wanted = whole_file(F_WRLCK);
  // Tried at once first, so that only a real wait is announced. Not behind a
  // master: the line written there would come back to this dialogue as keys,
  // and the one who types is a program.
  int result = ::fcntl(node, F_SETLK, &wanted);
  if (result != 0 && (errno == EAGAIN || errno == EACCES)) {
    waited = ::tcgetattr(keyboard, &found) == 0;
    if (!behind_master) announce_wait(node);
    result = retry_interrupted(::fcntl, node, F_SETLKW, &wanted);
  }
  if (result != 0) {
    if (opened) ::close(node);
    return -1;
  }
  lock_node = node;
  lock_node_opened = opened;
  return 0;
}

void end_turn() {
  if (lock_node < 0) return;
  struct flock whole = whole_file(F_UNLCK);
  (void)::fcntl(lock_node, F_SETLK, &whole);
  // Nothing is lost if the close fails: the lock is given up already, and
  // would go with the last descriptor of the process on the node anyway.
  if (lock_node_opened) (void)::close(lock_node);
  lock_node = -1;
  lock_node_opened = false;
}

}  // namespace platform::posix
