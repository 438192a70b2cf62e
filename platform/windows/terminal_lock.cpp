// Another dialogue on this console would save the held mode as the
// console's own: it is waited for, by a mutex named after the console's
// window.
#include "platform/windows/terminal_lock.hpp"

#include <windows.h>

#include <array>
#include <cstdint>
#include <cwchar>

namespace platform::windows {
namespace {

// Held while the console is: one dialogue on a console at a time.
HANDLE console_lock = nullptr;

}  // namespace

void lock_console() {
  HWND window = ::GetConsoleWindow();
  if (window == nullptr) return;
  std::array<wchar_t, 64> name{};
  if (std::swprintf(name.data(), name.size(), L"Local\\velmix-console-%llx",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window))) <= 0)
    return;
  console_lock = ::CreateMutexW(nullptr, FALSE, name.data());
  if (console_lock == nullptr) return;
  DWORD waited = ::WaitForSingleObject(console_lock, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    ::CloseHandle(console_lock);
    console_lock = nullptr;
  }
}

void unlock_console() {
  if (console_lock == nullptr) return;
  ::ReleaseMutex(console_lock);
  ::CloseHandle(console_lock);
  console_lock = nullptr;
}

}  // namespace platform::windows
