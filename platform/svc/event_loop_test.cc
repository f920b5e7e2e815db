/*
 * Tests timers and the loop in two ways. The fixture moves a manual clock and calls
 * ProcessMessages(), so its events fall at exact milliseconds and nothing waits. The remaining
 * tests run a loop on the system clock and rely on Terminate() to end Run().
 */
#include "platform/svc/event_loop.h"

#include <stdexcept>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace {

using std::chrono::milliseconds;

// A loop on a manual clock with one timer that writes "<ms>;" for each event.
class TimerTest : public ::testing::Test {
 protected:
  TimerTest() : loop_(&clock_), timer_(&loop_) {
    // A new timer is armed from construction; disarming it lets each test choose where its first
    // interval starts.
    timer_.SetEnabled(false);
    timer_.OnTimer = [this](TObject* sender) {
      EXPECT_EQ(sender, &timer_);
      events_ += std::to_string(elapsed_) + ";";
    };
  }
  void Advance(int ms) {
    clock_.Advance(milliseconds(ms));
    // Counted before the events run, because the handler writes this sum.
    elapsed_ += ms;
    loop_.ProcessMessages();
  }

  // The order of these members matters: the loop needs the clock and the timer needs the loop, and
  // destruction runs in reverse.
  TManualClock clock_;
  TEventLoop loop_;
  TTimer timer_;
  int elapsed_ = 0;
  std::string events_;
};

TEST_F(TimerTest, ArmingAnArmedTimerDoesNotPostponeIt) {
  timer_.SetInterval(60000);
  timer_.OnTimer = [this](TObject*) {
    timer_.SetEnabled(false);
    events_ += std::to_string(elapsed_) + ";";
  };
  timer_.SetEnabled(true);
  Advance(10000);
  timer_.SetEnabled(true);  // a second change 10 s later
  // 10000 + 49999 = 59999, one millisecond before the due time set by the first arming.
  Advance(49999);
  EXPECT_EQ(events_, "");
  Advance(1);
  EXPECT_EQ(events_, "60000;");
  Advance(120000);
  EXPECT_EQ(events_, "60000;");
  timer_.SetEnabled(true);  // the next arming starts a new interval
  // The timer was armed again at 180000, so its event falls at 240000.
  Advance(60000);
  EXPECT_EQ(events_, "60000;240000;");
}

TEST_F(TimerTest, RaisesEventsEveryIntervalWhileArmed) {
  timer_.SetInterval(100);
  timer_.SetEnabled(true);
  Advance(100);
  Advance(50);
  Advance(50);
  timer_.SetEnabled(false);
  Advance(500);
  EXPECT_EQ(events_, "100;200;");
}

TEST_F(TimerTest, NewIntervalRestartsAndZeroStops) {
  timer_.SetInterval(100);
  timer_.SetEnabled(true);
  Advance(80);
  timer_.SetInterval(100);  // the same value changes nothing
  Advance(20);
  // Restarts the timer at 100, so the next event is due at 150: nothing at 140, one after the
  // further 10 ms.
  timer_.SetInterval(50);
  Advance(40);
  Advance(10);
  timer_.SetInterval(0);
  Advance(1000);
  EXPECT_EQ(events_, "100;150;");
}

TEST_F(TimerTest, ExceptionsGoToTheHandlerAndTheLoopGoesOn) {
  std::string reported;
  loop_.OnException = [&](const std::string& message) { reported += message + ";"; };
  timer_.SetInterval(10);
  timer_.OnTimer = [](TObject*) { throw std::runtime_error("Cannot create file /x"); };
  // Tasks run before due timers, so this report comes ahead of the timer's.
  loop_.Post([] { throw 42; });
  timer_.SetEnabled(true);
  clock_.Advance(milliseconds(10));
  loop_.ProcessMessages();
  EXPECT_EQ(reported, "Unknown exception.;Cannot create file /x;");
}

TEST(EventLoopTest, RunsPostedTasksInOrderAndEndsOnTerminate) {
  TEventLoop loop;
  std::string order;
  loop.Post([&] { order += "a"; });
  loop.Post([&] { order += "b"; });
  loop.Post([&] { loop.Terminate(); });
  // Stays in the queue, because Run() checks for termination before it takes each further task.
  loop.Post([&] { order += "never"; });
  loop.Run();
  EXPECT_EQ(order, "ab");
}

TEST(EventLoopTest, TimerEventsRunOnTheLoopThread) {
  TEventLoop loop;
  TTimer timer(&loop);
  timer.SetInterval(5);
  std::thread::id event_thread;
  timer.OnTimer = [&](TObject*) {
    event_thread = std::this_thread::get_id();
    timer.SetEnabled(false);
    loop.Terminate();
  };
  std::thread other([&] { timer.SetEnabled(true); });  // armed from another thread
  other.join();
  loop.Run();
  EXPECT_EQ(event_thread, std::this_thread::get_id());
}

TEST(EventLoopTest, TerminateBeforeRunReturnsAtOnce) {
  TEventLoop loop;
  loop.Terminate();
  loop.Run();
  EXPECT_TRUE(loop.Terminated());
}

}  // namespace
