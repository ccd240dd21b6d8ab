// Synthetic keyboard events on XTest. XTest presses keys, it cannot hand an
// application a string: the key-down event types the whole text as one press
// and release per character, and the key-up event has nothing left to do.
// A character the keymap lacks is typed through a spare keycode (one with no
// keysyms) that is given the character's keysym for the moment and emptied
// again afterwards.
//
// The server gives a key the meaning of the locked group and of the locks
// (Caps Lock makes a letter a capital, the second group of us,ru makes it
// Cyrillic), while the keys are picked from the first group without them:
// for as long as the keys are typed, the first group is locked and every lock
// is off, and the user's group and locks come back right behind the last key.
// A key event carries the state the server had when it made the event, and
// the server handles these requests in order with the keys, so the keys
// already typed keep their meaning.
//
// Keys pressed through XTest combine with the keys the user holds, so typing
// waits until no modifier is held; and an application turns a key into a
// character only when it handles the event, with the keymap it knows at that
// moment. A spare keycode therefore keeps its keysym until the application
// has answered a _NET_WM_PING sent after the keys: the X server delivers the
// ping behind them, so the answer means the keys have been handled. The same
// round trip before the keys tells that the application has seen the new
// mapping.
#include "platform/linux/keys/keyboard_events.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11/input_focus.hpp"

namespace tellarine::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a modifier the user still holds (the shortcut's Shift or Super,
// say) is waited for before the text is given up rather than typed changed.
constexpr auto kModifierBound = 1s;
// How long an application may take to answer a ping; one busy with a long
// text of keys needs a while, one that does not answer in this time is taken
// not to have handled them.
constexpr auto kAnswerBound = 3s;
// For windows that do not answer pings: the spare keycodes get their keysyms
// this long before the first press and keep them this long after the last
// release. Measured on X.Org and Xvfb with GTK clients.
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
// have no key.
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

// One character to type: a key of the keymap, or a keysym that needs a
// spare keycode.
struct Key {
  std::optional<Stroke> stroke;
  KeySym keysym = NoSymbol;
};

// The first group locked and every lock off, for as long as it lives; the
// user's locked group and locks come back when it goes, on every way out.
// Nothing changes when the state cannot be read.
class FirstGroupWithoutLocks {
 public:
  explicit FirstGroupWithoutLocks(Display* display) : display_(display) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != 0) return;
    group_ = state.locked_group;
    locks_ = state.locked_mods;
    if (group_ != XkbGroup1Index) XkbLockGroup(display, XkbUseCoreKbd, XkbGroup1Index);
    if (locks_ != 0) XkbLockModifiers(display, XkbUseCoreKbd, locks_, 0);
  }
  ~FirstGroupWithoutLocks() {
    if (group_ != XkbGroup1Index) XkbLockGroup(display_, XkbUseCoreKbd, group_);
    if (locks_ != 0) XkbLockModifiers(display_, XkbUseCoreKbd, locks_, locks_);
    XSync(display_, False);
  }
  FirstGroupWithoutLocks(const FirstGroupWithoutLocks&) = delete;
  FirstGroupWithoutLocks& operator=(const FirstGroupWithoutLocks&) = delete;

 private:
  Display* display_;
  unsigned group_ = XkbGroup1Index;
  unsigned locks_ = 0;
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

  bool wait_until_no_modifier_held() override {
    Display* display = this->display();
    if (display == nullptr || !follow_modifier_state()) return false;
    const auto deadline = Clock::now() + kModifierBound;
    for (;;) {
      drain_events();
      if (!modifier_held()) return true;
      // The answer may have brought a state change along: read it first.
      if (XQLength(display) == 0 && !wait_for_events(deadline)) return false;
      if (Clock::now() >= deadline) return !modifier_held();
    }
  }

  bool post_to_pid(std::int32_t pid, const KeyboardEvent& event) override {
    auto* own = dynamic_cast<const XTestKeyEvent*>(&event);
    if (own == nullptr || display() == nullptr) return false;
    if (!own->key_down()) return true;
    drain_events();
    // XTest goes to whichever window has the focus: type only when that
    // window belongs to the process the text is meant for.
    auto window = focused_window(pid);
    if (!window) return false;
    auto keys = plan(code_points(own->units()));
    if (!keys) return false;
    return type(*keys, *window);
  }

 private:
  Display* display() const { return static_cast<Display*>(x11_.display()); }

  std::optional<Window> focused_window(std::int32_t pid) {
    auto focused = x11_.focused_window();
    if (!focused || focused->pid != pid) return std::nullopt;
    return focused->window;
  }

  // Asks the server for the modifier state's changes, once.
  bool follow_modifier_state() {
    if (following_state_) return true;
    Display* display = this->display();
    int opcode = 0, event_base = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) return false;
    constexpr unsigned long kHeld = XkbModifierStateMask | XkbGroupStateMask;
    following_state_ = XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, kHeld, kHeld) == True;
    return following_state_;
  }

  // Whether a modifier key, or a key that shifts the group, is down or
  // latched. Locks (Caps Lock, Num Lock, a locked group) do not count: the
  // user is not holding them, and the typing sets them aside.
  bool modifier_held() {
    XkbStateRec state{};
    if (XkbGetState(display(), XkbUseCoreKbd, &state) != 0) return true;
    return (state.base_mods | state.latched_mods) != 0 || state.base_group != 0 || state.latched_group != 0;
  }

  // Handles what has arrived on the connection: keymap changes are read
  // again, a ping's answer is noted, everything else only woke a wait.
  void drain_events() {
    Display* display = this->display();
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      if (event.type == ClientMessage && event.xclient.message_type == atom("WM_PROTOCOLS") &&
          static_cast<Atom>(event.xclient.data.l[0]) == atom("_NET_WM_PING") &&
          static_cast<unsigned long>(event.xclient.data.l[1]) == ping_serial_) {
        answered_ = true;
      }
    }
  }

  // Waits until the connection has something to read; false at the deadline.
  bool wait_for_events(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return false;
    pollfd fd{ConnectionNumber(display()), POLLIN, 0};
    return ::poll(&fd, 1, static_cast<int>(left.count())) > 0;
  }

  Atom atom(const char* name) {
    auto found = atoms_.find(name);
    if (found != atoms_.end()) return found->second;
    return atoms_[name] = XInternAtom(display(), name, False);
  }

  bool answers_pings(Window window) {
    IgnoreX11Errors ignore(display());
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(display(), window, &protocols, &count) == 0) return false;
    const bool found = std::find(protocols, protocols + count, atom("_NET_WM_PING")) != protocols + count;
    XFree(protocols);
    return found;
  }

  // Waits until the application of `window` has handled every event the
  // server sent it so far: it answers a ping, which the server queues behind
  // them. A window that takes no pings gets the fixed `pause` instead.
  bool handled_so_far(Window window, std::chrono::milliseconds pause) {
    Display* display = this->display();
    if (!answers_pings(window)) {
      std::this_thread::sleep_for(pause);
      return true;
    }
    const Window root = DefaultRootWindow(display);
    // The answer goes to the root window for its substructure listeners;
    // listen only while waiting, so nothing piles up in between.
    XSelectInput(display, root, SubstructureNotifyMask);
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = window;
    ping.xclient.message_type = atom("WM_PROTOCOLS");
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(atom("_NET_WM_PING"));
    ping.xclient.data.l[1] = static_cast<long>(++ping_serial_);
    ping.xclient.data.l[2] = static_cast<long>(window);
    answered_ = false;
    {
      IgnoreX11Errors ignore(display);
      XSendEvent(display, window, False, NoEventMask, &ping);
    }
    const auto deadline = Clock::now() + kAnswerBound;
    do {
      drain_events();
    } while (!answered_ && wait_for_events(deadline));
    XSelectInput(display, root, NoEventMask);
    drain_events();
    return answered_;
  }

  std::optional<Stroke> stroke_in_keymap(KeySym keysym) const {
    Display* display = this->display();
    const KeyCode keycode = XKeysymToKeycode(display, keysym);
    if (keycode == 0) return std::nullopt;
    // Only the first two levels of the first group: the typing locks that
    // group and turns the locks off, and presses no modifier but Shift.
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

  // How each character is typed; nothing when one of them cannot be, so
  // that a text is typed whole or not at all. A carriage return before a
  // line feed is part of that line break.
  std::optional<std::vector<Key>> plan(const std::vector<char32_t>& points) {
    spare_ = spare_keycodes();
    std::vector<Key> keys;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (points[i] == U'\r' && i + 1 < points.size() && points[i + 1] == U'\n') continue;
      auto keysym = keysym_for(points[i]);
      if (!keysym) return std::nullopt;
      if (auto stroke = stroke_in_keymap(*keysym)) {
        keys.push_back(Key{stroke, *keysym});
      } else if (spare_.empty()) {
        return std::nullopt;
      } else {
        keys.push_back(Key{std::nullopt, *keysym});
      }
    }
    return keys;
  }

  void press(const Stroke& stroke, KeyCode shift) {
    Display* display = this->display();
    if (stroke.shift && shift != 0) XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke.keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke.keycode, False, CurrentTime);
    if (stroke.shift && shift != 0) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  }

  // The keysym goes on both levels: the server gives a key of one keysym
  // that has a case the small letter on its first level and the capital on
  // its second, so a capital typed without Shift would come out small.
  void set_keysym(KeyCode keycode, KeySym keysym) {
    KeySym levels[] = {keysym, keysym};
    XChangeKeyboardMapping(display(), keycode, 2, levels, 1);
  }

  // Types the keys in order. Those that need a spare keycode go in batches,
  // one spare keycode each; each batch is typed once the application has
  // seen its mapping, and the keycodes change again only once it has
  // handled the batch. False when the focus left the window or the
  // application did not answer: keys may then be missing.
  bool type(const std::vector<Key>& keys, Window window) {
    Display* display = this->display();
    const FirstGroupWithoutLocks plain(display);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    std::vector<Stroke> batch;
    std::map<KeySym, KeyCode> borrowed;
    std::size_t used = 0;

    const auto flush = [&] {
      const bool remapped = !borrowed.empty();
      if (remapped) XSync(display, False);
      if (remapped && !handled_so_far(window, kMappingSettle)) return false;
      auto focused = x11_.focused_window();
      if (!focused || focused->window != window) return false;
      for (const Stroke& stroke : batch) press(stroke, shift);
      XSync(display, False);
      const bool handled = !remapped || handled_so_far(window, kMappingLinger);
      batch.clear();
      borrowed.clear();
      return handled;
    };

    bool whole = true;
    for (const Key& key : keys) {
      if (key.stroke) {
        batch.push_back(*key.stroke);
        continue;
      }
      auto found = borrowed.find(key.keysym);
      if (found == borrowed.end()) {
        if (borrowed.size() == spare_.size() && !(whole = flush())) break;
        const KeyCode keycode = spare_[borrowed.size()];
        set_keysym(keycode, key.keysym);
        found = borrowed.emplace(key.keysym, keycode).first;
        used = std::max(used, borrowed.size());
      }
      batch.push_back(Stroke{found->second, false});
    }
    if (whole) whole = flush();
    for (std::size_t i = 0; i < used; ++i) set_keysym(spare_[i], NoSymbol);
    XSync(display, False);
    return whole;
  }

  X11Connection x11_;
  std::map<std::string, Atom> atoms_;
  std::vector<KeyCode> spare_;
  bool following_state_ = false;
  unsigned long ping_serial_ = 0;
  bool answered_ = false;
};

}  // namespace

std::shared_ptr<platform::KeyboardEvents> make_linux_keyboard_events() {
  return std::make_shared<XTestKeyboardEvents>();
}

}  // namespace tellarine::platform::linux_desktop
