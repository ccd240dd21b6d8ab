// The text form of shortcuts: parsing every accepted spelling, refusing the
// rest with the one message, and printing that parses back to the same value.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "shortcuts/key_combination.hpp"

namespace tellarine::shortcuts {
namespace {

struct ParseCase {
  const char* name;
  std::string text;
  std::optional<std::string> printed;  // std::nullopt: refused
};

void check(const ParseCase& row) {
  SCOPED_TRACE(row.name);
  auto parsed = parse_shortcut(row.text);
  if (!row.printed) {
    ASSERT_FALSE(parsed.ok()) << to_string(parsed.value());
    EXPECT_EQ(parsed.message(), "Choose a supported keyboard shortcut.");
    return;
  }
  ASSERT_TRUE(parsed.ok()) << parsed.message();
  EXPECT_EQ(to_string(parsed.value()), *row.printed);
}

TEST(ParseShortcut, CombinationsOfModifiersAndKeys) {
  const ParseCase rows[] = {
      {"key alone", "F5", "F5"},
      {"blanks around tokens and text", "  Super + Shift + Space  ", "shift+super+Space"},
      {"short words in lower case", "cmd+ctrl+k", "control+super+KeyK"},
      {"option is alt", "Option+Digit1", "alt+Digit1"},
      {"repeated modifier", "Shift+Shift+A", "shift+KeyA"},
      {"all modifiers print in fixed order", "Super+Control+Alt+Shift+KeyD", "shift+control+alt+super+KeyD"},
      {"window pick", "Super+Control+Alt+Shift+Numpad7", "shift+control+alt+super+Numpad7"},
      {"printed form", "shift+super+Space", "shift+super+Space"},
      {"upper case", "SHIFT+SUPER+SPACE", "shift+super+Space"},
      {"mixed case key name", "aLt+kEyZ", "alt+KeyZ"},
      {"tabs, line feeds and Unicode blanks", "\t\u00A0Shift +\u3000A\n", "shift+KeyA"},
      {"trailing line feed", "control+alt+KeyK\n", "control+alt+KeyK"},
      {"dotless i upper-cases to I", "alt+\u0131", "alt+KeyI"},
  };
  for (const auto& row : rows) check(row);
}

TEST(ParseShortcut, EveryModifierWord) {
  const ParseCase rows[] = {
      {"SHIFT", "shift+A", "shift+KeyA"},
      {"CONTROL", "control+A", "control+KeyA"},
      {"CTRL", "Ctrl+A", "control+KeyA"},
      {"ALT", "ALT+A", "alt+KeyA"},
      {"OPTION", "option+A", "alt+KeyA"},
      {"SUPER", "Super+A", "super+KeyA"},
      {"CMD", "Cmd+A", "super+KeyA"},
      {"COMMAND", "Command+A", "super+KeyA"},
      {"CMDORCTRL", "CmdOrCtrl+A", "super+KeyA"},
      {"CMDORCONTROL", "CmdOrControl+A", "super+KeyA"},
      {"COMMANDORCTRL", "CommandOrCtrl+A", "super+KeyA"},
      {"COMMANDORCONTROL", "CommandOrControl+A", "super+KeyA"},
  };
  for (const auto& row : rows) check(row);
}

TEST(ParseShortcut, EveryOtherKeySpelling) {
  const ParseCase rows[] = {
      {"letter", "q", "KeyQ"},
      {"digit", "shift+7", "shift+Digit7"},
      {"backquote", "`", "Backquote"},
      {"backslash", "ctrl+\\", "control+Backslash"},
      {"bracket left", "[", "BracketLeft"},
      {"bracket right", "]", "BracketRight"},
      {"comma", ",", "Comma"},
      {"equal", "=", "Equal"},
      {"minus", "alt+-", "alt+Minus"},
      {"period", ".", "Period"},
      {"quote", "'", "Quote"},
      {"semicolon", ";", "Semicolon"},
      {"slash", "/", "Slash"},
      {"up", "up", "ArrowUp"},
      {"down", "Down", "ArrowDown"},
      {"left", "LEFT", "ArrowLeft"},
      {"right", "right", "ArrowRight"},
      {"esc", "esc", "Escape"},
      {"pausebreak", "PauseBreak", "Pause"},
      {"num0", "num0", "Numpad0"},
      {"num9", "Num9", "Numpad9"},
      {"numadd", "numadd", "NumpadAdd"},
      {"numpadplus", "NumpadPlus", "NumpadAdd"},
      {"numplus", "numplus", "NumpadAdd"},
      {"numdecimal", "numdecimal", "NumpadDecimal"},
      {"numdivide", "numdivide", "NumpadDivide"},
      {"numenter", "numenter", "NumpadEnter"},
      {"numequal", "numequal", "NumpadEqual"},
      {"nummultiply", "nummultiply", "NumpadMultiply"},
      {"numsubtract", "numsubtract", "NumpadSubtract"},
      {"volumeup", "VolumeUp", "AudioVolumeUp"},
      {"volumedown", "volumedown", "AudioVolumeDown"},
      {"volumemute", "volumemute", "AudioVolumeMute"},
      {"mediatrackprev", "MediaTrackPrev", "MediaTrackPrevious"},
      {"printed name only key", "mediaplaypause", "MediaPlayPause"},
      {"last function key", "f24", "F24"},
  };
  for (const auto& row : rows) check(row);
}

TEST(ParseShortcut, Refusals) {
  const ParseCase rows[] = {
      {"modifier alone", "Shift", std::nullopt},
      {"empty last token", "Shift+", std::nullopt},
      {"empty first token", "+A", std::nullopt},
      {"empty middle token", "Shift++A", std::nullopt},
      {"blank token", "Shift+ +A", std::nullopt},
      {"plus alone", "+", std::nullopt},
      {"empty text", "", std::nullopt},
      {"blank text", " \t\n", std::nullopt},
      {"two keys", "A+B", std::nullopt},
      {"modifier after the key", "KeyA+Shift", std::nullopt},
      {"no key", "Shift+Control", std::nullopt},
      {"key outside the table", "Control+F25", std::nullopt},
      {"IntlBackslash", "IntlBackslash", std::nullopt},
      {"ContextMenu", "ContextMenu", std::nullopt},
      {"NumpadComma", "NumpadComma", std::nullopt},
      {"a modifier key as key", "ShiftLeft", std::nullopt},
      {"unknown modifier word", "Meta+A", std::nullopt},
      {"blank inside a single token", "Key A", std::nullopt},
      {"not UTF-8", "Shift+\xff", std::nullopt},
  };
  for (const auto& row : rows) check(row);
}

TEST(KeyCombination, DefaultShortcut) {
  EXPECT_EQ(to_string(DEFAULT_SHORTCUT), "shift+super+Space");
  EXPECT_EQ(DEFAULT_SHORTCUT.id, 0x2200003Eu);
  auto parsed = parse_shortcut("shift+super+Space");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value(), DEFAULT_SHORTCUT);
}

TEST(KeyCombination, IdHoldsModifiersAboveKeyNumber) {
  auto parsed = parse_shortcut("control+alt+Escape");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().id >> 16, 0x9u);
  EXPECT_EQ(parsed.value().id & 0xFFFF, static_cast<std::uint32_t>(Key::Escape));
  EXPECT_NE(parse_shortcut("alt+Escape").value().id, parsed.value().id);
}

// Every key of the table with every set of modifiers prints to a text that
// parses back to the same combination, and no two of them share an id.
TEST(KeyCombination, PrintThenParseGivesTheSameCombination) {
  std::set<std::uint32_t> ids;
  for (Key key : supported_keys()) {
    for (std::uint16_t set = 0; set < 16; ++set) {
      std::uint16_t modifiers = 0;
      if (set & 1) modifiers |= modifier::SHIFT;
      if (set & 2) modifiers |= modifier::CONTROL;
      if (set & 4) modifiers |= modifier::ALT;
      if (set & 8) modifiers |= modifier::SUPER;
      const KeyCombination combination{modifiers, key};
      const std::string printed = to_string(combination);
      SCOPED_TRACE(printed);
      auto parsed = parse_shortcut(printed);
      ASSERT_TRUE(parsed.ok());
      EXPECT_EQ(parsed.value(), combination);
      EXPECT_TRUE(ids.insert(combination.id).second);
    }
  }
}

}  // namespace
}  // namespace tellarine::shortcuts
