// How a target reports an input that breaks one of its rules: what it saw,
// the rule, then an abort, which libFuzzer takes for a finding (it keeps the
// input) and a replay for a failure.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void broken_rule(const char* rule, const std::string& seen = "") {
  std::string text = seen.empty() ? "" : seen + "\n";
  text += "broken rule: ";
  text += rule;
  text += '\n';
  (void)std::fputs(text.c_str(), stderr);
  std::abort();
}

inline void check(bool kept, const char* rule) {
  if (!kept) broken_rule(rule);
}

// "1B 5B 32" for ESC [ 2.
inline std::string hex(std::string_view bytes) {
  constexpr std::string_view DIGITS = "0123456789ABCDEF";
  std::string text;
  for (unsigned char byte : bytes) {
    if (!text.empty()) text += ' ';
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 0xF];
  }
  return text;
}

}  // namespace fuzz
