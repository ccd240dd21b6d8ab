// Microphone authorization on Linux desktops, where any program may open the
// default input device.
#include "platform/linux/audio/microphone_authorization.hpp"

namespace tellarine::platform::linux_desktop {

namespace {

constexpr std::int64_t kAuthorized = 3;

class LinuxMicrophoneAuthorization final : public MicrophoneAuthorization {
 public:
  bool media_type_available() override { return true; }
  std::int64_t authorization_status() override { return kAuthorized; }
  void request_access(CompletionHandler handler) override { handler(true); }
};

}  // namespace

std::shared_ptr<platform::MicrophoneAuthorization> make_linux_microphone_authorization() {
  return std::make_shared<LinuxMicrophoneAuthorization>();
}

}  // namespace tellarine::platform::linux_desktop
