// Text typed as keys through the real XTest layer into fields of a GTK
// application in another process: never combined with a modifier the user
// still holds, whole or not at all, whole however many characters need a
// borrowed key, and exact whichever group and locks the user left on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "insertion/insertion.hpp"
#include "insertion/messages.hpp"
#include "insertion/target.hpp"
#include "platform/linux/accessibility/accessibility.hpp"
#include "platform/linux/keys/keyboard_events.hpp"
#include "support/atspi_desktop.hpp"
#include "support/desktop_services.hpp"
#include "support/fields_app.hpp"
#include "support/keyboard_locks.hpp"
#include "real_layers.hpp"

// Last: Xlib's macros would hide names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace tellarine::insertion {
namespace {

using namespace std::chrono_literals;
using testing::FieldsApp;
using testing::pump_until;

// Whether the server has the key of `keysym` down, as another client sees it.
bool key_is_down(KeySym keysym) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  const KeyCode code = XKeysymToKeycode(display, keysym);
  XCloseDisplay(display);
  return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

// Lets go of the key of `keysym` as the keyboard would, from this process:
// no tool to start, so the key moves when the test says, however busy the
// machine is.
void release_key(KeySym keysym) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), False, 0);
  XSync(display, False);
  XCloseDisplay(display);
}

// Latches `groups` groups on for the next key, as a group-latch key does;
// latches add up, so a negative count takes one back.
void latch_group(int groups) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XkbLatchGroup(display, XkbUseCoreKbd, static_cast<unsigned>(groups));
  XSync(display, False);
  XCloseDisplay(display);
}

// The group the server holds latched; -1 without a display.
int latched_group() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return -1;
  XkbStateRec state{};
  const int latched = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.latched_group : -1;
  XCloseDisplay(display);
  return latched;
}

class TypedKeys : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    TELLARINE_REQUIRE_DISPLAY();
    TELLARINE_REQUIRE_SERVICE(testing::set_accessibility_enabled(true), "accessibility bus");
    ASSERT_TRUE(testing::use_real_layers(services_));
    app_ = std::make_unique<FieldsApp>(field() == std::string("web"));
    ASSERT_TRUE(app_->ok()) << "the test application did not start";
  }

  void TearDown() override {
    captured_target().reset();
    // A key left down would stay down for every later test on the display.
    testing::run_tool("xdotool keyup shift super");
  }

  const char* field() const { return GetParam(); }

  // Empties the field (unless told not to), focuses it, and captures it once
  // the layer reads it.
  void capture(bool empty = true) {
    ASSERT_TRUE(app_->focus(field()));
    if (empty) {
      ASSERT_TRUE(app_->set(field(), "", 0, 0));
    }
    ASSERT_TRUE(pump_until([&] { return capture_target(services_).ok(); })) << field() << " was never captured";
  }

  std::string text() {
    auto state = app_->get(field());
    return state ? state->text : "<no answer>";
  }

  // Whether the field comes to hold exactly `expected`; keys are handled
  // after the insertion returns, by the other process.
  bool shows(const std::string& expected) {
    return pump_until([&] { return text() == expected; });
  }

  platform::Services services_;
  std::unique_ptr<FieldsApp> app_;
};

TEST_P(TypedKeys, AModifierReleasedWithinTheBoundIsWaitedForAndOneStillHeldGivesUp) {
  const std::string typed = "plain words, no capitals";
  capture();
  // Shift held past the release of the shortcut's last key, let go a moment
  // later, well within the second the layer waits: the keys come after it,
  // unchanged.
  ASSERT_EQ(testing::run_tool("xdotool keydown shift"), 0);
  std::thread release([] {
    std::this_thread::sleep_for(100ms);
    release_key(XK_Shift_L);
  });
  auto inserted = insert(services_, typed);
  release.join();
  ASSERT_TRUE(inserted.ok()) << inserted.message();
  EXPECT_EQ(inserted.value(), Insertion::Typed);
  EXPECT_TRUE(shows(typed)) << text();

  // Shift never let go: nothing is typed and nothing is released for the user.
  capture();
  ASSERT_EQ(testing::run_tool("xdotool keydown shift"), 0);
  inserted = insert(services_, typed);
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.message(), kNotAcceptedMessage);
  EXPECT_TRUE(key_is_down(XK_Shift_L)) << "Shift was released behind the user's back";
  ASSERT_EQ(testing::run_tool("xdotool keyup shift"), 0);
  EXPECT_EQ(text(), "");

  // The second group latched for the next key, as a group-latch key leaves
  // it, changes the keys' meaning as a held Shift does: nothing is typed, and
  // the latch is still the user's.
  testing::KeyboardSetting two_groups("us,ru", {});
  ASSERT_TRUE(two_groups.ok()) << "the display did not take the layout";
  capture();
  latch_group(1);
  ASSERT_EQ(latched_group(), 1);
  inserted = insert(services_, typed);
  EXPECT_EQ(latched_group(), 1) << "the latch was used up behind the user's back";
  latch_group(-1);
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.message(), kNotAcceptedMessage);
  EXPECT_EQ(text(), "");
}

TEST_P(TypedKeys, ManyCharactersOutsideTheKeymapArriveWholeAndInOrder) {
  // More distinct characters than the keymap has spare keys, mixed with
  // keys of the keymap, so the borrowed keys change several times.
  const std::string typed =
      "Greek \u03b1\u03b2\u03b3\u03b4\u03b5\u03b6\u03b7\u03b8\u03b9\u03ba\u03bb\u03bc, "
      "Cyrillic \u0434\u0436\u0437\u0438\u043a\u043b\u043c\u043d\u043f\u0444, "
      "CJK \u6771\u4eac\u5927\u962a\u540d\u53e4\u5c4b\u672d\u5e4c\u798f\u5ca1, "
      "accents \u00e9\u00e8\u00ea\u00f1\u00fc, dashes \u2013\u2014 and \U0001F389\U0001F600 again \u03b1\u6771.";
  capture();
  auto inserted = insert(services_, typed);
  ASSERT_TRUE(inserted.ok()) << inserted.message();
  EXPECT_EQ(inserted.value(), Insertion::Typed);
  EXPECT_TRUE(shows(typed)) << text();
}

TEST_P(TypedKeys, ACharacterWithoutAKeyFailsTheTextBeforeAnyKeyIsTyped) {
  capture();
  auto inserted = insert(services_, "ring \a the bell");
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.message(), kNotAcceptedMessage);
  // A line break written as CR LF is one Return, not a character lost; and
  // the field holds only this text: nothing of the failed one came first.
  capture(false);
  inserted = insert(services_, "one\r\ntwo");
  ASSERT_TRUE(inserted.ok()) << inserted.message();
  if (field() == std::string("web")) {
    EXPECT_TRUE(shows("onetwo")) << "a single-line web input drops the line break: " << text();
  } else {
    EXPECT_TRUE(shows("one\ntwo")) << text();
  }
}

// A user of two layouts who last typed in the second, or with Caps Lock on:
// the server gives each key the meaning of the locked group and the locks,
// yet the text arrives as written (capitals and accents outside the keymap
// included), and the group and the locks are the user's again afterwards.
TEST_P(TypedKeys, TextArrivesExactlyWhicheverGroupAndLocksTheUserLeftOn) {
  struct Keyboard {
    const char* name;
    const char* layout;
    testing::KeyboardLocks locks;
  };
  const Keyboard keyboards[] = {
      {"the second group of us,ru locked", "us,ru", {1, false, false}},
      {"Caps Lock on", "us", {0, true, false}},
      {"the second group of us,ru with Caps Lock and Num Lock", "us,ru", {1, true, true}},
  };
  const std::string typed =
      " Caps Lock on, \u041f\u0440\u0438\u0432\u0435\u0442, Group Two. D\u00e9j\u00e0 vu, \u00c9T\u00c9 \u00e0 "
      "Z\u00fcrich; \u0416\u0451\u043b\u0442\u044b\u0439 #42!";
  for (const Keyboard& keyboard : keyboards) {
    SCOPED_TRACE(keyboard.name);
    testing::KeyboardSetting setting(keyboard.layout, keyboard.locks);
    ASSERT_TRUE(setting.ok()) << "the display did not take the layout and the locks";
    capture();
    auto inserted = insert(services_, typed);
    EXPECT_EQ(testing::keyboard_locks(), keyboard.locks);
    ASSERT_TRUE(inserted.ok()) << inserted.message();
    EXPECT_EQ(inserted.value(), Insertion::Typed);
    EXPECT_TRUE(shows(typed)) << text();
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, TypedKeys, ::testing::Values("keys", "web"));

}  // namespace
}  // namespace tellarine::insertion
