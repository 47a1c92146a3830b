#include "platform/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quillon::platform {
namespace {

class ManualClock : public ::testing::Test {
 protected:
  boost::asio::io_context io_;
  Scheduler scheduler_{io_, Scheduler::Mode::kManual};
  std::vector<std::string> log_;

  std::function<void()> Logger(const std::string& name) {
    return [this, name] { log_.push_back(name + "@" + std::to_string(scheduler_.NowMs())); };
  }
};

TEST_F(ManualClock, IntervalTicksInTimeOrderAndRendersTheGaps) {
  std::vector<std::pair<int64_t, int64_t>> rendered;
  scheduler_.SetRenderHook([&](int64_t from, int64_t to) { rendered.emplace_back(from, to); });
  Timer fast(scheduler_, Logger("fast"), 250, true);
  Timer slow(scheduler_, Logger("slow"), 500, true);
  scheduler_.Advance(1100);
  EXPECT_EQ(log_, (std::vector<std::string>{"fast@250", "fast@500", "slow@500", "fast@750",
                                            "fast@1000", "slow@1000"}));
  // Every millisecond rendered exactly once, in order.
  int64_t at = 0;
  for (auto [from, to] : rendered) {
    EXPECT_EQ(from, at);
    EXPECT_GT(to, from);
    at = to;
  }
  EXPECT_EQ(at, 1100);
}

TEST_F(ManualClock, EnableRestartsThePeriodAndIntervalChangeRestartsIt) {
  Timer t(scheduler_, Logger("t"), 1000, true);
  scheduler_.Advance(600);
  t.SetEnabled(true);  // restart: next tick 1000 ms from now
  scheduler_.Advance(900);
  EXPECT_TRUE(log_.empty());
  scheduler_.Advance(100);
  EXPECT_EQ(log_, (std::vector<std::string>{"t@1600"}));
  t.SetInterval(300);  // restarts at 1600 + 300
  scheduler_.Advance(300);
  EXPECT_EQ(log_.back(), "t@1900");
  t.SetInterval(300);  // same interval: no restart
  scheduler_.Advance(300);
  EXPECT_EQ(log_.back(), "t@2200");
}

TEST_F(ManualClock, DisabledOrZeroIntervalNeverFires) {
  Timer off(scheduler_, Logger("off"), 100, false);
  Timer zero(scheduler_, Logger("zero"), 0, true);
  scheduler_.Advance(1000);
  EXPECT_TRUE(log_.empty());
}

TEST_F(ManualClock, HandlerCanStopItsOwnTimerOrStartAnother) {
  Timer other(scheduler_, Logger("other"), 100, false);
  Timer* self = nullptr;
  Timer t(scheduler_, [&] {
    log_.push_back("t@" + std::to_string(scheduler_.NowMs()));
    self->SetEnabled(false);
    other.SetEnabled(true);
  }, 50, true);
  self = &t;
  scheduler_.Advance(400);
  EXPECT_EQ(log_, (std::vector<std::string>{"t@50", "other@150", "other@250", "other@350"}));
}

TEST(RealClock, LateTickFiresOnceNotInABurst) {
  boost::asio::io_context io;
  Scheduler scheduler(io, Scheduler::Mode::kReal);
  int ticks = 0;
  Timer t(scheduler, [&] { ++ticks; }, 10, true);
  // Keep the loop from running for ten periods, then run what is ready: the
  // late tick once, and its next period starts from now.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  io.poll();
  EXPECT_EQ(ticks, 1);
  t.SetEnabled(false);
}

}  // namespace
}  // namespace quillon::platform
