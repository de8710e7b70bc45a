#include "cli/interrupt.h"

#include <signal.h>

#include <atomic>

namespace velmo {

namespace {

std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler stores into it");

void OnSignal(int signal) { caught.store(signal); }

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // the second request gets the default: the process ends
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool Interrupted() { return caught.load() != 0; }

int InterruptedExitCode() { return 128 + caught.load(); }

}  // namespace velmo
