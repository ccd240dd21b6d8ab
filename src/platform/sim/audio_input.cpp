// The scripted audio input layer: one thread per playing stream hands out the
// queued events; dropping the stream stops and joins that thread.
#include "platform/sim/audio_input.hpp"

#include <atomic>
#include <thread>
#include <utility>

namespace tellarine::platform::sim {

namespace {
// Bounds the sim's own waits, so that a broken capture fails a test instead of hanging it.
constexpr std::chrono::seconds kSimBound{10};

struct StreamError {
  std::string text;
};
using Event = std::variant<std::vector<std::uint8_t>, StreamError>;
}  // namespace

struct SimAudioHost::Shared {
  mutable std::mutex mutex;
  std::condition_variable changed;

  bool device_present = true;
  InputConfig config{48000, 1, SampleFormat::F32};
  std::map<AudioStep, std::string> failures;
  std::optional<AudioStep> hold;
  bool held = false;
  bool released = false;

  std::deque<Event> events;
  bool in_flight = false;

  std::vector<AudioStep> calls;
  std::size_t built = 0;
  std::size_t played = 0;
  std::size_t dropped = 0;
  std::size_t delivered = 0;
  std::atomic<std::size_t> after_drop{0};

  // Records the call; the scripted failure of the step, if any.
  std::optional<std::string> enter(AudioStep step) {
    std::lock_guard lock(mutex);
    calls.push_back(step);
    if (auto it = failures.find(step); it != failures.end()) return it->second;
    return std::nullopt;
  }

  void leave(AudioStep step) {
    std::unique_lock lock(mutex);
    if (hold != step) return;
    hold.reset();
    held = true;
    released = false;
    changed.notify_all();
    changed.wait_for(lock, kSimBound, [&] { return released; });
    held = false;
  }
};

namespace {

class SimStream final : public InputStream {
 public:
  SimStream(std::shared_ptr<SimAudioHost::Shared> shared, std::size_t sample_size, InputDataCallback data,
            StreamErrorCallback error)
      : shared_(std::move(shared)), sample_size_(sample_size), data_(std::move(data)), error_(std::move(error)) {}

  ~SimStream() override {
    {
      std::lock_guard lock(shared_->mutex);
      stopping_ = true;
    }
    shared_->changed.notify_all();
    if (thread_.joinable()) thread_.join();
    dropped_.store(true);
    std::lock_guard lock(shared_->mutex);
    ++shared_->dropped;
    shared_->changed.notify_all();
  }

  Status play() override {
    if (auto failure = shared_->enter(AudioStep::Play)) return Failure{*failure};
    std::size_t backlog;
    {
      std::lock_guard lock(shared_->mutex);
      ++shared_->played;
      backlog = shared_->delivered + shared_->events.size();
    }
    shared_->changed.notify_all();
    thread_ = std::thread([this] { run(); });
    {
      std::unique_lock lock(shared_->mutex);
      shared_->changed.wait_for(lock, kSimBound, [&] { return shared_->delivered >= backlog; });
    }
    shared_->leave(AudioStep::Play);
    return {};
  }

 private:
  void run() {
    std::unique_lock lock(shared_->mutex);
    for (;;) {
      shared_->changed.wait(lock, [&] { return stopping_ || !shared_->events.empty(); });
      if (stopping_) return;
      Event event = std::move(shared_->events.front());
      shared_->events.pop_front();
      shared_->in_flight = true;
      lock.unlock();
      if (dropped_.load()) shared_->after_drop.fetch_add(1);
      if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&event)) {
        data_(bytes->data(), sample_size_ == 0 ? 0 : bytes->size() / sample_size_);
      } else {
        error_(std::get<StreamError>(event).text);
      }
      lock.lock();
      shared_->in_flight = false;
      ++shared_->delivered;
      shared_->changed.notify_all();
    }
  }

  std::shared_ptr<SimAudioHost::Shared> shared_;
  const std::size_t sample_size_;
  InputDataCallback data_;
  StreamErrorCallback error_;
  bool stopping_ = false;  // under shared_->mutex
  std::atomic<bool> dropped_{false};
  std::thread thread_;
};

class SimDevice final : public InputDevice {
 public:
  explicit SimDevice(std::shared_ptr<SimAudioHost::Shared> shared) : shared_(std::move(shared)) {}

  Result<InputConfig> default_input_config() override {
    if (auto failure = shared_->enter(AudioStep::DefaultConfig)) return Failure{*failure};
    InputConfig config;
    {
      std::lock_guard lock(shared_->mutex);
      config = shared_->config;
    }
    shared_->leave(AudioStep::DefaultConfig);
    return config;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig&, SampleFormat format,
                                                          InputDataCallback data,
                                                          StreamErrorCallback error) override {
    if (auto failure = shared_->enter(AudioStep::Build)) return Failure{*failure};
    {
      std::lock_guard lock(shared_->mutex);
      ++shared_->built;
    }
    std::unique_ptr<InputStream> stream =
        std::make_unique<SimStream>(shared_, sample_size(format), std::move(data), std::move(error));
    shared_->leave(AudioStep::Build);
    return stream;
  }

 private:
  std::shared_ptr<SimAudioHost::Shared> shared_;
};

}  // namespace

SimAudioHost::SimAudioHost() : shared_(std::make_shared<Shared>()) {}
SimAudioHost::~SimAudioHost() = default;

void SimAudioHost::set_device_present(bool present) {
  std::lock_guard lock(shared_->mutex);
  shared_->device_present = present;
}

void SimAudioHost::set_config(InputConfig config) {
  std::lock_guard lock(shared_->mutex);
  shared_->config = config;
}

void SimAudioHost::fail_at(AudioStep step, std::string error) {
  std::lock_guard lock(shared_->mutex);
  shared_->failures[step] = std::move(error);
}

void SimAudioHost::hold_after(AudioStep step) {
  std::lock_guard lock(shared_->mutex);
  shared_->hold = step;
}

bool SimAudioHost::wait_until_held(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->held; });
}

void SimAudioHost::release_hold() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->released = true;
  }
  shared_->changed.notify_all();
}

void SimAudioHost::deliver(std::vector<std::uint8_t> bytes) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->events.emplace_back(std::move(bytes));
  }
  shared_->changed.notify_all();
}

void SimAudioHost::fail_stream(std::string error) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->events.emplace_back(StreamError{std::move(error)});
  }
  shared_->changed.notify_all();
}

bool SimAudioHost::wait_until_delivered(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout,
                                   [&] { return shared_->events.empty() && !shared_->in_flight; });
}

std::vector<AudioStep> SimAudioHost::calls() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->calls;
}

std::size_t SimAudioHost::streams_built() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->built;
}

std::size_t SimAudioHost::streams_played() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->played;
}

std::size_t SimAudioHost::streams_dropped() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->dropped;
}

std::size_t SimAudioHost::events_delivered() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->delivered;
}

std::size_t SimAudioHost::callbacks_after_drop() const { return shared_->after_drop.load(); }

bool SimAudioHost::wait_until_playing(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->played > shared_->dropped; });
}

bool SimAudioHost::wait_until_dropped(std::size_t streams, std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->dropped >= streams; });
}

std::unique_ptr<InputDevice> SimAudioHost::default_input_device() {
  (void)shared_->enter(AudioStep::DefaultDevice);
  bool present;
  {
    std::lock_guard lock(shared_->mutex);
    present = shared_->device_present;
  }
  if (!present) return nullptr;
  auto device = std::make_unique<SimDevice>(shared_);
  shared_->leave(AudioStep::DefaultDevice);
  return device;
}

}  // namespace tellarine::platform::sim
