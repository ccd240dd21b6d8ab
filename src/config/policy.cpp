// Writing policies and adding hash sources to them.
#include "config/policy.hpp"

#include <algorithm>

namespace tellarine::config {

std::string Policy::text() const {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

Policy with_script_hashes(Policy policy, const std::vector<std::string_view>& hashes) {
  if (hashes.empty()) return policy;
  auto found = std::find_if(policy.directives.begin(), policy.directives.end(),
                            [](const Directive& d) { return d.name == "script-src"; });
  if (found == policy.directives.end()) {
    policy.directives.push_back(Directive{"script-src", {}});
    found = std::prev(policy.directives.end());
  }
  auto& sources = found->sources;
  // Hash sources alone would forbid the page's own script files.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
    sources.push_back("'self'");
  }
  for (auto hash : hashes) {
    if (std::find(sources.begin(), sources.end(), hash) == sources.end()) {
      sources.emplace_back(hash);
    }
  }
  return policy;
}

}  // namespace tellarine::config
