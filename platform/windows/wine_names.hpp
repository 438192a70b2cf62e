// What the Windows side's files take of wine_names.cpp: under wine, the
// names that would not open the file the user named.
#pragma once

#include <windows.h>

namespace platform::windows {

// Returns whether the program runs under wine, not on Windows itself.
bool under_wine();

enum class wine_name {
  // Opens what it names; always so on Windows itself.
  plain,
  // Leads to a Unix name that the kernel resolves by the process that opens
  // it (/dev/stdout, /proc/self/fd/1 and the like). Wine's server opens
  // files in its own process, so such a name would reach the server's
  // streams, not the run's.
  server_stream,
  // Holds U+FFFD, wine's mark of a byte of the Unix command line that was
  // not UTF-8: wine then opens whichever file of the folder it meets first
  // whose name it turns alike, which need not be the one given.
  not_as_given,
};

// Returns what the UTF-16 `name` leads to under wine, asked before it is
// opened, as the system resolves it: every spelling Win32 takes (NT and
// device prefixes, wine's \??\unix\, forward slashes, other case, ".."),
// wine's drives, and symlinks among the folders on the way. A name other
// than plain is refused as a file that cannot be opened.
wine_name wine_name_of(const wchar_t* name);

// Returns whether the open `file` is one of the files of wine's server's own
// process (its /proc entry), reached through a symlink named as the file.
// Always false on Windows.
bool is_wine_server_file(HANDLE file);

}  // namespace platform::windows
