// The process: start-up, and the end of a run by a signal.
#pragma once

#include <span>

#include "platform/files.hpp"

namespace platform {

// The arguments as the front end takes them, the program's own name first,
// each a zero-terminated UTF-8 string, followed by a null pointer. On POSIX
// these are main's `argv` as they are. On Windows they are taken from the
// UTF-16 command line, since main's are in the ANSI code page, which cannot
// spell every name. Its data() is null when the command line could not be
// converted.
std::span<char*> command_line(int argc, char** argv);

// Puts a stand-in in the place of each of descriptors 0, 1 and 2 that is
// closed, so that no file the run opens can take the place of standard
// input or output. On POSIX it is a socket connected to nothing: no name
// opens it, so that /dev/stdin or /proc/self/fd/1 fail for a closed stream
// as they would without it, and every read or write on it fails at once, so
// that text meant for a closed stream is lost as it would be without it,
// never waited on. On Windows it is NUL. Called first of all; returns 0, or
// -1 when no stand-in could be made.
int open_standard_descriptors();

// The streams the run was started with; NO_HANDLE for one that was closed
// then, whose descriptor only holds a stand-in's place.
handle standard_input();
handle standard_output();
// Whether `name` leads to what holds standard output's place, open or a
// stand-in: the very file, not one that only looks like it (see same_file),
// so that a run that writes through the descriptor in the name's place
// writes to no other file.
bool names_standard_output(const char* name);

// Makes the process not dumpable, before the password or the key exists:
// then no other process but root's may trace it, read its memory through
// /proc/PID/mem or open its other private /proc files, and no core dump is
// written, to a file or to a piped handler. Returns 0, or -1 when the
// system refused. Windows has no counterpart: a process of the same user
// may always open another for reading its memory.
int keep_memory_private();

// Catches every catchable signal whose default action ends the process:
// SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
// SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT, the
// real-time signals, and the faults SIGABRT, SIGBUS, SIGFPE, SIGILL,
// SIGSEGV, SIGSYS and SIGTRAP. The terminal is put back, a
// guarded output cleaned up, and the process then ends as killed by that
// signal. A signal ignored at start-up (nohup) stays ignored.
// A core file is never written either: it would hold the password or
// the key, in a file nobody named.
// On Windows: the console's Ctrl-C, Ctrl-Break, close, logoff and shutdown
// events and a crash, which end the run with the status Windows gives an
// interrupted program (STATUS_CONTROL_C_EXIT) or with the crash's code; no
// crash dialog is shown.
void catch_ending_signals();

}  // namespace platform
