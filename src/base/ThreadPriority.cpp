#include "base/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

ThreadPriority LowerThreadPriority() {
  // On Linux, PRIO_PROCESS with a thread's id acts on that thread alone.
  // Raising the nice value is always allowed; only a filter can refuse it.
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice) == 0) return ThreadPriority::kLowered;
  return ThreadPriority::kUnchanged;
}
