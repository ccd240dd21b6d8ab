// Capture and insertion through the real AT-SPI and XTest layers, into a GTK
// application in another process, on the display and accessibility bus that
// scripts/with-test-services.sh starts.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include <memory>
#include <string>

#include "support/atspi_desktop.hpp"
#include "support/fields_app.hpp"
#include "real_layers.hpp"
#include "insertion/accessibility_reads.hpp"
#include "insertion/insertion.hpp"
#include "insertion/messages.hpp"
#include "insertion/target.hpp"
#include "platform/linux/accessibility/accessibility.hpp"
#include "platform/linux/keys/hotkeys.hpp"
#include "platform/linux/keys/keyboard_events.hpp"
#include "platform/sim/shell.hpp"
#include "permissions/permissions.hpp"
#include "shortcuts/key_combination.hpp"
#include "support/desktop_services.hpp"

// Last: Xlib's Status macro would hide ours.
#include <gdk/gdkx.h>
#undef Status

namespace tellarine::insertion {
namespace {

using testing::FieldsApp;
using testing::pump_until;
using testing::read_focus;

// The roles the layer gives the test application's fields.
std::string role_of(const std::string& field) {
  if (field == "entry" || field == "keys" || field == "web" || field == "short") return "AXTextField";
  if (field == "view") return "AXTextArea";
  if (field == "password") return "AXSecureTextField";
  return "label";
}

// Public, so that the rows of a table can take the steps.
class AtspiInsertion : public ::testing::Test {
 public:
  void SetUp() override {
    TELLARINE_REQUIRE_DISPLAY();
    TELLARINE_REQUIRE_SERVICE(testing::set_accessibility_enabled(true), "accessibility bus");
    ASSERT_TRUE(testing::use_real_layers(services_));
    app_ = std::make_unique<FieldsApp>(with_web_view());
    ASSERT_TRUE(app_->ok()) << "the test application did not start";
  }

  void TearDown() override { captured_target().reset(); }

  virtual bool with_web_view() const { return false; }

  // Gives `field` the focus and waits until the layer reads it as focused.
  void focus(const std::string& field) {
    ASSERT_TRUE(app_->focus(field));
    ASSERT_TRUE(pump_until([&] {
      auto reading = read_focus(services_);
      return reading && reading->pid == app_->pid() && reading->role == role_of(field);
    })) << field << " never read as focused";
  }

  // Focuses `field`, gives it a text and a selection, and captures it once
  // the capture sees that selection.
  void capture(const std::string& field, const std::string& text, std::int64_t start, std::int64_t end) {
    focus(field);
    ASSERT_TRUE(app_->set(field, text, start, end));
    ASSERT_TRUE(pump_until([&] {
      auto captured = capture_target(services_);
      return captured.ok() && captured_target()->location == start && captured_target()->length == end - start;
    })) << field << " was never captured with its selection";
  }

  std::string text_of(const std::string& field) {
    auto state = app_->get(field);
    return state ? state->text : "<no answer>";
  }

  platform::Services services_;
  std::unique_ptr<FieldsApp> app_;
};

TEST_F(AtspiInsertion, SetsTheSelectedTextAtTheCaretOrOverTheSelection) {
  struct Row {
    const char* name;
    const char* field;
    const char* before;
    std::int64_t start, end;  // in characters
    const char* text;
    const char* after;
  };
  const Row rows[] = {
      {"entry, caret", "entry", "Hello world", 5, 5, ", dear", "Hello, dear world"},
      {"entry, selection", "entry", "Hello world", 6, 11, "there", "Hello there"},
      {"entry, accents, CJK and an emoji", "entry", "a\u00e9b", 2, 2, "Gr\u00fc\u00dfe \u6771\u4eac \U0001F389",
       "a\u00e9Gr\u00fc\u00dfe \u6771\u4eac \U0001F389b"},
      {"text view, caret on the second line", "view", "first line\nsecond line", 11, 11, "the ",
       "first line\nthe second line"},
      {"text view, selection across lines", "view", "first line\nsecond line", 6, 17, "and \u00e9\U0001F600",
       "first and \u00e9\U0001F600 line"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    capture(row.field, row.before, row.start, row.end);
    auto inserted = insert(services_, row.text);
    ASSERT_TRUE(inserted.ok()) << inserted.message();
    EXPECT_EQ(inserted.value(), Insertion::SelectedText);
    EXPECT_EQ(text_of(row.field), row.after);
  }
}

// The field's whole text around the insertion is read back: a field that
// takes less than the whole transcript (here an entry that keeps at most 16
// characters) is a failure, the part it took is taken out again, and a
// selection being replaced is still there.
TEST_F(AtspiInsertion, ATranscriptTheFieldDoesNotTakeWholeLeavesTheFieldAsItWas) {
  struct Row {
    const char* name;
    std::int64_t start, end;
  };
  const Row rows[] = {{"caret", 5, 5}, {"selection", 6, 11}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    capture("short", "Hello world", row.start, row.end);
    auto inserted = insert(services_, " and everything else");
    ASSERT_FALSE(inserted.ok());
    EXPECT_EQ(inserted.message(), kNotAcceptedMessage);
    EXPECT_EQ(text_of("short"), "Hello world");
  }
}

// An application that is busy right after the change (here for 400 ms, well
// past the messaging time-out) answers the insertion and the readings after
// it late: what the field then holds decides, so the text counts as
// inserted, once, and a replaced selection is gone.
TEST_F(AtspiInsertion, AnApplicationBusyWithTheChangeStillHasItCountedOnce) {
  struct Row {
    const char* name;
    std::int64_t start, end;
    const char* after;
  };
  const Row rows[] = {{"caret", 5, 5, "Hello, dear world"}, {"selection", 5, 11, "Hello, dear"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    capture("entry", "Hello world", row.start, row.end);
    ASSERT_TRUE(app_->stall_after_next_change("entry", 400));
    auto inserted = insert(services_, ", dear");
    ASSERT_TRUE(inserted.ok()) << inserted.message();
    EXPECT_EQ(inserted.value(), Insertion::SelectedText);
    EXPECT_EQ(text_of("entry"), row.after);
  }
}

// One deadline bounds the whole insertion, every request and every asking
// again of a busy application included: an application that does not answer
// (stopped here) fails it in under two seconds, not in the many seconds its
// requests' time-outs would add up to, nor libatspi's own (about 35 s).
TEST_F(AtspiInsertion, AnApplicationThatStopsAnsweringFailsTheInsertionWithinOneDeadline) {
  capture("entry", "Hello world", 5, 5);
  ASSERT_EQ(::kill(app_->pid(), SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  auto inserted = insert(services_, "never");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(::kill(app_->pid(), SIGCONT), 0);
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.message(), kFieldChangedMessage);
  // Generous against a loaded machine; without the one deadline it took 7 s.
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_EQ(text_of("entry"), "Hello world");
}

// While the focus moves as the shortcut's grab begins or ends, a busy
// application (Firefox on a loaded machine) answers after the messaging
// time-out, here for 900 ms. A request not answered in time is no answer:
// the field is asked again, at the press, before the keys and for its
// selection, not taken for static text, for a field that takes none or for
// one without text.
TEST_F(AtspiInsertion, AFieldWhoseApplicationAnswersLateIsStillCapturedAndEditable) {
  focus("keys");
  ASSERT_TRUE(app_->keep_busy(900));
  auto captured = capture_target(services_);
  ASSERT_TRUE(captured.ok()) << captured.message();
  EXPECT_EQ(captured_target()->pid, app_->pid());

  ASSERT_TRUE(app_->keep_busy(400));
  const auto answer = services_.accessibility->is_attribute_settable(captured_target()->element, "AXValue");
  EXPECT_EQ(answer.code, platform::kAxSuccess);
  EXPECT_TRUE(answer.settable);

  ASSERT_TRUE(app_->keep_busy(400));
  EXPECT_TRUE(selected_range(*services_.accessibility, captured_target()->element).has_value());
}

TEST_F(AtspiInsertion, RefusesFieldsThatAreNotEditableTextOfAnotherApplication) {
  struct Row {
    const char* name;
    const char* field;
  };
  const Row rows[] = {{"password entry", "password"}, {"selectable label", "label"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    focus(row.field);
    auto captured = capture_target(services_);
    ASSERT_FALSE(captured.ok());
    EXPECT_EQ(captured.message(), kNoEditableFieldMessage);
    EXPECT_FALSE(captured_target().has_value());
  }
}

TEST_F(AtspiInsertion, AFieldOfThisProcessIsRefused) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  gtk_widget_show_all(window);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
  const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
  ASSERT_EQ(testing::run_tool("xdotool windowfocus --sync " + std::to_string(xid)), 0);
  gtk_widget_grab_focus(entry);
  ASSERT_TRUE(pump_until([&] {
    auto reading = read_focus(services_);
    return reading && reading->pid == ::getpid() && reading->role == "AXTextField";
  })) << "our own entry never read as focused";

  auto captured = capture_target(services_);
  ASSERT_FALSE(captured.ok());
  EXPECT_EQ(captured.message(), kNoEditableFieldMessage);
  gtk_widget_destroy(window);
}

TEST_F(AtspiInsertion, AFieldOrSelectionThatChangedIsLeftAlone) {
  struct Row {
    const char* name;
    std::function<void(AtspiInsertion&)> change;
  };
  const Row rows[] = {
      {"focus moved to the text view", [](AtspiInsertion& t) { t.focus("view"); }},
      {"caret moved in the entry", [](AtspiInsertion& t) { ASSERT_TRUE(t.app_->set("entry", "Hello world", 2, 2)); }},
      {"selection made in the entry",
       [](AtspiInsertion& t) { ASSERT_TRUE(t.app_->set("entry", "Hello world", 5, 8)); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(app_->set("view", "untouched", 0, 0));
    capture("entry", "Hello world", 5, 5);
    row.change(*this);
    auto inserted = insert(services_, "never");
    ASSERT_FALSE(inserted.ok());
    EXPECT_EQ(inserted.message(), kFieldChangedMessage);
    EXPECT_EQ(text_of("entry"), "Hello world");
    EXPECT_EQ(text_of("view"), "untouched");
  }
}

// Firefox hands the focus to its document panel when the shortcut's grab
// ends and gives it back to its input a moment later: the insertion's reading
// of the focus waits for the field within the insertion's bound.
TEST_F(AtspiInsertion, TheFieldFocusedAgainAMomentLaterStillTakesTheText) {
  capture("entry", "Hello world", 5, 5);
  ASSERT_TRUE(app_->hand_focus_back_later("entry", 1000));
  // Outside an insertion the reading names the container at once.
  ASSERT_TRUE(pump_until([&] {
    auto reading = read_focus(services_);
    return reading && reading->pid == app_->pid() && reading->role != role_of("entry");
  })) << "the container was never read as focused";
  auto inserted = insert(services_, " back");
  ASSERT_TRUE(inserted.ok()) << inserted.message();
  EXPECT_EQ(inserted.value(), Insertion::SelectedText);
  EXPECT_EQ(text_of("entry"), "Hello back world");
}

TEST_F(AtspiInsertion, AFieldWithoutEditableTextGetsTheTextAsKeys) {
  focus("keys");
  ASSERT_TRUE(capture_target(services_).ok());
  const std::string text = "Typed: caf\u00e9, \u6771\u4eac \U0001F389 ok";
  auto inserted = insert(services_, text);
  ASSERT_TRUE(inserted.ok()) << inserted.message();
  EXPECT_EQ(inserted.value(), Insertion::Typed);
  EXPECT_TRUE(pump_until([&] { return text_of("keys") == text; })) << text_of("keys");
}

// WebKitGTK publishes the page from its web process, without EditableText:
// the field counts as the window's process's, and gets the text as keys.
class AtspiWebInsertion : public AtspiInsertion {
 public:
  bool with_web_view() const override { return true; }
};

TEST_F(AtspiWebInsertion, AWebEntryGetsTheTextAsKeysInItsWindowsProcess) {
  capture("web", "Hello world", 5, 5);
  EXPECT_EQ(captured_target()->pid, app_->pid()) << "the window's process, not the web process";
  auto inserted = insert(services_, ", d\u00e9j\u00e0 \u6771");
  ASSERT_TRUE(inserted.ok()) << inserted.message();
  EXPECT_EQ(inserted.value(), Insertion::Typed);
  EXPECT_TRUE(pump_until([&] { return text_of("web") == "Hello, d\u00e9j\u00e0 \u6771 world"; })) << text_of("web");
}

TEST_F(AtspiInsertion, KeysGoNowhereWhenTheFocusedWindowBelongsToAnotherProcess) {
  focus("keys");
  auto& keyboard = *services_.keyboard;
  auto source = keyboard.create_event_source(platform::EventSourceState::Private);
  ASSERT_TRUE(source);
  auto down = keyboard_event(keyboard, *source, true, u"stray");
  ASSERT_TRUE(down.ok());
  EXPECT_FALSE(keyboard.post_to_pid(app_->pid() + 1, *down.value())) << "typed for a process without the focus";
  EXPECT_TRUE(keyboard.post_to_pid(app_->pid(), *down.value()));
  EXPECT_TRUE(pump_until([&] { return text_of("keys") == "stray"; })) << text_of("keys");
}

TEST_F(AtspiInsertion, ACaptureWhileTheShortcutIsHeldFindsTheFieldThatHadFocus) {
  auto hotkeys = platform::linux_desktop::make_x11_hotkey_service();
  const auto hotkey = shortcuts::to_hotkey(shortcuts::DEFAULT_SHORTCUT);
  ASSERT_TRUE(hotkeys->register_hotkey(hotkey).ok());
  bool pressed = false, released = false;
  hotkeys->set_handler([&](const platform::HotkeyEvent& event) {
    (event.state == platform::HotkeyState::Pressed ? pressed : released) = true;
  });
  // The last focus event named the field, or a container after it (as
  // LibreOffice does once a grab ends): either way the grab of the next press
  // hides the field's focused state.
  for (const bool container_last : {false, true}) {
    SCOPED_TRACE(container_last ? "a container reported after the field" : "the field reported last");
    capture("entry", "Hello world", 5, 5);
    captured_target().reset();
    if (container_last) {
      // Later than anything the layer does on its own after the focus came.
      (void)pump_until([] { return false; }, std::chrono::seconds(1));
      ASSERT_TRUE(app_->report_container_focused());
      // The user's pause before the next dictation.
      (void)pump_until([] { return false; }, std::chrono::seconds(1));
    }

    pressed = released = false;
    ASSERT_EQ(testing::run_tool("xdotool keydown shift+super+space"), 0);
    ASSERT_TRUE(pump_until([&] { return pressed; }));
    // The grab has taken the focus from the window: the entry no longer has
    // the focused state while the key is down.
    ASSERT_TRUE(pump_until([&] { return app_->active() == false; })) << "the grab never reached the window";
    // The field's loss of the focused state reaches this process too.
    (void)pump_until([] { return false; }, std::chrono::milliseconds(500));
    auto captured = capture_target(services_);
    ASSERT_EQ(testing::run_tool("xdotool keyup shift+super+space"), 0);
    ASSERT_TRUE(pump_until([&] { return released; }));
    ASSERT_TRUE(captured.ok()) << captured.message();
    EXPECT_EQ(captured_target()->location, 5);

    ASSERT_TRUE(pump_until([&] { return app_->active() == true; }));
    auto inserted = insert(services_, " held");
    ASSERT_TRUE(inserted.ok()) << inserted.message();
    EXPECT_EQ(text_of("entry"), "Hello held world");
  }
  (void)hotkeys->unregister_hotkey(hotkey);
}

TEST_F(AtspiInsertion, TrustFollowsTheDesktopSwitchAndTheRequestTurnsItOn) {
  // The layer keeps the switch in memory and learns of changes from the
  // launcher's signal, which the main loop delivers.
  ASSERT_TRUE(testing::set_accessibility_enabled(false));
  EXPECT_TRUE(pump_until([&] { return !services_.accessibility->is_process_trusted(); }));
  auto captured = capture_target(services_);
  ASSERT_FALSE(captured.ok());
  EXPECT_EQ(captured.message(), kNotTrustedMessage);

  auto shell = std::make_shared<platform::sim::SimShell>();
  auto app = platform::sim::make_app(shell, services_);
  EXPECT_FALSE(permissions::Permissions::current(app).accessibility);
  permissions::request_accessibility(app);
  EXPECT_TRUE(pump_until([&] { return permissions::Permissions::current(app).accessibility; }));
  shell->end_loop();
}

}  // namespace
}  // namespace tellarine::insertion
