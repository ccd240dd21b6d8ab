// Starting a capture thread and the owner's handle that stops it.
#include "audio/capture.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

#include "audio/capture_thread.hpp"

namespace tellarine::audio {

AudioCapture::AudioCapture(std::shared_ptr<std::atomic<bool>> stop_flag, std::shared_ptr<Parker> thread)
    : stop_flag_(std::move(stop_flag)), thread_(std::move(thread)) {}

AudioCapture& AudioCapture::operator=(AudioCapture&& other) noexcept {
  if (this != &other) {
    stop();
    stop_flag_ = std::move(other.stop_flag_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

AudioCapture::~AudioCapture() { stop(); }

void AudioCapture::stop() {
  // The flag first: the woken thread must find it set.
  if (stop_flag_) stop_flag_->store(true, std::memory_order_release);
  if (thread_) thread_->unpark();
}

std::optional<std::string> spawn_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    return error.code().message();
  }
  return std::nullopt;
}

Result<StartedCapture> start(std::shared_ptr<platform::AudioHost> host) {
  return start(std::move(host), spawn_detached_thread);
}

Result<StartedCapture> start(std::shared_ptr<platform::AudioHost> host, const ThreadSpawner& spawn) {
  auto [sender, receiver] = audio_channel();
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto parker = std::make_shared<Parker>();

  // Shared so that the body is copyable for std::function; whoever releases
  // the last copy (the thread at its end, or a failed spawn) closes the sender.
  struct Body {
    std::shared_ptr<platform::AudioHost> host;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::shared_ptr<Parker> parker;
    AudioSender sender;
  };
  auto body = std::make_shared<Body>(Body{std::move(host), stop_flag, parker, std::move(sender)});
  auto failed = spawn([body = std::move(body)]() mutable {
    pthread_setname_np(pthread_self(), "tellarine-audio");
    auto owned = std::move(body);
    capture_thread(*owned->host, *owned->stop_flag, *owned->parker, std::move(owned->sender));
  });
  if (failed) return Failure{"Could not start microphone capture. " + *failed};
  return StartedCapture{AudioCapture(std::move(stop_flag), std::move(parker)), std::move(receiver)};
}

}  // namespace tellarine::audio
