// A scripted desktop behind the accessibility interface: applications with
// process ids, their elements with roles, attributes, settable flags and
// per-element answers, the focus, and trust. Every reference handed out is
// counted until released, so tests can see leaks and double releases.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/accessibility.hpp"

namespace tellarine::platform::sim {

// Scripting and records: any thread. The interface: any thread too (it locks),
// though the system calls it on the main thread only.
class SimAccessibility final : public Accessibility {
 public:
  // A simulated element; 0 is the system-wide element.
  using Node = std::size_t;
  static constexpr Node kSystemWide = 0;

  // An attribute value as scripted: a reference to another simulated element
  // or any value of the interface that is not an element.
  struct ElementOf {
    Node node;
  };
  using Value = std::variant<ElementOf, std::string, AxValue, bool>;

  // A text field (or any other focusable element) of an application.
  struct Field {
    std::string role = "AXTextField";
    std::optional<std::string> subrole;  // nothing: "AXSubrole" answers kAxNoValue
    AxRange selection{0, 0};
    bool selected_text_settable = true;
    bool value_settable = true;
  };

  // One successful set request.
  struct SetRecord {
    Node node;
    std::string attribute;
    std::string text;
  };

  SimAccessibility();

  // --- scripting ---
  void set_trusted(bool trusted);
  void set_system_wide_available(bool available);
  void set_messaging_timeout_result(AxError code);

  Node add_application(std::int32_t pid);
  Node add_field(Node application, const Field& field);
  // Focuses `application`, and `element` inside it.
  void focus(Node application, Node element);

  void set_attribute(Node node, const std::string& attribute, Value value);
  // The copy request answers `code` without a value (0 delivers no value).
  void set_attribute_error(Node node, const std::string& attribute, AxError code);
  void set_settable(Node node, const std::string& attribute, bool settable, AxError code = kAxSuccess);
  // What setting `attribute` answers; without this, 0.
  void set_set_result(Node node, const std::string& attribute, AxError code);
  void set_pid(Node node, AxError code, std::int32_t pid);
  void set_selection(Node node, AxRange range);

  // --- records ---
  std::vector<SetRecord> sets() const;
  std::size_t trust_prompts() const;
  std::optional<float> messaging_timeout() const;
  // References handed out and not yet released.
  std::int64_t live_references() const;
  // Every release so far.
  std::int64_t releases() const;

  // --- the interface ---
  bool is_process_trusted() override;
  bool is_process_trusted_with_options(const TrustCheckOptions& options) override;
  std::optional<AxElement> create_system_wide() override;
  AxError set_messaging_timeout(const AxElement& element, float seconds) override;
  AxCopyResult copy_attribute_value(const AxElement& element, std::string_view attribute) override;
  AxSettableResult is_attribute_settable(const AxElement& element, std::string_view attribute) override;
  AxError set_attribute_value(const AxElement& element, std::string_view attribute, std::string_view text) override;
  AxPidResult get_pid(const AxElement& element) override;

 private:
  struct Answer {
    AxError code = kAxSuccess;
    std::optional<Value> value;
  };
  struct Settable {
    AxError code = kAxSuccess;
    bool settable = false;
  };
  struct Element {
    AxPidResult pid{kAxSuccess, 0};
    std::map<std::string, Answer, std::less<>> attributes;
    std::map<std::string, Settable, std::less<>> settable;
    std::map<std::string, AxError, std::less<>> set_results;
  };
  // Shared with every reference, so a reference outlives neither its count
  // nor anything it needs when released.
  struct Counters {
    std::atomic<std::int64_t> live{0};
    std::atomic<std::int64_t> released{0};
  };
  class Reference;

  AxElement make_reference(Node node);
  // The node a reference denotes; nothing for a reference of another desktop.
  std::optional<Node> node_of(const AxElement& element) const;

  mutable std::mutex mutex_;
  std::shared_ptr<Counters> counters_;
  std::vector<Element> elements_;
  bool trusted_ = true;
  bool system_wide_available_ = true;
  AxError timeout_result_ = kAxSuccess;
  std::optional<float> timeout_;
  std::size_t prompts_ = 0;
  std::vector<SetRecord> sets_;
};

}  // namespace tellarine::platform::sim
