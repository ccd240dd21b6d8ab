// The hotkey service on X11: each combination is a passive grab of its key on
// the root window, and the grabbed presses and releases arrive on a display
// connection of our own that a GLib source drains on the main thread.
#include "platform/linux/keys/hotkeys.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <glib.h>
// Xlib's Status macro would hide ours; nothing below needs Xlib's.
#undef Status

#include "platform/linux/keys/key_names.hpp"

namespace tellarine::platform::linux_desktop {
namespace {

// Caps Lock and Num Lock are held as lock modifiers; a grab without them would
// make the shortcut stop working while either is on, so each combination is
// grabbed once with every mix of the two.
constexpr unsigned NUM_LOCK_MASK = Mod2Mask;
constexpr std::array<unsigned, 4> LOCK_VARIANTS = {0, LockMask, NUM_LOCK_MASK, LockMask | NUM_LOCK_MASK};
constexpr unsigned COMBINATION_MASKS = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x_modifier_mask(std::uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & hotkey_modifier::SHIFT) mask |= ShiftMask;
  if (modifiers & hotkey_modifier::CONTROL) mask |= ControlMask;
  if (modifiers & hotkey_modifier::ALT) mask |= Mod1Mask;
  if (modifiers & hotkey_modifier::SUPER) mask |= Mod4Mask;
  return mask;
}

// Xlib reports protocol errors through one process-wide handler whose default
// ends the process. While a request of ours is checked, errors on our
// connection are kept here and all others go to the handler we replaced
// (GDK's, in the application). Main thread only, like every use of it.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : active_(true) {
    display_ = display;
    first_error_ = Success;
    previous_ = XSetErrorHandler(&ErrorTrap::handle);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  ~ErrorTrap() { finish(); }

  // Waits for the server to answer every request so far, then gives the
  // first error of ours (Success when there was none) and ends the trap.
  int finish() {
    if (!active_) return first_error_;
    active_ = false;
    XSync(display_, False);
    XSetErrorHandler(previous_);
    display_ = nullptr;
    return first_error_;
  }

 private:
  static int handle(Display* display, XErrorEvent* error) {
    if (display == display_) {
      if (first_error_ == Success) first_error_ = error->error_code;
      return 0;
    }
    return previous_ != nullptr ? previous_(display, error) : 0;
  }

  bool active_;
  // One trap at a time, on the main thread, so the handler's state is static.
  static inline Display* display_ = nullptr;
  static inline int first_error_ = Success;
  static inline XErrorHandler previous_ = nullptr;
};

std::string x_error_text(Display* display, int code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof text);
  return text;
}

class X11HotkeyService;

// A GLib source over the display connection. It is ready when the socket is
// readable or Xlib already holds events it read while waiting for a reply
// (after each grab, say), which the socket alone would never announce.
struct DisplaySource {
  GSource source;
  GPollFD poll;
  Display* display;
  X11HotkeyService* service;
};

class X11HotkeyService final : public HotkeyService {
 public:
  X11HotkeyService();
  ~X11HotkeyService() override;

  Status register_hotkey(const Hotkey& hotkey) override;
  Status unregister_hotkey(const Hotkey& hotkey) override;
  void set_handler(Handler handler) override { handler_ = std::move(handler); }

  void dispatch_events();

 private:
  struct Grab {
    Hotkey hotkey;
    KeyCode keycode;
    unsigned mask;
    bool down = false;  // pressed and not yet released: later presses are auto-repeat
    // The press, by the server's clock and by ours: the release's instant
    // is the press's plus the time between the two by the server's clock.
    Time pressed_server_time = 0;
    std::chrono::steady_clock::time_point pressed_at;
  };

  bool grab_shared(const Grab& grab) const;
  void ungrab(KeyCode keycode, unsigned mask);
  std::optional<HotkeyEvent> translate(const XKeyEvent& event, std::chrono::steady_clock::time_point read_at);

  Display* display_ = nullptr;
  GSource* source_ = nullptr;
  std::vector<Grab> grabs_;
  Handler handler_;
};

gboolean source_prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return XEventsQueued(reinterpret_cast<DisplaySource*>(source)->display, QueuedAlready) > 0;
}

gboolean source_check(GSource* source) {
  auto* display_source = reinterpret_cast<DisplaySource*>(source);
  if (display_source->poll.revents & (G_IO_IN | G_IO_HUP | G_IO_ERR)) return TRUE;
  return XEventsQueued(display_source->display, QueuedAlready) > 0;
}

gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<DisplaySource*>(source)->service->dispatch_events();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs DISPLAY_SOURCE_FUNCS = {source_prepare, source_check, source_dispatch, nullptr, nullptr, nullptr};

X11HotkeyService::X11HotkeyService() {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return;
  // Releases of a held key then come only once, at the real release; the
  // repeated presses remain and the `down` flag drops them.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display_, True, &supported);

  source_ = g_source_new(&DISPLAY_SOURCE_FUNCS, sizeof(DisplaySource));
  auto* display_source = reinterpret_cast<DisplaySource*>(source_);
  display_source->display = display_;
  display_source->service = this;
  display_source->poll.fd = ConnectionNumber(display_);
  display_source->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
  display_source->poll.revents = 0;
  g_source_add_poll(source_, &display_source->poll);
  g_source_set_name(source_, "tellarine-hotkeys");
  // Ahead of the tasks posted to the main thread, which run at the default
  // priority: a task posted after a key event reached us runs after it.
  g_source_set_priority(source_, G_PRIORITY_HIGH);
  g_source_attach(source_, nullptr);
}

X11HotkeyService::~X11HotkeyService() {
  if (source_ != nullptr) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  // Closing the connection releases every grab it holds.
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool X11HotkeyService::grab_shared(const Grab& grab) const {
  int holders = 0;
  for (const auto& other : grabs_) {
    if (other.keycode == grab.keycode && other.mask == grab.mask) ++holders;
  }
  return holders > 1;
}

void X11HotkeyService::ungrab(KeyCode keycode, unsigned mask) {
  ErrorTrap trap(display_);
  for (unsigned lock : LOCK_VARIANTS) XUngrabKey(display_, keycode, mask | lock, DefaultRootWindow(display_));
}

Status X11HotkeyService::register_hotkey(const Hotkey& hotkey) {
  if (display_ == nullptr) return Failure{"The X display could not be opened."};
  for (const auto& grab : grabs_) {
    if (grab.hotkey.id == hotkey.id) return {};
  }
  // The key at the position the code names, not the one that carries its
  // symbol in the current layout: on a French keymap KeyA is the key that
  // types "q".
  const char* key_name = xkb_key_name_for_code(hotkey.code);
  if (key_name == nullptr) return Failure{"The key " + hotkey.code + " is not supported."};
  const std::optional<KeyCode> found = keycode_for_key_name(display_, key_name);
  if (!found) return Failure{"The keyboard layout could not be read."};
  const KeyCode keycode = *found;
  if (keycode == 0) return Failure{"This keyboard has no " + hotkey.code + " key."};

  Grab grab{hotkey, keycode, x_modifier_mask(hotkey.modifiers)};
  const bool already_grabbed = [&] {
    for (const auto& other : grabs_) {
      if (other.keycode == grab.keycode && other.mask == grab.mask) return true;
    }
    return false;
  }();
  if (!already_grabbed) {
    ErrorTrap trap(display_);
    for (unsigned lock : LOCK_VARIANTS) {
      XGrabKey(display_, keycode, grab.mask | lock, DefaultRootWindow(display_), False, GrabModeAsync,
               GrabModeAsync);
    }
    if (const int error = trap.finish(); error != Success) {
      // Some of the four grabs may have been given to us; none may stay.
      ungrab(keycode, grab.mask);
      if (error == BadAccess) return Failure{"Another application already uses this shortcut."};
      return Failure{"The X server refused the shortcut: " + x_error_text(display_, error) + "."};
    }
  }
  grabs_.push_back(std::move(grab));
  return {};
}

Status X11HotkeyService::unregister_hotkey(const Hotkey& hotkey) {
  if (display_ == nullptr) return Failure{"The X display could not be opened."};
  for (auto grab = grabs_.begin(); grab != grabs_.end(); ++grab) {
    if (grab->hotkey.id != hotkey.id) continue;
    // Two of our combinations can come down to the same key and modifiers
    // where a keymap gives two of our key names to one key; the grab stays
    // while one still needs it.
    if (!grab_shared(*grab)) ungrab(grab->keycode, grab->mask);
    grabs_.erase(grab);
    return {};
  }
  return Failure{"This shortcut is not registered."};
}

// Each key event carries the server's millisecond clock at the moment the key
// moved. That clock has an origin of its own (another machine's, for a remote
// display), so only the difference of two of its readings means anything:
// the press gets our clock's reading when we read it, and the release that
// reading plus the time the server saw between the two. However late the
// main thread comes to either event, the time the key was held stays the
// keyboard's; and the press instant is never earlier than when we learned
// of it, so limits counted from it never run out before we could see them.
std::optional<HotkeyEvent> X11HotkeyService::translate(const XKeyEvent& event,
                                                      std::chrono::steady_clock::time_point read_at) {
  if (event.type == KeyPress) {
    const unsigned mask = event.state & COMBINATION_MASKS;
    for (auto& grab : grabs_) {
      if (grab.keycode != event.keycode || grab.mask != mask) continue;
      if (grab.down) return std::nullopt;
      grab.down = true;
      grab.pressed_server_time = event.time;
      grab.pressed_at = read_at;
      return HotkeyEvent{grab.hotkey.id, HotkeyState::Pressed, read_at};
    }
    return std::nullopt;
  }
  // The modifiers may be let go before the key, so the release is matched by
  // the key alone, against the combination that is down.
  for (auto& grab : grabs_) {
    if (grab.keycode != event.keycode || !grab.down) continue;
    grab.down = false;
    // The server's clock is 32 bits of milliseconds and wraps after 49 days:
    // the difference is taken in 32 bits, which a wrap does not disturb.
    const auto held = static_cast<std::uint32_t>(event.time) - static_cast<std::uint32_t>(grab.pressed_server_time);
    return HotkeyEvent{grab.hotkey.id, HotkeyState::Released, grab.pressed_at + std::chrono::milliseconds(held)};
  }
  return std::nullopt;
}

void X11HotkeyService::dispatch_events() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    auto hotkey_event = translate(event.xkey, std::chrono::steady_clock::now());
    if (!hotkey_event || !handler_) continue;
    // A copy, so that the handler may replace itself or change the grabs.
    Handler handler = handler_;
    handler(*hotkey_event);
  }
}

}  // namespace

std::shared_ptr<platform::HotkeyService> make_x11_hotkey_service() {
  return std::make_shared<X11HotkeyService>();
}

}  // namespace tellarine::platform::linux_desktop
