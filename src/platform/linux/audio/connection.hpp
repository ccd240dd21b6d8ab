// One connection to the PulseAudio server with its threaded main loop, kept by
// the host (audio_input.cpp) between captures and shared with its devices and
// their record streams (record_stream.hpp). All libpulse calls are made with
// the main loop's lock held, and the callbacks run on the main loop's thread
// with that lock held.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tellarine::platform::linux_desktop::pulse {

// A server that accepts the connection but never answers must not hang the capture thread.
constexpr pa_usec_t kAnswerLimit = 5 * PA_USEC_PER_SEC;

class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Lock() { pa_threaded_mainloop_unlock(loop_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// What the server said about one source (sources.hpp asks it).
struct SourceAnswer {
  bool found = false;
  bool monitor = false;
  pa_sample_spec sample_spec{};
};

// One connection to the server with its main loop thread. The host keeps it
// between captures, so that a press only has to ask for the default source
// and create and start a stream: opening it costs several round trips and a
// thread, about 10 ms. It holds no stream and no device between captures,
// so the microphone stays closed. It stays in use until the server goes
// away, which the host learns from `broken`. Owned by the host and the
// streams; destroyed on a thread of theirs, never on the loop's.
class Connection {
 public:
  // Starts connecting without waiting for the server; `ready` waits.
  static std::shared_ptr<Connection> begin();

  ~Connection();

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // The server refused, dropped or never took the connection: it will not
  // come back, a new one is needed. Any thread.
  bool broken() const { return broken_.load(std::memory_order_acquire); }

  // Waits until the connection is ready or has failed; true when ready. Lock not held.
  bool ready();

  // The server's text for the context's last error. Lock held.
  std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }

  // Waits, lock held, until `done()` holds or the answer limit passes; false at the limit.
  template <class Done>
  bool wait(Done done) {
    struct Timer {
      pa_threaded_mainloop* loop;
      bool expired = false;
    } timer{loop_};
    timeval at{};
    pa_timeval_add(pa_gettimeofday(&at), kAnswerLimit);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    pa_time_event* event = api->time_new(
        api, &at,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
          auto* t = static_cast<Timer*>(data);
          t->expired = true;
          pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop_);
    api->time_free(event);
    return done();
  }

  // Runs `operation` to its end; false when it was cancelled or did not end in time.
  bool finish(pa_operation* operation);

  // What the server said about its sources, kept until it announces a
  // source added or removed. Lock held.
  struct Known {
    std::map<std::string, SourceAnswer, std::less<>> sources;
  };
  // The answers as of now, cleared when the server announced a change since
  // they were asked. `asked_at` is the mark to store answers under. Lock held.
  Known& known(std::uint64_t& asked_at) {
    if (known_at_ != changes_) {
      known_ = {};
      known_at_ = changes_;
    }
    asked_at = changes_;
    return known_;
  }
  // Whether answers asked at `asked_at` still hold. Lock held.
  bool still_current(std::uint64_t asked_at) const { return asked_at == changes_; }

 private:
  Connection() = default;

  void start();

  // Main loop thread, lock held.
  static void on_state(pa_context* context, void* data);
  static void on_change(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* data);
  static void on_source_changed(pa_context*, const pa_source_info* info, int eol, void* data);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::atomic<bool> broken_{false};
  // These three: lock held.
  std::uint64_t changes_ = 0;
  std::uint64_t known_at_ = 0;
  Known known_;
};

// The host's connection: the one kept ready, or a new one when the server
// went away since. Any thread.
class KeptConnection {
 public:
  KeptConnection() : current_(Connection::begin()) {}

  // A ready connection, or nullptr when the server does not take one now.
  std::shared_ptr<Connection> acquire();

 private:
  std::mutex mutex_;
  std::shared_ptr<Connection> current_;
};

}  // namespace tellarine::platform::linux_desktop::pulse
