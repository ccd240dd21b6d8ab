// Label patterns and the admission of page commands.
#include "config/grants.hpp"

#include <stdexcept>

#include "config/scheme.hpp"

namespace tellarine::config {
namespace {

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative glob with one back-track point: linear enough for labels.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool origin_admitted(const GrantOrigin& kind, std::string_view origin) {
  if (kind.is_local()) return origin == LOCAL_ORIGIN;
  return origin != LOCAL_ORIGIN && kind.remote->matches(origin);
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

}  // namespace

LabelPattern LabelPattern::compile(std::string_view text) {
  if (text.empty()) throw std::invalid_argument("an empty label pattern matches nothing");
  return LabelPattern(std::string(text));
}

bool LabelPattern::matches(std::string_view label) const { return glob_matches(text_, label); }

Status admit_command(const std::vector<CommandGrant>& grants, const CommandCall& call) {
  const std::string refusal = "The command " + std::string(call.command) + " is not allowed.";
  if (!call.command.starts_with("plugin:")) {
    if (call.origin == LOCAL_ORIGIN) return {};
    return Failure{refusal};
  }
  for (const auto& grant : grants) {
    if (grant.command != call.command) continue;
    if (!origin_admitted(grant.origin, call.origin)) continue;
    if (any_matches(grant.windows, call.window_label) || any_matches(grant.webviews, call.webview_label)) {
      return {};
    }
  }
  return Failure{refusal};
}

}  // namespace tellarine::config
