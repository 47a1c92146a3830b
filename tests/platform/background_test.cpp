// The lanes keep short work from queueing behind long work, busy() and
// WhenIdle see every lane, Stop reaches every lane, and nothing a job hands
// back runs once the job's owner is gone.
#include "platform/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace quillon::platform {
namespace {

struct Loop {
  boost::asio::io_context io;
  // run_one waits for the workers' posts instead of returning.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
      boost::asio::make_work_guard(io);
  Background background{io};

  void RunUntil(const bool& flag) {
    while (!flag) io.run_one();
  }
};

TEST(Background, InteractiveWorkAnswersWhileALongJobRuns) {
  Loop loop;
  LifeToken owner;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::string> ran;
  bool idle = false;
  loop.background.Start(
      Lane::kLong, owner,
      [released](const Background::Post& post, const std::atomic<bool>&) {
        released.wait();  // a long walk, held until the interactive job answered
        post([] {});
      },
      [&] { ran.push_back("long done"); });
  bool listed = false;
  loop.background.Start(
      Lane::kInteractive, owner,
      [](const Background::Post& post, const std::atomic<bool>&) { post([] {}); },
      [&] {
        ran.push_back("interactive done");
        listed = true;
      });
  EXPECT_EQ(loop.background.busy(), 2);
  // With one queue the interactive job would wait for ever behind the held one.
  loop.RunUntil(listed);
  EXPECT_EQ(loop.background.busy(), 1);  // the long job still counts
  loop.background.WhenIdle([&] { idle = true; });
  EXPECT_FALSE(idle);
  release.set_value();
  loop.RunUntil(idle);
  EXPECT_EQ(ran, (std::vector<std::string>{"interactive done", "long done"}));
  EXPECT_EQ(loop.background.busy(), 0);
}

TEST(Background, JobsOfOneLaneRunInTheOrderStarted) {
  for (Lane lane : {Lane::kInteractive, Lane::kLong}) {
    Loop loop;
    LifeToken owner;
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i) {
      loop.background.Start(
          lane, owner,
          [&ran, i](const Background::Post& post, const std::atomic<bool>&) {
            post([&ran, i] { ran.push_back(10 * i); });
            post([&ran, i] { ran.push_back(10 * i + 1); });
          },
          [&ran, i] { ran.push_back(10 * i + 2); });
    }
    bool idle = false;
    loop.background.WhenIdle([&] { idle = true; });
    loop.RunUntil(idle);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 10, 11, 12, 20, 21, 22}));
  }
}

TEST(Background, StopCancelsTheRunningJobOfEveryLane) {
  Loop loop;
  LifeToken owner;
  std::atomic<int> saw_cancel{0};
  std::promise<void> started[2];
  Lane lanes[2] = {Lane::kInteractive, Lane::kLong};
  for (int i = 0; i < 2; ++i) {
    loop.background.Start(lanes[i], owner,
                          [&, i](const Background::Post&, const std::atomic<bool>& cancelled) {
                            started[i].set_value();
                            while (!cancelled) std::this_thread::yield();
                            ++saw_cancel;
                          });
  }
  for (auto& s : started) s.get_future().wait();
  bool queued_ran = false;
  loop.background.Start(Lane::kLong, owner, [&](const Background::Post&, const std::atomic<bool>&) {
    queued_ran = true;
  });
  loop.background.Stop();  // returns once both workers ended
  EXPECT_EQ(saw_cancel, 2);
  EXPECT_FALSE(queued_ran);
  // Started after Stop: never runs, never counts.
  const int busy = loop.background.busy();
  loop.background.Start(
      Lane::kInteractive, owner,
      [&](const Background::Post&, const std::atomic<bool>&) { queued_ran = true; });
  EXPECT_EQ(loop.background.busy(), busy);
}

// The owner is destroyed while its job runs; the job then posts a batch and
// ends. Neither the batch nor `done` may touch the owner (under the
// sanitizers a touch is a use after free), and the job still counts as done.
TEST(Background, NothingRunsForAnOwnerThatIsGone) {
  struct Owner {
    LifeToken life;
    std::vector<int> batches;
    bool done = false;
  };
  for (Lane lane : {Lane::kInteractive, Lane::kLong}) {
    Loop loop;
    auto owner = std::make_unique<Owner>();
    std::promise<void> gone;
    bool first = false;
    int touches = 0;
    Owner* raw = owner.get();
    loop.background.Start(
        lane, owner->life,
        [&, raw, gone = gone.get_future().share()](const Background::Post& post,
                                                   const std::atomic<bool>&) {
          post([&, raw] {
            raw->batches.push_back(1);  // the owner still lives
            first = true;
          });
          gone.wait();
          post([&, raw] {
            ++touches;
            raw->batches.push_back(2);
          });
        },
        [&, raw] {
          ++touches;
          raw->done = true;
        });
    loop.RunUntil(first);
    EXPECT_EQ(owner->batches, std::vector<int>{1});
    owner.reset();
    gone.set_value();
    bool idle = false;
    loop.background.WhenIdle([&] { idle = true; });
    loop.RunUntil(idle);
    EXPECT_EQ(touches, 0);
    EXPECT_EQ(loop.background.busy(), 0);
  }
}

// The Background itself goes first with a completion still queued on the UI
// loop: running the loop afterwards touches nothing of it.
TEST(Background, ACompletionQueuedAfterTheBackgroundIsGoneDoesNothing) {
  boost::asio::io_context io;
  LifeToken owner;
  bool done = false;
  {
    Background background(io);
    std::promise<void> ran;
    background.Start(
        Lane::kInteractive, owner,
        [&](const Background::Post& post, const std::atomic<bool>&) {
          post([] {});
          ran.set_value();
        },
        [&] { done = true; });
    ran.get_future().wait();
    // Stop joins the worker, so the job's completion is on the loop by now.
    background.Stop();
  }
  io.run();
  EXPECT_FALSE(done);
}

}  // namespace
}  // namespace quillon::platform
