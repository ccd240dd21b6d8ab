// The reply format: every rule that makes a reply invalid, the seven codes,
// and the strictness of the JSON reading itself.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "backend/reply.hpp"

namespace tellarine::backend {
namespace {

const std::string kInvalid = "Tellarine returned an invalid dictation response. Try again.";
const std::string kRejected = "Tellarine rejected the dictation audio exchange. Try again.";

struct ReplyCase {
  const char* name;
  std::string text;
  bool final_allowed;
  // A transcript (text, recognition_ms) or, when `message` is set, that failure.
  std::optional<std::string> transcript;
  std::optional<double> recognition_ms;
  std::optional<std::string> message;
};

ReplyCase accepted(const char* name, std::string text, std::string transcript,
                   std::optional<double> ms = std::nullopt) {
  return {name, std::move(text), true, std::move(transcript), ms, std::nullopt};
}

ReplyCase refused(const char* name, std::string text, std::string message = kInvalid, bool final_allowed = true) {
  return {name, std::move(text), final_allowed, std::nullopt, std::nullopt, std::move(message)};
}

void check(const ReplyCase& c) {
  SCOPED_TRACE(c.name);
  const auto result = parse_reply(c.text, c.final_allowed);
  if (c.message) {
    ASSERT_FALSE(result.ok()) << "accepted: " << result->text;
    EXPECT_EQ(result.message(), *c.message);
    return;
  }
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(result->text, *c.transcript);
  EXPECT_EQ(result->recognition_ms, c.recognition_ms);
}

TEST(ParseReply, FinalReplies) {
  const ReplyCase cases[] = {
      accepted("plain", R"({"type":"final","text":"hello"})", "hello"),
      accepted("white space around the value", " \t\r\n{\"type\":\"final\",\"text\":\"hi\"}\n ", "hi"),
      accepted("text keeps its white space", R"({"type":"final","text":"  two words \n"})", "  two words \n"),
      accepted("integer time", R"({"type":"final","text":"a","recognitionMs":412})", "a", 412.0),
      accepted("zero time", R"({"type":"final","text":"a","recognitionMs":0})", "a", 0.0),
      accepted("fraction time", R"({"type":"final","text":"a","recognitionMs":12.5})", "a", 12.5),
      accepted("exponent time", R"({"type":"final","text":"a","recognitionMs":1.5E3})", "a", 1500.0),
      accepted("integer beyond 64 bits", R"({"type":"final","text":"a","recognitionMs":100000000000000000000000})",
               "a", 1e23),
      accepted("extra keys and keys of the other kind", R"({"extra":[1,{"x":null}],"type":"final","text":"a",)"
               R"("code":5,"message":"","type2":"error"})", "a"),
      accepted("duplicated key that is not read", R"({"type":"final","text":"a","x":1,"x":2})", "a"),
      accepted("escaped and non-ASCII text", R"({"type":"final","text":"caf\u00e9 \ud83d\ude00 Gr\u00fc\u00dfe"})",
               "caf\xC3\xA9 \xF0\x9F\x98\x80 Gr\xC3\xBC\xC3\x9F" "e"),
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseReply, NegativeZeroTimePassesAsZero) {
  for (const char* zero : {"-0", "-0.0", "-0e5"}) {
    SCOPED_TRACE(zero);
    const auto result = parse_reply(std::string(R"({"type":"final","text":"a","recognitionMs":)") + zero + "}", true);
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->recognition_ms.has_value());
    EXPECT_EQ(*result->recognition_ms, 0.0);
  }
}

TEST(ParseReply, InvalidFinalReplies) {
  const ReplyCase cases[] = {
      refused("final before the stop message", R"({"type":"final","text":"hello"})", kInvalid, false),
      refused("text missing", R"({"type":"final"})"),
      refused("text empty", R"({"type":"final","text":""})"),
      refused("text of spaces", R"({"type":"final","text":"   "})"),
      refused("text of other white space", "{\"type\":\"final\",\"text\":\"\xE3\x80\x80\\u00a0\\t\\n\xC2\x85\"}"),
      refused("text not a string", R"({"type":"final","text":42})"),
      refused("negative time", R"({"type":"final","text":"a","recognitionMs":-1})"),
      refused("small negative time", R"({"type":"final","text":"a","recognitionMs":-1e-300})"),
      refused("time as a string", R"({"type":"final","text":"a","recognitionMs":"12"})"),
      refused("time null", R"({"type":"final","text":"a","recognitionMs":null})"),
      refused("time boolean", R"({"type":"final","text":"a","recognitionMs":true})"),
      refused("time array", R"({"type":"final","text":"a","recognitionMs":[1]})"),
      refused("time too large to be finite", R"({"type":"final","text":"a","recognitionMs":1e400})"),
      refused("text given twice", R"({"type":"final","text":"a","text":"b"})"),
      refused("time given twice", R"({"type":"final","text":"a","recognitionMs":-1,"recognitionMs":1})"),
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseReply, ErrorRepliesGiveTheMessageOfTheirCode) {
  const std::pair<const char*, std::string> codes[] = {
      {"no_speech", "No speech was detected. Hold the shortcut while speaking."},
      {"audio_limit", "Try a shorter recording. Dictations can be up to one minute."},
      {"invalid_state", kRejected},
      {"invalid_audio", kRejected},
      {"invalid_message", kRejected},
      {"session_timeout", "The dictation session timed out. Try again."},
      {"transcription_failed", "Tellarine could not transcribe the audio. Try again."},
  };
  for (const auto& [code, message] : codes) {
    for (bool final_allowed : {false, true}) {
      check(refused(code, std::string(R"({"type":"error","message":"secret detail","code":")") + code + "\"}",
                    message, final_allowed));
    }
  }
}

TEST(ParseReply, InvalidErrorReplies) {
  const ReplyCase cases[] = {
      refused("message missing", R"({"type":"error","code":"no_speech"})"),
      refused("message empty", R"({"type":"error","message":"","code":"no_speech"})"),
      refused("message blank", "{\"type\":\"error\",\"message\":\" \\u3000 \",\"code\":\"no_speech\"}"),
      refused("message not a string", R"({"type":"error","message":1,"code":"no_speech"})"),
      refused("code missing", R"({"type":"error","message":"m"})"),
      refused("code unknown", R"({"type":"error","message":"m","code":"overloaded"})"),
      refused("code in another case", R"({"type":"error","message":"m","code":"No_Speech"})"),
      refused("code not a string", R"({"type":"error","message":"m","code":1})"),
      refused("code given twice", R"({"type":"error","message":"m","code":"bogus","code":"no_speech"})"),
      refused("error ignores a transcript", R"({"type":"error","message":"m","code":"no_speech","text":"hi"})",
              "No speech was detected. Hold the shortcut while speaking."),
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseReply, TextThatIsNotOneReplyObject) {
  const ReplyCase cases[] = {
      refused("empty", ""),
      refused("white space only", "  \n"),
      refused("not JSON", "hello"),
      refused("array", R"([{"type":"final","text":"a"}])"),
      refused("string", R"("final")"),
      refused("number", "42"),
      refused("null", "null"),
      refused("object followed by text", R"({"type":"final","text":"a"} x)"),
      refused("two objects", R"({"type":"final","text":"a"}{"type":"final","text":"b"})"),
      refused("unterminated", R"({"type":"final","text":"a")"),
      refused("comment", R"({"type":"final","text":"a"} // done)"),
      refused("byte order mark", "\xEF\xBB\xBF{\"type\":\"final\",\"text\":\"a\"}"),
      refused("trailing comma", R"({"type":"final","text":"a",})"),
      refused("single quotes", R"({'type':'final','text':'a'})"),
      refused("lone surrogate escape", R"({"type":"final","text":"\ud800"})"),
      refused("invalid UTF-8", "{\"type\":\"final\",\"text\":\"\xC3\x28\"}"),
      refused("type missing", R"({"text":"a"})"),
      refused("type capitalised", R"({"type":"Final","text":"a"})"),
      refused("type unknown", R"({"type":"partial","text":"a"})"),
      refused("type not a string", R"({"type":1,"text":"a"})"),
      refused("type given twice", R"({"type":"error","type":"final","text":"a"})"),
      refused("number too large in an ignored key", R"({"type":"final","text":"a","extra":1e400})"),
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseReply, InvalidReplyMessage) { EXPECT_EQ(invalid_reply(), kInvalid); }

}  // namespace
}  // namespace tellarine::backend
