// The initial SQL file: one statement, run on every new connection when the
// `initsql` option names a file.
//
// The whole file is one statement. It is translated like any client
// statement (ODBC escapes, with the connection's settings) and executed
// once with commit on success. A failure is logged and otherwise ignored:
// the connection is made all the same.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "oracle/o-conn.h"
#include "oracle/o-sql.h"
#include "oracle/oci/db-conn.h"
#include "runtime/log.h"
#include "runtime/strutil.h"

namespace vnh {
namespace {

// Reads the whole file at path into a new NUL-terminated buffer (free it),
// or logs why not and returns null.
char* ReadWholeFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    VNH_LOG(kLogError, "unable to read from initial SQL file %s (%m)", path);
    return nullptr;
  }
  struct stat st {};
  char* text = nullptr;
  if (fstat(fd, &st) != 0) {
    VNH_LOG(kLogError, "stat failed on %s (%m)", path);
  } else if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) >= UINT32_MAX ||
             (text = static_cast<char*>(std::calloc(static_cast<size_t>(st.st_size) + 1, 1))) ==
                 nullptr) {
    errno = EFBIG;
    VNH_LOG(kLogError, "read error on %s (%m)", path);
  } else {
    size_t got = 0;
    const auto size = static_cast<size_t>(st.st_size);
    while (got < size) {
      const ssize_t n = read(fd, text + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < size) {
      VNH_LOG(kLogError, "read error on %s (%m)", path);
      std::free(text);
      text = nullptr;
    }
  }
  close(fd);
  return text;
}

}  // namespace

int ORA_p_RunInitSQL(DB_Conn* conn, const char* file_name) {
  // A name without an extension is looked for with ".sql".
  char path[PATH_MAX];
  const char* with_ext = path_set_ext(file_name, "sql", kExtAdd);
  if (with_ext == nullptr) {
    errno = ENAMETOOLONG;
    VNH_LOG(kLogError, "unable to read from initial SQL file %s (%m)", file_name);
    return -1;
  }
  std::snprintf(path, sizeof path, "%s", with_ext);
  char* text = ReadWholeFile(path);
  if (text == nullptr) return -1;
  ORA_StmtInfo info;
  int result = 0;
  if (ORA_p_TranslateSQL(&info, text, conn->config.empty_string_isnt_null != 0) != 0) {
    VNH_LOG(kLogError, "preparation of %s failed", path);
    result = -1;
  } else if (DB_Conn_ExecSQL(conn, info.translated) != 0) {
    VNH_LOG(kLogError, "execution of %s failed", path);
    result = -1;
  }
  ORA_p_FreeStmtTexts(&info);
  std::free(text);
  return result;
}

}  // namespace vnh
