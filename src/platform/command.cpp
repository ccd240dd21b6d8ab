// The answer-once command call and the shell's own refusals.
#include "platform/command.hpp"

namespace tellarine::platform {

std::string unknown_command_message(std::string_view command) {
  return "Tellarine has no command named " + std::string(command) + ".";
}

std::string invalid_argument_message(std::string_view command, std::string_view key) {
  return "Tellarine could not read the argument " + std::string(key) + " of the command " + std::string(command) + ".";
}

std::optional<std::string> CommandCall::text_argument(std::string_view key) const {
  if (!args_.is_object()) return std::nullopt;
  auto found = args_.find(key);
  if (found == args_.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void CommandCall::resolve(std::string json) { answer(true, std::move(json)); }

void CommandCall::reject(std::string_view message) {
  answer(false, nlohmann::json(std::string(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void CommandCall::answer(bool resolved, std::string json) {
  auto once = std::exchange(answer_, nullptr);
  if (once) once(resolved, std::move(json));
}

}  // namespace tellarine::platform
