// The application-wide state: one value per type, the first registration kept.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/state_registry.hpp"

namespace tellarine::platform {
namespace {

struct Controller {
  std::string name;
};
struct Settings {
  int value = 0;
};

TEST(StateRegistry, TheFirstRegistrationOfATypeIsKeptAndLaterOnesAreDiscarded) {
  StateRegistry registry;
  EXPECT_EQ(registry.get<Controller>(), nullptr) << "nothing registered yet";

  auto first = std::make_shared<Controller>(Controller{"first"});
  auto second = std::make_shared<Controller>(Controller{"second"});
  std::weak_ptr<Controller> second_seen = second;
  EXPECT_TRUE(registry.manage(first));
  EXPECT_FALSE(registry.manage(std::move(second)));
  EXPECT_TRUE(second_seen.expired()) << "the refused value is not kept anywhere";
  EXPECT_EQ(registry.get<Controller>(), first);

  // Another type has a slot of its own.
  EXPECT_EQ(registry.get<Settings>(), nullptr);
  auto settings = std::make_shared<Settings>(Settings{7});
  EXPECT_TRUE(registry.manage(settings));
  EXPECT_EQ(registry.get<Settings>(), settings);
  EXPECT_EQ(registry.get<Controller>(), first);
}

TEST(StateRegistry, OfRegistrationsRacingFromSeveralThreadsExactlyOneWins) {
  StateRegistry registry;
  constexpr int kThreads = 8;
  std::atomic<int> won{0};
  std::vector<std::shared_ptr<Controller>> values;
  for (int i = 0; i < kThreads; ++i) values.push_back(std::make_shared<Controller>(Controller{std::to_string(i)}));
  std::vector<std::shared_ptr<Controller>> seen(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        if (registry.manage(values[i])) won.fetch_add(1);
        seen[i] = registry.get<Controller>();
      });
    }
  }
  EXPECT_EQ(won.load(), 1);
  auto kept = registry.get<Controller>();
  ASSERT_NE(kept, nullptr);
  for (const auto& value : seen) EXPECT_EQ(value, kept) << "every lookup after a registration finds the one kept";
}

}  // namespace
}  // namespace tellarine::platform
