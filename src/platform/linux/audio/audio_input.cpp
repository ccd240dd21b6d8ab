// Capture from PulseAudio with its threaded main loop. The host keeps one
// connection to the server between captures and opens a new one only when
// the server went away; devices and streams share it. All
// libpulse calls are made with the main loop's lock held, and the stream's
// callbacks run on the main loop's thread with that lock held, which is what
// makes "after the drop no callback runs" hold.
#include "platform/linux/audio/audio_input.hpp"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace tellarine::platform::linux_desktop {
namespace {

// A server that accepts the connection but never answers must not hang the capture thread.
constexpr pa_usec_t kAnswerLimit = 5 * PA_USEC_PER_SEC;
// Small fragments: the ring between callback and capture thread holds half a second.
constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;

// The format a source's samples reach the capture in. PulseAudio converts a
// record stream to the format it is asked for (`request_for`), so a source in
// a format the capture does not take is captured in the nearest one it does:
// packed 24-bit and 24 bits in a 32-bit word as 32-bit (PulseAudio leaves the
// top byte of that container unspecified), A-law and µ-law as the 16-bit
// linear samples they encode, the opposite byte order as the machine's own.
SampleFormat capture_format(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    default: return SampleFormat::Other;
  }
}

std::optional<pa_sample_format_t> request_for(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
  }
}

class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Lock() { pa_threaded_mainloop_unlock(loop_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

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
  static std::shared_ptr<Connection> begin() {
    auto connection = std::shared_ptr<Connection>(new Connection());
    connection->start();
    return connection;
  }

  ~Connection() {
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // The server refused, dropped or never took the connection: it will not
  // come back, a new one is needed. Any thread.
  bool broken() const { return broken_.load(std::memory_order_acquire); }

  // Waits until the connection is ready or has failed; true when ready. Lock not held.
  bool ready() {
    if (broken()) return false;
    Lock lock(loop_);
    const bool settled = wait([&] {
      const pa_context_state_t state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (settled && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
    broken_.store(true, std::memory_order_release);
    return false;
  }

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
  bool finish(pa_operation* operation) {
    if (!operation) return false;
    const bool ended = wait([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!ended) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return ended && done;
  }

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

  void start() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_) context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tellarine");
    if (!context_) {
      broken_.store(true, std::memory_order_release);
      return;
    }
    pa_context_set_state_callback(context_, &Connection::on_state, this);
    pa_context_set_subscribe_callback(context_, &Connection::on_change, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
      broken_.store(true, std::memory_order_release);
    }
  }

  // Main loop thread, lock held.
  static void on_state(pa_context* context, void* data) {
    auto* self = static_cast<Connection*>(data);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
      // Sent before any question of ours, so no change after an answer is missed.
      if (pa_operation* operation = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr)) {
        pa_operation_unref(operation);
      }
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
      self->broken_.store(true, std::memory_order_release);
    }
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  // Main loop thread, lock held. A source added or removed: every answer may
  // be wrong now. A source that only changed (which its state does whenever
  // a stream starts or stops on it) is asked again in the background, so
  // that the next press does not wait for the answer; a press before it
  // comes takes the old format, which the server converts.
  static void on_change(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
    auto* self = static_cast<Connection*>(data);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility != PA_SUBSCRIPTION_EVENT_SOURCE || kind != PA_SUBSCRIPTION_EVENT_CHANGE) {
      ++self->changes_;
      return;
    }
    pa_operation* operation = pa_context_get_source_info_by_index(context, index, &Connection::on_source_changed, self);
    if (operation) {
      pa_operation_unref(operation);
    } else {
      ++self->changes_;
    }
  }

  // Main loop thread, lock held.
  static void on_source_changed(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* self = static_cast<Connection*>(data);
    if (eol != 0 || !info || !info->name) return;
    auto found = self->known_.sources.find(std::string_view(info->name));
    if (found == self->known_.sources.end()) return;
    found->second.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    found->second.sample_spec = info->sample_spec;
  }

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
  std::shared_ptr<Connection> acquire() {
    std::lock_guard lock(mutex_);
    if (!current_ || current_->broken()) current_ = Connection::begin();
    if (current_->ready()) return current_;
    // Dropped here, on the asking thread; the next capture tries again.
    current_.reset();
    return nullptr;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Connection> current_;
};

// Lock held.
std::optional<SourceAnswer> query_source(Connection& connection, const std::string& name) {
  struct Query {
    pa_threaded_mainloop* loop;
    SourceAnswer answer;
  } query{connection.loop(), {}};
  pa_operation* operation = pa_context_get_source_info_by_name(
      connection.context(), name.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* q = static_cast<Query*>(data);
        if (eol == 0 && info) {
          q->answer.found = true;
          q->answer.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
          q->answer.sample_spec = info->sample_spec;
        }
        pa_threaded_mainloop_signal(q->loop, 0);
      },
      &query);
  if (!connection.finish(operation)) return std::nullopt;
  return query.answer;
}

// Lock held.
std::optional<std::string> query_default_source(Connection& connection) {
  struct Query {
    pa_threaded_mainloop* loop;
    std::string name;
  } query{connection.loop(), {}};
  pa_operation* operation = pa_context_get_server_info(
      connection.context(),
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* q = static_cast<Query*>(data);
        if (info && info->default_source_name) q->name = info->default_source_name;
        pa_threaded_mainloop_signal(q->loop, 0);
      },
      &query);
  if (!connection.finish(operation)) return std::nullopt;
  return query.name;
}

// The answer about source `name`, as the connection knows it or asks it now. Lock held.
std::optional<SourceAnswer> known_source(Connection& connection, const std::string& name) {
  std::uint64_t asked_at = 0;
  auto& known = connection.known(asked_at);
  if (auto found = known.sources.find(name); found != known.sources.end()) return found->second;
  auto answer = query_source(connection, name);
  if (answer && connection.still_current(asked_at)) known.sources.emplace(name, *answer);
  return answer;
}

class PulseStream final : public InputStream {
 public:
  PulseStream(std::shared_ptr<Connection> connection, std::size_t sample_size, InputDataCallback data,
              StreamErrorCallback error)
      : connection_(std::move(connection)), sample_size_(sample_size), data_(std::move(data)),
        error_(std::move(error)) {}

  ~PulseStream() override {
    if (!stream_) return;
    Lock lock(connection_->loop());
    // Callbacks run only with the lock held; once they are unset here, none
    // runs now and none will.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Creates the stream, corked, on `source`. Lock not held.
  Status connect(const std::string& source, const pa_sample_spec& sample_spec) {
    Lock lock(connection_->loop());
    pa_channel_map map;
    pa_channel_map_init_extend(&map, sample_spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(connection_->context(), "Dictation", &sample_spec, &map);
    if (!stream_) return Failure{connection_->error_text()};
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &sample_spec));
    // Not moved to another source when this one goes: a vanished microphone is a failure.
    // Started at once rather than corked until `play`: uncorking would cost
    // a round trip at every press. What comes before `play` is dropped.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0) {
      return Failure{connection_->error_text()};
    }
    const bool settled = connection_->wait([&] {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) return Failure{"PulseAudio did not answer in time."};
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return Failure{connection_->error_text()};
    connected_ = true;
    return {};
  }

  Status play() override {
    Lock lock(connection_->loop());
    playing_ = true;
    return {};
  }

 private:
  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (self->connected_ && !self->failed_ && !PA_STREAM_IS_GOOD(state)) {
      self->failed_ = true;
      self->error_(state == PA_STREAM_FAILED ? self->connection_->error_text() : "The stream ended.");
    }
  }

  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    while (pa_stream_readable_size(stream) > 0) {
      const void* bytes = nullptr;
      std::size_t length = 0;
      if (pa_stream_peek(stream, &bytes, &length) < 0) {
        if (!self->failed_) {
          self->failed_ = true;
          self->error_(self->connection_->error_text());
        }
        return;
      }
      if (length == 0) return;
      // A hole (no data, only a length) carries nothing to capture.
      if (bytes && self->playing_) self->data_(bytes, length / self->sample_size_);
      pa_stream_drop(stream);
    }
  }

  std::shared_ptr<Connection> connection_;
  const std::size_t sample_size_;
  InputDataCallback data_;
  StreamErrorCallback error_;
  pa_stream* stream_ = nullptr;
  bool connected_ = false;  // these three: main loop lock held
  bool failed_ = false;
  bool playing_ = false;
};

class PulseDevice final : public InputDevice {
 public:
  PulseDevice(std::shared_ptr<Connection> connection, std::string source)
      : connection_(std::move(connection)), source_(std::move(source)) {}

  Result<InputConfig> default_input_config() override {
    Lock lock(connection_->loop());
    auto answer = known_source(*connection_, source_);
    if (!answer) return Failure{connection_->error_text()};
    if (!answer->found) return Failure{"The source " + source_ + " is gone."};
    return InputConfig{answer->sample_spec.rate, answer->sample_spec.channels, capture_format(answer->sample_spec.format)};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                          InputDataCallback data,
                                                          StreamErrorCallback error) override {
    auto request = request_for(format);
    if (!request) return Failure{"PulseAudio cannot deliver this sample format."};
    pa_sample_spec sample_spec{*request, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sample_spec)) {
      return Failure{"PulseAudio cannot deliver this stream configuration."};
    }
    auto stream = std::make_unique<PulseStream>(connection_, pa_sample_size(&sample_spec), std::move(data), std::move(error));
    if (auto connected = stream->connect(source_, sample_spec); !connected.ok()) return connected.failure();
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::string source_;
};

class PulseAudioHost final : public AudioHost {
 public:
  explicit PulseAudioHost(std::optional<std::string> source) : source_(std::move(source)) {}

  // A server that went away a moment ago is known to the kept connection
  // only once the connection's own thread has run, so every press asks the
  // server once, for its default source, whether or not that name is used.
  // A connection that this question finds broken is replaced once: a
  // restarted server answers the new one, a stopped one refuses it.
  std::unique_ptr<InputDevice> default_input_device() override {
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto connection = connection_.acquire();
      if (!connection) return nullptr;
      std::string name;
      {
        Lock lock(connection->loop());
        auto default_name = query_default_source(*connection);
        if (!default_name && connection->broken()) continue;
        name = source_.value_or(default_name.value_or(""));
        if (!default_name || name.empty()) return nullptr;
        // PulseAudio falls back to a sink's monitor when there is no real
        // source; capturing the desktop's own sound is not a microphone.
        auto answer = known_source(*connection, name);
        if (!answer || !answer->found || answer->monitor) return nullptr;
      }
      return std::make_unique<PulseDevice>(std::move(connection), std::move(name));
    }
    return nullptr;
  }

 private:
  std::optional<std::string> source_;
  KeptConnection connection_;
};

}  // namespace

std::shared_ptr<platform::AudioHost> make_pulse_audio_host() { return std::make_shared<PulseAudioHost>(std::nullopt); }

std::shared_ptr<platform::AudioHost> make_pulse_audio_host(std::string source_name) {
  return std::make_shared<PulseAudioHost>(std::move(source_name));
}

}  // namespace tellarine::platform::linux_desktop
