// The one orderly way out of the process.
//
// dbsv_Shutdown ignores SIGHUP, logs "server shutting down" at DEBUG, flushes
// every log destination and ends the process with _exit(status). Connection
// threads may still run at that moment: no destructor of a process-wide
// object and no atexit handler runs, so none can pull memory from under them.
// It lives in the runtime because the allocators end the process through it.
#pragma once

namespace vnh {

[[noreturn]] void dbsv_Shutdown(int status);

// Flush the log destinations and standard streams, then _exit(status). The
// exits before the log is open (usage text) use it directly.
[[noreturn]] void exit_now(int status);

}  // namespace vnh
