// The mark of a routine that runs where the process is interrupted: in a
// signal's handler on POSIX; on Windows in the console's event handler (on a
// thread of its own, the run's thread stopped wherever it was), the crash
// filter or abort's handler. Such a routine touches no state that the code
// it interrupts may be changing, and calls only what is safe there.
//
// Every routine a handler reaches carries the mark where it is first
// declared (in its header, or at its definition in its file's anonymous
// namespace), the handlers too, and no other routine does.
// tools/check-signal-safety, which tools/lint runs, follows every call from
// each handler in clang's own AST and fails on a routine reached without the
// mark, a mark no handler needs, or a call outside the program that is not
// on the side's list: POSIX's async-signal-safe functions; on Windows the
// calls that take no lock of the process.
#pragma once

// An annotation that clang keeps in its AST for the check; nothing to g++.
#ifdef __clang__
#define VELMIX_SIGNAL_SAFE [[clang::annotate("velmix_signal_safe")]]
#else
#define VELMIX_SIGNAL_SAFE
#endif
