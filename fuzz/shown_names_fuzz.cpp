// Names as messages show them, in several locales, against the README's
// rule: a shown name holds only what the locale can print, each character
// it cannot print and each byte that is no character in it being '?', so
// that it holds no control byte of the locale; and a name the locale can
// print is shown unchanged.
//
// The input: one byte that picks the locale, then the name, up to its
// first zero byte. A locale this machine lacks is skipped (tools/deps
// --fuzz makes them).
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "broken_rule.hpp"
#include "platform/console.hpp"
#include "platform/names.hpp"

namespace {

// Which bytes, standing alone, are control characters: C0 and DEL in every
// locale; C1 (0x80 to 0x9F) too where a byte is a character of its own in
// that range.
enum class c1_bytes { controls, other };

struct locale_case {
  const char* name;
  bool utf8;
  c1_bytes high;
};

constexpr std::array<locale_case, 8> LOCALES = {{
    {"C", false, c1_bytes::other},  // every byte above 0x7F is no character
    {"C.UTF-8", true, c1_bytes::other},
    {"en_US.UTF-8", true, c1_bytes::other},
    {"en_US.ISO-8859-1", false, c1_bytes::controls},
    {"ru_RU.KOI8-R", false, c1_bytes::other},  // 0x80 to 0x9F draw boxes
    {"zh_CN.GB18030", false, c1_bytes::other},
    {"ja_JP.EUC-JP", false, c1_bytes::other},
    {"zh_TW.BIG5", false, c1_bytes::other},
}};

std::array<bool, LOCALES.size()> present{};
int screen = -1;

void start() {
  // The program's own choice of locale comes first, once, as in a run.
  (void)platform::console_charset();
  for (std::size_t i = 0; i < LOCALES.size(); ++i)
    present[i] = std::setlocale(LC_CTYPE, LOCALES[i].name) != nullptr;
  // Messages go to standard output: a file of the target's own.
  screen = memfd_create("velmix-fuzz-screen", MFD_CLOEXEC);
  if (screen < 0 || dup2(screen, STDOUT_FILENO) < 0)
    fuzz::broken_rule("the harness could not take standard output");
}

std::string written() {
  struct stat status {};
  if (fstat(screen, &status) != 0) fuzz::broken_rule("the harness could not read the screen");
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  if (pread(screen, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    fuzz::broken_rule("the harness could not read the screen");
  if (ftruncate(screen, 0) != 0 || lseek(screen, 0, SEEK_SET) != 0)
    fuzz::broken_rule("the harness could not clear the screen");
  return text;
}

// Whether every character of `text` is one the locale prints, read from
// its first byte.
bool all_printable(const std::string& text) {
  std::mbstate_t state{};
  for (std::size_t at = 0; at < text.size();) {
    wchar_t character = 0;
    std::size_t length = std::mbrtowc(&character, text.data() + at, text.size() - at, &state);
    if (length == 0 || length > text.size() - at) return false;
    if (std::iswprint(static_cast<std::wint_t>(character)) == 0) return false;
    at += length;
  }
  return true;
}

// UTF-8's C1 controls, U+0080 to U+009F, are C2 80 to C2 9F.
bool has_utf8_c1(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) == 0xC2 &&
        (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80)
      return true;
  return false;
}

void report(const char* locale, const std::string& name, const std::string& shown,
            const char* rule) {
  fuzz::broken_rule(rule, std::string("in ") + locale + " the name [" + fuzz::hex(name) +
                              "] is shown as [" + fuzz::hex(shown) + "]");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (screen < 0) start();
  if (size < 1) return 0;
  std::size_t pick = data[0] % LOCALES.size();
  if (!present[pick]) return 0;
  const locale_case& locale = LOCALES[pick];
  std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  name.resize(std::strlen(name.c_str()));

  if (std::setlocale(LC_CTYPE, locale.name) == nullptr)
    fuzz::broken_rule("the harness could not set the locale");
  if (platform::write_name(name.c_str()) != 0) fuzz::broken_rule("the name is written");
  std::string shown = written();

  for (unsigned char byte : shown) {
    if (byte < 0x20 || byte == 0x7F)
      report(locale.name, name, shown, "no C0 control or DEL is shown");
    if (locale.high == c1_bytes::controls && byte >= 0x80 && byte <= 0x9F)
      report(locale.name, name, shown, "no C1 control is shown");
    if (std::strcmp(locale.name, "C") == 0 && byte > 0x7F)
      report(locale.name, name, shown, "in the C locale no byte above 0x7F is shown");
  }
  if (locale.utf8 && has_utf8_c1(shown))
    report(locale.name, name, shown, "no C1 control is shown in UTF-8");
  if (!all_printable(shown))
    report(locale.name, name, shown, "the shown name is all printable characters");
  if (all_printable(name) && shown != name)
    report(locale.name, name, shown, "a printable name is shown unchanged");
  if (shown.size() > name.size())
    report(locale.name, name, shown, "a shown name is never longer than the name");
  return 0;
}
