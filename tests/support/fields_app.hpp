// The test application with the fields (fields.py), run in a process of its
// own and driven over its standard input and output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tellarine::testing {

// A field's content and selection, in characters.
struct FieldState {
  std::string text;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

class FieldsApp {
 public:
  // Starts it and waits (at most 20 s) until its window is shown; `ok()` says
  // whether that happened. With `web`, the window also holds the WebKitGTK
  // view with the field "web".
  explicit FieldsApp(bool web = false);
  ~FieldsApp();
  FieldsApp(const FieldsApp&) = delete;
  FieldsApp& operator=(const FieldsApp&) = delete;

  bool ok() const { return xid_ != 0; }
  pid_t pid() const { return pid_; }
  unsigned long xid() const { return xid_; }

  // Gives its window the X input focus (xdotool), then the field the
  // keyboard focus inside it. False when either fails.
  bool focus(const std::string& field);
  // Sets a field's text and selects start..end (a caret when equal).
  bool set(const std::string& field, const std::string& text, std::int64_t start, std::int64_t end);
  // The next change to the entry `field` keeps the application busy for
  // `milliseconds` before it answers anything.
  bool stall_after_next_change(const std::string& field, int milliseconds);
  // Right after it answers, the application is busy for `milliseconds`.
  bool keep_busy(int milliseconds);
  // The box holding the fields reports that it gained the focus, while the
  // focused field keeps it.
  bool report_container_focused();
  // The entry `field` loses the focus to the box holding the fields, which
  // reports it, and gets it back with its selection `milliseconds` later.
  bool hand_focus_back_later(const std::string& field, int milliseconds);
  std::optional<FieldState> get(const std::string& field);
  // Whether its window counts itself active (GTK's view of the X focus).
  std::optional<bool> active();

 private:
  // One command, one answer line (at most 10 s); nothing on failure.
  std::optional<nlohmann::json> ask(const nlohmann::json& command);
  std::optional<std::string> read_line(std::chrono::milliseconds bound);

  pid_t pid_ = -1;
  int to_app_ = -1;
  int from_app_ = -1;
  std::string pending_;
  unsigned long xid_ = 0;
};

// Runs a desktop tool through the shell, bounded to 10 s; its exit status.
int run_tool(const std::string& command);

}  // namespace tellarine::testing
