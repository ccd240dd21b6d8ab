// The accessibility interface on AT-SPI 2 (libatspi): the attributes the
// insertion code reads are answered from the focused element's role, states,
// Text and EditableText interfaces, with the interface's own result codes.
// The focus is followed in focus_following.cpp, a tree searched in
// tree_search.cpp, attributes read in attributes.cpp and text edited in
// text_editing.cpp.
//
// Offsets and lengths go to and come from each application in the unit its
// toolkit counts in (toolkits.hpp).
//
// An element's process is that of its application, the top of its tree, not
// the one that answers for the element: WebKitGTK publishes a page from its
// web process, embedded under the window of the process that shows it. The
// window's process is the one the X focus names and the keys must go to, and
// a page in Tellarine's own window is then Tellarine's own.
#include "platform/linux/accessibility/accessibility.hpp"

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/accessibility/atspi_accessibility.hpp"
#include "platform/linux/accessibility/attributes.hpp"
#include "platform/linux/accessibility/text_editing.hpp"

namespace tellarine::platform::linux_desktop {
namespace at_spi {
namespace {

enum class Kind { SystemWide, Application, Element };

class Reference final : public AxElement::Object {
 public:
  Reference(Kind kind, Ref<AtspiAccessible> accessible) : kind_(kind), accessible_(std::move(accessible)) {}
  bool equals(const Object& other) const override {
    auto* reference = dynamic_cast<const Reference*>(&other);
    if (reference == nullptr || reference->kind_ != kind_) return false;
    if (kind_ == Kind::SystemWide) return true;
    return same_object(accessible_.get(), reference->accessible_.get());
  }
  Kind kind() const { return kind_; }
  AtspiAccessible* accessible() const { return accessible_.get(); }

 private:
  Kind kind_;
  Ref<AtspiAccessible> accessible_;
};

const Reference* reference_of(const AxElement& element) { return dynamic_cast<const Reference*>(element.object()); }

AxElement make_element(Kind kind, Ref<AtspiAccessible> accessible) {
  return AxElement(std::make_unique<Reference>(kind, std::move(accessible)));
}

}  // namespace

// From memory: the switch is kept current by its change signal, and the
// connection is made once.
bool AtspiAccessibility::is_process_trusted() { return status_.enabled() && connect(); }

bool AtspiAccessibility::is_process_trusted_with_options(const TrustCheckOptions& options) {
  const bool trusted = is_process_trusted();
  if (options.prompt && !trusted) status_.ask_to_enable();
  return trusted;
}

std::optional<AxElement> AtspiAccessibility::create_system_wide() {
  if (!connect()) return std::nullopt;
  return make_element(Kind::SystemWide, {});
}

AxError AtspiAccessibility::set_messaging_timeout(const AxElement& element, float seconds) {
  const Reference* reference = reference_of(element);
  if (reference == nullptr || reference->kind() != Kind::SystemWide) return kAxCannotComplete;
  if (!(seconds > 0) || seconds > 3600) return kAxCannotComplete;
  const auto milliseconds = static_cast<gint>(std::lround(seconds * 1000.0f));
  // The second value bounds requests to applications that started a moment
  // ago, which libatspi would otherwise allow much longer.
  timeout_ms_ = startup_ms_ = milliseconds;
  atspi_set_timeout(timeout_ms_, startup_ms_);
  return kAxSuccess;
}

void AtspiAccessibility::set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  deadline_ = deadline;
  if (!deadline_) atspi_set_timeout(timeout_ms_, startup_ms_);
}

AxCopyResult AtspiAccessibility::copy_attribute_value(const AxElement& element, std::string_view attribute) {
  const Reference* reference = reference_of(element);
  if (reference == nullptr || !in_time()) return {kAxCannotComplete, std::nullopt};
  switch (reference->kind()) {
    case Kind::SystemWide: {
      if (attribute != "AXFocusedApplication") return {kAxAttributeUnsupported, std::nullopt};
      Focus focus = focused();
      if (!focus.application) return {kAxNoValue, std::nullopt};
      return {kAxSuccess, AxAttributeValue(make_element(Kind::Application, std::move(focus.application)))};
    }
    case Kind::Application: {
      if (attribute != "AXFocusedUIElement") return {kAxAttributeUnsupported, std::nullopt};
      Focus focus = focused();
      if (!focus.application || !same_object(focus.application.get(), reference->accessible())) {
        return {kAxNoValue, std::nullopt};
      }
      return {kAxSuccess, AxAttributeValue(make_element(Kind::Element, std::move(focus.element)))};
    }
    case Kind::Element: {
      // Only a request that got no answer is asked again: a busy
      // application (Firefox while it moves the focus as the shortcut's
      // grab begins or ends) answers after the messaging time-out.
      auto answered = settled(until(kSettleTime), [&]() -> std::optional<AxCopyResult> {
        if (!in_time()) return std::nullopt;
        AxCopyResult result = element_attribute(reference->accessible(), attribute);
        if (result.code == kAxCannotComplete) return std::nullopt;
        return result;
      });
      if (!answered) return {kAxCannotComplete, std::nullopt};
      return std::move(*answered);
    }
  }
  return {kAxCannotComplete, std::nullopt};
}

AxSettableResult AtspiAccessibility::is_attribute_settable(const AxElement& element, std::string_view attribute) {
  const Reference* reference = reference_of(element);
  if (reference == nullptr || reference->kind() != Kind::Element || !in_time()) return {kAxCannotComplete, false};
  AtspiAccessible* accessible = reference->accessible();
  // The value is settable on an editable field, the selected text when it
  // also has a text (attributes.hpp).
  if (attribute != "AXValue" && attribute != "AXSelectedText") return {kAxAttributeUnsupported, false};
  const std::optional<bool> answer = settled(until(kSettleTime), [&]() -> std::optional<bool> {
    if (!in_time()) return std::nullopt;
    return settable(accessible, attribute);
  });
  if (!answer) return {kAxCannotComplete, false};
  return {kAxSuccess, *answer};
}

AxError AtspiAccessibility::set_attribute_value(const AxElement& element, std::string_view attribute,
                                                std::string_view text) {
  const Reference* reference = reference_of(element);
  if (reference == nullptr || reference->kind() != Kind::Element || !in_time()) return kAxCannotComplete;
  if (attribute != "AXSelectedText") return kAxAttributeUnsupported;
  return replace_selection(origins_, deadline_, reference->accessible(), std::string(text));
}

AxPidResult AtspiAccessibility::get_pid(const AxElement& element) {
  const Reference* reference = reference_of(element);
  if (reference == nullptr || reference->kind() == Kind::SystemWide || !in_time()) return {kAxCannotComplete, 0};
  auto pid = origins_.process_of(reference->accessible());
  if (!pid) return {kAxCannotComplete, 0};
  return {kAxSuccess, *pid};
}

// The end of asking again for `patience` from now, never past the deadline
// of the operation under way.
std::chrono::steady_clock::time_point AtspiAccessibility::until(std::chrono::steady_clock::duration patience) const {
  return patience_end(deadline_, patience);
}

// Whether the operation under way may still ask the other application;
// its requests then end by its deadline. libatspi may wait up to twice its
// time-out for an answer that does not come, so they get half what is left.
bool AtspiAccessibility::in_time() {
  if (!deadline_) return true;
  const auto left = std::chrono::floor<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now()) / 2;
  if (left <= std::chrono::milliseconds(0)) return false;
  const gint milliseconds = std::min(timeout_ms_, static_cast<gint>(left.count()));
  atspi_set_timeout(milliseconds, milliseconds);
  return true;
}

}  // namespace at_spi

std::shared_ptr<platform::Accessibility> make_linux_accessibility() {
  return std::make_shared<at_spi::AtspiAccessibility>();
}

}  // namespace tellarine::platform::linux_desktop
