// A scripted audio input layer: a default device with any configuration,
// failures injected at any step, a hold at any step, and device buffers and
// stream errors delivered in order on the stream's own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio_input.hpp"

namespace tellarine::platform::sim {

enum class AudioStep { DefaultDevice, DefaultConfig, Build, Play };

// Scripting and records: any thread. The interface: the capture thread.
// Buffers and errors are queued on the host and handed out by the stream
// that plays; whatever is queued when `play` is called has been delivered
// by the time `play` returns, so a test can place events before the capture
// thread's first poll.
class SimAudioHost final : public AudioHost {
 public:
  SimAudioHost();
  ~SimAudioHost() override;

  // --- scripting ---
  void set_device_present(bool present);
  void set_config(InputConfig config);
  // The step answers with `error` as the layer's text (DefaultConfig, Build, Play).
  void fail_at(AudioStep step, std::string error);
  // The next call of `step` waits, when done, until `release_hold`.
  void hold_after(AudioStep step);
  [[nodiscard]] bool wait_until_held(std::chrono::milliseconds timeout);
  void release_hold();

  // One device buffer of raw bytes in the stream's format.
  void deliver(std::vector<std::uint8_t> bytes);
  template <class T>
  void deliver_samples(const std::vector<T>& samples) {
    std::vector<std::uint8_t> bytes(samples.size() * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
    deliver(std::move(bytes));
  }
  // The error callback with `error`, after the buffers queued before it.
  void fail_stream(std::string error);
  // Until every queued event has been handed to its callback.
  [[nodiscard]] bool wait_until_delivered(std::chrono::milliseconds timeout);

  // --- records ---
  std::vector<AudioStep> calls() const;
  std::size_t streams_built() const;
  std::size_t streams_played() const;
  std::size_t streams_dropped() const;
  std::size_t events_delivered() const;
  // Callbacks entered after the stream's destructor returned; always 0 for a sound layer.
  std::size_t callbacks_after_drop() const;
  [[nodiscard]] bool wait_until_playing(std::chrono::milliseconds timeout);
  [[nodiscard]] bool wait_until_dropped(std::size_t streams, std::chrono::milliseconds timeout);

  std::unique_ptr<InputDevice> default_input_device() override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tellarine::platform::sim
