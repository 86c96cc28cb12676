// Start-up, the signal thread and the transports of the agent.
//
// Groups, in order: process-wide state; signals; log destinations; transports;
// dbsv_main (the start-up sequence, numbered as it runs).
#include "server/dbsv_main.h"

#include <malloc.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "rpc/svc.h"
#include "runtime/exit.h"
#include "runtime/i18n.h"
#include "runtime/log.h"
#include "runtime/options.h"
#include "runtime/strutil.h"
#include "runtime/thread.h"
#include "runtime/utalloc.h"
#include "server/dbsv_client.h"
#include "server/dbsv_code.h"
#include "server/vas.h"

namespace vnh {

namespace {

const OptionRow kAgentOptions[] = {
    {"noautocommit", 'C', kOptFlag, &dbsv_options.noautocommit, "turn autocommit off by default"},
    {"maxrows", 'm', kOptNumber2, &dbsv_options.maxrows, "maximum allowed rows to fetch"},
    {"initsql", 'i', kOptString, &dbsv_options.initsql,
     "execute SQL from this file for every connection made"},
    {"jetfix", 'j', kOptFlag, &dbsv_options.jetfix, "Jet Engine Compatibility Features"},
    {"norowsetlimit", 'r', kOptFlag, &dbsv_options.norowsetlimit, "turn off rowset size limit"},
    {"loglevel", 'l', kOptNumber, &dbsv_options.loglevel, "log level"},
    {"logfile", 'L', kOptString, &dbsv_options.logfile, "log file"},
    {"debug", 'd', kOptFlag, &dbsv_options.debug, "debug mode"},
    {kHiddenOption, 0, kOptString, &dbsv_options.internal, ""},
    {nullptr, 0, 0, nullptr, nullptr},
};

constexpr const char* kAgentTitle = "vnhagent: database agent";

// Largest send or receive size of a TCP connection's record stream; the
// settings file cannot ask for more per connection.
constexpr uint32_t kMaxStreamSize = 1u << 20;

// ---- signals ---------------------------------------------------------------

sigset_t shutdown_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGHUP);
  return set;
}

// Id of the signal thread; set once before the signals are installed.
std::atomic<pthread_t> signal_thread_id{0};

// The installed disposition of the shutdown signals. They are blocked in every
// thread, so this runs only if some thread has unblocked them: the signal is
// handed on to the signal thread (pthread_kill is async-signal-safe).
void forward_to_signal_thread(int signal_number) {
  pthread_t target = signal_thread_id.load();
  if (target != 0) pthread_kill(target, signal_number);
}

void set_disposition(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void install(int signal_number) {
  set_disposition(signal_number, forward_to_signal_thread);
}

// Takes the shutdown signals one at a time. A signal whose disposition is
// "ignore" when it arrives is discarded by the system, as while a handler of
// the same signal runs.
int signal_thread(void* /*argument*/) {
  const sigset_t set = shutdown_signals();
  for (;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    if (signal_number == SIGHUP) {
      dbsv_OnSIGHUP(signal_number);
    } else {
      dbsv_OnSignal(signal_number);
    }
  }
}

// ---- log destinations --------------------------------------------------------

// Kept as the `logfile` value when the default name is used.
char default_log_path[64];

void open_log_file() {
  if (dbsv_options.logfile == nullptr) {
    snprintf(default_log_path, sizeof default_log_path, "/tmp/%s.%u.log",
             prog_name != nullptr ? prog_name : "", static_cast<unsigned>(getpid()));
    dbsv_options.logfile = default_log_path;
  }
  FILE* file = fopen(dbsv_options.logfile, "a");
  if (file == nullptr) return;  // skipped without a message
  setvbuf(file, nullptr, _IONBF, 0);
  if (log_open_fp(file, dbsv_options.loglevel, kLogSelectAll, kLogDateHeader | kLogTimeStamp) ==
      nullptr) {
    fclose(file);
  }
}

// ---- transports ----------------------------------------------------------------

// A descriptor number: non-negative decimal digits only, and one the select
// loop can watch. -1 for anything else.
int parse_descriptor(const char* text) {
  if (text[0] == '\0') return -1;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    if (value >= FD_SETSIZE) return -1;
  }
  if (value >= getdtablesize()) return -1;
  return static_cast<int>(value);
}

uint32_t stream_size_setting(int code) {
  uint32_t size = 0;
  (void)vas_get(code, &size, kVasNumber, sizeof size);  // (void): a valid request
  if (size > kMaxStreamSize) {
    VNH_LOG(kLogWarning, "setting 0x%x of %u capped at %u", static_cast<unsigned>(code), size,
            kMaxStreamSize);
    size = kMaxStreamSize;
  }
  return size;
}

[[noreturn]] void install_failed(const char* item) {
  VNH_LOG(kLogError, "unable to install %s protocol (%m)", item);
  VNH_LOG(kLogError, "svc_install() failed");
  dbsv_Shutdown(1);
}

// The transport of one socket-list item, or null (logged as the item fails).
SVCXPRT* create_transport(const char* item, uint32_t send_size, uint32_t recv_size) {
  SVCXPRT* xprt = nullptr;
  const bool udp = strncmp(item, "udp=", 4) == 0;
  const bool tcp = strncmp(item, "tcp=", 4) == 0;
  const int fd = (udp || tcp) ? parse_descriptor(item + 4) : -1;
  if (fd < 0) {
    errno = EINVAL;
  } else if (udp) {
    xprt = svcudp_create(fd);
  } else {
    xprt = svctcp_create(fd, send_size, recv_size);
    if (xprt == nullptr) {
      VNH_LOG(kLogDebug, "xprt == NULL(1), sock=%d, sendsz=%d, recvsz=%d", fd,
              static_cast<int>(send_size), static_cast<int>(recv_size));
    } else if (dbsv_descriptor.flags & kDrvThreaded) {
      (void)SVC_CONTROL(xprt, SVCCTL_SET_THREADED, nullptr);  // (void): always succeeds
    }
  }
  if (xprt == nullptr) VNH_LOG(kLogDebug, "xprt == NULL(2)");
  return xprt;
}

void install_transports() {
  const char* list = dbsv_options.internal;
  if (list_count(list) == 0) list = kDefaultSocketList;
  const uint32_t send_size = stream_size_setting(kVasSendSize);
  const uint32_t recv_size = stream_size_setting(kVasReceiveSize);
  const int count = list_count(list);
  // The datagram transports start serving once every transport is
  // registered: the registry does not change after that.
  auto** datagrams =
      static_cast<SVCXPRT**>(s_alloc(static_cast<size_t>(count) + 1, sizeof(SVCXPRT*)));
  int n_datagrams = 0;
  for (int i = 1; i <= count; ++i) {
    char* item = list_item(list, i);
    if (item == nullptr) item = s_strdup("");  // only when memory ran out
    SVCXPRT* xprt = create_transport(item, send_size, recv_size);
    if (xprt == nullptr || !svc_register(xprt, kDbsvProgram, kDbsvVersion, dbsv_dispatch_2, 0)) {
      install_failed(item);
    }
    if (strncmp(item, "udp=", 4) == 0) datagrams[n_datagrams++] = xprt;
    free(item);
  }
  for (int i = 0; i < n_datagrams; ++i) {
    if (!dbsv_ServeDatagrams(datagrams[i])) install_failed("udp");
  }
  free(datagrams);
}

}  // namespace

// ---- signal handling (on the signal thread) -----------------------------------

void dbsv_OnSignal(int signal_number) {
  set_disposition(signal_number, SIG_IGN);
  if (signal_number == SIGTERM) {
    VNH_LOG(kLogDebug, "got SIGTERM");
  } else if (const char* name = signal_name(signal_number)) {
    VNH_LOG(kLogInfo, "got SIG%s", name);
  } else {
    VNH_LOG(kLogInfo, "got signal %d", signal_number);
  }
  ShutdownHookFn hook = dbsv_shutdown_hook.load();
  if (hook == nullptr || hook(signal_number) != 1) dbsv_Shutdown(0);
  install(signal_number);
}

void dbsv_OnSIGHUP(int signal_number) {
  set_disposition(signal_number, SIG_IGN);
  VNH_LOG(kLogDebug, "got SIGHUP");
  install(signal_number);
}

void dbsv_SetSignals() {
  pthread_t id = thread_create(signal_thread, 0, nullptr);
  if (id == 0) {
    VNH_LOG(kLogError, "unable to start the signal thread");
    dbsv_Shutdown(1);
  }
  signal_thread_id.store(id);
  install(SIGINT);
  install(SIGTERM);
  install(SIGQUIT);
  install(SIGHUP);
  set_disposition(SIGABRT, SIG_DFL);
  set_disposition(SIGSEGV, SIG_DFL);
  set_disposition(SIGCHLD, SIG_DFL);
}

void dbsv_LogInit() {
  if (dbsv_options.loglevel >= 0) open_log_file();
  if (dbsv_options.debug) (void)log_open_fp(stderr, kLogDebug, kLogSelectAll, kLogProgName);
}

// ---- start-up ------------------------------------------------------------------

namespace {

// glibc's malloc, as it comes, suits a server of many connection threads
// badly: each thread gets a heap of its own (up to 8 per core), a heap's
// free top is given back only when a large block is freed in that heap, and
// the thresholds for mapping a large block by itself and for trimming rise
// with the largest mapped block ever freed (up to 32 and 64 MiB). Memory a
// connection's requests freed then stays resident in its heap after the
// connection is gone. A few shared heaps and fixed thresholds (large blocks
// mapped and unmapped when freed, free tops trimmed) give it back. Eight
// heaps: with four, sixteen busy connections queued on the heap locks (a
// third of the agent's futex calls); with sixteen, twenty closed
// connections left 16 MB resident instead of under 1 MB.
void tune_allocator() {
  constexpr int kHeaps = 8;
  constexpr int kMapThresholdBytes = 256 * 1024;
  constexpr int kTrimThresholdBytes = 1024 * 1024;
  // (void): valid values, which mallopt cannot refuse
  (void)mallopt(M_ARENA_MAX, kHeaps);
  (void)mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
  (void)mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
}

}  // namespace

void dbsv_main(int argc, char** argv) {
  // 0. Signals first: the shutdown signals blocked in this and every later
  //    thread, any other inherited blocking undone, broken pipes ignored.
  const sigset_t blocked = shutdown_signals();
  pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
  set_disposition(SIGPIPE, SIG_IGN);
  s_install_new_handler();
  tune_allocator();
  // 1. No log file until the options say so.
  dbsv_options.loglevel = -1;
  // 2. Locale and message catalogue.
  i18n_init(kAgentTextDomain);
  // 3. Command line.
  opt_table = kAgentOptions;
  opt_flags = kExpandResponseFile;
  opt_title = kAgentTitle;
  parse_options(&argc, &argv);
  // 4-5. Settings.
  // (void): it cannot fail; a file that cannot be read leaves the defaults.
  if (const char* config = getenv("VNHCONFIG")) (void)vas_load(config);
  vasinit();
  // 6. Log destinations.
  dbsv_LogInit();
  // 7. The broker always passes the socket list.
  if (dbsv_options.internal == nullptr) usage_exit();
  // 8. Signal thread and dispositions.
  dbsv_SetSignals();
  // 9. Method table.
  (void)DB_EngineInit(&dbsv_descriptor);  // (void): it cannot fail, and always answers 0
  // 10.
  VNH_LOG(kLogDebug, "server starting");
  // 11. Transports on the inherited sockets, their clients and limits.
  if (!dbsv_ClientsInstall()) {
    VNH_LOG(kLogError, "unable to start the watcher of client connections");
    dbsv_Shutdown(1);
  }
  install_transports();
  // 12. The select loop; it returns only on failure.
  svc_run();
  VNH_LOG(kLogError, "svc_run() returned (%m)");
  dbsv_Shutdown(1);
}

}  // namespace vnh
