// Another dialogue on this console would save the held mode as the
// console's own: it is waited for, by a mutex named after the console's
// window.
#include "platform/windows/terminal_lock.hpp"

#include <windows.h>

#include <array>
#include <cstdint>
#include <cwchar>
#include <string_view>

#include "platform/dialogue.hpp"

namespace platform::windows {
namespace {

// Held while the console is: one dialogue on a console at a time.
HANDLE console_lock = nullptr;

// A named mutex tells nothing of its holder.
constexpr std::string_view WAIT_LINE = "Waiting for the console, held by another process.\n";

}  // namespace

int wait_for_turn(bool& after_another) {
  after_another = false;
  HWND window = ::GetConsoleWindow();
  if (window == nullptr) return 0;
  std::array<wchar_t, 64> name{};
  if (std::swprintf(name.data(), name.size(), L"Local\\velmix-console-%llx",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window))) <= 0)
    return -1;
  console_lock = ::CreateMutexW(nullptr, FALSE, name.data());
  if (console_lock == nullptr) return -1;
  DWORD waited = ::WaitForSingleObject(console_lock, 0);
  if (waited == WAIT_TIMEOUT) {
    after_another = true;
    // Said once, where the prompts will be: the wait may be long.
    (void)write_dialogue(WAIT_LINE);
    waited = ::WaitForSingleObject(console_lock, INFINITE);
  }
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    ::CloseHandle(console_lock);
    console_lock = nullptr;
    return -1;
  }
  after_another = after_another || waited == WAIT_ABANDONED;
  return 0;
}

void end_turn() {
  if (console_lock == nullptr) return;
  ::ReleaseMutex(console_lock);
  ::CloseHandle(console_lock);
  console_lock = nullptr;
}

}  // namespace platform::windows
