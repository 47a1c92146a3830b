#include "platform/scheduler.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <string>

#include "platform/event_guard.h"

namespace quillon::platform {
namespace {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct Timer::RealTimer {
  explicit RealTimer(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
};

Scheduler::Scheduler(boost::asio::io_context& io, Mode mode)
    : io_(io), mode_(mode), start_ns_(SteadyNs()) {}

Scheduler::~Scheduler() = default;

int64_t Scheduler::NowMs() const {
  if (mode_ == Mode::kManual) return manual_now_ms_;
  return (SteadyNs() - start_ns_) / 1000000;
}

void Scheduler::Arm(Timer* timer) {
  if (std::find(armed_.begin(), armed_.end(), timer) != armed_.end()) return;
  timer->seq_ = next_seq_++;
  armed_.push_back(timer);
}

void Scheduler::Disarm(Timer* timer) { std::erase(armed_, timer); }

void Scheduler::Advance(int64_t ms) {
  if (mode_ != Mode::kManual || ms <= 0) return;
  const int64_t target = manual_now_ms_ + ms;
  for (;;) {
    Timer* next = nullptr;
    for (Timer* t : armed_) {
      if (t->due_ms_ > target) continue;
      if (!next || t->due_ms_ < next->due_ms_ ||
          (t->due_ms_ == next->due_ms_ && t->seq_ < next->seq_)) {
        next = t;
      }
    }
    if (!next) break;
    if (render_hook_ && next->due_ms_ > manual_now_ms_) render_hook_(manual_now_ms_, next->due_ms_);
    manual_now_ms_ = std::max(manual_now_ms_, next->due_ms_);
    next->Fire();
  }
  if (render_hook_ && target > manual_now_ms_) render_hook_(manual_now_ms_, target);
  manual_now_ms_ = target;
}

Timer::Timer(Scheduler& scheduler, std::function<void()> on_tick, int interval_ms, bool enabled)
    : scheduler_(scheduler),
      on_tick_(std::move(on_tick)),
      interval_ms_(interval_ms),
      enabled_(enabled) {
  if (scheduler_.mode() == Scheduler::Mode::kReal) {
    real_ = std::make_unique<RealTimer>(scheduler_.io());
  }
  Restart();
}

Timer::~Timer() {
  life_.End();
  scheduler_.Disarm(this);
}

void Timer::SetInterval(int interval_ms) {
  if (interval_ms == interval_ms_) return;
  interval_ms_ = interval_ms;
  if (enabled_) Restart();
}

void Timer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Restart();
}

void Timer::Restart() {
  if (real_) real_->timer.cancel();
  if (!enabled_ || interval_ms_ <= 0) {
    scheduler_.Disarm(this);
    return;
  }
  due_ms_ = scheduler_.NowMs() + interval_ms_;
  if (scheduler_.manual()) {
    scheduler_.Disarm(this);  // a restart counts as a new start for tie order
    scheduler_.Arm(this);
  } else {
    ScheduleReal();
  }
}

void Timer::ScheduleReal() {
  int64_t wait_ms = std::max<int64_t>(0, due_ms_ - scheduler_.NowMs());
  real_->timer.expires_after(std::chrono::milliseconds(wait_ms));
  int64_t due = due_ms_;
  real_->timer.async_wait([this, alive = life_.watch(), due](const boost::system::error_code& ec) {
    if (ec || !alive.alive() || due != due_ms_) return;
    Fire();
  });
}

void Timer::Fire() {
  // Next period first, so a handler that restarts or stops the timer wins.
  const int64_t now = scheduler_.NowMs();
  int64_t next = due_ms_ + interval_ms_;
  if (next <= now) next = now + interval_ms_;  // late: fire once, keep no backlog
  due_ms_ = next;
  if (scheduler_.manual()) scheduler_.Arm(this);
  const int64_t scheduled_due = due_ms_;
  const platform::LifeToken::Watch alive = life_.watch();
  if (on_tick_) {
    auto tick = on_tick_;  // the handler may replace on_tick_ or destroy the timer
    const int interval = interval_ms_;
    RunGuarded(tick,
               [interval] { return "timer tick (every " + std::to_string(interval) + " ms)"; });
  }
  if (!alive.alive()) return;
  if (!scheduler_.manual() && enabled_ && interval_ms_ > 0 && due_ms_ == scheduled_due) {
    ScheduleReal();
  }
}

}  // namespace quillon::platform
