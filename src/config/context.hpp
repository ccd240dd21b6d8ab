// The built-in configuration: identity, the one window, the security
// policies, the command grants, the default window icon and the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/grants.hpp"
#include "config/page_assets.hpp"
#include "config/policy.hpp"
#include "config/window_icon.hpp"

namespace tellarine::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none

  // Throws std::invalid_argument when `text` is not a semantic version.
  static SemanticVersion parse(std::string_view text);
  bool operator==(const SemanticVersion&) const = default;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The one window. Fields left out here keep the shell's defaults.
struct WindowSettings {
  std::string label;
  std::string title;
  std::string start_page;        // relative to the application's origin
  Size size;                     // logical points
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  bool centred = false;
  bool create_when_ready = true;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool decorations = true;
  bool zoom_hotkeys = false;
};

struct ServerAddress {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;

  // Throws std::invalid_argument for anything but "scheme://host:port/path".
  static ServerAddress parse(std::string_view url);
};

struct DevelopmentSettings {
  std::string frontend_dir;
  ServerAddress dev_server;
  std::vector<std::string> bundle_icons;
};

// Built once on the start-up thread, read-only afterwards: any thread may read it.
struct BuiltInContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  Policy production_policy;
  Policy development_policy;
  DevelopmentSettings development;
  PackageInfo package;
  std::vector<CommandGrant> grants;
  WindowIcon default_window_icon;
  PageAssets assets;

  // The window with this label, or nullptr.
  const WindowSettings* window(std::string_view label) const;
};

// Builds the record from the built-in values and takes over `assets`.
// Throws only when a built-in value is invalid or memory runs out: faults of
// the program or the machine, which the start-up thread turns into its exit.
BuiltInContext build_context(const PageAssets& assets);

}  // namespace tellarine::config
