// Reading and requesting the microphone and Accessibility permissions.
#include "permissions/permissions.hpp"

#include <memory>
#include <utility>

#include "platform/accessibility.hpp"
#include "platform/microphone_authorization.hpp"

namespace tellarine::permissions {

namespace {

constexpr const char* kMicrophoneUnavailableMessage = "macOS microphone permission is unavailable.";
constexpr const char* kNoDecisionMessage = "macOS did not report a microphone permission decision.";

constexpr std::int64_t kStatusNotDetermined = 0;

bool media_type_available(platform::MicrophoneAuthorization* microphone) {
  return microphone != nullptr && microphone->media_type_available();
}

}  // namespace

std::string_view to_string(MicrophonePermission permission) {
  switch (permission) {
    case MicrophonePermission::NotDetermined: return "notDetermined";
    case MicrophonePermission::Authorized: return "authorized";
    case MicrophonePermission::Denied: return "denied";
    case MicrophonePermission::Restricted: return "restricted";
    case MicrophonePermission::Unknown: return "unknown";
  }
  return "unknown";
}

MicrophonePermission microphone_permission(std::optional<std::int64_t> status) {
  if (!status) return MicrophonePermission::Unknown;
  switch (*status) {
    case 0: return MicrophonePermission::NotDetermined;
    case 1: return MicrophonePermission::Restricted;
    case 2: return MicrophonePermission::Denied;
    case 3: return MicrophonePermission::Authorized;
    default: return MicrophonePermission::Unknown;
  }
}

Permissions Permissions::current(const platform::AppHandle& app) {
  Permissions permissions;
  platform::MicrophoneAuthorization* microphone = app.services().microphone.get();
  permissions.microphone = microphone_permission(
      media_type_available(microphone) ? std::optional(microphone->authorization_status()) : std::nullopt);
  platform::Accessibility* ax = app.services().accessibility.get();
  permissions.accessibility = ax != nullptr && ax->is_process_trusted();
  return permissions;
}

std::string Permissions::to_json() const {
  std::string json = "{\"microphone\":\"";
  json += to_string(microphone);
  json += "\",\"accessibility\":";
  json += accessibility ? "true" : "false";
  json += "}";
  return json;
}

void microphone_request_done(MicrophoneRequest& request, bool /*granted*/) {
  std::optional<runtime::OneshotSender<Decided>> sender;
  {
    std::lock_guard lock(request.mutex);
    sender = std::exchange(request.sender, std::nullopt);
  }
  if (sender) (void)sender->send(Decided{});
}

boost::asio::awaitable<Status> request_microphone(platform::AppHandle app) {
  std::shared_ptr<platform::MicrophoneAuthorization> microphone = app.services().microphone;
  if (!media_type_available(microphone.get())) co_return Failure{kMicrophoneUnavailableMessage};
  if (microphone->authorization_status() != kStatusNotDetermined) co_return Status{};

  auto [sender, receiver] = runtime::oneshot<Decided>();
  {
    auto request = std::make_shared<MicrophoneRequest>();
    {
      std::lock_guard lock(request->mutex);
      request->sender.emplace(std::move(sender));
    }
    // The system keeps its own copy of the handler; once every copy is gone
    // unsent, the sending end goes with it and the channel closes.
    platform::MicrophoneAuthorization::CompletionHandler handler = [request](bool granted) {
      microphone_request_done(*request, granted);
    };
    microphone->request_access(std::move(handler));
  }

  auto decided = co_await receiver.recv();
  if (!decided) co_return Failure{kNoDecisionMessage};
  co_return Status{};
}

void request_accessibility(const platform::AppHandle& app) {
  platform::Accessibility* ax = app.services().accessibility.get();
  if (ax == nullptr) return;
  (void)ax->is_process_trusted_with_options({.prompt = true});
}

}  // namespace tellarine::permissions
