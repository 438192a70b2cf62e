// Shows the settings of the console it runs on in one line: the modes of
// its input and of its screen, and its two code pages. Run before and after
// another program on one console, it tells whether that program left them
// as they were. With --ctrl-c-as-key it first turns the console's processed
// input off, as a program that reads Ctrl-C as a key does: a mode of the
// console's own that no default gives back.
//
// With --keep-turn it opens the lock by which velmix's dialogues on this
// console take turns, says so, and keeps it open, owning nothing, until it
// is ended: the lock outlives a dialogue killed while holding it, as it
// does while another process waits for it. With --pause MS it waits MS
// milliseconds and shows nothing, so that a command after it on one line
// starts later.
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

HANDLE open_console(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

int write_line(const char* text, int length) {
  DWORD written = 0;
  return length > 0 &&
                 WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length),
                           &written, nullptr) &&
                 written == static_cast<DWORD>(length)
             ? 0
             : 1;
}

// The lock's name as velmix gives it: after the console's window.
int keep_turn() {
  std::array<wchar_t, 64> name{};
  if (std::swprintf(name.data(), name.size(), L"Local\\velmix-console-%llx",
                    static_cast<unsigned long long>(
                        reinterpret_cast<std::uintptr_t>(GetConsoleWindow()))) <= 0)
    return 2;
  if (CreateMutexW(nullptr, FALSE, name.data()) == nullptr) return 2;
  const char said[] = "[turn kept]\r\n";
  if (write_line(said, sizeof said - 1) != 0) return 1;
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--keep-turn") == 0) return keep_turn();
  if (argc == 3 && std::strcmp(argv[1], "--pause") == 0) {
    Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    return 0;
  }
  HANDLE input = open_console(L"CONIN$");
  DWORD input_mode = 0;
  DWORD screen_mode = 0;
  if (!GetConsoleMode(input, &input_mode)) return 2;
  if (argc == 2 && std::strcmp(argv[1], "--ctrl-c-as-key") == 0) {
    input_mode &= ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT);
    if (!SetConsoleMode(input, input_mode)) return 2;
  }
  if (!GetConsoleMode(open_console(L"CONOUT$"), &screen_mode)) return 2;
  std::array<char, 128> line{};
  int length = std::snprintf(line.data(), line.size(),
                             "[console: input mode %#lx, screen mode %#lx, code pages %u/%u]\r\n",
                             input_mode, screen_mode, GetConsoleCP(), GetConsoleOutputCP());
  return write_line(line.data(), length);
}
