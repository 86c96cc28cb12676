// LOB locators (OCI_DTYPE_LOB) and the reads and writes through them.
//
// A locator is filled by a fetch (a define of SQLT_CLOB or SQLT_BLOB) or by a
// RETURNING ... INTO bind. It keeps the LOB's value as of that moment, as
// Oracle's read-consistent locators do, and, when the statement that filled
// it locked the row (a query FOR UPDATE, or the DML itself), the row's
// address. Only such a locator can be written, and only in the transaction
// that locked the row: the write is an UPDATE of that row, so commit makes
// it durable and rollback undoes it.
//
// Units, as OCI counts them: CLOB and NCLOB lengths, offsets and amounts
// count characters, which are UTF-16 code units (a character beyond U+FFFF
// counts two); BLOB ones count bytes. Offsets start at 1. A CLOB read into
// UTF-8 (any csid but OCI_UTF16ID) reports the bytes it delivered, a read
// into UTF-16 the characters.
//
// Polling: a read whose amount does not fit its buffer returns OCI_NEED_DATA
// with the first piece; the next OCILobRead calls on the locator continue it
// (their offset and amount are ignored) until OCI_SUCCESS brings the last.
//
// Lock: a locator is used under the call_mutex of the session that filled
// it; a locator of another session is refused (ORA-22275).
//
// Memory: the values locators hold count against their session's client
// (client_budget.h) and the process: settings().lob_client_bytes and
// lob_total_bytes, shared as the other kinds are (within_shared_total). A
// fill or write past them fails with ORA-04030 and leaves the locator
// empty; a locator gives its bytes back when it is filled again or freed.
#ifndef OCISQLITE_LOB_H
#define OCISQLITE_LOB_H

#include <cstdint>
#include <memory>
#include <string>

#include "convert.h"
#include "handle.h"

namespace vnh::ocisqlite {

struct ClientBudget;
struct Connection;
struct ErrorHandle;

// Where a LOB lives: the table column of a result column, and for a
// locator also the row and the transaction that locked it.
struct LobRow {
  std::string schema;  // attached database (schema) name; empty: not addressable
  std::string table;
  std::string column;
  std::int64_t rowid = 0;
  std::uint64_t transaction = 0;  // Connection::transaction_serial that locked the row
};

// A read that returned OCI_NEED_DATA and goes on at the next OCILobRead.
struct LobPoll {
  bool active = false;
  std::size_t position = 0;   // next unit to deliver, from 0
  std::size_t remaining = 0;  // units still to deliver
  bool utf16 = false;         // character set of the read
};

struct LobLocator : Handle {
  enum class Content { Unset, Null, Value };
  Content content = Content::Unset;   // Unset until a fetch or bind fills it
  bool binary = false;                // BLOB; else CLOB or NCLOB
  ub1 charset_form = SQLCS_IMPLICIT;  // SQLCS_NCHAR for NCLOB; 0 for BLOB
  std::u16string text;                // a CLOB's value
  std::string bytes;                  // a BLOB's value
  std::weak_ptr<Connection> session;  // the session that filled it
  bool locked = false;                // `row` is set: the LOB can be written
  LobRow row;
  LobPoll poll;
  // What its value is charged: the client's budget and the bytes.
  std::shared_ptr<ClientBudget> charged_to;
  std::uint64_t charged = 0;

  LobLocator() = default;
  ~LobLocator() override;
};

// The locator that `buffer` holds: a locator itself, or a slot holding a
// pointer to one (a define's or bind's element). Null when it is neither.
LobLocator* locator_in(const void* buffer);

// Fills `loc` with `cell`, a value of a CLOB or BLOB column `col` read
// through an external type `dty` (SQLT_CLOB or SQLT_BLOB). `row` is the
// locked row, or null. 0 or an Oracle error number (ORA-00932 when `dty`
// does not match the column).
[[nodiscard]] int fill_locator(LobLocator* loc, const Cell& cell, const ColumnInfo& col, ub2 dty,
                               const std::shared_ptr<Connection>& session, const LobRow* row);

// The locator's length in its units.
std::size_t lob_length(const LobLocator* loc);

// Checks that `loc` holds a value of `conn`'s session; 0 or an Oracle error number.
[[nodiscard]] int check_locator(const LobLocator* loc, const std::shared_ptr<Connection>& conn);

// One OCILobRead without a callback: OCI_SUCCESS, OCI_NEED_DATA (more
// pieces follow) or OCI_ERROR. `*amount` is in the units above.
struct LobReadArgs {
  ub4 amount = 0;  // 0: up to the end
  ub4 offset = 1;
  void* buffer = nullptr;
  ub4 buffer_len = 0;
  bool utf16 = false;
};
[[nodiscard]] sword lob_read(LobLocator* loc, ErrorHandle* err, const LobReadArgs& args,
                             ub4* out_amount);

// One OCILobWrite of one piece at `offset`: overwrites what is there, pads a
// gap with blanks (CLOB) or zero bytes (BLOB). Caller holds the call_mutex.
struct LobWriteArgs {
  ub4 amount = 0;  // 0: the whole buffer
  ub4 offset = 1;
  const void* buffer = nullptr;
  ub4 buffer_len = 0;
  bool utf16 = false;
};
[[nodiscard]] sword lob_write(Connection* conn, LobLocator* loc, ErrorHandle* err,
                              const LobWriteArgs& args, ub4* out_amount);

}  // namespace vnh::ocisqlite

#endif
