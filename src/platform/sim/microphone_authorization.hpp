// Scripted microphone authorization: a missing media type, any raw status, and
// a prompt whose completion handler is called once, twice, never, or held
// until the test answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/microphone_authorization.hpp"

namespace tellarine::platform::sim {

// Any thread (it locks). Scripted answers come from a thread of the sim's own,
// as the system may call the handler on any thread.
class SimMicrophoneAuthorization final : public MicrophoneAuthorization {
 public:
  enum class Prompt {
    Answer,        // the user decides; the handler is called once, then released
    AnswerTwice,   // the handler is called twice with the decision
    ReleaseUncalled,  // the handler is released without a call
    Hold,          // the handler is kept until `answer_held` or `release_held`
  };

  ~SimMicrophoneAuthorization() override;

  void set_media_type_available(bool available);
  void set_status(std::int64_t status);
  // What the next prompts do, and the user's decision. A decision moves the
  // status to 3 (granted) or 2 (denied) before the handler is called.
  void set_prompt(Prompt prompt, bool grant = true);

  // Calls the held handler with `granted` on the calling thread, then releases it.
  void answer_held(bool granted);
  void release_held();
  bool holding() const;

  std::size_t requests() const;

  bool media_type_available() override;
  std::int64_t authorization_status() override;
  void request_access(CompletionHandler handler) override;

 private:
  mutable std::mutex mutex_;
  bool available_ = true;
  std::int64_t status_ = 0;
  Prompt prompt_ = Prompt::Answer;
  bool grant_ = true;
  std::size_t requests_ = 0;
  std::optional<CompletionHandler> held_;
  std::vector<std::thread> answering_;
};

}  // namespace tellarine::platform::sim
