#include "platform/files.hpp"

#include <windows.h>

#include <array>
#include <cstring>
#include <string_view>

#include "platform/windows/file_identity.hpp"
#include "platform/windows/files.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/wine_names.hpp"

namespace platform {
namespace {

using windows::ours;
using windows::win32;

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::wstring_view DEVICE_PREFIX = L"\\\\.\\";

std::array<wchar_t, windows::WIDE_NAME_MAX> wide_name;
std::array<wchar_t, windows::WIDE_NAME_MAX> first_full_name;
std::array<wchar_t, windows::WIDE_NAME_MAX> second_full_name;

HANDLE open_name(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  if (!windows::widen(name, wide_name) ||
      windows::wine_name_of(wide_name.data()) != windows::wine_name::plain) {
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file =
      ::CreateFileW(wide_name.data(), access, share, nullptr, disposition, flags, nullptr);
  // A symlink named as the file is followed by wine's server unseen: where
  // it led is asked of the open file.
  if (file != INVALID_HANDLE_VALUE && windows::is_wine_server_file(file)) {
    ::CloseHandle(file);
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

// The full path of `name` in `full`, or false. A device's or a pipe's name
// (\\.\pipe\x, NUL, CONIN$) comes back in the device namespace.
bool full_name_of(const char* name, std::span<wchar_t> full) {
  if (!windows::widen(name, wide_name)) return false;
  DWORD length =
      ::GetFullPathNameW(wide_name.data(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  return length > 0 && length < full.size();
}

bool in_device_namespace(const wchar_t* full) {
  return std::wstring_view(full).substr(0, DEVICE_PREFIX.size()) == DEVICE_PREFIX;
}

bool same_full_name(const wchar_t* a, const wchar_t* b) {
  return ::CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// Opens `name` for its attributes only, which neither reads it nor connects
// to a pipe.
HANDLE open_to_identify(const char* name) {
  return open_name(name, FILE_READ_ATTRIBUTES, SHARE_ALL, OPEN_EXISTING,
                   FILE_FLAG_BACKUP_SEMANTICS);
}

enum class name_match { different, one_file, one_stream };

name_match compare_names(const char* a, const char* b) {
  if (!full_name_of(a, first_full_name) || !full_name_of(b, second_full_name))
    return name_match::different;
  // Opening a pipe's name would take one of its instances from whoever
  // waits on it, and a device may do anything on an open: their names are
  // compared as they are.
  if (in_device_namespace(first_full_name.data()) || in_device_namespace(second_full_name.data())) {
    return same_full_name(first_full_name.data(), second_full_name.data()) ? name_match::one_stream
                                                                           : name_match::different;
  }
  HANDLE first = open_to_identify(a);
  if (first == INVALID_HANDLE_VALUE) return name_match::different;
  HANDLE second = open_to_identify(b);
  name_match result = name_match::different;
  // Alike is enough: this only ever refuses.
  if (second != INVALID_HANDLE_VALUE &&
      windows::compare_files(first, second) != windows::sameness::different) {
    result = is_regular_file(ours(first)) ? name_match::one_file : name_match::one_stream;
  }
  ::CloseHandle(first);
  if (second != INVALID_HANDLE_VALUE) ::CloseHandle(second);
  return result;
}

}  // namespace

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
  return 0;
}

bool same_named_file(const char* a, const char* b) {
  return compare_names(a, b) != name_match::different;
}

bool same_named_stream(const char* a, const char* b) {
  return compare_names(a, b) == name_match::one_stream;
}

// Opened, a device's name is the device again.
windows::sameness windows::compare_with_name(const char* name, HANDLE file) {
  if (!widen(name, wide_name)) return sameness::different;
  switch (wine_name_of(wide_name.data())) {
    case wine_name::plain: break;
    // Such a name reaches one of wine's server's streams, which may be this
    // one: no message goes where it might lead.
    case wine_name::server_stream: return sameness::alike;
    // It leads to no file that is known to be the one named.
    case wine_name::not_as_given: return sameness::different;
  }
  if (!full_name_of(name, first_full_name) || in_device_namespace(first_full_name.data()))
    return sameness::different;
  HANDLE by_name = open_to_identify(name);
  if (by_name == INVALID_HANDLE_VALUE) return sameness::different;
  sameness found = compare_files(by_name, file);
  ::CloseHandle(by_name);
  return found;
}

bool names_file(const char* name, handle file) {
  return windows::compare_with_name(name, win32(file)) != windows::sameness::different;
}

bool same_file(handle a, handle b) {
  return windows::compare_files(win32(a), win32(b)) != windows::sameness::different;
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
  // A pipe whose writer has gone has ended, as a file does at its end.
  DWORD error = ::GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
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
