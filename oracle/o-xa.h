// XA transactions of the Oracle driver: the ten XA verbs of the method table
// (slots XaClose to XaStart), carried out through the XA switch of the OCI
// layer (oci/db-xa.h).
//
// Start with ORA_XaOpen in o-xa.cpp. Open builds the connection's open
// string and moves the connection onto the XA session the switch opened;
// close moves it back onto an ordinary session. The other eight verbs pass
// the client's arguments to the switch as they are (the layer above,
// o-xathread.h, has checked that the connection opened XA) and return its
// result unchanged.
//
// The XA database name of a connection is "DB" and the address of its
// record as %p writes it: the name under which the switch's session is
// found again (open string, close string, ORA_p_ConnectXA).
//
// Results are X/Open XA codes (oci/db-xa.h); XaRecover returns the number
// of identifiers stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oracle/oci/db-xa.h"
#include "server/wire.h"

namespace vnh {

struct ORA_Conn;

// Room for a connection's XA database name with its NUL.
inline constexpr size_t kOraXaDbNameSize = 32;

// ---- Method-table operations ------------------------------------------------

// Slot 60. threads is the layer above's business; -5 for an unknown
// connection or an open string of 256 characters or more (the switch is not
// called), the switch's code when it fails, -3 when the connection cannot
// be moved onto the XA session.
[[nodiscard]] int ORA_XaOpen(uint32_t conn, int32_t threads, const char* info, int32_t rmid,
                             int32_t flags);
// Slot 55. -5 for an unknown connection, the switch's code when it fails,
// -3 when the connection cannot log on again.
[[nodiscard]] int ORA_XaClose(uint32_t conn, const char* info, int32_t rmid, int32_t flags);
// Slots 56, 58, 59, 61, 63, 64: the switch's result (xid may be null: -5).
[[nodiscard]] int ORA_XaCommit(uint32_t conn, XID* xid, int32_t rmid, int32_t flags);
[[nodiscard]] int ORA_XaEnd(uint32_t conn, XID* xid, int32_t rmid, int32_t flags);
[[nodiscard]] int ORA_XaForget(uint32_t conn, XID* xid, int32_t rmid, int32_t flags);
[[nodiscard]] int ORA_XaPrepare(uint32_t conn, XID* xid, int32_t rmid, int32_t flags);
[[nodiscard]] int ORA_XaRollback(uint32_t conn, XID* xid, int32_t rmid, int32_t flags);
[[nodiscard]] int ORA_XaStart(uint32_t conn, XID* xid, int32_t rmid, int32_t flags);
// Slot 57.
[[nodiscard]] int ORA_XaComplete(uint32_t conn, int32_t* handle, int32_t* out_value, int32_t rmid,
                                 int32_t flags);
// Slot 62: fills up to size identifiers of the caller's array.
[[nodiscard]] int ORA_XaRecover(uint32_t conn, XID* xids, int32_t size, int32_t rmid,
                                int32_t flags);

// ---- Inside the driver ------------------------------------------------------

// Writes the connection's XA database name ("DB0x1c2d3e0").
void ORA_XaDbName(const ORA_Conn* conn, char* out, size_t size);

// Moves the connection onto its XA session (after a successful XA open):
// unless it is on it already, breaks its call, rolls back, turns autocommit
// off, logs the ordinary session off; its cursors end (their statements
// belong to the session that goes); then the XA session's record replaces
// the DB_Conn and the connection is marked XA-attached. 0 or the code of
// DB_ConnXA_New (the connection then has no session).
[[nodiscard]] int ORA_p_ConnectXA(ORA_Conn* conn);

// Leaves XA mode: clears the XA-attached mark, ends the connection's
// cursors and drops its DB_Conn without logging it off; with logon, logs on
// again with the saved credentials and the autocommit default. 0 or the
// log-on's code.
[[nodiscard]] int ORA_p_Reconnect(ORA_Conn* conn, bool logon);

// The open string of conn for the client's information text (may be null):
// "ORACLE_XA+Threads=true+SesTm=60+Acc=P/<user>/<password>+DB=<name>",
// then "+SQLNET=<database>" when the login text named a database after
// "@" or the connection logged on with one, then the information text
// after a "+". The login text is read, never changed. 0, or -5 when the
// string would be 256 characters or longer or the information text names a
// field the agent sets (Acc, DB, SqlNet, Threads).
[[nodiscard]] int ORA_p_XaOpenString(const ORA_Conn* conn, const char* info,
                                     char (&out)[kXaInfoSize]);

// The close string: the first 255 characters of info, "+DB=" and the
// name, the whole cut to 255 characters.
void ORA_p_XaCloseString(const ORA_Conn* conn, const char* info, char (&out)[kXaInfoSize]);

// Closes the resource manager of a connection that goes without an XA
// close, on the thread that opened it (the XA layer decides which).
[[nodiscard]] int ORA_p_XaCloseForDisconnect(const ORA_Conn* conn, int32_t rmid);

}  // namespace vnh
