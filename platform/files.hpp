// Raw byte access to files through handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// What the system opens a file as; NO_HANDLE is no file, and stands for the
// failure of an open. Pointer-sized where the system's handles are pointers.
#ifdef _WIN32
using handle = std::intptr_t;
#else
using handle = int;
#endif
constexpr handle NO_HANDLE = -1;

// An offset into a file, or a file's size: 64 bits on every system, so that
// a file of any size the system allows is read and written whole on 32-bit
// systems too.
using file_offset = std::int64_t;

// What shows that a file changed: its size, the time of its last
// modification and the time its status last changed (which any change sets:
// to its content, its links, its permissions or its times), in the system's
// own units. Two stamps of one file that differ mean it changed between
// them; equal stamps, that it did not, unless the change set no time (a
// write through a shared mapping may not) or came within one step of the
// file system's clock after the change before it. Anyone who may write the
// file may set its time of modification back; the status's time on POSIX
// is always the clock's, which no user can set back, while on Windows
// whoever may write the file's attributes can set that one too.
struct file_stamp {
  file_offset size = -1;
  std::int64_t changed = 0;
  std::int64_t status_changed = 0;
  bool operator==(const file_stamp&) const = default;
};

// Each routine returns -1 (NO_HANDLE) on failure and retries calls cut
// short by a signal; reads and writes also wait for a non-blocking file that
// is not ready.

// Returns the handle, or NO_HANDLE. Opens `name` for reading.
handle open_for_reading(const char* name);

// Returns the handle, or NO_HANDLE. Opens `name` for writing, creating it
// when missing without cutting an existing file: a run that fails before its
// transform leaves the old contents alone. A new file gets the permission
// bits of `model` plus the owner's right to read and write it, masked by the
// umask, where the system has such bits.
handle open_for_writing(const char* name, handle model);

// Returns whether `file` is a regular file.
bool is_regular_file(handle file);
// Returns whether `file` is a stream each way (a socket, a terminal), on
// which what is written never comes back to be read, so that a run reading
// and writing it overwrites nothing.
bool is_two_way_stream(handle file);
// Returns the size of the file in bytes, or -1.
file_offset file_size(handle file);
// Returns 0, or -1. Fills `stamp`.
int stamp_file(handle file, file_stamp& stamp);

// Returns 0, or -1. Cuts a regular file to length zero; other files are
// left as they are.
int empty_file(handle file);

// Returns the count delivered, 0 at the end of the file, or -1.
long read_bytes(handle file, std::span<unsigned char> buffer);

// Returns the count delivered, 0 at or past the end, or -1. Reads at
// `offset` without moving the handle's position; regular files only.
long read_bytes_at(handle file, std::span<unsigned char> buffer, file_offset offset);

// Returns 0, or -1. Writes every byte, continuing short writes.
int write_bytes(handle file, std::span<const unsigned char> data);

// Returns where the next read of `file` starts, or -1.
file_offset file_position(handle file);

// Return 0, or -1.
int rewind_file(handle file);
int close_file(handle file);

}  // namespace platform
