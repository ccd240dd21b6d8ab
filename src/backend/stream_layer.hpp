// What the stream layers this client puts under the WebSocket protocol share:
// the layer below, its executor, and the closing handshake's teardown, which
// is that of the layer below.
#pragma once

#include <concepts>
#include <utility>

#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace tellarine::backend::detail {

template <class Next>
class StreamLayer {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit StreamLayer(Args&&... args) : next_(std::forward<Args>(args)...) {}

  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() noexcept { return next_.get_executor(); }

 protected:
  Next next_;
};

template <class Layer>
concept OwnStreamLayer = std::derived_from<Layer, StreamLayer<typename Layer::next_layer_type>>;

template <OwnStreamLayer Layer, class Handler>
void async_teardown(boost::beast::role_type role, Layer& layer, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, layer.next_layer(), std::forward<Handler>(handler));
}

template <OwnStreamLayer Layer>
void teardown(boost::beast::role_type role, Layer& layer, boost::system::error_code& error) {
  using boost::beast::websocket::teardown;
  teardown(role, layer.next_layer(), error);
}

}  // namespace tellarine::backend::detail
