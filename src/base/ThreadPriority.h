// LowerThreadPriority: the game's thread must never wait for a core behind
// work that can wait (a picture for the map page, a password hash, the save's
// child writing and compressing). Every such thread, and the save's child
// process, calls this once at its start.
#pragma once

// The nice value of work that can wait. Under contention it keeps about a
// quarter of a core that other normal processes contend for. SCHED_IDLE or
// nice 19 would give way further, but on a host whose cores are never idle
// (other worlds, other services) they starve: logins wait for seconds and a
// save, the stop's last one included, may not finish before the service
// manager's time-out.
inline constexpr int kBackgroundNice = 5;

// Whether the calling thread could be lowered.
enum class ThreadPriority {
  kLowered,    // it runs at kBackgroundNice as SCHED_BATCH
  kNiceOnly,   // the policy was refused: kBackgroundNice alone
  kUnchanged,  // refused (a sandbox that filters the calls); it runs as it was
};

// Lowers the calling thread only (not its process, not other threads);
// threads it creates afterwards inherit the lowering. Besides the nice
// value the thread becomes SCHED_BATCH: its wake-ups never preempt a running
// normal thread (a nice value alone only makes that rarer, and a picture
// woken in the middle of a tick would hold the tick up by up to a slice),
// while its share of a contended core stays that of its nice value.
// Never fails: a refusal leaves the thread as it was, which is what the
// result says. Makes system calls only, allocates nothing: usable in a child
// made by fork(2) of a multi-threaded process.
ThreadPriority LowerThreadPriority();
