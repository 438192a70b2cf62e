// What the Windows side's files take of wine_names.cpp: under wine, the Unix
// names by which a process reaches its own streams.
#pragma once

namespace platform::windows {

// Whether, under wine, the UTF-16 `name` leads to a Unix name that the
// kernel resolves by the process that opens it (/dev/stdout,
// /proc/self/fd/1 and the like). Wine's server opens files in its own
// process, so such a name would reach the server's streams, not the run's:
// it is refused as a file that cannot be opened. Always false on Windows.
bool names_wine_server_stream(const wchar_t* name);

}  // namespace platform::windows
