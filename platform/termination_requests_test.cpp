#include "platform/termination_requests.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

// Waits for the catcher's wake, as an event loop would.
bool Woken(const TerminationRequestCatcher& catcher, int timeoutMs) {
  pollfd entry{catcher.WakeDescriptor(), POLLIN, 0};
  return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN);
}

TEST(TerminationRequestsTest, EachSignalIsNotedAsItsRequestAndWakesTheLoop) {
  const std::pair<int, TerminationRequest> cases[] = {
      {SIGINT, TerminationRequest::Interrupt},
      {SIGTERM, TerminationRequest::Terminate},
      {SIGHUP, TerminationRequest::HangUp},
  };
  for (auto [signal, request] : cases) {
    TerminationRequestCatcher catcher({request});
    ASSERT_TRUE(catcher.Catching());
    EXPECT_EQ(FirstTerminationRequest(), TerminationRequest::None);
    EXPECT_FALSE(Woken(catcher, 0));
    // Sent to the process, as kill or a logout sends it; the program goes on.
    ASSERT_EQ(::kill(::getpid(), signal), 0);
    ASSERT_TRUE(Woken(catcher, 5000)) << "signal " << signal;
    EXPECT_EQ(FirstTerminationRequest(), request);
    EXPECT_EQ(TerminationRequestCount(), 1);
    catcher.ClearWake();
    EXPECT_FALSE(Woken(catcher, 0)) << "the wake waits for the next request";
  }
}

TEST(TerminationRequestsTest, TheFirstRequestStaysAndASecondIsCounted) {
  TerminationRequestCatcher catcher({TerminationRequest::Interrupt, TerminationRequest::Terminate});
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(Woken(catcher, 5000));
  catcher.ClearWake();
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  ASSERT_TRUE(Woken(catcher, 5000));
  EXPECT_EQ(FirstTerminationRequest(), TerminationRequest::Terminate);
  EXPECT_EQ(TerminationRequestCount(), 2);
}

std::atomic<int> ownHandlerCalls{0};
void OwnHandler(int) { ownHandlerCalls.fetch_add(1); }

TEST(TerminationRequestsTest, WhatTheSignalsDidBeforeComesBackAndOthersAreLeftAlone) {
  struct sigaction own {}, ignore {}, savedInt {}, savedHup {};
  own.sa_handler = OwnHandler;
  sigemptyset(&own.sa_mask);
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGINT, &own, &savedInt), 0);
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &savedHup), 0);

  struct sigaction now {};
  {
    TerminationRequestCatcher catcher({TerminationRequest::Interrupt});
    ::sigaction(SIGINT, nullptr, &now);
    EXPECT_NE(now.sa_handler, OwnHandler);
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << "a request not named is not caught";
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_TRUE(Woken(catcher, 5000));
    EXPECT_EQ(ownHandlerCalls.load(), 0);
  }
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, OwnHandler);
  ::sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  EXPECT_EQ(ownHandlerCalls.load(), 1) << "the signal reaches the handler it had before";

  TerminationRequestCatcher next({TerminationRequest::Interrupt});
  EXPECT_EQ(FirstTerminationRequest(), TerminationRequest::None) << "a new catcher starts clear";
  EXPECT_EQ(TerminationRequestCount(), 0);

  ::sigaction(SIGINT, &savedInt, nullptr);
  ::sigaction(SIGHUP, &savedHup, nullptr);
}

// A question waiting on the terminal must not outlive Ctrl-C: the read ends.
TEST(TerminationRequestsTest, AWaitingReadEndsWithTheRequest) {
  TerminationRequestCatcher catcher({TerminationRequest::Interrupt});
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const pthread_t reader = ::pthread_self();
  std::atomic<bool> readEnded{false};
  // Aimed at the reading thread until its read has ended: a signal may land just before the read.
  std::thread interrupter([&] {
    while (!readEnded.load()) {
      ::pthread_kill(reader, SIGINT);
      pollfd none{-1, 0, 0};
      ::poll(&none, 1, 20);
    }
  });
  char byte;
  const ssize_t n = ::read(input[0], &byte, 1);
  const int error = errno;
  readEnded = true;
  interrupter.join();
  EXPECT_EQ(n, -1);
  EXPECT_EQ(error, EINTR);
  EXPECT_EQ(FirstTerminationRequest(), TerminationRequest::Interrupt);
  ::close(input[0]);
  ::close(input[1]);
}

}  // namespace
