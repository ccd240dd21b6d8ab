// The accessibility interface on Linux, until it is backed by AT-SPI: never
// trusted, no elements. Callers check trust first, so the element requests
// below are only reached by mistake and then fail.
#include "platform/linux/accessibility.hpp"

namespace tellarine::platform::linux_desktop {

namespace {

class UntrustedAccessibility final : public Accessibility {
 public:
  bool is_process_trusted() override { return false; }
  bool is_process_trusted_with_options(const TrustCheckOptions&) override { return false; }
  std::optional<AxElement> create_system_wide() override { return std::nullopt; }
  AxError set_messaging_timeout(const AxElement&, float) override { return kAxApiDisabled; }
  AxCopyResult copy_attribute_value(const AxElement&, std::string_view) override { return {kAxApiDisabled, {}}; }
  AxSettableResult is_attribute_settable(const AxElement&, std::string_view) override { return {kAxApiDisabled, false}; }
  AxError set_attribute_value(const AxElement&, std::string_view, std::string_view) override { return kAxApiDisabled; }
  AxPidResult get_pid(const AxElement&) override { return {kAxApiDisabled, 0}; }
};

}  // namespace

std::shared_ptr<platform::Accessibility> make_linux_accessibility() {
  return std::make_shared<UntrustedAccessibility>();
}

}  // namespace tellarine::platform::linux_desktop
