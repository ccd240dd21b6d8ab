// Synthetic keyboard events on XTest. XTest presses keys, it cannot hand an
// application a string: the key-down event types the whole text as one press
// and release per character, and the key-up event has nothing left to do.
// A character the keymap lacks is typed through a spare keycode (one with no
// keysyms) that is given the character's keysym for the moment and emptied
// again afterwards.
#include "platform/linux/keyboard_events.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11_focus.hpp"

namespace tellarine::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;

// Clients read the keymap again when told it changed, and translate a key
// event into a character only when they handle it, maybe a while after it was
// sent: the spare keycodes get their keysyms this long before the first press
// and keep them this long after the last release. Measured on X.Org and
// Xvfb with GTK clients; each pause blocks the main thread, once per batch of
// characters the keymap lacks.
constexpr auto kMappingSettle = 100ms;
constexpr auto kMappingLinger = 200ms;

// UTF-16 to code points; a lone surrogate becomes U+FFFD.
std::vector<char32_t> code_points(std::u16string_view units) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      points.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      points.push_back(0xFFFD);
    } else {
      points.push_back(unit);
    }
  }
  return points;
}

// The keysym that types a character; nothing for control characters that
// have no key (a carriage return before a line feed, say).
std::optional<KeySym> keysym_for(char32_t point) {
  if (point == U'\n') return XK_Return;
  if (point == U'\t') return XK_Tab;
  if (point < 0x20 || point == 0x7F || (point >= 0x80 && point < 0xA0)) return std::nullopt;
  // Latin-1 keysyms are the code points themselves; every other character
  // has the Unicode keysym 0x01000000 + its code point.
  if (point < 0x100) return static_cast<KeySym>(point);
  return static_cast<KeySym>(0x01000000 + point);
}

// How one keysym is typed with the keymap as it stands.
struct Stroke {
  KeyCode keycode = 0;
  bool shift = false;
};

class XTestSource final : public EventSource {};

class XTestKeyEvent final : public KeyboardEvent {
 public:
  explicit XTestKeyEvent(bool key_down) : key_down_(key_down) {}
  void set_flags(std::uint64_t) override {}
  void set_unicode_string(std::u16string_view units) override { units_ = std::u16string(units); }
  std::size_t unicode_string_length() const override { return units_.size(); }

  bool key_down() const { return key_down_; }
  const std::u16string& units() const { return units_; }

 private:
  bool key_down_;
  std::u16string units_;
};

class XTestKeyboardEvents final : public KeyboardEvents {
 public:
  bool preflight_post_event_access() override {
    Display* display = this->display();
    if (display == nullptr) return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
  }

  std::unique_ptr<EventSource> create_event_source(EventSourceState) override {
    if (display() == nullptr) return nullptr;
    return std::make_unique<XTestSource>();
  }

  std::unique_ptr<KeyboardEvent> create_keyboard_event(EventSource& source, std::uint16_t, bool key_down) override {
    if (dynamic_cast<XTestSource*>(&source) == nullptr) return nullptr;
    return std::make_unique<XTestKeyEvent>(key_down);
  }

  void post_to_pid(std::int32_t pid, const KeyboardEvent& event) override {
    auto* own = dynamic_cast<const XTestKeyEvent*>(&event);
    if (own == nullptr || !own->key_down() || display() == nullptr) return;
    // XTest goes to whichever window has the focus: type only when that
    // window belongs to the process the text is meant for.
    if (x11_.focused_window_pid() != pid) return;
    type(code_points(own->units()));
  }

 private:
  Display* display() const { return static_cast<Display*>(x11_.display()); }

  std::optional<Stroke> stroke_in_keymap(KeySym keysym) const {
    Display* display = this->display();
    const KeyCode keycode = XKeysymToKeycode(display, keysym);
    if (keycode == 0) return std::nullopt;
    // Only the first two levels of the first group: no other modifier is
    // pressed for the user's layout.
    if (XkbKeycodeToKeysym(display, keycode, 0, 0) == keysym) return Stroke{keycode, false};
    if (XkbKeycodeToKeysym(display, keycode, 0, 1) == keysym) return Stroke{keycode, true};
    return std::nullopt;
  }

  std::vector<KeyCode> spare_keycodes() const {
    Display* display = this->display();
    int min = 0, max = 0;
    XDisplayKeycodes(display, &min, &max);
    int per_keycode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per_keycode);
    std::vector<KeyCode> spare;
    if (map == nullptr) return spare;
    for (int keycode = min; keycode <= max; ++keycode) {
      bool empty = true;
      for (int level = 0; level < per_keycode; ++level) {
        if (map[(keycode - min) * per_keycode + level] != NoSymbol) empty = false;
      }
      if (empty) spare.push_back(static_cast<KeyCode>(keycode));
    }
    XFree(map);
    return spare;
  }

  void press(const Stroke& stroke, KeyCode shift) {
    Display* display = this->display();
    if (stroke.shift && shift != 0) XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke.keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke.keycode, False, CurrentTime);
    if (stroke.shift && shift != 0) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  }

  void set_keysym(KeyCode keycode, KeySym keysym) {
    XChangeKeyboardMapping(display(), keycode, 1, &keysym, 1);
  }

  // Types the characters in order. Those the keymap lacks go in batches, one
  // spare keycode each, so a long text pays the pauses once per batch.
  void type(const std::vector<char32_t>& points) {
    Display* display = this->display();
    // The keymap may have changed since the last time (another layout, say):
    // read the notices, so the lookups below see the keymap as it is now.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const std::vector<KeyCode> spare = spare_keycodes();
    std::vector<Stroke> batch;
    std::map<KeySym, KeyCode> borrowed;

    const auto flush = [&] {
      if (!borrowed.empty()) {
        XSync(display, False);
        std::this_thread::sleep_for(kMappingSettle);
      }
      for (const Stroke& stroke : batch) press(stroke, shift);
      XSync(display, False);
      if (!borrowed.empty()) {
        std::this_thread::sleep_for(kMappingLinger);
        for (const auto& [keysym, keycode] : borrowed) set_keysym(keycode, NoSymbol);
        XSync(display, False);
      }
      batch.clear();
      borrowed.clear();
    };

    for (char32_t point : points) {
      auto keysym = keysym_for(point);
      if (!keysym) continue;
      auto found = borrowed.find(*keysym);
      if (found == borrowed.end()) {
        if (auto stroke = stroke_in_keymap(*keysym)) {
          batch.push_back(*stroke);
          continue;
        }
        if (spare.empty()) continue;  // a keymap without a free keycode cannot type it
        if (borrowed.size() == spare.size()) flush();
        const KeyCode keycode = spare[borrowed.size()];
        set_keysym(keycode, *keysym);
        found = borrowed.emplace(*keysym, keycode).first;
      }
      batch.push_back(Stroke{found->second, false});
    }
    flush();
  }

  X11Connection x11_;
};

}  // namespace

std::shared_ptr<platform::KeyboardEvents> make_linux_keyboard_events() {
  return std::make_shared<XTestKeyboardEvents>();
}

}  // namespace tellarine::platform::linux_desktop
