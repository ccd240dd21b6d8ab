// The body of the capture thread: open the device, poll the ring into chunks,
// flush at the stop, and hand any failure on as the channel's last item.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "audio/chunk.hpp"
#include "audio/parker.hpp"
#include "audio/status.hpp"
#include "platform/audio_input.hpp"

namespace tellarine::audio {

// The longest sleep between two drains of the ring.
inline constexpr std::chrono::milliseconds POLL_INTERVAL{4};

// The message for the status byte's current value, or none while it is `Running`.
std::optional<std::string> check_status(const CaptureStatus& status);

// The device a capture opened, kept past the capture's end until the channel
// is closed. Releasing it may tear part of the audio layer down (a layer that
// does not keep its connection to the sound server ends it here: about a
// millisecond, many more on a loaded machine), and the backend waits for the
// end of the stream to send its stop message: that wait must not include the
// teardown. The
// stream itself is not kept: it is dropped before the flush, so that no
// callback runs once the last samples are taken. Capture thread only.
struct OpenedDevice {
  std::unique_ptr<platform::InputDevice> device;
};

// One capture from opening the device to the final flush, on the capture
// thread; the device it opens is left in `opened`. None when it ended
// normally or quietly (stopped before it opened anything, or the receiver
// went away), else the message it failed with.
std::optional<std::string> capture_loop(platform::AudioHost& host, const std::atomic<bool>& stop_flag,
                                        Parker& parker, AudioSender& sender, OpenedDevice& opened);

// The thread's body: runs the loop, places its message (if any) without
// waiting when a slot is free and the receiver is there, then releases the
// sender, which closes the channel, and only then the device.
void capture_thread(platform::AudioHost& host, const std::atomic<bool>& stop_flag, Parker& parker,
                    AudioSender sender);

}  // namespace tellarine::audio
