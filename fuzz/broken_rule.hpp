// How a target reports an input that breaks one of its rules: a message,
// then an abort, which libFuzzer takes for a finding (it keeps the input)
// and a replay for a failure.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

[[noreturn]] inline void broken_rule(const char* rule) {
  std::fprintf(stderr, "broken rule: %s\n", rule);
  std::abort();
}

inline void check(bool kept, const char* rule) {
  if (!kept) broken_rule(rule);
}

}  // namespace fuzz
