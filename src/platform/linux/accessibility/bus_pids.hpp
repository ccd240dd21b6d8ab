// The process behind each application's connection to the accessibility bus,
// asked of the bus once per connection instead of at every reading. A unique
// connection name (":1.42") names one connection for the life of the bus and
// is never given again, so its process cannot change; a new bus (the launcher
// started again) starts afresh.
#pragma once

#include <atspi/atspi.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tellarine::platform::linux_desktop {

// The accessibility layer's thread only.
class BusProcesses {
 public:
  // The process of `application`'s connection; nothing when the bus does not say.
  std::optional<std::int32_t> of(AtspiAccessible* application);

 private:
  const void* bus_ = nullptr;  // the bus the names belong to
  std::map<std::string, std::int32_t, std::less<>> known_;
};

}  // namespace tellarine::platform::linux_desktop
