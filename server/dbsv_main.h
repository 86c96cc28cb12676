// The agent's process shell: start-up, signals, and the option values.
//
// dbsv_main brings the process up in a fixed order (signal mask, locale,
// command line, settings, log, signal thread, method table, transports on the
// sockets the broker handed over) and leaves the main thread in the RPC select
// loop. Every end of the process after that goes through dbsv_Shutdown
// (runtime/exit.h).
//
// Signals: INT, TERM, QUIT and HUP are blocked in every thread from the first
// instruction of dbsv_main (threads inherit the mask) and taken by one signal
// thread with sigwait, which runs dbsv_OnSignal / dbsv_OnSIGHUP. So logging,
// the shutdown hook and the exit never run inside an asynchronous handler.
// SIGPIPE is ignored: a write to a client that has gone fails and ends only
// that connection.
#pragma once

#include <atomic>

#include "server/drv.h"

namespace vnh {

// Option values from the command line; written once by the parser at
// start-up, read-only afterwards.
struct DbsvOptions {
  int noautocommit = 0;            // C: autocommit off by default
  int maxrows = 0;                 // m: maximum rows to fetch
  const char* initsql = nullptr;   // i: SQL file run for every connection
  int jetfix = 0;                  // j: compatibility features
  int norowsetlimit = 0;           // r: no rowset size limit
  int loglevel = -1;               // l: level of the log file; -1: no log file
  const char* logfile = nullptr;   // L: log file path (set to the default when one is used)
  int debug = 0;                   // d: standard error as a log destination too
  const char* internal = nullptr;  // the broker's socket list
};
extern DbsvOptions dbsv_options;

// The driver descriptor of the process.
extern DRV_Descriptor dbsv_descriptor;

// Called by the signal thread with the signal number of INT, TERM or QUIT: 1
// keeps the agent running, anything else lets it shut down with status 0.
// Set by the driver's connect; null until then.
using ShutdownHookFn = int (*)(int signal_number);
extern std::atomic<ShutdownHookFn> dbsv_shutdown_hook;

// Socket list used when `internal` is given empty.
inline constexpr const char* kDefaultSocketList = "tcp=3,udp=4";

// The executable's main; never returns.
[[noreturn]] void dbsv_main(int argc, char** argv);

// Start-up steps of dbsv_main: the log destinations by the options; the
// signal thread and the signal dispositions.
void dbsv_LogInit();
void dbsv_SetSignals();

// What the signal thread does for each signal taken.
void dbsv_OnSignal(int signal_number);
void dbsv_OnSIGHUP(int signal_number);

}  // namespace vnh
