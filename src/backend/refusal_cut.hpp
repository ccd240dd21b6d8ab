// A stream layer under the WebSocket protocol that ends the answer to the
// opening request right after its header when the status declines the
// upgrade. Beast reads a refusal's body before it reports the status, and a
// body without a length ends only when the server closes: a server that keeps
// the connection open would hold the attempt until its deadline. The status
// line alone decides, so after such a header the layer reports the end of the
// stream and keeps the status for the caller.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include "backend/stream_layer.hpp"

namespace tellarine::backend::detail {

// Follows the start of the incoming bytes until the end of the answer's
// header (RFC 9112 §2.1) and reads its status code.
class AnswerHeader {
 public:
  // Past the largest header Beast accepts: it has failed the answer by then.
  static constexpr std::size_t LIMIT = 16384;

  bool watching() const { return watching_; }
  // The status of a complete header that is not 101.
  std::optional<unsigned> refusal() const { return refusal_; }

  void add(std::string_view bytes) {
    if (head_.size() <= LIMIT) head_.append(bytes.substr(0, LIMIT + 1 - head_.size()));
    if (head_.find("\r\n\r\n") != std::string::npos) {
      watching_ = false;
      const auto status = status_code();
      if (status && *status != 101) refusal_ = status;
    } else if (head_.size() > LIMIT) {
      watching_ = false;
    }
    if (!watching_) head_.clear();
  }

 private:
  // "HTTP/" DIGIT "." DIGIT SP 3DIGIT SP, as the status line starts.
  std::optional<unsigned> status_code() const {
    const auto is_digit = [&](std::size_t i) { return head_[i] >= '0' && head_[i] <= '9'; };
    if (head_.size() < 13 || !head_.starts_with("HTTP/") || !is_digit(5) || head_[6] != '.' || !is_digit(7) ||
        head_[8] != ' ' || !is_digit(9) || !is_digit(10) || !is_digit(11) || head_[12] != ' ') {
      return std::nullopt;
    }
    return static_cast<unsigned>((head_[9] - '0') * 100 + (head_[10] - '0') * 10 + (head_[11] - '0'));
  }

  std::string head_;
  bool watching_ = true;
  std::optional<unsigned> refusal_;
};

template <class Next>
class RefusalCut : public StreamLayer<Next> {
 public:
  using StreamLayer<Next>::StreamLayer;

  // The status of a refusal after whose header the layer ended the stream.
  std::optional<unsigned> ended_refusal() const { return ended_ ? header_.refusal() : std::nullopt; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{this, buffers}, token, this->next_layer());
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return this->next_layer().async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  template <class MutableBuffers>
  struct ReadOp {
    RefusalCut* layer;
    MutableBuffers buffers;
    bool ending = false;

    template <class Self>
    void operator()(Self& self) {
      if (ending) {
        self.complete(boost::asio::error::eof, 0);
        return;
      }
      if (layer->header_.refusal()) {
        ending = true;
        layer->ended_ = true;
        boost::asio::post(layer->get_executor(), std::move(self));
        return;
      }
      layer->next_layer().async_read_some(buffers, std::move(self));
    }

    template <class Self>
    void operator()(Self& self, boost::system::error_code error, std::size_t read) {
      std::size_t left = read;
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           layer->header_.watching() && left > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
        boost::asio::mutable_buffer buffer(*it);
        const std::size_t take = std::min(left, buffer.size());
        layer->header_.add(std::string_view(static_cast<const char*>(buffer.data()), take));
        left -= take;
      }
      self.complete(error, read);
    }
  };

  AnswerHeader header_;
  bool ended_ = false;
};

}  // namespace tellarine::backend::detail
