// Dictations of the real executable into the fields of a local page in the
// browsers of Debian, each in its own process on the test display with a
// window manager: Chromium (started with its switch that publishes page
// fields over the accessibility bus) and Firefox ESR. Neither takes text
// through EditableText, so both get the transcript typed as keys; every case
// checks the whole text of the field afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "real_app.hpp"
#include "support/fresh_dir.hpp"
#include "support/keyboard_locks.hpp"

// Last: Xlib's macros would hide names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace tellarine::testing {
namespace {

constexpr const char* TYPED = "Text was sent to the original field. You can copy it here if needed.";

// A field of the page: its id, its place in the Tab order (the first has
// the focus once the page has loaded) and its text then.
struct Field {
  const char* id;
  int tabs;
  const char* initial;
};
constexpr Field INPUT{"input", 0, "Hello"};
constexpr Field AREA{"area", 1, "Hi"};
constexpr Field EDITABLE{"editable", 2, "Hey"};

// The page's focused field and its whole text, as the page writes them into
// its title (and the browser into its window's title).
struct PageField {
  std::string id;
  std::string text;
};

// The title of a window (_NET_WM_NAME); empty when it has none.
std::string window_title(const std::string& window) {
  Display* display = open_test_display();
  if (display == nullptr) return "";
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, std::stoul(window), XInternAtom(display, "_NET_WM_NAME", False), 0, 65536, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(display);
  return title;
}

std::optional<PageField> page_field(const std::string& window) {
  const std::string title = window_title(window);
  const auto start = title.find("\u00ab");
  const auto end = title.rfind("\u00bb");
  if (start == std::string::npos || end == std::string::npos || end < start) return std::nullopt;
  const auto record = nlohmann::json::parse(title.substr(start + 2, end - start - 2), nullptr, false);
  if (!record.is_object()) return std::nullopt;
  return PageField{record.value("id", ""), record.value("text", "")};
}

// The keyboard as the user left it for a dictation: a layout and its locks.
struct Keyboard {
  std::string layout;
  KeyboardLocks locks;
};

// The field at the start of a case: its text typed as keys (nothing: as the
// previous case left it), then the keys that put the caret or the selection
// in place; and the keyboard the dictation meets, when not the display's.
struct Case {
  std::string name;
  std::optional<std::string> before;
  std::string keys;
  std::string transcript;
  std::string after;
  std::optional<Keyboard> keyboard = std::nullopt;
};

// More characters outside the keymap than it has spare keys, in several
// scripts: the borrowed keys change many times while the browser works
// through the keys.
constexpr const char* LONG_TEXT =
    "Mixed scripts: \u03b1\u03b2\u03b3\u03b4\u03b5\u03b6\u03b7\u03b8\u03b9\u03ba\u03bb\u03bc "
    "\u0434\u0436\u0437\u0438\u043a\u043b\u043c\u043d\u043f\u0444 "
    "\u6771\u4eac\u5927\u962a\u540d\u53e4\u5c4b\u672d\u5e4c\u798f\u5ca1 "
    "\u00e9\u00e8\u00ea\u00f1\u00fc \u2013\u2014 \U0001F389\U0001F600 end.";

// Letters of both groups of us,ru, capitals and accents: in the second group
// with Caps Lock on, each of them means another character on its key.
constexpr const char* GROUP_TWO_TEXT =
    " Caps Lock on, \u041f\u0440\u0438\u0432\u0435\u0442, Group Two. D\u00e9j\u00e0 vu, \u00c9T\u00c9!";

std::string page_url() { return "file://" + std::filesystem::path(BROWSER_FIELDS_PAGE).string(); }

struct Browser {
  AppLaunch launch;
  // The folder it keeps its profile in, made afresh for the test.
  std::filesystem::path profile;
};

Browser chromium(const std::string& url) {
  const auto profile = fresh_dir("tellarine-chromium");
  // Root needs --no-sandbox; the other switches keep first-run screens away.
  return {{"Chromium",
           {"/usr/bin/chromium", "--no-sandbox", "--force-renderer-accessibility", "--user-data-dir=" + profile.string(),
            "--no-first-run", "--no-default-browser-check", "--password-store=basic", "--disable-gpu",
            url},
           "^chromium$"},
          profile};
}

Browser firefox(const std::string& url) {
  const auto profile = fresh_dir("tellarine-firefox");
  // No first-run pages, no prompts, no updates: only the page.
  std::ofstream(profile / "user.js") << R"(
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.disabledForTesting", true);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.sessionstore.resume_from_crash", false);
)";
  return {{"Firefox ESR",
           {"/usr/bin/firefox-esr", "--no-remote", "--new-instance", "--profile", profile.string(), url},
           "^(navigator|firefox)"},
          profile};
}

// Window-manager shortcuts on Super with the letters of the transcript of
// the held-modifier case: each leaves a file behind when it fires.
std::string marker_bindings(const std::filesystem::path& marker) {
  std::string xml;
  for (const char* key : {"W-d", "S-W-d", "W-e", "S-W-e", "W-s", "S-W-s"}) {
    xml += std::string("<keybind key=\"") + key + "\"><action name=\"Execute\"><command>touch " + marker.string() +
           "</command></action></keybind>";
  }
  return xml;
}

class Browsers : public DesktopTest {
 protected:
  bool with_fields_app() const override { return false; }

  void SetUp() override {
    marker_dir_ = fresh_dir("tellarine-wm-marker");
    // Before Tellarine, so that its window is managed like every other.
    window_manager_.emplace(marker_bindings(marker()));
    ASSERT_TRUE(window_manager_->ok()) << "no window manager";
    DesktopTest::SetUp();
  }

  void TearDown() override {
    browser_.reset();
    DesktopTest::TearDown();
    window_manager_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
    std::filesystem::remove_all(marker_dir_, ignored);
  }

  std::filesystem::path marker() const { return marker_dir_ / "shortcut-fired"; }

  // Connects Tellarine, then starts the browser on the page, which focuses
  // its input.
  void start(Browser browser) {
    connect(server_);
    profile_ = browser.profile;
    browser_.emplace(browser.launch);
    ASSERT_EQ(browser_->failure(), "");
  }

  // Moves the focus on to `field` as a user does, with Tab, and waits until
  // the page says it has it.
  void open(const Field& field) {
    ASSERT_TRUE(browser_->activate());
    const auto now = page_field(browser_->window());
    ASSERT_TRUE(now) << "the page shows no focused field";
    int at = 0;
    for (const Field& each : {INPUT, AREA, EDITABLE}) {
      if (now->id == each.id) at = each.tabs;
    }
    ASSERT_LE(at, field.tabs) << "the focus only moves on";
    for (int i = at; i < field.tabs; ++i) ASSERT_TRUE(browser_->keys("Tab"));
    ASSERT_TRUE(field_becomes([&](const PageField& f) { return f.id == field.id; }))
        << field.id << " never had the focus: " << field_text();
  }

  // A user moves to a field and then speaks: by then the browser has told
  // the accessibility bus which field has the focus.
  void wait_until_published(const std::string& text) {
    ASSERT_TRUE(browser_->wait_for_field([&](const AppField& f) { return f.text == text; }, BOUND))
        << "the accessibility bus never showed the focused field holding \"" << text << "\"";
  }

  // Whether the page comes to show a focused field for which `done` holds.
  bool field_becomes(const std::function<bool(const PageField&)>& done) {
    return poll_until([&] { auto f = page_field(browser_->window()); return f && done(*f); }, BOUND);
  }
  bool field_holds(const std::string& text) {
    return field_becomes([&](const PageField& f) { return f.text == text; });
  }
  std::string field_text() {
    auto f = page_field(browser_->window());
    return f ? f->id + ": \"" + f->text + "\"" : "(the page shows no field)";
  }

  // Replaces the field's whole text by typing, and places the caret.
  void prepare(const Case& each) {
    ASSERT_TRUE(browser_->keys("ctrl+a BackSpace"));
    ASSERT_TRUE(field_holds("")) << field_text();
    if (!each.before->empty()) {
      ASSERT_TRUE(browser_->type(*each.before));
      ASSERT_TRUE(field_holds(*each.before)) << field_text();
    }
    if (!each.keys.empty()) {
      ASSERT_TRUE(browser_->keys(each.keys));
    }
  }

  // One dictation whose transcript is `transcript`; the field must come to
  // hold `after`, whole.
  void dictate_into_field(const std::string& transcript, const std::string& after) {
    auto peer = dictate(server_, 700, 0.3);
    ASSERT_TRUE(peer) << describe(app_->page());
    reply(*peer, transcript);
    EXPECT_TRUE(page_shows(TYPED)) << describe(app_->page());
    EXPECT_TRUE(field_holds(after)) << field_text();
  }

  static void reply(ServerPeer& peer, const std::string& transcript) {
    peer.send_text(nlohmann::json{{"type", "final"}, {"text", transcript}, {"recognitionMs", 12}}.dump());
  }

  void run_cases(const Field& field, const std::vector<Case>& cases) {
    open(field);
    ASSERT_TRUE(field_holds(field.initial)) << field_text();
    wait_until_published(field.initial);
    for (const Case& each : cases) {
      SCOPED_TRACE(std::string(field.id) + ": " + each.name);
      if (each.before) prepare(each);
      if (HasFatalFailure()) return;
      std::optional<KeyboardSetting> keyboard;
      if (each.keyboard) {
        keyboard.emplace(each.keyboard->layout, each.keyboard->locks);
        ASSERT_TRUE(keyboard->ok()) << "the display did not take the layout and the locks";
      }
      dictate_into_field(each.transcript, each.after);
      // The typing set the user's group and locks aside and put them back.
      if (each.keyboard) {
        EXPECT_EQ(keyboard_locks(), each.keyboard->locks);
      }
    }
  }

  // The shortcut let go Space first, Shift and Super held half a second
  // after the transcript has arrived: the keys wait for them, so the field
  // gets the transcript as it is and no Super shortcut fires.
  void dictate_with_modifiers_held() {
    open(INPUT);
    prepare({"", "Dear", "End", "", ""});
    wait_until_published("Dear");
    auto peer = dictate(server_, 700, 0.3, "space");
    ASSERT_TRUE(peer) << describe(app_->page());
    reply(*peer, " desk and exits");
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(run_tool("xdotool keyup shift+super"), 0);
    EXPECT_TRUE(page_shows(TYPED)) << describe(app_->page());
    EXPECT_TRUE(field_holds("Dear desk and exits")) << field_text();
    EXPECT_FALSE(std::filesystem::exists(marker())) << "a window-manager shortcut on Super fired";
  }

  // The cases of every field.
  static std::vector<Case> common_cases(const Field& field) {
    const std::string first = std::string(field.initial) + " world";
    return {
        {"ASCII at the end", std::nullopt, "", " world", first},
        {"a second dictation into the same field", std::nullopt, "", " again", first + " again"},
        {"accents and an emoji inside existing text", "Start end", "ctrl+End Left Left Left",
         "caf\u00e9 \u00e0 \u00fcber \U0001F389 ", "Start caf\u00e9 \u00e0 \u00fcber \U0001F389 end"},
        {"a selected word replaced", "Keep this word", "ctrl+End shift+ctrl+Left", "phrase", "Keep this phrase"},
    };
  }

  WsTestServer server_;
  std::filesystem::path marker_dir_;
  std::filesystem::path profile_;
  std::optional<WindowManager> window_manager_;
  std::optional<RealApp> browser_;
};

// Each browser is started once per test.
class EachBrowser : public Browsers, public ::testing::WithParamInterface<Browser (*)(const std::string&)> {};

TEST_P(EachBrowser, InputAndModifiersHeldAfterTheShortcut) {
  start(GetParam()(page_url()));
  auto cases = common_cases(INPUT);
  cases.push_back({"a long text that needs many borrowed keys", "", "", LONG_TEXT, LONG_TEXT});
  cases.push_back({"the second group of us,ru locked and Caps Lock on", "", "", GROUP_TWO_TEXT, GROUP_TWO_TEXT,
                   Keyboard{"us,ru", {1, true, false}}});
  run_cases(INPUT, cases);
  dictate_with_modifiers_held();
}

TEST_P(EachBrowser, TextareaAndEditableElement) {
  start(GetParam()(page_url()));
  run_cases(AREA, common_cases(AREA));
  run_cases(EDITABLE, common_cases(EDITABLE));
}

// A page to read, with no form field, is what a user switches to most: its
// window becoming active costs Tellarine little CPU and few requests to the
// browser, and never holds its main thread long (its tray answers), since
// there is no field to find. The bounds are generous; the benchmark
// (bench/activation_cost.sh) gives the figures.
TEST_P(EachBrowser, ActivatingAPageWithoutFieldsStaysQuiet) {
  const auto dir = fresh_dir("tellarine-busy-page");
  const auto page = dir / "page.html";
  ASSERT_EQ(run_tool("/usr/bin/python3 " BUSY_PAGE_WRITER " " + page.string()), 0);
  Browser browser = GetParam()("file://" + page.string());
  browser.launch.shows_field = false;
  // The browser's accessibility bridge would make its socket for direct
  // connections in the runtime folder, and those requests would pass the
  // probe's bus monitor by: a file in its place keeps them all on the bus.
  const auto no_folder = dir / "no-runtime-folder";
  std::ofstream(no_folder).flush();
  browser.launch.environment["XDG_RUNTIME_DIR"] = no_folder.string();
  start(browser);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(poll_until([&] { return window_title(browser_->window()).find("Reading") != std::string::npos; },
                         BOUND))
      << "the page never loaded";
  // The user works in another application, then comes back to the page.
  FieldsApp elsewhere;
  ASSERT_TRUE(elsewhere.ok()) << "the application with the fields did not start";
  ASSERT_TRUE(elsewhere.focus("entry"));
  const auto watch = [&](const std::function<void()>& meanwhile) -> nlohmann::json {
    ChildProcess probe({"/usr/bin/python3", ACTIVATION_PROBE, std::to_string(app_->process().pid()),
                        app_->tray().name(), app_->tray().path(), "12"});
    if (!poll_until([&] { return probe.out().find("ready") != std::string::npos; }, BOUND)) return {};
    meanwhile();
    if (!probe.wait(BOUND)) return {};
    const std::string out = probe.out();
    const auto figures = out.find('{');
    if (figures == std::string::npos) return {};
    return nlohmann::json::parse(out.substr(figures), nullptr, false);
  };
  const nlohmann::json idle = watch([] {});
  const nlohmann::json after = watch([&] { ASSERT_TRUE(browser_->activate()); });
  ASSERT_TRUE(idle.is_object() && after.is_object()) << "the probe gave no figures";
  SCOPED_TRACE("idle " + idle.dump() + ", after the activation " + after.dump());
  EXPECT_LT(after.value("cpu", 99.0) - idle.value("cpu", 0.0), 1.0);
  EXPECT_LT(after.value("requests", 1000000), 3000);
  EXPECT_LT(after.value("longest_ms", 1e9), 500.0);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

INSTANTIATE_TEST_SUITE_P(Browsers, EachBrowser, ::testing::Values(&chromium, &firefox),
                         [](const auto& info) { return info.index == 0 ? "Chromium" : "FirefoxEsr"; });

}  // namespace
}  // namespace tellarine::testing
