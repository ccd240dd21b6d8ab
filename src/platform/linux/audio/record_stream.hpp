// A record stream on one source over the host's connection (connection.hpp):
// the capture's InputStream on PulseAudio. Its callbacks run on the main
// loop's thread with the loop's lock held, which is what makes "after the drop
// no callback runs" hold.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/audio_input.hpp"
#include "platform/linux/audio/connection.hpp"

namespace tellarine::platform::linux_desktop::pulse {

class PulseStream final : public InputStream {
 public:
  PulseStream(std::shared_ptr<Connection> connection, std::size_t sample_size, InputDataCallback data,
              StreamErrorCallback error);
  ~PulseStream() override;

  // Creates the stream, corked, on `source`. Lock not held.
  Status connect(const std::string& source, const pa_sample_spec& sample_spec);

  Status play() override;

 private:
  static void on_state(pa_stream* stream, void* data);
  static void on_read(pa_stream* stream, std::size_t, void* data);

  std::shared_ptr<Connection> connection_;
  const std::size_t sample_size_;
  InputDataCallback data_;
  StreamErrorCallback error_;
  pa_stream* stream_ = nullptr;
  bool connected_ = false;  // these three: main loop lock held
  bool failed_ = false;
  bool playing_ = false;
};

}  // namespace tellarine::platform::linux_desktop::pulse
