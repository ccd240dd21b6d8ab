// Reading back and waiting for published status records.
#include "status_log.hpp"

#include <gtest/gtest.h>

namespace tellarine::controller::test {

namespace {
std::optional<std::string> optional_string(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}
}  // namespace

std::string Record::brief() const { return message ? phase + ": " + *message : phase; }

Record read_record(const std::string& json) {
  auto value = nlohmann::json::parse(json);
  Record record;
  record.json = json;
  record.shortcut = value.at("shortcut").get<std::string>();
  record.shortcut_available = value.at("shortcutAvailable").get<bool>();
  record.backend_url = value.at("backendUrl").get<std::string>();
  record.connected = value.at("connected").get<bool>();
  record.phase = value.at("phase").get<std::string>();
  record.message = optional_string(value.at("message"));
  record.pending_text = optional_string(value.at("pendingText"));
  if (!value.at("lastInsertionMs").is_null()) record.last_insertion_ms = value.at("lastInsertionMs").get<double>();
  return record;
}

StatusLog::StatusLog(platform::sim::SimShell& shell) {
  shell.listen([shared = shared_](const platform::sim::EmittedEvent& event) {
    std::lock_guard lock(shared->mutex);
    if (event.name == "desktop-status") {
      shared->records.push_back(read_record(event.payload));
    } else {
      shared->other_events.push_back(event.name);
    }
    shared->changed.notify_all();
  });
}

std::vector<Record> StatusLog::records() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->records;
}

std::vector<std::string> StatusLog::briefs() const {
  std::vector<std::string> briefs;
  for (const auto& record : records()) briefs.push_back(record.brief());
  return briefs;
}

std::size_t StatusLog::size() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->records.size();
}

Record StatusLog::last() const {
  std::lock_guard lock(shared_->mutex);
  EXPECT_FALSE(shared_->records.empty()) << "nothing was published";
  if (shared_->records.empty()) return {};
  return shared_->records.back();
}

bool StatusLog::wait_for_count(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, bound, [&] { return shared_->records.size() >= count; });
}

bool StatusLog::wait_for(const std::function<bool(const Record&)>& match, std::size_t from,
                         std::chrono::milliseconds bound) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, bound, [&] {
    for (std::size_t i = from; i < shared_->records.size(); ++i) {
      if (match(shared_->records[i])) return true;
    }
    return false;
  });
}

}  // namespace tellarine::controller::test
