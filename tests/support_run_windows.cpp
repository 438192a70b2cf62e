// The built program started with CreateProcessW, its standard streams on
// anonymous pipes or files.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support.hpp"
#include "support_windows_internal.hpp"

namespace support {
namespace detail {

// Holds back a run of backslashes until the next character shows what it means, because the C
// runtime treats them as escapes only before a quote. `a "b` becomes `"a \"b"`, and `c d\` becomes
// `"c d\\"`.
std::wstring quoted(const std::wstring& argument) {
  // An empty argument needs its quotes, or it would vanish from the child's argument list.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote gives 2 * 1 + 1 = 3, read back as a backslash and a literal
    // quote.
    result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  result.append(2 * backslashes, L'\\');
  return result + L"\"";
}

// The caller owns the copy and must close it; the original keeps its own inheritance setting.
HANDLE inheritable(HANDLE file) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    std::abort();
  return copy;
}

const std::wstring& program() {
  static const std::wstring name =
      std::filesystem::weakly_canonical(own_folder() / VELMIX_PATH).wstring();
  return name;
}

// Takes the command line by value because CreateProcessW may write into its buffer. `input` and
// `output` must already be inheritable, and the caller closes the returned process handle.
HANDLE start_process(const wchar_t* application, std::wstring command_line, const std::string& cwd,
                     HANDLE input, HANDLE output, HANDLE error) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  // Duplicated even when `error` is given, so that the close below ends only the copy.
  startup.hStdError = inheritable(error != nullptr ? error : GetStdHandle(STD_ERROR_HANDLE));
  PROCESS_INFORMATION started{};
  std::wstring folder = wide(cwd);
  if (!CreateProcessW(application, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &started))
    std::abort();
  CloseHandle(startup.hStdError);
  CloseHandle(started.hThread);
  return started.hProcess;
}

// On a pipe this ends once no write end is open any more, so the caller must close its own first.
std::string read_to_end(HANDLE file) {
  std::string bytes;
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0)
    bytes.append(buffer, count);
  return bytes;
}

// Meaningful only after the process has ended: a running one reports STILL_ACTIVE (259).
int exit_status(HANDLE process) {
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  return static_cast<int>(status);
}

}  // namespace detail

namespace {

using detail::exit_status;
using detail::inheritable;
using detail::own_folder;
using detail::program;
using detail::quoted;
using detail::read_to_end;
using detail::start_process;
using detail::wide;

// Empties a file that exists already. The handle is made inheritable here, so it can go to
// start_process as it is.
HANDLE open_output(const std::string& path) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) std::abort();
  return file;
}

// Starts the program with the given standard handles, which it inherits.
HANDLE start(const std::vector<std::string>& args, const run_options& options, HANDLE input,
             HANDLE output) {
  std::wstring command_line = quoted(program());
  for (const std::string& arg : args) command_line += L" " + quoted(wide(arg));
  return start_process(program().c_str(), command_line, options.cwd, input, output);
}

}  // namespace

run_result run_velmix(const std::vector<std::string>& args, const run_options& options) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE input_read = nullptr, input_write = nullptr;
  HANDLE output_read = nullptr, output_write = nullptr;
  if (!CreatePipe(&input_read, &input_write, &inherited, 0) ||
      !CreatePipe(&output_read, &output_write, &inherited, 0))
    std::abort();
  // The test's own ends must not reach the child, or the pipes never end.
  SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
  // With a file as standard output the pipe stays empty, and so does `result.output`.
  HANDLE output = output_write;
  if (!options.stdout_path.empty()) output = open_output(options.stdout_path);
  HANDLE process = start(args, options, input_read, output);
  // Both must be closed before the reading starts: the test's own `output_write` would keep
  // read_to_end waiting for ever, and its `input_read` would keep a write from failing once the
  // child is gone.
  CloseHandle(input_read);
  CloseHandle(output_write);
  if (output != output_write) CloseHandle(output);
  // Fed from a thread: a run that writes much before it reads all would
  // otherwise wait on the test while the test waits on it.
  std::thread feeder([&] {
    std::size_t sent = 0;
    while (sent < options.input.size()) {
      DWORD count = 0;
      // Fails when the child has ended without reading all its input; the rest is then dropped.
      if (!WriteFile(input_write, options.input.data() + sent,
                     static_cast<DWORD>(options.input.size() - sent), &count, nullptr))
        break;
      sent += count;
    }
    // The child sees the end of its input only through this close.
    CloseHandle(input_write);
  });
  run_result result;
  result.output = read_to_end(output_read);
  feeder.join();
  CloseHandle(output_read);
  WaitForSingleObject(process, INFINITE);
  result.status = exit_status(process);
  CloseHandle(process);
  return result;
}

started_run start_run(const std::vector<std::string>& args, const run_options& options) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE input_read = nullptr, input_write = nullptr;
  if (!CreatePipe(&input_read, &input_write, &inherited, 0)) std::abort();
  // With no writer left, the child's first read finds the end of input.
  CloseHandle(input_write);
  HANDLE output = options.stdout_path.empty()
                      ? CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherited, OPEN_EXISTING, 0, nullptr)
                      : open_output(options.stdout_path);
  started_run run;
  run.process = start(args, options, input_read, output);
  CloseHandle(input_read);
  CloseHandle(output);
  return run;
}

run_result wait_for_run(started_run& run, int timeout_ms) {
  run_result result;
  // A `timeout_ms` of -1 becomes 0xFFFFFFFF, which is INFINITE.
  if (WaitForSingleObject(run.process, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) {
    kill_run(run);
    result.status = -2;
    return result;
  }
  result.status = exit_status(run.process);
  CloseHandle(run.process);
  // Marks the run as finished, so that a later kill_run does nothing.
  run.process = nullptr;
  return result;
}

void kill_run(started_run& run) {
  if (run.process == nullptr) return;
  TerminateProcess(run.process, 1);
  // TerminateProcess only asks for the end; after this wait the process is really gone.
  WaitForSingleObject(run.process, INFINITE);
  CloseHandle(run.process);
  run.process = nullptr;
}

}  // namespace support
