// The endings of a run: a signal, or on Windows a console event or a crash,
// that would end the process.
#pragma once

namespace platform {

// Catches every ending that can be caught, each signal or event of the
// system's that would end the process, crashes included: the terminal is
// given back, a guarded output cleaned up (output_guard.hpp), and the
// process then ends as that signal would have ended it; where the system
// will not end it so (the first process of a PID namespace, on Linux), it
// ends with status 128 plus the signal's number, as a shell reports a death
// by it. A signal ignored at start-up (nohup) stays ignored. Nothing of the
// process's memory is written out as it ends: no core file nor crash
// report, which would hold the password or the key. Called at start-up,
// before any of the two exists.
void catch_endings();

}  // namespace platform
