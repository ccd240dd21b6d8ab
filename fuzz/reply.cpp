// The backend's reply on arbitrary text, both before and after the stop
// message: a final reply is never accepted before it, and a refusal is always
// one of the system's own sentences, never carrying the reply's text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/reply.hpp"
#include "broken.hpp"
#include "common/unicode.hpp"

namespace {

using tellarine::fuzz::broken;

bool is_known_message(const std::string& message) {
  static const char* const kMessages[] = {
      "Tellarine returned an invalid dictation response. Try again.",
      "No speech was detected. Hold the shortcut while speaking.",
      "Try a shorter recording. Dictations can be up to one minute.",
      "Tellarine rejected the dictation audio exchange. Try again.",
      "The dictation session timed out. Try again.",
      "Tellarine could not transcribe the audio. Try again.",
  };
  for (const char* known : kMessages) {
    if (message == known) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto before_stop = tellarine::backend::parse_reply(text, false);
  const auto after_stop = tellarine::backend::parse_reply(text, true);

  if (before_stop.ok()) broken("a reply was accepted before the stop message", text);
  if (!is_known_message(before_stop.message())) broken("a refusal before the stop is not one of the messages");
  if (!after_stop.ok()) {
    if (after_stop.message() != before_stop.message()) broken("the stop message changed a refusal");
    return 0;
  }
  // Only a final reply differs between the two, and it is refused as invalid before the stop.
  if (before_stop.message() != tellarine::backend::invalid_reply()) broken("an accepted final reply had a code");
  const auto& reply = after_stop.value();
  if (tellarine::unicode::trim_white_space(reply.text).empty()) broken("a blank transcript was accepted");
  if (reply.recognition_ms && (!std::isfinite(*reply.recognition_ms) || *reply.recognition_ms < 0)) {
    broken("a recognition time that is not a finite non-negative number was accepted");
  }
  return 0;
}
