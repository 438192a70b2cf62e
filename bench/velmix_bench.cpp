// Compares velmix with `dd bs=8192` copying the same file, in CPU time;
// compares the wall time of many runs on a 1-byte file with that of a plain C
// program doing the same; and shows that velmix's memory does not grow with
// its input.
//
// Usage: velmix_bench [ROUNDS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MiB = std::size_t{1024} * 1024;

struct measure {
  double cpu_seconds;  // user + system
  double wall_seconds;
  long peak_kib;  // peak resident set
};

std::string work_dir() {
  struct stat status {};
  std::string base = stat("/dev/shm", &status) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/velmix-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

void make_random_file(const std::string& path, std::size_t size, std::uint64_t seed) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::vector<std::uint64_t> chunk(MiB / 8);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t written = 0; written < size;) {
    for (std::uint64_t& word : chunk) {  // xorshift64
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    std::size_t part = std::min(size - written, MiB);
    if (std::fwrite(chunk.data(), 1, part, file) != part) {
      std::perror(path.c_str());
      std::exit(1);
    }
    written += part;
  }
  if (std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// Runs `argv` with `input` (if any) through a pipe on standard input.
measure run(const std::vector<std::string>& argv, const std::string& input) {
  int ends[2];
  if (pipe(ends) != 0) std::exit(1);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    close(ends[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(ends[0]);
  if (!input.empty() && write(ends[1], input.data(), input.size()) < 0) std::perror("write");
  close(ends[1]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The status says it all should this line not get out.
    (void)std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime),
          std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

// Starts `argv` with its standard streams on `null` and waits for it to end;
// returns its wall time in seconds. Spawned rather than forked from a copy of
// the bench, so that the little the run itself costs is not lost in the cost
// of starting it.
double spawn_and_wait(const std::vector<std::string>& argv, int null) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int stream = 0; stream <= 2; ++stream)
    posix_spawn_file_actions_adddup2(&actions, null, stream);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = 0;
  bool ran = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0 &&
             waitpid(pid, &status, 0) == pid;
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    (void)std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

bool same_contents(const std::string& a, const std::string& b) {
  std::vector<char> bytes[2];
  for (int i = 0; i < 2; ++i) {
    FILE* file = std::fopen((i == 0 ? a : b).c_str(), "rb");
    if (file == nullptr) return false;
    for (int c; (c = std::fgetc(file)) != EOF;) bytes[i].push_back(static_cast<char>(c));
    (void)std::fclose(file);
  }
  return bytes[0] == bytes[1];
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct bench_case {
  std::string name;
  std::string key_file;  // empty: password mode
  std::string password;
};

// Run once per file from a script, velmix costs what it takes to start: the
// wall time of many runs on a 1-byte input and key file, against the plain C
// program's on the same. Prints the table's row, then the time of a run.
void start_up_case(const std::string& dir, int rounds) {
  std::string tiny = dir + "/tiny", by_velmix = dir + "/tiny.velmix", by_c = dir + "/tiny.c";
  make_random_file(tiny, 1, 7);
  const std::vector<std::string> velmix = {VELMIX_PATH, tiny, by_velmix, dir + "/key1"};
  const std::vector<std::string> plain = {PLAIN_XOR_PATH, tiny, by_c, dir + "/key1"};
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) {
    std::perror("/dev/null");
    std::exit(1);
  }
  constexpr int PAIRS = 100;
  std::vector<double> ratios, mine_per_run, theirs_per_run;
  for (int round = 0; round < rounds; ++round) {
    double mine = 0, theirs = 0;
    for (int pair = 0; pair < PAIRS; ++pair) {
      // Each makes its output anew, as a script over many files does.
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn + pair + round) % 2 == 0) {
          unlink(by_velmix.c_str());
          mine += spawn_and_wait(velmix, null);
        } else {
          unlink(by_c.c_str());
          theirs += spawn_and_wait(plain, null);
        }
      }
    }
    ratios.push_back(mine / theirs);
    mine_per_run.push_back(mine / PAIRS * 1e6);
    theirs_per_run.push_back(theirs / PAIRS * 1e6);
  }
  close(null);
  if (!same_contents(by_velmix, by_c)) {
    (void)std::fprintf(stderr, "velmix and the plain C program disagree\n");
    std::exit(1);
  }
  std::printf("| start-up: 1-byte input and key file, wall time / plain C | %.3f | - |\n",
              median(ratios));
  std::printf("\na run on 1 byte (median): velmix %.0f us, plain C %.0f us\n", median(mine_per_run),
              median(theirs_per_run));
  if (std::fflush(stdout) != 0) std::exit(1);
  for (const std::string& name : {tiny, by_velmix, by_c}) unlink(name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? static_cast<int>(std::strtol(argv[1], nullptr, 10)) : 9;
  if (rounds < 1) rounds = 1;
  std::string dir = work_dir();
  std::string input = dir + "/input", output = dir + "/output";
  constexpr std::size_t INPUT_SIZE = 256 * MiB;
  std::printf("input: %zu MiB of random bytes in %s, %d rounds\n", INPUT_SIZE / MiB, dir.c_str(),
              rounds);
  make_random_file(input, INPUT_SIZE, 1);
  make_random_file(dir + "/key1", 1, 2);
  make_random_file(dir + "/key8193", 8193, 3);
  make_random_file(dir + "/key64M", 64 * MiB, 4);

  const std::vector<bench_case> cases = {
      {"password, 1 byte", "", "p"},
      {"password, 80 bytes", "", std::string(80, 'q')},
      {"key file, 1 byte", dir + "/key1", ""},
      {"key file, 8193 bytes", dir + "/key8193", ""},
      {"key file, 64 MiB", dir + "/key64M", ""},
  };
  std::printf("\n| case | CPU velmix / dd (median) | velmix MiB/s (median) |\n|---|---|---|\n");
  for (const bench_case& c : cases) {
    std::vector<std::string> velmix = {VELMIX_PATH, input, output};
    std::string keys;
    if (c.key_file.empty())
      keys = c.password + "\r" + c.password + "\r";
    else
      velmix.push_back(c.key_file);
    const std::vector<std::string> dd = {"dd", "if=" + input, "of=" + output, "bs=8192"};
    std::vector<double> ratios, speeds;
    for (int round = 0; round < rounds; ++round) {
      // Alternate which goes first, so that neither always meets the
      // machine in the same state.
      measure mine{}, copy{};
      for (int turn = 0; turn < 2; ++turn) {
        unlink(output.c_str());
        if ((turn + round) % 2 == 0)
          mine = run(velmix, keys);
        else
          copy = run(dd, "");
      }
      ratios.push_back(mine.cpu_seconds / copy.cpu_seconds);
      speeds.push_back(static_cast<double>(INPUT_SIZE) / MiB / mine.wall_seconds);
    }
    std::printf("| %s | %.3f | %.0f |\n", c.name.c_str(), median(ratios), median(speeds));
    if (std::fflush(stdout) != 0) std::exit(1);
  }
  unlink(output.c_str());
  unlink(input.c_str());
  unlink((dir + "/key64M").c_str());

  start_up_case(dir, rounds);

  std::printf("\npeak resident memory of velmix (key file of 8193 bytes):\n");
  std::string small = dir + "/small", large = dir + "/large";
  make_random_file(small, MiB, 5);
  make_random_file(large, 1024 * MiB, 6);
  measure small_run = run({VELMIX_PATH, small, output, dir + "/key8193"}, "");
  unlink(output.c_str());
  measure large_run = run({VELMIX_PATH, large, output, dir + "/key8193"}, "");
  std::printf("  1 MiB input: %ld KiB\n  1 GiB input: %ld KiB\n  difference: %ld KiB\n",
              small_run.peak_kib, large_run.peak_kib, large_run.peak_kib - small_run.peak_kib);
  for (const char* name : {"/output", "/small", "/large", "/key1", "/key8193"})
    unlink((dir + name).c_str());
  rmdir(dir.c_str());
  return 0;
}
