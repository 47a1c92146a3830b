// UI thread only (the test's thread). Recorders standing in for the page:
// message boxes, file dialogs answered by the test, and a UI loop that runs
// until the background work is done.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/background.h"
#include "platform/ui_services.h"

namespace quillon::testing {

class RecordingMessages : public platform::MessageSink {
 public:
  void MsgBox(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

class ScriptedDialogs : public platform::Dialogs {
 public:
  void Ask(platform::DialogRequest request,
           std::function<void(std::vector<std::string> paths)> done) override {
    pending = std::move(request);
    done_ = std::move(done);
  }
  // Answers the pending dialog; no paths cancel.
  void Answer(std::vector<std::string> paths) {
    ASSERT_TRUE(pending.has_value()) << "no dialog is pending";
    pending.reset();
    auto done = std::move(done_);
    done(std::move(paths));
  }
  std::optional<platform::DialogRequest> pending;

 private:
  std::function<void(std::vector<std::string>)> done_;
};

// Runs the UI loop `io` until every job of `background` and its batches are
// done.
inline void RunUntilIdle(boost::asio::io_context& io, platform::Background& background) {
  auto guard = boost::asio::make_work_guard(io);
  background.WhenIdle([&guard] { guard.reset(); });
  io.restart();
  io.run();
}

// The UI thread's loop and the worker, as the program has them.
struct UiLoop {
  boost::asio::io_context io;
  platform::Background background{io};

  void RunUntilIdle() { testing::RunUntilIdle(io, background); }
};

}  // namespace quillon::testing
