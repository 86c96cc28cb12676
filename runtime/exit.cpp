// The process exit: log, flush, _exit.
#include "runtime/exit.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "runtime/log.h"

namespace vnh {

void dbsv_Shutdown(int status) {
  signal(SIGHUP, SIG_IGN);
  VNH_LOG(kLogDebug, "server shutting down");
  exit_now(status);
}

void exit_now(int status) {
  log_flush_all();
  fflush(stdout);
  _exit(status);
}

}  // namespace vnh
