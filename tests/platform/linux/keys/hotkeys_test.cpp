// The X11 hotkey service on a real display: key events sent by another
// process (xdotool, through XTEST) reach the handler inside a running GLib
// main loop, and grabs held by another client are reported.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>
#undef Status

#include "platform/linux/keys/hotkeys.hpp"
#include "platform/sim/shell.hpp"
#include "private_display.hpp"
#include "shortcuts/shortcuts.hpp"
#include "support/desktop_services.hpp"
#include "support/glib_pump.hpp"

namespace tellarine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::HotkeyEvent;
using platform::HotkeyState;
using shortcuts::DEFAULT_SHORTCUT;
using shortcuts::KeyCombination;

const KeyCombination NEW{shortcuts::modifier::CONTROL | shortcuts::modifier::ALT, shortcuts::Key::KeyK};

using tellarine::testing::pump_until;

// Every wait for an event ends when the event arrives; the bound only keeps a
// broken run from hanging, and is generous for a loaded machine.
constexpr auto BOUND = 20s;

// Keeps the loop running a while, so that events that should not come have
// had every chance to arrive.
void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

// Runs a command of the desktop tools, bounded by `timeout`, and waits for it.
int run(const std::string& command) { return std::system(("timeout 20 " + command).c_str()); }

// Starts a command of the desktop tools without waiting. The flag turns true,
// seen from the main loop, when the command has ended; the watch shares it, so
// it outlives a test that gave up waiting.
std::shared_ptr<bool> run_in_background(const std::string& command) {
  gchar* argv[] = {const_cast<gchar*>("timeout"), const_cast<gchar*>("20"), const_cast<gchar*>("sh"),
                   const_cast<gchar*>("-c"), const_cast<gchar*>(command.c_str()), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, &error)) {
    ADD_FAILURE() << "Could not start " << command << ": " << error->message;
    g_error_free(error);
    return std::make_shared<bool>(true);
  }
  auto finished = std::make_shared<bool>(false);
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint, gpointer flag) {
        **static_cast<std::shared_ptr<bool>*>(flag) = true;
        g_spawn_close_pid(child);
      },
      new std::shared_ptr<bool>(finished), [](gpointer flag) { delete static_cast<std::shared_ptr<bool>*>(flag); });
  return finished;
}

class X11HotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TELLARINE_REQUIRE_DISPLAY();
    const std::string started = display_.start();
    ASSERT_EQ(started, "") << "Could not start a private Xvfb";
    observer_ = XOpenDisplay(nullptr);
    ASSERT_NE(observer_, nullptr) << "Cannot open the X display";
    ASSERT_EQ(run("xset r off"), 0);
    service_ = platform::linux_desktop::make_x11_hotkey_service();
    service_->set_handler([this](const HotkeyEvent& event) { events_.push_back(event); });
  }

  void TearDown() override {
    service_.reset();
    if (observer_ != nullptr) XCloseDisplay(observer_);
  }

  bool num_lock_on() {
    Window root, child;
    int root_x, root_y, x, y;
    unsigned mask = 0;
    XQueryPointer(observer_, DefaultRootWindow(observer_), &root, &child, &root_x, &root_y, &x, &y, &mask);
    return (mask & Mod2Mask) != 0;
  }

  std::size_t count(std::uint32_t id, HotkeyState state) const {
    std::size_t n = 0;
    for (const auto& event : events_) n += (event.id == id && event.state == state) ? 1 : 0;
    return n;
  }

  // Presses and releases the default combination and expects one press and
  // one release, in that order.
  void expect_one_press_and_release_of_default() {
    ASSERT_EQ(run("xdotool keydown shift+super+space"), 0);
    ASSERT_TRUE(pump_until([&] { return !events_.empty(); }, BOUND)) << "the press never arrived";
    ASSERT_EQ(run("xdotool keyup shift+super+space"), 0);
    ASSERT_TRUE(pump_until([&] { return events_.size() >= 2; }, BOUND)) << "the release never arrived";
    pump_for(300ms);
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].id, DEFAULT_SHORTCUT.id);
    EXPECT_EQ(events_[0].state, HotkeyState::Pressed);
    EXPECT_EQ(events_[1].id, DEFAULT_SHORTCUT.id);
    EXPECT_EQ(events_[1].state, HotkeyState::Released);
  }

  // Sends the default combination's key events through XTEST on the
  // observer's connection, in one batch: `down` presses its keys, `up`
  // releases them, the key itself `delay` after the server handled the last
  // request before it. Returns once the server has handled every event.
  void send_default(bool down, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    const KeyCode keys[] = {XKeysymToKeycode(observer_, XK_Shift_L), XKeysymToKeycode(observer_, XK_Super_L),
                            XKeysymToKeycode(observer_, XK_space)};
    if (down) {
      for (KeyCode key : keys) XTestFakeKeyEvent(observer_, key, True, CurrentTime);
    } else {
      XTestFakeKeyEvent(observer_, keys[2], False, static_cast<unsigned long>(delay.count()));
      XTestFakeKeyEvent(observer_, keys[1], False, CurrentTime);
      XTestFakeKeyEvent(observer_, keys[0], False, CurrentTime);
    }
    // A delayed event holds back the client's later requests: the reply
    // comes once the server has handled them all.
    XSync(observer_, False);
  }

  testing::PrivateDisplay display_;
  Display* observer_ = nullptr;  // a second client, as another application would be
  std::shared_ptr<platform::HotkeyService> service_;
  std::vector<HotkeyEvent> events_;
};

TEST_F(X11HotkeysTest, PressAndReleaseReachTheHandlerOnceEach) {
  ASSERT_TRUE(service_->register_hotkey(shortcuts::to_hotkey(DEFAULT_SHORTCUT)).ok());
  expect_one_press_and_release_of_default();
}

// How long the key was held comes from the server's timestamps, not from when
// the main loop came to the events: both arrive here in one batch, with the
// release 200 ms after the press by the server's clock.
TEST_F(X11HotkeysTest, TheReleaseInstantIsThePressInstantPlusTheHoldByTheServersClock) {
  ASSERT_TRUE(service_->register_hotkey(shortcuts::to_hotkey(DEFAULT_SHORTCUT)).ok());
  const auto before = std::chrono::steady_clock::now();
  send_default(true);
  send_default(false, 200ms);
  const auto sent_within = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(pump_until([&] { return events_.size() >= 2; }, BOUND));
  ASSERT_EQ(events_[0].state, HotkeyState::Pressed);
  ASSERT_EQ(events_[1].state, HotkeyState::Released);
  ASSERT_TRUE(events_[0].at && events_[1].at);
  const auto held = *events_[1].at - *events_[0].at;
  EXPECT_GE(held, 200ms);
  // The server's clock counts whole milliseconds, some servers coarser.
  EXPECT_LE(held, sent_within + 20ms);
}

// The converse: the main loop comes to the press at once and to the release
// only after a busy half second; the hold is still what the server saw, at
// least the 100 ms the server itself waited before it let the key go.
TEST_F(X11HotkeysTest, ABusyMainLoopDoesNotLengthenTheHold) {
  ASSERT_TRUE(service_->register_hotkey(shortcuts::to_hotkey(DEFAULT_SHORTCUT)).ok());
  const auto before = std::chrono::steady_clock::now();
  send_default(true);
  ASSERT_TRUE(pump_until([&] { return !events_.empty(); }, BOUND));
  send_default(false, 100ms);
  const auto sent_within = std::chrono::steady_clock::now() - before;
  std::this_thread::sleep_for(500ms);  // the main thread busy with something else
  ASSERT_TRUE(pump_until([&] { return events_.size() >= 2; }, BOUND));
  ASSERT_TRUE(events_[0].at && events_[1].at);
  const auto held = *events_[1].at - *events_[0].at;
  EXPECT_GE(held, 100ms);
  EXPECT_LE(held, sent_within + 20ms);
}

TEST_F(X11HotkeysTest, NumLockAndCapsLockDoNotBreakTheShortcut) {
  ASSERT_TRUE(service_->register_hotkey(shortcuts::to_hotkey(DEFAULT_SHORTCUT)).ok());
  ASSERT_EQ(run("xdotool key Num_Lock"), 0);
  ASSERT_TRUE(num_lock_on());
  expect_one_press_and_release_of_default();

  events_.clear();
  ASSERT_EQ(run("xdotool key Caps_Lock"), 0);
  expect_one_press_and_release_of_default();
  ASSERT_EQ(run("xdotool key Caps_Lock"), 0);
}

TEST_F(X11HotkeysTest, ReleaseCountsWhenTheModifiersGoFirst) {
  ASSERT_TRUE(service_->register_hotkey(shortcuts::to_hotkey(DEFAULT_SHORTCUT)).ok());
  ASSERT_EQ(run("xdotool keydown shift+super+space keyup shift keyup super"), 0);
  ASSERT_TRUE(pump_until([&] { return !events_.empty(); }, BOUND));
  ASSERT_EQ(run("xdotool keyup space"), 0);
  ASSERT_TRUE(pump_until([&] { return count(DEFAULT_SHORTCUT.id, HotkeyState::Released) == 1; }, BOUND));
  pump_for(200ms);
  EXPECT_EQ(events_.size(), 2u);
}

// A held key repeats, both by the server's auto-repeat and by presses sent
// again for a key that is down; the handler still hears one press and one
// release.
TEST_F(X11HotkeysTest, HeldKeyGivesOnePress) {
  ASSERT_TRUE(service_->register_hotkey(shortcuts::to_hotkey(DEFAULT_SHORTCUT)).ok());
  ASSERT_EQ(run("xset r on r rate 100 40"), 0);
  auto finished = run_in_background(
      "xdotool keydown shift+super+space sleep 0.8 keydown space keydown space sleep 0.3 "
      "keyup shift+super+space");
  ASSERT_TRUE(pump_until([&] { return *finished; }, BOUND + 10s)) << "xdotool did not finish";
  ASSERT_TRUE(pump_until([&] { return events_.size() >= 2; }, BOUND));
  pump_for(300ms);
  EXPECT_EQ(count(DEFAULT_SHORTCUT.id, HotkeyState::Pressed), 1u);
  EXPECT_EQ(count(DEFAULT_SHORTCUT.id, HotkeyState::Released), 1u);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].state, HotkeyState::Pressed);

  // Each new hold is a new press.
  events_.clear();
  run("xset r off");
  expect_one_press_and_release_of_default();
}

TEST_F(X11HotkeysTest, OtherKeysAndUnregisteredCombinationsDoNotReachTheHandler) {
  ASSERT_TRUE(service_->register_hotkey(shortcuts::to_hotkey(DEFAULT_SHORTCUT)).ok());
  ASSERT_EQ(run("xdotool key shift+space key super+space key ctrl+shift+super+space"), 0);
  pump_for(300ms);
  EXPECT_TRUE(events_.empty());

  ASSERT_TRUE(service_->unregister_hotkey(shortcuts::to_hotkey(DEFAULT_SHORTCUT)).ok());
  ASSERT_EQ(run("xdotool key shift+super+space"), 0);
  pump_for(300ms);
  EXPECT_TRUE(events_.empty());

  auto again = service_->unregister_hotkey(shortcuts::to_hotkey(DEFAULT_SHORTCUT));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.message(), "This shortcut is not registered.");
}

TEST_F(X11HotkeysTest, CombinationGrabbedByAnotherClientIsRefused) {
  const KeyCode space = XKeysymToKeycode(observer_, XK_space);
  const Window root = DefaultRootWindow(observer_);
  // The other client holds only the plain variant; ours takes the lock
  // variants first and must give them back when the plain one is refused.
  XGrabKey(observer_, space, ShiftMask | Mod4Mask | LockMask | Mod2Mask, root, False, GrabModeAsync,
           GrabModeAsync);
  XSync(observer_, False);

  auto registered = service_->register_hotkey(shortcuts::to_hotkey(DEFAULT_SHORTCUT));
  ASSERT_FALSE(registered.ok());
  EXPECT_EQ(registered.message(), "Another application already uses this shortcut.");

  // Nothing of ours is left: the other client can take every variant.
  static int errors = 0;
  errors = 0;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent*) {
    ++errors;
    return 0;
  });
  for (unsigned lock : {0u, unsigned{LockMask}, unsigned{Mod2Mask}}) {
    XGrabKey(observer_, space, ShiftMask | Mod4Mask | lock, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(observer_, False);
  XSetErrorHandler(previous);
  EXPECT_EQ(errors, 0);

  // Once the other client lets go, the combination can be registered.
  XUngrabKey(observer_, AnyKey, AnyModifier, root);
  XSync(observer_, False);
  ASSERT_TRUE(service_->register_hotkey(shortcuts::to_hotkey(DEFAULT_SHORTCUT)).ok());
  expect_one_press_and_release_of_default();
}

// Shortcut keys name positions on the keyboard. On a French layout the key
// where a US keyboard has A types "q": KeyA is that key, not the one that
// carries the letter A. Key codes are evdev's (the Linux key number plus 8),
// which Xvfb uses like every X server on Linux.
TEST_F(X11HotkeysTest, KeysAreThePhysicalKeysWhateverTheLayout) {
  ASSERT_EQ(run("setxkbmap -layout fr"), 0);
  ASSERT_EQ(XKeysymToKeycode(observer_, XK_a), 24) << "the French keymap is not loaded";
  struct Case {
    const char* code;
    int physical;  // the key's keycode
    int symbol;    // the key that types the code's symbol in French, or 0 when that is the same key
  };
  const Case cases[] = {
      {"KeyA", 38, 24},       // KEY_A, types "q"; "a" is on the key of KEY_Q
      {"KeyQ", 24, 38},       // KEY_Q, types "a"
      {"KeyW", 25, 52},       // KEY_W, types "z"
      {"KeyM", 58, 47},       // KEY_M, types ","; "m" is right of L
      {"Semicolon", 47, 59},  // KEY_SEMICOLON, types "m"
      {"Digit1", 10, 0},      // KEY_1, types "&" and "1" with shift
      {"Backquote", 49, 0},   // KEY_GRAVE, types "²"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    events_.clear();
    auto parsed = shortcuts::parse_shortcut(std::string("Control+") + c.code);
    ASSERT_TRUE(parsed.ok());
    const platform::Hotkey hotkey = shortcuts::to_hotkey(parsed.value());
    ASSERT_TRUE(service_->register_hotkey(hotkey).ok());

    if (c.symbol != 0) {
      ASSERT_EQ(run("xdotool key ctrl+" + std::to_string(c.symbol)), 0);
      pump_for(300ms);
      EXPECT_TRUE(events_.empty()) << "the key that carries the symbol was taken";
    }
    ASSERT_EQ(run("xdotool key ctrl+" + std::to_string(c.physical)), 0);
    ASSERT_TRUE(pump_until([&] { return events_.size() >= 2; }, BOUND)) << "the physical key was not taken";
    EXPECT_EQ(count(hotkey.id, HotkeyState::Pressed), 1u);
    EXPECT_EQ(count(hotkey.id, HotkeyState::Released), 1u);
    ASSERT_TRUE(service_->unregister_hotkey(hotkey).ok());
  }
}

// Every key a user can choose is on the standard keyboard, so a refusal there
// can only come from another application, never from a gap in our table.
TEST_F(X11HotkeysTest, EverySupportedKeyCanBeGrabbed) {
  for (shortcuts::Key key : shortcuts::supported_keys()) {
    SCOPED_TRACE(std::string(shortcuts::key_name(key)));
    const platform::Hotkey hotkey = shortcuts::to_hotkey(
        KeyCombination{shortcuts::modifier::CONTROL | shortcuts::modifier::ALT | shortcuts::modifier::SUPER, key});
    auto registered = service_->register_hotkey(hotkey);
    EXPECT_TRUE(registered.ok()) << registered.message();
    if (registered.ok()) {
      EXPECT_TRUE(service_->unregister_hotkey(hotkey).ok());
    }
  }
}

// The keymap is read at each registration: a key that the keymap lacks is
// refused, and found again once a keymap has it.
TEST_F(X11HotkeysTest, KeyMissingFromTheKeymapIsRefused) {
  // The key codes of the old XFree86 keyboard driver end at F17 and have no
  // media keys.
  ASSERT_EQ(run("setxkbmap -keycodes xfree86 -layout us"), 0);
  struct Case {
    const char* code;
    std::string message;
  };
  const Case cases[] = {
      {"F24", "This keyboard has no F24 key."},
      {"MediaPlayPause", "This keyboard has no MediaPlayPause key."},
      {"IntlBackslash", "The key IntlBackslash is not supported."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto registered = service_->register_hotkey(platform::Hotkey{0, c.code, 0x1234});
    ASSERT_FALSE(registered.ok());
    EXPECT_EQ(registered.message(), c.message);
  }
  // Keys the driver names do work, through the same names.
  ASSERT_TRUE(service_->register_hotkey(shortcuts::to_hotkey(DEFAULT_SHORTCUT)).ok());
  expect_one_press_and_release_of_default();

  ASSERT_EQ(run("setxkbmap -keycodes evdev -layout us"), 0);
  const platform::Hotkey f24{0, "F24", 0x1234};
  EXPECT_TRUE(service_->register_hotkey(f24).ok());
  EXPECT_TRUE(service_->unregister_hotkey(f24).ok());
}

// The whole road: the shortcut loaded at start-up, then changed; the old
// combination stops reaching the handler and the new one starts.
TEST_F(X11HotkeysTest, AfterAChangeOnlyTheNewCombinationArrives) {
  std::string pattern = (fs::temp_directory_path() / "tellarine-x11-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  auto shell = std::make_shared<platform::sim::SimShell>();
  shell->set_config_dir(root / "com.vorlek.tellarine.desktop");
  auto app = platform::sim::make_app(shell, {.hotkeys = service_});
  auto [shortcuts, message] = shortcuts::Shortcuts::load(app);
  ASSERT_EQ(message, std::nullopt);
  ASSERT_TRUE(shortcuts->available());

  ASSERT_EQ(run("xdotool key shift+super+space"), 0);
  ASSERT_TRUE(pump_until([&] { return events_.size() == 2; }, BOUND));
  EXPECT_TRUE(shortcuts->matches(events_[0].id));

  auto changed = shortcuts->change(app, "Control+Alt+K");
  ASSERT_TRUE(changed.ok()) << changed.message();
  events_.clear();

  ASSERT_EQ(run("xdotool key shift+super+space"), 0);
  pump_for(300ms);
  EXPECT_TRUE(events_.empty());

  ASSERT_EQ(run("xdotool key ctrl+alt+k"), 0);
  ASSERT_TRUE(pump_until([&] { return events_.size() == 2; }, BOUND));
  pump_for(200ms);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].id, NEW.id);
  EXPECT_EQ(events_[0].state, HotkeyState::Pressed);
  EXPECT_EQ(events_[1].state, HotkeyState::Released);
  EXPECT_TRUE(shortcuts->matches(events_[0].id));

  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace tellarine
