#include "calvion/carrier/serial_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace calvion {
namespace {

// The turns alone: no port is opened, none is needed to take turns.
SerialBus NewBus() { return SerialBus(SerialLine{"/dev/unused", 9600, {}}); }

const int kListener = 1;
const int kCommand = 2;
const void* const listener = &kListener;
const void* const command = &kCommand;
const std::atomic<bool> kNoCancel{false};

// Until the bus has n waiting in Acquire; false after 10 s.
bool UntilWaiting(const SerialBus& bus, size_t n) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (bus.Waiting() != n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The listener reads a poll in several transactions, a turn each; a command
// that asked meanwhile gets the next turn, not the one after the poll.
TEST(SerialBus, AHolderThatComesStraightBackLetsTheWaitingLinkGoFirst) {
  SerialBus bus = NewBus();
  TurnNews news;
  ASSERT_TRUE(bus.Acquire(listener, kNoCancel, &news));

  std::mutex order_mutex;
  std::vector<std::string> order;
  std::thread commands([&] {
    TurnNews commandNews;
    ASSERT_TRUE(bus.Acquire(command, kNoCancel, &commandNews));
    EXPECT_TRUE(commandNews.othersSince);
    {
      std::lock_guard<std::mutex> lock(order_mutex);
      order.push_back("command");
    }
    bus.Release(command);
  });
  ASSERT_TRUE(UntilWaiting(bus, 1));

  bus.Release(listener);
  ASSERT_TRUE(bus.Acquire(listener, kNoCancel, &news));
  {
    std::lock_guard<std::mutex> lock(order_mutex);
    order.push_back("listener");
  }
  bus.Release(listener);
  commands.join();
  EXPECT_EQ(order, (std::vector<std::string>{"command", "listener"}));
  EXPECT_TRUE(news.othersSince);
}

// A transaction cut short while its request was out: its answer still
// comes, into the next turn, whichever link's it is.  Told once.  A wake
// before the request went out, or after the turn ended, leaves no answer
// on its way.
TEST(SerialBus, TheNextTurnHearsOfAnAnswerStillOnItsWay) {
  struct Case {
    const char* name;
    bool requestSent;
    bool wokenInTurn;
    bool answerMayBeLate;
  };
  const Case cases[] = {
      {"woken while its answer was awaited", true, true, true},
      {"woken while waiting for quiet, before its request", false, true, false},
      {"its turn ended before the wake", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SerialBus bus = NewBus();
    TurnNews news;
    ASSERT_TRUE(bus.Acquire(listener, kNoCancel, &news));
    if (c.requestSent) bus.RequestSent(listener);
    if (c.wokenInTurn) bus.Wake(listener);
    bus.Release(listener);
    if (!c.wokenInTurn) bus.Wake(listener);

    ASSERT_TRUE(bus.Acquire(command, kNoCancel, &news));
    EXPECT_TRUE(news.othersSince);
    EXPECT_EQ(news.answerMayBeLate, c.answerMayBeLate);
    bus.Release(command);
    ASSERT_TRUE(bus.Acquire(command, kNoCancel, &news));
    EXPECT_FALSE(news.othersSince);
    EXPECT_FALSE(news.answerMayBeLate) << "told a second time";
    bus.Release(command);
  }
}

}  // namespace
}  // namespace calvion
