#include "platform/file_identity.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/windows/file_identity.hpp"
#include "platform/windows/files.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/wine_names.hpp"

namespace platform::windows {
namespace {

// Two ways of asking: FileIdInfo (Windows 8 on) gives a 64-bit volume
// serial and a 128-bit id, GetFileInformationByHandle a 32-bit serial and a
// 64-bit index. They differ for one file, so both files are asked the same
// way.
enum class asked { by_file_id, by_file_index };

struct file_identity {
  // 0 where none is known: wine has none for a handle it made from a Unix
  // descriptor (a shell's `< f` or `>> f`), nor for a tmpfs.
  ULONGLONG volume = 0;
  FILE_ID_128 id{};
  FILE_STANDARD_INFO standard{};
  FILE_BASIC_INFO basic{};
  bool has_times = false;
};

// A file system without such ids gives zeros for all.
bool known(const FILE_ID_128& id) {
  constexpr FILE_ID_128 NONE{};
  return std::memcmp(id.Identifier, NONE.Identifier, sizeof id.Identifier) != 0;
}

int identity_of(HANDLE file, asked way, file_identity& identity) {
  if (::GetFileInformationByHandleEx(file, FileStandardInfo, &identity.standard,
                                     sizeof identity.standard) == 0)
    return -1;
  // The times need the right to read attributes, which a handle given by
  // another program may lack; the comparison does without them then.
  identity.has_times = ::GetFileInformationByHandleEx(file, FileBasicInfo, &identity.basic,
                                                      sizeof identity.basic) != 0;
  if (way == asked::by_file_id) {
    FILE_ID_INFO found{};
    // FAT has no 128-bit ids, but a 64-bit index of its own.
    if (::GetFileInformationByHandleEx(file, FileIdInfo, &found, sizeof found) == 0 ||
        !known(found.FileId))
      return -1;
    identity.volume = found.VolumeSerialNumber;
    identity.id = found.FileId;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION found{};
  if (::GetFileInformationByHandle(file, &found) == 0) return -1;
  identity.volume = found.dwVolumeSerialNumber;
  ULONGLONG index = (static_cast<ULONGLONG>(found.nFileIndexHigh) << 32) | found.nFileIndexLow;
  std::memcpy(identity.id.Identifier, &index, sizeof index);
  return 0;
}

bool same_times(const FILE_BASIC_INFO& a, const FILE_BASIC_INFO& b) {
  // The access time is left out, as a read between the two looks may move it.
  return a.CreationTime.QuadPart == b.CreationTime.QuadPart &&
         a.LastWriteTime.QuadPart == b.LastWriteTime.QuadPart &&
         a.ChangeTime.QuadPart == b.ChangeTime.QuadPart;
}

sameness compare(const file_identity& a, const file_identity& b) {
  if (std::memcmp(a.id.Identifier, b.id.Identifier, sizeof a.id.Identifier) != 0)
    return sameness::different;
  if (a.volume == b.volume && a.volume != 0 && known(a.id)) return sameness::same;
  // Without a volume, another file system may hold the same file id.
  const FILE_STANDARD_INFO& x = a.standard;
  const FILE_STANDARD_INFO& y = b.standard;
  bool alike = x.EndOfFile.QuadPart == y.EndOfFile.QuadPart && x.NumberOfLinks == y.NumberOfLinks &&
               x.Directory == y.Directory &&
               (!a.has_times || !b.has_times || same_times(a.basic, b.basic));
  return alike ? sameness::alike : sameness::different;
}

// Found on first use, which most runs never reach. Only the run's own
// thread compares files, never the console's event handler: a plain state
// is enough.
using compare_objects = BOOL(WINAPI*)(HANDLE, HANDLE);
compare_objects compare_handles = nullptr;
bool looked_up = false;

// Pipes, consoles and devices have no file id. CompareObjectHandles, which
// tells whether two handles are one object, came with Windows 10: an older
// system has none to offer and gets "not the same".
bool same_object(HANDLE a, HANDLE b) {
  if (!looked_up) {
    HMODULE base = ::GetModuleHandleW(L"kernelbase.dll");
    FARPROC found = base != nullptr ? ::GetProcAddress(base, "CompareObjectHandles") : nullptr;
    compare_handles = reinterpret_cast<compare_objects>(reinterpret_cast<void (*)()>(found));
    looked_up = true;
  }
  return compare_handles != nullptr && compare_handles(a, b) != 0;
}

}  // namespace

sameness compare_files(HANDLE a, HANDLE b) {
  if (a == INVALID_HANDLE_VALUE || b == INVALID_HANDLE_VALUE) return sameness::different;
  bool a_on_disk = ::GetFileType(a) == FILE_TYPE_DISK;
  bool b_on_disk = ::GetFileType(b) == FILE_TYPE_DISK;
  if (!a_on_disk || !b_on_disk) {
    if (a_on_disk || b_on_disk) return sameness::different;
    return same_object(a, b) ? sameness::same : sameness::different;
  }
  for (asked way : std::array{asked::by_file_id, asked::by_file_index}) {
    file_identity first{};
    file_identity second{};
    if (identity_of(a, way, first) == 0 && identity_of(b, way, second) == 0)
      return compare(first, second);
  }
  // Taken for one rather than let a run write over what it reads.
  return sameness::alike;
}

namespace {

// The prefixes that take a name past Win32's rules: NT's own, which Win32
// passes on unread, and the device and verbatim namespaces.
constexpr std::wstring_view NT_PREFIX = L"\\??\\";
constexpr std::array<std::wstring_view, 2> NAMESPACE_PREFIXES = {L"\\\\.\\", L"\\\\?\\"};
// After such a prefix, the roots of files: a drive (X:\), a share, and
// under wine the Unix root. Anything else is a device or a pipe.
constexpr std::wstring_view SHARE_ROOT = L"UNC\\";
constexpr std::wstring_view WINE_UNIX_ROOT = L"unix\\";
// One pipe's two folders: the pipes' own, and its object under the root.
constexpr std::array<std::wstring_view, 2> PIPE_FOLDERS = {L"pipe\\",
                                                           L"GLOBALROOT\\Device\\NamedPipe\\"};

std::array<wchar_t, WIDE_NAME_MAX> wide_name;
std::array<wchar_t, WIDE_NAME_MAX> first_full_name;
std::array<wchar_t, WIDE_NAME_MAX> second_full_name;

bool starts_with(std::wstring_view text, std::wstring_view start, bool any_case) {
  if (text.size() < start.size()) return false;
  if (!any_case) return text.substr(0, start.size()) == start;
  return ::CompareStringOrdinal(text.data(), static_cast<int>(start.size()), start.data(),
                                static_cast<int>(start.size()), TRUE) == CSTR_EQUAL;
}

bool is_drive_root(std::wstring_view rest) {
  return rest.size() >= 3 &&
         ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z')) &&
         rest[1] == L':' && rest[2] == L'\\';
}

// What `name` reaches, resolved as CreateFileW resolves it: its full path in
// `full`, and the name of the device or pipe it reaches in `device`, empty
// for a file. False when it cannot be resolved. A device's or a pipe's name
// comes in the device namespace (\\.\pipe\x, NUL as \\.\NUL), or after a
// prefix that Win32 leaves as it is (\\?\pipe\x, \??\pipe\x); a file may
// come there too (\\.\Z:\f, \\?\UNC\host\share\f).
bool resolve(const char* name, std::span<wchar_t> full, std::wstring_view& device) {
  device = {};
  if (!widen(name, wide_name)) return false;
  std::wstring_view given(wide_name.data());
  std::wstring_view rest;
  if (starts_with(given, NT_PREFIX, false)) {
    // Given to the system unread: not made a full path, as GetFullPathNameW
    // would make it, on the current drive.
    if (given.size() >= full.size()) return false;
    std::copy(given.begin(), given.end(), full.begin());
    full[given.size()] = L'\0';
    rest = std::wstring_view(full.data(), given.size()).substr(NT_PREFIX.size());
  } else {
    DWORD length =
        ::GetFullPathNameW(wide_name.data(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return false;
    std::wstring_view resolved(full.data(), length);
    for (std::wstring_view prefix : NAMESPACE_PREFIXES)
      if (starts_with(resolved, prefix, false)) rest = resolved.substr(prefix.size());
    if (rest.empty()) return true;
  }
  bool a_file = is_drive_root(rest) || starts_with(rest, SHARE_ROOT, true) ||
                (under_wine() && starts_with(rest, WINE_UNIX_ROOT, true));
  if (!a_file) device = rest;
  return true;
}

// Whether two devices' names are one device: in any case, and a pipe by
// either of its folders.
bool same_device(std::wstring_view a, std::wstring_view b) {
  bool a_pipe = false;
  bool b_pipe = false;
  for (std::wstring_view folder : PIPE_FOLDERS) {
    if (!a_pipe && starts_with(a, folder, true)) {
      a = a.substr(folder.size());
      a_pipe = true;
    }
    if (!b_pipe && starts_with(b, folder, true)) {
      b = b.substr(folder.size());
      b_pipe = true;
    }
  }
  return a_pipe == b_pipe && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                    static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Opens `name` for its attributes only, which neither reads it nor connects
// to a pipe.
HANDLE open_to_identify(const char* name) {
  return open_name(name, FILE_READ_ATTRIBUTES, SHARE_ALL, OPEN_EXISTING,
                   FILE_FLAG_BACKUP_SEMANTICS);
}

enum class name_match { different, one_file, one_stream };

name_match compare_names(const char* a, const char* b) {
  std::wstring_view first_device;
  std::wstring_view second_device;
  if (!resolve(a, first_full_name, first_device) || !resolve(b, second_full_name, second_device))
    return name_match::different;
  // Opening a pipe's name would take one of its instances from whoever
  // waits on it, and a device may do anything on an open: their names are
  // compared, in every spelling, and neither is opened.
  if (!first_device.empty() || !second_device.empty()) {
    return !first_device.empty() && !second_device.empty() &&
                   same_device(first_device, second_device)
               ? name_match::one_stream
               : name_match::different;
  }
  HANDLE first = open_to_identify(a);
  if (first == INVALID_HANDLE_VALUE) return name_match::different;
  HANDLE second = open_to_identify(b);
  name_match result = name_match::different;
  // Alike is enough: this only ever refuses.
  if (second != INVALID_HANDLE_VALUE && compare_files(first, second) != sameness::different) {
    result = platform::is_regular_file(ours(first)) ? name_match::one_file : name_match::one_stream;
  }
  ::CloseHandle(first);
  if (second != INVALID_HANDLE_VALUE) ::CloseHandle(second);
  return result;
}

}  // namespace

// Opened, a device's name is the device again.
sameness compare_with_name(const char* name, HANDLE file) {
  if (!widen(name, wide_name)) return sameness::different;
  switch (wine_name_of(wide_name.data())) {
    case wine_name::plain: break;
    // Such a name reaches one of wine's server's streams, which may be this
    // one: no message goes where it might lead.
    case wine_name::server_stream: return sameness::alike;
    // It leads to no file that is known to be the one named.
    case wine_name::not_as_given: return sameness::different;
  }
  std::wstring_view device;
  if (!resolve(name, first_full_name, device) || !device.empty()) return sameness::different;
  HANDLE by_name = open_to_identify(name);
  if (by_name == INVALID_HANDLE_VALUE) return sameness::different;
  sameness found = compare_files(by_name, file);
  ::CloseHandle(by_name);
  return found;
}

}  // namespace platform::windows

namespace platform {

using windows::compare_names;
using windows::name_match;

bool same_named_file(const char* a, const char* b) {
  return compare_names(a, b) != name_match::different;
}

bool same_named_stream(const char* a, const char* b) {
  return compare_names(a, b) == name_match::one_stream;
}

bool names_file(const char* name, handle file) {
  return windows::compare_with_name(name, windows::win32(file)) != windows::sameness::different;
}

bool same_file(handle a, handle b) {
  return windows::compare_files(windows::win32(a), windows::win32(b)) !=
         windows::sameness::different;
}

}  // namespace platform
