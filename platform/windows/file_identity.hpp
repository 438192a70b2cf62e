// Whether two open files are one: the Windows side's one comparison, for
// the run's checks by handle and by name alike (file_identity.cpp).
#pragma once

#include <windows.h>

namespace platform::windows {

enum class sameness {
  different,
  // Not told apart: the same file id and the same size, links and times,
  // but no volume to prove them one; or a file on disk whose identity could
  // not be found. Enough to refuse a run, never to write one in place of
  // the other.
  alike,
  // The same file id on the same volume, or the same pipe or device object.
  same,
};

// Returns how far `a` and `b` are one file: files on disk by their volume
// and file id, asked of both in one way; pipes, consoles and devices by
// their object. An invalid handle is no file.
sameness compare_files(HANDLE a, HANDLE b);

// Returns compare_files of the file `name` leads to and the open `file`; a
// device's name (CONOUT$, NUL) is no file to compare, and leads to none.
sameness compare_with_name(const char* name, HANDLE file);

}  // namespace platform::windows
