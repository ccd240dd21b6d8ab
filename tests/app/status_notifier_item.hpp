// A tray icon as the panel sees it over D-Bus: the StatusNotifierItem's
// properties and its menu (com.canonical.dbusmenu). Every call waits at most 5 s.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tellarine::testing {

class StatusNotifierItem {
 public:
  // The item at `path` on the bus name `name`, on the session bus.
  StatusNotifierItem(std::string name, std::string path);

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }

  // A property of text or object-path type; nothing when it cannot be read.
  std::optional<std::string> property(const std::string& property) const;
  // The menu's top-level items as (id, label), in order.
  std::vector<std::pair<int, std::string>> menu() const;
  // Clicks the menu item `id`.
  bool click(int id) const;

 private:
  std::string name_;
  std::string path_;
};

}  // namespace tellarine::testing
