#include "base/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

ThreadPriority LowerThreadPriority() {
  // On Linux, PRIO_PROCESS with a thread's id, and sched_setscheduler with
  // id 0, act on the calling thread alone. Raising the nice value and
  // moving to SCHED_BATCH are always allowed; only a filter can refuse them.
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice) != 0)
    return ThreadPriority::kUnchanged;
  // The policy change keeps the nice value just set.
  const sched_param none{};
  if (::sched_setscheduler(0, SCHED_BATCH, &none) != 0) return ThreadPriority::kNiceOnly;
  return ThreadPriority::kLowered;
}
