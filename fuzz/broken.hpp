// How a fuzz target reports a broken invariant: what broke and the text that
// broke it on standard error, then an abort, which libFuzzer records as a
// crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tellarine::fuzz {

[[noreturn]] inline void broken(const char* what, std::string_view text = {}) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace tellarine::fuzz
