// The command grants and the rule by which the shell admits a command that
// the page sends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tellarine::config {

// A label pattern: "*" stands for any run of characters, "?" for one.
class LabelPattern {
 public:
  // Throws std::invalid_argument for an empty pattern: the patterns are
  // built-in data, so a bad one is a fault of the program, found at start-up.
  static LabelPattern compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit LabelPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Which pages a grant admits: the application's own (local), or remote pages
// whose origin matches the pattern.
struct GrantOrigin {
  std::optional<LabelPattern> remote;  // nullopt: local
  bool is_local() const { return !remote.has_value(); }
};

struct CommandGrant {
  std::string command;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  GrantOrigin origin;
  std::optional<std::string> scope;
};

// One command as the page sent it. `origin` is the calling page's origin as
// the web view reports it (e.g. "tellarine://localhost", "https://a.example").
struct CommandCall {
  std::string_view command;
  std::string_view origin;
  std::string_view window_label;
  std::string_view webview_label;
};

// Admits commands beginning with "plugin:" only through a grant for exactly
// that name, from an origin of the grant's kind, in a window or web view its
// patterns match; the system's own commands only from the local origin. The
// failure carries the shell's refusal. Any thread.
Status admit_command(const std::vector<CommandGrant>& grants, const CommandCall& call);

}  // namespace tellarine::config
