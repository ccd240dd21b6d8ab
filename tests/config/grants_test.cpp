// Which commands the page may call, by grant, origin and window.
#include <gtest/gtest.h>

#include <stdexcept>

#include "config/context.hpp"

namespace tellarine::config {
namespace {

TEST(AdmitCommand, FollowsTheGrants) {
  const auto grants = build_context(PAGE_ASSETS).grants;
  struct Case {
    const char* name;
    CommandCall call;
    bool admitted;
  };
  const Case cases[] = {
      {"listen from main", {"plugin:event|listen", "tellarine://localhost", "main", "main"}, true},
      {"unlisten from main", {"plugin:event|unlisten", "tellarine://localhost", "main", "main"}, true},
      {"listen from a remote origin",
       {"plugin:event|listen", "https://dictate.example.com", "main", "main"}, false},
      {"listen from a look-alike origin", {"plugin:event|listen", "tellarine://localhost.evil", "main", "main"}, false},
      {"listen from another window", {"plugin:event|listen", "tellarine://localhost", "other", "other"}, false},
      {"listen from a window whose label only starts like main",
       {"plugin:event|listen", "tellarine://localhost", "mainx", "mainx"}, false},
      {"emit an event", {"plugin:event|emit", "tellarine://localhost", "main", "main"}, false},
      {"create a window", {"plugin:window|create", "tellarine://localhost", "main", "main"}, false},
      {"show a menu", {"plugin:menu|popup", "tellarine://localhost", "main", "main"}, false},
      {"register a hotkey", {"plugin:global-shortcut|register", "tellarine://localhost", "main", "main"}, false},
      {"a grant's name with a suffix", {"plugin:event|listen2", "tellarine://localhost", "main", "main"}, false},
      {"own command from main", {"get_desktop_status", "tellarine://localhost", "main", "main"}, true},
      {"own command from another window", {"copy_pending_text", "tellarine://localhost", "other", "other"}, true},
      {"own command from a remote origin", {"connect_backend", "https://dictate.example.com", "main", "main"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto admitted = admit_command(grants, c.call);
    EXPECT_EQ(admitted.ok(), c.admitted);
    if (!admitted.ok()) {
      EXPECT_EQ(admitted.message(), "The command " + std::string(c.call.command) + " is not allowed.");
    }
  }
}

TEST(AdmitCommand, RemoteGrantAdmitsOnlyMatchingRemoteOrigins) {
  const std::vector<CommandGrant> grants{
      {"plugin:event|listen", {}, {LabelPattern::compile("view-*")},
       GrantOrigin{LabelPattern::compile("https://*.example.com")}, std::nullopt}};
  EXPECT_TRUE(admit_command(grants, {"plugin:event|listen", "https://a.example.com", "w", "view-1"}).ok());
  EXPECT_FALSE(admit_command(grants, {"plugin:event|listen", "https://a.example.org", "w", "view-1"}).ok());
  EXPECT_FALSE(admit_command(grants, {"plugin:event|listen", "tellarine://localhost", "w", "view-1"}).ok());
  EXPECT_FALSE(admit_command(grants, {"plugin:event|listen", "https://a.example.com", "w", "other"}).ok());
}

TEST(LabelPattern, MatchesGlobs) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},   {"main", "Main", false}, {"main", "", false},     {"*", "", true},
      {"m*n", "main", true},    {"m*n", "mainx", false}, {"ma?n", "main", true}, {"*-*-x", "a-b-c-x", true},
      {"a*b*c", "aXbYbZ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
    EXPECT_EQ(LabelPattern::compile(c.pattern).matches(c.label), c.matches);
  }
  EXPECT_THROW(LabelPattern::compile(""), std::invalid_argument);
}

}  // namespace
}  // namespace tellarine::config
