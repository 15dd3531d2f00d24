// The daemon's event loop on its own, with a fake clock for the timers and
// pipes for the descriptors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/headless/EventLoop.h"

namespace {

using namespace std::chrono_literals;
using Clock = EventLoop::Clock;

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  void Ready() const { EXPECT_EQ(::write(write, "x", 1), 1); }
  int read = -1;
  int write = -1;
};

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { loop_.SetNowFunction([this] { return now_; }); }
  // One turn that waits for nothing.
  void Turn() { loop_.RunOnce(now_); }

  EventLoop loop_;
  Clock::time_point now_ = Clock::now();
  std::vector<std::string> ran_;
};

TEST_F(EventLoopTest, TimersRunInDueOrderAndALateOneIsNotMadeUp) {
  const Clock::time_point start = now_;
  loop_.AddTimer(start + 30ms, 0ms, [this](Clock::time_point) { ran_.push_back("once@30"); });
  loop_.AddTimer(start + 250ms, 250ms, [this](Clock::time_point) { ran_.push_back("tick"); });
  loop_.AddTimer(start + 10ms, 0ms, [this](Clock::time_point) { ran_.push_back("once@10"); });
  loop_.AddTimer(start + 250ms, 250ms, [this](Clock::time_point) { ran_.push_back("after-tick"); });
  now_ = start + 20ms;
  Turn();
  EXPECT_EQ(ran_, (std::vector<std::string>{"once@10"}));
  // A turn that overran by more than two periods: each timer runs once,
  // equal due times in the order they were added.
  now_ = start + 900ms;
  Turn();
  EXPECT_EQ(ran_, (std::vector<std::string>{"once@10", "once@30", "tick", "after-tick"}));
  // Next due one period after that turn, not at 500 and 750.
  ran_.clear();
  now_ = start + 1149ms;
  Turn();
  EXPECT_TRUE(ran_.empty());
  now_ = start + 1150ms;
  Turn();
  EXPECT_EQ(ran_, (std::vector<std::string>{"tick", "after-tick"}));
}

TEST_F(EventLoopTest, TimersMovedOrCancelledByAnEarlierCallbackWaitOrGo) {
  EventLoop::Id later = 0, gone = 0;
  loop_.AddTimer(now_, 0ms, [&](Clock::time_point now) {
    ran_.push_back("first");
    loop_.MoveTimer(later, now + 100ms);
    loop_.CancelTimer(gone);
  });
  later = loop_.AddTimer(now_, 0ms, [this](Clock::time_point) { ran_.push_back("later"); });
  gone = loop_.AddTimer(now_, 0ms, [this](Clock::time_point) { ran_.push_back("gone"); });
  Turn();
  EXPECT_EQ(ran_, (std::vector<std::string>{"first"}));
  now_ += 100ms;
  Turn();
  EXPECT_EQ(ran_, (std::vector<std::string>{"first", "later"}));
}

TEST_F(EventLoopTest, ACallbackUnregistersItselfAndAnother) {
  Pipe a, b;
  EventLoop::Id idA = 0, idB = 0;
  idA = loop_.WatchFd(a.read, POLLIN, [&](short) {
    ran_.push_back("a");
    loop_.Unwatch(idA);
    loop_.Unwatch(idB);
  });
  idB = loop_.WatchFd(b.read, POLLIN, [this](short) { ran_.push_back("b"); });
  a.Ready();
  b.Ready();
  Turn();
  Turn();
  EXPECT_EQ(ran_, (std::vector<std::string>{"a"})) << "b was ready, but unregistered before its turn";
}

// A callback unregisters and closes another descriptor that was ready in
// the same turn, and a new one takes its number at once: neither the old
// watch nor the new one hears of that turn's readiness.
TEST_F(EventLoopTest, ADescriptorClosedInACallbackAndItsNumberReused) {
  Pipe first;
  auto second = std::make_unique<Pipe>();
  std::unique_ptr<Pipe> reused;
  EventLoop::Id secondId = 0;
  loop_.WatchFd(first.read, POLLIN, [&](short) {
    if (reused) return;
    ran_.push_back("first");
    loop_.Unwatch(secondId);
    const int number = second->read;
    second.reset();
    reused = std::make_unique<Pipe>();
    EXPECT_EQ(reused->read, number);
    loop_.WatchFd(reused->read, POLLIN, [this](short) { ran_.push_back("reused"); });
  });
  secondId = loop_.WatchFd(second->read, POLLIN, [this](short) { ran_.push_back("second"); });
  first.Ready();
  second->Ready();
  Turn();
  EXPECT_EQ(ran_, (std::vector<std::string>{"first"}));
  reused->Ready();
  Turn();
  EXPECT_EQ(ran_, (std::vector<std::string>{"first", "reused"}));
}

TEST_F(EventLoopTest, StopEndsTheTurnAndRun) {
  Pipe a, b;
  loop_.WatchFd(a.read, POLLIN, [this](short) {
    ran_.push_back("a");
    loop_.Stop();
  });
  loop_.WatchFd(b.read, POLLIN, [this](short) { ran_.push_back("b"); });
  loop_.AddCheck([this] { ran_.push_back("check"); });
  loop_.AddTimer(now_, 0ms, [this](Clock::time_point) { ran_.push_back("timer"); });
  a.Ready();
  b.Ready();
  loop_.Run();
  EXPECT_EQ(ran_, (std::vector<std::string>{"a"}));
}

// The poll waits for the earliest of the deadline, a timer and a prepare
// hook's wish, and no longer (real clock: bounded waits only).
TEST(EventLoopWait, APrepareHookShortensThePoll) {
  EventLoop loop;
  bool checked = false;
  loop.AddPrepare([] { return std::optional(Clock::now() + 5ms); });
  loop.AddCheck([&] { checked = true; });
  const auto start = Clock::now();
  loop.RunOnce(start + 10s);
  EXPECT_TRUE(checked);
  EXPECT_LT(Clock::now() - start, 5s);
}

}  // namespace
