// Under wine, a Win32 open of a Unix name is made by wine's server, in the
// server's own process. The names by which the kernel gives a process its
// own descriptors, /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, then reach the server's streams, not those the shell gave
// the run: the data would be read from the server's /dev/null, or written
// into its log. Such a name is refused before anything is opened. What is
// left: a symlink, or a drive of wine's own, that leads to such a name is
// followed by the server too and cannot be seen from here, as wine shows a
// Windows program no Unix symlink.
#include "platform/windows/wine_names.hpp"

#include <windows.h>

#include <array>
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

std::array<wchar_t, WIDE_NAME_MAX> full_name;

// Wine's own exports, declared in no header of Windows'.
template <typename routine>
routine wine_export(const wchar_t* module, const char* name) {
  HMODULE found = ::GetModuleHandleW(module);
  if (found == nullptr) return nullptr;
  return reinterpret_cast<routine>(reinterpret_cast<void (*)()>(::GetProcAddress(found, name)));
}

bool under_wine() {
  return wine_export<const char* (*)()>(L"ntdll.dll", "wine_get_version") != nullptr;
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

}  // namespace

bool names_wine_server_stream(const wchar_t* name) {
  if (!under_wine()) return false;
  // The current drive may be Z:, which wine maps to the Unix root: /dev/stdout
  // is then Z:\dev\stdout.
  DWORD length =
      ::GetFullPathNameW(name, static_cast<DWORD>(full_name.size()), full_name.data(), nullptr);
  if (length == 0 || length >= full_name.size()) return false;
  auto unix_name_of =
      wine_export<char* (*)(const wchar_t*)>(L"kernel32.dll", "wine_get_unix_file_name");
  if (unix_name_of == nullptr) return false;
  char* unix_name = unix_name_of(full_name.data());
  if (unix_name == nullptr) return false;
  bool own = false;
  for (std::string_view candidate : OWN_NAMES) own = own || is_or_below(unix_name, candidate);
  ::HeapFree(::GetProcessHeap(), 0, unix_name);
  return own;
}

}  // namespace platform::windows
