// Small readings of another application's element that the focus capture is
// built from. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/accessibility.hpp"

namespace tellarine::insertion {

// The element's process id, when the request succeeds with a pid above 0.
std::optional<std::int32_t> element_pid(platform::Accessibility& ax, const platform::AxElement& element);

// The attribute's value, or the request's error code; a success that delivers
// no value counts as kAxNoValue.
struct CopiedAttribute {
  platform::AxError code = platform::kAxSuccess;
  std::optional<platform::AxAttributeValue> value;  // present exactly when code is 0
};
CopiedAttribute copy_attribute(platform::Accessibility& ax, const platform::AxElement& element,
                               std::string_view attribute);

// True only when the query succeeds and says settable.
bool is_settable(platform::Accessibility& ax, const platform::AxElement& element, std::string_view attribute);

// The element's selection, when it reads as a range with no negative part.
std::optional<platform::AxRange> selected_range(platform::Accessibility& ax, const platform::AxElement& element);

bool is_secure_subrole(std::string subrole);

}  // namespace tellarine::insertion
