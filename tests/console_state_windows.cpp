// Shows the settings of the console it runs on in one line: the modes of
// its input and of its screen, and its two code pages. Run before and after
// another program on one console, it tells whether that program left them
// as they were. With --ctrl-c-as-key it first turns the console's processed
// input off, as a program that reads Ctrl-C as a key does: a mode of the
// console's own that no default gives back.
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace {

HANDLE open_console(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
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
  DWORD written = 0;
  if (length <= 0 ||
      !WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(length), &written,
                 nullptr) ||
      written != static_cast<DWORD>(length))
    return 1;
  return 0;
}
