#include "cli/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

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

void RunUnlessInterrupted(const char* name, const std::function<void()>& work) {
  std::packaged_task<void()> task([&] {
    pthread_setname_np(pthread_self(), name);
    work();
  });
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (!Interrupted()) continue;
    // The work holds no file and cannot be told to stop, so the process ends around it.
    std::fprintf(stderr, "velmo: interrupted\n");
    std::fflush(stderr);
    std::_Exit(InterruptedExitCode());
  }
  thread.join();
  done.get();
}

}  // namespace velmo
