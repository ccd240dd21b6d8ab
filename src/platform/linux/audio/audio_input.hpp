// The audio input layer on PulseAudio (or PipeWire's PulseAudio server).
#pragma once

#include <memory>
#include <string>

#include "platform/audio_input.hpp"

namespace tellarine::platform::linux_desktop {

// The server's default source, in its own sample format or, where the
// capture does not take that one, in the nearest one it does, converted by
// the server. A source that only monitors a sink counts as no microphone. Any
// thread.
std::shared_ptr<platform::AudioHost> make_pulse_audio_host();

// The same for the source named `source_name` instead of the default one.
std::shared_ptr<platform::AudioHost> make_pulse_audio_host(std::string source_name);

}  // namespace tellarine::platform::linux_desktop
