// Application-wide state looked up by type: the first registration of a type
// is kept, later ones are refused. Any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

namespace tellarine::platform {

class StateRegistry {
 public:
  // Returns false, keeping the earlier value, when T is registered already.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    attempts_.emplace_back(typeid(T));
    return entries_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // Every registration asked for, refused ones too, in order: the order of
  // the start-up's registrations is part of its contract.
  std::vector<std::type_index> attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }

  // The registered T, or nullptr.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(std::type_index(typeid(T)));
    if (found == entries_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> entries_;
  std::vector<std::type_index> attempts_;
};

}  // namespace tellarine::platform
