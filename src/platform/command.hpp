// One call of a command from the page, as the shell hands it to its command
// handler: the name, the JSON arguments and the means to answer it once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace tellarine::platform {

// The shell's own refusals, which the page shows like any command's message.
std::string unknown_command_message(std::string_view command);
std::string invalid_argument_message(std::string_view command, std::string_view key);
// For a call whose envelope cannot be read where no argument is to blame.
inline constexpr std::string_view UNREADABLE_CALL_MESSAGE = "Tellarine could not read this call.";

// Move-only: whoever holds the call answers it. The first answer reaches the
// page and later ones are dropped, so a call never gets two. The answer may
// be given from any thread.
class CommandCall {
 public:
  // `answer` receives (resolved, JSON value) once.
  using Answer = std::function<void(bool resolved, std::string json)>;

  CommandCall(std::string command, nlohmann::json args, Answer answer)
      : command_(std::move(command)), args_(std::move(args)), answer_(std::move(answer)) {}
  CommandCall(CommandCall&&) = default;
  CommandCall& operator=(CommandCall&&) = default;
  CommandCall(const CommandCall&) = delete;
  CommandCall& operator=(const CommandCall&) = delete;

  const std::string& command() const { return command_; }
  const nlohmann::json& args() const { return args_; }

  // The page's argument `key` as text, or nothing when it is missing or not a JSON string.
  std::optional<std::string> text_argument(std::string_view key) const;

  // Resolves with a JSON value (text that is valid JSON).
  void resolve(std::string json);
  // Rejects with `message` as a JSON string.
  void reject(std::string_view message);
  bool answered() const { return !answer_; }

 private:
  void answer(bool resolved, std::string json);
  std::string command_;
  nlohmann::json args_;
  Answer answer_;
};

// Called on the main thread for each call the shell admitted. True when the
// handler took the call (it then answers it, maybe later and from another
// thread); false, with the call untouched, when it knows no such command:
// the shell then rejects it with unknown_command_message.
using CommandHandler = std::function<bool(CommandCall& call)>;

}  // namespace tellarine::platform
