/*
 * Lays out the help page while the program compiles, so that show_usage only has to write finished
 * rows. build_usage_page draws the frame and dividers into each row first, then copies the entries
 * of page_texts over the blanks between the sides. Rows and columns are written as they are
 * counted on the screen, rows from 1, and the frame takes columns 0 and 77.
 */
#include <string_view>

#include "front/front.hpp"
#include "front/version.hpp"

namespace front {
namespace {

// Code page 437 frame characters.
constexpr char TOP_LEFT = '\xC9';
constexpr char TOP_RIGHT = '\xBB';
constexpr char BOTTOM_LEFT = '\xC8';
constexpr char BOTTOM_RIGHT = '\xBC';
constexpr char DOUBLE_LINE = '\xCD';
constexpr char SIDE = '\xBA';
constexpr char DIVIDER_LEFT = '\xC7';
constexpr char DIVIDER_RIGHT = '\xB6';
constexpr char SINGLE_LINE = '\xC4';

// Rows with a divider below the title and below the command line.
constexpr std::size_t FIRST_DIVIDER = 6;
constexpr std::size_t SECOND_DIVIDER = 8;

// One run of text and where its first character goes; it is not wrapped, so each line of the page
// needs its own entry.
struct page_text {
  std::size_t row;     // 1 to 25
  std::size_t column;  // 1 = just right of the left frame
  std::string_view text;
};

// Two entries may share a row if their columns do not overlap: "VELMIX version " is 15 characters
// from column 27, so VERSION starts at 42 and has room for 35 characters, up to column 76.
constexpr std::array page_texts = {
    page_text{2, 27, "VELMIX version "},
    page_text{2, 42, VERSION},
    page_text{3, 5, "Encodes a file into a second file of the same length, byte for byte."},
    page_text{4, 11, "Run it again on the result with the same key to decode it."},
    page_text{7, 3, "USAGE:    VELMIX  [INPUT FILE]  [OUTPUT FILE]  <KEY FILE>"},
    page_text{10, 2, "To decode a file, use the same password (or \"Key File\") that you used to"},
    page_text{11, 2, "encode it. (The program knows whether to encode or decode a file.)"},
    page_text{13, 2, "If you don't specify a \"Key File\" in the command line, then the program"},
    page_text{14, 2, "will prompt you to enter a password.  You may use multi-word passwords if"},
    page_text{15, 2, "you wish.  (A password is simply a random string of characters used by the"},
    page_text{16, 2, "program to encrypt the file.)"},
    page_text{18, 2, "If a \"Key File\" is specified in the command line, then the contents of"},
    page_text{19, 2, "the \"Key File\" will be used as the password."},
    page_text{21, 2, "NOTE: The longer the password, the harder it is to break the code!  If"},
    page_text{22, 4, "your password is longer than the file being encrypted then the code is"},
    page_text{23, 4, "IMPOSSIBLE to break!   (This is a mathimatical fact!)"},
    page_text{24, 31, "PRESS ANY KEY"},
};

constexpr std::array<page_row, PAGE_ROWS> build_usage_page() {
  std::array<page_row, PAGE_ROWS> page{};
  for (std::size_t row = 1; row <= PAGE_ROWS; ++row) {
    char left = SIDE, fill = ' ', right = SIDE;
    if (row == 1) {
      left = TOP_LEFT, fill = DOUBLE_LINE, right = TOP_RIGHT;
    } else if (row == PAGE_ROWS) {
      left = BOTTOM_LEFT, fill = DOUBLE_LINE, right = BOTTOM_RIGHT;
    } else if (row == FIRST_DIVIDER || row == SECOND_DIVIDER) {
      left = DIVIDER_LEFT, fill = SINGLE_LINE, right = DIVIDER_RIGHT;
    }
    page_row& slot = page[row - 1];
    slot[0] = left;
    for (std::size_t column = 1; column < PAGE_WIDTH - 1; ++column) slot[column] = fill;
    slot[PAGE_WIDTH - 1] = right;
    // The last row ends without a newline so that the screen never scrolls.
    slot[PAGE_WIDTH] = row == PAGE_ROWS ? '\0' : '\n';
    // show_usage measures a row with strlen, so it must end in a zero: 79 bytes are written for a
    // row with its newline, 78 for the last.
    slot[PAGE_WIDTH + 1] = '\0';
  }
  // Must come after the frame loop, whose fill would otherwise wipe out the texts.
  for (const page_text& line : page_texts) {
    for (std::size_t i = 0; i < line.text.size(); ++i)
      page[line.row - 1][line.column + i] = line.text[i];
  }
  return page;
}

// Checks columns only: column + size is one past the last character, so 77 still fits and 78 would
// overwrite the right side. A row outside 1 to 25 indexes past the array, which already stops the
// compile-time build.
constexpr bool texts_fit() {
  for (const page_text& line : page_texts)
    if (line.column < 1 || line.column + line.text.size() > PAGE_WIDTH - 1) return false;
  return true;
}
static_assert(texts_fit(), "every text lies inside the frame");

}  // namespace

// The extern declaration in front/front.hpp gives this constant external linkage; without that
// include it would be private to this source and show_usage would not link.
constexpr std::array<page_row, PAGE_ROWS> usage_page = build_usage_page();

}  // namespace front
