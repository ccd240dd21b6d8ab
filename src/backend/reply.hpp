// The backend's one reply to a dictation: a JSON object in a Text frame that
// carries the transcript or a failure code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tellarine::backend {

// A valid transcript reply.
struct FinalReply {
  std::optional<double> recognition_ms;
  std::string text;  // exactly as received, not trimmed

  friend bool operator==(const FinalReply&, const FinalReply&) = default;
};

// "Tellarine returned an invalid dictation response. Try again."
std::string invalid_reply();

// Validates a reply strictly. A final reply is accepted only when
// `final_allowed` (the stop message has been handed to the connection). Any
// reply that breaks the format gives `invalid_reply()`; a valid error reply
// gives the message of its code. Neither carries any of the reply's own text.
// The JSON must be one value with nothing but white space around it; a key
// that the reply's kind reads must not appear twice in the object, because
// its value would be ambiguous; a number literal too large for a 64-bit float
// anywhere in the text makes the whole text unreadable. Pure; any thread.
Result<FinalReply> parse_reply(std::string_view text, bool final_allowed);

}  // namespace tellarine::backend
