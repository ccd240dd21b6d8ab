// Asking the server about its sources, and keeping the answers on the connection.
#include "platform/linux/audio/sources.hpp"

namespace tellarine::platform::linux_desktop::pulse {
namespace {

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

}  // namespace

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

std::optional<SourceAnswer> known_source(Connection& connection, const std::string& name) {
  std::uint64_t asked_at = 0;
  auto& known = connection.known(asked_at);
  if (auto found = known.sources.find(name); found != known.sources.end()) return found->second;
  auto answer = query_source(connection, name);
  if (answer && connection.still_current(asked_at)) known.sources.emplace(name, *answer);
  return answer;
}

}  // namespace tellarine::platform::linux_desktop::pulse
