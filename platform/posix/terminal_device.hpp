// A terminal's own device node, which the lock of the dialogues is taken on
// (linux_terminal_device.cpp): for the POSIX side's terminal files.
#pragma once

#include <sys/types.h>

#include <span>

namespace platform {

// The device number of the terminal behind `fd` as its driver knows it,
// whichever node `fd` was opened by: /dev/tty and /dev/console stand for
// another terminal's. Returns 0, or -1 when the driver does not tell.
int terminal_device(int fd, dev_t& device);

// The node `fd` is open on, opened anew for writing (and never as a
// controlling terminal): the same inode whatever name it was reached by.
// Returns the new descriptor, or -1 when the node refuses the user.
int reopen_for_writing(int fd);

// Whether the device number `device` is one terminal's wherever a node of
// it lies (a virtual console's, a serial line's): not a pseudo-terminal's,
// whose numbers each instance of their file system gives anew.
bool numbers_one_terminal(dev_t device);

// The terminal device `device`, opened for writing (and never as a
// controlling terminal) by a name it has: /dev/pts/N for a pseudo-terminal,
// and for any other (a virtual console, a serial line, a hypervisor's
// console) the node of that number in /dev itself, /dev/tty1 or /dev/ttyS0
// say. In another instance of the pseudo-terminals' file system, or in
// another /dev, that name may belong to another terminal: the caller proves
// which one it opened. Returns -1 when no name of `device` is found or the
// node refuses the user.
int open_terminal_named(dev_t device);

// The other end of the pseudo-terminal whose master `fd` is on: the node of
// its terminal, opened for writing (and never as a controlling terminal)
// through the master itself, so that it is the right one in whichever
// instance of the pseudo-terminals' file system. Returns the new
// descriptor, or -1 when `fd` is no master or the system cannot.
int open_peer_of_master(int fd);

// The name by which the node `fd` is open on can be reached now, zero
// terminated in `name`. Returns 0, or -1 and an empty name when there is
// none, or it no longer leads to that node (a name cut short to fit does
// not).
int name_of_node(int fd, std::span<char> name);

}  // namespace platform
