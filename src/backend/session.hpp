// One dictation carried to the backend and back: the start message, the
// capture's PCM chunks as Binary frames, the stop message, and the one reply.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "audio/chunk.hpp"
#include "backend/backend.hpp"
#include "backend/connect.hpp"
#include "backend/reply.hpp"
#include "common/result.hpp"

namespace tellarine::backend {

// One second of 16 kHz 16-bit mono audio: the largest PCM frame.
inline constexpr std::size_t MAX_FRAME_BYTES = 32000;
// Sixty seconds of such audio: the largest total of one dictation.
inline constexpr std::size_t MAX_AUDIO_BYTES = 1920000;

inline constexpr std::string_view START_MESSAGE = R"({"type":"start","version":1})";
inline constexpr std::string_view STOP_MESSAGE = R"({"type":"stop"})";

// What the sending side (`stream_audio`) and the receiving side
// (`wait_transcript`) of one exchange share. Used only on the connection's
// strand, so the flag needs no atomic access.
struct Exchange {
  explicit Exchange(Connection connection);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange();

  Connection connection;
  // Set once the stop message has been handed to the connection; a final
  // reply is accepted only from then on.
  bool stop_sent = false;
  // The exchange has ended; the sides are being stopped.
  bool ended = false;
  boost::asio::cancellation_signal stop_receiving;
  boost::asio::cancellation_signal stop_sending;
};

// Connects, streams the audio of `receiver` and returns the transcript or
// the message that says why there is none. Sends no Close frame on any path.
// Ending the wait for it (terminal cancellation, as when the controller
// drops its `runtime::Lazy`) closes the connection without a closing
// handshake, stops both sides and releases the receiver. The receiver is
// released at once when the connect fails.
boost::asio::awaitable<Result<std::string>> session(Backend backend, audio::AudioReceiver receiver);

// The sending side: start message, one Binary frame per chunk, each written
// out before the next chunk is taken, then the stop message. On the strand.
boost::asio::awaitable<Status> stream_audio(std::shared_ptr<Exchange> exchange, audio::AudioReceiver receiver);

// The receiving side: the first Text message decides. On the strand.
boost::asio::awaitable<Result<FinalReply>> wait_transcript(std::shared_ptr<Exchange> exchange);

// Exchanges whose connection is still held, by a side that has not ended or
// by the session. Lets tests check that an ended exchange leaves nothing
// running behind it. Any thread.
std::size_t open_exchanges();

}  // namespace tellarine::backend
