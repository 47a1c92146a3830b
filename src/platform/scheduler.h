// UI thread only. Window timers on one clock.
//
// A Timer has an interval in ms and an enabled flag, as a window timer does:
// enabling (re)starts the period; changing the interval of an enabled timer
// restarts it; an interval of 0 never fires; a tick that comes late fires
// once, not in a burst. Ticks run on the UI thread, one at a time; a tick
// that throws is logged and the timer goes on as if it had returned.
//
// The scheduler has two clocks:
//  - real: std::chrono::steady_clock through asio timers;
//  - manual: time moves only in Advance(). Advancing fires every due tick in
//    time order (ties in the order the timers were started) and, before each
//    tick and at the end, calls the render hook for the interval just passed,
//    so the manual audio device renders exactly those frames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/life_token.h"

namespace quillon::platform {

class Timer;

class Scheduler {
 public:
  enum class Mode { kReal, kManual };

  Scheduler(boost::asio::io_context& io, Mode mode);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  Mode mode() const { return mode_; }
  bool manual() const { return mode_ == Mode::kManual; }
  // Milliseconds since the scheduler was made.
  int64_t NowMs() const;

  // Manual clock only: moves time forward by `ms`, firing due ticks.
  void Advance(int64_t ms);
  // Manual clock only: called with (from_ms, to_ms) for every stretch of time
  // that passes in Advance, before the tick at to_ms (if any) fires.
  void SetRenderHook(std::function<void(int64_t from_ms, int64_t to_ms)> hook) {
    render_hook_ = std::move(hook);
  }

  boost::asio::io_context& io() { return io_; }

 private:
  friend class Timer;
  void Arm(Timer* timer);
  void Disarm(Timer* timer);

  boost::asio::io_context& io_;
  Mode mode_;
  int64_t start_ns_;
  int64_t manual_now_ms_ = 0;
  uint64_t next_seq_ = 0;
  std::vector<Timer*> armed_;  // manual clock: timers with a due time
  std::function<void(int64_t, int64_t)> render_hook_;
};

class Timer {
 public:
  Timer(Scheduler& scheduler, std::function<void()> on_tick, int interval_ms = 0,
        bool enabled = false);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  int Interval() const { return interval_ms_; }
  void SetInterval(int interval_ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  void SetOnTick(std::function<void()> on_tick) { on_tick_ = std::move(on_tick); }

 private:
  friend class Scheduler;
  struct RealTimer;
  void Restart();
  void Fire();
  void ScheduleReal();

  Scheduler& scheduler_;
  std::function<void()> on_tick_;
  int interval_ms_;
  bool enabled_;
  int64_t due_ms_ = 0;
  uint64_t seq_ = 0;
  std::unique_ptr<RealTimer> real_;
  LifeToken life_;
};

}  // namespace quillon::platform
