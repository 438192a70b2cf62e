// The screen of an 80-column, 25-row terminal, drawn from the bytes written
// to it.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "support.hpp"

namespace support {
namespace {

// Turns a byte stream into a grid of cells plus a cursor, so that a test can compare what a user
// would see instead of raw output. Incoming bytes join any unfinished tail from the call before,
// are cut into whole tokens (a character, a control byte or an escape sequence), and each token
// either writes a cell, moves the cursor, erases or is ignored. Escape sequences it has no drawing
// rule for are kept in a list, which the printed form of the screen shows. All state lives in the
// screen passed in, so output may arrive in pieces of any size.
constexpr char ESC = '\033';
constexpr int TAB = 8;

void blank_row(screen& shown, int row) { shown.cells[row].fill(U' '); }

// The cursor one row down, the rows scrolled up at the bottom.
void line_feed(screen& shown) {
  if (shown.row + 1 < SCREEN_ROWS) {
    ++shown.row;
    return;
  }
  // The rotation brings the top row to the bottom, where it must be blanked, or its old text would
  // show again as the newest line. The column is left alone: only a carriage return or a cursor
  // move resets it.
  std::rotate(shown.cells.begin(), shown.cells.begin() + 1, shown.cells.end());
  blank_row(shown, SCREEN_ROWS - 1);
}

void put(screen& shown, char32_t character) {
  // As a terminal does: the line wraps when a character follows one written
  // in the last column, not at once.
  if (shown.wrap_pending) {
    shown.column = 0;
    line_feed(shown);
    shown.wrap_pending = false;
  }
  shown.cells[shown.row][shown.column] = character;
  if (shown.column + 1 < SCREEN_COLUMNS)
    ++shown.column;
  else
    shown.wrap_pending = true;
}

// Blanks the cells from `from` up to but not including `to`; the cursor stays where it is.
void erase(screen& shown, int row, int from, int to) {
  for (int column = from; column < to; ++column) shown.cells[row][column] = U' ';
}

int clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }

// Positions outside the screen stop at its edge and never scroll. Any explicit move also drops a
// pending wrap, so the next character lands in the cell moved to.
void move_to(screen& shown, int row, int column) {
  shown.row = clamp(row, 0, SCREEN_ROWS - 1);
  shown.column = clamp(column, 0, SCREEN_COLUMNS - 1);
  shown.wrap_pending = false;
}

// One control sequence, ESC [ PARAMETERS FINAL.
void control_sequence(screen& shown, std::string_view sequence) {
  // The token is at least ESC, [ and a final byte, so the length cannot go below zero. ESC [ 2;5H
  // has six bytes: the body is the three bytes 2;5, and the cursor goes to row 1, column 4 counted
  // from zero.
  std::string_view body = sequence.substr(2, sequence.size() - 3);
  char final = sequence.back();
  bool is_private = !body.empty() && (body[0] == '?' || body[0] == '>' || body[0] == '=');
  if (is_private) body.remove_prefix(1);
  std::vector<int> numbers;
  // -1 marks a parameter with no digits, so ;5 gives -1 and 5.
  int number = -1;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      number = (number < 0 ? 0 : number * 10) + (c - '0');
    } else if (c == ';') {
      numbers.push_back(number);
      number = -1;
    }
  }
  // The last parameter has no semicolon after it. Adding it here also means the list is never
  // empty, which the selector relies on when it reads the first entry.
  numbers.push_back(number);
  // A parameter left out (or 0 where a count is meant) is its default.
  auto count = [&](std::size_t at) {
    return at < numbers.size() && numbers[at] > 0 ? numbers[at] : 1;
  };
  auto selector = [&] { return numbers[0] < 0 ? 0 : numbers[0]; };
  if (is_private) {
    // Modes such as the cursor's visibility (?25h, ?25l) draw nothing.
    if (final != 'h' && final != 'l') shown.unknown.emplace_back(sequence);
    return;
  }
  switch (final) {
    case 'H':
    case 'f': move_to(shown, count(0) - 1, count(1) - 1); break;
    case 'A': move_to(shown, shown.row - count(0), shown.column); break;
    case 'B': move_to(shown, shown.row + count(0), shown.column); break;
    case 'C': move_to(shown, shown.row, shown.column + count(0)); break;
    case 'D': move_to(shown, shown.row, shown.column - count(0)); break;
    case 'E': move_to(shown, shown.row + count(0), 0); break;
    case 'F': move_to(shown, shown.row - count(0), 0); break;
    case 'G': move_to(shown, shown.row, count(0) - 1); break;
    case 'd': move_to(shown, count(0) - 1, shown.column); break;
    case 'K':
      if (selector() == 0) erase(shown, shown.row, shown.column, SCREEN_COLUMNS);
      // The cursor's own cell is erased too, hence the + 1. The column is at most the last one,
      // even with a wrap pending, so the end stays within the row.
      if (selector() == 1) erase(shown, shown.row, 0, shown.column + 1);
      if (selector() == 2) erase(shown, shown.row, 0, SCREEN_COLUMNS);
      break;
    case 'J':
      if (selector() == 0) {
        erase(shown, shown.row, shown.column, SCREEN_COLUMNS);
        for (int row = shown.row + 1; row < SCREEN_ROWS; ++row) blank_row(shown, row);
      } else if (selector() == 1) {
        for (int row = 0; row < shown.row; ++row) blank_row(shown, row);
        erase(shown, shown.row, 0, shown.column + 1);
      } else {
        for (int row = 0; row < SCREEN_ROWS; ++row) blank_row(shown, row);
      }
      break;
    case 'X':
      erase(shown, shown.row, shown.column, std::min(SCREEN_COLUMNS, shown.column + count(0)));
      break;
    // Colours and other renditions draw nothing.
    case 'm': break;
    default: shown.unknown.emplace_back(sequence);
  }
}

// The length of the sequence or character at the start of `bytes`, or 0
// when the bytes so far end before it does.
std::size_t next_length(std::string_view bytes) {
  // Needs at least one byte; the loop in draw sees to that.
  auto first = static_cast<unsigned char>(bytes[0]);
  if (first == static_cast<unsigned char>(ESC)) {
    if (bytes.size() < 2) return 0;
    if (bytes[1] == '[') {
      for (std::size_t i = 2; i < bytes.size(); ++i)
        if (bytes[i] >= 0x40 && bytes[i] <= 0x7E) return i + 1;
      return 0;
    }
    if (bytes[1] == ']') {
      // An operating system command (the window's title): up to BEL or ST.
      for (std::size_t i = 2; i < bytes.size(); ++i) {
        if (bytes[i] == '\a') return i + 1;
        // An ESC that is the last byte so far may be the first half of ST, so the command counts
        // as unfinished until the next byte comes.
        if (bytes[i] == ESC && i + 1 < bytes.size() && bytes[i + 1] == '\\') return i + 2;
      }
      return 0;
    }
    return 2;
  }
  // The lead byte of a UTF-8 character tells its length: 0xE2 is below 0xF0 but not below 0xE0, so
  // three bytes.
  std::size_t length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
  return bytes.size() >= length ? length : 0;
}

char32_t decoded(std::string_view character) {
  auto first = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return first;
  // The mask keeps the lead byte's payload bits: 0x0F for three bytes. E2 82 AC gives 2, then
  // 0x82, then 0x20AC.
  char32_t code = first & (0x7F >> character.size());
  for (std::size_t i = 1; i < character.size(); ++i)
    code = (code << 6) | (static_cast<unsigned char>(character[i]) & 0x3F);
  return code;
}

void take(screen& shown, std::string_view token) {
  char first = token[0];
  if (first == ESC) {
    if (token[1] == '[') {
      control_sequence(shown, token);
    } else if (token[1] == '7') {
      shown.saved_row = shown.row;
      shown.saved_column = shown.column;
    } else if (token[1] == '8') {
      move_to(shown, shown.saved_row, shown.saved_column);
    } else if (token[1] != ']') {
      shown.unknown.emplace_back(token);
    }
    return;
  }
  switch (first) {
    case '\r':
      shown.column = 0;
      shown.wrap_pending = false;
      return;
    case '\n': line_feed(shown); return;
    case '\b': move_to(shown, shown.row, shown.column - 1); return;
    // To the next multiple of eight: from column 10 to 16. From column 75 the sum is 80, which
    // move_to holds at 79.
    case '\t': move_to(shown, shown.row, (shown.column / TAB + 1) * TAB); return;
    case '\a': ++shown.bells; return;
    default: break;
  }
  // The remaining control bytes take no cell. The cast matters where char is signed: lead bytes of
  // longer characters would be negative and be dropped here.
  if (static_cast<unsigned char>(first) < 0x20 || first == 0x7F) return;
  put(shown, decoded(token));
}

void append_utf8(std::string& text, char32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

screen::screen() {
  for (auto& line : cells) line.fill(U' ');
}

void draw(screen& shown, const std::string& bytes) {
  shown.partial += bytes;
  std::string_view rest = shown.partial;
  while (!rest.empty()) {
    std::size_t length = next_length(rest);
    if (length == 0) break;
    take(shown, rest.substr(0, length));
    rest.remove_prefix(length);
  }
  // `rest` is a view into `partial`, so the tail is copied into a new string before `partial` is
  // replaced.
  shown.partial = std::string(rest);
}

std::vector<std::string> rows_of(const screen& shown) {
  std::vector<std::string> rows;
  for (const auto& cells : shown.cells) {
    std::string row;
    for (char32_t cell : cells) append_utf8(row, cell);
    // A blank row finds nothing, and npos + 1 wraps to 0, so the whole row is erased to an empty
    // string. Blanks the program wrote at a row's end are cut like untouched cells.
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

std::string shown_rows(const screen& shown) {
  std::string text;
  int number = 0;
  for (const std::string& row : rows_of(shown)) {
    std::string label = std::to_string(++number);
    // Pads the number to three places so that the bars line up; this holds for up to 999 rows.
    text.append(3 - label.size(), ' ');
    text += label;
    text += " |";
    text += row;
    text += '\n';
  }
  text += "cursor at row " + std::to_string(shown.row + 1) + ", column " +
          std::to_string(shown.column + 1) + "\n";
  // Every entry starts with the ESC byte, which is replaced by the word to keep the message from
  // acting on the terminal that prints it.
  for (const std::string& sequence : shown.unknown)
    text += "not drawn: ESC" + sequence.substr(1) + "\n";
  return text;
}

}  // namespace support
