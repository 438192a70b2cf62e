// Under wine, a Win32 open of a Unix name is made by wine's server, in the
// server's own process. The names by which the kernel gives a process its
// own descriptors, /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, then reach the server's streams, not those the shell gave
// the run: the data would be read from the server's /dev/null, or written
// into its log. Such a name is refused before anything is opened.
//
// It is told by what the system makes of it, not by its spelling: wine's
// own conversion into a Unix name (the one its open makes, which knows
// every prefix, drive and case), and the folder that name lies in as the
// server resolves it on opening it, symlinks and /proc/self included. A
// symlink named as the file itself is followed by the server unseen, as
// wine shows a Windows program no Unix symlink: the opened file is asked
// where it is, which tells the server's /proc entry (/proc/self/cmdline),
// but not a stream, which the server resolves to the file it holds open.
#include "platform/windows/wine_names.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>
#include <span>
#include <string_view>

#include "platform/windows/wide.hpp"

namespace platform::windows {
namespace {

// Each with what lies below it. /proc/self and /proc/thread-self name the
// server in all their entries (environ, mem, cwd/...), and /dev/tty its
// controlling terminal, if it has one.
constexpr std::array<std::string_view, 7> OWN_NAMES = {
    "/dev/stdin", "/dev/stdout", "/dev/stderr",      "/dev/fd",
    "/dev/tty",   "/proc/self",  "/proc/thread-self"};

// What wine puts in the place of a byte that was not UTF-8.
constexpr wchar_t CONVERSION_MARK = 0xFFFD;

// The Unix root, as wine's NT names reach it whatever its drives are.
constexpr std::wstring_view UNIX_ROOT = L"\\??\\unix";

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A Unix name in UTF-8 of a Win32 name at its longest, and a folder or the
// final name of an open file in UTF-16.
constexpr std::size_t UNIX_NAME_MAX = 3 * WIDE_NAME_MAX;
std::array<char, UNIX_NAME_MAX> unix_name;
std::array<char, UNIX_NAME_MAX> resolved_name;
std::array<wchar_t, WIDE_NAME_MAX> folder_name;
std::array<wchar_t, WIDE_NAME_MAX> final_name;

// The server's own /proc/PID, found on first use; empty when it cannot be.
std::array<char, 64> server_entry{};
bool server_looked_up = false;

// Wine's own exports, declared in no header of Windows'.
template <typename routine>
routine wine_export(const wchar_t* module, const char* name) {
  HMODULE found = ::GetModuleHandleW(module);
  if (found == nullptr) return nullptr;
  return reinterpret_cast<routine>(reinterpret_cast<void (*)()>(::GetProcAddress(found, name)));
}

// Wine's Unix name of the Win32 `name` in `into`, as its open would find
// it: the last part may be missing, the folders before it may not.
bool unix_name_of(const wchar_t* name, std::span<char> into) {
  auto convert = wine_export<char* (*)(const wchar_t*)>(L"kernel32.dll", "wine_get_unix_file_name");
  if (convert == nullptr) return false;
  char* found = convert(name);
  if (found == nullptr) return false;
  std::size_t length = std::strlen(found);
  bool fits = length < into.size();
  if (fits) std::memcpy(into.data(), found, length + 1);
  ::HeapFree(::GetProcessHeap(), 0, found);
  return fits;
}

// The Unix name of the open `file` as the server found it, every symlink
// resolved; none for a pipe, a console or a stream without a name.
bool final_unix_name(HANDLE file, std::span<char> into) {
  DWORD length =
      ::GetFinalPathNameByHandleW(file, final_name.data(), static_cast<DWORD>(final_name.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  return length > 0 && length < final_name.size() && unix_name_of(final_name.data(), into);
}

// The Unix folder `folder` as the server resolves it, in `into`: opened for
// its attributes only, which a folder gives without effect on anything.
bool resolved_folder(const char* folder, std::span<char> into) {
  std::copy(UNIX_ROOT.begin(), UNIX_ROOT.end(), folder_name.begin());
  std::span<wchar_t> rest = std::span(folder_name).subspan(UNIX_ROOT.size());
  int count = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, folder, -1, rest.data(),
                                    static_cast<int>(rest.size()));
  if (count <= 0) return false;
  for (wchar_t& c : rest.first(static_cast<std::size_t>(count)))
    if (c == L'/') c = L'\\';
  HANDLE opened = ::CreateFileW(folder_name.data(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return false;
  bool found = final_unix_name(opened, into);
  ::CloseHandle(opened);
  return found;
}

// Whether the Unix `path` is `own` or lies below it; a run of slashes is
// one, as the kernel reads it.
bool is_or_below(std::string_view path, std::string_view own) {
  std::size_t at = 0;
  for (char c : own) {
    if (at >= path.size() || path[at] != c) return false;
    ++at;
    if (c == '/')
      while (at < path.size() && path[at] == '/') ++at;
  }
  return at == path.size() || path[at] == '/';
}

// Whether the Unix `path` reaches the server's own streams or entries:
// by one of their names, or as the server's /proc/PID they resolve to.
bool is_servers_own(std::string_view path) {
  if (!server_looked_up) {
    server_looked_up = true;
    if (!resolved_folder("/proc/self", server_entry)) server_entry[0] = '\0';
  }
  for (std::string_view own : OWN_NAMES)
    if (is_or_below(path, own)) return true;
  return server_entry[0] != '\0' && is_or_below(path, server_entry.data());
}

// The Unix name in unix_name with its folder resolved by the server, in
// resolved_name; false when the folder cannot be opened.
bool resolve_folder_of_unix_name() {
  std::size_t length = std::strlen(unix_name.data());
  while (length > 1 && unix_name[length - 1] == '/') unix_name[--length] = '\0';
  char* slash = std::strrchr(unix_name.data(), '/');
  if (slash == nullptr || slash[1] == '\0') return false;
  const char* leaf = slash + 1;
  bool found = false;
  if (slash == unix_name.data()) {
    found = resolved_folder("/", resolved_name);
  } else {
    *slash = '\0';
    found = resolved_folder(unix_name.data(), resolved_name);
    *slash = '/';
  }
  if (!found) return false;
  std::size_t at = std::strlen(resolved_name.data());
  std::size_t leaf_length = std::strlen(leaf);
  if (at > 0 && resolved_name[at - 1] == '/') --at;
  if (at + 1 + leaf_length >= resolved_name.size()) return false;
  resolved_name[at] = '/';
  std::memcpy(resolved_name.data() + at + 1, leaf, leaf_length + 1);
  return true;
}

}  // namespace

bool under_wine() {
  return wine_export<const char* (*)()>(L"ntdll.dll", "wine_get_version") != nullptr;
}

wine_name wine_name_of(const wchar_t* name) {
  if (!under_wine()) return wine_name::plain;
  if (std::wcschr(name, CONVERSION_MARK) != nullptr) return wine_name::not_as_given;
  // A name that is no Unix file (NUL, a pipe, CONIN$) opens no Unix name.
  if (!unix_name_of(name, unix_name)) return wine_name::plain;
  if (is_servers_own(unix_name.data())) return wine_name::server_stream;
  if (resolve_folder_of_unix_name() && is_servers_own(resolved_name.data()))
    return wine_name::server_stream;
  return wine_name::plain;
}

bool is_wine_server_file(HANDLE file) {
  return under_wine() && final_unix_name(file, resolved_name) &&
         is_servers_own(resolved_name.data());
}

}  // namespace platform::windows
