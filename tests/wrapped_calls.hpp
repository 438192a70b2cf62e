// A seam for failures that real files cannot produce on demand. A test
// binary linked with -Wl,--wrap=read,--wrap=write,... sends the program's
// calls of these through the wrappers here; they pass every call through
// unless a test has armed a fault for it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace wrapped {

enum class call { open, read, pread, lseek, write, ftruncate, close };

struct fault {
  call which = call::read;
  std::string path;  // the file: its device and inode, or, for open, the name
  int nth = 1;       // the nth such call on that file fails; 1 is the first
  long result = -1;  // returned; for write, a positive count writes that much
  int error = 0;     // errno, when result is -1
  // For ftruncate and close: instead of failing, the call is made and then
  // this signal raised, as if it had arrived while the call was held up.
  int signal_after = 0;
};

// Arms up to two faults; each strikes once.
void arm(const fault& first, const fault& second = {call::read, "", 0, -1, 0});

// From here on, counts the calls on the file at `path` (its device and
// inode), and the largest count of bytes asked of each kind; an empty path
// stops counting.
void count_calls_on(const std::string& path);
long calls_counted(call which);
std::size_t largest_asked(call which);

}  // namespace wrapped
