// How the CPU session uses the machine: one network run at a time, on every hardware thread,
// whose threads sleep when they have nothing to do.
//
// Measured on two cores at 1920x1080 with the rife-like timing model (medians of 3 to 4
// runs, load average about 4 from other work, threads spinning): one run with 2 intra-op threads took 7.0 and
// 7.7 s; two runs at once with 1 thread each took 11.3 and 12.4 s each (5.7 and 6.2 s per
// in-between), 0 to 35 % more in-betweens per second, for twice the wait for each one and
// 0.6 GB more memory (1.78 GB against 1.17 GB); two runs at once with 2 threads each took
// 16.1 s each (oversubscribed). Without the runtime's memory arena a run took 21.2 s, with
// the arena shrunk after every run 11.0 s: the arena stays.
//
// The figures depend on what else runs: on a quiet machine one run with 2 threads took 2.8 s
// against 4.8 s with the count left to the runtime (which there ran as 1 thread does); with the cores busy with other work
// (load average 5) 1 thread took 5.7 and 6.8 s, 2 spinning threads 7.7 and 9.0 s, 2 threads
// that sleep when idle 6.9 and 7.4 s. The threads do not spin: the host's own threads (and
// the other render threads) need the cores between the network's parallel parts.
#pragma once

#include <cstdint>

namespace speed {

struct RunPolicy {
  int32_t intraOpThreads = 1;  // threads of one run, the caller's included
  bool spinning = false;       // its threads spin while waiting for work
};

// The policy for a machine with `cores` hardware threads (0 when unknown counts as 1).
RunPolicy ChooseRunPolicy(uint32_t cores);

}  // namespace speed
