// Ctrl-C and termination requests. The first one asks the running command to stop cleanly:
// it stops at the next frame and removes what it had begun to write. A second one ends the
// process at once.
#pragma once

#include <functional>

namespace velmo {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP.
void CatchInterrupts();

// True once a request to stop has arrived.
bool Interrupted();

// The exit code of a command stopped by a request (128 + the signal, as shells report it).
int InterruptedExitCode();

// Runs `work` on a thread called `name` and waits for it. `work` must be something that cannot
// stop part-way and writes nothing (such as detection): a request to stop while it runs ends
// the process within a few hundredths of a second with the interrupted exit code, after saying
// so. An exception from `work` is rethrown here.
void RunUnlessInterrupted(const char* name, const std::function<void()>& work);

}  // namespace velmo
