// Settings and test hooks; see include/ocisqlite_hooks.h and config.h.
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "commit_log.h"
#include "config.h"
#include "crash_vfs.h"
#include "database.h"
#include "ocisqlite_hooks.h"
#include "password.h"
#include "readahead.h"
#include "records.h"
#include "sqltext.h"
#include "statement.h"

namespace vnh::ocisqlite {
namespace {

// The longest stall a test may inject (as TEST_SLEEP's longest sleep).
constexpr int kMaxStallMs = 600000;

// An injected fault: an error (code), or a stall of stall_ms before the
// call goes on (code 0).
struct Injection {
  std::string call;
  std::string db;  // empty: any database
  int code;
  int stall_ms;
  int remaining;
};

// The calls on every round trip read `armed` first and take no lock while
// nothing is armed (tests arm these hooks; the agent never does).
struct Injections {
  std::mutex mutex;
  std::vector<Injection> list;     // guarded by mutex
  std::atomic<bool> armed{false};  // list is not empty; set and cleared under mutex
  std::atomic<int> stalled{0};     // calls in an injected stall now
};

Injections& injections() {
  static auto* all = new Injections();
  return *all;
}

struct PendingLoss {
  std::string db;  // empty: any database
  ServerLoss loss;
  int remaining;  // round trips until it happens
};

struct HappenedLoss {
  std::uint64_t epoch = 0;
  ServerLoss loss;
  int failed_attempts = 0;  // attempts failed so far
};

struct Losses {
  std::mutex mutex;
  std::vector<PendingLoss> pending;                          // guarded by mutex
  std::map<std::string, HappenedLoss, std::less<>> by_path;  // guarded by mutex
  std::atomic<bool> armed{false};  // a loss was ever simulated; set under mutex
};

Losses& losses() {
  static auto* all = new Losses();
  return *all;
}
// The losses, or null while none was ever simulated.
Losses* armed_losses() {
  Losses& l = losses();
  return l.armed.load(std::memory_order_acquire) ? &l : nullptr;
}

// What a setting allows (directories, names): the ":"-separated parts of
// an environment variable, and what the hooks add at run time.
class AllowList {
 public:
  // Adds `entry` unless it is empty or there already.
  void add(std::string entry) {
    if (entry.empty()) return;
    std::lock_guard lock(mutex_);
    if (std::find(entries_.begin(), entries_.end(), entry) == entries_.end()) {
      entries_.push_back(std::move(entry));
    }
  }

  // Whether `pred` holds for an entry.
  template <typename Pred>
  bool any(Pred pred) {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), pred);
  }

  // A list made from the variable `name` (`unset` when it is not set), each
  // part as `convert` makes it.
  template <typename Convert>
  static AllowList* from_environment(const char* name, const char* unset, Convert convert) {
    auto* made = new AllowList();
    const char* list = std::getenv(name);
    std::string_view rest = list ? list : unset;
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      made->add(convert(std::string(rest.substr(0, colon))));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return made;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;  // guarded by mutex_
};

// `dir` in its canonical form, or "" when it does not exist.
std::string canonical_directory(const std::string& dir) {
  char resolved[PATH_MAX];
  struct stat st;
  if (dir.empty() || realpath(dir.c_str(), resolved) == nullptr || stat(resolved, &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return {};
  }
  return resolved;
}

// Canonical directories inside which a database string may be a path.
AllowList& path_directories() {
  static AllowList* dirs =
      AllowList::from_environment("OCISQLITE_PATH_DIRS", "", canonical_directory);
  return *dirs;
}

// Names of the databases a log-on may create (lower case).
AllowList& creatable_names() {
  static AllowList* names = AllowList::from_environment(
      "OCISQLITE_CREATE_NAMES", "demo", [](const std::string& name) { return lower(name); });
  return *names;
}

// A size in MiB from the environment (1 to 1,048,576), into bytes.
void read_megabytes(const char* name, std::atomic<std::uint64_t>* bytes) {
  const char* text = std::getenv(name);
  if (text == nullptr) return;
  long mb = std::strtol(text, nullptr, 10);
  if (mb >= 1 && mb <= (1L << 20)) *bytes = static_cast<std::uint64_t>(mb) << 20;
}

Settings* make_settings() {
  auto* s = new Settings();
  if (const char* ms = std::getenv("OCISQLITE_BUSY_TIMEOUT_MS")) {
    long v = std::strtol(ms, nullptr, 10);
    if (v >= 0 && v <= 3600000) s->busy_timeout_ms = static_cast<int>(v);
  }
  if (const char* on = std::getenv("OCISQLITE_TEST_FUNCTIONS")) s->test_functions = *on == '1';
  if (const char* n = std::getenv("OCISQLITE_FAILED_LOGIN_ATTEMPTS")) {
    long v = std::strtol(n, nullptr, 10);
    if (v >= 0 && v <= 1000000) s->failed_login_attempts = static_cast<int>(v);
  }
  if (const char* n = std::getenv("OCISQLITE_XA_PREPARED")) {
    long v = std::strtol(n, nullptr, 10);
    if (v >= 1 && v <= 100000) s->xa_prepared_branches = static_cast<std::uint32_t>(v);
  }
  read_megabytes("OCISQLITE_READ_AHEAD_MB", &s->read_ahead_session_bytes);
  read_megabytes("OCISQLITE_READ_AHEAD_TOTAL_MB", &s->read_ahead_total_bytes);
  read_megabytes("OCISQLITE_TEMP_MB", &s->temp_client_bytes);
  read_megabytes("OCISQLITE_TEMP_TOTAL_MB", &s->temp_total_bytes);
  read_megabytes("OCISQLITE_LOB_MB", &s->lob_client_bytes);
  read_megabytes("OCISQLITE_LOB_TOTAL_MB", &s->lob_total_bytes);
  return s;
}

// Takes one use of the first injection of its kind (a stall or an error)
// armed for `call` on this database; false when there is none.
bool take_injection(bool stall, const char* call, std::string_view db_string,
                    std::string_view db_path, Injection* out) {
  Injections& all = injections();
  if (!all.armed.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(all.mutex);
  auto& list = all.list;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->call != call || (it->stall_ms > 0) != stall) continue;
    if (!it->db.empty() && it->db != db_string && it->db != db_path) continue;
    *out = *it;
    if (--it->remaining <= 0) list.erase(it);
    all.armed.store(!list.empty(), std::memory_order_release);
    return true;
  }
  return false;
}

void add_injection(Injection injection) {
  std::lock_guard lock(injections().mutex);
  injections().list.push_back(std::move(injection));
  injections().armed.store(true, std::memory_order_release);
}

}  // namespace

Settings& settings() {
  static Settings* s = make_settings();
  return *s;
}

WaitCounts& wait_counts() {
  static auto* counts = new WaitCounts();
  return *counts;
}

Waits current_waits() {
  const WaitCounts& w = wait_counts();
  return Waits{w.in_test_sleep.load(), w.lock_waits_begun.load(), w.pool_slot_waiting.load()};
}

bool path_directory_allows(std::string_view path) {
  return path_directories().any([&](const std::string& d) {
    // "/a/b" holds "/a/b/c" but not "/a/bc"; the root holds everything.
    return path.size() > d.size() && path.substr(0, d.size()) == d &&
           (d == "/" || path[d.size()] == '/');
  });
}

void allow_database_directory(const char* dir) {
  if (dir) path_directories().add(canonical_directory(dir));
}

bool creation_allowed(std::string_view name) {
  return creatable_names().any([&](const std::string& allowed) { return allowed == name; });
}

void allow_database_creation(const char* name) {
  if (name) creatable_names().add(lower(name));
}

int injected_error(const char* call, std::string_view db_string, std::string_view db_path) {
  Injection taken;
  return take_injection(false, call, db_string, db_path, &taken) ? taken.code : 0;
}

void injected_stall(const char* call, std::string_view db_string, std::string_view db_path) {
  Injection taken;
  if (!take_injection(true, call, db_string, db_path, &taken)) return;
  injections().stalled.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(taken.stall_ms));
  injections().stalled.fetch_sub(1);
}

void count_round_trip(std::string_view db_string, std::string_view db_path) {
  Losses* armed = armed_losses();
  if (armed == nullptr) return;
  Losses& l = *armed;
  std::lock_guard lock(l.mutex);
  for (auto it = l.pending.begin(); it != l.pending.end(); ++it) {
    if (!it->db.empty() && it->db != db_string && it->db != db_path) continue;
    if (--it->remaining > 0) return;
    HappenedLoss& h = l.by_path[std::string(db_path)];
    ++h.epoch;
    h.loss = it->loss;
    h.failed_attempts = 0;
    l.pending.erase(it);
    return;
  }
}

std::uint64_t server_epoch(std::string_view db_path) {
  Losses* armed = armed_losses();
  if (armed == nullptr) return 0;
  Losses& l = *armed;
  std::lock_guard lock(l.mutex);
  auto it = l.by_path.find(db_path);
  return it == l.by_path.end() ? 0 : it->second.epoch;
}

ServerLoss current_loss(std::string_view db_path) {
  Losses* armed = armed_losses();
  if (armed == nullptr) return ServerLoss{};
  Losses& l = *armed;
  std::lock_guard lock(l.mutex);
  auto it = l.by_path.find(db_path);
  return it == l.by_path.end() ? ServerLoss{} : it->second.loss;
}

bool next_attempt_fails(std::string_view db_path) {
  Losses* armed = armed_losses();
  if (armed == nullptr) return false;
  Losses& l = *armed;
  std::lock_guard lock(l.mutex);
  auto it = l.by_path.find(db_path);
  if (it == l.by_path.end()) return false;
  HappenedLoss& h = it->second;
  if (h.loss.failed_attempts >= 0 && h.failed_attempts >= h.loss.failed_attempts) return false;
  ++h.failed_attempts;
  return true;
}

void simulate_server_loss(const char* db_string, const ServerLoss& loss) {
  Losses& l = losses();
  std::lock_guard lock(l.mutex);
  l.pending.push_back({db_string ? db_string : "", loss, loss.at_call < 1 ? 1 : loss.at_call});
  l.armed.store(true, std::memory_order_release);
}

void set_busy_timeout_ms(int ms) {
  settings().busy_timeout_ms = ms < 0 ? 0 : ms;
}

void set_failed_login_attempts(int attempts) {
  settings().failed_login_attempts = attempts < 0 ? 0 : attempts;
}

void set_read_ahead_limits(std::uint64_t session_bytes, std::uint64_t total_bytes) {
  settings().read_ahead_session_bytes = session_bytes;
  settings().read_ahead_total_bytes = total_bytes;
}

std::uint64_t read_ahead_spilled_bytes() {
  return read_ahead_file_bytes();
}

void set_temp_limits(std::uint64_t client_bytes, std::uint64_t total_bytes) {
  settings().temp_client_bytes = client_bytes;
  settings().temp_total_bytes = total_bytes;
}

std::uint64_t temporary_bytes() {
  return temp_file_bytes();
}

void enable_test_functions(bool on) {
  settings().test_functions = on;
}

int create_database(const char* db_string) {
  std::string path;
  bool may_create = false;
  if (int rc =
          resolve_database(db_string ? db_string : "", PathRule::kAnyPath, &path, &may_create)) {
    return rc;
  }
  return ensure_database(path);
}

int create_user(const char* db_string, const char* user, const char* password) {
  if (!user || !password) return kOraMissingOption;
  if (int rc = create_database(db_string)) return rc;
  std::string path;
  bool may_create = false;
  if (int rc =
          resolve_database(db_string ? db_string : "", PathRule::kAnyPath, &path, &may_create)) {
    return rc;
  }
  return create_user(path, upper(user), password);
}

void inject_error(const char* call, const char* db_string, int ora_code, int times) {
  if (!call || times <= 0) return;
  add_injection({call, db_string ? db_string : "", ora_code, 0, times});
}

void inject_stall(const char* call, const char* db_string, int ms, int times) {
  if (!call || times <= 0 || ms <= 0) return;
  add_injection({call, db_string ? db_string : "", 0, std::min(ms, kMaxStallMs), times});
}

int stalled_calls() {
  return injections().stalled.load();
}

void clear_injected_errors() {
  {
    std::lock_guard lock(injections().mutex);
    injections().list.clear();
    injections().armed.store(false, std::memory_order_release);
  }
  std::lock_guard lock(losses().mutex);
  losses().pending.clear();
}

void set_commit_crash_point(const char* step) {
  set_commit_crash_point(commit_step_named(step ? step : ""));
}

void fail_next_log_write() {
  if (install_crash_vfs()) arm_full_log_write();
}

void set_sql_log(bool on) {
  settings().sql_log = on;
}

std::vector<std::string> session_sql_log(OCISvcCtx* svc) {
  std::shared_ptr<Connection> conn = connection_of(reinterpret_cast<Handle*>(svc), nullptr);
  if (!conn) return {};
  std::lock_guard lock(conn->call_mutex);
  return conn->sql_log;
}

std::size_t live_handle_count() {
  return live_handles();
}

std::uint64_t password_hash_count() {
  return password_derivations();
}

std::uint64_t statement_cache_hits(OCISvcCtx* svc) {
  std::shared_ptr<Connection> conn = connection_of(reinterpret_cast<Handle*>(svc), nullptr);
  if (!conn) return 0;
  std::lock_guard lock(conn->call_mutex);
  return conn->cache_hits;
}

}  // namespace vnh::ocisqlite
