// Scripted microphone authorization.
#include "platform/sim/microphone_authorization.hpp"

#include <utility>

namespace tellarine::platform::sim {

SimMicrophoneAuthorization::~SimMicrophoneAuthorization() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(answering_);
  }
  for (auto& thread : threads) thread.join();
}

void SimMicrophoneAuthorization::set_media_type_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void SimMicrophoneAuthorization::set_status(std::int64_t status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void SimMicrophoneAuthorization::set_prompt(Prompt prompt, bool grant) {
  std::lock_guard lock(mutex_);
  prompt_ = prompt;
  grant_ = grant;
}

void SimMicrophoneAuthorization::answer_held(bool granted) {
  std::optional<CompletionHandler> handler;
  {
    std::lock_guard lock(mutex_);
    handler = std::exchange(held_, std::nullopt);
    status_ = granted ? 3 : 2;
  }
  if (handler) (*handler)(granted);
}

void SimMicrophoneAuthorization::release_held() {
  std::optional<CompletionHandler> handler;
  {
    std::lock_guard lock(mutex_);
    handler = std::exchange(held_, std::nullopt);
  }
}

bool SimMicrophoneAuthorization::holding() const {
  std::lock_guard lock(mutex_);
  return held_.has_value();
}

std::size_t SimMicrophoneAuthorization::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool SimMicrophoneAuthorization::media_type_available() {
  std::lock_guard lock(mutex_);
  return available_;
}

std::int64_t SimMicrophoneAuthorization::authorization_status() {
  std::lock_guard lock(mutex_);
  return status_;
}

void SimMicrophoneAuthorization::request_access(CompletionHandler handler) {
  std::lock_guard lock(mutex_);
  ++requests_;
  if (prompt_ == Prompt::Hold) {
    held_ = std::move(handler);
    return;
  }
  const Prompt prompt = prompt_;
  const bool grant = grant_;
  if (prompt != Prompt::ReleaseUncalled) status_ = grant ? 3 : 2;
  answering_.emplace_back([prompt, grant, handler = std::move(handler)]() mutable {
    if (prompt == Prompt::Answer || prompt == Prompt::AnswerTwice) handler(grant);
    if (prompt == Prompt::AnswerTwice) handler(grant);
    handler = nullptr;
  });
}

}  // namespace tellarine::platform::sim
