// Command lines run by cmd and by the Unix shell beside wine.
#include <windows.h>

#include <cstdlib>
#include <filesystem>

#include "support.hpp"
#include "support_windows_internal.hpp"

namespace support {

using detail::exit_status;
using detail::own_folder;
using detail::program;
using detail::quoted;
using detail::read_to_end;
using detail::start_process;
using detail::wide;

std::string unix_name(const std::wstring& name) {
  // Wine's own, not declared in Windows' headers.
  using to_unix = char* (*)(const wchar_t*);
  auto convert = reinterpret_cast<to_unix>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return {};
  char* found = convert(name.c_str());
  if (found == nullptr) return {};
  std::string result = found;
  HeapFree(GetProcessHeap(), 0, found);
  return result;
}

run_result run_in_cmd(const std::string& command, const std::string& cwd) {
  const std::string word = "velmix";
  if (command.compare(0, word.size(), word) != 0) std::abort();
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE input_read = nullptr, input_write = nullptr;
  HANDLE output_read = nullptr, output_write = nullptr;
  if (!CreatePipe(&input_read, &input_write, &inherited, 0) ||
      !CreatePipe(&output_read, &output_write, &inherited, 0))
    std::abort();
  CloseHandle(input_write);
  SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
  // With /s cmd takes off the outer quotes only, and keeps the program's.
  std::wstring line =
      L"cmd /s /c \"\"" + program() + L"\"" + wide(command.substr(word.size())) + L"\"";
  HANDLE process = start_process(nullptr, line, cwd, input_read, output_write, output_write);
  CloseHandle(input_read);
  CloseHandle(output_write);
  run_result result;
  result.output = read_to_end(output_read);
  CloseHandle(output_read);
  WaitForSingleObject(process, INFINITE);
  result.status = exit_status(process);
  CloseHandle(process);
  return result;
}

namespace {

// `text` in single quotes, for sh.
std::string sh_quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

}  // namespace

bool unix_shell_available() { return !unix_name(own_folder().wstring()).empty(); }

run_result run_in_unix_shell(const std::string& command, const std::string& cwd) {
  const std::string wine_run =
      unix_name(std::filesystem::weakly_canonical(own_folder() / WINE_RUN_PATH).wstring());
  const std::string velmix = unix_name(program());
  temp_dir harness;
  const std::string here = unix_name(wide(harness.root_path()));
  const std::string folder = unix_name(wide(cwd));
  if (wine_run.empty() || velmix.empty() || here.empty() || folder.empty()) std::abort();
  // `velmix` is a program on the PATH, so that setsid and the like can run
  // it too; a runaway run is ended, and the files it writes are bounded.
  write_file(harness.path("velmix"), "#!/bin/sh\nexec timeout 20 " + sh_quoted(wine_run) + " " +
                                         sh_quoted(velmix) + " \"$@\"\n");
  write_file(harness.path("empty"), "");
  // Wine's names for its drives (dosdevices/c:) would split PATH at their
  // colon: the folder is named as the system has it.
  write_file(harness.path("script"), "cd " + sh_quoted(here) +
                                         " || exit\n"
                                         "chmod +x velmix && PATH=$(pwd -P):$PATH\n"
                                         "(ulimit -f 2048 && cd " +
                                         sh_quoted(folder) + " && {\n" + command +
                                         "\n}) <empty >output 2>&1\n"
                                         "echo $? >status.part && mv status.part status\n");
  // Wine starts a Unix program, but gives no handle to wait on: its end is
  // the status file it leaves.
  std::wstring line = L"/bin/sh " + quoted(wide(here + "/script"));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started))
    std::abort();
  if (started.hProcess != nullptr) CloseHandle(started.hProcess);
  if (started.hThread != nullptr) CloseHandle(started.hThread);
  run_result result;
  result.status = -2;
  for (int i = 0; i < 4000 && result.status == -2; ++i) {
    if (file_exists(harness.path("status")))
      result.status = std::stoi(read_file(harness.path("status")));
    else
      Sleep(10);
  }
  result.output = read_file(harness.path("output"));
  return result;
}

}  // namespace support
