// Strict validation of the backend's reply.
#include "backend/reply.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "common/unicode.hpp"

namespace tellarine::backend {
namespace {

using nlohmann::json;

struct CodeMessage {
  std::string_view code;
  const char* message;
};

constexpr CodeMessage kCodes[] = {
    {"no_speech", "No speech was detected. Hold the shortcut while speaking."},
    {"audio_limit", "Try a shorter recording. Dictations can be up to one minute."},
    {"invalid_state", "Tellarine rejected the dictation audio exchange. Try again."},
    {"invalid_audio", "Tellarine rejected the dictation audio exchange. Try again."},
    {"invalid_message", "Tellarine rejected the dictation audio exchange. Try again."},
    {"session_timeout", "The dictation session timed out. Try again."},
    {"transcription_failed", "Tellarine could not transcribe the audio. Try again."},
};

Result<FinalReply> invalid() { return Failure{invalid_reply()}; }

bool is_non_blank_string(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() && !unicode::trim_white_space(found->get_ref<const std::string&>()).empty();
}

}  // namespace

std::string invalid_reply() { return "Tellarine returned an invalid dictation response. Try again."; }

Result<FinalReply> parse_reply(std::string_view text, bool final_allowed) {
  // The JSON reader would skip a byte order mark; the reply is to be one JSON
  // value and nothing else.
  if (text.starts_with("\xEF\xBB\xBF")) return invalid();

  std::multiset<std::string> top_level_keys;
  const json::parser_callback_t record_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) top_level_keys.insert(parsed.get<std::string>());
    return true;
  };
  const json reply = json::parse(text.begin(), text.end(), record_keys, /*allow_exceptions=*/false,
                                 /*ignore_comments=*/false);
  if (reply.is_discarded() || !reply.is_object()) return invalid();
  const auto once = [&](const char* key) { return top_level_keys.count(key) <= 1; };

  const auto type = reply.find("type");
  if (type == reply.end() || !type->is_string() || !once("type")) return invalid();
  const auto& kind = type->get_ref<const std::string&>();

  if (kind == "final") {
    if (!final_allowed || !once("recognitionMs") || !once("text")) return invalid();
    FinalReply result;
    if (const auto ms = reply.find("recognitionMs"); ms != reply.end()) {
      if (!ms->is_number()) return invalid();
      const double value = ms->get<double>();
      // Negative zero compares equal to zero and passes.
      if (!std::isfinite(value) || value < 0) return invalid();
      result.recognition_ms = value;
    }
    if (!is_non_blank_string(reply, "text")) return invalid();
    result.text = reply.at("text").get<std::string>();
    return result;
  }

  if (kind == "error") {
    if (!once("message") || !once("code")) return invalid();
    if (!is_non_blank_string(reply, "message")) return invalid();
    const auto code = reply.find("code");
    if (code == reply.end() || !code->is_string()) return invalid();
    for (const auto& known : kCodes) {
      if (code->get_ref<const std::string&>() == known.code) return Failure{known.message};
    }
    return invalid();
  }
  return invalid();
}

}  // namespace tellarine::backend
