// The application handle: a cheap copyable reference to the shell, the
// platform services and the application-wide state. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "platform/services.hpp"
#include "platform/shell.hpp"
#include "platform/state_registry.hpp"

namespace tellarine::platform {

class WeakAppHandle;

class AppHandle {
 public:
  AppHandle(std::shared_ptr<Shell> shell, Services services)
      : inner_(std::make_shared<Inner>(std::move(shell), std::move(services))) {}

  Shell& shell() const { return *inner_->shell; }
  const Services& services() const { return inner_->services; }

  template <class T>
  bool manage(std::shared_ptr<T> value) const { return inner_->state.manage(std::move(value)); }
  template <class T>
  std::shared_ptr<T> state() const { return inner_->state.template get<T>(); }
  std::vector<std::type_index> registration_attempts() const { return inner_->state.attempts(); }

 private:
  friend class WeakAppHandle;
  struct Inner {
    Inner(std::shared_ptr<Shell> shell, Services services)
        : shell(std::move(shell)), services(std::move(services)) {}
    std::shared_ptr<Shell> shell;
    Services services;
    StateRegistry state;
  };
  explicit AppHandle(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

// A handle that does not keep the application alive: for handlers that the
// application's own shell or services hold, which would otherwise keep it
// alive in a cycle. Any thread.
class WeakAppHandle {
 public:
  explicit WeakAppHandle(const AppHandle& app) : inner_(app.inner_) {}
  // The application, or nothing once it is gone.
  std::optional<AppHandle> lock() const {
    auto inner = inner_.lock();
    if (!inner) return std::nullopt;
    return AppHandle(std::move(inner));
  }

 private:
  std::weak_ptr<AppHandle::Inner> inner_;
};

}  // namespace tellarine::platform
