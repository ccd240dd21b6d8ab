// Dictations of the real executable into real applications from Debian, each
// in its own process on the test display with a window manager: a GTK 3 and
// a GTK 4 editor, a Qt 5 editor and LibreOffice Writer. Each application is
// started once per test, after Tellarine, and goes through the same cases in
// order; every case checks the whole text of the field afterwards, and that
// the caret stands right after the new text with nothing selected, as if the
// user had typed it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "real_app.hpp"

namespace tellarine::testing {
namespace {

constexpr const char* INSERTED = "Dictation inserted.";
constexpr auto USER_PAUSE = std::chrono::seconds(3);

// The application's field at the start of a case: its text typed as keys,
// then the keys that put the caret or the selection in place.
struct Case {
  const char* name;
  const char* before;  // empty: the field as the previous case left it
  const char* keys;    // after typing `before`
  std::pair<int, int> selection;  // what `keys` leave selected, in characters
  const char* transcript;
  const char* after;
  const char* before_caret;  // what `after` holds before the caret
};

// In this order: the first dictation goes into the field that has the focus
// since its window appeared, the second into the same field after it; the
// last follows a replacement, which a selection left over the replaced text
// would lose.
const Case CASES[] = {
    {"first dictation, into the window as it appeared", "", "", {}, "Hello world", "Hello world", "Hello world"},
    {"second dictation into the same field, at the end", "", "", {}, " again", "Hello world again",
     "Hello world again"},
    {"accents and an emoji inside existing text", "Start end", "ctrl+End Left Left Left", {6, 6},
     "caf\u00e9 \u00e0 \u00fcber \U0001F389 ", "Start caf\u00e9 \u00e0 \u00fcber \U0001F389 end",
     "Start caf\u00e9 \u00e0 \u00fcber \U0001F389 "},
    // Selected forwards, so that the caret stands at the end of the selection.
    {"a selected word replaced", "Keep this word here",
     "ctrl+End ctrl+Left ctrl+Left shift+Right shift+Right shift+Right shift+Right", {10, 14}, "phrase",
     "Keep this phrase here", "Keep this phrase"},
    {"a dictation right after a replacement", "", "", {}, " again", "Keep this phrase again here",
     "Keep this phrase again"},
};

// Whether the field holds `each`'s text with the caret right after the new
// text and nothing selected.
bool left_as_typed(const AppField& field, const Case& each) {
  return field.text == each.after && field.before_caret == each.before_caret &&
         field.selection == std::pair{field.caret, field.caret};
}

class RealApplications : public DesktopTest {
 protected:
  bool with_fields_app() const override { return false; }

  void SetUp() override {
    // Before Tellarine, so that its window is managed like every other.
    window_manager_.emplace();
    ASSERT_TRUE(window_manager_->ok()) << "no window manager";
    DesktopTest::SetUp();
  }

  void TearDown() override {
    application_.reset();
    DesktopTest::TearDown();
    window_manager_.reset();
  }

  // Connects Tellarine, then starts the application, whose window takes the
  // focus as it appears, and dictates each case into it.
  void run_cases(const AppLaunch& launch) {
    WsTestServer server;
    connect(server);
    application_.emplace(launch);
    ASSERT_EQ(application_->failure(), "");
    // A user sees the caret, then speaks. Tellarine learns of a field that
    // was focused before any focus event by looking for it, which takes a
    // moment on a busy machine; GTK 4 announces no focus while it starts.
    std::this_thread::sleep_for(USER_PAUSE);
    for (const Case& each : CASES) {
      SCOPED_TRACE(std::string(launch.name) + ": " + each.name);
      if (*each.before != '\0') prepare(each);
      auto peer = dictate(server, 700, 0.3);
      ASSERT_TRUE(peer) << describe(app_->page());
      peer->send_text(nlohmann::json{{"type", "final"}, {"text", each.transcript}, {"recognitionMs", 12}}.dump());
      EXPECT_TRUE(page_shows(INSERTED)) << describe(app_->page());
      const auto field = application_->wait_for_field([&](const AppField& f) { return left_as_typed(f, each); }, 5s);
      const AppField seen = application_->field().value_or(AppField{});
      EXPECT_TRUE(field) << "the field holds: " << seen.text << "\nbefore the caret: " << seen.before_caret
                         << "\nselected: " << seen.selection.first << " to " << seen.selection.second
                         << ", caret at " << seen.caret;
    }
  }

  // Replaces the field's whole text by typing, and places the caret.
  void prepare(const Case& each) {
    ASSERT_TRUE(application_->keys("ctrl+a BackSpace"));
    ASSERT_TRUE(application_->wait_for_field([](const AppField& f) { return f.text.empty(); }))
        << application_->field().value_or(AppField{}).text;
    ASSERT_TRUE(application_->type(each.before));
    ASSERT_TRUE(application_->wait_for_field([&](const AppField& f) { return f.text == each.before; }))
        << application_->field().value_or(AppField{}).text;
    ASSERT_TRUE(application_->keys(each.keys));
    // The shortcut is pressed only once the application has moved the caret:
    // the selection at the press is the one the transcript replaces.
    ASSERT_TRUE(application_->wait_for_field([&](const AppField& f) { return f.selection == each.selection; }))
        << "selected: " << application_->field().value_or(AppField{}).selection.first << " to "
        << application_->field().value_or(AppField{}).selection.second;
  }

  std::optional<WindowManager> window_manager_;
  std::optional<RealApp> application_;
};

TEST_F(RealApplications, MousepadGtk3) {
  run_cases({"Mousepad", {"/usr/bin/mousepad"}, "mousepad"});
}

TEST_F(RealApplications, GnomeTextEditorGtk4) {
  run_cases({"GNOME Text Editor", {"/usr/bin/gnome-text-editor", "--standalone"}, "text-?editor"});
}

TEST_F(RealApplications, FeatherPadQt5) {
  run_cases({"FeatherPad", {"/usr/bin/featherpad"}, "featherpad"});
}

TEST_F(RealApplications, LibreOfficeWriter) {
  run_cases({"LibreOffice Writer", {"/usr/bin/soffice", "--writer", "--norestore", "--nologo"}, "libreoffice"});
}

}  // namespace
}  // namespace tellarine::testing
