// The end of a run by a console event or a crash: the console is put back
// and a guarded output cleaned up before the process ends.
#include "platform/process.hpp"

#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/output_guard.hpp"
#include "platform/progress_line.hpp"
#include "platform/signal_safe.hpp"
#include "platform/terminal.hpp"

namespace platform {
namespace {

// The status of a program that abort() ends.
constexpr int ABORTED = 3;

// The run's own thread, stopped by the handler of a console event.
HANDLE run_thread = nullptr;
// One ending at a time: the console and the output are put right once.
std::atomic<bool> ending{false};

VELMIX_SIGNAL_SAFE void put_right() {
  clear_progress_line_at_end();
  give_terminal_back_at_end();
  clean_up_output_at_end();
}

// Windows calls this on a thread of its own while the run goes on. The run
// is stopped first, so that it writes no byte after the clean-up and holds
// the console no more; GetThreadContext returns once it has stopped.
VELMIX_SIGNAL_SAFE BOOL WINAPI end_by_console_event(DWORD event) {
  (void)event;
  if (ending.exchange(true)) {
    // Another ending is under way and ends the process.
    ::Sleep(INFINITE);
  }
  if (run_thread != nullptr && ::SuspendThread(run_thread) != static_cast<DWORD>(-1)) {
    CONTEXT stopped{};
    stopped.ContextFlags = CONTEXT_CONTROL;
    ::GetThreadContext(run_thread, &stopped);
  }
  put_right();
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

// A crash, on the thread that crashed: the run itself.
VELMIX_SIGNAL_SAFE LONG WINAPI end_by_crash(EXCEPTION_POINTERS* crash) {
  if (!ending.exchange(true)) put_right();
  ::TerminateProcess(::GetCurrentProcess(), crash->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

VELMIX_SIGNAL_SAFE void end_by_abort(int) {
  if (!ending.exchange(true)) put_right();
  ::TerminateProcess(::GetCurrentProcess(), ABORTED);
}

}  // namespace

// The endings Windows has in place of signals: the console's Ctrl-C,
// Ctrl-Break, close, logoff and shutdown events, which end the run with the
// status Windows gives an interrupted program (STATUS_CONTROL_C_EXIT); a
// crash, which ends it with the crash's code, and no crash dialog is shown;
// and abort().
void catch_endings() {
  // A crash report would offer to send memory holding the password or the
  // key; and nobody may have to click a dialog away before the run ends.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(end_by_crash);
  // Without it an abort ends the run as before, uncleaned: nothing to report.
  (void)std::signal(SIGABRT, end_by_abort);
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &run_thread,
                    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0);
  ::SetConsoleCtrlHandler(end_by_console_event, TRUE);
}

}  // namespace platform
