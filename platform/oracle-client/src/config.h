// Process-wide settings of the library and the state behind the test hooks
// (include/ocisqlite_hooks.h). Settings start from the environment, read
// once: OCISQLITE_BUSY_TIMEOUT_MS (lock wait before ORA-00054, default 5000),
// OCISQLITE_TEST_FUNCTIONS (1 installs TEST_SLEEP, TEST_INJECT_ERROR, the
// stall functions and TEST_WAITS on new sessions), OCISQLITE_PATH_DIRS (directories, separated by
// ":", inside which a database string may name a catalog by its path; none by default),
// OCISQLITE_READ_AHEAD_MB (rows a session reads ahead, default 256), OCISQLITE_READ_AHEAD_TOTAL_MB
// (spill files of the process, default 2048), OCISQLITE_TEMP_MB (SQLite's temporary files of a
// client, default 1024), OCISQLITE_TEMP_TOTAL_MB (of the process, default 4096),
// OCISQLITE_CREATE_NAMES (names, separated by ":", of
// the databases a client's first log-on may create; "demo" when unset) and
// OCISQLITE_FAILED_LOGIN_ATTEMPTS (failed log-ons in a row that lock an
// account, default 10, 0 for no limit) and OCISQLITE_XA_PREPARED (prepared XA
// branches of the process, default 64). OCISQLITE_DIR, the database
// directory, is read at each use.
#ifndef OCISQLITE_CONFIG_H
#define OCISQLITE_CONFIG_H

#include <atomic>
#include <cstdint>
#include <string_view>

#include "ocisqlite_hooks.h"

namespace vnh::ocisqlite {

struct Settings {
  std::atomic<int> busy_timeout_ms{5000};
  std::atomic<bool> test_functions{false};
  std::atomic<bool> sql_log{false};
  // consecutive failed log-ons that lock an account (account.h); 0: no limit
  std::atomic<int> failed_login_attempts{10};
  // bounds of the rows read ahead (readahead.h): per session, memory and
  // spill file together; and the spill files of the process
  std::atomic<std::uint64_t> read_ahead_session_bytes{std::uint64_t{256} << 20};
  std::atomic<std::uint64_t> read_ahead_total_bytes{std::uint64_t{2} << 30};
  // bounds of SQLite's temporary files (temp_files.h): per client, and for
  // the process
  std::atomic<std::uint64_t> temp_client_bytes{std::uint64_t{1} << 30};
  std::atomic<std::uint64_t> temp_total_bytes{std::uint64_t{4} << 30};
  // bounds of the values LOB locators hold in memory (lob.h): per client,
  // and for the process
  std::atomic<std::uint64_t> lob_client_bytes{std::uint64_t{256} << 20};
  std::atomic<std::uint64_t> lob_total_bytes{std::uint64_t{1} << 30};
  // prepared XA branches the process keeps (xa_state.h): each holds a
  // connection, its files and its schemas' write locks until completed
  std::atomic<std::uint32_t> xa_prepared_branches{64};
};

Settings& settings();

// Behind current_waits: counted where the calls wait.
struct WaitCounts {
  std::atomic<int> in_test_sleep{0};
  std::atomic<std::uint64_t> lock_waits_begun{0};
  std::atomic<int> pool_slot_waiting{0};
};
WaitCounts& wait_counts();

// Whether the canonical path `path` lies inside a directory of
// OCISQLITE_PATH_DIRS or of allow_database_directory.
[[nodiscard]] bool path_directory_allows(std::string_view path);

// Whether a database string naming `name` (in lower case) may create it at
// its first log-on: OCISQLITE_CREATE_NAMES or allow_database_creation.
[[nodiscard]] bool creation_allowed(std::string_view name);

// The Oracle error an injected fault makes `call` fail with on this
// database (matched by database string or catalog path), or 0.
[[nodiscard]] int injected_error(const char* call, std::string_view db_string,
                                 std::string_view db_path);
// Waits first when a stall is injected for `call` on this database.
void injected_stall(const char* call, std::string_view db_string, std::string_view db_path);

// Server losses (simulate_server_loss). A round trip on a database may
// make its server's loss happen; each loss raises the database's server
// epoch, and a connection opened at an older epoch has lost its server.
void count_round_trip(std::string_view db_string, std::string_view db_path);
std::uint64_t server_epoch(std::string_view db_path);
// How the last loss of the server of `db_path` fails over.
ServerLoss current_loss(std::string_view db_path);
// Whether the next reconnection attempt after that loss fails (consumes one).
[[nodiscard]] bool next_attempt_fails(std::string_view db_path);

}  // namespace vnh::ocisqlite

#endif
