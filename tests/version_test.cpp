// --version: one line with the program's name and the project's version.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace support::texts;

// The help page as the ASCII locale draws it begins with this row.
const std::string PAGE_START = [] {
  std::string page = support::read_file(support::fixture_path("usage_page.ascii"));
  return page.substr(0, page.find('\n'));
}();

// In `folder`, in a locale that draws the help page's frame in ASCII.
support::run_options options_in(const std::string& folder) {
  support::run_options options;
  options.cwd = folder;
  options.env = {"LC_ALL=POSIX"};
  return options;
}

TEST(Version, PrintsOneLineAndSucceeds) {
  support::temp_dir dir;
  support::run_result result = support::run_velmix({"--version"}, options_in(dir.root_path()));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, VERSION_LINE);
}

TEST(Version, IsTheOneOnTheHelpPage) {
  support::temp_dir dir;
  support::run_result result = support::run_velmix({"--help"}, options_in(dir.root_path()));
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find(VERSION_ON_PAGE + " "), std::string::npos) << result.output;
}

// Only the exact word, alone, asks for the version; anything else is a name.
struct not_version {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string output_start;
};

void PrintTo(const not_version& words, std::ostream* out) { *out << words.name; }

class NotVersion : public testing::TestWithParam<not_version> {};

TEST_P(NotVersion, IsTreatedAsAFileName) {
  support::temp_dir dir;
  support::run_result result = support::run_velmix(GetParam().args, options_in(dir.root_path()));
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_EQ(result.output.substr(0, GetParam().output_start.size()), GetParam().output_start)
      << result.output;
  EXPECT_EQ(result.output.find(VERSION_LINE), std::string::npos);
  EXPECT_FALSE(support::file_exists(dir.path("out")));
}

INSTANTIATE_TEST_SUITE_P(
    Words, NotVersion,
    testing::Values(not_version{"Shorter", {"--versio"}, 1, PAGE_START},
                    not_version{"Longer", {"--version="}, 1, PAGE_START},
                    not_version{"ShortOption", {"-V"}, 1, PAGE_START},
                    not_version{
                        "WithAName", {"--version", "out"}, 1, could_not("open", "--version")}),
    [](const testing::TestParamInfo<not_version>& info) { return info.param.name; });

TEST(Version, FailsWhenTheLineCannotBeWritten) {
  support::temp_dir dir;
  support::write_file(dir.path("closed"), "");
  pid_t pid = fork();
  if (pid == 0) {
    // A descriptor open only for reading refuses every write.
    int read_only = open(dir.path("closed").c_str(), O_RDONLY);
    dup2(read_only, STDIN_FILENO);
    dup2(read_only, STDOUT_FILENO);
    support::set_signal(SIGPIPE, SIG_DFL);
    execl(VELMIX_PATH, "velmix", "--version", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  support::run_result result = support::wait_for(pid);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(support::read_file(dir.path("closed")), "");
}

}  // namespace
