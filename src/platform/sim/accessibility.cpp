// The scripted desktop behind the accessibility interface.
#include "platform/sim/accessibility.hpp"

#include <utility>

namespace tellarine::platform::sim {

class SimAccessibility::Reference final : public AxElement::Object {
 public:
  Reference(std::shared_ptr<Counters> counters, const SimAccessibility* owner, Node node)
      : counters_(std::move(counters)), owner_(owner), node_(node) {
    counters_->live.fetch_add(1);
  }
  ~Reference() override {
    counters_->live.fetch_sub(1);
    counters_->released.fetch_add(1);
  }
  bool equals(const Object& other) const override {
    auto* reference = dynamic_cast<const Reference*>(&other);
    return reference != nullptr && reference->owner_ == owner_ && reference->node_ == node_;
  }
  const SimAccessibility* owner() const { return owner_; }
  Node node() const { return node_; }

 private:
  std::shared_ptr<Counters> counters_;
  const SimAccessibility* owner_;
  Node node_;
};

SimAccessibility::SimAccessibility() : counters_(std::make_shared<Counters>()), elements_(1) {}

void SimAccessibility::set_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}

void SimAccessibility::set_system_wide_available(bool available) {
  std::lock_guard lock(mutex_);
  system_wide_available_ = available;
}

void SimAccessibility::set_messaging_timeout_result(AxError code) {
  std::lock_guard lock(mutex_);
  timeout_result_ = code;
}

SimAccessibility::Node SimAccessibility::add_application(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  Element application;
  application.pid = {kAxSuccess, pid};
  application.attributes["AXRole"] = {kAxSuccess, Value(std::string("AXApplication"))};
  application.attributes["AXFocusedUIElement"] = {kAxNoValue, std::nullopt};
  elements_.push_back(std::move(application));
  return elements_.size() - 1;
}

SimAccessibility::Node SimAccessibility::add_field(Node application, const Field& field) {
  std::lock_guard lock(mutex_);
  Element element;
  element.pid = elements_.at(application).pid;
  element.attributes["AXRole"] = {kAxSuccess, Value(field.role)};
  if (field.subrole) {
    element.attributes["AXSubrole"] = {kAxSuccess, Value(*field.subrole)};
  } else {
    element.attributes["AXSubrole"] = {kAxNoValue, std::nullopt};
  }
  element.attributes["AXSelectedTextRange"] = {
      kAxSuccess, Value(AxValue{AxValueType::Range, field.selection.location, field.selection.length})};
  element.settable["AXSelectedText"] = {kAxSuccess, field.selected_text_settable};
  element.settable["AXValue"] = {kAxSuccess, field.value_settable};
  elements_.push_back(std::move(element));
  return elements_.size() - 1;
}

void SimAccessibility::focus(Node application, Node element) {
  std::lock_guard lock(mutex_);
  elements_.at(kSystemWide).attributes["AXFocusedApplication"] = {kAxSuccess, Value(ElementOf{application})};
  elements_.at(application).attributes["AXFocusedUIElement"] = {kAxSuccess, Value(ElementOf{element})};
}

void SimAccessibility::set_attribute(Node node, const std::string& attribute, Value value) {
  std::lock_guard lock(mutex_);
  elements_.at(node).attributes[attribute] = {kAxSuccess, std::move(value)};
}

void SimAccessibility::set_attribute_error(Node node, const std::string& attribute, AxError code) {
  std::lock_guard lock(mutex_);
  elements_.at(node).attributes[attribute] = {code, std::nullopt};
}

void SimAccessibility::set_settable(Node node, const std::string& attribute, bool settable, AxError code) {
  std::lock_guard lock(mutex_);
  elements_.at(node).settable[attribute] = {code, settable};
}

void SimAccessibility::set_set_result(Node node, const std::string& attribute, AxError code) {
  std::lock_guard lock(mutex_);
  elements_.at(node).set_results[attribute] = code;
}

void SimAccessibility::set_pid(Node node, AxError code, std::int32_t pid) {
  std::lock_guard lock(mutex_);
  elements_.at(node).pid = {code, pid};
}

void SimAccessibility::set_selection(Node node, AxRange range) {
  set_attribute(node, "AXSelectedTextRange", AxValue{AxValueType::Range, range.location, range.length});
}

std::vector<SimAccessibility::SetRecord> SimAccessibility::sets() const {
  std::lock_guard lock(mutex_);
  return sets_;
}

std::size_t SimAccessibility::trust_prompts() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

std::optional<float> SimAccessibility::messaging_timeout() const {
  std::lock_guard lock(mutex_);
  return timeout_;
}

std::int64_t SimAccessibility::live_references() const { return counters_->live.load(); }

std::int64_t SimAccessibility::releases() const { return counters_->released.load(); }

bool SimAccessibility::is_process_trusted() {
  std::lock_guard lock(mutex_);
  return trusted_;
}

bool SimAccessibility::is_process_trusted_with_options(const TrustCheckOptions& options) {
  std::lock_guard lock(mutex_);
  if (options.prompt && !trusted_) ++prompts_;
  return trusted_;
}

AxElement SimAccessibility::make_reference(Node node) {
  return AxElement(std::make_unique<Reference>(counters_, this, node));
}

std::optional<SimAccessibility::Node> SimAccessibility::node_of(const AxElement& element) const {
  auto* reference = dynamic_cast<const Reference*>(element.object());
  if (reference == nullptr || reference->owner() != this) return std::nullopt;
  return reference->node();
}

std::optional<AxElement> SimAccessibility::create_system_wide() {
  std::lock_guard lock(mutex_);
  if (!system_wide_available_) return std::nullopt;
  return make_reference(kSystemWide);
}

AxError SimAccessibility::set_messaging_timeout(const AxElement& element, float seconds) {
  std::lock_guard lock(mutex_);
  if (node_of(element) != kSystemWide) return kAxCannotComplete;
  if (timeout_result_ == kAxSuccess) timeout_ = seconds;
  return timeout_result_;
}

AxCopyResult SimAccessibility::copy_attribute_value(const AxElement& element, std::string_view attribute) {
  std::lock_guard lock(mutex_);
  auto node = node_of(element);
  if (!node) return {kAxCannotComplete, std::nullopt};
  const auto& attributes = elements_.at(*node).attributes;
  auto found = attributes.find(attribute);
  if (found == attributes.end()) return {kAxAttributeUnsupported, std::nullopt};
  const Answer& answer = found->second;
  if (!answer.value) return {answer.code, std::nullopt};
  AxCopyResult result{answer.code, std::nullopt};
  std::visit(
      [&](const auto& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, ElementOf>) {
          result.value.emplace(std::in_place_type<AxElement>, make_reference(value.node));
        } else {
          result.value.emplace(std::in_place_type<V>, value);
        }
      },
      *answer.value);
  return result;
}

AxSettableResult SimAccessibility::is_attribute_settable(const AxElement& element, std::string_view attribute) {
  std::lock_guard lock(mutex_);
  auto node = node_of(element);
  if (!node) return {kAxCannotComplete, false};
  const auto& settable = elements_.at(*node).settable;
  auto found = settable.find(attribute);
  if (found == settable.end()) return {kAxAttributeUnsupported, false};
  return {found->second.code, found->second.settable};
}

AxError SimAccessibility::set_attribute_value(const AxElement& element, std::string_view attribute,
                                              std::string_view text) {
  std::lock_guard lock(mutex_);
  auto node = node_of(element);
  if (!node) return kAxCannotComplete;
  const auto& results = elements_.at(*node).set_results;
  auto found = results.find(attribute);
  AxError code = found == results.end() ? kAxSuccess : found->second;
  if (code == kAxSuccess) sets_.push_back({*node, std::string(attribute), std::string(text)});
  return code;
}

AxPidResult SimAccessibility::get_pid(const AxElement& element) {
  std::lock_guard lock(mutex_);
  auto node = node_of(element);
  if (!node) return {kAxCannotComplete, 0};
  return elements_.at(*node).pid;
}

}  // namespace tellarine::platform::sim
