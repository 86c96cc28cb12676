// The Oracle XA switch as the driver reaches it: a process-wide copy of the
// client library's switch `xaosw`, taken at the first XA open, and one call
// per switch entry.
//
// The transaction identifiers of the wire (server/wire.h XID) have the
// switch's layout but are a type of their own: every call copies them into
// the switch's XID and back, and refuses (XAER_INVAL) a missing one or one
// whose lengths lie outside the XA limits before the switch sees it.
//
// Results are X/Open XA codes. Until the copy is taken every entry but open
// answers XAER_PROTO: nothing is open that it could act on.
//
// Thread safety: the copy is written once, under a once-flag, and only read
// afterwards; the entries themselves are the client library's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/wire.h"

namespace vnh {

// XA return codes the driver produces or reads (the X/Open XA numbers;
// XAER_RMERR is kXaRmError of server/drv.h).
inline constexpr int kXaOk = 0;
inline constexpr int kXaRetry = 4;              // XA_RETRY: nothing done, may be asked again
inline constexpr int kXaRolledBackFirst = 100;  // XA_RBBASE to XA_RBEND: the branch was
inline constexpr int kXaRolledBackLast = 107;   // rolled back
inline constexpr int kXaRolledBackOther = 104;  // XA_RBOTHER: for a reason of the database's
inline constexpr int kXaNoBranch = -4;          // XAER_NOTA: no such branch
inline constexpr int kXaInvalid = -5;           // XAER_INVAL
inline constexpr int kXaProtocol = -6;          // XAER_PROTO

// Flags of the verbs the driver reads or gives itself.
inline constexpr int32_t kXaTmNoFlags = 0x00000000;
inline constexpr int32_t kXaTmJoin = 0x00200000;
inline constexpr int32_t kXaTmSuspend = 0x02000000;
inline constexpr int32_t kXaTmResume = 0x08000000;
inline constexpr int32_t kXaTmFail = 0x20000000;

// Size of an open or close string with its NUL (the switch's MAXINFOSIZE).
inline constexpr size_t kXaInfoSize = 256;

// Open: takes the switch copy first. info holds at most kXaInfoSize - 1
// characters (longer: XAER_INVAL).
[[nodiscard]] int DB_XaOpen(const char* info, int32_t rmid, int32_t flags);
[[nodiscard]] int DB_XaClose(const char* info, int32_t rmid, int32_t flags);

// The verbs on one branch.
enum class DB_XaBranchVerb { Start, End, Rollback, Prepare, Commit, Forget };
[[nodiscard]] int DB_XaBranch(DB_XaBranchVerb verb, const XID* xid, int32_t rmid, int32_t flags);

// Fills up to size identifiers of xids (size 1 to kProtoMaxRecoverXids);
// the number stored, or an XA code.
[[nodiscard]] int DB_XaRecover(XID* xids, int32_t size, int32_t rmid, int32_t flags);

// handle may be null (XAER_INVAL).
[[nodiscard]] int DB_XaComplete(int32_t* handle, int32_t* out_value, int32_t rmid, int32_t flags);

}  // namespace vnh
