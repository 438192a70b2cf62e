// Named pipes of the test's, where the POSIX tests use FIFOs.
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "support.hpp"
#include "support_windows_internal.hpp"

namespace support {

using detail::wide;

// Makes the server end of a pipe that a client can only read from, waits for that client and
// writes to it. The end is opened for overlapped calls, each with an event of its own, which is
// what lets the wait for a client time out.
named_pipe make_named_pipe() {
  // The process id keeps test programs running side by side apart, the counter the pipes of one.
  static std::atomic<unsigned> made{0};
  named_pipe pipe;
  pipe.name = "\\\\.\\pipe\\velmix-test-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(made++);
  pipe.end = CreateNamedPipeW(wide(pipe.name).c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  if (pipe.end == INVALID_HANDLE_VALUE) std::abort();
  return pipe;
}

bool wait_for_client(named_pipe& pipe, int timeout_ms) {
  OVERLAPPED connected{};
  connected.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool ok = ConnectNamedPipe(pipe.end, &connected) != 0;
  DWORD error = GetLastError();
  // A client that opened the pipe before this call is reported as a failure with this error.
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

bool write_to(named_pipe& pipe, const std::string& bytes) {
  OVERLAPPED at{};
  at.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD count = 0;
  bool ok =
      WriteFile(pipe.end, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &at) != 0 ||
      GetLastError() == ERROR_IO_PENDING;
  // Waits without a timeout; `at` and `bytes` must live until the write is over.
  ok = ok && GetOverlappedResult(pipe.end, &at, &count, TRUE) != 0 && count == bytes.size();
  CloseHandle(at.hEvent);
  return ok;
}

void close_pipe(named_pipe& pipe) {
  if (pipe.end != nullptr) CloseHandle(pipe.end);
  pipe.end = nullptr;
}

}  // namespace support
