// The help page: its bytes, its renderings, and how it is dismissed.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cstring>
#include <map>
#include <string>

#include "front/front.hpp"
#include "platform/cp437.hpp"
#include "support.hpp"

namespace {

using support::read_file;

const std::string CLEAR = "\033[H\033[2J";

std::string fixture(const std::string& name) {
  return read_file(std::string(FIXTURE_DIR) + "/" + name);
}

// The frame characters of the UTF-8 fixture as code page 437 bytes.
std::string utf8_frame_to_cp437(const std::string& text) {
  const std::map<std::string, char> codes = {
      {"╔", '\xC9'}, {"╗", '\xBB'}, {"═", '\xCD'}, {"║", '\xBA'}, {"╟", '\xC7'},
      {"─", '\xC4'}, {"╢", '\xB6'}, {"╚", '\xC8'}, {"╝", '\xBC'}};
  std::string result;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [glyph, code] : codes) {
      if (text.compare(i, glyph.size(), glyph) == 0) {
        result += code;
        i += glyph.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) result += text[i++];
  }
  return result;
}

std::size_t entries_in(const std::string& folder) {
  std::size_t count = 0;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  closedir(dir);
  return count;
}

TEST(UsagePage, HoldsTheFixtureInCodePage437) {
  std::string page;
  for (std::size_t row = 0; row < front::PAGE_ROWS; ++row) {
    const front::page_row& slot = front::usage_page[row];
    SCOPED_TRACE(row + 1);
    bool last = row + 1 == front::PAGE_ROWS;
    EXPECT_EQ(std::strlen(slot.data()), last ? 78u : 79u);
    EXPECT_EQ(slot[78], last ? '\0' : '\n');
    EXPECT_EQ(slot[79], '\0');
    page += slot.data();
  }
  EXPECT_EQ(page, utf8_frame_to_cp437(fixture("usage_page.utf8")));
}

TEST(UsagePage, FixturesAre25RowsOf78Columns) {
  // Guards the fixtures themselves: no row wider, no final newline.
  for (const char* name : {"usage_page.ascii", "usage_page.utf8"}) {
    std::string page = utf8_frame_to_cp437(fixture(name));
    ASSERT_EQ(page.size(), 25u * 79u - 1u) << name;
    for (std::size_t row = 0; row < 25; ++row) {
      std::size_t end = row * 79 + 78;
      if (row < 24) {
        EXPECT_EQ(page[end], '\n') << name << " row " << row + 1;
      }
    }
  }
}

TEST(Cp437, RendersInTheConsolesCharacterSet) {
  struct render_case {
    unsigned char byte;
    platform::charset target;
    std::string shown;
  };
  for (const render_case& c : {
           render_case{'A', platform::charset::ascii, "A"},
           render_case{'A', platform::charset::utf8, "A"},
           render_case{0xC9, platform::charset::cp437, "\xC9"},
           render_case{0xC9, platform::charset::utf8, "╔"},
           render_case{0xC4, platform::charset::utf8, "─"},
           render_case{0xB6, platform::charset::utf8, "╢"},
           render_case{0x80, platform::charset::utf8, "Ç"},
           render_case{0xE1, platform::charset::utf8, "ß"},
           render_case{0xFF, platform::charset::utf8, "\u00a0"},
           render_case{0xC9, platform::charset::ascii, "+"},
           render_case{0xCD, platform::charset::ascii, "="},
           render_case{0xBA, platform::charset::ascii, "|"},
           render_case{0xC4, platform::charset::ascii, "-"},
           render_case{0x80, platform::charset::ascii, "?"},
       }) {
    std::array<char, platform::RENDERED_MAX> out{};
    std::size_t length = platform::render_cp437(c.byte, c.target, out);
    EXPECT_EQ(std::string(out.data(), length), c.shown) << int(c.byte);
  }
}

struct page_run {
  std::vector<std::string> args;
  std::string locale;
  int status;
  std::string fixture_name;
};

void PrintTo(const page_run& run, std::ostream* out) {
  *out << run.args.size() << " names, LC_ALL=" << run.locale;
}

class UsagePageRun : public ::testing::TestWithParam<page_run> {};

TEST_P(UsagePageRun, WritesThePageAndCreatesNothing) {
  support::temp_dir dir;
  support::run_options options;
  options.cwd = dir.root_path();
  options.env = {"LC_ALL=" + GetParam().locale};
  auto result = support::run_velmix(GetParam().args, options);  // standard input ends at once
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_EQ(result.output, fixture(GetParam().fixture_name));
  EXPECT_EQ(entries_in(dir.root_path()), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsagePageRun,
    ::testing::Values(page_run{{}, "C.UTF-8", 1, "usage_page.utf8"},
                      page_run{{"onlyone"}, "C.UTF-8", 1, "usage_page.utf8"},
                      page_run{{"-h"}, "C.UTF-8", 0, "usage_page.utf8"},
                      page_run{{"--help"}, "C.UTF-8", 0, "usage_page.utf8"},
                      page_run{{}, "C", 1, "usage_page.ascii"},
                      page_run{{"-h"}, "POSIX", 0, "usage_page.ascii"}),
    [](const ::testing::TestParamInfo<page_run>& info) {
      std::string name = info.param.args.empty() ? "none" : info.param.args[0];
      std::erase(name, '-');
      return name + "_" + std::to_string(info.index);
    });

TEST(UsagePageInTerminal, FillsTheScreenAndAnArrowKeyDismissesIt) {
  support::temp_dir dir;
  auto session = support::start_in_pty({}, dir.root_path(), {"LC_ALL=C.UTF-8"});
  termios before = session.initial;
  std::string page = support::on_screen(fixture("usage_page.utf8"));
  ASSERT_TRUE(support::wait_for_text(session, page)) << session.screen;
  // Row 1 is written right after the screen is cleared: nothing scrolls.
  EXPECT_EQ(session.screen, CLEAR + page);
  support::send_keys(session, "\033[A");
  auto result = support::finish(session);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, CLEAR + page + CLEAR);
  int queued = -1;
  ioctl(session.slave, FIONREAD, &queued);
  EXPECT_EQ(queued, 0);
  EXPECT_TRUE(support::same_settings(before, support::settings_of(session.slave)));
  EXPECT_EQ(entries_in(dir.root_path()), 0u);
  support::close_pty(session);
}

}  // namespace
