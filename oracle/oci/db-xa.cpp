// The XA switch copy and its entries (see db-xa.h).
#include "oracle/oci/db-xa.h"

#include <xa.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "server/drv.h"
#include "server/proto.h"

namespace vnh {
namespace {

// The copy of xaosw: written once by the first open, then only read.
xa_switch_t switch_copy{};
std::once_flag switch_once;
std::atomic<bool> switch_taken{false};

// The copy, or null before the first open.
const xa_switch_t* Switch() {
  return switch_taken.load(std::memory_order_acquire) ? &switch_copy : nullptr;
}

// A wire identifier the switch may read: present, with lengths inside the
// XA limits (so gtrid and bqual lie inside the data).
bool XidInLimits(const XID* xid) {
  return xid != nullptr && xid->gtrid_length >= 0 && xid->gtrid_length <= MAXGTRIDSIZE &&
         xid->bqual_length >= 0 && xid->bqual_length <= MAXBQUALSIZE;
}

// The wire identifier as the switch's type: field by field, never a cast.
::XID ToSwitchXid(const XID& wire) {
  ::XID x{};
  x.formatID = wire.formatID;
  x.gtrid_length = wire.gtrid_length;
  x.bqual_length = wire.bqual_length;
  static_assert(sizeof x.data == sizeof wire.data);
  std::memcpy(x.data, wire.data, sizeof x.data);
  return x;
}

XID FromSwitchXid(const ::XID& x) {
  XID wire{};
  wire.formatID = x.formatID;
  wire.gtrid_length = x.gtrid_length;
  wire.bqual_length = x.bqual_length;
  std::memcpy(wire.data, x.data, sizeof wire.data);
  return wire;
}

// The switch takes flags as a long: the client's 32 bits as they are,
// without spreading bit 31 over the upper half.
long SwitchFlags(int32_t flags) {
  return static_cast<long>(static_cast<uint32_t>(flags));
}

// An open or close string in a buffer the switch may write to (its entries
// take char*); false when the text is too long.
bool CopyInfo(const char* info, char (&buffer)[kXaInfoSize]) {
  const char* text = info != nullptr ? info : "";
  const size_t length = strnlen(text, kXaInfoSize);
  if (length >= kXaInfoSize) return false;
  std::memcpy(buffer, text, length + 1);
  return true;
}

}  // namespace

int DB_XaOpen(const char* info, int32_t rmid, int32_t flags) {
  std::call_once(switch_once, [] {
    switch_copy = xaosw;
    switch_taken.store(true, std::memory_order_release);
  });
  char buffer[kXaInfoSize];
  if (!CopyInfo(info, buffer)) return kXaInvalid;
  return Switch()->xa_open_entry(buffer, rmid, SwitchFlags(flags));
}

int DB_XaClose(const char* info, int32_t rmid, int32_t flags) {
  const xa_switch_t* sw = Switch();
  if (sw == nullptr) return kXaProtocol;
  char buffer[kXaInfoSize];
  if (!CopyInfo(info, buffer)) return kXaInvalid;
  return sw->xa_close_entry(buffer, rmid, SwitchFlags(flags));
}

int DB_XaBranch(DB_XaBranchVerb verb, const XID* xid, int32_t rmid, int32_t flags) {
  const xa_switch_t* sw = Switch();
  if (sw == nullptr) return kXaProtocol;
  if (!XidInLimits(xid)) return kXaInvalid;
  ::XID x = ToSwitchXid(*xid);
  switch (verb) {
    case DB_XaBranchVerb::Start:
      return sw->xa_start_entry(&x, rmid, SwitchFlags(flags));
    case DB_XaBranchVerb::End:
      return sw->xa_end_entry(&x, rmid, SwitchFlags(flags));
    case DB_XaBranchVerb::Rollback:
      return sw->xa_rollback_entry(&x, rmid, SwitchFlags(flags));
    case DB_XaBranchVerb::Prepare:
      return sw->xa_prepare_entry(&x, rmid, SwitchFlags(flags));
    case DB_XaBranchVerb::Commit:
      return sw->xa_commit_entry(&x, rmid, SwitchFlags(flags));
    case DB_XaBranchVerb::Forget:
      return sw->xa_forget_entry(&x, rmid, SwitchFlags(flags));
  }
  return kXaInvalid;
}

int DB_XaRecover(XID* xids, int32_t size, int32_t rmid, int32_t flags) {
  const xa_switch_t* sw = Switch();
  if (sw == nullptr) return kXaProtocol;
  if (xids == nullptr || size < 1 || static_cast<uint32_t>(size) > kProtoMaxRecoverXids) {
    return kXaInvalid;
  }
  std::unique_ptr<::XID[]> found(new (std::nothrow)::XID[static_cast<size_t>(size)]);
  if (!found) return kXaRmError;
  const int n = sw->xa_recover_entry(found.get(), size, rmid, SwitchFlags(flags));
  // Never trust the count beyond the array it describes.
  const int stored = n > size ? size : n;
  for (int i = 0; i < stored; ++i) xids[i] = FromSwitchXid(found[static_cast<size_t>(i)]);
  return stored;
}

int DB_XaComplete(int32_t* handle, int32_t* out_value, int32_t rmid, int32_t flags) {
  const xa_switch_t* sw = Switch();
  if (sw == nullptr) return kXaProtocol;
  if (handle == nullptr || out_value == nullptr) return kXaInvalid;
  int h = *handle;
  int value = 0;
  const int rc = sw->xa_complete_entry(&h, &value, rmid, SwitchFlags(flags));
  *handle = h;
  *out_value = value;
  return rc;
}

}  // namespace vnh
