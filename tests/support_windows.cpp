// The Windows side of the test helpers: the built program started with
// CreateProcessW, its standard streams on anonymous pipes, and named pipes
// where the POSIX tests use FIFOs.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support.hpp"

namespace support {
namespace {

// Converts in two calls, the first of which only measures: the two bytes of "é" give a size of 1.
// The early return is needed because MultiByteToWideChar treats a length of 0 as an error.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // The length is passed explicitly above, so the size counts no terminating null and the string
  // gets none.
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(), size);
  return result;
}

// The way back from `wide`, measured and then converted in the same manner, with the same early
// return for empty text.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                      nullptr, nullptr);
  return result;
}

// The folder of the test program: the build's paths are given relative to
// it, so that they hold wherever it is run from.
std::filesystem::path own_folder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    // A name that does not fit is cut off and reported with the full buffer size, so only a
    // smaller length proves it whole. The buffer then doubles, from 260 to 520 and so on.
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);
  }
  return std::filesystem::path(name).parent_path();
}

// One argument as the C runtime splits a command line again.
std::wstring quoted(const std::wstring& argument) {
  // Backslashes alone need no quoting, so a plain path such as `C:\a\b` passes unchanged. An empty
  // argument gets quotes, or it would be lost.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring result = L"\"";
  // Counts backslashes not written yet: how many must be written depends on the character after
  // them.
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1: n escaped pairs and one to escape the quote
    // itself. Before another character they stay n, as the C runtime takes them literally there.
    result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  // The closing quote comes next, so a trailing run is doubled: `a b\` ends as `"a b\\"`.
  result.append(2 * backslashes, L'\\');
  return result + L"\"";
}

// Gives a second handle to the same object that a child can inherit, leaving the original's
// setting alone. The caller closes the copy.
HANDLE inheritable(HANDLE file) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    std::abort();
  return copy;
}

// CREATE_ALWAYS empties an existing file. The sharing flags let others open it for reading or
// writing while the run still holds it.
HANDLE open_output(const std::string& path) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) std::abort();
  return file;
}

// The built program's full name.
const std::wstring& program() {
  // Worked out at the first call and kept, so the reference stays valid for later callers.
  static const std::wstring name =
      std::filesystem::weakly_canonical(own_folder() / VELMIX_PATH).wstring();
  return name;
}

// Starts `command_line` (`application`, or the first word found as Windows
// finds it) with the given standard output and input, and standard error on
// `error` or the test's own; they are inherited.
HANDLE start_process(const wchar_t* application, std::wstring command_line, const std::string& cwd,
                     HANDLE input, HANDLE output, HANDLE error = nullptr) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  // A copy is made in both cases, so closing it after the start leaves the caller's handle, or the
  // test's own standard error, open.
  startup.hStdError = inheritable(error != nullptr ? error : GetStdHandle(STD_ERROR_HANDLE));
  PROCESS_INFORMATION started{};
  std::wstring folder = wide(cwd);
  // Inheritance must be on for the three handles to reach the child; it also passes on the test's
  // other inheritable handles. An empty `cwd` becomes null, which means the test's current folder.
  if (!CreateProcessW(application, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &started))
    std::abort();
  CloseHandle(startup.hStdError);
  CloseHandle(started.hThread);
  // The caller owns this handle and closes it after reading the status.
  return started.hProcess;
}

// Starts the program with the given standard handles, which it inherits.
HANDLE start(const std::vector<std::string>& args, const run_options& options, HANDLE input,
             HANDLE output) {
  // The program's name is repeated as the first word, because the child takes its argv[0] from the
  // command line and not from `application`.
  std::wstring command_line = quoted(program());
  for (const std::string& arg : args) command_line += L" " + quoted(wide(arg));
  return start_process(program().c_str(), command_line, options.cwd, input, output);
}

// Call it only after waiting for the end, since a running process reports STILL_ACTIVE (259).
// Codes above 0x7FFFFFFF turn negative: 0xC0000005 becomes -1073741819.
int exit_status(HANDLE process) {
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  return static_cast<int>(status);
}

}  // namespace

std::string beside_tests(const std::string& name) { return (own_folder() / name).string(); }

std::string fixture_path(const std::string& name) {
  return (own_folder() / FIXTURE_DIR / name).string();
}

// CreateDirectoryW decides whether a name is free, as it fails on an existing one. The process id
// separates test programs running at once, and the counter separates folders within one of them.
temp_dir::temp_dir() {
  static std::atomic<unsigned> made{0};
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    std::filesystem::path candidate =
        base / ("velmix-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(made++) + "-" + std::to_string(GetTickCount64()));
    if (CreateDirectoryW(candidate.wstring().c_str(), nullptr)) {
      root = candidate.string();
      return;
    }
    // Only a taken name is worth another try with the next counter value; another error would
    // repeat for ever.
    if (GetLastError() != ERROR_ALREADY_EXISTS) std::abort();
  }
}

// Errors are swallowed because a destructor must not throw; a file that is still open may
// therefore stay behind.
temp_dir::~temp_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// True for folders as well, and false whenever the attributes cannot be read.
bool file_exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Makes one level only: false if the parent is missing or the name is taken.
bool make_folder(const std::string& path) {
  return CreateDirectoryW(wide(path).c_str(), nullptr) != 0;
}

// CreateHardLinkW takes the new name first, the reverse of this function's order.
bool make_hard_link(const std::string& existing, const std::string& new_name) {
  return CreateHardLinkW(wide(new_name).c_str(), wide(existing).c_str(), nullptr) != 0;
}

// Looks at one level and does not descend. A folder that cannot be opened gives an empty map,
// since the error code makes the iterator start at its end.
std::map<std::string, std::string> folder_snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = utf8(entry.path().filename().wstring());
    if (entry.is_directory())
      entries[name] = "folder";
    else if (entry.is_regular_file())
      entries[name] = shown_bytes(read_file(entry.path().string()));
    else
      entries[name] = "other";
  }
  return entries;
}

// Feeds the input and collects the output at the same time, then waits for the end. The child's
// standard error goes to the test's own.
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
  // The child inherits the pipe's write end even when its output goes to a file. The read loop
  // below then gets no bytes, but still lasts until the child lets go of the pipe.
  HANDLE output = output_write;
  if (!options.stdout_path.empty()) output = open_output(options.stdout_path);
  HANDLE process = start(args, options, input_read, output);
  // These closes must come before the reading and feeding. A write end left open here would keep
  // ReadFile from ever reporting the end, and a read end left open could block the feeder after
  // the child has gone.
  CloseHandle(input_read);
  CloseHandle(output_write);
  if (output != output_write) CloseHandle(output);
  // Fed from a thread: a run that writes much before it reads all would
  // otherwise wait on the test while the test waits on it.
  std::thread feeder([&] {
    std::size_t sent = 0;
    while (sent < options.input.size()) {
      DWORD count = 0;
      // A child that ends early breaks the pipe; the input left over is dropped and the run still
      // counts.
      if (!WriteFile(input_write, options.input.data() + sent,
                     static_cast<DWORD>(options.input.size() - sent), &count, nullptr))
        break;
      sent += count;
    }
    // Closing the last write end is what tells the child that its input is over.
    CloseHandle(input_write);
  });
  run_result result;
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(output_read, buffer, sizeof buffer, &count, nullptr) && count > 0)
    result.output.append(buffer, count);
  // Joined before returning, because the thread uses `options` and `input_write` by reference.
  feeder.join();
  CloseHandle(output_read);
  WaitForSingleObject(process, INFINITE);
  result.status = exit_status(process);
  CloseHandle(process);
  return result;
}

// Returns while the program is still running. The caller must pass the result to wait_for or
// kill_run, which close its process handle.
started_run start_velmix(const std::vector<std::string>& args, const run_options& options) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE input_read = nullptr, input_write = nullptr;
  if (!CreatePipe(&input_read, &input_write, &inherited, 0)) std::abort();
  // Leaves the pipe without a writer, so the child reads end of input at once instead of waiting.
  CloseHandle(input_write);
  // Without a file the output is thrown away into NUL, so a run that writes much cannot block on a
  // pipe nobody reads.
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

run_result wait_for(started_run& run, int timeout_ms) {
  run_result result;
  // A negative `timeout_ms` of -1 turns into INFINITE and waits without limit.
  if (WaitForSingleObject(run.process, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) {
    kill_run(run);
    result.status = -2;
    return result;
  }
  result.status = exit_status(run.process);
  CloseHandle(run.process);
  // The handle is used up; null keeps a later kill_run from touching it.
  run.process = nullptr;
  return result;
}

// Can be called twice, or after wait_for, as a null handle means there is nothing left to end.
void kill_run(started_run& run) {
  if (run.process == nullptr) return;
  TerminateProcess(run.process, 1);
  // TerminateProcess returns before the process is gone, so this wait makes sure that it no longer
  // runs when the caller goes on.
  WaitForSingleObject(run.process, INFINITE);
  CloseHandle(run.process);
  run.process = nullptr;
}

named_pipe make_named_pipe() {
  static std::atomic<unsigned> made{0};
  named_pipe pipe;
  pipe.name = "\\\\.\\pipe\\velmix-test-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(made++);
  // The test only writes, to a single client at most. Overlapped mode is what lets wait_for_client
  // give up after a time, and it obliges write_to to pass an OVERLAPPED too.
  pipe.end = CreateNamedPipeW(wide(pipe.name).c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  if (pipe.end == INVALID_HANDLE_VALUE) std::abort();
  return pipe;
}

// Starts an overlapped connect and sorts its three good outcomes: done at once, client already
// there, or pending and finished within the timeout.
bool wait_for_client(named_pipe& pipe, int timeout_ms) {
  OVERLAPPED connected{};
  connected.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool ok = ConnectNamedPipe(pipe.end, &connected) != 0;
  // Read straight away, before another call can replace it.
  DWORD error = GetLastError();
  // A client that opened the pipe between its creation and this call is reported as an error,
  // though it is connected.
  if (!ok && error == ERROR_PIPE_CONNECTED) ok = true;
  if (!ok && error == ERROR_IO_PENDING) {
    if (WaitForSingleObject(connected.hEvent, static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0) {
      DWORD ignored = 0;
      ok = GetOverlappedResult(pipe.end, &connected, &ignored, FALSE) != 0;
    } else {
      CancelIo(pipe.end);
    }
  }
  CloseHandle(connected.hEvent);
  return ok;
}

// Returns when the whole write is finished, without a timeout, so a client that stops reading can
// hold it up. True only if the full count was written.
bool write_to(named_pipe& pipe, const std::string& bytes) {
  OVERLAPPED at{};
  at.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD count = 0;
  bool ok =
      WriteFile(pipe.end, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &at) != 0 ||
      GetLastError() == ERROR_IO_PENDING;
  // Waiting here also keeps `at` and `bytes` alive for as long as the system uses them.
  ok = ok && GetOverlappedResult(pipe.end, &at, &count, TRUE) != 0 && count == bytes.size();
  CloseHandle(at.hEvent);
  return ok;
}

// Null afterwards, so closing twice does no harm.
void close_pipe(named_pipe& pipe) {
  if (pipe.end != nullptr) CloseHandle(pipe.end);
  pipe.end = nullptr;
}

// Gives -1 when the file cannot be queried, which no real size can be.
long long size_of(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  // Widened before the shift, which would otherwise lose the high half: high 1 and low 5 give
  // 4294967301.
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// False also when either name cannot be opened, so false does not prove two different files.
// Folders fail too, as CreateFileW opens them only with FILE_FLAG_BACKUP_SEMANTICS.
bool same_file_index(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& information) {
    // Asks for attributes only and shares everything, so a file in use elsewhere can still be
    // identified.
    HANDLE file = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    return known;
  };
  return identify(a, first) && identify(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// Replaces the leading `velmix` by the program's quoted full name and leaves the rest for cmd to
// interpret. With P as that name, `velmix a >out` is passed as `""P" a >out"`.
run_result run_in_cmd(const std::string& command, const std::string& cwd) {
  const std::string word = "velmix";
  if (command.compare(0, word.size(), word) != 0) std::abort();
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE input_read = nullptr, input_write = nullptr;
  HANDLE output_read = nullptr, output_write = nullptr;
  if (!CreatePipe(&input_read, &input_write, &inherited, 0) ||
      !CreatePipe(&output_read, &output_write, &inherited, 0))
    std::abort();
  // Standard input is at its end from the start, so nothing has to be fed and no thread is needed.
  CloseHandle(input_write);
  SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
  // With /s cmd takes off the outer quotes only, and keeps the program's.
  std::wstring line =
      L"cmd /s /c \"\"" + program() + L"\"" + wide(command.substr(word.size())) + L"\"";
  // A null application makes Windows search for cmd. One pipe end serves both output streams, so
  // their bytes arrive in the order written.
  HANDLE process = start_process(nullptr, line, cwd, input_read, output_write, output_write);
  CloseHandle(input_read);
  CloseHandle(output_write);
  run_result result;
  char buffer[4096];
  DWORD count = 0;
  // Lasts until cmd and the programs it started have let go of the pipe.
  while (ReadFile(output_read, buffer, sizeof buffer, &count, nullptr) && count > 0)
    result.output.append(buffer, count);
  CloseHandle(output_read);
  WaitForSingleObject(process, INFINITE);
  result.status = exit_status(process);
  CloseHandle(process);
  return result;
}

namespace {

// The Unix name of a Windows one, as wine maps its drives; empty outside
// wine.
std::string unix_name(const std::wstring& name) {
  // Wine's own, not declared in Windows' headers.
  using to_unix = char* (*)(const wchar_t*);
  // Looked up at run time because Windows' own kernel32 has no such function; a null result is how
  // the code tells that it is not under wine.
  auto convert = reinterpret_cast<to_unix>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return {};
  char* found = convert(name.c_str());
  if (found == nullptr) return {};
  std::string result = found;
  // Wine allocates the name on the process heap, so it is freed there, after the copy.
  HeapFree(GetProcessHeap(), 0, found);
  return result;
}

// `text` in single quotes, for sh.
std::string sh_quoted(const std::string& text) {
  std::string result = "'";
  // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped one and
  // opens them again: `it's` becomes `'it'\''s'`.
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

}  // namespace

bool unix_shell_available() { return !unix_name(own_folder().wstring()).empty(); }

// Writes a wrapper and a script into a temporary folder, has /bin/sh run the script, and polls for
// the files it leaves. The folder goes away on return, so the output is read before that.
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
  // Closed only if given, as a Unix program may come without them.
  if (started.hProcess != nullptr) CloseHandle(started.hProcess);
  if (started.hThread != nullptr) CloseHandle(started.hThread);
  run_result result;
  // Stands for "not finished yet" and cannot clash with a shell status, which lies between 0 and
  // 255.
  result.status = -2;
  // 4000 rounds of 10 ms make about 40 s; after that -2 is what the caller gets.
  for (int i = 0; i < 4000 && result.status == -2; ++i) {
    // The script renames status.part into place once it is written, so a file found under this
    // name already holds the whole number.
    if (file_exists(harness.path("status")))
      result.status = std::stoi(read_file(harness.path("status")));
    else
      Sleep(10);
  }
  // After a timeout this is what the command had written so far.
  result.output = read_file(harness.path("output"));
  return result;
}

}  // namespace support
