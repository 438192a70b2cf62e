// Whether two files are one: by their open handles or by their names.
#pragma once

#include "platform/files.hpp"

namespace platform {

// Each returns true also for two files the system cannot tell apart, alike
// in all it shows of them, as distinct files can be: an answer is reason to
// refuse, never to treat one file as the other.

// Returns whether the open files `a` and `b` are, or may be, one file.
bool same_file(handle a, handle b);

// Returns whether `name` exists and is the file that `file` is open on.
// Looked up without opening it.
bool names_file(const char* name, handle file);

// Returns whether both names exist and are one file. Looked up without
// opening anything, since opening a named pipe waits for its other end.
bool same_named_file(const char* a, const char* b);

// Returns whether both names exist and are one file that is not a regular
// file (a pipe, a named pipe, a device): read through both, it would give
// each reader a part of its bytes.
bool same_named_stream(const char* a, const char* b);

}  // namespace platform
