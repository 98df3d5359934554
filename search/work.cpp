/*
 * Sorts a process's wait status by the signal that ended it.
 */
#include "search/work.h"

#include <signal.h>
#include <sys/wait.h>

death_kind kind_of_death(int status) {
  // Even an exit with code 0 counts as a crash.
  if (!WIFSIGNALED(status)) return death_kind::crash;
  switch (WTERMSIG(status)) {
    case SIGKILL:
    case SIGTERM:
    case SIGHUP:
    case SIGINT: return death_kind::sent;
    default: return death_kind::crash;
  }
}
