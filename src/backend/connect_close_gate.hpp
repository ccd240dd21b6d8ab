// A stream layer under the WebSocket protocol that refuses to write Close
// frames unless told to. Beast answers a peer's Close, and fails a connection
// that broke a limit, with a Close frame of its own; the dictation must never
// send one, so the layer follows the outgoing frames and refuses a write that
// starts a Close frame. Pong frames pass.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/system/error_code.hpp>

#include "backend/stream_layer.hpp"

namespace tellarine::backend::detail {

// Follows the client's outgoing byte stream frame by frame (RFC 6455 §5.2).
class OutgoingFrames {
 public:
  bool at_frame_start() const { return header_size_ == 0 && payload_left_ == 0; }

  void advance(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
      if (payload_left_ > 0) {
        auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, size));
        bytes += skip;
        size -= skip;
        payload_left_ -= skip;
        continue;
      }
      header_[header_size_++] = *bytes++;
      --size;
      if (header_size_ < 2) continue;
      std::size_t length_code = header_[1] & 0x7f;
      std::size_t extended = length_code == 126 ? 2 : length_code == 127 ? 8 : 0;
      std::size_t needed = 2 + extended + ((header_[1] & 0x80) ? 4 : 0);
      if (header_size_ < needed) continue;
      std::uint64_t length = length_code;
      if (extended > 0) {
        length = 0;
        for (std::size_t i = 0; i < extended; ++i) length = (length << 8) | header_[2 + i];
      }
      payload_left_ = length;
      header_size_ = 0;
    }
  }

 private:
  std::uint8_t header_[14] = {};
  std::size_t header_size_ = 0;
  std::uint64_t payload_left_ = 0;
};

inline constexpr std::uint8_t CLOSE_OPCODE = 0x8;

template <class Next>
class CloseGate : public StreamLayer<Next> {
 public:
  using StreamLayer<Next>::StreamLayer;

  // Frames start after the opening handshake; the request before them is
  // not followed.
  void start_frames() { framing_ = true; }
  // Lets Close frames through from now on (the probe's closing handshake).
  void open_for_close() { close_allowed_ = true; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return this->next_layer().async_read_some(buffers, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        WriteOp<ConstBuffers>{this, buffers}, token, this->next_layer());
  }

 private:
  template <class ConstBuffers>
  struct WriteOp {
    CloseGate* gate;
    ConstBuffers buffers;
    bool refused = false;

    template <class Self>
    void operator()(Self& self) {
      if (refused) {
        self.complete(boost::asio::error::operation_not_supported, 0);
        return;
      }
      if (gate->framing_ && !gate->close_allowed_ && gate->frames_.at_frame_start() && starts_close_frame()) {
        refused = true;
        boost::asio::post(gate->get_executor(), std::move(self));
        return;
      }
      gate->next_layer().async_write_some(buffers, std::move(self));
    }

    template <class Self>
    void operator()(Self& self, boost::system::error_code error, std::size_t written) {
      std::size_t left = gate->framing_ ? written : 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           left > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
        boost::asio::const_buffer buffer(*it);
        std::size_t take = std::min(left, buffer.size());
        gate->frames_.advance(static_cast<const std::uint8_t*>(buffer.data()), take);
        left -= take;
      }
      self.complete(error, written);
    }

    bool starts_close_frame() const {
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
           ++it) {
        boost::asio::const_buffer buffer(*it);
        if (buffer.size() == 0) continue;
        return (*static_cast<const std::uint8_t*>(buffer.data()) & 0x0f) == CLOSE_OPCODE;
      }
      return false;
    }
  };

  OutgoingFrames frames_;
  bool framing_ = false;
  bool close_allowed_ = false;
};

}  // namespace tellarine::backend::detail
