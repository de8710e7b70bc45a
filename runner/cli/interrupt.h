// Ctrl-C and termination requests. The first one asks the running command to stop cleanly:
// it stops at the next frame and removes what it had begun to write. A second one ends the
// process at once.
#pragma once

namespace velmo {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP.
void CatchInterrupts();

// True once a request to stop has arrived.
bool Interrupted();

// The exit code of a command stopped by a request (128 + the signal, as shells report it).
int InterruptedExitCode();

}  // namespace velmo
