// The manual page against the program: every message the program can give
// is listed in its DIAGNOSTICS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace {

using namespace support::texts;

// The DIAGNOSTICS section of velmix.1, up to the next section.
std::string diagnostics() {
  std::string page = support::read_file(MANUAL_PATH);
  std::size_t start = page.find("\n.SH DIAGNOSTICS\n");
  if (start == std::string::npos) return "";
  std::size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A message as the manual gives it: without the bell and the line ends.
std::string as_listed(const std::string& message) {
  std::string text;
  for (char c : message)
    if (c != '\a' && c != '\n') text += c;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(Manual, ListsEveryMessageWithAFixedText) {
  std::string section = diagnostics();
  ASSERT_FALSE(section.empty()) << "no DIAGNOSTICS in " << MANUAL_PATH;
  for (const std::string& message : std::vector<std::string>{
           SAME_NAME,
           SAME_KEY,
           SAME_PIPE,
           support::could_not("read", THE_PASSWORD),
           support::could_not("lock", THE_TERMINAL),
           support::could_not("protect", THE_MEMORY),
           support::could_not("open", THE_STANDARD_STREAMS),
           support::could_not("read", THE_COMMAND_LINE),
       })
    EXPECT_NE(section.find(as_listed(message)), std::string::npos)
        << "not in DIAGNOSTICS: " << as_listed(message);
}

}  // namespace
