// Carrying capture, insertion and copy to the simulated shell's main thread
// and their answers back.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "insertion/bridge.hpp"
#include "insertion/messages.hpp"
#include "insertion/target.hpp"
#include "platform/sim/shell.hpp"
#include "runtime/executor.hpp"
#include "sim_desktop.hpp"

namespace tellarine::insertion {
namespace {

using namespace std::chrono_literals;
using sim_fixture::SimDesktop;
using platform::sim::SimAccessibility;

// Holds the main thread in one task until opened (at most 10 s).
class Gate {
 public:
  explicit Gate(platform::sim::SimShell& shell) {
    EXPECT_TRUE(shell.run_on_main_thread([opened = opened_] { opened.wait_for(10s); }));
  }
  ~Gate() { open(); }
  void open() {
    if (!open_) {
      open_ = true;
      promise_.set_value();
    }
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_ = promise_.get_future().share();
  bool open_ = false;
};

class Bridge : public ::testing::Test {
 protected:
  void TearDown() override {
    shell->run_sync([] { captured_target().reset(); });
    shell->end_loop();
    EXPECT_EQ(desktop.ax->live_references(), 0);
  }

  // Waits (bounded) until the main thread has run everything posted so far,
  // then takes the reply.
  template <class T>
  std::optional<T> reply(runtime::OneshotReceiver<T>& receiver) {
    EXPECT_TRUE(shell->flush());
    EXPECT_TRUE(receiver.ready());
    return receiver.take();
  }

  bool main_slot_holds_target() {
    bool holds = false;
    EXPECT_TRUE(shell->run_sync([&] { holds = captured_target().has_value(); }));
    return holds;
  }

  SimDesktop desktop;
  std::shared_ptr<platform::sim::SimShell> shell = std::make_shared<platform::sim::SimShell>();
  platform::AppHandle app = platform::sim::make_app(shell, desktop.services);
};

TEST_F(Bridge, OnTheMainThreadTheAnswerIsThereOnReturn) {
  ASSERT_TRUE(shell->run_sync([&] {
    auto capture = capture_target_on_main(app);
    ASSERT_TRUE(capture.ok());
    ASSERT_TRUE(capture->ready());
    auto captured = capture->take();
    ASSERT_TRUE(captured.has_value());
    EXPECT_TRUE(captured->ok());
    EXPECT_TRUE(captured_target().has_value());

    auto insert = insert_on_main(app, "now");
    ASSERT_TRUE(insert.ok());
    ASSERT_TRUE(insert->ready());
    auto inserted = insert->take();
    ASSERT_TRUE(inserted.has_value());
    ASSERT_TRUE(inserted->ok());
    EXPECT_EQ(inserted->value(), Insertion::SelectedText);

    auto copy = copy_on_main(app, "now");
    ASSERT_TRUE(copy.ok());
    ASSERT_TRUE(copy->ready());
    auto copied = copy->take();
    ASSERT_TRUE(copied.has_value());
    EXPECT_TRUE(copied->ok());
  }));
  EXPECT_EQ(desktop.pasteboard->contents(), "now");
}

TEST_F(Bridge, AfterTheLoopEndedNothingRuns) {
  shell->end_loop();
  auto capture = capture_target_on_main(app);
  auto insert = insert_on_main(app, "text");
  auto copy = copy_on_main(app, "text");
  ASSERT_FALSE(capture.ok());
  ASSERT_FALSE(insert.ok());
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(capture.message(), kDesktopUnreachableMessage);
  EXPECT_EQ(insert.message(), kDesktopUnreachableMessage);
  EXPECT_EQ(copy.message(), kDesktopUnreachableMessage);
  EXPECT_EQ(desktop.ax->messaging_timeout(), std::nullopt) << "the capture ran";
  EXPECT_TRUE(desktop.ax->sets().empty());
  EXPECT_EQ(desktop.pasteboard->clears(), 0u);
}

TEST_F(Bridge, AcceptedRequestDroppedUnrunClosesTheReply) {
  std::optional<Result<runtime::OneshotReceiver<Status>>> capture;
  {
    Gate gate(*shell);
    capture.emplace(capture_target_on_main(app));
    ASSERT_TRUE(capture->ok());
    EXPECT_FALSE(capture->value().ready());
    shell->end_loop();
  }
  auto& receiver = capture->value();
  ASSERT_TRUE(receiver.ready());
  EXPECT_EQ(receiver.take(), std::nullopt);
  EXPECT_EQ(desktop.ax->messaging_timeout(), std::nullopt);
}

TEST_F(Bridge, DroppedReceiverDoesNotStopTheOperation) {
  {
    Gate gate(*shell);
    auto capture = capture_target_on_main(app);
    ASSERT_TRUE(capture.ok());
  }
  EXPECT_TRUE(main_slot_holds_target()) << "the capture did not run";

  {
    Gate gate(*shell);
    auto insert = insert_on_main(app, "still inserted");
    ASSERT_TRUE(insert.ok());
  }
  EXPECT_FALSE(main_slot_holds_target()) << "the insertion did not take the target";
  auto sets = desktop.ax->sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].text, "still inserted");
}

TEST_F(Bridge, TextArrivesByteForByte) {
  const std::string text = std::string("nul\0inside, ", 12) + "invalid \xFF\xC3 bytes, emoji \xF0\x9F\x8E\x99\r\n  ";
  auto capture = capture_target_on_main(app);
  ASSERT_TRUE(capture.ok());
  auto captured = reply(capture.value());
  ASSERT_TRUE(captured.has_value() && captured->ok());

  auto insert = insert_on_main(app, text);
  ASSERT_TRUE(insert.ok());
  auto inserted = reply(insert.value());
  ASSERT_TRUE(inserted.has_value() && inserted->ok());
  auto sets = desktop.ax->sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].text, text);

  auto copy = copy_on_main(app, text);
  ASSERT_TRUE(copy.ok());
  auto copied = reply(copy.value());
  ASSERT_TRUE(copied.has_value() && copied->ok());
  EXPECT_EQ(desktop.pasteboard->contents(), text);
}

TEST_F(Bridge, FailuresComeBackUnchanged) {
  desktop.ax->set_trusted(false);
  desktop.pasteboard->set_refusing(true);
  auto capture = capture_target_on_main(app);
  auto insert = insert_on_main(app, "text");
  auto copy = copy_on_main(app, "text");
  ASSERT_TRUE(capture.ok() && insert.ok() && copy.ok());
  auto captured = reply(capture.value());
  auto inserted = reply(insert.value());
  auto copied = reply(copy.value());
  ASSERT_TRUE(captured && inserted && copied);
  ASSERT_FALSE(captured->ok());
  EXPECT_EQ(captured->message(), kNotTrustedMessage);
  ASSERT_FALSE(inserted->ok());
  EXPECT_EQ(inserted->message(), kNoEditableFieldMessage);
  ASSERT_FALSE(copied->ok());
  EXPECT_EQ(copied->message(), kCopyFailedMessage);
}

// A dictation's own shape: a task on the runtime's workers posts the capture,
// awaits it later, then posts the insertion and awaits that.
TEST_F(Bridge, TaskOnTheWorkersAwaitsTheMainThread) {
  // An optional because a future's value must be default-constructible.
  auto dictation = [](platform::AppHandle app) -> boost::asio::awaitable<std::optional<Result<Insertion>>> {
    auto capture = capture_target_on_main(app);
    if (!capture.ok()) co_return capture.failure();
    auto captured = co_await capture->recv();
    if (!captured) co_return Failure{"closed"};
    if (!captured->ok()) co_return captured->failure();
    auto insert = insert_on_main(app, "from a task");
    if (!insert.ok()) co_return insert.failure();
    auto inserted = co_await insert->recv();
    if (!inserted) co_return Failure{"closed"};
    co_return std::move(*inserted);
  };
  auto done = boost::asio::co_spawn(runtime::executor(), dictation(app), boost::asio::use_future);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  auto result = done.get();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->ok()) << result->message();
  EXPECT_EQ(result->value(), Insertion::SelectedText);
  EXPECT_EQ(desktop.ax->sets().at(0).text, "from a task");
}

}  // namespace
}  // namespace tellarine::insertion
