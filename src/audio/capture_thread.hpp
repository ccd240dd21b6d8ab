// The body of the capture thread: open the device, poll the ring into chunks,
// flush at the stop, and hand any failure on as the channel's last item.
#pragma once

#include <atomic>
#include <chrono>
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

// One capture from opening the device to the final flush, on the capture
// thread. None when it ended normally or quietly (stopped before it opened
// anything, or the receiver went away), else the message it failed with.
std::optional<std::string> capture_loop(platform::AudioHost& host, const std::atomic<bool>& stop_flag,
                                        Parker& parker, AudioSender& sender);

// The thread's body: runs the loop, places its message (if any) without
// waiting when a slot is free and the receiver is there, then releases the
// sender, which closes the channel.
void capture_thread(platform::AudioHost& host, const std::atomic<bool>& stop_flag, Parker& parker,
                    AudioSender sender);

}  // namespace tellarine::audio
