// Loading and changing the shortcut against real files in a temporary
// configuration directory and the scripted hotkey service.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/sim/hotkeys.hpp"
#include "platform/sim/shell.hpp"
#include "shortcuts/saved_file.hpp"
#include "shortcuts/shortcuts.hpp"

namespace tellarine::shortcuts {
namespace {

namespace fs = std::filesystem;
using platform::sim::SimHotkeyService;
using Call = SimHotkeyService::Call;

const KeyCombination OLD = DEFAULT_SHORTCUT;
const KeyCombination NEW{modifier::CONTROL | modifier::ALT, Key::KeyK};  // "control+alt+KeyK"

std::string os_text(int error) { return std::system_category().message(error); }

// Lets a test act in the middle of a registration, while `change` is running.
class HookedHotkeys final : public platform::HotkeyService {
 public:
  explicit HookedHotkeys(std::shared_ptr<SimHotkeyService> inner) : inner_(std::move(inner)) {}
  Status register_hotkey(const platform::Hotkey& hotkey) override {
    if (auto hook = std::exchange(on_register, nullptr)) hook();
    return inner_->register_hotkey(hotkey);
  }
  Status unregister_hotkey(const platform::Hotkey& hotkey) override { return inner_->unregister_hotkey(hotkey); }
  void set_handler(Handler handler) override { inner_->set_handler(std::move(handler)); }
  std::function<void()> on_register;

 private:
  std::shared_ptr<SimHotkeyService> inner_;
};

class ShortcutsTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tellarine-shortcuts-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    config_ = root_ / "config" / "com.vorlek.tellarine.desktop";
    shell_->set_config_dir(config_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // A fresh directory and hotkey service for the next row of a table.
  void start_row() {
    TearDown();
    SetUp();
    hotkeys_ = std::make_shared<SimHotkeyService>();
    hooked_ = std::make_shared<HookedHotkeys>(hotkeys_);
  }

  platform::AppHandle app() { return platform::sim::make_app(shell_, {.hotkeys = hooked_}); }
  fs::path file() const { return config_ / "shortcut.txt"; }

  void write_file(const std::string& contents) {
    fs::create_directories(config_);
    std::ofstream(file(), std::ios::binary) << contents;
  }
  std::optional<std::string> read_file() const {
    std::ifstream in(file(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Every name in a directory (the configuration directory unless told), to
  // show what a step left behind.
  std::vector<std::string> directory_listing(const fs::path& directory = {}) const {
    const fs::path& listed = directory.empty() ? config_ : directory;
    std::vector<std::string> names;
    if (!fs::is_directory(listed)) return names;
    for (const auto& entry : fs::directory_iterator(listed)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // What the configuration directory holds, without following a link or
  // opening anything but a regular file (a FIFO would wait for a writer):
  // each name with its kind and a file's contents or a link's target.
  std::vector<std::string> snapshot() const {
    std::vector<std::string> entries;
    for (const auto& name : directory_listing()) {
      const fs::path path = config_ / name;
      const auto status = fs::symlink_status(path);
      if (fs::is_symlink(status)) {
        entries.push_back(name + " -> " + fs::read_symlink(path).string());
      } else if (fs::is_regular_file(status)) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        entries.push_back(name + ": " + text.str());
      } else {
        entries.push_back(name + " of type " + std::to_string(static_cast<int>(status.type())));
      }
    }
    return entries;
  }
  // A non-empty directory where shortcut.txt must go: the rename of a save
  // fails even for root, whom permission bits do not stop.
  void block_saved_file() {
    fs::create_directories(file() / "occupied");
  }

  std::shared_ptr<Shortcuts> load_expecting_no_message() {
    auto [shortcuts, message] = Shortcuts::load(app());
    EXPECT_EQ(message, std::nullopt);
    return shortcuts;
  }

  fs::path root_;
  fs::path config_;
  std::shared_ptr<platform::sim::SimShell> shell_ = std::make_shared<platform::sim::SimShell>();
  std::shared_ptr<SimHotkeyService> hotkeys_ = std::make_shared<SimHotkeyService>();
  std::shared_ptr<HookedHotkeys> hooked_ = std::make_shared<HookedHotkeys>(hotkeys_);
};

// ---- Shortcuts::load ----

struct LoadCase {
  const char* name;
  std::function<void(ShortcutsTest&)> arrange;
  bool refuse_registration;
  std::string label;
  std::optional<std::string> message;
};

TEST_F(ShortcutsTest, LoadGivesEveryStartUpOutcome) {
  const std::string refused_default =
      "Could not register shift+super+Space. Choose another shortcut in Settings. The key is taken.";
  const LoadCase rows[] = {
      {"no configuration directory",
       [](ShortcutsTest& t) {
         t.shell_->set_config_dir(Failure{"No home directory is set."});
       },
       false, "shift+super+Space", "Could not locate the shortcut settings. No home directory is set."},
      {"no file", [](ShortcutsTest& t) { fs::create_directories(t.config_); }, false, "shift+super+Space",
       std::nullopt},
      {"no directory either", [](ShortcutsTest&) {}, false, "shift+super+Space", std::nullopt},
      {"file unreadable",
       [](ShortcutsTest& t) { t.block_saved_file(); },
       false, "shift+super+Space", "Could not read the saved shortcut. " + os_text(EISDIR)},
      {"endless file: a link to /dev/zero",
       [](ShortcutsTest& t) {
         fs::create_directories(t.config_);
         fs::create_symlink("/dev/zero", t.file());
       },
       false, "shift+super+Space", "Could not read the saved shortcut. The file is not a regular file."},
      {"FIFO without a writer",
       [](ShortcutsTest& t) {
         fs::create_directories(t.config_);
         ASSERT_EQ(::mkfifo(t.file().c_str(), 0600), 0) << os_text(errno);
       },
       false, "shift+super+Space", "Could not read the saved shortcut. The file is not a regular file."},
      {"file past 64 KiB, however good its text",
       [](ShortcutsTest& t) { t.write_file("control+alt+KeyK" + std::string(64 * 1024 - 16 + 1, ' ')); },
       false, "shift+super+Space", "Could not read the saved shortcut. The file is larger than 64 KiB."},
      {"file of exactly 64 KiB",
       [](ShortcutsTest& t) { t.write_file("control+alt+KeyK" + std::string(64 * 1024 - 16, ' ')); },
       false, "control+alt+KeyK", std::nullopt},
      {"a link to a saved file elsewhere",
       [](ShortcutsTest& t) {
         fs::create_directories(t.root_ / "dotfiles");
         std::ofstream(t.root_ / "dotfiles" / "shortcut") << "control+alt+KeyK\n";
         fs::create_directories(t.config_);
         fs::create_symlink(t.root_ / "dotfiles" / "shortcut", t.file());
       },
       false, "control+alt+KeyK", std::nullopt},
      {"file not UTF-8",
       [](ShortcutsTest& t) { t.write_file("shift+\xC0\xAF\n"); },
       false, "shift+super+Space", "Could not read the saved shortcut. The file is not valid UTF-8 text."},
      {"file text refused",
       [](ShortcutsTest& t) { t.write_file("shift+super\n"); },
       false, "shift+super+Space", "The saved shortcut is invalid. Tellarine selected the default."},
      {"empty file",
       [](ShortcutsTest& t) { t.write_file(""); },
       false, "shift+super+Space", "The saved shortcut is invalid. Tellarine selected the default."},
      {"file text accepted",
       [](ShortcutsTest& t) { t.write_file("control+alt+KeyK\n"); },
       false, "control+alt+KeyK", std::nullopt},
      {"file text in other case, blanks and no line feed",
       [](ShortcutsTest& t) { t.write_file("  SHIFT+SUPER+space"); },
       false, "shift+super+Space", std::nullopt},
      {"registration refused after an accepted file",
       [](ShortcutsTest& t) { t.write_file("control+alt+KeyK\n"); },
       true, "control+alt+KeyK",
       "Could not register control+alt+KeyK. Choose another shortcut in Settings. The key is taken."},
      {"registration refused replaces an earlier message",
       [](ShortcutsTest& t) { t.write_file("nonsense"); },
       true, "shift+super+Space", refused_default},
      {"registration refused without a configuration directory",
       [](ShortcutsTest& t) {
         t.shell_->set_config_dir(Failure{"No home directory is set."});
       },
       true, "shift+super+Space", refused_default},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    start_row();
    row.arrange(*this);
    const auto before = snapshot();
    auto parsed = parse_shortcut(row.label);
    ASSERT_TRUE(parsed.ok());
    if (row.refuse_registration) hotkeys_->refuse_registration(parsed.value().id, "The key is taken.");

    auto [shortcuts, message] = Shortcuts::load(app());

    ASSERT_NE(shortcuts, nullptr);
    EXPECT_EQ(message, row.message);
    EXPECT_EQ(shortcuts->label(), row.label);
    EXPECT_EQ(shortcuts->available(), !row.refuse_registration);
    EXPECT_EQ(shortcuts->matches(parsed.value().id), !row.refuse_registration);
    EXPECT_EQ(hotkeys_->is_registered(parsed.value().id), !row.refuse_registration);
    // Loading reads only: whatever was on disk stays as it was.
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(ShortcutsTest, MatchesOnlyTheRegisteredId) {
  auto shortcuts = load_expecting_no_message();
  EXPECT_TRUE(shortcuts->matches(OLD.id));
  EXPECT_FALSE(shortcuts->matches(NEW.id));
  EXPECT_FALSE(shortcuts->matches(OLD.id & 0xFFFF));  // the key without its modifiers

  Shortcuts unregistered(OLD, false);
  EXPECT_FALSE(unregistered.matches(OLD.id));
  EXPECT_FALSE(unregistered.available());
  EXPECT_EQ(unregistered.label(), "shift+super+Space");
}

TEST(SettingsPath, ConfigurationDirectoryAndItsFailure) {
  auto shell = std::make_shared<platform::sim::SimShell>();
  auto app = platform::sim::make_app(shell);
  shell->set_config_dir(fs::path("/home/someone/.config/com.vorlek.tellarine.desktop"));
  auto path = settings_path(app);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path.value(), fs::path("/home/someone/.config/com.vorlek.tellarine.desktop/shortcut.txt"));

  shell->set_config_dir(Failure{"HOME is not set."});
  path = settings_path(app);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.message(), "Could not locate the shortcut settings. HOME is not set.");
}

TEST(SavedFile, TemporaryFileNameCarriesTheProcessId) {
  EXPECT_EQ(temporary_path("/c/shortcut.txt"),
            fs::path("/c/shortcut." + std::to_string(::getpid()) + ".tmp"));
}

// ---- Shortcuts::change ----

TEST_F(ShortcutsTest, ChangeSavesRegistersAndMakesTheNewOneCurrent) {
  write_file("shift+super+Space\n");
  auto shortcuts = load_expecting_no_message();
  std::vector<std::uint32_t> delivered;
  hotkeys_->set_handler([&](const platform::HotkeyEvent& event) {
    if (shortcuts->matches(event.id)) delivered.push_back(event.id);
  });

  auto changed = shortcuts->change(app(), "  Ctrl + Alt + k ");

  ASSERT_TRUE(changed.ok()) << changed.message();
  EXPECT_EQ(changed.value(), "control+alt+KeyK");
  EXPECT_EQ(read_file(), "control+alt+KeyK\n");
  EXPECT_EQ(directory_listing(), std::vector<std::string>{"shortcut.txt"});
  EXPECT_EQ(shortcuts->label(), "control+alt+KeyK");
  EXPECT_TRUE(shortcuts->available());
  EXPECT_EQ(hotkeys_->registered(), std::vector<std::uint32_t>{NEW.id});
  // The new one was held before the old one went.
  const auto calls = hotkeys_->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].kind, Call::Kind::Register);
  EXPECT_EQ(calls[1].id, NEW.id);
  EXPECT_EQ(calls[2].kind, Call::Kind::Unregister);
  EXPECT_EQ(calls[2].id, OLD.id);

  EXPECT_FALSE(hotkeys_->press(OLD.id));
  EXPECT_TRUE(hotkeys_->press(NEW.id));
  EXPECT_TRUE(hotkeys_->release(NEW.id));
  EXPECT_EQ(delivered, (std::vector<std::uint32_t>{NEW.id, NEW.id}));
}

TEST_F(ShortcutsTest, FirstChangeCreatesTheMissingDirectoryWithItsParents) {
  auto shortcuts = load_expecting_no_message();
  ASSERT_FALSE(fs::exists(root_ / "config"));
  const mode_t previous_mask = ::umask(022);

  auto changed = shortcuts->change(app(), "F5");
  ::umask(previous_mask);

  ASSERT_TRUE(changed.ok()) << changed.message();
  EXPECT_EQ(read_file(), "F5\n");
  // 0777 before the mask of 022.
  for (const auto& directory : {root_ / "config", config_}) {
    SCOPED_TRACE(directory.string());
    struct stat info {};
    ASSERT_EQ(::stat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
  }
}

TEST_F(ShortcutsTest, SameRegisteredCombinationReturnsAtOnce) {
  auto shortcuts = load_expecting_no_message();
  const auto calls_before = hotkeys_->calls().size();

  auto changed = shortcuts->change(app(), "Super+Shift+Space");

  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed.value(), "shift+super+Space");
  EXPECT_EQ(hotkeys_->calls().size(), calls_before);
  EXPECT_FALSE(fs::exists(file()));  // nothing saved
}

TEST_F(ShortcutsTest, SameCombinationNotRegisteredIsRegisteredAndSaved) {
  hotkeys_->refuse_registration(OLD.id, "The key is taken.");
  auto [shortcuts, message] = Shortcuts::load(app());
  ASSERT_FALSE(shortcuts->available());
  hotkeys_->allow_registration(OLD.id);

  auto changed = shortcuts->change(app(), "shift+super+Space");

  ASSERT_TRUE(changed.ok()) << changed.message();
  EXPECT_TRUE(shortcuts->available());
  EXPECT_TRUE(shortcuts->matches(OLD.id));
  EXPECT_EQ(read_file(), "shift+super+Space\n");
  for (const auto& call : hotkeys_->calls()) EXPECT_EQ(call.kind, Call::Kind::Register);
}

TEST_F(ShortcutsTest, RefusalsBeforeTheServiceChangeNothing) {
  write_file("shift+super+Space\n");
  auto shortcuts = load_expecting_no_message();
  const auto calls_before = hotkeys_->calls().size();

  auto unparsed = shortcuts->change(app(), "Shift+Control");
  ASSERT_FALSE(unparsed.ok());
  EXPECT_EQ(unparsed.message(), "Choose a supported keyboard shortcut.");

  shell_->set_config_dir(Failure{"No home directory is set."});
  auto unlocated = shortcuts->change(app(), "F5");
  ASSERT_FALSE(unlocated.ok());
  EXPECT_EQ(unlocated.message(), "Could not locate the shortcut settings. No home directory is set.");

  shell_->set_config_dir(config_);
  hotkeys_->refuse_registration(NEW.id, "The key is taken.");
  auto refused = shortcuts->change(app(), "control+alt+KeyK");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "Could not register control+alt+KeyK. Choose another shortcut. The key is taken.");

  EXPECT_EQ(hotkeys_->calls().size(), calls_before + 1);  // only the refused registration
  EXPECT_EQ(hotkeys_->registered(), std::vector<std::uint32_t>{OLD.id});
  EXPECT_EQ(shortcuts->label(), "shift+super+Space");
  EXPECT_TRUE(shortcuts->available());
  EXPECT_EQ(read_file(), "shift+super+Space\n");
}

TEST_F(ShortcutsTest, ChangeWhileAnotherChangeRuns) {
  auto shortcuts = load_expecting_no_message();
  std::optional<Result<std::string>> concurrent;
  std::optional<Result<std::string>> unparsed;
  // From a second thread: trying the change lock again on the thread that
  // holds it would be undefined for std::mutex.
  hooked_->on_register = [&] {
    std::thread([&] {
      concurrent.emplace(shortcuts->change(app(), "F6"));
      unparsed.emplace(shortcuts->change(app(), "Shift"));
    }).join();
  };

  auto changed = shortcuts->change(app(), "F5");

  ASSERT_TRUE(changed.ok()) << changed.message();
  ASSERT_TRUE(concurrent.has_value());
  ASSERT_FALSE(concurrent->ok());
  EXPECT_EQ(concurrent->message(), "A shortcut change is already in progress.");
  // Parsing comes before the lock, so a bad text keeps its own answer.
  ASSERT_TRUE(unparsed.has_value());
  ASSERT_FALSE(unparsed->ok());
  EXPECT_EQ(unparsed->message(), "Choose a supported keyboard shortcut.");
  EXPECT_EQ(shortcuts->label(), "F5");
  EXPECT_EQ(read_file(), "F5\n");
  EXPECT_EQ(hotkeys_->registered(), std::vector<std::uint32_t>{parse_shortcut("F5").value().id});

  // The lock is free again once the change has returned.
  auto next = shortcuts->change(app(), "F6");
  EXPECT_TRUE(next.ok());
}

struct RollBackCase {
  const char* name;
  bool old_registered;            // the service took the old one at start-up
  bool old_release_fails;
  bool save_fails;
  bool old_restore_fails;
  bool new_release_fails;
  std::string message;
  bool available_after;
  std::vector<std::uint32_t> registered_after;
};

TEST_F(ShortcutsTest, EveryRollBack) {
  const std::string save = "Could not save the shortcut. " + os_text(EISDIR);
  const std::string restore =
      " Could not restore the previous shortcut. Could not register shift+super+Space. Choose another "
      "shortcut. The key is taken.";
  const std::string release_new = " Could not release control+alt+KeyK. The key is stuck.";
  const RollBackCase rows[] = {
      {"old one not released", true, true, false, false, false,
       "Could not release shift+super+Space. The key is busy.", true, {OLD.id}},
      {"old one not released, nor the new one", true, true, false, false, true,
       "Could not release shift+super+Space. The key is busy." + release_new, true, {OLD.id, NEW.id}},
      {"not saved, old one restored", true, false, true, false, false, save, true, {OLD.id}},
      {"not saved, old one restored, new one kept", true, false, true, false, true, save + release_new, true,
       {OLD.id, NEW.id}},
      {"not saved, old one not restored", true, false, true, true, false, save + restore, false, {}},
      {"not saved, old one not restored, new one kept", true, false, true, true, true,
       save + restore + release_new, false, {NEW.id}},
      {"not saved, old one was not registered", false, false, true, false, false, save, false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    start_row();
    if (!row.old_registered) hotkeys_->refuse_registration(OLD.id, "The key is taken.");
    auto [shortcuts, message] = Shortcuts::load(app());
    if (row.old_release_fails) hotkeys_->fail_release(OLD.id, "The key is busy.");
    if (row.save_fails) block_saved_file();
    if (row.old_restore_fails) hotkeys_->refuse_registration(OLD.id, "The key is taken.");
    if (row.new_release_fails) hotkeys_->fail_release(NEW.id, "The key is stuck.");
    const auto listing_before = directory_listing();

    auto changed = shortcuts->change(app(), "control+alt+KeyK");

    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.message(), row.message);
    EXPECT_EQ(shortcuts->label(), "shift+super+Space");
    EXPECT_EQ(shortcuts->available(), row.available_after);
    EXPECT_EQ(shortcuts->matches(OLD.id), row.available_after);
    EXPECT_FALSE(shortcuts->matches(NEW.id));
    auto expected_registered = row.registered_after;
    std::sort(expected_registered.begin(), expected_registered.end());
    EXPECT_EQ(hotkeys_->registered(), expected_registered);
    // No temporary file stays behind, and the saved file is as it was.
    EXPECT_EQ(directory_listing(), listing_before);
  }
}

TEST_F(ShortcutsTest, DirectoryThatCannotBeCreated) {
  auto shortcuts = load_expecting_no_message();
  fs::create_directories(root_);
  std::ofstream(root_ / "config") << "a file where a directory must go";

  auto changed = shortcuts->change(app(), "F5");

  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.message(), "Could not save the shortcut. " + os_text(ENOTDIR));
  EXPECT_EQ(hotkeys_->registered(), std::vector<std::uint32_t>{OLD.id});
  EXPECT_EQ(shortcuts->label(), "shift+super+Space");
}

// The temporary file cannot be opened, written or flushed, by means that stop
// root too: the save fails with the system's text, the old shortcut stays in force,
// the saved file keeps its content, and the temporary file's name is cleared
// again unless a directory, which is none of ours, stands there.
TEST_F(ShortcutsTest, TemporaryFileThatCannotBeWrittenIsRemoved) {
  struct Case {
    const char* name;
    std::function<void(ShortcutsTest&, const fs::path&)> occupy;  // what stands at the temporary name
    int error;
    bool left_behind;
  };
  const Case cases[] = {
      {"not opened: it leads into a file",
       [](ShortcutsTest& t, const fs::path& temporary) {
         std::ofstream(t.root_ / "plain") << "a file where a directory must go";
         fs::create_symlink(t.root_ / "plain" / "shortcut.tmp", temporary);
       },
       ENOTDIR, false},
      {"not written: the disk is full",
       [](ShortcutsTest&, const fs::path& temporary) { fs::create_symlink("/dev/full", temporary); }, ENOSPC,
       false},
      // Without the flush before the rename, this save would pass.
      {"not flushed: it leads to a device that cannot be synced",
       [](ShortcutsTest&, const fs::path& temporary) { fs::create_symlink("/dev/null", temporary); }, EINVAL,
       false},
      {"not opened, not removed: a directory stands there",
       [](ShortcutsTest&, const fs::path& temporary) { fs::create_directory(temporary); }, EISDIR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_row();
    write_file("shift+super+Space\n");
    auto shortcuts = load_expecting_no_message();
    const fs::path temporary = temporary_path(file());
    c.occupy(*this, temporary);

    auto changed = shortcuts->change(app(), "control+alt+KeyK");

    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.message(), "Could not save the shortcut. " + os_text(c.error));
    EXPECT_EQ(shortcuts->label(), "shift+super+Space");
    EXPECT_TRUE(shortcuts->matches(OLD.id));
    EXPECT_EQ(hotkeys_->registered(), std::vector<std::uint32_t>{OLD.id});
    EXPECT_EQ(read_file(), "shift+super+Space\n");
    std::vector<std::string> expected{"shortcut.txt"};
    if (c.left_behind) expected.push_back(temporary.filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(directory_listing(), expected);
  }
}

TEST_F(ShortcutsTest, StaleTemporaryFileIsOverwritten) {
  write_file("shift+super+Space\n");
  std::ofstream(temporary_path(file())) << "a much longer text left by an earlier crash\n";
  auto shortcuts = load_expecting_no_message();

  auto changed = shortcuts->change(app(), "F5");

  ASSERT_TRUE(changed.ok()) << changed.message();
  EXPECT_EQ(read_file(), "F5\n");
  EXPECT_EQ(directory_listing(), std::vector<std::string>{"shortcut.txt"});
}

// The id of a process that has ended and been reaped: no process runs under
// it until the system hands it out again, far off on a counting allocator.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return child;
}

// A process killed in the middle of a save: its temporary file written in
// part and locked, as a saver holds it, but not yet renamed.
void kill_while_saving(const fs::path& file) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int descriptor = ::open(temporary_path(file).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (descriptor < 0 || ::flock(descriptor, LOCK_EX) != 0 || ::write(descriptor, "control+", 8) != 8) ::_exit(1);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the saver ended otherwise: " << status;
}

std::string temporary_name(pid_t pid) { return "shortcut." + std::to_string(pid) + ".tmp"; }

// A save removes what earlier saves, killed before their rename, left behind,
// and nothing that may still be in use or that a save of ours never makes.
TEST_F(ShortcutsTest, SaveRemovesTheTemporaryFilesOfKilledSaves) {
  write_file("shift+super+Space\n");
  auto shortcuts = load_expecting_no_message();
  for (int i = 0; i < 3; ++i) kill_while_saving(file());
  ASSERT_EQ(directory_listing().size(), 4u);

  std::vector<std::string> kept = {
      temporary_name(::getppid()),  // a save still running: this process's parent stands in for its saver
      "shortcut.0.tmp", "shortcut.0123.tmp", "shortcut.tmp", "shortcut..tmp", "shortcut.12a.tmp", "shortcut.-7.tmp",
      "shortcut.99999999999999999999.tmp", "shortcut.123.tmp.bak", "other.123.tmp", "shortcut.txt~",
  };
  for (const auto& name : kept) std::ofstream(config_ / name) << "not ours to remove\n";
  // Named as ours after an ended process, but not a file a save makes.
  kept.push_back(temporary_name(ended_process()));
  fs::create_directory(config_ / kept.back());
  kept.push_back(temporary_name(ended_process()));
  fs::create_symlink(file(), config_ / kept.back());
  // Locked by its saver, whose id this process cannot see, as from another
  // process id namespace that shares the folder.
  kept.push_back(temporary_name(ended_process()));
  const int locked = ::open((config_ / kept.back()).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(locked, 0) << os_text(errno);
  ASSERT_EQ(::flock(locked, LOCK_EX), 0) << os_text(errno);

  auto changed = shortcuts->change(app(), "F5");
  ::close(locked);

  ASSERT_TRUE(changed.ok()) << changed.message();
  EXPECT_EQ(read_file(), "F5\n");
  kept.push_back("shortcut.txt");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(directory_listing(), kept);
}

// Every symbolic link under `directory`, by name, with where it leads.
std::map<std::string, fs::path> links_in(const fs::path& directory) {
  std::map<std::string, fs::path> links;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.is_symlink()) links[entry.path().filename().string()] = fs::read_symlink(entry.path());
  }
  return links;
}

// A shortcut.txt that is a symbolic link, as into a folder of dotfiles, is
// saved through to the file at its end: the links stay, the file keeps its
// mode, and neither folder keeps a temporary file. Only a link to what is no
// regular file is replaced by the saved file itself.
TEST_F(ShortcutsTest, SaveThroughASymbolicLink) {
  struct Case {
    const char* name;
    std::function<void(ShortcutsTest&, const fs::path& dotfiles)> arrange;
    const char* written;  // where the text lands, under the root
    mode_t mode;
    bool links_kept;
  };
  const auto dotfile = [](const fs::path& path, mode_t mode) {
    std::ofstream(path) << "shift+super+Space\n";
    fs::permissions(path, static_cast<fs::perms>(mode));
  };
  const Case cases[] = {
      {"absolute link to a dotfile",
       [&](ShortcutsTest& t, const fs::path& dotfiles) {
         dotfile(dotfiles / "shortcut", 0600);
         fs::create_symlink(dotfiles / "shortcut", t.file());
       },
       "dotfiles/shortcut", 0600, true},
      {"relative link to a relative link to a dotfile",
       [&](ShortcutsTest& t, const fs::path& dotfiles) {
         dotfile(dotfiles / "tellarine.conf", 0640);
         fs::create_symlink("tellarine.conf", dotfiles / "current");
         fs::create_symlink("../../dotfiles/current", t.file());
       },
       "dotfiles/tellarine.conf", 0640, true},
      {"link to a file not made yet",
       [](ShortcutsTest& t, const fs::path& dotfiles) { fs::create_symlink(dotfiles / "shortcut", t.file()); },
       "dotfiles/shortcut", 0644, true},
      {"no link: the file keeps its mode",
       [&](ShortcutsTest& t, const fs::path&) { dotfile(t.file(), 0600); },
       "config/com.vorlek.tellarine.desktop/shortcut.txt", 0600, true},
      {"link to a FIFO: the link is replaced",
       [](ShortcutsTest& t, const fs::path& dotfiles) {
         ASSERT_EQ(::mkfifo((dotfiles / "fifo").c_str(), 0600), 0) << os_text(errno);
         fs::create_symlink(dotfiles / "fifo", t.file());
       },
       "config/com.vorlek.tellarine.desktop/shortcut.txt", 0644, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_row();
    const fs::path dotfiles = root_ / "dotfiles";
    fs::create_directories(dotfiles);
    fs::create_directories(config_);
    c.arrange(*this, dotfiles);
    const auto config_links = links_in(config_);
    const auto dotfile_links = links_in(dotfiles);
    auto [shortcuts, message] = Shortcuts::load(app());
    const mode_t previous_mask = ::umask(022);

    auto changed = shortcuts->change(app(), "control+alt+KeyK");
    ::umask(previous_mask);

    ASSERT_TRUE(changed.ok()) << changed.message();
    const fs::path written = root_ / c.written;
    struct stat info {};
    ASSERT_EQ(::lstat(written.c_str(), &info), 0) << os_text(errno);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    std::ifstream in(written);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "control+alt+KeyK\n");
    EXPECT_EQ(links_in(config_), c.links_kept ? config_links : decltype(config_links){});
    EXPECT_EQ(links_in(dotfiles), dotfile_links);
    for (const auto& directory : {config_, dotfiles}) {
      for (const auto& name : directory_listing(directory)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }
    if (!c.links_kept) {
      EXPECT_TRUE(fs::is_fifo(dotfiles / "fifo"));
    }
  }
}

// The hotkey handler may ask from another thread than the one changing the
// shortcut; it sees the old combination or the new one, never a mix.
TEST_F(ShortcutsTest, QuestionsFromAnotherThreadDuringChanges) {
  auto shortcuts = load_expecting_no_message();
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::string label = shortcuts->label();
      if (label != "shift+super+Space" && label != "control+alt+KeyK") ++torn;
      (void)shortcuts->matches(NEW.id);
      if (!shortcuts->available()) ++torn;
    }
  });
  for (const char* text : {"control+alt+KeyK", "shift+super+Space", "control+alt+KeyK"}) {
    auto changed = shortcuts->change(app(), text);
    EXPECT_TRUE(changed.ok());
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(shortcuts->label(), "control+alt+KeyK");
}

TEST(JoinMessages, SecondStepResult) {
  EXPECT_EQ(join_messages("First.", Status{}), "First.");
  EXPECT_EQ(join_messages("First.", Status{Failure{"Second."}}), "First. Second.");
}

}  // namespace
}  // namespace tellarine::shortcuts
