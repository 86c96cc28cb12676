// Databases, users and schemas; see database.h.
//
// Groups, in order: names and paths, what a catalog is, the catalog,
// log-on, session connections, user administration, test functions.
#include "database.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "account.h"
#include "commit_log.h"
#include "config.h"
#include "connection.h"
#include "dictionary.h"
#include "error.h"
#include "ocisqlite_hooks.h"
#include "password.h"
#include "sqlfunc.h"
#include "sqltext.h"
#include "surface.h"

namespace vnh::ocisqlite {
namespace {

constexpr const char* kSystemUser = "SYSTEM";
constexpr const char* kSystemPassword = "MANAGER";  // of a new database
constexpr const char* kCatalogSchema = "SYS";
constexpr const char* kUsersTable = "OCISQLITE_USERS";

// ---- Names and paths --------------------------------------------------------

// User names become file names: only letters, digits, _ $ #, starting with a
// letter, at most 30 characters.
bool valid_user_name(std::string_view name) {
  if (name.empty() || name.size() > 30) return false;
  if (!(name[0] >= 'A' && name[0] <= 'Z')) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#';
    if (!ok) return false;
  }
  return true;
}

std::string default_directory() {
  const char* dir = std::getenv("OCISQLITE_DIR");
  if (dir && *dir) return dir;
  const char* home = std::getenv("HOME");
  std::string path = (home && *home) ? std::string(home) + "/.ocisqlite"
                                     : "/tmp/ocisqlite-" + std::to_string(getuid());
  mkdir(path.c_str(), 0700);
  return path;
}

std::string schema_directory(const std::string& path) {
  return path + "-schemas";
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void trim_blanks(std::string& t) {
  std::size_t b = t.find_first_not_of(" \t");
  std::size_t e = t.find_last_not_of(" \t");
  t = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
}

bool names_a_path(const std::string& s) {
  return s.find('/') != std::string::npos ||
         (s.size() > 3 && s.compare(s.size() - 3, 3, ".db") == 0);
}

// A name stays inside the database directory: no "/", nothing but letters,
// digits, "_", "-" and ".".
bool valid_database_name(const std::string& s) {
  for (char c : s) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The canonical path of an existing regular file inside a directory the
// configuration allows (config.h), or "".
std::string allowed_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr || !is_regular_file(resolved)) return {};
  return path_directory_allows(resolved) ? std::string(resolved) : std::string();
}

// ---- What a catalog is --------------------------------------------------------

// A catalog of this library, told from the file itself before anything opens
// it for writing (an open for writing may already change a file: the
// journal mode, the catalog tables): an SQLite file whose header says WAL
// mode, with the schema folder beside it holding SYSTEM's schema. Read with
// O_NONBLOCK, so a FIFO or a device never blocks the check.
bool is_library_database(const std::string& path) {
  constexpr char kMagic[] = "SQLite format 3";  // 16 bytes with its NUL
  constexpr int kWalVersion = 2;                // header bytes 18 and 19
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  unsigned char header[100] = {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  close(fd);
  return ok && std::memcmp(header, kMagic, sizeof kMagic) == 0 && header[18] == kWalVersion &&
         header[19] == kWalVersion && is_regular_file(schema_file_of(path, kSystemUser));
}

// ---- The catalog ------------------------------------------------------------

// An owned SQLite connection for short catalog work.
struct Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close_v2(db); }
};

int open_file(const std::string& file, bool create, Db* out) {
  configure_sqlite_once();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(file.c_str(), &out->db, flags, nullptr);
  if (rc != SQLITE_OK) return kOraCannotResolve;
  if (harden_connection(out->db) != SQLITE_OK) return kOraInternal;
  sqlite3_busy_timeout(out->db, settings().busy_timeout_ms.load());
  return 0;
}

int exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? 0 : from_sqlite_db(db, rc).code;
}

// Runs `sql` (an INSERT or UPDATE of OCISQLITE_USERS with the name as ?1,
// the stored password as ?2 and, for an UPDATE, the clear password it
// replaces as ?3) with the hash of `password`; 0 or an Oracle error number.
// `out_changes` (when given) counts the rows changed.
int store_password(sqlite3* catalog, const char* sql, std::string_view user,
                   std::string_view password, int* out_changes = nullptr) {
  std::string stored = hash_password(password);
  if (stored.empty()) return kOraInternal;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(catalog, sql, -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(st, 1, user.data(), static_cast<int>(user.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, stored.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_bind_parameter_count(st) >= 3) {
      sqlite3_bind_text(st, 3, password.data(), static_cast<int>(password.size()),
                        SQLITE_TRANSIENT);
    }
    rc = sqlite3_step(st);
  }
  sqlite3_finalize(st);
  if (out_changes) *out_changes = sqlite3_changes(catalog);
  if (rc == SQLITE_DONE) return 0;
  return rc == SQLITE_CONSTRAINT ? kOraUserExists : from_sqlite_db(catalog, rc).code;
}

// The stored password of `user`; 0, kOraLogonDenied when the user is missing.
int read_password(sqlite3* catalog, std::string_view user, std::string* out) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(catalog, "SELECT PASSWORD FROM OCISQLITE_USERS WHERE NAME = ?1", -1,
                              &st, nullptr);
  if (rc != SQLITE_OK) return from_sqlite_db(catalog, rc).code;
  sqlite3_bind_text(st, 1, user.data(), static_cast<int>(user.size()), SQLITE_TRANSIENT);
  rc = sqlite3_step(st);
  int result = kOraLogonDenied;
  if (rc == SQLITE_ROW) {
    *out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    result = 0;
  } else if (rc != SQLITE_DONE) {
    result = from_sqlite_db(catalog, rc).code;
  }
  sqlite3_finalize(st);
  return result;
}

// Catalogs written before passwords were hashed keep them in clear: each is
// replaced by its hash, in one transaction; 0 or an Oracle error number.
int hash_clear_passwords(sqlite3* catalog) {
  std::vector<std::pair<std::string, std::string>> clear;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(catalog, "SELECT NAME, PASSWORD FROM OCISQLITE_USERS", -1, &st, nullptr) !=
      SQLITE_OK) {
    return from_sqlite_db(catalog, SQLITE_ERROR).code;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    auto text = [&](int i) {
      const unsigned char* p = sqlite3_column_text(st, i);
      return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
    };
    if (!is_password_hash(text(1))) clear.emplace_back(text(0), text(1));
  }
  sqlite3_finalize(st);
  if (clear.empty()) return 0;
  if (int rc = exec(catalog, "BEGIN IMMEDIATE")) return rc;
  for (const auto& [user, password] : clear) {
    // A password changed meanwhile is a hash already: left alone.
    if (int rc = store_password(
            catalog, "UPDATE OCISQLITE_USERS SET PASSWORD = ?2 WHERE NAME = ?1 AND PASSWORD = ?3",
            user, password)) {
      (void)exec(catalog, "ROLLBACK");  // the clear passwords stay for the next log-on
      return rc;
    }
  }
  return exec(catalog, "COMMIT");
}

// Catalogs made before the dictionary tables, the log-on failures or the
// commit records existed get them now, and those made before passwords were hashed lose
// their clear passwords; 0 or an Oracle error number.
int upgrade_catalog(sqlite3* catalog) {
  if (int rc = exec(catalog, dictionary_tables_sql())) return rc;
  if (int rc = exec(catalog, logon_failures_table_sql())) return rc;
  if (int rc = exec(catalog, commit_log_table_sql())) return rc;
  return hash_clear_passwords(catalog);
}

int create_schema_file(const std::string& path, std::string_view user) {
  mkdir(schema_directory(path).c_str(), 0700);
  Db schema;
  if (int rc = open_file(schema_file_of(path, user), true, &schema)) return rc;
  return exec(schema.db, "PRAGMA journal_mode=WAL");
}

// Makes a new catalog at `path` (SYSTEM/MANAGER, the dictionary tables,
// SYSTEM's schema). It is built under a name of its own and linked into
// place only when complete, so no other session ever sees half a catalog,
// and of two sessions creating it at once one wins and the other uses it.
int create_catalog(const std::string& path) {
  static std::atomic<unsigned> serial{0};
  std::string building =
      path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
  int rc = 0;
  {
    Db catalog;
    rc = open_file(building, true, &catalog);
    if (rc == 0) {
      rc = exec(catalog.db,
                "PRAGMA journal_mode=WAL;"
                "CREATE TABLE OCISQLITE_USERS (NAME TEXT PRIMARY KEY, PASSWORD TEXT NOT NULL);");
    }
    if (rc == 0)
      rc = store_password(catalog.db, "INSERT INTO OCISQLITE_USERS VALUES (?1, ?2)", kSystemUser,
                          kSystemPassword);
    if (rc == 0) rc = upgrade_catalog(catalog.db);
  }  // closing the last connection checkpoints the WAL into the file
  if (rc == 0 && !is_regular_file(schema_file_of(path, kSystemUser))) {
    rc = create_schema_file(path, kSystemUser);
  }
  if (rc == 0 && link(building.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    rc = kOraCannotResolve;
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string f = building + suffix;
    (void)unlink(f.c_str());  // the catalog is linked in place, or was not made
  }
  return rc;
}

// ---- Log-on ---------------------------------------------------------------------

// Whether a log-on's password is right. A user that does not exist costs
// the same hash as one that does (checked against a hash of its own), so
// the time taken does not tell which names are users.
bool password_matches(bool exists, const std::string& stored, std::string_view password,
                      bool external) {
  static const std::string kNoUserPassword = hash_password("");
  if (external) return exists;
  const bool matches = verify_password(exists ? stored : kNoUserPassword, password);
  return exists && matches;
}

// A log-on on a database that does not exist yet and may be created: it
// would hold SYSTEM/MANAGER alone, so only that log-on creates it, and a
// log-on that fails leaves nothing on disk.
int logon_to_new_database(const std::string& path, const std::string& user,
                          std::string_view password, bool external) {
  static const std::string kNewDatabasePassword = hash_password(kSystemPassword);
  if (!password_matches(user == kSystemUser, kNewDatabasePassword, password, external)) {
    return kOraLogonDenied;
  }
  return create_catalog(path);
}

// ---- Session connections ----------------------------------------------------

// Session connections never write to the catalog with user SQL; the
// library's own dictionary statements write its dictionary tables.
bool is_dictionary_table(const char* table) {
  static constexpr const char* kTables[] = {"OCISQLITE_COMMENTS", "OCISQLITE_SYNONYMS",
                                            "OCISQLITE_GRANTS",   "OCISQLITE_VIEWS",
                                            "OCISQLITE_SOURCE",   "OCISQLITE_ARGUMENTS"};
  for (const char* t : kTables) {
    if (table && std::string_view(table) == t) return true;
  }
  return false;
}

// Catalog tables the library alone reads: the users and their passwords,
// their failed log-ons, and the commit records (rows of every schema).
bool is_library_only_table(std::string_view table) {
  return table == kUsersTable || table == kLogonFailuresTable || table == kCommitRecordTable;
}

// Creating or dropping a temporary view or trigger: the library's
// dictionary views are the only ones (what a temporary view reads is the
// reading session's doing, privilege.h).
bool is_temp_view_or_trigger(int action) {
  return action == SQLITE_CREATE_TEMP_VIEW || action == SQLITE_DROP_TEMP_VIEW ||
         action == SQLITE_CREATE_TEMP_TRIGGER || action == SQLITE_DROP_TEMP_TRIGGER;
}

// The schema an action is about: ALTER TABLE names it in arg3.
const char* schema_of(int action, const char* arg3, const char* db_name) {
  return action == SQLITE_ALTER_TABLE ? arg3 : db_name;
}

// authorize_schema's refusal of a name without a schema that led to
// another user's object (privilege.h, rule 5): ORA-00942, not ORA-01031,
// which would tell that the object exists.
constexpr int kDenyAsNotFound = -1;

// The object an action names: ALTER TABLE names its table in arg4.
const char* object_of(int action, const char* arg3, const char* arg4) {
  return action == SQLITE_ALTER_TABLE ? arg4 : arg3;
}

// A read without a column (COUNT(*), SELECT 1): SQLite gives its schema as
// written, in the statement or in a view it reads.
bool is_rowless_read(int action, const char* arg4) {
  return action == SQLITE_READ && arg4 && !*arg4;
}

// A rowless read named without a schema is looked up by the name
// resolution once the statement has compiled.
void note_rowless_read(Connection* conn, int action, const char* arg3, const char* arg4,
                       const char* db_name) {
  if (conn && conn->written_names && is_rowless_read(action, arg4) && arg3 && !db_name) {
    conn->written_names->rowless_reads.emplace_back(arg3);
  }
}

// The rules of the schemas: the catalog's, and what a session may do in
// other users' schemas (privilege.h).
int authorize_schema(Connection* conn, int action, const char* arg3, const char* arg4,
                     const char* db_name, const char* via) {
  if (conn && conn->read_log && action == SQLITE_READ && arg3 && db_name) {
    conn->read_log->emplace_back(db_name, arg3);
  }
  note_rowless_read(conn, action, arg3, arg4, db_name);
  if (is_temp_view_or_trigger(action)) {
    return conn && conn->temp_views_write ? SQLITE_OK : SQLITE_DENY;
  }
  const char* schema = schema_of(action, arg3, db_name);
  if (conn && schema && is_other_users_schema(conn, schema)) {
    if (!is_rowless_read(action, arg4) &&
        reached_by_unqualified_name(conn, schema, object_of(action, arg3, arg4), via)) {
      conn->privilege_denied = true;  // read the public synonyms again, and retry
      return kDenyAsNotFound;
    }
    return authorize_in_schema(conn, action, arg3, arg4, schema, via);
  }
  if (!schema || std::string_view(schema) != kCatalogSchema) return SQLITE_OK;
  switch (action) {
    case SQLITE_READ:
      if (arg3 && is_library_only_table(arg3)) {
        return conn && conn->users_read ? SQLITE_OK : SQLITE_DENY;
      }
      return SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      return conn && conn->dictionary_write && is_dictionary_table(arg3) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_ALTER_TABLE:
      return SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

int authorize(void* arg, int action, const char* arg3, const char* arg4, const char* db_name,
              const char* via) {
  auto* conn = static_cast<Connection*>(arg);
  if (authorize_engine(conn, action, arg3, arg4, via) != SQLITE_OK) return SQLITE_DENY;
  const int rc = authorize_schema(conn, action, arg3, arg4, db_name, via);
  if (rc == SQLITE_OK || !conn) return rc == SQLITE_OK ? SQLITE_OK : SQLITE_DENY;
  const int refusal = rc == kDenyAsNotFound ? kOraNoSuchTable : kOraNoPrivilege;
  conn->refusal = {refusal, ora_message(refusal, {})};
  return SQLITE_DENY;
}

bool is_attached(sqlite3* db, const std::string& schema) {
  return sqlite3_db_filename(db, schema.c_str()) != nullptr;
}

bool attach(sqlite3* db, const std::string& file, const std::string& schema) {
  std::string sql = "ATTACH DATABASE ?1 AS \"" + schema + "\"";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_text(st, 1, file.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  return rc == SQLITE_DONE;
}

// Attaches the other users' schemas while attachment slots last.
void attach_other_schemas(sqlite3* db, const std::string& path, const std::string& user) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT NAME FROM SYS.OCISQLITE_USERS ORDER BY NAME", -1, &st,
                         nullptr) != SQLITE_OK) {
    return;
  }
  std::vector<std::string> users;
  while (sqlite3_step(st) == SQLITE_ROW) {
    users.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  int slots = sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, -1) - 1;  // SYS has one
  for (const std::string& other : users) {
    if (slots <= 0) break;
    if (other == user || !valid_user_name(other)) continue;
    std::string file = schema_file_of(path, other);
    if (file_exists(file) && attach(db, file, other)) --slots;
  }
}

// ---- Descriptors ------------------------------------------------------------

// Descriptors a session may come to hold: its schema, the catalog and the
// other schemas it attaches (SQLite's default limit of ten attached
// files), each with its log and shared memory once read, and a spill file.
constexpr rlim_t kSessionDescriptors = 3 * 11 + 1;
// Kept free besides: for the process's sockets and temporary files.
constexpr rlim_t kReservedDescriptors = 64;

// Descriptors the process has open now; 0 when it cannot tell.
rlim_t open_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  rlim_t n = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n > 0 ? n - 1 : 0;  // the directory's own
}

// Whether a new session leaves room under the process's descriptor limit
// for itself and for as much again: the sessions already open go on
// opening the logs of the schemas they read, and would fail there (other
// clients' statements with them) once the limit is reached. A log-on
// refused here gets ORA-00018.
bool descriptors_for_a_session() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return open_descriptors() + 2 * kSessionDescriptors + kReservedDescriptors <= limit.rlim_cur;
}

// ---- Test functions ---------------------------------------------------------

// TEST_SLEEP(ms): sleeps in slices, ending early with ORA-01013 on a break;
// counted while it sleeps (current_waits).
void test_sleep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* conn = static_cast<Connection*>(sqlite3_user_data(ctx));
  sqlite3_int64 ms = sqlite3_value_int64(argv[0]);
  if (ms < 0) ms = 0;
  if (ms > 600000) ms = 600000;
  std::atomic<int>& sleeping = wait_counts().in_test_sleep;
  ++sleeping;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  bool broken = false;
  while (!broken && std::chrono::steady_clock::now() < end) {
    broken = is_broken(conn);
    if (!broken) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  --sleeping;
  if (broken) {
    sqlite3_result_error_code(ctx, SQLITE_INTERRUPT);
  } else {
    sqlite3_result_int64(ctx, ms);
  }
}

// TEST_WAITS(name): a figure of current_waits by its name, NULL for
// another name.
void test_waits(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string_view name = text ? text : "";
  const Waits w = current_waits();
  if (name == "IN_TEST_SLEEP") {
    sqlite3_result_int64(ctx, w.in_test_sleep);
  } else if (name == "LOCK_WAITS_BEGUN") {
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(w.lock_waits_begun));
  } else if (name == "POOL_SLOT_WAITING") {
    sqlite3_result_int64(ctx, w.pool_slot_waiting);
  } else {
    sqlite3_result_null(ctx);
  }
}

}  // namespace

int resolve_database(std::string_view db_string, PathRule rule, std::string* out_path,
                     bool* out_may_create) {
  if (db_string.find('\0') != std::string_view::npos) return kOraCannotResolve;
  std::string s(db_string);
  trim_blanks(s);
  if (s.empty()) {
    const char* sid = std::getenv("ORACLE_SID");
    s = sid ? sid : "";
    trim_blanks(s);
  }
  if (s.empty()) return kOraBadServiceName;
  const bool any_path = rule == PathRule::kAnyPath;
  if (names_a_path(s)) {
    *out_path = any_path ? s : allowed_path(s);
    *out_may_create = any_path;
    return out_path->empty() ? kOraCannotResolve : 0;
  }
  if (!valid_database_name(s)) return kOraCannotResolve;
  const std::string name = lower(s);
  *out_path = default_directory() + "/" + name + ".db";
  *out_may_create = any_path || creation_allowed(name);
  return 0;
}

int check_database(const std::string& path, bool may_create) {
  if (!file_exists(path)) return may_create ? 0 : kOraCannotResolve;
  // Anything else at that place (an empty file, another program's data) is
  // neither opened nor converted.
  return is_library_database(path) ? 0 : kOraCannotResolve;
}

int ensure_database(const std::string& path) {
  if (!file_exists(path)) {
    if (int rc = create_catalog(path)) return rc;
  }
  return check_database(path, false);
}

int check_logon(const std::string& path, std::string_view user, std::string_view password,
                bool external, bool may_create, std::string* out_user) {
  std::string name = upper(user);
  if (!valid_user_name(name)) return kOraLogonDenied;
  if (may_create && !file_exists(path)) {
    if (int rc = logon_to_new_database(path, name, password, external)) return rc;
  }
  if (!is_library_database(path)) return kOraCannotResolve;
  Db catalog;
  if (int rc = open_file(path, false, &catalog)) return rc;
  if (int rc = upgrade_catalog(catalog.db)) return rc;
  std::string stored;
  const int found = read_password(catalog.db, name, &stored);
  if (found != 0 && found != kOraLogonDenied) return found;
  const bool exists = found == 0;
  const LogonFailures failures = read_logon_failures(catalog.db, name);
  if (exists && is_locked(failures)) return kOraAccountLocked;
  if (!password_matches(exists, stored, password, external)) {
    // A name that is no user counts under the empty name (account.h).
    int rc = count_logon_failure(catalog.db, exists ? name : "");
    return rc ? rc : kOraLogonDenied;
  }
  if (failures.count > 0) {
    if (int rc = clear_logon_failures(catalog.db, name)) return rc;
  }
  // (void): a commit a crash left half done that cannot be finished now (a
  // schema locked by another session) is finished by a later log-on.
  (void)recover_commits(catalog.db, path);
  if (!file_exists(schema_file_of(path, name))) {
    if (int rc = create_schema_file(path, name)) return rc;
  }
  *out_user = name;
  return 0;
}

std::string schema_file_of(const std::string& path, std::string_view user) {
  return schema_directory(path) + "/" + std::string(user) + ".db";
}

int open_library_file(const std::string& file, sqlite3** out_db) {
  Db opened;
  if (int rc = open_file(file, false, &opened)) return rc;
  *out_db = opened.db;
  opened.db = nullptr;
  return 0;
}

int open_schema_connection(const std::string& path, const std::string& user, sqlite3** out_db) {
  if (!descriptors_for_a_session()) return kOraMaxSessions;
  configure_sqlite_once();
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(schema_file_of(path, user).c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return kOraCannotResolve;
  }
  if (harden_connection(db) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return kOraInternal;
  }
  // The name must outlive the connection: it is the caller's Connection::user.
  sqlite3_db_config(db, SQLITE_DBCONFIG_MAINDBNAME, user.c_str());
  // Attaching waits for locks like any statement; the session installs its
  // own busy handler afterwards.
  sqlite3_busy_timeout(db, settings().busy_timeout_ms.load());
  int rc = exec(db, "PRAGMA foreign_keys=ON");
  if (rc == 0 && !attach(db, path, kCatalogSchema)) rc = kOraCannotResolve;
  if (rc) {
    sqlite3_close_v2(db);
    return rc;
  }
  attach_other_schemas(db, path, user);
  sqlite3_set_authorizer(db, authorize, nullptr);
  *out_db = db;
  return 0;
}

void install_session_authorizer(Connection* conn) {
  sqlite3_set_authorizer(conn->db, authorize, conn);
}

bool user_exists(Connection* conn, const std::string& user) {
  sqlite3_stmt* st = nullptr;
  conn->users_read = true;
  bool found = sqlite3_prepare_v2(conn->db, "SELECT 1 FROM SYS.OCISQLITE_USERS WHERE NAME = ?1", -1,
                                  &st, nullptr) == SQLITE_OK &&
               sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
               sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  conn->users_read = false;
  if (found) return true;
  // The session's own catalog view may be stale inside a read; ask the file.
  Db catalog;
  std::string stored;
  return open_file(conn->db_path, false, &catalog) == 0 &&
         read_password(catalog.db, user, &stored) == 0;
}

bool attach_schema_on_demand(Connection* conn, const std::string& user) {
  if (!valid_user_name(user) || is_attached(conn->db, user) || !user_exists(conn, user)) {
    return false;
  }
  std::string file = schema_file_of(conn->db_path, user);
  if (!file_exists(file)) return false;
  conn->schema_attach = true;
  bool attached = attach(conn->db, file, user);
  conn->schema_attach = false;
  return attached;
}

int create_user(const std::string& path, const std::string& user, const std::string& password) {
  if (!valid_user_name(user)) return kOraInvalidIdentifier;
  if (password.empty()) return kOraLogonDenied;
  Db catalog;
  if (int rc = open_file(path, false, &catalog)) return rc;
  if (int rc = store_password(catalog.db, "INSERT INTO OCISQLITE_USERS VALUES (?1, ?2)", user,
                              password)) {
    return rc;
  }
  return create_schema_file(path, user);
}

int alter_user(const std::string& path, const std::string& user, const std::string& password) {
  if (password.empty()) return kOraLogonDenied;
  Db catalog;
  if (int rc = open_file(path, false, &catalog)) return rc;
  int changes = 0;
  if (int rc =
          store_password(catalog.db, "UPDATE OCISQLITE_USERS SET PASSWORD = ?2 WHERE NAME = ?1",
                         user, password, &changes)) {
    return rc;
  }
  return changes == 1 ? 0 : kOraUserMissing;
}

int unlock_user(const std::string& path, const std::string& user) {
  Db catalog;
  if (int rc = open_file(path, false, &catalog)) return rc;
  std::string stored;
  if (read_password(catalog.db, user, &stored)) return kOraUserMissing;
  return clear_logon_failures(catalog.db, user);
}

int drop_user(const std::string& path, const std::string& user, bool cascade) {
  if (user == kSystemUser) return kOraNoPrivilege;
  Db catalog;
  if (int rc = open_file(path, false, &catalog)) return rc;
  std::string stored;
  if (read_password(catalog.db, user, &stored)) return kOraUserMissing;
  std::string file = schema_file_of(path, user);
  if (!cascade && file_exists(file)) {
    Db schema;
    if (open_file(file, false, &schema) == 0) {
      sqlite3_stmt* st = nullptr;
      // The library's own tables there (commit markers) are no objects of the user.
      sqlite3_prepare_v2(
          schema.db,
          "SELECT COUNT(*) FROM sqlite_master WHERE name NOT LIKE 'OCISQLITE!_%'"
          " ESCAPE '!' AND name NOT LIKE 'sqlite!_autoindex!_OCISQLITE!_%' ESCAPE '!'",
          -1, &st, nullptr);
      bool has_objects = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) > 0;
      sqlite3_finalize(st);
      if (has_objects) return kOraCascadeNeeded;
    }
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(catalog.db, "DELETE FROM OCISQLITE_USERS WHERE NAME = ?1", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return from_sqlite_db(catalog.db, rc).code;
  // (void): a user created again under the name starts with a clean account
  // unless this fails, which only makes its first failures count on.
  (void)clear_logon_failures(catalog.db, user);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string f = file + suffix;
    (void)unlink(f.c_str());  // sessions that attached it keep their open file
  }
  return 0;
}

// TEST_INJECT_ERROR(call, ora_code, times): the next `times` calls of
// `call` on any database fail with ORA-ora_code (inject_error of the hooks
// header), so that a test of a process that only speaks SQL can make one
// fail. Gives 0.
void test_inject_error(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* call = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (call == nullptr) {
    sqlite3_result_null(ctx);
    return;
  }
  inject_error(call, nullptr, sqlite3_value_int(argv[1]), sqlite3_value_int(argv[2]));
  sqlite3_result_int(ctx, 0);
}

// TEST_INJECT_STALL(call, db_string, ms): the next call of `call` on that
// database (NULL or '': any) waits ms first (inject_stall). Gives 0.
void test_inject_stall(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* call = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto* db = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  if (call == nullptr) {
    sqlite3_result_null(ctx);
    return;
  }
  inject_stall(call, db, sqlite3_value_int(argv[2]), 1);
  sqlite3_result_int(ctx, 0);
}

// TEST_STALLED_CALLS(): the calls waiting in an injected stall now.
void test_stalled_calls(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int(ctx, stalled_calls());
}

// TEST_CRASH_AT(step): a commit across schemas of the process (commit_log.h)
// ends it with SIGKILL at the step named ('BEFORE_COMMIT', ...; another text
// clears it), so that a test of a process that only speaks SQL can crash it
// there. Gives 0.
void test_crash_at(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* step = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  set_commit_crash_point(commit_step_named(step ? step : ""));
  sqlite3_result_int(ctx, 0);
}

// TEST_FULL_LOG(): the next write to a database's log fails as on a full
// disk (fail_next_log_write), for sessions begun from now on. Gives 0.
void test_full_log(sqlite3_context* ctx, int, sqlite3_value**) {
  fail_next_log_write();
  sqlite3_result_int(ctx, 0);
}

constexpr FunctionDef kTestFunctions[] = {
    {"TEST_SLEEP", 1, false, test_sleep},
    {"TEST_INJECT_ERROR", 3, false, test_inject_error},
    {"TEST_INJECT_STALL", 3, false, test_inject_stall},
    {"TEST_STALLED_CALLS", 0, false, test_stalled_calls},
    {"TEST_CRASH_AT", 1, false, test_crash_at},
    {"TEST_FULL_LOG", 0, false, test_full_log},
    {"TEST_WAITS", 1, false, test_waits},
};

std::span<const FunctionDef> test_functions() {
  return kTestFunctions;
}

void install_test_functions(sqlite3* db, void* connection) {
  if (!settings().test_functions.load()) return;
  (void)register_functions(db, kTestFunctions, FunctionUse::kStatementsOnly, connection);
  // (void): a session without them runs, and a test that needs them fails there
}

}  // namespace vnh::ocisqlite
