// Posting the main-thread operations and carrying their answers back.
#include "insertion/bridge.hpp"

#include <memory>
#include <utility>

#include "insertion/messages.hpp"
#include "insertion/target.hpp"

namespace tellarine::insertion {

namespace {

// `operation` runs on the main thread; its result goes to the reply channel.
// The closure holds the services, not the application handle, so a closure
// left queued in the shell does not keep the shell alive.
template <class T, class Operation>
Result<runtime::OneshotReceiver<T>> post_to_main(const platform::AppHandle& app, Operation operation) {
  auto [sender, receiver] = runtime::oneshot<T>();
  // The shell takes a copyable function and the sending end is move-only.
  auto reply = std::make_shared<runtime::OneshotSender<T>>(std::move(sender));
  auto task = [reply = std::move(reply), operation = std::move(operation)]() mutable {
    T result = operation();
    // A receiver that is gone already just drops the result.
    (void)reply->send(std::move(result));
  };
  if (!app.shell().run_on_main_thread(std::move(task))) return Failure{kDesktopUnreachableMessage};
  return std::move(receiver);
}

}  // namespace

Result<runtime::OneshotReceiver<Status>> capture_target_on_main(const platform::AppHandle& app) {
  return post_to_main<Status>(app, [services = app.services()] { return capture_target(services); });
}

Result<runtime::OneshotReceiver<Result<Insertion>>> insert_on_main(const platform::AppHandle& app, std::string text) {
  return post_to_main<Result<Insertion>>(app, [services = app.services(), text = std::move(text)]() mutable {
    auto owned = std::move(text);  // released before the reply is sent
    return insert(services, owned);
  });
}

Result<runtime::OneshotReceiver<Status>> copy_on_main(const platform::AppHandle& app, std::string text) {
  return post_to_main<Status>(app, [services = app.services(), text = std::move(text)]() mutable {
    auto owned = std::move(text);
    return copy(services, owned);
  });
}

}  // namespace tellarine::insertion
