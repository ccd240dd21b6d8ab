// The closing handshake's teardown for the stream layers this client puts
// under the WebSocket protocol: each tears down as the layer below it does.
#pragma once

#include <utility>

#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace tellarine::backend::detail {

// A layer that opts in with `using tears_down_below = void;`.
template <class Layer>
concept TearsDownBelow = requires(Layer& layer) {
  typename Layer::tears_down_below;
  layer.next_layer();
};

template <TearsDownBelow Layer, class Handler>
void async_teardown(boost::beast::role_type role, Layer& layer, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, layer.next_layer(), std::forward<Handler>(handler));
}

template <TearsDownBelow Layer>
void teardown(boost::beast::role_type role, Layer& layer, boost::system::error_code& error) {
  using boost::beast::websocket::teardown;
  teardown(role, layer.next_layer(), error);
}

}  // namespace tellarine::backend::detail
