// A terminal's own device node, which the turn's lock is taken on
// (linux_terminal_device.cpp): for the POSIX side's terminal files.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <span>

namespace platform::posix {

// Returns 0, or -1 when the driver does not tell. Leaves in `device` the
// device number of the terminal behind `fd` as its driver knows it,
// whichever node `fd` was opened by: /dev/tty and /dev/console stand for
// another terminal's.
int terminal_device(int fd, dev_t& device);

// Returns the new descriptor, or -1 when the node refuses the user: the
// node `fd` is open on, opened anew for writing (and never as a controlling
// terminal), the same inode whatever name it was reached by.
int reopen_for_writing(int fd);

// Returns whether `status`, of the descriptor `fd`, shows a node of the terminal
// `device` that is the keyboard's own: any node of it where its number is
// its own (a virtual console's, a serial line's); else the node the
// keyboard is open on (`typed`, when it is open on the terminal's own
// node), or, when the keyboard is the controlling terminal
// (`keyboard_controls`), that terminal's, of which a process has one.
bool proven_node(const struct stat& status, dev_t device, const struct stat* typed,
                 bool keyboard_controls, int fd);

// Returns whether the device number `device` is one terminal's wherever a node of
// it lies (a virtual console's, a serial line's): not a pseudo-terminal's,
// whose numbers each instance of their file system gives anew.
bool numbers_one_terminal(dev_t device);

// Returns the new descriptor, or -1 when no name of `device` is found or
// the node refuses the user: the terminal device `device`, opened for
// writing (and never as a controlling terminal) by a name it has:
// /dev/pts/N for a pseudo-terminal, and for any other (a virtual console, a
// serial line, a hypervisor's console) the node of that number in /dev
// itself, /dev/tty1 or /dev/ttyS0 say. In another instance of the
// pseudo-terminals' file system, or in another /dev, that name may belong
// to another terminal: the caller proves which one it opened.
int open_terminal_named(dev_t device);

// Returns 0, or -1 when there is none (or /dev cannot be read): the node
// every dialogue on the terminal `device` locks, of a terminal whose number
// is its own (numbers_one_terminal), whichever node it reached it by. It is
// the character device node of that number right in /dev whose name sorts
// first (/dev/tty6 for a virtual console, a node of another name only beside
// it): one place every run in the mount namespace sees alike, where only root
// makes nodes. Leaves its name, zero-terminated, in `name`, and its status in
// `status`.
int shared_node(dev_t device, std::span<char> name, struct stat& status);

// Returns the new descriptor, or -1 when `fd` is no master or the system
// cannot: the other end of the pseudo-terminal whose master `fd` is on, the
// node of its terminal, opened for writing (and never as a controlling
// terminal) through the master itself, so that it is the right one in
// whichever instance of the pseudo-terminals' file system.
int open_peer_of_master(int fd);

// Returns 0, or -1 and an empty name when there is none, or it no longer
// leads to that node (a name cut short to fit does not). Leaves in `name`,
// zero-terminated, the name by which the node `fd` is open on can be
// reached now.
int name_of_node(int fd, std::span<char> name);

}  // namespace platform::posix
