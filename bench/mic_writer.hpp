// A microphone for the benchmarks: writes a 440 Hz tone, s16le stereo at
// 48 kHz like the virtual microphone of the test services, into the pipe
// source's FIFO in blocks of `block` at real-time pace, until it is destroyed.
// The pipe source hands on what it reads as it reads it, so the block length
// bounds how long a new stream waits for its first buffer.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace tellarine::bench {

class MicWriter {
 public:
  MicWriter(std::string fifo, std::chrono::microseconds block)
      : thread_([this, fifo = std::move(fifo), block] { run(fifo, block); }) {}
  ~MicWriter() {
    stop_ = true;
    thread_.join();
  }
  MicWriter(const MicWriter&) = delete;
  MicWriter& operator=(const MicWriter&) = delete;

 private:
  void run(const std::string& fifo, std::chrono::microseconds block) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "cannot open the virtual microphone %s\n", fifo.c_str());
      return;
    }
    const auto frames = static_cast<std::size_t>(48 * block.count() / 1000);
    std::vector<std::int16_t> samples(frames * 2);
    std::size_t frame = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      for (std::size_t i = 0; i < frames; ++i, ++frame) {
        const auto value = static_cast<std::int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * 440.0 * frame / 48000.0)));
        samples[2 * i] = samples[2 * i + 1] = value;
      }
      (void)!::write(fd, samples.data(), samples.size() * sizeof(std::int16_t));
      next += block;
      std::this_thread::sleep_until(next);
    }
    ::close(fd);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tellarine::bench
