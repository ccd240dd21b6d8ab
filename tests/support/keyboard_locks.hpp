// The keyboard as a user may have left it before dictating: a layout of two
// groups with the second locked, Caps Lock or Num Lock on. Set on the test
// display for one test and put back afterwards, so that later tests meet the
// keyboard as it was.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace tellarine::testing {

// The keyboard's locked group (0 is the first) and its locks.
struct KeyboardLocks {
  int group = 0;
  bool caps_lock = false;
  bool num_lock = false;

  bool operator==(const KeyboardLocks&) const = default;
};

std::ostream& operator<<(std::ostream& out, const KeyboardLocks& locks);

// The locks as the server holds them; nothing without a display.
std::optional<KeyboardLocks> keyboard_locks();

// Gives the display the layout `layout` (setxkbmap's, such as "us,ru") and
// the locks `locks`, as a group switch and lock keys would; puts the layout
// the display had and no lock back when it goes.
class KeyboardSetting {
 public:
  KeyboardSetting(const std::string& layout, const KeyboardLocks& locks);
  ~KeyboardSetting();
  KeyboardSetting(const KeyboardSetting&) = delete;
  KeyboardSetting& operator=(const KeyboardSetting&) = delete;

  // Whether the display took the layout and the locks.
  bool ok() const { return ok_; }

 private:
  // setxkbmap's arguments that restore the layout found.
  std::string restore_;
  bool ok_ = false;
};

}  // namespace tellarine::testing
