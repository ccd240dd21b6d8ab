// Content security policies as ordered directives, and the served form of a
// policy with script hash sources added.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tellarine::config {

struct Directive {
  std::string name;
  std::vector<std::string> sources;

  bool operator==(const Directive&) const = default;
};

// A policy keeps its directives in the order given. Read-only after building.
struct Policy {
  std::vector<Directive> directives;

  // The directives joined by "; ", each as its name and sources joined by " ".
  std::string text() const;
  bool operator==(const Policy&) const = default;
};

// The policy with `hashes` appended to its "script-src", which is created at
// the end when missing; "'self'" goes in front of the hashes when the
// directive lacks it. Without hashes the policy is returned unchanged.
Policy with_script_hashes(Policy policy, const std::vector<std::string_view>& hashes);

}  // namespace tellarine::config
