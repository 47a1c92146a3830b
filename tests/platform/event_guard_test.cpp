// The second line behind the handlers: a timer tick, a background job, a
// batch or a completion that throws is logged, and the loop and the timer go
// on. And what a log line may carry.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>
#include <string>

#include "platform/background.h"
#include "platform/log.h"
#include "platform/scheduler.h"

namespace quillon::platform {
namespace {

TEST(EventGuard, ATickThatThrowsLeavesTheTimerTicking) {
  boost::asio::io_context io;
  Scheduler scheduler(io, Scheduler::Mode::kManual);
  int ticks = 0;
  Timer timer(
      scheduler,
      [&] {
        ++ticks;
        throw std::runtime_error("tick failed");
      },
      100, true);
  scheduler.Advance(350);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(timer.Enabled());
}

TEST(EventGuard, ABackgroundJobOrBatchThatThrowsStillCompletes) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);  // run_one waits for the worker's posts
  Background background(io);
  std::vector<std::string> ran;
  LifeToken owner;
  background.Start(
      Lane::kInteractive, owner,
      [](const Background::Post& post, const std::atomic<bool>&) {
        post([] { throw std::runtime_error("batch failed"); });
        throw std::bad_alloc();
      },
      [&] { ran.push_back("done 1"); });
  background.Start(
      Lane::kInteractive, owner,
      [](const Background::Post& post, const std::atomic<bool>&) { post([] {}); },
      [&] {
        ran.push_back("done 2");
        throw std::runtime_error("completion failed");
      });
  bool idle = false;
  background.WhenIdle([&] { idle = true; });
  while (!idle) io.run_one();
  EXPECT_EQ(ran, (std::vector<std::string>{"done 1", "done 2"}));
  EXPECT_EQ(background.busy(), 0);
}

TEST(EventGuard, LogLinesCarryNoControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain /a b.mp3", "plain /a b.mp3"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {"line\nbreak\r\ttab\x7f", "line\\x0abreak\\x0d\\x09tab\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\xc2\\x9b31m"},  // CSI as a C1 control
      {"raw \x9b"
       "31m \xff\xc3",
       "raw \\x9b31m \\xff\\xc3"},  // not UTF-8
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
  };
  for (const auto& [text, logged] : cases) EXPECT_EQ(EscapeForLog(text), logged) << logged;
}

}  // namespace
}  // namespace quillon::platform
