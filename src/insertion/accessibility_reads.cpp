// Small readings of another application's element.
#include "insertion/accessibility_reads.hpp"

#include <utility>

namespace tellarine::insertion {

std::optional<std::int32_t> element_pid(platform::Accessibility& ax, const platform::AxElement& element) {
  auto answer = ax.get_pid(element);
  if (answer.code != platform::kAxSuccess || answer.pid <= 0) return std::nullopt;
  return answer.pid;
}

CopiedAttribute copy_attribute(platform::Accessibility& ax, const platform::AxElement& element,
                               std::string_view attribute) {
  auto answer = ax.copy_attribute_value(element, attribute);
  if (answer.code != platform::kAxSuccess) return {answer.code, std::nullopt};
  if (!answer.value) return {platform::kAxNoValue, std::nullopt};
  return {platform::kAxSuccess, std::move(answer.value)};
}

bool is_settable(platform::Accessibility& ax, const platform::AxElement& element, std::string_view attribute) {
  auto answer = ax.is_attribute_settable(element, attribute);
  return answer.code == platform::kAxSuccess && answer.settable;
}

std::optional<platform::AxRange> selected_range(platform::Accessibility& ax, const platform::AxElement& element) {
  auto answer = ax.copy_attribute_value(element, "AXSelectedTextRange");
  if (answer.code != platform::kAxSuccess || !answer.value) return std::nullopt;
  auto* boxed = std::get_if<platform::AxValue>(&*answer.value);
  if (boxed == nullptr) return std::nullopt;
  auto range = platform::ax_value_get_range(*boxed);
  if (!range || range->location < 0 || range->length < 0) return std::nullopt;
  return range;
}

bool is_secure_subrole(std::string subrole) { return subrole == "AXSecureTextField"; }

}  // namespace tellarine::insertion
