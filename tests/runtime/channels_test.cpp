// The channels' promises: what a receiver sees when the sender goes, what a
// sender sees when the receiver goes, and that the bounded sender never waits.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "runtime/bounded.hpp"
#include "runtime/executor.hpp"
#include "runtime/oneshot.hpp"

namespace tellarine::runtime {
namespace {

TEST(Oneshot, CarriesOneValueAcrossThreads) {
  auto [tx, rx] = oneshot<std::string>();
  std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("released")); });
  auto value = block_on(rx.recv());
  sender.join();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, "released");
}

TEST(Oneshot, DroppedSenderClosesWithoutValue) {
  auto [tx, rx] = oneshot<int>();
  EXPECT_FALSE(rx.ready());
  { auto gone = std::move(tx); }
  EXPECT_TRUE(rx.ready());
  EXPECT_EQ(block_on(rx.recv()), std::nullopt);
}

TEST(Oneshot, SendToDroppedReceiverFails) {
  auto [tx, rx] = oneshot<int>();
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(3));
}

TEST(Bounded, SenderNeverWaitsAndSeesFullAndClosed) {
  auto [tx, rx] = bounded<int>(3);
  EXPECT_EQ(tx.free_slots(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tx.try_send(i), TrySend::Sent);
  EXPECT_EQ(tx.free_slots(), 0u);
  EXPECT_EQ(tx.try_send(9), TrySend::Full);
  EXPECT_FALSE(tx.is_closed());
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.free_slots(), 0u);
  EXPECT_EQ(tx.try_send(9), TrySend::Closed);
}

TEST(Bounded, ReceiverSeesEveryItemBeforeTheEnd) {
  auto [tx, rx] = bounded<int>(4);
  ASSERT_EQ(tx.try_send(1), TrySend::Sent);
  ASSERT_EQ(tx.try_send(2), TrySend::Sent);
  tx.close();
  auto drain = [](BoundedReceiver<int> receiver) -> boost::asio::awaitable<std::vector<int>> {
    std::vector<int> seen;
    while (auto item = co_await receiver.recv()) seen.push_back(*item);
    co_return seen;
  };
  EXPECT_EQ(block_on(drain(std::move(rx))), (std::vector<int>{1, 2}));
}

TEST(Bounded, ItemsFromAnotherThreadArriveInOrder) {
  auto [tx, rx] = bounded<int>(8);
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000;) {
      if (tx.try_send(i) == TrySend::Sent) ++i; else std::this_thread::yield();
    }
  });
  auto drain = [](BoundedReceiver<int> receiver) -> boost::asio::awaitable<int> {
    int expected = 0;
    while (auto item = co_await receiver.recv()) {
      if (*item != expected) co_return -1;
      ++expected;
    }
    co_return expected;
  };
  EXPECT_EQ(block_on(drain(std::move(rx))), 1000);
  producer.join();
}

}  // namespace
}  // namespace tellarine::runtime
