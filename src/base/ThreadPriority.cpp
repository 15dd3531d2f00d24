#include "base/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

ThreadPriority LowerThreadPriority() {
  // On Linux both calls with the caller's own id act on the calling thread.
  const sched_param none{};
  if (::sched_setscheduler(0, SCHED_IDLE, &none) == 0) return ThreadPriority::kIdle;
  // Raising the nice value is always allowed; only a filter can refuse it.
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19) == 0) return ThreadPriority::kNice;
  return ThreadPriority::kUnchanged;
}
