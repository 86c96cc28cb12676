// The write-ahead log of a schema file, kept from growing without bound.
//
// Why: SQLite starts a schema's WAL file over only once every connection
// reads the latest data; a connection still reading an older snapshot keeps
// all the log written since. An open cursor holds its snapshot while it is
// part-way through its rows, so one session idle with an open cursor (a
// client that fetched the first rows and went quiet) made the log of that
// schema grow with every commit of every other session, until the disk was
// full. Oracle's cursors hold nothing that others need.
//
// How: each session's connection checkpoints through a hook of its own in
// place of SQLite's automatic one. After a commit that leaves at least
// kCheckpointFrames frames in a log, it checkpoints as SQLite would; past
// kHeldLogFrames, first the open cursors of the other sessions that attach
// the same file are read ahead (readahead.h: their rows stay the ones they
// saw, and their snapshots end), so that the log can start over. Past
// kHeldTransactionFrames, a transaction of such a session that still reads
// the file (a serializable one, or one that read it after a change) ends
// too, as Oracle ends what holds too much for too long: one that had only
// read loses its snapshot, and its statements fail with ORA-01555 until
// it commits or rolls back; one that had changed something is rolled back,
// and its COMMIT fails with ORA-02091 (connection.h); an XA branch's stays
// (the transaction manager ends it: a prepared one must keep its work). A
// session in a call is passed over (its call_mutex is busy): a later commit
// tries again. A session's commits look the other sessions over once per
// kCheckpointFrames of log at most, so a log that sessions in calls keep
// long costs the commits meanwhile little.
//
// Lock: the hook runs on the committing session's thread, under its
// call_mutex; it takes another session's call_mutex only with try_lock, and
// the registry's mutex only to copy the registry, so it waits for no one.
#ifndef OCISQLITE_LOG_BOUND_H
#define OCISQLITE_LOG_BOUND_H

#include <memory>

namespace vnh::ocisqlite {

struct Connection;

// SQLite's own automatic checkpoint; the log that idle cursors may hold
// before they are read ahead (some 16 MB of 4 KiB pages), and the log that
// idle transactions may hold before they end (some 64 MB).
inline constexpr int kCheckpointFrames = 1000;
inline constexpr int kHeldLogFrames = 4 * kCheckpointFrames;
inline constexpr int kHeldTransactionFrames = 4 * kHeldLogFrames;

// Installs the hook on the session's connection and lists the session
// among those whose cursors a commit may read ahead. Called once the
// connection is open; the list forgets a session when its record goes.
void bound_log(const std::shared_ptr<Connection>& conn);

}  // namespace vnh::ocisqlite

#endif
