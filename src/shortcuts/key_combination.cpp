// Printing and parsing of shortcuts, with the table of keys that can be chosen.
#include "shortcuts/key_combination.hpp"

#include <array>
#include <initializer_list>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/unicode.hpp"
#include "shortcuts/text.hpp"

namespace tellarine::shortcuts {
namespace {

constexpr std::array KEY_NAMES = {
#define TELLARINE_KEY_NAME(name) std::string_view{#name},
    TELLARINE_KEY_CODES(TELLARINE_KEY_NAME)
#undef TELLARINE_KEY_NAME
};

const std::string_view UNSUPPORTED = "Choose a supported keyboard shortcut.";

// Word (in upper case) -> modifier bit.
const std::unordered_map<std::string, std::uint16_t>& modifier_words() {
  static const std::unordered_map<std::string, std::uint16_t> words = {
      {"SHIFT", modifier::SHIFT},
      {"CONTROL", modifier::CONTROL},
      {"CTRL", modifier::CONTROL},
      {"ALT", modifier::ALT},
      {"OPTION", modifier::ALT},
      {"SUPER", modifier::SUPER},
      {"CMD", modifier::SUPER},
      {"COMMAND", modifier::SUPER},
      {"CMDORCTRL", modifier::SUPER},
      {"CMDORCONTROL", modifier::SUPER},
      {"COMMANDORCTRL", modifier::SUPER},
      {"COMMANDORCONTROL", modifier::SUPER},
  };
  return words;
}

struct ChoosableKey {
  Key key;
  std::vector<std::string> other_spellings;  // upper case
};

std::vector<ChoosableKey> make_choosable_keys() {
  std::vector<ChoosableKey> keys;
  const auto add_range = [&](Key first, int count, const std::string& prefix, char first_character) {
    for (int i = 0; i < count; ++i) {
      keys.push_back({static_cast<Key>(static_cast<int>(first) + i),
                      {prefix + static_cast<char>(first_character + i)}});
    }
  };
  add_range(Key::KeyA, 26, "", 'A');
  add_range(Key::Digit0, 10, "", '0');
  add_range(Key::Numpad0, 10, "NUM", '0');
  const std::initializer_list<ChoosableKey> listed = {
      {Key::Backquote, {"`"}},
      {Key::Backslash, {"\\"}},
      {Key::BracketLeft, {"["}},
      {Key::BracketRight, {"]"}},
      {Key::Comma, {","}},
      {Key::Equal, {"="}},
      {Key::Minus, {"-"}},
      {Key::Period, {"."}},
      {Key::Quote, {"'"}},
      {Key::Semicolon, {";"}},
      {Key::Slash, {"/"}},
      {Key::ArrowUp, {"UP"}},
      {Key::ArrowDown, {"DOWN"}},
      {Key::ArrowLeft, {"LEFT"}},
      {Key::ArrowRight, {"RIGHT"}},
      {Key::Escape, {"ESC"}},
      {Key::Pause, {"PAUSEBREAK"}},
      {Key::NumpadAdd, {"NUMADD", "NUMPADPLUS", "NUMPLUS"}},
      {Key::NumpadDecimal, {"NUMDECIMAL"}},
      {Key::NumpadDivide, {"NUMDIVIDE"}},
      {Key::NumpadEnter, {"NUMENTER"}},
      {Key::NumpadEqual, {"NUMEQUAL"}},
      {Key::NumpadMultiply, {"NUMMULTIPLY"}},
      {Key::NumpadSubtract, {"NUMSUBTRACT"}},
      {Key::AudioVolumeUp, {"VOLUMEUP"}},
      {Key::AudioVolumeDown, {"VOLUMEDOWN"}},
      {Key::AudioVolumeMute, {"VOLUMEMUTE"}},
      {Key::MediaTrackPrevious, {"MEDIATRACKPREV"}},
      {Key::Backspace, {}},
      {Key::CapsLock, {}},
      {Key::Enter, {}},
      {Key::Space, {}},
      {Key::Tab, {}},
      {Key::Delete, {}},
      {Key::End, {}},
      {Key::Home, {}},
      {Key::Insert, {}},
      {Key::PageDown, {}},
      {Key::PageUp, {}},
      {Key::NumLock, {}},
      {Key::PrintScreen, {}},
      {Key::ScrollLock, {}},
      {Key::MediaPlay, {}},
      {Key::MediaPause, {}},
      {Key::MediaPlayPause, {}},
      {Key::MediaStop, {}},
      {Key::MediaTrackNext, {}},
  };
  keys.insert(keys.end(), listed);
  // F1 to F24, by their printed names only.
  for (int i = 0; i < 12; ++i) {
    keys.push_back({static_cast<Key>(static_cast<int>(Key::F1) + i), {}});
    keys.push_back({static_cast<Key>(static_cast<int>(Key::F13) + i), {}});
  }
  return keys;
}

const std::vector<ChoosableKey>& choosable_keys() {
  static const std::vector<ChoosableKey> keys = make_choosable_keys();
  return keys;
}

std::vector<Key> make_supported_keys() {
  std::vector<Key> keys;
  for (const auto& choosable : choosable_keys()) keys.push_back(choosable.key);
  return keys;
}

// Every accepted spelling (in upper case) -> key, printed names included.
const std::unordered_map<std::string, Key>& key_spellings() {
  static const std::unordered_map<std::string, Key> spellings = [] {
    std::unordered_map<std::string, Key> map;
    for (const auto& choosable : choosable_keys()) {
      map.emplace(to_upper_for_comparison(key_name(choosable.key)), choosable.key);
      for (const auto& spelling : choosable.other_spellings) map.emplace(spelling, choosable.key);
    }
    return map;
  }();
  return spellings;
}

std::optional<Key> find_key(const std::string& upper) {
  auto found = key_spellings().find(upper);
  if (found == key_spellings().end()) return std::nullopt;
  return found->second;
}

}  // namespace

const std::vector<Key>& supported_keys() {
  static const std::vector<Key> keys = make_supported_keys();
  return keys;
}

std::string_view key_name(Key key) { return KEY_NAMES.at(static_cast<std::size_t>(key)); }

std::string to_string(const KeyCombination& combination) {
  std::string printed;
  if (combination.modifiers & modifier::SHIFT) printed += "shift+";
  if (combination.modifiers & modifier::CONTROL) printed += "control+";
  if (combination.modifiers & modifier::ALT) printed += "alt+";
  if (combination.modifiers & modifier::SUPER) printed += "super+";
  printed += key_name(combination.key);
  return printed;
}

Result<KeyCombination> parse_shortcut(std::string_view text) {
  const Failure refused{std::string(UNSUPPORTED)};
  text = unicode::trim_white_space(text);

  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    tokens.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  if (tokens.size() == 1) {
    auto key = find_key(to_upper_for_comparison(tokens.front()));
    if (!key) return refused;
    return KeyCombination{0, *key};
  }

  std::uint16_t modifiers = 0;
  std::optional<Key> key;
  for (auto token : tokens) {
    token = unicode::trim_white_space(token);
    if (token.empty() || key) return refused;
    const std::string upper = to_upper_for_comparison(token);
    if (auto word = modifier_words().find(upper); word != modifier_words().end()) {
      modifiers |= word->second;
      continue;
    }
    key = find_key(upper);
    if (!key) return refused;
  }
  if (!key) return refused;
  return KeyCombination{modifiers, *key};
}

platform::Hotkey to_hotkey(const KeyCombination& combination) {
  return platform::Hotkey{combination.modifiers, std::string(key_name(combination.key)), combination.id};
}

}  // namespace tellarine::shortcuts
