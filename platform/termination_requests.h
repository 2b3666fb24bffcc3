#pragma once
// Requests from outside to end the program: Ctrl-C (SIGINT), kill (SIGTERM), a terminal that goes
// away or a logout (SIGHUP). While a TerminationRequestCatcher lives, the requests it catches no
// longer end the program at once: they are noted, and the program ends in its own time, after it
// has stopped its job or stored its settings. A call that waits (a question read from the terminal)
// ends with EINTR when a request comes. One catcher at a time: signals belong to the process.
#include <initializer_list>

enum class TerminationRequest { None, Interrupt, Terminate, HangUp };

class TerminationRequestCatcher {
 public:
  // Starts with no request noted and catches the requests named. Catches nothing when the system
  // gives no pipe for the wake (out of descriptors): the requests then end the program as before.
  explicit TerminationRequestCatcher(std::initializer_list<TerminationRequest> caught);
  // Puts back what the signals did before.
  ~TerminationRequestCatcher();
  TerminationRequestCatcher(const TerminationRequestCatcher&) = delete;
  TerminationRequestCatcher& operator=(const TerminationRequestCatcher&) = delete;

  bool Catching() const { return wakeRead_ >= 0; }
  // Turns readable with each request, for an event loop to wait on; -1 when not catching.
  int WakeDescriptor() const { return wakeRead_; }
  // Empties the wake descriptor, so that it waits for the next request.
  void ClearWake();

 private:
  int wakeRead_ = -1;
};

// The first request the living catcher noted (or the last catcher, after it ended); None while none
// came. Safe to ask from any thread.
TerminationRequest FirstTerminationRequest();
// How many requests came: a second one tells that the person insists.
int TerminationRequestCount();
