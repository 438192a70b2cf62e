// What the POSIX helper files share among themselves; tests use
// support.hpp.
#pragma once

#include <string>
#include <vector>

#include "support.hpp"

namespace support::detail {

long long now_ms();

// In the child: every signal at its default action and none blocked. The
// test process itself ignores SIGPIPE (see run_velmix), and gtest or a
// calling shell may have changed others: none of that may reach the child.
void reset_signals();

// In the child: never returns.
[[noreturn]] void exec_velmix(const std::vector<std::string>& args, const run_options& options);

void fill_result(int wait_status, run_result& result);

// A pseudo-terminal of 80 columns and 25 rows, its settings noted.
pty_session open_screen();

// Adds what the program has written to the screen bytes, waiting up to
// `timeout_ms` for the first of it.
void collect(pty_session& session, int timeout_ms);

}  // namespace support::detail
