// The keys the dialogue gets for the bytes a keyboard sends, fed to the
// filter directly with the pauses a real terminal cannot be made to keep
// exactly: at a held terminal the paste markers are dropped when they
// arrive whole, and an Escape followed by a pause is a key of its own.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/key_filter.hpp"

namespace {

struct filter_case {
  const char* name;
  bool held;
  unsigned char erase;
  std::string sent;  // '|' marks a pause before the next byte
  std::string keys;
};

void PrintTo(const filter_case& c, std::ostream* out) { *out << c.name; }

std::string sent_bytes;
std::size_t next_sent = 0;

int read_sent() {
  if (next_sent < sent_bytes.size() && sent_bytes[next_sent] == '|') ++next_sent;
  if (next_sent == sent_bytes.size()) return -1;
  return static_cast<unsigned char>(sent_bytes[next_sent++]);
}

bool sent_follows() { return next_sent < sent_bytes.size() && sent_bytes[next_sent] != '|'; }

class KeyFilter : public ::testing::TestWithParam<filter_case> {};

TEST_P(KeyFilter, GivesTheKeysTheReadmeDescribes) {
  const filter_case& c = GetParam();
  sent_bytes = c.sent;
  next_sent = 0;
  platform::posix::forget_read_ahead();
  std::string keys;
  for (int key;
       (key = platform::posix::next_key({read_sent, sent_follows}, {c.held, c.erase})) >= 0;)
    keys.push_back(static_cast<char>(key));
  EXPECT_EQ(keys, c.keys);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFilter,
    ::testing::Values(
        filter_case{"MarkersDropped", true, 127, "\033[200~ab\033[201~c", "abc"},
        filter_case{"EscapeThenPauseStays", true, 127, "\033|[200~a", "\033[200~a"},
        filter_case{"PauseInsideAMarkerKeepsIt", true, 127, "\033[20|0~", "\033[200~"},
        filter_case{"EscapeBeforeAMarkerStays", true, 127, "\033\033[201~x", "\033x"},
        filter_case{"MarkerCutShortByTheEnd", true, 127, "\033[20", "\033[20"},
        filter_case{"OtherSequencesStay", true, 127, "\033[A\033[2~", "\033[A\033[2~"},
        filter_case{"EraseKeyIsBackspace", true, 127, "a\177b\b", "a\bb\b"},
        filter_case{"EraseKeyCtrlMLeavesEnterToDel", true, 13, "a\177\r", "a\b\r"},
        filter_case{"NoEraseKey", true, 0, std::string("a\177\0", 3), std::string("a\177\0", 3)},
        filter_case{"PipeKeepsEveryByte", false, 127, "\033[200~\177\033[201~",
                    "\033[200~\177\033[201~"}),
    [](const ::testing::TestParamInfo<filter_case>& info) { return std::string(info.param.name); });

}  // namespace
