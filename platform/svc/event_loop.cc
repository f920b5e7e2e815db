/*
 * Runs posted tasks and timer events one at a time on the thread that calls Run() or
 * ProcessMessages(). Both go through RunOne, which picks one piece of work under the loop's mutex
 * and releases the mutex while the work runs. Timers register themselves in the loop's set and
 * keep their state under the same mutex. A new task, a re-armed timer or Terminate() wakes a
 * waiting Run(), which then looks again from the start.
 */
#include "platform/svc/event_loop.h"

#include <exception>

namespace {

class SteadyClock : public TClock {
 public:
  TTimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

// With a clock that moves by hand, Run() looks again this often.
constexpr std::chrono::milliseconds kManualClockPoll(5);

}  // namespace

const TClock* SystemClock() {
  static const auto* clock = new SteadyClock;
  return clock;
}

TTimePoint TManualClock::Now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void TManualClock::Advance(std::chrono::milliseconds step) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ += step;
}

TEventLoop::TEventLoop(const TClock* clock) : clock_(clock) {}

TEventLoop::~TEventLoop() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A timer that outlives the loop finds null in its destructor and does not touch the destroyed
  // mutex.
  for (TTimer* timer : timers_) timer->loop_ = nullptr;
}

void TEventLoop::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.push_back(std::move(task));
  wake_.notify_all();
}

void TEventLoop::Terminate() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing sets this back, so a later Run() returns at once; ProcessMessages() does not look at
  // it.
  terminated_ = true;
  wake_.notify_all();
}

bool TEventLoop::Terminated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return terminated_;
}

void TEventLoop::Guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    if (OnException) OnException(e.what());
  } catch (...) {
    if (OnException) OnException("Unknown exception.");
  }
}

bool TEventLoop::RunOne(std::unique_lock<std::mutex>& lock) {
  if (!tasks_.empty()) {
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    // Unlocked, because the task may call Post(), Terminate() or a timer's setters, which lock
    // this same non-recursive mutex.
    lock.unlock();
    Guarded(task);
    lock.lock();
    return true;
  }
  TTimePoint now = clock_->Now();
  TTimer* due = nullptr;
  for (TTimer* timer : timers_) {
    if (timer->enabled_ && timer->interval_ > 0 && timer->due_ <= now &&
        (due == nullptr || timer->due_ < due->due_)) {
      due = timer;
    }
  }
  if (due == nullptr) return false;
  // Counted from the present time and set before the handler runs, so missed intervals merge into
  // one event and a SetInterval() inside the handler stands. With interval 100 and due time 100, a
  // look at 350 raises one event and sets 450.
  due->due_ = now + std::chrono::milliseconds(due->interval_);
  std::function<void(TObject*)> handler = due->OnTimer;
  lock.unlock();
  if (handler) Guarded([&] { handler(due); });
  lock.lock();
  return true;
}

void TEventLoop::ProcessMessages() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (RunOne(lock)) {
  }
}

void TEventLoop::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!terminated_) {
    if (RunOne(lock)) continue;
    bool have_due = false;
    TTimePoint earliest{};
    for (TTimer* timer : timers_) {
      if (timer->enabled_ && timer->interval_ > 0 && (!have_due || timer->due_ < earliest)) {
        earliest = timer->due_;
        have_due = true;
      }
    }
    if (clock_ != SystemClock()) {
      // Advance() does not signal wake_, and manual time has no relation to the real time that
      // wait_until would use.
      wake_.wait_for(lock, kManualClockPoll);
    } else if (have_due) {
      wake_.wait_until(lock, earliest);
    } else {
      wake_.wait(lock);
    }
  }
}

TTimer::TTimer(TEventLoop* loop) : loop_(loop) {
  std::lock_guard<std::mutex> lock(loop_->mutex_);
  // enabled_ and interval_ start as true and 1000, so a new timer is already armed and first falls
  // due after 1000 ms.
  due_ = loop_->clock_->Now() + std::chrono::milliseconds(interval_);
  loop_->timers_.insert(this);
  loop_->wake_.notify_all();
}

TTimer::~TTimer() {
  if (loop_ == nullptr) return;
  std::lock_guard<std::mutex> lock(loop_->mutex_);
  loop_->timers_.erase(this);
}

bool TTimer::Enabled() const {
  std::lock_guard<std::mutex> lock(loop_->mutex_);
  return enabled_;
}

void TTimer::SetEnabled(bool value) {
  std::lock_guard<std::mutex> lock(loop_->mutex_);
  if (enabled_ == value) return;
  enabled_ = value;
  if (value) due_ = loop_->clock_->Now() + std::chrono::milliseconds(interval_);
  loop_->wake_.notify_all();
}

uint32_t TTimer::Interval() const {
  std::lock_guard<std::mutex> lock(loop_->mutex_);
  return interval_;
}

void TTimer::SetInterval(uint32_t milliseconds) {
  std::lock_guard<std::mutex> lock(loop_->mutex_);
  if (interval_ == milliseconds) return;
  interval_ = milliseconds;
  due_ = loop_->clock_->Now() + std::chrono::milliseconds(interval_);
  loop_->wake_.notify_all();
}
