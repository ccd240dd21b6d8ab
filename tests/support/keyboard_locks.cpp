#include "support/keyboard_locks.hpp"

#include <cstdio>
#include <sstream>

#include "support/fields_app.hpp"

// Last: Xlib's macros would hide names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace tellarine::testing {
namespace {

// The modifier that Num Lock locks in the display's keymap (Mod2 in most).
unsigned num_lock_mask(Display* display) { return XkbKeysymToModifiers(display, XK_Num_Lock); }

// What `setxkbmap -query` says, as setxkbmap arguments that give it back.
std::string current_layout_arguments() {
  std::string arguments;
  FILE* query = ::popen("timeout 10 setxkbmap -query", "r");
  if (query == nullptr) return arguments;
  char line[512];
  std::string options;
  while (std::fgets(line, sizeof line, query) != nullptr) {
    std::istringstream fields(line);
    std::string key, value;
    fields >> key >> value;
    if (key == "rules:" || key == "model:" || key == "layout:" || key == "variant:") {
      arguments += " -" + key.substr(0, key.size() - 1) + " '" + value + "'";
    } else if (key == "options:") {
      options = value;
    }
  }
  ::pclose(query);
  // An empty -option clears the options the test layout may have brought.
  return arguments + " -option ''" + (options.empty() ? "" : " -option '" + options + "'");
}

bool lock(const KeyboardLocks& locks) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const unsigned num_lock = num_lock_mask(display);
  const unsigned mods = (locks.caps_lock ? LockMask : 0) | (locks.num_lock ? num_lock : 0);
  bool done = XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(locks.group)) == True;
  done = XkbLockModifiers(display, XkbUseCoreKbd, LockMask | num_lock, mods) == True && done;
  XSync(display, False);
  XCloseDisplay(display);
  return done;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const KeyboardLocks& locks) {
  return out << "group " << locks.group + 1 << (locks.caps_lock ? ", Caps Lock" : "")
             << (locks.num_lock ? ", Num Lock" : "");
}

std::optional<KeyboardLocks> keyboard_locks() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  XkbStateRec state{};
  std::optional<KeyboardLocks> locks;
  if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
    locks = KeyboardLocks{state.locked_group, (state.locked_mods & LockMask) != 0,
                          (state.locked_mods & num_lock_mask(display)) != 0};
  }
  XCloseDisplay(display);
  return locks;
}

KeyboardSetting::KeyboardSetting(const std::string& layout, const KeyboardLocks& locks)
    : restore_(current_layout_arguments()) {
  ok_ = run_tool("setxkbmap -layout '" + layout + "'") == 0 && lock(locks) && keyboard_locks() == locks;
}

KeyboardSetting::~KeyboardSetting() {
  lock(KeyboardLocks{});
  run_tool("setxkbmap" + restore_);
}

}  // namespace tellarine::testing
