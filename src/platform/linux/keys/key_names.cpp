// Our key table in XKB terms, and its lookup in the running keymap. The names
// are those of the evdev key codes that X servers on Linux use; the media keys
// have no mnemonic there and carry their key code as name (I172 is the Linux
// key 164, KEY_PLAYPAUSE, plus 8).
#include "platform/linux/keys/key_names.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include <X11/XKBlib.h>
#include <X11/extensions/XKBstr.h>

namespace tellarine::platform::linux_desktop {
namespace {

// Names one row of keys: `codes[i]` gets the name `prefix` and i + 1
// in two digits (AD01, AD02, ...).
void add_row(std::unordered_map<std::string, std::string>& table, const char* prefix,
             std::initializer_list<const char*> codes) {
  int position = 0;
  for (const char* code : codes) {
    ++position;
    std::string name(prefix);
    name.append(position < 10 ? "0" : "").append(std::to_string(position));
    table.emplace(code, std::move(name));
  }
}

std::unordered_map<std::string, std::string> make_table() {
  std::unordered_map<std::string, std::string> table = {
      {"Backquote", "TLDE"},
      // W3C places Backslash above Enter on a 101-key board and left of
      // Enter on a 102-key one: both are the key XKB calls BKSL (alias AC12).
      {"Backslash", "BKSL"},
      {"ArrowUp", "UP"},
      {"ArrowDown", "DOWN"},
      {"ArrowLeft", "LEFT"},
      {"ArrowRight", "RGHT"},
      {"Escape", "ESC"},
      {"Pause", "PAUS"},
      {"NumpadAdd", "KPAD"},
      {"NumpadDecimal", "KPDL"},
      {"NumpadDivide", "KPDV"},
      {"NumpadEnter", "KPEN"},
      {"NumpadEqual", "KPEQ"},
      {"NumpadMultiply", "KPMU"},
      {"NumpadSubtract", "KPSU"},
      {"AudioVolumeMute", "MUTE"},
      {"AudioVolumeDown", "VOL-"},
      {"AudioVolumeUp", "VOL+"},
      {"MediaTrackNext", "I171"},      // KEY_NEXTSONG
      {"MediaPlayPause", "I172"},      // KEY_PLAYPAUSE
      {"MediaTrackPrevious", "I173"},  // KEY_PREVIOUSSONG
      {"MediaStop", "I174"},           // KEY_STOPCD
      {"MediaPause", "I209"},          // KEY_PAUSECD
      {"MediaPlay", "I215"},           // KEY_PLAY
      {"Backspace", "BKSP"},
      {"CapsLock", "CAPS"},
      {"Enter", "RTRN"},
      {"Space", "SPCE"},
      {"Tab", "TAB"},
      {"Delete", "DELE"},
      {"End", "END"},
      {"Home", "HOME"},
      {"Insert", "INS"},
      {"PageDown", "PGDN"},
      {"PageUp", "PGUP"},
      {"NumLock", "NMLK"},
      {"PrintScreen", "PRSC"},
      {"ScrollLock", "SCLK"},
  };
  add_row(table, "AE", {"Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
                        "Digit0", "Minus", "Equal"});
  add_row(table, "AD",
          {"KeyQ", "KeyW", "KeyE", "KeyR", "KeyT", "KeyY", "KeyU", "KeyI", "KeyO", "KeyP", "BracketLeft",
           "BracketRight"});
  add_row(table, "AC",
          {"KeyA", "KeyS", "KeyD", "KeyF", "KeyG", "KeyH", "KeyJ", "KeyK", "KeyL", "Semicolon", "Quote"});
  add_row(table, "AB", {"KeyZ", "KeyX", "KeyC", "KeyV", "KeyB", "KeyN", "KeyM", "Comma", "Period", "Slash"});
  // Appending, not `"F" + std::to_string(n)`: GCC 12 at -O3 warns falsely
  // about overlapping copies in the latter.
  auto numbered = [](const char* prefix, int number) { return std::string(prefix).append(std::to_string(number)); };
  for (int i = 0; i < 10; ++i) table.emplace(numbered("Numpad", i), numbered("KP", i));
  for (int i = 1; i <= 24; ++i) table.emplace(numbered("F", i), numbered(i < 10 ? "FK0" : "FK", i));
  return table;
}

// XKB key names are up to four characters, not terminated when they use all four.
bool same_name(const char (&stored)[XkbKeyNameLength], const char* name) {
  return std::strncmp(stored, name, XkbKeyNameLength) == 0;
}

struct KeyboardFree {
  void operator()(XkbDescPtr keyboard) const { XkbFreeKeyboard(keyboard, 0, True); }
};

}  // namespace

const char* xkb_key_name_for_code(std::string_view code) {
  static const std::unordered_map<std::string, std::string> table = make_table();
  auto found = table.find(std::string(code));
  return found == table.end() ? nullptr : found->second.c_str();
}

std::optional<KeyCode> keycode_for_key_name(Display* display, const char* name) {
  // Read afresh for each lookup: the keymap may have been replaced since.
  std::unique_ptr<XkbDescRec, KeyboardFree> keyboard(XkbGetMap(display, 0, XkbUseCoreKbd));
  if (!keyboard || XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, keyboard.get()) != Success ||
      keyboard->names == nullptr || keyboard->names->keys == nullptr) {
    return std::nullopt;
  }
  const XkbNamesRec& names = *keyboard->names;
  auto find = [&](const char* wanted) -> KeyCode {
    for (int keycode = keyboard->min_key_code; keycode <= keyboard->max_key_code; ++keycode) {
      if (same_name(names.keys[keycode].name, wanted)) return static_cast<KeyCode>(keycode);
    }
    return 0;
  };
  if (const KeyCode keycode = find(name); keycode != 0) return keycode;
  // Some key code sets give a key another name and keep ours as an alias.
  for (int i = 0; names.key_aliases != nullptr && i < names.num_key_aliases; ++i) {
    if (!same_name(names.key_aliases[i].alias, name)) continue;
    char real[XkbKeyNameLength + 1] = {};
    std::memcpy(real, names.key_aliases[i].real, XkbKeyNameLength);
    return find(real);
  }
  return KeyCode{0};
}

}  // namespace tellarine::platform::linux_desktop
