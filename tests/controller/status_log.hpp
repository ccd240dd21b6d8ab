// Records every "desktop-status" record a simulated shell emits, and lets a
// test wait, with a bound, until a given record has arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/shell.hpp"

namespace tellarine::controller::test {

// One published record, read back from its JSON form.
struct Record {
  std::string json;
  std::string phase;
  std::optional<std::string> message;
  std::optional<std::string> pending_text;
  std::optional<double> last_insertion_ms;
  bool connected = false;
  std::string backend_url;
  std::string shortcut;
  bool shortcut_available = false;

  // "phase" or "phase: message": the short form the sequence checks compare.
  std::string brief() const;
};

Record read_record(const std::string& json);

// Any thread.
class StatusLog {
 public:
  explicit StatusLog(platform::sim::SimShell& shell);

  std::vector<Record> records() const;
  std::vector<std::string> briefs() const;
  std::size_t size() const;
  // The last record; fails the test when there is none.
  Record last() const;

  // Waits (at most `bound`) until `count` records have arrived.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
  // Waits (at most `bound`) until a record after the first `from` matches.
  bool wait_for(const std::function<bool(const Record&)>& match, std::size_t from = 0,
                std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Record> records;
    std::vector<std::string> other_events;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tellarine::controller::test
