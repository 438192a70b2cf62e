// The password and the key out of other processes' reach: the program is
// not dumpable, so that another process of its user cannot read its
// memory, and it locks the pages that hold them. Not being dumpable must
// not keep it from any file it is given, as an unprivileged user too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

namespace {

using namespace support::texts;

using support::expected_xor;
using support::NOBODY;
using support::read_file;
using support::write_file;

// AddressSanitizer turns mlock into a call that locks nothing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool LOCKING_WORKS = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool LOCKING_WORKS = false;
#else
constexpr bool LOCKING_WORKS = true;
#endif
#else
constexpr bool LOCKING_WORKS = true;
#endif

// A folder of the test's that the unprivileged user may write in, with the
// program it runs.
void open_to_nobody(const support::folder_for_other_users& dir) {
  ASSERT_EQ(chown(dir.root_path().c_str(), NOBODY, NOBODY), 0);
}

// What the reader could do with /proc/PID/mem of `pid`: "refused" and why,
// or whether `secret` was among the bytes of its writable memory.
std::string read_memory_of(pid_t pid, const std::string& secret) {
  std::string proc = "/proc/" + std::to_string(pid);
  int memory = open((proc + "/mem").c_str(), O_RDONLY);
  if (memory < 0) {
    int error = errno;
    return error == EACCES || error == EPERM ? "refused" : std::strerror(error);
  }
  std::ifstream maps(proc + "/maps");
  std::string line;
  bool found = false;
  while (!found && std::getline(maps, line)) {
    // "start-end mode ...", in hexadecimal.
    std::istringstream fields(line);
    unsigned long from = 0;
    unsigned long to = 0;
    char dash = 0;
    std::string mode;
    if (!(fields >> std::hex >> from >> dash >> to >> mode) || mode.size() < 2 || mode[1] != 'w')
      continue;
    std::string bytes(to - from, '\0');
    ssize_t count = pread(memory, bytes.data(), bytes.size(), static_cast<off_t>(from));
    found = count > 0 && bytes.find(secret) != std::string::npos;
  }
  close(memory);
  return found ? "read, with the password" : "read, without the password";
}

// Another process of the same user, the program's parent, tries to read
// its memory while the dialogue waits for the second entry, the first one
// typed: refused. Were the program dumpable, the parent could read it, and
// would find the password there.
TEST(NotDumpable, MemoryIsRefusedToAnotherProcessOfTheUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  support::folder_for_other_users dir;
  open_to_nobody(dir);
  write_file(dir.path("in"), "plain text");
  ASSERT_EQ(chown(dir.path("in").c_str(), NOBODY, NOBODY), 0);
  const std::string password = "first-entry-Qz7v";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t reader = fork();
  if (reader == 0) {
    close(report[0]);
    std::string outcome = "could not become nobody";
    if (support::become(NOBODY, NOBODY)) {
      support::run_options options;
      options.program = dir.program();
      options.cwd = dir.root_path();
      support::piped_run program = support::start_piped({"in", "out"}, options);
      std::string keys = password + "\r";
      outcome = "the dialogue did not wait for the second entry";
      if (write(program.keys, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size()) &&
          support::wait_for_text(program, SECOND))
        outcome = read_memory_of(program.pid, password);
      support::close_piped(program);
    }
    if (write(report[1], outcome.data(), outcome.size()) < 0) _exit(1);
    _exit(0);
  }
  close(report[1]);
  std::string outcome = support::read_to_end(report[0]);
  close(report[0]);
  int status = 0;
  waitpid(reader, &status, 0);
  EXPECT_EQ(outcome, "refused");
}

// The symbol table of the program, as nm lists it: "ADDRESS SIZE TYPE NAME".
std::string symbol_table() {
  int table[2];
  if (pipe(table) != 0) return "";
  pid_t lister = fork();
  if (lister == 0) {
    if (dup2(table[1], STDOUT_FILENO) < 0) _exit(126);
    close(table[0]);
    close(table[1]);
    execlp("nm", "nm", "-C", "-S", "--defined-only", VELMIX_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(table[1]);
  std::string listed = support::read_to_end(table[0]);
  close(table[0]);
  waitpid(lister, nullptr, 0);
  return listed;
}

// The pages that the program's objects named in `symbols` span, after its
// symbol table; loaded at a page boundary, it keeps them apart as there.
std::set<unsigned long> pages_of(const std::set<std::string>& symbols) {
  std::set<unsigned long> pages;
  auto page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
  std::istringstream table(symbol_table());
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    unsigned long address = 0;
    unsigned long size = 0;
    std::string type;
    std::string name;
    if (!(fields >> std::hex >> address >> size >> type) || size == 0) continue;
    std::getline(fields >> std::ws, name);
    if (symbols.count(name) == 0) continue;
    for (unsigned long at = address / page; at <= (address + size - 1) / page; ++at)
      pages.insert(at);
  }
  return pages;
}

// The pages of the running program `pid` that are locked in memory, numbered
// as pages_of numbers them: from the start of its own file's mapping. Read
// from its memory map, where the kernel marks a locked mapping "lo".
std::set<unsigned long> locked_pages_of(pid_t pid) {
  auto page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
  std::string proc = "/proc/" + std::to_string(pid);
  std::array<char, 4096> exe{};
  ssize_t length = readlink((proc + "/exe").c_str(), exe.data(), exe.size() - 1);
  if (length <= 0) return {};
  const std::string program(exe.data(), static_cast<std::size_t>(length));
  std::ifstream maps(proc + "/smaps");
  std::set<unsigned long> locked;
  unsigned long base = 0;
  bool base_found = false;
  unsigned long from = 0;
  unsigned long to = 0;
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    if (line.rfind("VmFlags:", 0) == 0) {
      std::string flag;
      fields >> flag;  // the line's name
      while (fields >> flag)
        if (flag == "lo")
          for (unsigned long at = from; at < to; at += page) locked.insert(at);
      continue;
    }
    // A mapping's first line: START-END PERMISSIONS OFFSET DEVICE INODE PATH.
    std::string range, permissions, offset, device, inode, path;
    if (!(fields >> range >> permissions >> offset >> device >> inode)) continue;
    std::size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    std::getline(fields >> std::ws, path);
    from = std::stoul(range.substr(0, dash), nullptr, 16);
    to = std::stoul(range.substr(dash + 1), nullptr, 16);
    if (!base_found && path == program && std::stoul(offset, nullptr, 16) == 0) {
      base = from;
      base_found = true;
    }
  }
  std::set<unsigned long> pages;
  if (!base_found) return pages;
  for (unsigned long at : locked)
    if (at >= base) pages.insert((at - base) / page);
  return pages;
}

long bytes_of(const std::set<unsigned long>& pages) {
  return static_cast<long>(pages.size()) * sysconf(_SC_PAGESIZE);
}

bool all_of_in(const std::set<unsigned long>& some, const std::set<unsigned long>& all) {
  return std::includes(all.begin(), all.end(), some.begin(), some.end());
}

// While the dialogue waits for the second entry, the pages of the password
// and of its confirmation are locked, and in the transform those of the key
// blocks and of the data blocks, whose bytes XOR each other are the key
// stream: also where the limit on locked memory allows only these pages,
// and not all of the program's static data at once.
TEST(LockedPages, HoldThePasswordItsConfirmationAndTheKey) {
  if (!LOCKING_WORKS) GTEST_SKIP() << "AddressSanitizer makes mlock lock nothing";
  if (geteuid() != 0) GTEST_SKIP() << "the memory map of a process not dumpable is root's";
  auto entries = pages_of({"cipher::password", "front::(anonymous namespace)::confirm"});
  auto key = pages_of({"cipher::(anonymous namespace)::key_block",
                       "cipher::(anonymous namespace)::far_block", "cipher::in_block",
                       "cipher::out_block"});
  ASSERT_FALSE(entries.empty());
  ASSERT_FALSE(key.empty());
  support::temp_dir dir;
  write_file(dir.path("in"), "plain text");
  write_file(dir.path("key"), support::random_bytes(333, 61));
  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);

  for (bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "limited to the pages" : "no limit");
    // Limited, it may lock that many bytes alone, without root's right to
    // lock any amount.
    auto limit = [&](const std::set<unsigned long>& pages) {
      support::run_options options;
      options.cwd = dir.root_path();
      if (limited) options.memory_lock_limit = bytes_of(pages);
      return options;
    };
    support::piped_run dialogue = support::start_piped({"in", "out"}, limit(entries));
    ASSERT_EQ(write(dialogue.keys, "pw\r", 3), 3);
    ASSERT_TRUE(support::wait_for_text(dialogue, SECOND));
    EXPECT_TRUE(all_of_in(entries, locked_pages_of(dialogue.pid)));
    support::close_piped(dialogue);

    unlink(dir.path("out").c_str());
    support::piped_run transform = support::start_piped({"fifo", "out", "key"}, limit(key));
    int feed = open(dir.path("fifo").c_str(), O_WRONLY);
    EXPECT_TRUE(feed >= 0 && write(feed, "first bytes", 11) == 11);
    // Written to the output, they have been combined with the key.
    struct stat output {};
    for (int i = 0; i < 500 && (stat(dir.path("out").c_str(), &output) != 0 || output.st_size < 11);
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(output.st_size, 11);
    EXPECT_TRUE(all_of_in(key, locked_pages_of(transform.pid)));
    if (feed >= 0) close(feed);
    EXPECT_EQ(support::finish(transform).status, 0);
  }
}

// Run as an unprivileged user, with no memory to lock (RLIMIT_MEMLOCK 0),
// the program still opens every file of its own that it is given: the
// standard descriptors through /dev and /proc/self/fd, /proc/self files that
// everyone may read, and the /proc files of another process of the user.
// Names are private symlinks, so that no run can touch the real ones.
TEST(NotDumpable, EveryFileOfItsOwnStillOpens) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  support::folder_for_other_users dir;
  open_to_nobody(dir);
  const std::string input = support::random_bytes(20000, 62);
  const std::string key = support::random_bytes(333, 63);
  std::string variable = "KEY=" + support::random_bytes(500, 64);
  std::replace(variable.begin() + 4, variable.end(), '\0', '0');
  pid_t sleeper = support::start_with_environment(variable, NOBODY);
  std::string environ_name = "/proc/" + std::to_string(sleeper) + "/environ";
  ASSERT_SAME_BYTES(read_file(environ_name), variable + '\0');
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"in", input}, {"key", key}, {"keys", "pw\rpw\r"}, {"empty", ""}}) {
    write_file(dir.path(name), bytes);
    ASSERT_EQ(chown(dir.path(name).c_str(), NOBODY, NOBODY), 0);
  }
  for (const auto& [name, target] :
       std::vector<std::pair<std::string, std::string>>{{"stdout", "/dev/stdout"},
                                                        {"fd3", "/proc/self/fd/3"},
                                                        {"stdin", "/dev/stdin"},
                                                        {"fd0", "/proc/self/fd/0"},
                                                        {"cmdline", "/proc/self/cmdline"},
                                                        {"environ", environ_name}})
    ASSERT_EQ(symlink(target.c_str(), dir.path(name).c_str()), 0);

  struct open_case {
    std::vector<std::string> args;
    std::string standard_input;  // a file of the folder
    std::string result;          // the file that gets the output
    std::string key;
  };
  for (const open_case& c : std::vector<open_case>{
           {{"in", "stdout", "key"}, "empty", "screen", key},
           {{"in", "fd3", "key"}, "empty", "three", key},
           {{"stdin", "out", "key"}, "in", "out", key},
           {{"in", "out", "fd0"}, "key", "out", key},
           {{"in", "out", "cmdline"},
            "empty",
            "out",
            std::string("velmix\0in\0out\0cmdline\0", 22)},
           {{"in", "out", "environ"}, "empty", "out", variable + '\0'},
           {{"in", "out"}, "keys", "out", "pw"},
       }) {
    std::string trace = "velmix";
    for (const std::string& arg : c.args) trace += " " + arg;
    SCOPED_TRACE(trace + " < " + c.standard_input);
    support::run_options options;
    options.user = NOBODY;
    options.program = dir.program();
    options.cwd = dir.root_path();
    options.memory_lock_limit = 0;
    options.stdin_path = c.standard_input;
    options.stdout_path = "screen";
    options.fd3_path = "three";
    auto result = support::wait_for(support::start_velmix(c.args, options));
    EXPECT_EQ(result.status, 0) << "signal " << result.signal;
    EXPECT_SAME_BYTES(read_file(dir.path(c.result)), expected_xor(input, c.key, OFFSET));
  }
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
}

}  // namespace
