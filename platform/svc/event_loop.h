// The main thread's event loop with its timers, and the clock they read.
//
// One TEventLoop runs on the thread that calls Run() (the main thread of a
// service process) and executes, one at a time, the tasks posted to it and
// the events of its timers. A timer behaves like the component framework's
// timer: armed by SetEnabled(true), it raises OnTimer every Interval
// milliseconds on the loop's thread until it is disarmed; setting Enabled to
// the value it already has does nothing, so arming an armed timer does not
// postpone its event.
//
// The clock is injectable: with a TManualClock a test moves time by hand and
// calls ProcessMessages() to run what is due, without waiting.
#ifndef VELTRIN_PLATFORM_SVC_EVENT_LOOP_H_
#define VELTRIN_PLATFORM_SVC_EVENT_LOOP_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>

// The common base of the framework's objects; event handlers receive their
// sender as a TObject.
class TObject {
 public:
  virtual ~TObject() = default;
};

using TTimePoint = std::chrono::steady_clock::time_point;

class TClock {
 public:
  virtual ~TClock() = default;
  virtual TTimePoint Now() const = 0;
};

// The steady system clock; one instance for the process, never freed.
const TClock* SystemClock();

// A clock that moves only when told. Thread-safe.
class TManualClock : public TClock {
 public:
  TTimePoint Now() const override;
  void Advance(std::chrono::milliseconds step);

 private:
  mutable std::mutex mutex_;
  TTimePoint now_{};  // Guarded by mutex_
};

class TTimer;

class TEventLoop {
 public:
  // `clock` must outlive the loop.
  explicit TEventLoop(const TClock* clock = SystemClock());
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  const TClock* Clock() const { return clock_; }

  // Queues a task for the loop's thread. Any thread.
  void Post(std::function<void()> task);
  // Runs posted tasks and timer events on the calling thread until
  // Terminate() has been called (also when that happened before Run).
  void Run();
  // Ends Run() after the task or event under way. Any thread.
  void Terminate();
  bool Terminated() const;
  // Runs the posted tasks and the timer events due at the clock's present
  // time, then returns without waiting.
  void ProcessMessages();

  // Receives the message of an exception that leaves a task or a timer
  // event; the loop goes on. Set before Run().
  std::function<void(const std::string& message)> OnException;

 private:
  friend class TTimer;

  // Runs one task or one due timer event; false when nothing was due.
  // `lock` holds mutex_ on entry and on return.
  bool RunOne(std::unique_lock<std::mutex>& lock);
  void Guarded(const std::function<void()>& action);

  const TClock* clock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;  // Guarded by mutex_
  std::set<TTimer*> timers_;                 // Guarded by mutex_
  bool terminated_ = false;                  // Guarded by mutex_
};

// A timer of one loop. Enabled, Interval and OnTimer may be set from any
// thread; the events run on the loop's thread. Destroy a timer on the loop's
// thread or while the loop is not running.
class TTimer : public TObject {
 public:
  explicit TTimer(TEventLoop* loop);
  ~TTimer() override;
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const;
  // Arms or disarms the timer; arming starts a new interval. Does nothing
  // when `value` is the present state.
  void SetEnabled(bool value);
  uint32_t Interval() const;
  // A new interval restarts an armed timer; 0 raises no events.
  void SetInterval(uint32_t milliseconds);
  // Set before the timer is armed.
  std::function<void(TObject* Sender)> OnTimer;

 private:
  friend class TEventLoop;
  TEventLoop* loop_;
  bool enabled_ = true;        // Guarded by loop_->mutex_
  uint32_t interval_ = 1000;   // Guarded by loop_->mutex_
  TTimePoint due_{};           // Guarded by loop_->mutex_
};

#endif  // VELTRIN_PLATFORM_SVC_EVENT_LOOP_H_
