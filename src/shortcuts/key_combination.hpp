// The push-to-talk shortcut as a value, and its text form: the form the window
// shows and sends, the saved file holds and the shortcut messages quote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/hotkeys.hpp"

namespace tellarine::shortcuts {

// Every W3C KeyboardEvent.code value, in the order of that list, followed by
// the function and media keys that the list leaves out. A key's number is its
// position here and is part of every combination's id, so the order must
// never change; only the keys in the parser's table can be chosen.
#define TELLARINE_KEY_CODES(X)                                                                  \
  X(Backquote) X(Backslash) X(BracketLeft) X(BracketRight) X(Comma)                             \
  X(Digit0) X(Digit1) X(Digit2) X(Digit3) X(Digit4) X(Digit5) X(Digit6) X(Digit7) X(Digit8)     \
  X(Digit9) X(Equal) X(IntlBackslash) X(IntlRo) X(IntlYen)                                      \
  X(KeyA) X(KeyB) X(KeyC) X(KeyD) X(KeyE) X(KeyF) X(KeyG) X(KeyH) X(KeyI) X(KeyJ) X(KeyK)       \
  X(KeyL) X(KeyM) X(KeyN) X(KeyO) X(KeyP) X(KeyQ) X(KeyR) X(KeyS) X(KeyT) X(KeyU) X(KeyV)       \
  X(KeyW) X(KeyX) X(KeyY) X(KeyZ)                                                               \
  X(Minus) X(Period) X(Quote) X(Semicolon) X(Slash)                                             \
  X(AltLeft) X(AltRight) X(Backspace) X(CapsLock) X(ContextMenu) X(ControlLeft)                 \
  X(ControlRight) X(Enter) X(MetaLeft) X(MetaRight) X(ShiftLeft) X(ShiftRight) X(Space) X(Tab)  \
  X(Convert) X(KanaMode) X(Lang1) X(Lang2) X(Lang3) X(Lang4) X(Lang5) X(NonConvert)             \
  X(Delete) X(End) X(Help) X(Home) X(Insert) X(PageDown) X(PageUp)                              \
  X(ArrowDown) X(ArrowLeft) X(ArrowRight) X(ArrowUp)                                            \
  X(NumLock) X(Numpad0) X(Numpad1) X(Numpad2) X(Numpad3) X(Numpad4) X(Numpad5) X(Numpad6)       \
  X(Numpad7) X(Numpad8) X(Numpad9) X(NumpadAdd) X(NumpadBackspace) X(NumpadClear)               \
  X(NumpadClearEntry) X(NumpadComma) X(NumpadDecimal) X(NumpadDivide) X(NumpadEnter)            \
  X(NumpadEqual) X(NumpadHash) X(NumpadMemoryAdd) X(NumpadMemoryClear) X(NumpadMemoryRecall)    \
  X(NumpadMemoryStore) X(NumpadMemorySubtract) X(NumpadMultiply) X(NumpadParenLeft)             \
  X(NumpadParenRight) X(NumpadStar) X(NumpadSubtract)                                           \
  X(Escape) X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) X(F12)          \
  X(Fn) X(FnLock) X(PrintScreen) X(ScrollLock) X(Pause)                                         \
  X(BrowserBack) X(BrowserFavorites) X(BrowserForward) X(BrowserHome) X(BrowserRefresh)         \
  X(BrowserSearch) X(BrowserStop) X(Eject) X(LaunchApp1) X(LaunchApp2) X(LaunchMail)            \
  X(MediaPlayPause) X(MediaSelect) X(MediaStop) X(MediaTrackNext) X(MediaTrackPrevious)         \
  X(Power) X(Sleep) X(AudioVolumeDown) X(AudioVolumeMute) X(AudioVolumeUp) X(WakeUp)            \
  X(Hyper) X(Super) X(Turbo) X(Abort) X(Resume) X(Suspend) X(Again) X(Copy) X(Cut) X(Find)      \
  X(Open) X(Paste) X(Props) X(Select) X(Undo) X(Hiragana) X(Katakana) X(Unidentified)           \
  X(F13) X(F14) X(F15) X(F16) X(F17) X(F18) X(F19) X(F20) X(F21) X(F22) X(F23) X(F24)          \
  X(MediaPlay) X(MediaPause)

enum class Key : std::uint16_t {
#define TELLARINE_KEY_ENUMERATOR(name) name,
  TELLARINE_KEY_CODES(TELLARINE_KEY_ENUMERATOR)
#undef TELLARINE_KEY_ENUMERATOR
};

static_assert(static_cast<std::uint16_t>(Key::Space) == 62, "key numbers follow the W3C code list");

// The key's W3C code value, which is also its printed name ("KeyA", "Space").
std::string_view key_name(Key key);

// The keys a shortcut may use: those that `parse_shortcut` accepts.
const std::vector<Key>& supported_keys();

// Modifier bits, shared with the hotkey service.
namespace modifier {
inline constexpr std::uint16_t ALT = platform::hotkey_modifier::ALT;
inline constexpr std::uint16_t CONTROL = platform::hotkey_modifier::CONTROL;
inline constexpr std::uint16_t SHIFT = platform::hotkey_modifier::SHIFT;
inline constexpr std::uint16_t SUPER = platform::hotkey_modifier::SUPER;
}  // namespace modifier

// One shortcut: a plain value, copied freely. `id` is what the hotkey service
// reports with each press and release: the modifiers in the upper 16 bits and
// the key's number in the lower 16.
struct KeyCombination {
  std::uint16_t modifiers = 0;
  Key key = Key::Space;
  std::uint32_t id = 0;

  constexpr KeyCombination(std::uint16_t modifiers_in, Key key_in)
      : modifiers(modifiers_in),
        key(key_in),
        id((std::uint32_t{modifiers_in} << 16) | static_cast<std::uint16_t>(key_in)) {}

  friend constexpr bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

inline constexpr KeyCombination DEFAULT_SHORTCUT{modifier::SHIFT | modifier::SUPER, Key::Space};
static_assert(DEFAULT_SHORTCUT.id == 0x2200003E);

// The printed form: "shift+", "control+", "alt+", "super+" for each modifier
// held, in that order, then the key's name: "shift+super+Space", "F5".
std::string to_string(const KeyCombination& combination);

// Reads the text form, forgiving letter case, white space around the text and
// around each token, and the other spellings of keys and modifiers; every
// refusal is "Choose a supported keyboard shortcut.".
Result<KeyCombination> parse_shortcut(std::string_view text);

// The combination as the hotkey service takes it.
platform::Hotkey to_hotkey(const KeyCombination& combination);

}  // namespace tellarine::shortcuts
