// Creating, reading and dropping a record stream.
#include "platform/linux/audio/record_stream.hpp"

#include <cstdint>
#include <utility>

namespace tellarine::platform::linux_desktop::pulse {
namespace {

// Small fragments: the ring between callback and capture thread holds half a second.
constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;

}  // namespace

PulseStream::PulseStream(std::shared_ptr<Connection> connection, std::size_t sample_size, InputDataCallback data,
                         StreamErrorCallback error)
    : connection_(std::move(connection)), sample_size_(sample_size), data_(std::move(data)),
      error_(std::move(error)) {}

PulseStream::~PulseStream() {
  if (!stream_) return;
  Lock lock(connection_->loop());
  // Callbacks run only with the lock held; once they are unset here, none
  // runs now and none will.
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

Status PulseStream::connect(const std::string& source, const pa_sample_spec& sample_spec) {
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

Status PulseStream::play() {
  Lock lock(connection_->loop());
  playing_ = true;
  return {};
}

void PulseStream::on_state(pa_stream* stream, void* data) {
  auto* self = static_cast<PulseStream*>(data);
  pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (self->connected_ && !self->failed_ && !PA_STREAM_IS_GOOD(state)) {
    self->failed_ = true;
    self->error_(state == PA_STREAM_FAILED ? self->connection_->error_text() : "The stream ended.");
  }
}

void PulseStream::on_read(pa_stream* stream, std::size_t, void* data) {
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

}  // namespace tellarine::platform::linux_desktop::pulse
