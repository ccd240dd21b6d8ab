// Opening, following and closing the connection to the PulseAudio server.
#include "platform/linux/audio/connection.hpp"

#include <string_view>

namespace tellarine::platform::linux_desktop::pulse {

std::shared_ptr<Connection> Connection::begin() {
  auto connection = std::shared_ptr<Connection>(new Connection());
  connection->start();
  return connection;
}

Connection::~Connection() {
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

bool Connection::ready() {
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

bool Connection::finish(pa_operation* operation) {
  if (!operation) return false;
  const bool ended = wait([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  if (!ended) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return ended && done;
}

void Connection::start() {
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

void Connection::on_state(pa_context* context, void* data) {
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

// A source added or removed: every answer may be wrong now. A source that
// only changed (which its state does whenever a stream starts or stops on it)
// is asked again in the background, so that the next press does not wait for
// the answer; a press before it comes takes the old format, which the server
// converts.
void Connection::on_change(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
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

void Connection::on_source_changed(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* self = static_cast<Connection*>(data);
  if (eol != 0 || !info || !info->name) return;
  auto found = self->known_.sources.find(std::string_view(info->name));
  if (found == self->known_.sources.end()) return;
  found->second.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  found->second.sample_spec = info->sample_spec;
}

std::shared_ptr<Connection> KeptConnection::acquire() {
  std::lock_guard lock(mutex_);
  if (!current_ || current_->broken()) current_ = Connection::begin();
  if (current_->ready()) return current_;
  // Dropped here, on the asking thread; the next capture tries again.
  current_.reset();
  return nullptr;
}

}  // namespace tellarine::platform::linux_desktop::pulse
