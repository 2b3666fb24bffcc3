#include "platform/termination_requests.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <iterator>

namespace {

// The handler may run on any thread and may only touch lock-free atomics.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> firstRequest{static_cast<int>(TerminationRequest::None)};
std::atomic<int> requestCount{0};
std::atomic<int> wakeWrite{-1};

struct CaughtSignal {
  TerminationRequest request;
  int signal;
};
constexpr CaughtSignal kSignals[] = {
    {TerminationRequest::Interrupt, SIGINT},
    {TerminationRequest::Terminate, SIGTERM},
    {TerminationRequest::HangUp, SIGHUP},
};
constexpr int kSignalCount = static_cast<int>(std::size(kSignals));

// What each signal did before the catcher; caught[i] tells which ones it took over.
struct sigaction previousActions[kSignalCount];
bool caught[kSignalCount];

void NoteRequest(int signal) {
  const int savedErrno = errno;
  for (const CaughtSignal& entry : kSignals) {
    if (entry.signal != signal) continue;
    int none = static_cast<int>(TerminationRequest::None);
    firstRequest.compare_exchange_strong(none, static_cast<int>(entry.request));
  }
  if (requestCount.load() < INT_MAX) requestCount.fetch_add(1);
  const int wake = wakeWrite.load();
  const char byte = 1;
  // A full pipe already wakes the reader.
  if (wake >= 0) (void)!::write(wake, &byte, 1);
  errno = savedErrno;
}

}  // namespace

TerminationRequestCatcher::TerminationRequestCatcher(std::initializer_list<TerminationRequest> requests) {
  firstRequest = static_cast<int>(TerminationRequest::None);
  requestCount = 0;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wakeRead_ = wake[0];
  wakeWrite = wake[1];
  struct sigaction action {};
  action.sa_handler = NoteRequest;
  sigemptyset(&action.sa_mask);  // and no SA_RESTART: a wait for the person ends with the request
  for (int i = 0; i < kSignalCount; ++i) {
    caught[i] = false;
    for (TerminationRequest request : requests) {
      if (request == kSignals[i].request && !caught[i]) {
        caught[i] = ::sigaction(kSignals[i].signal, &action, &previousActions[i]) == 0;
      }
    }
  }
}

TerminationRequestCatcher::~TerminationRequestCatcher() {
  if (wakeRead_ < 0) return;
  for (int i = 0; i < kSignalCount; ++i) {
    if (caught[i]) ::sigaction(kSignals[i].signal, &previousActions[i], nullptr);
    caught[i] = false;
  }
  ::close(wakeWrite.exchange(-1));
  ::close(wakeRead_);
}

void TerminationRequestCatcher::ClearWake() {
  char bytes[64];
  if (wakeRead_ < 0) return;
  while (::read(wakeRead_, bytes, sizeof bytes) > 0) {
  }
}

TerminationRequest FirstTerminationRequest() { return static_cast<TerminationRequest>(firstRequest.load()); }

int TerminationRequestCount() { return requestCount.load(); }
