// What the Windows helper files share among themselves; tests use
// support.hpp.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace support::detail {

std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& text);

// The folder of the test program: the build's paths are given relative to
// it, so that they hold wherever it is run from.
std::filesystem::path own_folder();

// One argument as the C runtime splits a command line again.
std::wstring quoted(const std::wstring& argument);

HANDLE inheritable(HANDLE file);

// The built program's full name.
const std::wstring& program();

// Starts `command_line` (`application`, or the first word found as Windows
// finds it) with the given standard output and input, and standard error on
// `error` or the test's own; they are inherited.
HANDLE start_process(const wchar_t* application, std::wstring command_line, const std::string& cwd,
                     HANDLE input, HANDLE output, HANDLE error = nullptr);

int exit_status(HANDLE process);

// Every byte `file` gives until its end or a failure.
std::string read_to_end(HANDLE file);

}  // namespace support::detail
