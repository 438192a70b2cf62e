#include "platform/files.hpp"

#include <windows.h>

#include <array>

#include "platform/windows/files.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/wine_names.hpp"

namespace platform {
namespace {

using windows::open_name;
using windows::ours;
using windows::SHARE_ALL;
using windows::win32;

std::array<wchar_t, windows::WIDE_NAME_MAX> wide_name;

}  // namespace

namespace windows {

HANDLE open_name(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  if (!widen(name, wide_name) || wine_name_of(wide_name.data()) != wine_name::plain) {
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file =
      ::CreateFileW(wide_name.data(), access, share, nullptr, disposition, flags, nullptr);
  // A symlink named as the file is followed by wine's server unseen: where
  // it led is asked of the open file.
  if (file != INVALID_HANDLE_VALUE && is_wine_server_file(file)) {
    ::CloseHandle(file);
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

}  // namespace windows

handle open_for_reading(const char* name) {
  // A folder opens too, as on POSIX, so that it fails where a read of it
  // does: as "Could not read", with the output untouched.
  return ours(open_name(name, GENERIC_READ, SHARE_ALL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
}

handle open_for_writing(const char* name, handle model) {
  (void)model;  // no mode bits to copy
  // With the right to delete it, the output's guard can mark it for
  // deletion; nobody else may rename or remove it under the run.
  constexpr DWORD SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE file = open_name(name, GENERIC_WRITE | DELETE, SHARE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  DWORD error = ::GetLastError();
  // Without that right (a pipe, a device, a file someone holds open) it is
  // written all the same, and cut back instead of removed.
  if (file == INVALID_HANDLE_VALUE &&
      (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION))
    file = open_name(name, GENERIC_WRITE, SHARE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  return ours(file);
}

bool is_regular_file(handle file) {
  // Asked of the standard information, which needs no right to the file and
  // which wine gives for a handle it made from a Unix descriptor too.
  FILE_STANDARD_INFO information{};
  return ::GetFileType(win32(file)) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandleEx(win32(file), FileStandardInfo, &information,
                                        sizeof information) != 0 &&
         information.Directory == FALSE;
}

// None is: a console's input and output are two handles of their own.
bool is_two_way_stream(handle) { return false; }

file_offset file_size(handle file) {
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(win32(file), &size) != 0 ? static_cast<file_offset>(size.QuadPart) : -1;
}

int stamp_file(handle file, file_stamp& stamp) {
  FILE_BASIC_INFO times{};
  LARGE_INTEGER size{};
  if (::GetFileInformationByHandleEx(win32(file), FileBasicInfo, &times, sizeof times) == 0 ||
      ::GetFileSizeEx(win32(file), &size) == 0)
    return -1;
  stamp.size = static_cast<file_offset>(size.QuadPart);
  stamp.changed = static_cast<std::int64_t>(times.LastWriteTime.QuadPart);
  // Set with every change too, but, unlike POSIX's, it can be set back by
  // whoever may write the file's attributes (SetFileInformationByHandle).
  stamp.status_changed = static_cast<std::int64_t>(times.ChangeTime.QuadPart);
  return 0;
}

int empty_file(handle file) {
  if (!is_regular_file(file)) return 0;
  FILE_END_OF_FILE_INFO end{};
  return ::SetFileInformationByHandle(win32(file), FileEndOfFileInfo, &end, sizeof end) != 0 ? 0
                                                                                             : -1;
}

long read_bytes(handle file, std::span<unsigned char> buffer) {
  DWORD count = 0;
  if (::ReadFile(win32(file), buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr))
    return static_cast<long>(count);
  // A pipe whose writer has gone has ended, as a file does at its end: a
  // client's pipe whose server has closed its end, or disconnected the
  // client once it has flushed what it wrote.
  DWORD error = ::GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
                 error == ERROR_HANDLE_EOF
             ? 0
             : -1;
}

long read_bytes_at(handle file, std::span<unsigned char> buffer, file_offset offset) {
  // ReadFile at an offset moves the position of a handle opened for
  // synchronous use: it is put back, as pread would have left it.
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(win32(file), LARGE_INTEGER{}, &position, FILE_CURRENT)) return -1;
  OVERLAPPED at{};
  auto from = static_cast<std::uint64_t>(offset);
  at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(from >> 32);
  DWORD count = 0;
  long result = -1;
  if (::ReadFile(win32(file), buffer.data(), static_cast<DWORD>(buffer.size()), &count, &at))
    result = static_cast<long>(count);
  else
    result = ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  if (!::SetFilePointerEx(win32(file), position, nullptr, FILE_BEGIN)) return -1;
  return result;
}

int write_bytes(handle file, std::span<const unsigned char> data) {
  while (!data.empty()) {
    DWORD count = 0;
    if (!::WriteFile(win32(file), data.data(), static_cast<DWORD>(data.size()), &count, nullptr))
      return -1;
    // A write that takes nothing would loop for ever; treat it as failure.
    if (count == 0) return -1;
    data = data.subspan(count);
  }
  return 0;
}

file_offset file_position(handle file) {
  LARGE_INTEGER position{};
  return ::SetFilePointerEx(win32(file), LARGE_INTEGER{}, &position, FILE_CURRENT) != 0
             ? static_cast<file_offset>(position.QuadPart)
             : -1;
}

int rewind_file(handle file) {
  // Win32 leaves the position of a pipe undefined rather than refusing it.
  if (::GetFileType(win32(file)) == FILE_TYPE_PIPE) return -1;
  return ::SetFilePointerEx(win32(file), LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0 ? 0 : -1;
}

int close_file(handle file) { return ::CloseHandle(win32(file)) != 0 ? 0 : -1; }

}  // namespace platform
