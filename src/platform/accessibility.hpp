// The desktop's accessibility interface as the insertion code calls it: trust,
// the system-wide element, attributes of other applications' elements, their
// process ids. Shaped after the operations the insertion and permission code
// relies on, with the platform's own result codes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tellarine::platform {

// Result codes of accessibility requests; 0 is success.
using AxError = std::int32_t;
inline constexpr AxError kAxSuccess = 0;
// The attribute exists but holds no value.
inline constexpr AxError kAxNoValue = -25212;
// The element does not support the attribute.
inline constexpr AxError kAxAttributeUnsupported = -25205;
// The element does not implement the request.
inline constexpr AxError kAxNotImplemented = -25208;
// The request could not be completed (also: the messaging time-out ran out).
inline constexpr AxError kAxCannotComplete = -25204;
// Accessibility is not available to this process.
inline constexpr AxError kAxApiDisabled = -25211;

// One reference to an element of some application's interface. The value owns
// the reference: moving hands it over and destruction releases it, exactly
// once. Two references may denote the same element; `ax_equal` compares what
// they denote, never the references themselves. Main thread only.
class AxElement {
 public:
  // What an implementation keeps per reference; its destructor releases it.
  class Object {
   public:
    virtual ~Object() = default;
    virtual bool equals(const Object& other) const = 0;
  };

  explicit AxElement(std::unique_ptr<Object> object) : object_(std::move(object)) {}
  AxElement(AxElement&&) noexcept = default;
  AxElement& operator=(AxElement&&) noexcept = default;
  AxElement(const AxElement&) = delete;
  AxElement& operator=(const AxElement&) = delete;

  // The implementation's own object; null only in a moved-from value.
  const Object* object() const { return object_.get(); }

 private:
  std::unique_ptr<Object> object_;
};

// Whether two references denote the same element (never true for a
// moved-from value).
inline bool ax_equal(const AxElement& a, const AxElement& b) {
  return a.object() != nullptr && b.object() != nullptr && a.object()->equals(*b.object());
}

// The kinds of boxed structure an attribute may hold.
enum class AxValueType : std::int32_t { Illegal = 0, Point = 1, Size = 2, Rect = 3, Range = 4, Error = 5 };

// A boxed structure. Only a box of type `Range` is a text range: `first` is
// its location and `second` its length.
struct AxValue {
  AxValueType type = AxValueType::Illegal;
  std::int64_t first = 0;
  std::int64_t second = 0;
};

struct AxRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
};

// Extracts a range from a box; nothing when the box holds another type.
inline std::optional<AxRange> ax_value_get_range(const AxValue& value) {
  if (value.type != AxValueType::Range) return std::nullopt;
  return AxRange{value.first, value.second};
}

// An attribute's value: an element, a string, a boxed structure or a boolean.
using AxAttributeValue = std::variant<AxElement, std::string, AxValue, bool>;

// The answer to copying an attribute: a code and, possibly, a value. A request
// can answer 0 and still deliver no value.
struct AxCopyResult {
  AxError code = kAxSuccess;
  std::optional<AxAttributeValue> value;
};

struct AxSettableResult {
  AxError code = kAxSuccess;
  bool settable = false;
};

struct AxPidResult {
  AxError code = kAxSuccess;
  std::int32_t pid = 0;
};

struct TrustCheckOptions {
  // Show the system's trust prompt when the process is not trusted yet.
  bool prompt = false;
};

// Main thread only, like the interface it stands for.
class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Whether this process is trusted; never prompts.
  virtual bool is_process_trusted() = 0;
  virtual bool is_process_trusted_with_options(const TrustCheckOptions& options) = 0;

  // A new reference to the system-wide element; nothing on failure.
  virtual std::optional<AxElement> create_system_wide() = 0;
  // Set on the system-wide element, the time-out bounds every request this
  // process makes.
  virtual AxError set_messaging_timeout(const AxElement& element, float seconds) = 0;

  virtual AxCopyResult copy_attribute_value(const AxElement& element, std::string_view attribute) = 0;
  virtual AxSettableResult is_attribute_settable(const AxElement& element, std::string_view attribute) = 0;
  // Sets a string attribute; the text is UTF-8.
  virtual AxError set_attribute_value(const AxElement& element, std::string_view attribute, std::string_view text) = 0;
  virtual AxPidResult get_pid(const AxElement& element) = 0;

  // Ends every request, and every asking again of an application that
  // answers late, by `deadline`, until it is lifted with nothing: an
  // operation made of many requests then ends in time even when the other
  // application has stopped answering. A layer that never asks again has
  // nothing to bound.
  virtual void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) { (void)deadline; }
};

// Bounds the requests of one operation by a deadline for as long as it lives.
class AxDeadline {
 public:
  AxDeadline(Accessibility& ax, std::chrono::steady_clock::time_point deadline) : ax_(ax) {
    ax_.set_deadline(deadline);
  }
  ~AxDeadline() { ax_.set_deadline(std::nullopt); }
  AxDeadline(const AxDeadline&) = delete;
  AxDeadline& operator=(const AxDeadline&) = delete;

 private:
  Accessibility& ax_;
};

}  // namespace tellarine::platform
