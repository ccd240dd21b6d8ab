// The shortcut's text form: any combination of modifiers and supported key
// prints to a text that parses back to it, and any text that parses prints to
// a form that parses back to the same combination and prints the same.
// Input: two bytes choose a combination; the whole input is also parsed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "broken.hpp"
#include "shortcuts/key_combination.hpp"

namespace {

using tellarine::fuzz::broken;
using tellarine::shortcuts::KeyCombination;

void check_print_then_parse(const KeyCombination& combination) {
  const std::string printed = tellarine::shortcuts::to_string(combination);
  auto parsed = tellarine::shortcuts::parse_shortcut(printed);
  if (!parsed.ok()) broken("the printed form does not parse", printed);
  if (!(*parsed == combination)) broken("the printed form parses to another combination", printed);
  if (tellarine::shortcuts::to_string(*parsed) != printed) broken("the printed form changes when parsed", printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace modifier = tellarine::shortcuts::modifier;
  if (size >= 2) {
    const auto& keys = tellarine::shortcuts::supported_keys();
    std::uint16_t modifiers = 0;
    if (data[0] & 1) modifiers |= modifier::SHIFT;
    if (data[0] & 2) modifiers |= modifier::CONTROL;
    if (data[0] & 4) modifiers |= modifier::ALT;
    if (data[0] & 8) modifiers |= modifier::SUPER;
    check_print_then_parse(KeyCombination(modifiers, keys[data[1] % keys.size()]));
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tellarine::shortcuts::parse_shortcut(text);
  if (parsed.ok()) {
    check_print_then_parse(*parsed);
  } else if (parsed.message() != "Choose a supported keyboard shortcut.") {
    broken("a refusal with another message", parsed.message());
  }
  return 0;
}
