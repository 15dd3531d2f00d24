// LowerThreadPriority: the game's thread must never wait for a core behind
// work that can wait (a picture for the map page, a password hash, the save's
// child writing and compressing). Every such thread, and the save's child
// process, calls this once at its start.
#pragma once

// How far the calling thread could be lowered.
enum class ThreadPriority {
  kIdle,     // SCHED_IDLE: runs only where no normal thread wants the core,
             // and gives the core up at once when one wakes
  kNice,     // SCHED_IDLE was refused; nice 19 instead
  kUnchanged,  // both were refused; the thread runs as it was
};

// Lowers the calling thread only (not its process, not other threads);
// threads it creates afterwards inherit the lowering. Never fails: a refusal
// (a sandbox that filters the calls) leaves the thread as it was, which is
// what the result says. Makes system calls only, allocates nothing: usable
// in a child made by fork(2) of a multi-threaded process.
ThreadPriority LowerThreadPriority();
