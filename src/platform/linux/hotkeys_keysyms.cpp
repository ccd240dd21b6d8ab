// Our key table in X terms. Letters use their lower-case keysyms, which is how
// the US and most other keymaps list them on the first level.
#include "platform/linux/hotkeys_keysyms.hpp"

#include <string>
#include <unordered_map>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace tellarine::platform::linux_desktop {
namespace {

std::unordered_map<std::string, KeySym> make_table() {
  std::unordered_map<std::string, KeySym> table = {
      {"Backquote", XK_grave},
      {"Backslash", XK_backslash},
      {"BracketLeft", XK_bracketleft},
      {"BracketRight", XK_bracketright},
      {"Comma", XK_comma},
      {"Equal", XK_equal},
      {"Minus", XK_minus},
      {"Period", XK_period},
      {"Quote", XK_apostrophe},
      {"Semicolon", XK_semicolon},
      {"Slash", XK_slash},
      {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},
      {"ArrowLeft", XK_Left},
      {"ArrowRight", XK_Right},
      {"Escape", XK_Escape},
      {"Pause", XK_Pause},
      {"NumpadAdd", XK_KP_Add},
      {"NumpadDecimal", XK_KP_Decimal},
      {"NumpadDivide", XK_KP_Divide},
      {"NumpadEnter", XK_KP_Enter},
      {"NumpadEqual", XK_KP_Equal},
      {"NumpadMultiply", XK_KP_Multiply},
      {"NumpadSubtract", XK_KP_Subtract},
      {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
      {"AudioVolumeDown", XF86XK_AudioLowerVolume},
      {"AudioVolumeMute", XF86XK_AudioMute},
      {"MediaTrackPrevious", XF86XK_AudioPrev},
      {"MediaTrackNext", XF86XK_AudioNext},
      {"MediaPlay", XF86XK_AudioPlay},
      {"MediaPause", XF86XK_AudioPause},
      // X has no separate play/pause keysym: keyboards send AudioPlay for it.
      {"MediaPlayPause", XF86XK_AudioPlay},
      {"MediaStop", XF86XK_AudioStop},
      {"Backspace", XK_BackSpace},
      {"CapsLock", XK_Caps_Lock},
      {"Enter", XK_Return},
      {"Space", XK_space},
      {"Tab", XK_Tab},
      {"Delete", XK_Delete},
      {"End", XK_End},
      {"Home", XK_Home},
      {"Insert", XK_Insert},
      {"PageDown", XK_Page_Down},
      {"PageUp", XK_Page_Up},
      {"NumLock", XK_Num_Lock},
      {"PrintScreen", XK_Print},
      {"ScrollLock", XK_Scroll_Lock},
  };
  for (int i = 0; i < 26; ++i) table.emplace(std::string("Key") + static_cast<char>('A' + i), XK_a + i);
  // Appending, not `"F" + std::to_string(n)`: GCC 12 at -O3 warns falsely
  // about overlapping copies in the latter.
  auto numbered = [](const char* prefix, int number) { return std::string(prefix).append(std::to_string(number)); };
  for (int i = 0; i < 10; ++i) {
    table.emplace(numbered("Digit", i), XK_0 + i);
    table.emplace(numbered("Numpad", i), XK_KP_0 + i);
  }
  for (int i = 0; i < 24; ++i) table.emplace(numbered("F", i + 1), XK_F1 + i);
  return table;
}

}  // namespace

KeySym keysym_for_code(std::string_view code) {
  static const std::unordered_map<std::string, KeySym> table = make_table();
  auto found = table.find(std::string(code));
  return found == table.end() ? NoSymbol : found->second;
}

}  // namespace tellarine::platform::linux_desktop
