// Starting and stopping one microphone capture. Each dictation starts its own:
// a detached thread "tellarine-audio" that opens the default input device and
// places 16 kHz PCM chunks into a fresh channel until it is stopped.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/chunk.hpp"
#include "audio/parker.hpp"
#include "common/result.hpp"
#include "platform/audio_input.hpp"

namespace tellarine::audio {

// The owner's handle of one running capture; it never waits for the thread.
// Owned by one task at a time; move-only.
class AudioCapture {
 public:
  AudioCapture(std::shared_ptr<std::atomic<bool>> stop_flag, std::shared_ptr<Parker> thread);
  AudioCapture(AudioCapture&& other) noexcept = default;
  AudioCapture& operator=(AudioCapture&& other) noexcept;
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;
  // Stops the capture like `stop`; never waits, never touches the channel.
  ~AudioCapture();

  // Sets the stop flag, then wakes the thread from its sleep between polls.
  // The thread flushes what it has and closes the channel by itself.
  void stop();

 private:
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::shared_ptr<Parker> thread_;
};

struct StartedCapture {
  AudioCapture capture;
  AudioReceiver receiver;
};

// Starts `body` on a new detached thread with the default stack size; the
// operating system's error text when the thread cannot be created, in which
// case `body` is released unrun.
using ThreadSpawner = std::function<std::optional<std::string>(std::function<void()> body)>;
std::optional<std::string> spawn_detached_thread(std::function<void()> body);

// Starts a capture on the default input device of `host` and returns at once,
// without waiting for the device. The only failure returned here is a thread
// that cannot be created; every later one arrives as the channel's last item.
// Any thread; called from an asynchronous task.
Result<StartedCapture> start(std::shared_ptr<platform::AudioHost> host);
Result<StartedCapture> start(std::shared_ptr<platform::AudioHost> host, const ThreadSpawner& spawn);

}  // namespace tellarine::audio
